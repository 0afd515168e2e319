#!/usr/bin/env bash
# Builds the program and starts it in a sample folder: the program deletes only beneath its
# own folder, so it is copied, with a small sample tree and list, into a fresh temporary
# folder. With a display the window opens; without one the command-line runner shows a run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh run
cmake --preset linux -DFOLDERPURGE_TESTS=OFF >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null

demo=$(mktemp -d /tmp/folderpurge-demo.XXXXXX)
mkdir -p "$demo/cache/a/b" "$demo/logs/2025" "$demo/build/obj" "$demo/keep"
echo data >"$demo/cache/a/b/file.bin"
echo log >"$demo/logs/2025/app.log"
echo obj >"$demo/build/obj/main.o"
echo "stays" >"$demo/keep/readme.txt"
printf 'cache\r\nlogs\\2025\r\nbuild\r\nnot-there\r\n..\\outside\r\n' >"$demo/list.txt"
cp build/linux/cli/folderpurge-cli "$demo/"
window=build/linux/folderpurge
[ -x "$window" ] && cp "$window" "$demo/"

echo "Sample folder: $demo"
echo "List: $demo/list.txt ($(tr -d '\r' <"$demo/list.txt" | paste -sd' ' -))"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$demo/folderpurge" ]; then
  echo "Opening the window; import list.txt, then press the delete button."
  exec "$demo/folderpurge"
fi
echo "No display: running the command-line runner on the sample list instead."
echo
(cd "$demo" && find . -mindepth 1 | sort)
echo
"$demo/folderpurge-cli" "$demo/list.txt" || true
echo
(cd "$demo" && find . -mindepth 1 | sort)
