#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs each one on its seed corpus.
#
# Usage: scripts/fuzz.sh [--ci] [--seconds N] [--jobs N] [--build-only|--no-build] [target...]
#   --ci         a short deterministic run per target (5 s, seed 1), as the
#                test command does; the default is 600 s per target
#   --seconds N  how long each target runs
#   --jobs N     how many targets run at once (default: 1)
#   --build-only builds the targets and runs none; --no-build runs them as built
#   target...    some of: weather_reply ad_response vmsg_url mediation_config
#                keyed_archive local_notifications crash_log property_list
#                (default: all)
# What a run finds is kept in build-fuzz/corpus/<target>; a crash or a
# sanitizer report leaves its input in build-fuzz/artifacts/ and makes the
# script fail.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds=600
seed=()
jobs=1
build_step=1
run_step=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) seconds=5; seed=(-seed=1) ;;
    --seconds) seconds="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --build-only) run_step=0 ;;
    --no-build) build_step=0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=(weather_reply ad_response vmsg_url mediation_config keyed_archive local_notifications crash_log property_list)

if [ $build_step = 1 ]; then
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DALARMCLOCK_FUZZ=ON -DALARMCLOCK_BUILD_TESTS=OFF > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
  cmake --build "$build" --target fuzz_targets -j"$(nproc)"
fi
[ $run_step = 1 ] || exit 0

mkdir -p "$build/artifacts" "$build/logs"
export QT_QPA_PLATFORM=offscreen
# Every report is final: the first one ends the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run() {
  local t="$1"
  mkdir -p "$build/corpus/$t"
  # New inputs go to the first folder; the seeds in the repository stay as they are.
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" "${seed[@]}" -timeout=10 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
       "$build/corpus/$t" "$root/fuzz/$t/corpus" > "$build/logs/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -E '^Done [0-9]+ runs' "$build/logs/$t.log" || echo done), nothing found"
  else
    echo "fuzz $t: FAILED (log: $build/logs/$t.log)" >&2
    tail -n 40 "$build/logs/$t.log" >&2
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  [ -d "$root/fuzz/$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  run "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
