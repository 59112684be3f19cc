#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then
# builds the fuzz targets and runs each briefly (scripts/fuzz.sh --ci).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# --sanitize: the same suite under the address and undefined-behaviour
# sanitizers, in build-asan/ (scripts/sanitize.sh; other arguments go to ctest).
if [ "${1:-}" = --sanitize ]; then
  shift
  exec bash "$root/scripts/sanitize.sh" "$@"
fi
bash "$root/scripts/deps.sh" test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALARMCLOCK_BUILD_TESTS=ON
cmake --build "$root/build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
bash "$root/scripts/fuzz.sh" --ci --jobs "$(nproc)"
