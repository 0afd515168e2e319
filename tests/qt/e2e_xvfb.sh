#!/usr/bin/env bash
# End-to-end run of the real Linux program under Xvfb, driven from outside with xdotool as a
# user would: import a list through the real file dialog (path typed, Enter), delete, dismiss
# the closing box; a list previewed, then a run that leaves lines and its report box; a list dropped onto the window
# (XDND, xdnd_drop.py); a long run watched from outside (pings, the bar, the buttons); a run cut
# short by closing the window; then check the file system and the exit codes. The program is
# started with a Qt option, a qt.conf and plugin folders beside it, and takes none of them.
#
#   e2e_xvfb.sh PROGRAM [SCREENSHOT.png]
#
# SCREENSHOT receives the screen with the main window showing the preview of a list with
# lines that would stay, a row's tooltip up. Exit 77 (skipped) when Xvfb or
# xdotool is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

program=$(realpath "$1")
probe=$here/x11_probe.py
screenshot=${2:-}
[[ -n $screenshot ]] && screenshot=$(realpath -m "$screenshot")

for tool in xvfb-run xdotool import python3; do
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

# shellcheck source=../process_groups.sh
source "$here/../process_groups.sh"
app_pid=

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

# The program's visible windows, one a line. Debian 12's xdotool ends its search with an X error
# when a window it looks at is destroyed meanwhile, as a box just closed is; such a search is
# tried again, up to $1 times (50: the main window, once shown, is always there to find).
visible_windows() {
  local i out tries=${1:-50}
  for ((i = 0; i < tries; i++)); do
    out=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null) && { echo "$out"; return 0; }
    ((i + 1 == tries)) || sleep 0.1
  done
  return 1
}

