#!/usr/bin/env bash
# Builds the app and every test with AddressSanitizer and UndefinedBehavior-
# Sanitizer (gcc, Debug at -O1) in build-asan/ and runs the whole suite there
# once. Slow (a full build of its own, and every test several times slower):
# run it by hand before a release, CI does not.
#
# Usage: scripts/sanitize.sh [ctest arguments...]
#   e.g. scripts/sanitize.sh -R 'test_(platform|crashreporter)'
# Any sanitizer report ends the test program that made it, so the test fails
# with the report in its output; ctest lists the failed ones at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
sanitize="-fsanitize=address,undefined"

bash "$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DALARMCLOCK_BUILD_TESTS=ON \
  "-DCMAKE_CXX_FLAGS=$sanitize -fno-sanitize-recover=undefined -O1" "-DCMAKE_C_FLAGS=$sanitize -O1" \
  "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitize"
# Everything the tests run; the benchmarks are left out.
cmake --build "$build" -j"$(nproc)" --target ads/all analytics/all app/all crashreporter/all engine/all \
  platform/all resources/all tests/all

export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
# Memory errors and undefined behaviour end a test; leaks are not looked
# for unless asked (ASAN_OPTIONS=detect_leaks=1): the media and web engines
# keep memory until exit, and so does a request still in flight when a test
# program ends. scripts/sanitize-leaks.supp leaves out the system libraries'.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:detect_stack_use_after_return=0}"
# scripts/sanitize-ubsan.supp leaves out what the dynamic type check
# cannot read in the web engine's classes.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitize-ubsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize-leaks.supp:print_suppressions=0}"
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
