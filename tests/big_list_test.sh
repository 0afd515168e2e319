#!/bin/sh
# A list of 10,000,000 lines through the real runner within a bounded address space: it runs
# whole under `ulimit -v 1000000` (the run keeps no report per line), and under a bound too
# small for the list it is refused with exit 2 and "not enough memory for the list" before
# anything is deleted.
# usage: big_list_test.sh FOLDERPURGE-CLI
set -u
cli=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/fp-big-list-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
fail=0
yes a | head -n 10000000 > "$dir/list.txt"
mkdir "$dir/base" "$dir/held" "$dir/held/a"

# All missing: the summary counts every line.
(ulimit -v 1000000 && exec "$cli" --quiet --jobs 4 --base "$dir/base" "$dir/list.txt") \
  > /dev/null 2> "$dir/err"
status=$?
if [ "$status" -ne 0 ] || ! grep -q "10000000 lines: 0 removed, 10000000 missing" "$dir/err"; then
  echo "FAIL: 10,000,000 missing lines under ulimit -v 1000000: exit $status"
  tail -c 400 "$dir/err"
  fail=1
fi

# A bound the list does not fit in: refused, and the folder it names stays.
(ulimit -v 200000 && exec "$cli" --quiet --base "$dir/held" "$dir/list.txt") \
  > "$dir/out" 2> "$dir/err"
status=$?
if [ "$status" -ne 2 ] || [ -s "$dir/out" ] || [ ! -d "$dir/held/a" ] ||
   [ "$(cat "$dir/err")" != "folderpurge-cli: not enough memory for the list" ]; then
  echo "FAIL: a list too big for the process: exit $status, stderr:"
  tail -c 400 "$dir/err"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "big list: ok"
exit "$fail"
