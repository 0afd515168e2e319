// The model test's way into the core without the runner: reads a list and runs it with a
// worker pool that hands sub-trees (and lines) to its threads from the first entry (as the
// test fixture's pool does), printing one line per report as it comes: status, a tab, the
// line, a tab and the reason; and, among them, each progress position as it comes:
// "position", a tab and the position.
#include <cstdio>
#include <string>

#include "purge/fs.h"
#include "purge/name_list.h"
#include "purge/purge_run.h"
#include "purge/worker_pool.h"

int main(int argc, char** argv) {
  using namespace folderpurge;
  if (argc != 4) {
    std::fprintf(stderr, "usage: model_driver JOBS BASE LIST\n");
    return 2;
  }
  std::string bytes;
  if (fs::ReadWholeFile(argv[3], bytes)) return 2;
  WorkerPool pool(static_cast<unsigned>(std::stoul(argv[1])));
  PurgeOptions options;
  options.jobs = 1;
  options.remove.pool = &pool;
  options.keep = KeptLines::none;
  options.on_report = [&](const LineReport& line) {
    std::printf("%s\t%s\t%s\n", StatusWord(line.status), QuoteField(line.trimmed).c_str(),
                DescribeReason(line).c_str());
  };
  const PurgeReport report = RunPurge(
      ParseNameList(bytes), std::string(argv[2]) + "/",
      [](int position) { std::printf("position\t%d\n", position); }, options);
  return report.AllDone() ? 0 : 1;
}
