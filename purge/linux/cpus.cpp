// Linux backend of fs::UsableCpus: the CPUs of the process's affinity mask, no more than the
// CPU quota of its cgroup and of those above it allows (cgroup v2's cpu.max, v1's
// cpu.cfs_quota_us over cpu.cfs_period_us), read from /proc/self/cgroup and /sys/fs/cgroup.
#include "purge/fs.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "purge/linux/unique_fd.h"

namespace folderpurge::fs {
namespace {

// A small file of the kernel's (in /proc, or a cgroup's) as text: its first 64 KiB, empty when
// it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) return text;
  char buffer[4096];
  while (text.size() < 65536) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The number at the start of `text` (blanks before it skipped); false when there is none.
bool LeadingNumber(std::string_view text, long long& n) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc{} && end != text.data();
}

// CPUs a quota of `quota` per `period` allows, rounded up; 0 for no quota ("max" in cgroup v2,
// -1 in v1, or anything that does not read as a number).
unsigned QuotaCpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::min<long long>((quota - 1) / period + 1, UINT_MAX));
}

// The CPU limit of the cgroup at `path` ("" for the root, else "/a/b") in the hierarchy mounted
// at `mount`: the least quota of it and of every cgroup above it, as a cgroup gets no more than
// its parents allow; 0 when none is set. A level whose files are not there is passed over: a
// container without a cgroup namespace sees its own cgroup mounted as the root.
unsigned CgroupCpus(const std::string& mount, std::string path, bool unified) {
  unsigned least = 0;
  for (;;) {
    const std::string at = mount + path;
    long long quota = 0, period = 0;
    if (unified) {
      // "QUOTA PERIOD", QUOTA "max" when there is none.
      const std::string max = ReadSmallFile(at + "/cpu.max");
      const std::size_t space = max.find(' ');
      if (space == std::string::npos || !LeadingNumber(max, quota) ||
          !LeadingNumber(std::string_view(max).substr(space), period))
        quota = 0;
    } else if (!LeadingNumber(ReadSmallFile(at + "/cpu.cfs_quota_us"), quota) ||
               !LeadingNumber(ReadSmallFile(at + "/cpu.cfs_period_us"), period)) {
      quota = 0;
    }
    const unsigned cpus = QuotaCpus(quota, period);
    if (cpus && (!least || cpus < least)) least = cpus;
    if (path.empty()) return least;
    path.erase(path.rfind('/'));
  }
}

// The CPUs in the calling thread's affinity mask (a new thread inherits it); 0 when not known.
unsigned AffinityCpus() {
  std::vector<cpu_set_t> mask(1);  // 1,024 CPUs, more for a larger machine
  while (::sched_getaffinity(0, mask.size() * sizeof(cpu_set_t), mask.data()) != 0) {
    if (errno != EINVAL || mask.size() >= 1024) return 0;
    mask.resize(mask.size() * 2);
  }
  return static_cast<unsigned>(CPU_COUNT_S(mask.size() * sizeof(cpu_set_t), mask.data()));
}

}  // namespace

unsigned UsableCpus() noexcept {
  try {
    const unsigned cpus = AffinityCpus();
    // Each line of /proc/self/cgroup is "ID:CONTROLLERS:PATH": "0::PATH" in the unified
    // hierarchy (cgroup v2), mounted at /sys/fs/cgroup; in v1 the hierarchy whose controllers
    // include cpu, mounted at /sys/fs/cgroup/CONTROLLERS.
    unsigned limit = 0;
    const std::string cgroups = ReadSmallFile("/proc/self/cgroup");
    std::string_view rest = cgroups;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t first = line.find(':');
      const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
      if (second == line.npos) continue;
      const std::string_view controllers = line.substr(first + 1, second - first - 1);
      std::string path(line.substr(second + 1));
      if (path == "/") path.clear();
      if (!path.empty() && path.front() != '/') continue;
      unsigned cpus = 0;
      if (line.substr(0, first) == "0" && controllers.empty()) {
        cpus = CgroupCpus("/sys/fs/cgroup", path, true);
      } else {
        bool has_cpu = false;
        for (std::string_view c = controllers; !has_cpu && !c.empty();) {
          const std::size_t comma = std::min(c.find(','), c.size());
          has_cpu = c.substr(0, comma) == "cpu";
          c.remove_prefix(std::min(comma + 1, c.size()));
        }
        if (has_cpu) cpus = CgroupCpus("/sys/fs/cgroup/" + std::string(controllers), path, false);
      }
      if (cpus && (!limit || cpus < limit)) limit = cpus;
    }
    return limit && (!cpus || limit < cpus) ? limit : cpus;
  } catch (...) {
    return 0;  // no memory to find out: the system does not say
  }
}

}  // namespace folderpurge::fs
