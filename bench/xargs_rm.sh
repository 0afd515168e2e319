#!/bin/sh
# The shell's own way with a list of folders, as a peer in the benchmarks:
#   xargs_rm.sh ROOT LIST P N   runs `xargs -P P -n N rm -rf` in ROOT on the names in LIST.
cd "$1" || exit 1
exec xargs -P "$3" -n "$4" rm -rf <"$2"
