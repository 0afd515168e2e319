#!/usr/bin/env bash
# Time and peak memory of folderpurge-cli on a long list of folders that do not exist: the
# cost of reading, confining and reporting each line, with no removal to hide it.
#
#   bench/list.sh [--lines N] [--rounds R] [--cli PATH] [--ref-cli PATH]
#
# Three lists of N lines (default 1,000,000): flat names (gone-0 ...), names beneath a
# missing folder (missing/sub/gone-0 ...), and one missing name on every line (each line waits
# for the one before, as two lines naming one folder never run side by side). With --ref-cli
# another build runs in the same rounds and the report adds the median of the per-round ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=1000000
rounds=3
cli=""
ref_cli=""
while [ $# -gt 0 ]; do
  case "$1" in
    --lines) lines=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cli) cli=$(realpath "$2"); shift 2 ;;
    --ref-cli) ref_cli=$(realpath "$2"); shift 2 ;;
    *) echo "usage: see the top of $0" >&2; exit 2 ;;
  esac
done

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFOLDERPURGE_TESTS=OFF -DFOLDERPURGE_QT=OFF >/dev/null
cmake --build build/bench -j 4 --target folderpurge-cli measure >/dev/null
[ -n "$cli" ] || cli=$PWD/build/bench/cli/folderpurge-cli
measure=$PWD/build/bench/bench/measure

root=/dev/shm/fp-list-bench
rm -rf "$root"
mkdir -p "$root"
trap 'rm -rf "$root"' EXIT
seq -f 'gone-%.0f' 0 $((lines - 1)) >"$root/flat.txt"
seq -f 'missing/sub/gone-%.0f' 0 $((lines - 1)) >"$root/nested.txt"
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) print "gone" }' >"$root/same.txt"

echo "machine: $(nproc) cores, $(uname -r); $lines lines a list, $rounds rounds"
echo "folderpurge-cli: $cli"
[ -z "$ref_cli" ] || echo "reference folderpurge-cli: $ref_cli"
echo "load at start: $(uptime | sed 's/.*load average/load average/')"
raw=$root/raw.tsv
: >"$raw"
for ((r = 0; r < rounds; r++)); do
  for list in flat nested same; do
    for who in fp ${ref_cli:+ref}; do
      bin=$cli
      [ "$who" = fp ] || bin=$ref_cli
      out=$("$measure" -- "$bin" --base "$root" "$root/$list.txt" 2>"$root/err")
      # The summary must say every line was missing, or the figure is of something else.
      grep -q "$lines missing" "$root/err" || {
        echo "bench: $who on the $list list did not report $lines missing: $(tail -1 "$root/err")" >&2
        exit 1
      }
      printf '%s\t%s\t%s\t%s\n' "$r" "$list" "$who" "$out" >>"$raw"
    done
  done
done
echo "load at end: $(uptime | sed 's/.*load average/load average/')"
python3 - "$raw" <<'EOF'
import statistics, sys
from collections import defaultdict
runs = defaultdict(dict)
for line in open(sys.argv[1]):
    r, lst, who, kv = line.rstrip("\n").split("\t", 3)
    runs[(lst, who)][r] = dict(p.split("=", 1) for p in kv.split())
print("\n| list | build | median s | busy CPUs | peak RSS MiB | × ref (per-round median) |")
print("|---|---|---|---|---|---|")
for (lst, who), per in runs.items():
    wall = statistics.median(float(f["wall"]) for f in per.values())
    busy = statistics.median((float(f["user"]) + float(f["sys"])) / float(f["wall"]) for f in per.values())
    rss = max(int(f["maxrss_kib"]) for f in per.values()) / 1024
    ref = runs.get((lst, "ref"))
    ratio = "-"
    if who == "fp" and ref:
        ratio = "%.3f" % statistics.median(float(per[r]["wall"]) / float(ref[r]["wall"]) for r in per if r in ref)
    print(f"| {lst} | {who} | {wall:.3f} | {busy:.1f} | {rss:.1f} | {ratio} |")
EOF
