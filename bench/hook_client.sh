#!/usr/bin/env bash
# `pebbbblers hook` against a minimal C client that reads the event,
# connects and writes one line (hook_ref_client.c): the same 10 KB
# PreToolUse event, the same listener, side by side in one hyperfine run.
# hyperfine without a shell gives commands no input, so both go through
# with_stdin (one extra exec each, which narrows the ratio a little); the
# exact ratio and the peak memory come from hook_spawn_times, which spawns
# the programs itself with the event as input.
# Targets: median at most 2x the reference (goal 1.3x), peak RSS < 5 MiB,
# no app: about a millisecond.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe=$build/pebbbblers
bin=$build/bench
event=$here/events/pretooluse_10k.json
runs=${HOOK_BENCH_RUNS:-300}
warmup=30

for f in "$exe" "$bin/hook_ref_client" "$bin/hook_listener" "$bin/hook_spawn_times" "$bin/with_stdin"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done

work=$(mktemp -d /tmp/pebbbblers-hookbench-XXXXXX)
listener_pid=
cleanup() {
  if [ -n "$listener_pid" ]; then kill "$listener_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/.pebblers"
export HOME=$work PEBBLERS_SOCKET=bench.sock
"$bin/hook_listener" "$work/.pebblers/bench.sock" >"$work/lines" &
listener_pid=$!
for _ in $(seq 100); do [ -S "$work/.pebblers/bench.sock" ] && break; sleep 0.05; done
echo "event: $(wc -c <"$event") bytes; $runs runs each"

sent=0
if command -v hyperfine >/dev/null; then
  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
    -n "pebbbblers hook" "$bin/with_stdin $event $exe hook" \
    -n "reference client" "$bin/with_stdin $event $bin/hook_ref_client" \
    -n "pebbbblers hook, no app" "$bin/with_stdin $event PEBBLERS_SOCKET=nobody.sock $exe hook"
  sent=$(( 2 * (warmup + runs) ))
else
  echo "hyperfine is not installed; only the direct timings follow"
fi

"$bin/hook_spawn_times" "$runs" "$event" "hook=$exe,hook" "reference=$bin/hook_ref_client" >"$work/app"
PEBBLERS_SOCKET=nobody.sock "$bin/hook_spawn_times" "$runs" "$event" "noapp=$exe,hook" >"$work/noapp"
sent=$(( sent + 2 * runs ))

kill "$listener_pid"
wait "$listener_pid" || true
listener_pid=
got=$(cat "$work/lines")

read -r _ hook_ms hook_p95 hook_kib < <(grep '^hook ' "$work/app")
read -r _ ref_ms ref_p95 ref_kib < <(grep '^reference ' "$work/app")
read -r _ none_ms none_p95 none_kib < "$work/noapp"
awk -v h="$hook_ms" -v hp="$hook_p95" -v hk="$hook_kib" -v r="$ref_ms" -v rp="$ref_p95" -v rk="$ref_kib" \
    -v n="$none_ms" -v np="$none_p95" -v nk="$none_kib" -v got="$got" -v sent="$sent" 'BEGIN {
  ratio = h / r
  printf "direct: hook median %.3f ms (p95 %.3f), reference %.3f ms (p95 %.3f): %.2fx (target <= 2x, goal 1.3x)\n", h, hp, r, rp, ratio
  printf "no app: hook median %.3f ms (p95 %.3f)\n", n, np
  printf "peak RSS: hook %.2f MiB, with no app %.2f MiB, reference %.2f MiB (target < 5 MiB)\n", hk / 1024, nk / 1024, rk / 1024
  printf "listener lines: %d of %d\n", got, sent
  bad = ""
  if (ratio > 2) bad = bad " median over 2x the reference;"
  if (hk >= 5 * 1024 || nk >= 5 * 1024) bad = bad " peak RSS of 5 MiB or more;"
  if (got != sent) bad = bad " the listener missed lines;"
  if (bad != "") { print "MISSED:" bad; exit 1 }
}'
