#!/usr/bin/env bash
# Runs one Windows program of the build under Wine on a virtual X screen of its own, of the
# size given, so that a test sees the program on a monitor of that size.
# Usage: run-on-screen.sh WIDTHxHEIGHT PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
size="$1"
shift
FOLDERPURGE_WINE_SCREEN="$size" exec "$here/run-under-wine.sh" "$@"
