// The runner's platform needs on POSIX. The stop signals are blocked in every thread and
// taken by one watching thread with sigwait, which requests the stop: no handler, and no
// descriptor of its own, so that a process left with few descriptors has them for its walk.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/platform.h"
#include "cli/stream_write.h"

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

bool WriteOut(std::string_view utf8) { return WriteStream(stdout, utf8); }
bool WriteErr(std::string_view utf8) { return WriteStream(stderr, utf8); }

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

// The first stop signal that came.
std::atomic<int> g_signal{0};
std::thread g_watcher;
std::mutex g_mutex;
std::condition_variable g_ended;
bool g_ending = false;  // the run is over: the watcher ends
bool g_taken = false;   // the watcher took a signal and waits for the end

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Stands for the signals until the first: it overrides an ignoring action inherited from
// the caller and says that the runner takes them. It never runs, as they are blocked in every
// thread but while the watcher waits for them, and sigwait takes them then.
void Ignore(int) {}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void Watch(std::stop_source source) noexcept {
  const sigset_t set = StopSignals();
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  {
    std::lock_guard lock(g_mutex);
    if (g_ending) return;  // the destructor's own wake-up (or a signal after the run)
    g_signal.store(signal);
    g_taken = true;
  }
  source.request_stop();
  // From now on this thread alone lets the signals through, with their default action: a
  // second one ends the process at once.
  SetAction(SIG_DFL);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::unique_lock lock(g_mutex);
  g_ended.wait(lock, [] { return g_ending; });
}

}  // namespace

StopOnSignals::StopOnSignals(std::stop_source source) {
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked here before any other thread starts, so every thread of the run inherits it.
  const sigset_t set = StopSignals();
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return;
  SetAction(Ignore);
  try {
    g_watcher = std::thread(Watch, std::move(source));
  } catch (...) {
    // No stopping by signal; the run goes on.
    SetAction(SIG_DFL);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}

StopOnSignals::~StopOnSignals() {
  if (!g_watcher.joinable()) return;
  bool taken = false;
  {
    std::lock_guard lock(g_mutex);
    g_ending = true;
    taken = g_taken;
  }
  if (taken) {
    g_ended.notify_all();
    // A second signal still ends the process at once, on this thread now.
    const sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  } else {
    // Still in sigwait, with the signals blocked: woken by one sent to it alone. A signal
    // that comes after the run stays pending, blocked, and is never acted on.
    ::pthread_kill(g_watcher.native_handle(), SIGINT);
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
