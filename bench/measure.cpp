// measure [--probe] [--timeline MS] -- COMMAND ARGS...: runs one command, its output sent to
// /dev/null and its errors to ours, and prints, on one line of key=value pairs, its wall
// time, user and system CPU time, peak memory, context switches and exit status, as
// bench/run.sh reads them.
//   --probe        also samples /proc every 0.2 ms for the peak of open descriptors and
//                  threads (sampling costs the measured run a little: probe runs go untimed)
//   --timeline MS  also prints, per slice of MS milliseconds, how many CPUs the command kept
//                  busy (summed over its threads), to see when its threads sit idle
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Entries of a /proc folder, less "." and "..", or -1 once the process is gone.
long CountEntries(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  static char buf[64 * 1024];
  long count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const unsigned short reclen = *reinterpret_cast<unsigned short*>(buf + off + 16);
      const char* name = buf + off + 19;
      if (name[0] != '.') ++count;
      off += reclen;
    }
  }
  ::close(fd);
  return count;
}

// CPU time so far of all live threads of `pid`, in seconds (from each thread's schedstat).
double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  double total = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (f == nullptr) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) * 1e-9;
    std::fclose(f);
  }
  ::closedir(dir);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool probe = false;
  double slice = 0;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0) {
      probe = true;
    } else if (std::strcmp(argv[i], "--timeline") == 0 && i + 1 < argc) {
      slice = std::atof(argv[++i]) / 1000;
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: measure [--probe] [--timeline MS] -- COMMAND ARGS...\n");
    return 2;
  }
  const double start = Now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    // What the command prints is not measured: its output would only cost a pipe here.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[i], argv + i);
    std::perror(argv[i]);
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  long peak_fds = 0;
  long peak_threads = 0;
  std::vector<double> busy;
  if (!probe && slice == 0) {
    ::wait4(pid, &status, 0, &ru);
  } else {
    const std::string proc = "/proc/" + std::to_string(pid);
    double last_cpu = 0;
    double next_slice = start + slice;
    for (;;) {
      if (::wait4(pid, &status, WNOHANG, &ru) == pid) break;
      if (probe) {
        const long fds = CountEntries(proc + "/fd");
        const long threads = CountEntries(proc + "/task");
        if (fds > peak_fds) peak_fds = fds;
        if (threads > peak_threads) peak_threads = threads;
      }
      if (slice > 0 && Now() >= next_slice) {
        const double cpu = CpuSeconds(pid);
        // Threads that have ended take their time with them: that slice says nothing.
        if (cpu >= last_cpu) busy.push_back((cpu - last_cpu) / slice);
        last_cpu = cpu;
        next_slice += slice;
      }
      const timespec pause{0, probe ? 200000 : 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  const double wall = Now() - start;
  const double user = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6;
  const double sys = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("wall=%.6f user=%.6f sys=%.6f maxrss_kib=%ld vcsw=%ld ivcsw=%ld exit=%d", wall, user,
              sys, ru.ru_maxrss, ru.ru_nvcsw, ru.ru_nivcsw, code);
  if (probe) std::printf(" peak_fds=%ld peak_threads=%ld", peak_fds, peak_threads);
  if (slice > 0) {
    std::printf(" busy_per_slice=");
    for (std::size_t k = 0; k < busy.size(); ++k) std::printf("%s%.1f", k == 0 ? "" : ",", busy[k]);
  }
  std::printf("\n");
  return 0;
}
