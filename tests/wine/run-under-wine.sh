#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, in the environment of wine-env.sh; the
# build's emulator, so ctest runs the test programs through it.
# Usage: run-under-wine.sh PROGRAM.exe [ARGS...]
# With FOLDERPURGE_WINE_SCREEN=WIDTHxHEIGHT it runs on a virtual X screen of its own, of that
# size (run-on-screen.sh). Wine's server keeps the display it was started with: the one of the
# tests before must have ended (ctest runs such a test alone), and this one ends before the
# next test starts.
# The Wine prefix lives in the build folder: $FOLDERPURGE_WINE_BUILD if set, else the nearest
# folder above the program (or above the working folder) that holds a CMakeCache.txt.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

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
if [ -n "${FOLDERPURGE_WINE_SCREEN:-}" ]; then
  wineserver -w
  status=0
  xvfb-run -a -s "-screen 0 ${FOLDERPURGE_WINE_SCREEN}x24" wine "$@" || status=$?
  wineserver -w
  exit $status
fi
exec wine "$@"
