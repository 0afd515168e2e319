// floor [--threads N] DIR: the plainest fast remover, the yardstick for folderpurge's speed.
// It makes the calls folderpurge must make and nothing more: getdents64 into its own buffer,
// one statx per file (mode only: a regular file nobody may write is left, as folderpurge
// leaves it), unlinkat through the parent's descriptor. Every sub-folder is queued as
// (parent node, name) the moment it is listed, so any idle thread can take it; a folder is
// removed by whichever thread finishes its last pending piece. No reports, no stop checks,
// no descriptor budget: the descriptor limit is raised to its hard maximum instead.
// Default: one thread per core; --threads 1 runs the same walk on the calling thread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A listed folder: its descriptor is shared by the tasks of its sub-folders and closed when
// the last of them is done.
struct Node {
  Node* parent;
  std::string name;
  int fd = -1;
  std::atomic<long> pending{1};  // its own listing plus one per queued sub-folder
};

struct Task {
  Node* parent;
  std::string name;
};

std::mutex queue_mutex;
std::condition_variable queue_cv;
std::vector<Task> queue;  // a stack: threads go deep first, which keeps few folders open
long unfinished = 0;      // tasks queued or running; 0 ends the run
std::atomic<int> failures{0};

void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  failures.fetch_add(1, std::memory_order_relaxed);
}

void Push(Node* parent, const char* name) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    queue.push_back(Task{parent, name});
    ++unfinished;
  }
  queue_cv.notify_one();
}

// One piece of `node` is done; the thread that finishes the last one removes it and so
// finishes a piece of its parent.
void Release(Node* node) {
  while (node != nullptr && node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (node->fd >= 0) ::close(node->fd);
    Node* parent = node->parent;
    if (parent != nullptr && ::unlinkat(parent->fd, node->name.c_str(), AT_REMOVEDIR) != 0 &&
        errno != ENOENT)
      Fail("rmdir", node->name);
    if (parent == nullptr) return;  // the folder above the tree: main's, not removed
    delete node;
    node = parent;
  }
}

void RemoveFile(int dir, const char* name) {
  struct statx st;
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MODE, &st) != 0) {
    if (errno != ENOENT) Fail("statx", name);
    return;
  }
  if (S_ISDIR(st.stx_mode)) return;  // caller lists it instead
  if (S_ISREG(st.stx_mode) && (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return;
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) Fail("unlink", name);
}

struct Dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Opens and lists one folder: files go at once, sub-folders are queued.
void Work(const Task& task) {
  thread_local std::vector<char> buf(64 * 1024);
  const int fd =
      ::openat(task.parent->fd, task.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Fail("open", task.name);
    Release(task.parent);
    return;
  }
  Node* node = new Node{task.parent, task.name};
  node->fd = fd;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) {
      Fail("getdents64", task.name);
      break;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const Dirent64*>(buf.data() + off);
      off += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct statx st;
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0 && S_ISDIR(st.stx_mode))
          type = DT_DIR;
      }
      if (type == DT_DIR) {
        node->pending.fetch_add(1, std::memory_order_relaxed);
        Push(node, name);
      } else {
        RemoveFile(fd, name);
      }
    }
  }
  Release(node);
}

void Worker() {
  std::unique_lock<std::mutex> lock(queue_mutex);
  for (;;) {
    queue_cv.wait(lock, [] { return !queue.empty() || unfinished == 0; });
    if (queue.empty()) return;
    Task task = std::move(queue.back());
    queue.pop_back();
    lock.unlock();
    Work(task);
    lock.lock();
    if (--unfinished == 0) queue_cv.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  int i = 1;
  if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) {
    threads = static_cast<unsigned>(std::atoi(argv[2]));
    i = 3;
  }
  if (argc != i + 1 || threads == 0) {
    std::fprintf(stderr, "usage: floor [--threads N] DIR\n");
    return 2;
  }
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  std::string path = argv[i];
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  Node top{nullptr, dir};  // its one pending piece is the tree itself
  top.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top.fd < 0) {
    Fail("open", dir);
    return 1;
  }
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Push(&top, name.c_str());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(Worker);
  Worker();
  for (auto& t : pool) t.join();
  return failures.load() == 0 ? 0 : 1;
}
