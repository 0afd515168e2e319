#!/usr/bin/env bash
# Side-by-side removal timings: folderpurge-cli against rm -rf, find -delete, rimraf 5 and a
# floor of our own (bench/floor.cpp), on trees generated afresh before every timed run.
# Runs are interleaved in rounds (every tool once per round, in an order that turns from
# round to round), so a machine that gets busier slows every tool alike; the report gives,
# per tree and place, the median of the per-round ratios, the busy CPUs ((user+sys)/wall),
# and, from one untimed probe run, the peak memory, descriptors and threads.
#
#   bench/run.sh [--rounds N] [--trees "wide node_modules deep10000 many"]
#                [--places "tmpfs disk network"]
#                [--tools "rm find floor floor1 fp1 fp rimraf rimraf-posix xargs xargs64
#                          dry refdry du"]
#                [--jobs "32 64"] [--delay-us N]
#                [--cli PATH] [--ref-cli PATH] [--timeline MS] [--fd-limit N] [--keep FILE]
#
#   --tools     which removers to time (default: all of the above); fp1 is folderpurge-cli
#               --jobs 1, fp its default jobs, floor the floor with a thread per core, floor1
#               the floor on one thread, floorN on N threads; rimraf and rimraf-posix are
#               rimraf 5's default and --impl=posix, installed with npm into
#               build/bench/rimraf (skipped, with the reason, when node or npm is missing or
#               the install fails)
#               xargs and xargs64 time `xargs -P <cores> (or 64) -n <lines/(4 x P)> rm -rf`
#               on the many tree's list (they run on that tree only)
#               dry is folderpurge-cli --dry-run (its default jobs), refdry the same of
#               --ref-cli, du GNU `du -s` of the tree: they read the tree and leave it, to
#               time a preview, space counted, against the tool a user sizes a tree with (not
#               in the default list)
#   --jobs      also time folderpurge-cli --jobs N for each N (tools fpN), and with --ref-cli
#               the reference build at the same jobs (tools refN)
#   --delay-us  the network place's wait before every request (default 500 µs)
#   --cli       the folderpurge-cli to time (default: a Release build of this tree)
#   --ref-cli   also time another build (tools ref1 and ref: --jobs 1 and default), to
#               compare two versions in one run; name ref or ref1 in --tools to time only those
#   --timeline  one more untimed run of fp and of the floor per tree and place, printing the
#               CPUs each kept busy in every slice of MS milliseconds (where threads sit idle)
#   --fd-limit  one more untimed run per tree and place: --jobs 64 under ulimit -n N
#   --keep      write the raw per-run figures (tab-separated) to FILE, even when stopped;
#               `python3 bench/report.py FILE` reports on them again
#
# Trees: wide, node_modules, deepN (see bench/gen_tree.cpp) and many: 20,000 folders of 5
# one-byte files side by side, with a list naming every one of them (the other trees' list
# names the tree alone). The disk place is /var/tmp/fp-bench.PID, the tmpfs
# /dev/shm/fp-bench.PID; the network place is a network share's stand-in: bench/slowfs, a
# FUSE passthrough of our own that waits --delay-us before every request, mounted at
# /tmp/fp-bench-net.PID over a tmpfs folder (trees are written into that folder directly).
# There the many tree has 2,000 folders and node_modules about 10,000 files. The network
# place needs libfuse3 and /dev/fuse, rimraf node and npm (scripts/setup.sh bench installs
# them on Debian); without them the script skips them and says so. The header names the
# file system and mount options of each place. Two runs at once share the disk and the
# cores: their figures are worth little.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5
trees="wide node_modules deep10000 many"
places="tmpfs disk network"
tools="rm find floor floor1 fp1 fp rimraf rimraf-posix xargs xargs64"
delay_us=500
jobs=""
cli=""
ref_cli=""
timeline=""
fd_limit=""
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --trees) trees=$2; shift 2 ;;
    --places) places=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --cli) cli=$(realpath "$2"); shift 2 ;;
    --ref-cli) ref_cli=$(realpath "$2"); shift 2 ;;
    --timeline) timeline=$2; shift 2 ;;
    --fd-limit) fd_limit=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --delay-us) delay_us=$2; shift 2 ;;
    *) echo "usage: see the top of $0" >&2; exit 2 ;;
  esac
done

command -v python3 >/dev/null || { echo "bench: needs python3 for the report" >&2; exit 2; }
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFOLDERPURGE_TESTS=OFF -DFOLDERPURGE_QT=OFF >/dev/null
cmake --build build/bench -j 4 --target folderpurge-cli gen_tree floor measure >/dev/null
case " $places " in
  *" network "*)
    if cmake --build build/bench -j 4 --target slowfs >/dev/null 2>&1 && [ -c /dev/fuse ] &&
      command -v fusermount3 >/dev/null; then
      :
    else
      echo "bench: skipping the network place: it needs libfuse3 and /dev/fuse" \
        "(scripts/setup.sh bench installs them)"
      places=$(echo " $places " | sed 's/ network / /')
    fi ;;
