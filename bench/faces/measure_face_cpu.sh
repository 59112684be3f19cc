#!/usr/bin/env bash
# CPU time the running clock face costs per minute of wall time: starts the
# real program offscreen on a seeded data directory, lets it settle, then
# reads its user + system CPU over a measured stretch.
# Usage: bench/faces/measure_face_cpu.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build directory}
secs=${2:-60}
app="$build/app/alarmclock"
data=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$data"' EXIT
QT_QPA_PLATFORM=offscreen "$app" --data-dir "$data" --screenshot "$data/seed.png" >/dev/null 2>&1
QT_QPA_PLATFORM=offscreen "$app" --data-dir "$data" >/dev/null 2>&1 &
pid=$!
sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
start=$(cpu)
sleep "$secs"
end=$(cpu)
awk -v a="$start" -v b="$end" -v t="$ticks" -v s="$secs" \
  'BEGIN { ms = (b - a) * 1000 / t; printf "CPU over %d s: %.0f ms; per minute of wall time: %.0f ms (%.2f%% of one core)\n", s, ms, ms * 60 / s, ms / (s * 10) }'
