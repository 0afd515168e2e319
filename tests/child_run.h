// Runs one trial of a sweep in a child process, so that a crash or a hang of the code under
// test ends that trial only and is told apart from a wrong answer.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace folderpurge::testing {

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
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (auto pause = std::chrono::microseconds(50);;
       pause = std::min(pause * 2, decltype(pause)(5000))) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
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