esac
[ -n "$cli" ] || cli=$PWD/build/bench/cli/folderpurge-cli
bin=$PWD/build/bench/bench
gen=$bin/gen_tree
measure=$bin/measure

for j in $jobs; do
  tools="$tools fp$j"
  [ -z "$ref_cli" ] || tools="$tools ref$j"
done
case " $tools " in
  *" ref "* | *" ref1 "* | *" refdry "*) [ -n "$ref_cli" ] || { echo "bench: ref and ref1 need --ref-cli" >&2; exit 2; } ;;
  *) [ -z "$ref_cli" ] || tools="$tools ref1 ref" ;;
esac

# rimraf 5 from npm, into a folder of its own that is kept between runs.
rimraf_dir=$PWD/build/bench/rimraf
rimraf=""
case " $tools " in
  *" rimraf "* | *" rimraf-posix "*)
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
      echo "bench: skipping rimraf: node or npm is not installed"
    elif [ -x "$rimraf_dir/node_modules/.bin/rimraf" ] ||
      npm install --prefix "$rimraf_dir" --no-audit --no-fund --silent rimraf@5 >/dev/null 2>&1; then
      rimraf=$rimraf_dir/node_modules/.bin/rimraf
    else
      echo "bench: skipping rimraf: npm install rimraf@5 failed"
    fi
    if [ -z "$rimraf" ]; then
      tools=$(echo " $tools " | sed 's/ rimraf-posix / /; s/ rimraf / /')
    fi ;;
esac
read -r -a tool_list <<<"$tools"

# The list a tree is run from: every folder of the many tree, the tree alone for the others.
list_of() {
  case "$2" in
    many) echo "$lists/$1.many.txt" ;;
    *) echo "$lists/t.txt" ;;
  esac
}

# The command line of one tool on tree $root/t of place $3, tree $4.
tool_cmd() {
  local tool=$1 root=$2 place=$3 tree=$4
  local list
  list=$(list_of "$place" "$tree")
  case "$tool" in
    rm) echo rm -rf "$root/t" ;;
    find) echo find "$root/t" -delete ;;
    floor) echo "$bin/floor" "$root/t" ;;
    floor[0-9]*) echo "$bin/floor" --threads "${tool#floor}" "$root/t" ;;
    fp) echo "$cli" --base "$root" "$list" ;;
    fp[0-9]*) echo "$cli" --jobs "${tool#fp}" --base "$root" "$list" ;;
    ref) echo "$ref_cli" --base "$root" "$list" ;;
    ref1) echo "$ref_cli" --jobs 1 --base "$root" "$list" ;;
    dry) echo "$cli" --dry-run --base "$root" "$list" ;;
    refdry) echo "$ref_cli" --dry-run --base "$root" "$list" ;;
    du) echo du -s "$root/t" ;;
    ref[0-9]*) echo "$ref_cli" --jobs "${tool#ref}" --base "$root" "$list" ;;
    xargs | xargs64)
      local p=$cores
      [ "$tool" = xargs ] || p=64
      local lines
      lines=$(wc -l <"$list")
      local n=$((lines / (4 * p)))
      [ "$n" -ge 1 ] || n=1
      echo bench/xargs_rm.sh "$root" "$list" "$p" "$n" ;;
    rimraf) echo "$rimraf" "$root/t" ;;
    rimraf-posix) echo "$rimraf" --impl=posix "$root/t" ;;
    *) echo "bench: unknown tool $tool" >&2; exit 2 ;;
  esac
}

# Whether tool $1 only reads the tree: it is left there, as it should be.
reads_only() {
  case "$1" in dry | refdry | du) return 0 ;; *) return 1 ;; esac
}

# gen_tree's arguments for tree $1 on place $2 (smaller trees on the slow network place).
gen_args() {
  case "$1" in
    wide) echo "wide" ;;
    node_modules) [ "$2" = network ] && echo "node_modules 10000" || echo "node_modules" ;;
    deep*) echo "deep ${1#deep}" ;;
    many) echo "many $([ "$2" = network ] && echo 2000 || echo 20000) $(list_of "$2" many)" ;;
    *) echo "bench: unknown tree $1" >&2; exit 2 ;;
  esac
}

# Each run works in folders of its own, so two runs at once cannot remove each other's.
place_root() {
  case "$1" in
    tmpfs) echo "/dev/shm/fp-bench.$$" ;;
    disk) echo "/var/tmp/fp-bench.$$" ;;
    network) echo "/tmp/fp-bench-net.$$" ;;
    *) echo "bench: unknown place $1" >&2; exit 2 ;;
  esac
}

# Where a place's trees are written: behind the network place's mount, its backing folder.
gen_root() {
  case "$1" in
    network) echo "/dev/shm/fp-bench-net-backing.$$" ;;
    *) place_root "$1" ;;
  esac
}

# A fresh tree at $root/t of place $3, written out to the device, so its writing is not timed.
fresh_tree() {
  local root=$1 tree=$2 place=$3
  local at
  at=$(gen_root "$place")
  [ ! -e "$at/t" ] || rm -rf "$at/t"
  # shellcheck disable=SC2046
  "$gen" $(gen_args "$tree" "$place") "$at/t"
  sync
}

