#!/usr/bin/env bash
# End-to-end run of the real Linux program under Xvfb, driven from outside with xdotool as a
# user would: import a list through the real file dialog (path typed, Enter), delete, dismiss
# the closing box, close the window; then check the file system and the exit code.
#
#   e2e_xvfb.sh PROGRAM [SCREENSHOT.png]
#
# SCREENSHOT receives the main window with the imported list. Exit 77 (skipped) when Xvfb or
# xdotool is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

program=$(realpath "$1")
screenshot=${2:-}
[[ -n $screenshot ]] && screenshot=$(realpath -m "$screenshot")

for tool in xvfb-run xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not installed"
    exit 77
  fi
done

# Start again inside a fresh X server of our own.
if [[ -z ${FOLDERPURGE_E2E_INSIDE_XVFB:-} ]]; then
  export FOLDERPURGE_E2E_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$program" "$screenshot"
fi

work=$(mktemp -d)
app_pid=
cleanup() {
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  import -window root "$work/failure.png" 2>/dev/null &&
    cp "$work/failure.png" "${screenshot:-/tmp/folderpurge-e2e}.failure.png" 2>/dev/null
  exit 1
}

# The base folder: the program beside the trees; the list elsewhere.
base=$work/base
mkdir -p "$base/one/a/b" "$base/two" "$base/中文目录/内" "$base/keep"
echo 1 >"$base/one/a/b/file.txt"
echo 2 >"$base/two/x"
echo 3 >"$base/中文目录/内/y"
echo 4 >"$base/keep/z"
printf 'one\r\ntwo\r\n中文目录\r\nnot-there\r\n' >"$work/names.txt"
cp "$program" "$base/folderpurge"

# Waits up to 20 s for a visible window of the program whose title matches the pattern and
# which is none of the windows given after it; prints it. Qt's helper windows (completion
# popups and the like) are titled with the program's name and never match.
wait_window() {
  local pattern=$1 i w name
  shift
  for ((i = 0; i < 200; i++)); do
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
      [[ " $* " == *" $w "* ]] && continue
      name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
      [[ $name != folderpurge && $name =~ $pattern ]] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# Waits up to 20 s for the window to be gone.
wait_gone() {
  local i
  for ((i = 0; i < 200; i++)); do
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

# Presses the box's button with Enter and waits for the box to close.
dismiss_box() {
  xdotool windowfocus "$1" 2>/dev/null || true
  sleep 0.3
  xdotool key Return
  wait_gone "$1" || fail "the box did not close"
}

(cd "$base" && QT_QPA_PLATFORM=xcb exec ./folderpurge) &
app_pid=$!

main=$(wait_window '^Form1$') || fail "the main window did not appear"
sleep 0.5

# Import: Button1 (232,24 169x57), the file dialog, the path typed, Enter.
xdotool mousemove --window "$main" 316 52 click 1
# The dialog's title is Qt's, in the user's language: the first other window.
dialog=$(wait_window '.' "$main") || fail "the open-file dialog did not appear"
xdotool windowfocus "$dialog" 2>/dev/null || true
sleep 0.5
xdotool type --delay 20 "$work/names.txt"
sleep 0.3
# A first Enter may only close the name completion popup.
for ((i = 0; i < 3; i++)); do
  xdotool key Return
  wait_gone "$dialog" && break
done
wait_gone "$dialog" || fail "the open-file dialog did not take the typed path"

box=$(wait_window '^提示$' "$main" "$dialog") || fail "no box after the import"
dismiss_box "$box"
sleep 0.5
if [[ -n $screenshot ]]; then
  mkdir -p "$(dirname "$screenshot")"
  import -window "$main" "$screenshot"
fi

# Delete: Button2 (232,112 169x65), then the closing box.
xdotool mousemove --window "$main" 316 144 click 1
box=$(wait_window '^提示$' "$main" "$dialog" "$box") || fail "no box after the delete"
import -window "$box" "$work/closing-box.png"
dismiss_box "$box"

for gone in one two 中文目录; do
  [[ ! -e $base/$gone ]] || fail "$gone was not deleted"
done
for kept in keep/z folderpurge; do
  [[ -e $base/$kept ]] || fail "$kept was deleted though not listed"
done
[[ -e $work/names.txt ]] || fail "the list was deleted"

# Close the window as a window manager would (WM_DELETE_WINDOW) and expect exit code 0.
if command -v python3 >/dev/null; then
  python3 "$here/close_window.py" "$main"
  for ((i = 0; i < 100; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "closing the window did not end the program"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "the program ended with exit code $status"
fi

echo "PASS: imported, deleted the listed trees only, closed with exit code 0"
