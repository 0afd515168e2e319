// gen_tree KIND DIR: builds a reproducible test tree for the removal benchmarks.
//   wide          200,000 one-byte files in 2,000 leaf folders, 3 levels (20 x 10 x 10)
//   node_modules  about 100,000 small files in a nested package tree, like a JS project's
//   node_modules FILES   the same, scaled to about FILES files
//   deep N        a chain N folders deep (one small file every 100 levels)
//   many N LIST   N folders of 5 one-byte files each, side by side, and LIST naming every one
//                 of them (as DIR's last component/dNNNNN, one a line)
// DIR must not exist. Deep chains are built through descriptors: their paths are far
// longer than any path call accepts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

int MakeDir(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0) Die("mkdir " + name);
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) Die("open " + name);
  return fd;
}

void MakeFile(int parent, const std::string& name, std::size_t size) {
  const int fd = ::openat(parent, name.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
  if (fd < 0) Die("create " + name);
  static const std::string data(65536, 'x');
  while (size > 0) {
    const std::size_t n = size < data.size() ? size : data.size();
    if (::write(fd, data.data(), n) != static_cast<ssize_t>(n)) Die("write " + name);
    size -= n;
  }
  ::close(fd);
}

void Wide(int root) {
  for (int a = 0; a < 20; ++a) {
    const int da = MakeDir(root, "a" + std::to_string(a));
    for (int b = 0; b < 10; ++b) {
      const int db = MakeDir(da, "b" + std::to_string(b));
      for (int c = 0; c < 10; ++c) {
        const int dc = MakeDir(db, "c" + std::to_string(c));
        for (int f = 0; f < 100; ++f) MakeFile(dc, "f" + std::to_string(f) + ".dat", 1);
        ::close(dc);
      }
      ::close(db);
    }
    ::close(da);
  }
}

// A small deterministic generator, so every run builds the same tree.
struct Rng {
  std::uint64_t s;
  std::uint32_t Next(std::uint32_t n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33) % n;
  }
};

void Package(int parent, const std::string& name, int depth, Rng& rng, long& budget) {
  const int pkg = MakeDir(parent, name);
  MakeFile(pkg, "package.json", 200 + rng.Next(800));
  MakeFile(pkg, "README.md", 500 + rng.Next(4000));
  for (const char* sub : {"lib", "dist", "src"}) {
    if (rng.Next(3) == 0) continue;
    const int d = MakeDir(pkg, sub);
    const int files = 3 + static_cast<int>(rng.Next(25));
    for (int f = 0; f < files && budget > 0; ++f, --budget)
      MakeFile(d, "m" + std::to_string(f) + ".js", 100 + rng.Next(3000));
    ::close(d);
  }
  if (depth < 3 && rng.Next(3) == 0) {
    const int nm = MakeDir(pkg, "node_modules");
    const int n = 1 + static_cast<int>(rng.Next(5));
    for (int i = 0; i < n && budget > 0; ++i)
      Package(nm, "dep" + std::to_string(i), depth + 1, rng, budget);
    ::close(nm);
  }
  ::close(pkg);
}

void NodeModules(int root, long budget) {
  Rng rng{42};
  const int nm = MakeDir(root, "node_modules");
  for (int i = 0; budget > 0; ++i) Package(nm, "pkg" + std::to_string(i), 0, rng, budget);
  ::close(nm);
}

void Deep(int root, int depth) {
  int fd = ::dup(root);
  for (int i = 0; i < depth; ++i) {
    if (i % 100 == 0) MakeFile(fd, "f", 1);
    const int child = MakeDir(fd, "d");
    ::close(fd);
    fd = child;
  }
  ::close(fd);
}

void Many(int root, int n, const std::string& dir, const char* list_path) {
  std::FILE* list = std::fopen(list_path, "w");
  if (!list) Die(list_path);
  std::string top = dir;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  top = top.substr(top.rfind('/') + 1);
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%05d", i);
    const int d = MakeDir(root, name);
    for (int f = 0; f < 5; ++f) MakeFile(d, "f" + std::to_string(f), 1);
    ::close(d);
    std::fprintf(list, "%s/%s\n", top.c_str(), name);
  }
  if (std::fclose(list) != 0) Die(list_path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_tree wide|node_modules [FILES]|deep N|many N LIST DIR\n");
    return 2;
  }
  const std::string kind = argv[1];
  const char* dir = argv[argc - 1];
  if (::mkdir(dir, 0755) != 0) Die(std::string("mkdir ") + dir);
  const int root = ::open(dir, O_RDONLY | O_DIRECTORY);
  if (root < 0) Die(dir);
  if (kind == "wide") {
    Wide(root);
  } else if (kind == "node_modules") {
    NodeModules(root, argc == 4 ? std::atol(argv[2]) : 100000);
  } else if (kind == "many" && argc == 5) {
    Many(root, std::atoi(argv[2]), dir, argv[3]);
  } else if (kind == "deep" && argc == 4) {
    Deep(root, std::atoi(argv[2]));
  } else {
    std::fprintf(stderr, "gen_tree: unknown kind %s\n", kind.c_str());
    return 2;
  }
  return 0;
}
