#!/usr/bin/env bash
# The overlay's cost by what it shows: CPU of the app and its web processes
# over the same period, for apps side by side, each under an Xvfb of its own
# and fed by real `pebbbblers hook` processes: no session; one finished turn
# with on-done "stop"; three asleep (on-done "sleep", past their alert); one
# working; eight working. Beside them, in the same period, the yardstick
# (bench/reference_page.cpp): a bare WebKit window drawing three sleeping
# sprites on canvases at 8 frames a second, one walking at 30, and a blank
# one, with the renderer the app picks for this machine (it asks the shell). Each row gives the
# page's frame rate in the period and the resident and proportional memory;
# the ratios at the end are what to compare, as the machine is shared.
# CPU_SECONDS sets the period (default 30), SETTLE_SECONDS the wait before it
# (default 12: past the first frames and the 6 s alert of a finished turn);
# SCENARIOS picks some of them ("none sleeping" runs only those two).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
exe=$build/pebbbblers
seconds=${CPU_SECONDS:-30}
settle=${SETTLE_SECONDS:-12}
[ -x "$exe" ] || { echo "missing $exe (build first)"; exit 1; }
command -v Xvfb >/dev/null || { echo "no Xvfb"; exit 1; }

work=$(mktemp -d /tmp/pebbbblers-overlaycpu-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/proc_family.bash
source "$here/proc_family.bash"

read -r -a scenarios <<<"${SCENARIOS:-none stop sleeping working eight ref-sleeping ref-walking ref-blank}"
reference=$build/bench/reference_page
if [[ " ${scenarios[*]} " == *" ref-"* ]]; then
  [ -x "$reference" ] || { echo "missing $reference (build first)"; exit 1; }
fi
declare -A app_pid display_of

# Starts one Xvfb and one app with its own home; the display and app pids go
# into the scenario's folder.
start_one() {
  local name=$1 home=$work/$1
  mkdir -p "$home/.claude/projects" "$home/.config"
  case $name in
    stop) echo '{"onDone":"stop"}' >"$home/.claude/pebblers.json" ;;
    sleeping) echo '{"onDone":"sleep"}' >"$home/.claude/pebblers.json" ;;
  esac
  exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  local display
  read -r display <&$fd
  display_of[$name]=:$display
  if [[ $name == ref-* ]]; then
    (
      export DISPLAY=:$display HOME=$home XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home NO_AT_BRIDGE=1
      [ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
      case $name in
        ref-sleeping) args=(sleeping 3) ;;
        ref-walking) args=(walking 1) ;;
        *) args=(blank 0) ;;
      esac
      echo "listening on (reference)" >"$home/app.log"
      exec "$reference" "${args[@]}" "$settle" "$seconds" >"$home/app.out" 2>>"$home/app.log"
    ) &
    app_pid[$name]=$!
    pids+=($!)
    return
  fi
  (
    export DISPLAY=:$display HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
      XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home PEBBLERS_SOCKET=cpu.sock PEBBLERS_BENCH=1 \
      NO_AT_BRIDGE=1
    [ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
    exec "$exe" >"$home/app.out" 2>"$home/app.log"
  ) &
  app_pid[$name]=$!
  pids+=($!)
}

# One hook event through the real hook client of that scenario's home; the
# script stands for the agent process, so the sessions live as long as it.
hook() {
  local name=$1 session=$2 event=$3 extra=${4:-}
  local home=$work/$name
  printf '{"session_id":"%s","transcript_path":"%s/.claude/projects/-w/%s.jsonl","cwd":"%s/repo-%s","hook_event_name":"%s"%s}' \
    "$session" "$home" "$session" "$home" "$session" "$event" "$extra" |
    CLAUDE_PID=$$ HOME=$home PEBBLERS_SOCKET=cpu.sock "$exe" hook
}

start_session() {
  hook "$1" "$2" SessionStart ',"source":"startup"'
  hook "$1" "$2" UserPromptSubmit ',"prompt":"tidy the build"'
}

for s in "${scenarios[@]}"; do start_one "$s"; done
for s in "${scenarios[@]}"; do
  for _ in $(seq 200); do grep -q "listening on" "$work/$s/app.log" 2>/dev/null && break; sleep 0.05; done
  grep -q "listening on" "$work/$s/app.log" || { echo "$s: the app did not start"; cat "$work/$s/app.log"; exit 1; }
done

has() { [[ " ${scenarios[*]} " == *" $1 "* ]]; }
if has stop; then
  start_session stop 9d1c7f20-1111-4a5e-8c3b-0000000000a1
  hook stop 9d1c7f20-1111-4a5e-8c3b-0000000000a1 Stop ',"stop_hook_active":false'
