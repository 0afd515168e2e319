#!/usr/bin/env bash
# Takes the screenshots in docs/ of folderpurge.exe under Wine on a virtual X server: the
# window with an imported list, previewed, a row's tooltip up (docs/windows-main.png) and the
# report box that closes a run which left lines (docs/windows-done.png). The end-to-end driver
# stops at those two points for the shots.
# Usage: screenshots.sh [BUILD_FOLDER]   (default: build/windows, built with the windows preset)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$src/build/windows}" && pwd)"

if [ -z "${FOLDERPURGE_SHOTS_INSIDE_X:-}" ]; then
  FOLDERPURGE_SHOTS_INSIDE_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

shots="$(mktemp -d)"
trap 'rm -rf "$shots"' EXIT
"$here/run-under-wine.sh" "$build/tests/wine/e2e_driver.exe" "$build/folderpurge.exe" \
  --shots "$shots" &
driver=$!

# Waits for the driver to reach a shot, takes it (the window's area of the screen) and lets
# the driver go on.
Shoot() {
  local name="$1" out="$2"
  for _ in $(seq 600); do
    [ -e "$shots/$name.ready" ] && break
    sleep 0.1
  done
  if [ ! -e "$shots/$name.ready" ]; then
    echo "screenshots: the driver never reached '$name'" >&2
    return 1
  fi
  # The part of the screen the driver names: its windows with a margin.
  import -window root -crop "$(cat "$shots/$name.ready")" +repage "$out"
  touch "$shots/$name.done"
  echo "screenshots: wrote $out"
}

mkdir -p "$src/docs"
status=0
Shoot main "$src/docs/windows-main.png" || status=1
Shoot done "$src/docs/windows-done.png" || status=1
wait "$driver" || status=1
exit $status
