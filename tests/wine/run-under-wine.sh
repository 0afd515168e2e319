#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, in the environment of wine-env.sh: the
# test driver's emulator. Usage: run-under-wine.sh BUILD_FOLDER PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine-env.sh
source "$here/wine-env.sh" "$1"
shift
folderpurge_wine_init
exec wine "$@"
