#!/usr/bin/env bash
# Installs what is missing, builds the app and runs it. Arguments go to the app
# (for example: scripts/run.sh --tall, scripts/run.sh --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build-app" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALARMCLOCK_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-app" --target alarmclock -j"$(nproc)"
exec "$root/build-app/app/alarmclock" "$@"
