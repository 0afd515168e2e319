#!/usr/bin/env bash
# Runs one Windows program of the build under Wine on a virtual X screen of its own, of the
# size given, so that a test sees the program on a monitor of that size.
# Usage: run-on-screen.sh WIDTHxHEIGHT PROGRAM.exe [ARGS...]
# Wine's server keeps the display it was started with: the one of the tests before must have
# ended (ctest runs this test alone), and this one ends before the next test starts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
size="$1"
shift

FindBuild() {
  local d
  d="$(cd "$1" 2>/dev/null && pwd)" || return 1
  while [ "$d" != / ]; do
    if [ -f "$d/CMakeCache.txt" ]; then
      echo "$d"
      return 0
    fi
    d="$(dirname "$d")"
  done
  return 1
}

build="${FOLDERPURGE_WINE_BUILD:-}"
if [ -z "$build" ]; then
  build="$(FindBuild "$(dirname "$1")" || FindBuild "$PWD" || echo "$here/../../build/windows")"
fi
# shellcheck source=wine-env.sh
source "$here/wine-env.sh" "$build"
folderpurge_wine_init
wineserver -w
status=0
xvfb-run -a -s "-screen 0 ${size}x24" wine "$@" || status=$?
wineserver -w
exit $status
