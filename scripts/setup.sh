#!/usr/bin/env bash
# Installs the Debian packages a build needs: `setup.sh run` for building and starting the
# program, `setup.sh test` for every test suite (the Windows cross-build and Wine included),
# `setup.sh bench` for every benchmark under bench/ (the network place's FUSE library, and
# node and npm for rimraf).
# Only missing packages are installed; apt-get runs through sudo when not root.
set -euo pipefail

what=${1:-test}
run_pkgs=(build-essential cmake pkg-config qt6-base-dev fonts-wqy-microhei)
test_pkgs=("${run_pkgs[@]}" googletest libgtest-dev xvfb xauth xdotool imagemagick x11-apps
           hyperfine time locales python3 g++-mingw-w64-i686-posix wine wine32:i386
           clang libclang-rt-14-dev util-linux clang-format libfuse3-dev fuse3)
bench_pkgs=("${run_pkgs[@]}" time python3 libfuse3-dev fuse3)
# Debian's node and npm, unless a node with its own npm is there already (NodeSource's, say).
command -v npm >/dev/null || bench_pkgs+=(nodejs npm)

case "$what" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${test_pkgs[@]}") ;;
  bench) pkgs=("${bench_pkgs[@]}") ;;
  *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;;
esac

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    "${missing[@]}" >/dev/null
fi

if [ "$what" = test ]; then
  # Wine shows Chinese file names only with the locale generated (ANSI code page 936).
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
    "${sudo[@]}" sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen ||
      echo 'zh_CN.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen >/dev/null
  fi
fi
