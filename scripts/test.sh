#!/usr/bin/env bash
# Builds everything and runs every test suite: Linux (with the Qt window), the same suites
# under AddressSanitizer and UndefinedBehaviorSanitizer, under ThreadSanitizer, and the
# Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
jobs=$(nproc)

echo "== Linux"
cmake --preset linux -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux

echo "== Linux, ASan + UBSan"
cmake --preset asan -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

echo "== Linux, ThreadSanitizer (8 jobs)"
cmake --preset tsan -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

echo "== Windows (mingw-w64, under Wine)"
cmake --preset windows -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset windows -j "$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
