#!/usr/bin/env bash
# Times the Windows runner under Wine at one and several jobs on the same freshly generated
# tree (deleting under Wine is far slower than natively, so the tree is small: 10,000 files in
# 200 folders).
#   bench/wine.sh [BUILD] [RUNS]   BUILD: the windows preset's folder (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
runs=${2:-5}
source tests/wine/wine-env.sh "$build"
folderpurge_wine_init
cmake --build build/bench --target gen_tree >/dev/null 2>&1 ||
  { cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFOLDERPURGE_TESTS=OFF \
      -DFOLDERPURGE_QT=OFF >/dev/null && cmake --build build/bench --target gen_tree >/dev/null; }
root=/dev/shm/fp-wine-bench
rm -rf "$root" && mkdir -p "$root"
cp "$build/cli/folderpurge-cli.exe" "$root/"
echo t >"$root/list.txt"
wineserver -p  # keep one server for all runs, so start-up is not what is measured
prepare="rm -rf $root/t; build/bench/bench/gen_tree deep 1 $root/t >/dev/null;
  for a in \$(seq 0 199); do mkdir -p $root/t/a\$a/b; for f in \$(seq 0 49); do echo >$root/t/a\$a/b/f\$f; done; done"
hyperfine --style basic -w 1 -r "$runs" --prepare "$prepare" \
  -n "folderpurge-cli.exe --jobs 1" "wine $root/folderpurge-cli.exe --jobs 1 $root/list.txt" \
  -n "folderpurge-cli.exe --jobs 8" "wine $root/folderpurge-cli.exe --jobs 8 $root/list.txt" \
  -n "rm -rf (native)" "rm -rf $root/t"
wineserver -k || true
rm -rf "$root"
