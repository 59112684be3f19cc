#!/usr/bin/env bash
# Installs what is missing, builds the app and runs it. Arguments go to the app
# (for example: scripts/run.sh --tall, scripts/run.sh --help).
# It builds in the same tree as scripts/test.sh, so running both compiles the
# app once; a tree it makes itself leaves the tests out until test.sh adds them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" run
tests=()
[ -f "$root/build/CMakeCache.txt" ] || tests=(-DALARMCLOCK_BUILD_TESTS=OFF)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DALARMCLOCK_DEBUG_INFO=OFF \
  "${tests[@]}" >/dev/null
cmake --build "$root/build" --target alarmclock resources -j"$(nproc)"
exec "$root/build/app/alarmclock" "$@"