# Waits up to $wait_tenths tenths of a second (60 s) for a visible window of the program whose
# title matches the pattern and which is none of the windows given after it; prints it. Qt's
# helper windows (completion popups and the like) are titled with the program's name and never
# match.
wait_window() {
  local pattern=$1 i w name
  shift
  for ((i = 0; i < ${wait_tenths:-600}; i++)); do
    for w in $(visible_windows 1); do
      [[ " $* " == *" $w "* ]] && continue
      name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
      [[ $name != folderpurge && $name =~ $pattern ]] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# Waits up to $2 tenths of a second (60 s) for the window to be gone. The limits only guard
# against a hang: a loaded machine may take seconds to map or close a window.
wait_gone() {
  local i
  for ((i = 0; i < ${2:-600}; i++)); do
    visible_windows | grep -qx "$1" || return 0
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

# Beside the program, as in a download folder: a qt.conf and a qt6.conf sending Qt elsewhere,
# and plugin folders holding files that are no plugins. Qt's option for the window's place and
# size on the command line. None of them may count.
for conf in qt.conf qt6.conf; do
  printf '[Paths]\nPrefix=%s/elsewhere\nPlugins=%s/elsewhere\n' "$work" "$work" >"$base/$conf"
done
for plugins in platforms platformthemes styles xcbglintegrations imageformats; do
  mkdir -p "$base/$plugins"
  echo "not a plugin" >"$base/$plugins/libqxcb.so"
done
(cd "$base" && QT_QPA_PLATFORM=xcb QT_DEBUG_PLUGINS=1 exec ./folderpurge \
  -qwindowgeometry 300x200+50+60 2>"$work/qt-plugins.log") &
app_pid=$!

main=$(wait_window '^Form1$') || fail "the main window did not appear"
sleep 0.5
geometry=$(xdotool getwindowgeometry "$main")
[[ $geometry == *"Position: 314,164"* && $geometry == *"Geometry: 495x328"* ]] ||
  fail "the window is not at its designed place and size: $geometry"
grep -q 'checking directory path' "$work/qt-plugins.log" ||
  fail "no plugin log from Qt (QT_DEBUG_PLUGINS)"
if grep -F -e "$base" -e "$work/elsewhere" "$work/qt-plugins.log"; then
  fail "Qt looked in the program's folder or where its qt.conf points"
fi

# Imports a list: Button1 (232,24 169x57), the file dialog (its title is Qt's, in the user's
# language: the first other window), the path typed, Enter, then the box that follows.
import_list() {
  local dialog box i
  xdotool mousemove --window "$main" 316 52 click 1
  dialog=$(wait_window '.' "$main") || fail "the open-file dialog did not appear"
  xdotool windowfocus "$dialog" 2>/dev/null || true
  sleep 0.5
  xdotool type --delay 20 "$1"
  sleep 0.3
  # A first Enter may only close the name completion popup.
  for ((i = 0; i < 3; i++)); do
    xdotool key Return
    wait_gone "$dialog" 100 && break
  done
  wait_gone "$dialog" || fail "the open-file dialog did not take the typed path"
  box=$(wait_tenths=600 wait_window '^提示$' "$main" "$dialog") || fail "no box after the import"
  if [[ ${2:-} == quick ]]; then
    # At once: the preview the import started is still young.
    xdotool windowfocus "$box" 2>/dev/null || true
    xdotool key Return
    wait_gone "$box" || fail "the box did not close"
    return
  fi
  dismiss_box "$box"
  sleep 0.5
}

import_list "$work/names.txt"

# Delete: Button2 (232,112 169x65), then the closing box.
xdotool mousemove --window "$main" 316 144 click 1
box=$(wait_window '^提示$' "$main") || fail "no box after the delete"
import -window "$box" "$work/closing-box.png"
dismiss_box "$box"

for gone in one two 中文目录; do
  [[ ! -e $base/$gone ]] || fail "$gone was not deleted"
done
for kept in keep/z folderpurge; do
  [[ -e $base/$kept ]] || fail "$kept was deleted though not listed"
done
[[ -e $work/names.txt ]] || fail "the list was deleted"

# A run that leaves something: once imported, the list is previewed (SCREENSHOT gets the
# screen with the window, each row's sign and the tooltip of the first row, the pointer resting
# on it); then the closing box tells every line that did not go, lies on the screen, copies
# the runner's report to the clipboard, and closes with Enter.
mkdir -p "$base/日志/2025" "$base/ro_keep"
echo r >"$base/ro_keep/locked.txt"
chmod 444 "$base/ro_keep/locked.txt"
echo f >"$base/plainfile"
echo l >"$base/日志/2025/app.log"
printf 'ro_keep\n日志/2025\nplainfile\n../outside\nmissing_one\n' >"$work/left.txt"
import_list "$work/left.txt"
xdotool windowfocus "$main" 2>/dev/null || true  # tooltips come in the active window
xdotool mousemove --window "$main" 60 30
sleep 0.3
xdotool mousemove --window "$main" 62 31  # the tooltip comes once the pointer rests on a row
sleep 1.5
if [[ -n $screenshot ]]; then
  mkdir -p "$(dirname "$screenshot")"
  import -window root "$screenshot"
fi
xdotool mousemove --window "$main" 316 144 click 1
box=$(wait_window '^提示$' "$main") || fail "no box after the run that leaves lines"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$box")"
echo "report box: ${WIDTH}x${HEIGHT} at $X,$Y"
((X >= 0 && Y >= 0 && X + WIDTH <= 1024 && Y + HEIGHT <= 768)) ||
  fail "the report box is not wholly on the screen: ${WIDTH}x${HEIGHT} at $X,$Y"
# 复制 by keyboard (the focus starts on 确定; Tab: the details, then 复制): the runner's report
# of the run, as another program pastes it.
xdotool windowfocus "$box" 2>/dev/null || true
sleep 0.3
xdotool key Tab Tab space
sleep 0.5
printf 'left\tro_keep\t2 entries left: read-only file (ro_keep/locked.txt)\nremoved\t日志/2025\n%s\n%s\n%s\n' \
  $'not-a-folder\tplainfile' $'rejected\t../outside\tpath contains \'..\'' $'missing\tmissing_one' \
  >"$work/report.expected"
python3 "$here/read_clipboard.py" >"$work/report.copied" || fail "复制 put nothing on the clipboard"
cmp -s "$work/report.expected" "$work/report.copied" ||
  fail "复制 put something else on the clipboard: $(cat -A "$work/report.copied")"
dismiss_box "$box"
[[ -e $base/ro_keep/locked.txt && -e $base/plainfile && ! -e $base/日志/2025 ]] ||
  fail "the run that leaves lines did not do as listed"

# A list dropped onto the window from outside (XDND, as a file manager drops it), on the list:
# imported as through the dialog, and its folders then deleted. Two files dropped beside the
# list: the error box (titled with the program's name), the list unchanged.
mkdir -p "$base/drop_a/x" "$base/drop_b"
printf 'drop_a\r\ndrop_b\r\n' >"$work/dropped.txt"
python3 "$here/xdnd_drop.py" "$main" $((314 + 100)) $((164 + 100)) "$work/dropped.txt" ||
  fail "the window did not take the dropped list"
box=$(wait_window '^提示$' "$main") || fail "no box after the dropped list"
dismiss_box "$box"
sleep 0.5
xdotool mousemove --window "$main" 316 144 click 1
box=$(wait_window '^提示$' "$main") || fail "no box after deleting the dropped list"
dismiss_box "$box"
[[ ! -e $base/drop_a && ! -e $base/drop_b ]] || fail "the dropped list's folders were not deleted"
mkdir -p "$base/drop_a"
before=$(visible_windows | tr '\n' ' ')
python3 "$here/xdnd_drop.py" "$main" $((314 + 300)) $((164 + 220)) "$work/dropped.txt" \
  "$work/names.txt" || fail "the window did not take the two dropped files"
error_box=
for ((i = 0; i < 600; i++)); do
  [[ -n $error_box ]] && break
  for w in $(visible_windows 1); do
    [[ " $before " == *" $w "* ]] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    [[ $(xdotool getwindowname "$w" 2>/dev/null) == folderpurge ]] && ((WIDTH > 100)) &&
      error_box=$w && break
  done
  sleep 0.1
done
[[ -n $error_box ]] || fail "no error box after two dropped files"
dismiss_box "$error_box"
sleep 0.5
xdotool mousemove --window "$main" 316 144 click 1
box=$(wait_window '^提示$' "$main") || fail "no box after the run after the refused drop"
dismiss_box "$box"
[[ ! -e $base/drop_a ]] || fail "the list changed with the refused drop"

# Waits up to 30 s (a hang guard) for the file to exist.
wait_file() {
  local i
  for ((i = 0; i < 600; i++)); do
    [[ -e $1 ]] && return 0
    sleep 0.05
  done
  return 1
}

# A long run: ten small trees, each followed by $long_missing lines naming nothing. Watched from
# outside: every ping answered within 250 ms, the bar (its middle row, full from the run before)
# emptied and advancing, Button2 redrawn (as 停止); a click on Button1 starts nothing (no
# dialog). It must last 3 s at least: when it ends sooner on this machine (a fast, idle one), it
# is made again, as much larger as it fell short of 5 s (up to 500,000 lines a tree), and the
# checks are those of the last one; the stop and the close mid-run take the size found.
long_missing=50000
long_most=500000
make_long_run() {
  local t f
  for ((t = 0; t < 10; t++)); do
    mkdir -p "$base/tree_$t/sub"
    for ((f = 0; f < 20; f++)); do echo x >"$base/tree_$t/sub/f$f"; done
  done
  mkdir -p "$work/outside" && echo out >"$work/outside/keep.txt"
  python3 - "$work/long.txt" "$long_missing" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    for t in range(10):
        f.write("tree_%d\n" % t)
        f.writelines("missing_%d_%d\n" % (t, m) for m in range(int(sys.argv[2])))
EOF
}

# The bar's middle row and Button2, in the window's coordinates.
export FOLDERPURGE_PROBE_REGIONS="232,240,241,1;232,112,169,65"
while :; do
  make_long_run
  import_list "$work/long.txt"
  rm -f "$work/stop-probe" "$work/stop-probe.ready"
  python3 "$probe" live "$main" "$work/stop-probe" >"$work/probe.json" &
  probe_pid=$!
  wait_file "$work/stop-probe.ready" || fail "the probe did not start"
  xdotool mousemove --window "$main" 316 144 click 1
  sleep 0.6
  xdotool mousemove --window "$main" 316 52 click 1  # Button1: no dialog may come
  box=$(wait_tenths=1200 wait_window '^提示$' "$main") || fail "no box after the long run"
  touch "$work/stop-probe"
  wait "$probe_pid"
  others=$(visible_windows | while read -r w; do
    [[ $w == "$main" || $w == "$box" ]] && continue
    [[ $(xdotool getwindowname "$w" 2>/dev/null) == folderpurge ]] && continue
    echo "$w"
  done)
  [[ -z $others ]] || fail "a click during the run opened a window"
  dismiss_box "$box"
  larger=$(python3 - "$work/probe.json" "$long_missing" "$long_most" <<'EOF'
import json, sys
seconds, missing, most = json.load(open(sys.argv[1]))["seconds"], int(sys.argv[2]), int(sys.argv[3])
print(min(most, int(missing * max(2.0, 5.0 / max(seconds, 0.1)))) if seconds < 3 else missing)
EOF
)
  ((larger > long_missing)) || break
  echo "the long run of $long_missing missing lines a tree ended too soon: again, with $larger"
  long_missing=$larger
done
python3 - "$work/probe.json" <<'EOF' || fail "the window did not stay live through the run"
import json, sys
r = json.load(open(sys.argv[1]))
print("long run, pinged from outside: %d probes, %d answered within 250 ms, %d unanswered, "
      "longest gap %d ms, slowest answer %d ms, %.1f s" %
      (r["probes"], r["answered_in_250ms"], r["unanswered"], r["longest_gap_ms"],
       r["longest_answer_ms"], r["seconds"]))
# Columns of the bar as filled as before the run: full, emptied when the run starts, then
# filling.
bar = r["bar_columns"]
started = next((i for i, c in enumerate(bar) if c < bar[0] // 4), None)
ok = True


def check(cond, what):
    global ok
    print(("ok: " if cond else "FAILED: ") + what)
    ok = ok and cond


check(r["seconds"] >= 3, "the run lasted a while")
check(r["unanswered"] == 0 and r["answered_in_250ms"] == r["probes"],
      "every ping answered within 250 ms")
check(started is not None and all(a <= b for a, b in zip(bar[started:], bar[started + 1:]))
      and len(set(bar[started:])) >= 3, "the bar advanced: %s" % bar)
# The last samples may come after the run ended, before the box was seen: the bar full again
# and Button2 restored. Those alone are left out.
end = len(bar)
while started is not None and end > started and bar[end - 1] >= bar[0] \
        and not r["button_changed"][end - 1]:
    end -= 1
check(started is not None and all(r["button_changed"][started:end]),
      "Button2 redrawn (as 停止) during the run: %s" % r["button_changed"][started or 0:])
sys.exit(0 if ok else 1)
EOF
for ((t = 0; t < 10; t++)); do
  [[ ! -e $base/tree_$t ]] || fail "tree_$t was not deleted"
done

# The bar moves as lines end, not as they are reported in list order: a list whose first line
# names by far its biggest tree, then eight folders of one file each. Read from outside while
# the big tree is still there, the bar (full from the run before) shows a position beyond the
# first line's own (1 of 100) and short of full, as the small lines end beside it. While a run
# that did not show it took less than 2 s to remove the big tree (a fast, idle machine), the
# tree is made again, as much larger as it fell short (up to 400,000 files): the checks are
# those of the last run.
big_files=20000
big_most=400000
make_big_first() {
  python3 - "$base" "$work/big_first.txt" "$big_files" <<'EOF'
import os, sys
base, files = sys.argv[1], int(sys.argv[3])
for d in range((files + 99) // 100):
    os.makedirs("%s/big_first/d%d" % (base, d))
    for f in range(min(100, files - 100 * d)):
        open("%s/big_first/d%d/f%d" % (base, d, f), "w").close()
with open(sys.argv[2], "w") as lst:
    lst.write("big_first\n")
    for s in range(8):
        os.makedirs("%s/small_%d" % (base, s))
        open("%s/small_%d/f" % (base, s), "w").close()
        lst.write("small_%d\n" % s)
EOF
}
while :; do
  make_big_first
  import_list "$work/big_first.txt"
  rm -f "$work/bar-while.ready"
  python3 "$probe" bar-while "$main" "$work/bar-while.ready" "$base/big_first" >"$work/bar.json" &
  bar_pid=$!
  wait_file "$work/bar-while.ready" || fail "the probe did not start"
  xdotool mousemove --window "$main" 316 144 click 1
  wait "$bar_pid"
  box=$(wait_tenths=1200 wait_window '^提示$' "$main") || fail "no box after the big first tree"
  dismiss_box "$box"
  verdict=$(python3 - "$work/bar.json" "$big_files" "$big_most" <<'EOF'
import json, sys
r, files, most = json.load(open(sys.argv[1])), int(sys.argv[2]), int(sys.argv[3])
moved = any(10 <= f <= 97 for f in r["filled"])
print("big first tree of %d files: there %.1f s, the bar read while it was (%% filled): %s"
      % (files, r["seconds"], r["filled"]), file=sys.stderr)
if moved:
    print("moved")
elif r["seconds"] < 2 and files < most:
    print(min(most, int(files * max(2.0, 3.0 / max(r["seconds"], 0.1)))))
else:
    print("still")
EOF
)
  [[ $verdict == moved ]] && break
  [[ $verdict == still ]] &&
    fail "the bar did not move beyond the first line's position while its tree was there"
  echo "the big first tree of $big_files files went too soon: again, with $verdict"
  big_files=$verdict
done
for gone in big_first small_0 small_7; do
  [[ ! -e $base/$gone ]] || fail "$gone was not deleted"
done

# Trees in list order: g gone, p partly removed, w whole.
tree_states() {
  local t left states=
  for ((t = 0; t < 10; t++)); do
    left=$({ find "$base/tree_$t" -type f 2>/dev/null || true; } | wc -l)
    if [[ ! -e $base/tree_$t ]]; then
      states+=g
    elif ((left == 20)); then
      states+=w
    else
      states+=p
    fi
  done
  echo "$states"
}

# A long run imported and started with Button2, and seen under way by the probe.
start_long_run() {
  make_long_run
  import_list "$work/long.txt"
  rm -f "$work/mid-run.ready"
  python3 "$probe" mid-run "$main" "$work/mid-run.ready" &  # sees the full bar first
  local mid_run_pid=$!
  wait_file "$work/mid-run.ready" || fail "the probe did not start"
  xdotool mousemove --window "$main" 316 144 click 1
  wait "$mid_run_pid" || fail "the run was not seen under way"
}

# 停止 mid-run (Button2 as it reads during a run): the window stays, the closing box comes, the
# trees after the stop are whole; Enter closes the box and the program goes on, and the button
# deletes again.
start_long_run
xdotool mousemove --window "$main" 316 144 click 1  # 停止
box=$(wait_tenths=600 wait_window '^提示$' "$main") || fail "no box after 停止"
states=$(tree_states)
echo "stopped with 停止: trees $states"
[[ $states =~ ^g+p?w+$ ]] || fail "停止 left the trees as $states"
dismiss_box "$box"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended after 停止"
visible_windows | grep -qx "$main" || fail "the window went after 停止"
# The button deletes again (and fills the bar for the next run's watch): the rest goes.
sleep 0.5
xdotool mousemove --window "$main" 316 144 click 1
box=$(wait_tenths=1200 wait_window '^提示$' "$main") || fail "no box after the run after 停止"
dismiss_box "$box"
[[ $(tree_states) == gggggggggg ]] || fail "the run after 停止 left the trees as $(tree_states)"

# Closes the main window as the user does and waits (2 s at most) for the program to end
# ($1 says when, for the failure): sets ended_ms and status, its exit code.
close_and_wait() {
  python3 "$here/close_window.py" "$main"
  local closed i
  closed=$(date +%s%N)
  for ((i = 0; i < 100; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.02
  done
  kill -0 "$app_pid" 2>/dev/null && fail "closing the window $1 did not end the program"
  ended_ms=$((($(date +%s%N) - closed) / 1000000))
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}

# Closing the window mid-run: no box, exit code 0 within 2 s, the trees not reached whole.
start_long_run
close_and_wait "mid-run"
echo "closed mid-run: ended in $ended_ms ms with exit code $status"
[[ $status -eq 0 ]] || fail "the program ended with exit code $status"
((ended_ms < 2000)) || fail "the program took $ended_ms ms to end"
states=$(tree_states)
echo "trees after the stop: $states"
[[ $states =~ ^g+p?w+$ ]] || fail "the stop left the trees as $states"
[[ -e $work/outside/keep.txt && -e $base/keep/z ]] || fail "something outside the run was touched"

# Closing the window while a list is previewed: the program ends at once (exit code 0 within
# 2 s) and the tree is as it was. The preview is seen under way by the threads of its walk (the
# program has a thread per core more while one goes); when it judged the whole tree before the
# close came, the tree is made twice as large and imported again.
(cd "$base" && QT_QPA_PLATFORM=xcb exec ./folderpurge) &
app_pid=$!
main=$(wait_window '^Form1$') || fail "the main window did not appear again"
sleep 0.5
idle_threads=$(ls "/proc/$app_pid/task" | wc -l)
printf 'big\n' >"$work/big.txt"
preview_files=0
more=200000
while :; do
  python3 - "$base/big" "$preview_files" "$((preview_files + more))" <<'EOF'
import os, sys
top, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(start // 1000, end // 1000):
    folder = os.path.join(top, "d%d" % d)
    os.makedirs(folder)
    for f in range(1000):
        open(os.path.join(folder, "f%d" % f), "w").close()
EOF
  preview_files=$((preview_files + more))
  before_close=$(cd "$base/big" && find . -printf '%p %y %s %m\n' | sort | md5sum)
  import_list "$work/big.txt" quick
  threads=$(ls "/proc/$app_pid/task" | wc -l)
  ((threads > idle_threads + 1)) && break
  echo "the preview of $preview_files files ended before the close ($threads threads, $idle_threads idle): again, twice as large"
  ((preview_files < 3200000)) || fail "no preview lasted until the close"
  more=$preview_files
done
close_and_wait "during a preview"
echo "closed during the preview of $preview_files files ($threads threads, $idle_threads idle): ended in $ended_ms ms with exit code $status"
[[ $status -eq 0 ]] || fail "the program ended with exit code $status"
((ended_ms < 2000)) || fail "the program took $ended_ms ms to end"
[[ $(cd "$base/big" && find . -printf '%p %y %s %m\n' | sort | md5sum) == "$before_close" ]] ||
  fail "the preview changed the tree"

echo "PASS: imported, previewed, deleted the listed trees only, told what stayed, stayed live through a long run, stopped with 停止 and on close with exit code 0, ended at once when closed during a preview"
