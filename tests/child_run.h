// Child processes of the tests: each started in a process group of its own and ended with
// that whole group when the test gives up on it (a time limit, a failed check, an exception),
// so that no test leaves a process behind. RunInChild runs one trial of a sweep in a child,
// so that a crash or a hang of the code under test ends that trial only and is told apart
// from a wrong answer.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace folderpurge::testing {

// Owns a child that leads its own process group. Unless it has been waited for (by Wait, or
// by the test's own waitpid), the destructor kills the group and reaps the child.
class ChildGroup {
 public:
  ChildGroup() = default;
  explicit ChildGroup(pid_t pid) : pid_(pid) {}
  ChildGroup(ChildGroup&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildGroup& operator=(ChildGroup&& other) noexcept {
    if (this != &other) {
      End();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~ChildGroup() { End(); }

  pid_t Pid() const { return pid_; }

  // Waits for the child and reaps it; its raw wait status. The rest of its group, if any,
  // is killed first: while the child is not reaped, its group's number cannot go to another.
  int Wait() {
    siginfo_t info{};
    ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);
    return Reap();
  }

  // Kills the whole group now and reaps the child; its raw wait status.
  int Kill() {
    ::kill(-pid_, SIGKILL);
    return Wait();
  }

  // Whether the child has ended (it is then still to be reaped, by Wait).
  bool Ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

 private:
  int Reap() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  void End() {
    if (pid_ <= 0) return;
    // Fails (ECHILD) only when the test has reaped the child itself.
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0) Reap();
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

// Forks a child that runs `body` and exits with its result. The child leads a group of its
// own and is killed when the test process dies, even by SIGKILL.
template <class F>
ChildGroup StartChild(F body) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(125);  // the test ended before the line above
    ::_exit(body());
  }
  if (pid > 0) ::setpgid(pid, pid);  // either side's call suffices: no race with a kill
  return ChildGroup(pid);
}

// posix_spawn attributes that start the program in a process group of its own.
struct OwnGroupAttributes {
  OwnGroupAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  ~OwnGroupAttributes() { posix_spawnattr_destroy(&attr); }
  OwnGroupAttributes(const OwnGroupAttributes&) = delete;
  OwnGroupAttributes& operator=(const OwnGroupAttributes&) = delete;
  posix_spawnattr_t attr;
};

struct ChildEnd {
  bool hung = false;  // still running at the time limit (then killed)
  int signal = 0;     // the signal that ended it, if any
  int code = -1;      // its exit status otherwise
  std::string Describe() const {
    if (hung) return "hang";
    if (signal) return "signal " + std::to_string(signal);
    return "exit " + std::to_string(code);
  }
};

// Runs `body` in a child and waits for it at most `limit`; its result is the exit status.
// The limit only guards against a hang: a trial that ends is never judged by its time.
template <class F>
ChildEnd RunInChild(std::chrono::milliseconds limit, F body) {
  ChildGroup child = StartChild(body);
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (auto pause = std::chrono::microseconds(50);;
       pause = std::min(pause * 2, decltype(pause)(5000))) {
    if (child.Ended()) {
      status = child.Wait();
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      child.Kill();
      end.hung = true;
      return end;
    }
    std::this_thread::sleep_for(pause);
  }
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  return end;
}

}  // namespace folderpurge::testing
