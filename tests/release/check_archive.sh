#!/usr/bin/env bash
# Checks a release archive as a user gets it: it unpacks into one folder that holds both
# programs and the README text, the README is in the form its platform reads, and the
# programs start from there: folderpurge-cli tells its version and the window opens (under
# Xvfb; under Wine too for the Windows archive), then closes when asked to.
#
#   check_archive.sh ARCHIVE   folderpurge-<version>-linux-x86_64.tar.gz or -win32.zip,
#                              in the build folder it was made in
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
archive=$(realpath "$1")

if [[ -z ${FOLDERPURGE_ARCHIVE_INSIDE_XVFB:-} ]]; then
  export FOLDERPURGE_ARCHIVE_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$archive"
fi

fail() {
  echo "FAIL: $(basename "$archive"): $*" >&2
  exit 1
}

name=$(basename "$archive")
if [[ $name =~ ^(folderpurge-[0-9]+\.[0-9]+\.[0-9]+-linux-x86_64)\.tar\.gz$ ]]; then
  platform=linux
  files=(README.txt folderpurge folderpurge-cli)
elif [[ $name =~ ^(folderpurge-[0-9]+\.[0-9]+\.[0-9]+-win32)\.zip$ ]]; then
  platform=win32
  files=(README.txt folderpurge-cli.exe folderpurge.exe)
else
  fail "not named folderpurge-<version>-linux-x86_64.tar.gz or folderpurge-<version>-win32.zip"
fi
folder=${BASH_REMATCH[1]}

# shellcheck source=../process_groups.sh
source "$here/../process_groups.sh"
app_pid=

# One folder of the archive's name, with exactly the files a user needs.
(cd "$work" && cmake -E tar xf "$archive") || fail "does not unpack"
dir=$work/$folder
expected=$(printf "$folder/%s\n" "${files[@]}")
actual=$(cd "$work" && find . -mindepth 1 -not -type d | sed 's|^\./||' | LC_ALL=C sort)
[[ $actual == "$expected" ]] || fail "holds"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"

# The README: UTF-8 in both; for Notepad with a byte-order mark and CR LF, for Linux plain.
readme=$dir/README.txt
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "README.txt is not UTF-8"
grep -q '导入文件名' "$readme" || fail "README.txt lacks the Chinese instructions"
lines=$(grep -c '' "$readme")
cr_lines=$(grep -c $'\r$' "$readme" || true)
bom=$(od -An -tx1 -N3 "$readme" | tr -d ' ')
if [[ $platform == win32 ]]; then
  [[ $bom == efbbbf ]] || fail "README.txt does not start with a byte-order mark"
  [[ $cr_lines -eq $lines ]] || fail "README.txt has lines not ended by CR LF"
else
  [[ $bom != efbbbf ]] || fail "README.txt starts with a byte-order mark"
  [[ $cr_lines -eq 0 ]] || fail "README.txt has CR line ends"
fi

# Linux: the packages the README lists bring every library the window is linked to.
if [[ $platform == linux ]]; then
  listed=$(sed -n 's/^ *sudo apt-get install //p' "$readme" | head -n 1 | tr -d '\r')
  [[ -n $listed ]] || fail "README.txt lists no Debian packages"
  # shellcheck disable=SC2086
  brought=$(apt-cache depends --recurse --important $listed 2>/dev/null |
            grep -v '^ ' | tr -d '<>' | sort -u) || fail "apt-cache does not know: $listed"
  for pkg in $listed; do
    grep -qx "$pkg" <<<"$brought" || fail "apt-cache does not know $pkg"
  done
  while read -r lib path; do
    [[ -n $path ]] || fail "the window's $lib is not on this machine"
    owner=
    for p in "$path" "$(realpath "$path")" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1) && [[ -n $owner ]] && break
    done
    [[ -n $owner ]] || fail "no Debian package holds $path"
    grep -qx "$owner" <<<"$brought" ||
      fail "the window needs $lib from $owner, which the listed packages do not bring"
  done < <(ldd "$dir/folderpurge" | awk '$2 == "=>" {print $1, $3}' |
           grep -F -f <(objdump -p "$dir/folderpurge" | awk '/NEEDED/ {print $2 " "}'))
fi

# The programs start from the unpacked folder.
if [[ $platform == win32 ]]; then
  # The Wine prefix of the build folder the archive was made in.
  # shellcheck source=../wine/wine-env.sh
  source "$here/../wine/wine-env.sh" "$(dirname "$archive")"
  folderpurge_wine_init
  run=(wine)
  cli=folderpurge-cli.exe
  window=folderpurge.exe
else
  run=(env QT_QPA_PLATFORM=xcb)
  cli=folderpurge-cli
  window=folderpurge
fi

version=${folder#folderpurge-}
version=${version%%-*}
out=$(cd "$dir" && "${run[@]}" "./$cli" --version | tr -d '\r') || fail "$cli --version failed"
[[ $out == "folderpurge-cli $version" ]] || fail "$cli --version printed"$'\n'"$out"

(cd "$dir" && exec "${run[@]}" "./$window") &
app_pid=$!
main=
for ((i = 0; i < 300; i++)); do
  main=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n 1) && break
  kill -0 "$app_pid" 2>/dev/null || fail "$window ended without opening its window"
  sleep 0.1
done
[[ -n $main ]] || fail "the window of $window did not appear"
python3 "$here/../qt/close_window.py" "$main"
for ((i = 0; i < 200; i++)); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "closing the window did not end $window"
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || fail "$window ended with exit code $status"
# Wine's own processes end before the X server does.
[[ $platform == win32 ]] && wineserver -w

echo "PASS: $name unpacks to $folder/ (${files[*]}); $cli and the window start"
