#!/usr/bin/env bash
# The desktop app at rest: CPU time and wake-ups per thread over a quiet
# period with no session, under an Xvfb of its own. IDLE_SECONDS sets the
# period (default 60).
set -euo pipefail
build=${1:-build}
exe=$(cd "$build" && pwd)/pebbbblers
seconds=${IDLE_SECONDS:-60}
home=$(mktemp -d)
trap 'kill $app $xvfb 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r display <&3
export DISPLAY=:$display HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home PEBBLERS_SOCKET=bench.sock
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
"$exe" 2>"$home/app.log" &
app=$!
for _ in $(seq 100); do grep -q "listening on" "$home/app.log" 2>/dev/null && break; sleep 0.1; done
sleep 2

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
switches() {
  for t in /proc/$app/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(cat "$t/comm")" "$(awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v + n}' "$t/status")"
  done
}
before_cpu=$(cpu)
before=$(switches)
sleep "$seconds"
after_cpu=$(cpu)
after=$(switches)

echo "app idle for ${seconds}s, no session: $(awk -v a="$before_cpu" -v b="$after_cpu" -v t="$ticks" -v s="$seconds" \
  'BEGIN {printf "%.3f%% of one core", (b - a) / t / s * 100}')"
echo "web processes: $(pgrep -c -f WebKitWebProcess || true)"
echo "wake-ups per second by thread:"
join <(sort <<<"$before") <(sort <<<"$after") | awk -v s="$seconds" '{d = $5 - $3; printf "  %-18s %6.2f\n", $2, d / s}' | sort -k2 -nr
