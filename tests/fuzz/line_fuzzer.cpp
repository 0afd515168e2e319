// libFuzzer harness for a line's confinement beneath the base folder. ConfineLine must give
// components that stay beneath the base (never empty, ".", ".." or holding a separator, never
// a drive letter first), or a rejection; and a real run of the line, against a small base
// folder with links out of it, must leave the folders outside the base as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "purge/errors.h"
#include "purge/purge_run.h"

namespace {

namespace stdfs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The sandbox: base/ with folders, a file and links to outside/, beside outside/ itself.
struct Sandbox {
  stdfs::path root;
  Sandbox() {
    std::string name = (stdfs::temp_directory_path() / "fp-fuzz-XXXXXX").string();
    Check(::mkdtemp(name.data()) != nullptr);
    root = name;
    stdfs::create_directories(root / "outside/sub");
    std::ofstream(root / "outside/sub/keep") << "keep";
    std::ofstream(root / "outside/file") << "file";
    Restore();
  }
  ~Sandbox() { stdfs::remove_all(root); }
  // What a run may have removed from base/, put back.
  void Restore() const {
    std::error_code ec;
    stdfs::create_directories(root / "base/a/b/c", ec);
    stdfs::create_directories(root / "base/C/x", ec);
    stdfs::create_directories(root / "base/.. x", ec);
    if (!stdfs::exists(root / "base/a/f")) std::ofstream(root / "base/a/f") << "f";
    stdfs::create_directory_symlink("../outside", root / "base/out", ec);
    stdfs::create_directory_symlink("../../outside/sub", root / "base/a/in", ec);
    stdfs::create_symlink("../outside/file", root / "base/filelink", ec);
  }
  bool OutsideIntact() const {
    std::error_code ec;
    return stdfs::is_regular_file(stdfs::symlink_status(root / "outside/sub/keep", ec)) &&
           stdfs::is_regular_file(stdfs::symlink_status(root / "outside/file", ec)) &&
           stdfs::is_directory(stdfs::symlink_status(root / "base", ec));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The components, from a splitter written here on its own.
  std::vector<std::string> want;
  std::string part;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (!part.empty() && part != ".") want.push_back(part);
      part.clear();
    } else {
      part += text[i];
    }
  }
  const folderpurge::LineTarget target = folderpurge::ConfineLine(text);
  bool dot_dot = false;
  for (const std::string& p : want) dot_dot |= p == "..";
  if (want.empty() || dot_dot) Check(static_cast<bool>(target.rejected));
  if (target.rejected) {
    Check(target.rejected.category() == folderpurge::PurgeCategory());
    Check(target.parts.empty());
  } else {
    Check(target.parts == want);
    for (const std::string& p : target.parts)
      Check(!p.empty() && p != "." && p != ".." &&
            p.find_first_of(std::string_view("/\\", 2)) == std::string::npos);
    const std::string& first = target.parts.front();
    const char c = first[0];
    Check(!(first.size() >= 2 && first[1] == ':' &&
            ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))));
  }

  // The real run: whatever the line, nothing outside the base folder goes.
  if (size <= 512) {
    folderpurge::PurgeOptions options;
    options.jobs = 1;
    const folderpurge::PurgeReport report =
        folderpurge::RunPurge({std::string(text)}, folderpurge::TextEncoding::ansi,
                              (sandbox.root / "base").string() + "/", nullptr, options);
    const std::string_view trimmed = folderpurge::Trim(text);
    Check(report.lines.size() == (trimmed.empty() ? 0u : 1u));
    if (!trimmed.empty() && folderpurge::ConfineLine(trimmed).rejected)
      Check(report.lines[0].status == folderpurge::LineStatus::rejected);
    Check(sandbox.OutsideIntact());
    sandbox.Restore();
  }
  return 0;
}
