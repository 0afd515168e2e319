// The runner's platform needs on POSIX. Signals reach the run through a self-pipe: the
// handler only writes a byte (async-signal-safe); a watching thread requests the stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "cli/platform.h"

namespace folderpurge::cli {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool OpenStandardStreams() {
  // In order: each open takes the lowest free descriptor, the one found closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      if (null >= 0) ::close(null);
      return false;
    }
  }
  return true;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t TerminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void DrawStatus(std::string_view text) {
  std::fprintf(stderr, "\r%.*s\033[K", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void ClearStatus() {
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

namespace {

// The first stop signal that came: written by the handler on whichever thread took it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "touched in a signal handler");
int g_pipe[2] = {-1, -1};  // the handler writes 1 to [1]; 0 asks the watcher to end
std::thread g_watcher;

void OnStopSignal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGINT, &fallback, nullptr);
  ::sigaction(SIGTERM, &fallback, nullptr);
  const char wake = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &wake, 1);
  errno = saved_errno;
}

}  // namespace

StopOnSignals::StopOnSignals(std::stop_source source) {
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;  // no stopping by signal, the run goes on
  g_watcher = std::thread([source]() mutable {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      source.request_stop();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the report's writes go on undisturbed
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

StopOnSignals::~StopOnSignals() {
  if (!g_watcher.joinable()) return;
  const char end = 0;
  while (::write(g_pipe[1], &end, 1) < 0 && errno == EINTR) {
  }
  g_watcher.join();
}

int StopOnSignals::ExitStatus() const {
  switch (g_signal.load()) {
    case SIGINT:
      return 130;
    case SIGTERM:
      return 143;
  }
  return 0;
}

}  // namespace folderpurge::cli
