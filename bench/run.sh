#!/usr/bin/env bash
# Side-by-side removal timings: folderpurge-cli against rm -rf (and other removers) on the
# same freshly generated tree, regenerated before every run by hyperfine's --prepare.
#
#   bench/run.sh [--runs N] [--trees "wide node_modules deep200 deep10000"]
#                [--places "tmpfs disk"] [--jobs "1 N"] [--peers "rm find python node"]
#
# Prints a markdown table per tree and place, then the peak memory of folderpurge-cli.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
trees="wide deep10000"
places="tmpfs disk"
jobs=""
peers="rm"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --trees) trees=$2; shift 2 ;;
    --places) places=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    *) echo "usage: see the top of $0" >&2; exit 2 ;;
  esac
done

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool (apt-get install hyperfine time)" >&2; exit 2; }
done
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFOLDERPURGE_TESTS=OFF -DFOLDERPURGE_QT=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target folderpurge-cli gen_tree >/dev/null
cli=$PWD/build/bench/cli/folderpurge-cli
gen=$PWD/build/bench/bench/gen_tree
echo "machine: $(nproc) cores, $(uname -r)"

gen_args() {
  case "$1" in
    wide) echo "wide" ;;
    node_modules) echo "node_modules" ;;
    deep*) echo "deep ${1#deep}" ;;
  esac
}

for place in $places; do
  case "$place" in
    tmpfs) root=/dev/shm/fp-bench ;;
    disk) root=/var/tmp/fp-bench ;;
    *) echo "bench: unknown place $place" >&2; exit 2 ;;
  esac
  rm -rf "$root"
  mkdir -p "$root"
  echo t >"$root/list.txt"
  for tree in $trees; do
    prepare="rm -rf $root/t; $gen $(gen_args "$tree") $root/t; sync"
    cmds=()
    names=()
    for peer in $peers; do
      case "$peer" in
        rm) cmds+=("rm -rf $root/t"); names+=("rm -rf") ;;
        find) cmds+=("find $root/t -delete"); names+=("find -delete") ;;
        python)
          # shutil.rmtree recurses on the Python stack: not for the deep chains.
          case "$tree" in deep*) continue ;; esac
          cmds+=("python3 -c 'import shutil,sys; shutil.rmtree(sys.argv[1])' $root/t")
          names+=("python shutil.rmtree") ;;
        node)
          case "$tree" in deep*) continue ;; esac
          command -v node >/dev/null || continue
          cmds+=("node -e 'require(\"fs\").rmSync(process.argv[1],{recursive:true,force:true})' $root/t")
          names+=("node fs.rmSync") ;;
      esac
    done
    if [ -z "$jobs" ]; then
      cmds+=("$cli --base $root $root/list.txt"); names+=("folderpurge-cli")
    else
      for j in $jobs; do
        cmds+=("$cli --jobs $j --base $root $root/list.txt"); names+=("folderpurge-cli --jobs $j")
      done
    fi
    args=()
    for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
    echo
    echo "### $tree on $place"
    hyperfine --style basic -r "$runs" --prepare "$prepare" --export-markdown "$root/table.md" \
      "${args[@]}" >/dev/null
    cat "$root/table.md"
    # Peak memory of one run (kilobytes): it should follow the depth, not the file count.
    bash -c "$prepare"
    mem=$(/usr/bin/time -f %M "$cli" --base "$root" "$root/list.txt" 2>&1 >/dev/null | tail -1)
    echo
    echo "folderpurge-cli peak memory on $tree/$place: ${mem} KiB"
  done
  rm -rf "$root"
done