raw=$(mktemp)
errors=$(mktemp)
lists=$(mktemp -d)
cores=$(nproc)
echo t >"$lists/t.txt"
slowfs_pid=""
cleanup() {
  [ -z "$keep" ] || cp "$raw" "$keep"
  rm -rf "$raw" "$errors" "$lists"
  if [ -n "$slowfs_pid" ]; then
    fusermount3 -u "$(place_root network)" 2>/dev/null || kill "$slowfs_pid" 2>/dev/null || true
    wait "$slowfs_pid" 2>/dev/null || true
    rm -rf "$(gen_root network)"
  fi
  for p in $places; do rm -rf "$(place_root "$p")"; done
}
trap cleanup EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -r)"
echo "folderpurge-cli: $cli"
[ -z "$ref_cli" ] || echo "reference folderpurge-cli: $ref_cli"
for place in $places; do
  root=$(place_root "$place")
  rm -rf "$root"
  mkdir -p "$root"
  if [ "$place" = network ]; then
    rm -rf "$(gen_root network)"
    mkdir -p "$(gen_root network)"
    build/bench/bench/slowfs "$(gen_root network)" "$root" "$delay_us" \
      -o max_threads=64,max_idle_threads=64 &
    slowfs_pid=$!
    for _ in $(seq 100); do
      [ "$(findmnt -no FSTYPE -T "$root" | head -1)" = fuse.slowfs ] && break
      sleep 0.05
    done
  fi
  echo "place $place: $root on $(findmnt -no SOURCE,FSTYPE,OPTIONS -T "$root" | head -1 | tr -s ' ')"
done
[ -z "$slowfs_pid" ] || echo "network place: every request waits $delay_us µs"
echo "tools: ${tool_list[*]}; rounds: $rounds"
echo "load at start: $(uptime | sed 's/.*load average/load average/')"

printf 'round\tplace\ttree\ttool\tkey_values\n' >"$raw"
n=${#tool_list[@]}
for ((r = 0; r < rounds; r++)); do
  for place in $places; do
    root=$(place_root "$place")
    for tree in $trees; do
      for ((k = 0; k < n; k++)); do
        tool=${tool_list[$(((k + r) % n))]}
        case "$tool/$tree" in xargs*/many) ;; xargs*/*) continue ;; esac
        fresh_tree "$root" "$tree" "$place"
        # shellcheck disable=SC2046
        out=$("$measure" -- $(tool_cmd "$tool" "$root" "$place" "$tree") 2>"$errors")
        # The many tree's list names its folders, not the tree: the tree itself stays, empty.
        if [ "$tree" = many ] && [ -d "$root/t" ] && [ -z "$(ls -A "$root/t")" ]; then
          rmdir "$(gen_root "$place")/t"
        fi
        if [ -e "$root/t" ] && ! reads_only "$tool"; then
          echo "bench: $tool left part of $tree on $place (round $((r + 1))): $(head -c 200 "$errors" | head -1)" >&2
          out="$out left=1"
        fi
        sync
        printf '%s\t%s\t%s\t%s\t%s\n' "$r" "$place" "$tree" "$tool" "$out" >>"$raw"
      done
    done
  done
  echo "round $((r + 1))/$rounds done, $(uptime | sed 's/.*load average/load average/')"
done

# Untimed probes: peak descriptors and threads of each folderpurge-cli, and the timeline.
for place in $places; do
  root=$(place_root "$place")
  for tree in $trees; do
    for tool in "${tool_list[@]}"; do
      case "$tool" in fp* | ref* | floor*) ;; *) continue ;; esac
      fresh_tree "$root" "$tree" "$place"
      # shellcheck disable=SC2046
      out=$("$measure" --probe -- $(tool_cmd "$tool" "$root" "$place" "$tree") 2>/dev/null)
      printf 'probe\t%s\t%s\t%s\t%s\n' "$place" "$tree" "$tool" "$out" >>"$raw"
    done
    if [ -n "$fd_limit" ]; then
      # Many threads, few descriptors: the run must still remove everything.
      fresh_tree "$root" "$tree" "$place"
      out=$(ulimit -n "$fd_limit" && "$measure" --probe -- "$cli" --jobs 64 --base "$root" \
        "$(list_of "$place" "$tree")" 2>/dev/null)
      [ ! -e "$root/t" ] || out="$out left=1"
      printf 'probe\t%s\t%s\tfp64 ulimit -n %s\t%s\n' "$place" "$tree" "$fd_limit" "$out" >>"$raw"
    fi
    for tool in ${timeline:+fp floor}; do
      fresh_tree "$root" "$tree" "$place"
      # shellcheck disable=SC2046
      out=$("$measure" --timeline "$timeline" -- $(tool_cmd "$tool" "$root" "$place" "$tree") 2>/dev/null)
      printf 'timeline\t%s\t%s\t%s\t%s\n' "$place" "$tree" "$tool" "$out" >>"$raw"
    done
    rm -rf "$(gen_root "$place")/t"
  done
done
echo "load at end: $(uptime | sed 's/.*load average/load average/')"
python3 bench/report.py "$raw" "$timeline"
