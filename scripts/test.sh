#!/usr/bin/env bash
# Builds everything and runs every test suite: Linux (with the Qt window), the same suites
# under AddressSanitizer and UndefinedBehaviorSanitizer, under ThreadSanitizer, and the
# Windows programs under Wine; then each release archive, unpacked, its programs started;
# last, that every C and C++ file is formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
jobs=$(nproc)

# Makes the release archive of a preset with CPack's package target and checks it.
CheckRelease() {
  local preset=$1 name
  cmake --build --preset "$preset" --target package >/dev/null
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "build/$preset/CPackConfig.cmake")
  tests/release/check_archive.sh "build/$preset/$name".*
}

echo "== Linux"
cmake --preset linux -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux
CheckRelease linux

echo "== Linux, ASan + UBSan"
cmake --preset asan -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset asan -j "$jobs"
UBSAN_OPTIONS=suppressions=$PWD/tests/ubsan.supp ctest --preset asan

echo "== Linux, ThreadSanitizer (8 jobs)"
cmake --preset tsan -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

echo "== Fuzzing (libFuzzer, ${FOLDERPURGE_FUZZ_SECONDS:-60} s per harness)"
cmake --preset fuzz -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
for harness in list line; do
  # New inputs go to a scratch corpus, so the committed seeds stay as they are; an input
  # that fails is kept in build/fuzz/.
  scratch=$(mktemp -d)
  log=build/fuzz/$harness.log
  if ! (cd "$scratch" && "$OLDPWD/build/fuzz/tests/fuzz/${harness}_fuzzer" \
          -max_total_time="${FOLDERPURGE_FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
          -artifact_prefix="$OLDPWD/build/fuzz/$harness-" . "$OLDPWD/tests/fuzz/corpus/$harness") \
       >"$log" 2>&1; then
    tail -60 "$log"
    rm -rf "$scratch"
    exit 1
  fi
  grep -E '^Done|stat::number_of_executed_units' "$log"
  rm -rf "$scratch"
done

echo "== Windows (mingw-w64, under Wine)"
cmake --preset windows -DFOLDERPURGE_TESTS=ON >/dev/null
cmake --build --preset windows -j "$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
CheckRelease windows

echo "== Formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
