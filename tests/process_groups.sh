# Sourced by the end-to-end scripts: a scratch folder `work` of their own, and job control,
# so that each program started in the background leads a process group of its own, killed
# whole when the script ends, however it ends (a failed check, a signal); `work` goes too.
# shellcheck shell=bash
work=$(mktemp -d)
set -m
cleanup() {
  local pid
  for pid in $(jobs -p); do kill -KILL -- -"$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
