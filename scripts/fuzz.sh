#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz) and runs each for
# FUZZ_SECONDS seconds (default 180), FUZZ_JOBS of them at once (default 1).
# FUZZ_TARGETS names a subset ("json_reader danger"). New inputs gather in
# build-fuzz/corpus/<target>; an input that fails is written to
# build-fuzz/failures/<target>/: copy it into tests/fuzz/failures/<target>/
# with the fix, and the test suite replays it from then on.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-180}
jobs=${FUZZ_JOBS:-1}
max_len=${FUZZ_MAX_LEN:-32768}
targets=${FUZZ_TARGETS:-$(ls "$top/tests/fuzz" | sed -n 's/^fuzz_\(.*\)\.cpp$/\1/p')}

if ! command -v clang++ >/dev/null; then
  echo "make fuzz needs clang++ (Debian: clang, libclang-rt-dev)" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEBBBBLERS_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_all -j "${JOBS:-$(nproc)}"

run_one() {
  local t=$1
  local corpus=$build/corpus/$t failures=$build/failures/$t log=$build/logs/$t.log
  mkdir -p "$corpus" "$failures" "$build/logs"
  local seeds=("$top/tests/fuzz/corpus/$t")
  [ -d "$top/tests/fuzz/failures/$t" ] && seeds+=("$top/tests/fuzz/failures/$t")
  local start=$SECONDS status=0
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -dict="$top/tests/fuzz/tokens.dict" -artifact_prefix="$failures/" -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $t: clean for $((SECONDS - start)) s, ${runs:-?} runs"
  else
    echo "fuzz $t: FAILED after $((SECONDS - start)) s (exit $status); see $log and $failures"
  fi
  return "$status"
}

failed=0
running=0
for t in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
