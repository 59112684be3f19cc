#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then
# builds the fuzz targets and runs each briefly (scripts/fuzz.sh --ci).
# Ends with a table of each phase's wall time and CPU time (user + system
# of the phase's processes), and the test entries that passed only on
# their second try.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# --sanitize: the same suite under the address and undefined-behaviour
# sanitizers, in build-asan/ (scripts/sanitize.sh; other arguments go to ctest).
if [ "${1:-}" = --sanitize ]; then
  shift
  exec bash "$root/scripts/sanitize.sh" "$@"
fi
jobs="$(nproc)"

phases=()
ticks="$(getconf CLK_TCK)"
# CPU time of this shell's finished children, in seconds (from /proc: a
# command substitution is a child of its own and would see none).
children_cpu() {
  local stat f
  stat="$(cat /proc/$$/stat)"
  read -r -a f <<< "${stat##*) }"  # the fields after the command name
  awk -v u="${f[13]}" -v s="${f[14]}" -v t="$ticks" 'BEGIN { print (u + s) / t }'
}
clock() { date +%s.%N; }
minutes() { awk -v s="$1" 'BEGIN { printf "%d:%04.1f", s / 60, s - 60 * int(s / 60) }'; }
# phase NAME COMMAND...: runs the command and notes its times.
phase() {
  local name="$1"; shift
  local start cpu status=0
  start="$(clock)"; cpu="$(children_cpu)"
  "$@" || status=$?
  phases+=("$name|$(awk -v a="$start" -v b="$(clock)" 'BEGIN { print b - a }')|$(awk -v a="$cpu" -v b="$(children_cpu)" 'BEGIN { print b - a }')|$status")
  return $status
}
table() {
  local total_wall=0 total_cpu=0 name wall cpu status
  echo
  printf '%-18s %10s %10s\n' phase wall cpu
  for p in "${phases[@]}"; do
    IFS='|' read -r name wall cpu status <<< "$p"
    [ "$status" = 0 ] || name="$name (failed)"
    printf '%-18s %10s %10s\n' "$name" "$(minutes "$wall")" "$(minutes "$cpu")"
    total_wall="$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { print a + b }')"
    total_cpu="$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')"
  done
  printf '%-18s %10s %10s   (%s cores)\n' total "$(minutes "$total_wall")" "$(minutes "$total_cpu")" "$jobs"
  if [ -n "$tests_log" ] && [ -f "$tests_log" ]; then
    local retried
    retried="$(passed_on_second_try "$tests_log")"
    echo "passed only on the second try: ${retried:-none}"
  fi
}
# The entries of a CTest log that failed and then passed: a second try
# must not hide a race. Each try's block ends with its status line and
# then '"NAME" end time: ...', after the test's own output.
passed_on_second_try() {
  awk '
    /^<end of output>$/ { after = 1; next }
    after && /^Test / && !/^Test time/ { status = $0; next }
    after && /^".*" end time: / {
      name = $0; sub(/^"/, "", name); sub(/" end time: .*$/, "", name)
      if (status != "Test Passed.") failed[name] = 1
      else if (name in failed) list = list (list == "" ? "" : " ") name
      after = 0; status = ""
    }
    END { print list }' "$1"
}
tests_log=""
trap table EXIT

phase packages bash "$root/scripts/deps.sh" test
# Sources compile in batches and without debug information: it halves the
# build (scripts/run.sh configures the tree the same way).
phase configure cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALARMCLOCK_BUILD_TESTS=ON \
  -DCMAKE_UNITY_BUILD=ON -DALARMCLOCK_DEBUG_INFO=OFF
phase build cmake --build "$root/build" -j"$jobs"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
cd "$root/build"
# The tests mostly wait (on processes, pages, the clock), so even two cores
# run four at once; CTest starts the costliest first.
tests_log="$root/build/Testing/Temporary/LastTest.log"
rm -f "$tests_log"
phase tests ctest --output-on-failure --repeat until-pass:2 -j"$(( jobs > 4 ? jobs : 4 ))"
phase "fuzz build" bash "$root/scripts/fuzz.sh" --build-only
phase "fuzz runs" bash "$root/scripts/fuzz.sh" --ci --no-build --jobs "$jobs"