fi
# Each says one plain line before its turn ends: a sleeping pebbler's cloud
# shows what it said for a minute instead of a dream picked by the time the
# turn ended, so every run measures the same cloud (the period must end
# within that minute).
! has sleeping || for i in 1 2 3; do
  start_session sleeping "9d1c7f20-1111-4a5e-8c3b-00000000000$i"
  hook sleeping "9d1c7f20-1111-4a5e-8c3b-00000000000$i" PreToolUse \
    ',"tool_name":"mcp__pebblers__say","tool_input":{"text":"a nap between commits"},"tool_use_id":"toolu_say'"$i"'"'
  hook sleeping "9d1c7f20-1111-4a5e-8c3b-00000000000$i" Stop ',"stop_hook_active":false'
done
! has working || start_session working 9d1c7f20-2222-4a5e-8c3b-0000000000b1
! has eight || for i in 1 2 3 4 5 6 7 8; do start_session eight "9d1c7f20-3333-4a5e-8c3b-00000000000$i"; done
sleep "$settle"

ticks=$(getconf CLK_TCK)
# The app and every process below it (web and network processes), together.
cpu_of() {
  local a w
  read -r a w < <(cpu_ticks "$1")
  echo "$((a + w))"
}
procs_of() { wc -w <<<"$(family "$1")"; }

# Resident and proportional set sizes of the family, in MiB.
memory_of() {
  local a w pss
  read -r a w pss < <(memory_kib "$1")
  echo "$(((a + w) / 1024)) $((pss / 1024))"
}

declare -A before lines_before cpu_pct fps_of rss_of pss_of
for s in "${scenarios[@]}"; do
  before[$s]=$(cpu_of "${app_pid[$s]}")
  lines_before[$s]=$(report_count "$work/$s/app.out")
done
sleep "$seconds"
# What each scene showed, to look at.
mkdir -p "$build/artifacts"
for s in "${scenarios[@]}"; do
  import -display "${display_of[$s]}" -window root -crop 1920x300+0+780 +repage "$build/artifacts/overlay-cpu-$s.png" 2>/dev/null || true
done

printf '%-12s %5s %8s %11s %9s %8s %8s  %s\n' scenario procs "cpu(s)" "% of a core" "page fps" "RSS MiB" "PSS MiB" "the page's last report in the period"
for s in "${scenarios[@]}"; do
  after=$(cpu_of "${app_pid[$s]}")
  read -r rss pss < <(memory_of "${app_pid[$s]}")
  if [[ $s == ref-* ]]; then
    # The reference prints its rate once the period is over.
    for _ in $(seq 50); do grep -q '^fps' "$work/$s/app.out" && break; sleep 0.1; done
    fps=$(awk '/^fps/ {print $2}' "$work/$s/app.out")
    last="(reference page)"
  else
    # Only the reports made in the period: an earlier one tells of another state.
    last=$(last_report "$work/$s/app.out" "${lines_before[$s]}")
    fps=$(sed -n 's/.*shelf \([0-9.]*\)fps.*/\1/p' <<<"$last")
    [ -n "$fps" ] || { fps=0; last="(frame loop asleep the whole period; idle effects at 4 ticks/s)"; }
  fi
  cpu_pct[$s]=$(awk -v a="${before[$s]}" -v b="$after" -v t="$ticks" -v s="$seconds" 'BEGIN {printf "%.2f", (b - a) / t / s * 100}')
  fps_of[$s]=${fps:-?} rss_of[$s]=$rss pss_of[$s]=$pss
  awk -v n="$s" -v p="$(procs_of "${app_pid[$s]}")" -v a="${before[$s]}" -v b="$after" -v t="$ticks" -v s="$seconds" \
    -v f="${fps:-?}" -v r="$rss" -v q="$pss" -v last="$last" \
    'BEGIN {printf "%-12s %5d %8.2f %10.2f%% %9s %8d %8d  %s\n", n, p, (b - a) / t, (b - a) / t / s * 100, f, r, q, last}'
done
ratio() {  # LABEL A B: A's CPU over B's
  has "$2" && has "$3" || return 0
  awk -v l="$1" -v a="${cpu_pct[$2]}" -v b="${cpu_pct[$3]}" -v fa="${fps_of[$2]}" -v fb="${fps_of[$3]}" \
    'BEGIN {printf "%-44s %6.2fx  (%s%% at %s fps / %s%% at %s fps)\n", l, (b > 0 ? a / b : 0), a, fa, b, fb}'
}
echo
ratio "three sleeping / reference three sleeping" sleeping ref-sleeping
ratio "one walking / reference one walking" working ref-walking
ratio "eight walking / one walking" eight working
if has sleeping && has ref-blank; then
  echo "memory, three sleeping: ${rss_of[sleeping]} MiB RSS, ${pss_of[sleeping]} MiB PSS; a blank WebKit window: ${rss_of[ref-blank]} MiB RSS, ${pss_of[ref-blank]} MiB PSS ($((pss_of[sleeping] - pss_of[ref-blank])) MiB PSS more)"
fi
if has stop; then
  first_stop=$(report_count "$work/stop/app.out")
  echo "stop: $first_stop bench lines since start"
fi
