#!/usr/bin/env bash
# The window's preview of a long list against the runner's dry run of it: `preview` (the real
# form, offscreen Qt: the list dropped, the import's box answered, until the preview's end
# reached the window) and `folderpurge-cli --dry-run` (to the end of its report), on lists of
# folders that do not exist, in interleaved rounds, both pinned to the same CPUs.
#
#   bench/preview.sh [--lines N] [--rounds R] [--cpus LIST]
#
# Two lists of N lines (default 1,000,000): flat names and names beneath a missing folder, as
# bench/list.sh makes them. The report gives per list the median wall time of each and the
# median of the per-round ratios preview / dry run (the target: within 1.10).
set -euo pipefail
cd "$(dirname "$0")/.."

lines=1000000
rounds=5
cpus=0-7
while [ $# -gt 0 ]; do
  case "$1" in
    --lines) lines=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    *) echo "usage: see the top of $0" >&2; exit 2 ;;
  esac
done

# A build of its own: bench/list.sh's build leaves the window out.
cmake -S . -B build/bench-window -DCMAKE_BUILD_TYPE=Release -DFOLDERPURGE_TESTS=OFF \
  -DFOLDERPURGE_QT=ON >/dev/null
taskset -c "$cpus" cmake --build build/bench-window -j 8 --target folderpurge-cli preview >/dev/null
cli=$PWD/build/bench-window/cli/folderpurge-cli
preview=$PWD/build/bench-window/bench/preview

root=/dev/shm/fp-preview-bench
rm -rf "$root"
mkdir -p "$root/base"
trap 'rm -rf "$root"' EXIT
seq -f 'gone-%.0f' 0 $((lines - 1)) >"$root/flat.txt"
seq -f 'missing/sub/gone-%.0f' 0 $((lines - 1)) >"$root/nested.txt"

shown_lines=$(echo "$lines" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')  # as the label counts
echo "machine: $(nproc) cores, pinned to CPUs $cpus; $lines lines a list, $rounds rounds"
echo "load at start: $(uptime | sed 's/.*load average/load average/')"
raw=$root/raw.tsv
: >"$raw"
for ((r = 0; r < rounds; r++)); do
  for list in flat nested; do
    start=$(date +%s%N)
    taskset -c "$cpus" "$cli" --dry-run --base "$root/base" "$root/$list.txt" >/dev/null 2>"$root/err"
    ns=$(($(date +%s%N) - start))
    grep -q "$lines missing" "$root/err" || {
      echo "bench: the dry run of the $list list did not report $lines missing: $(tail -1 "$root/err")" >&2
      exit 1
    }
    printf '%s\t%s\tdry-run\t%d.%09d\n' "$r" "$list" $((ns / 1000000000)) $((ns % 1000000000)) >>"$raw"
    seconds=$(QT_QPA_PLATFORM=offscreen taskset -c "$cpus" "$preview" "$root/base" \
      "$root/$list.txt" 2>"$root/err")
    grep -q "不存在 $shown_lines\$" "$root/err" || {
      echo "bench: the preview of the $list list did not find $lines missing: $(tail -1 "$root/err")" >&2
      exit 1
    }
    printf '%s\t%s\tpreview\t%s\n' "$r" "$list" "$seconds" >>"$raw"
  done
done
echo "load at end: $(uptime | sed 's/.*load average/load average/')"
python3 - "$raw" <<'PY'
import statistics, sys
from collections import defaultdict
t = defaultdict(dict)
for line in open(sys.argv[1]):
    r, lst, who, s = line.split()
    t[(lst, who)][r] = float(s)
print("\n| list | dry run s (median) | preview s (median) | preview / dry run (per-round median) | within 1.10 |")
print("|---|---|---|---|---|")
for lst in ("flat", "nested"):
    d, p = t[(lst, "dry-run")], t[(lst, "preview")]
    ratio = statistics.median(p[r] / d[r] for r in d)
    print(f"| {lst} | {statistics.median(d.values()):.3f} | {statistics.median(p.values()):.3f} | "
          f"{ratio:.3f} | {'yes' if ratio <= 1.10 else 'no'} |")
PY
