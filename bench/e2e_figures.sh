#!/usr/bin/env bash
# The figures of the whole product on a desktop, in one table, under an X
# server of its own (with xcompmgr when it is installed, as a desktop has a
# compositor):
#   - CPU of the app and its web processes over IDLE_SECONDS (default 30)
#     with no session, three sleeping and three working pebblers, fed by real
#     `pebbbblers hook` processes, and their resident memory;
#   - hook event to pixels: from the start of a hook process whose
#     SessionStart brings a new pebbler to the first frame grabbed from the
#     screen that shows it (PIXEL_RUNS, default 20; median and spread);
#   - the hook client's cost to one Claude Code tool call: wall time of a
#     real `claude -p` turn (one Bash call against tests/agents/scripted_api.py
#     on loopback) with and without the app's hooks connected (TURN_RUNS each,
#     default 9, alternating; medians).
# Not a test: run by hand after a build.  Usage: bench/e2e_figures.sh [BUILD]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
# shellcheck source=bench/proc_family.bash
source "$here/proc_family.bash"
exe=$build/pebbbblers
idle=${IDLE_SECONDS:-30}
pixel_runs=${PIXEL_RUNS:-20}
turn_runs=${TURN_RUNS:-9}
claude=$build/agents/node_modules/.bin/claude
[ -x "$exe" ] || { echo "missing $exe (build first)"; exit 1; }
for tool in Xvfb cc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done

home=$(mktemp -d /tmp/pebbbblers-figures-XXXXXX)
xvfb= comp= app=
cleanup() {
  for p in $app $comp $xvfb; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

# Grabs the bottom of the screen until pixels of one colour appear (or are
# gone), timed from the start of the command it runs. XGetImage on the root
# window reads what the compositor painted.
cat >"$home/pixel_watch.c" <<'EOF'
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* pixel_watch appear|gone RRGGBB TOLERANCE MIN_PIXELS BAND_HEIGHT LIMIT_MS [INPUT COMMAND...] */
int main(int argc, char **argv) {
  if (argc < 7) return 2;
  const int appear = strcmp(argv[1], "appear") == 0;
  const unsigned long want = strtoul(argv[2], NULL, 16);
  const int tol = atoi(argv[3]), min_pixels = atoi(argv[4]), band = atoi(argv[5]);
  const double limit = atof(argv[6]);
  Display *d = XOpenDisplay(NULL);
  if (!d) return 3;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes wa;
  XGetWindowAttributes(d, root, &wa);
  const int y0 = wa.height > band ? wa.height - band : 0;
  const int wr = (want >> 16) & 255, wg = (want >> 8) & 255, wb = want & 255;
  const double start = now_ms();
  pid_t child = -1;
  if (argc > 8) {
    child = fork();
    if (child == 0) {
      int in = open(argv[7], O_RDONLY);
      dup2(in, 0);
      execv(argv[8], argv + 8);
      _exit(127);
    }
  }
  int result = 1;
  while (now_ms() - start < limit) {
    XImage *img = XGetImage(d, root, 0, y0, wa.width, wa.height - y0, AllPlanes, ZPixmap);
    int n = 0;
    if (img) {
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
          if (abs(r - wr) <= tol && abs(g - wg) <= tol && abs(b - wb) <= tol) ++n;
        }
      XDestroyImage(img);
    }
    if (appear ? n >= min_pixels : n < min_pixels) {
      printf("%.1f\n", now_ms() - start);
      result = 0;
      break;
    }
  }
  if (child > 0) waitpid(child, NULL, 0);
  return result;
}
EOF
cc -O2 -o "$home/pixel_watch" "$home/pixel_watch.c" -lX11

exec 3< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null)
xvfb=$!
read -r display <&3
export DISPLAY=:$display HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
  XDG_RUNTIME_DIR=$home PEBBLERS_SOCKET=figures.sock NO_AT_BRIDGE=1
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
compositor="none"
if command -v xcompmgr >/dev/null; then
  xcompmgr -n 2>/dev/null &
  comp=$!
  compositor="xcompmgr"
  sleep 0.5
fi

# Two setups: the default one, and one whose pebblers are a colour nothing
# else on the screen has.
mkdir -p "$home/.claude/projects" "$home/.claude-probe/projects" "$home/work"
echo '{"version": 1, "pebbler": {"color": "#FF00FF"}}' >"$home/.claude-probe/pebblers.json"

# The overlay pages report their frame rate and what keeps them awake.
PEBBLERS_BENCH=1 "$exe" >"$home/frames.log" 2>"$home/app.log" &
app=$!
for _ in $(seq 150); do grep -q "listening on" "$home/app.log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$home/app.log" || { echo "the app did not start:"; cat "$home/app.log"; exit 1; }

# The hook processes name this script as their agent, so the sessions live
# as long as it does.
hook() {  # FOLDER EVENT_JSON
  CLAUDE_PID=$$ "$exe" hook --config-dir "$1" <<<"$2"
}
event() {  # SESSION NAME [EXTRA_JSON_MEMBERS]
  printf '{"session_id":"%s","transcript_path":"%s/.claude/projects/-work/%s.jsonl","cwd":"%s/work","hook_event_name":"%s"%s}' \
    "$1" "$home" "$1" "$home" "$2" "${3:-}"
}

ticks=$(getconf CLK_TCK)
rows=() frames=()
measure() {  # LABEL [SETTLE_SECONDS, default 5]
  sleep "${2:-5}"
  local seen last
  seen=$(report_count "$home/frames.log")
  read -r a0 w0 < <(cpu_ticks "$app")
  sleep "$idle"
  read -r a1 w1 < <(cpu_ticks "$app")
  read -r ra rw pa < <(memory_kib "$app")
  local procs
  procs=$(wc -w <<<"$(family "$app")")
  # Only what the pages reported in this state's period.
  last=$(last_report "$home/frames.log" "$seen")
  frames+=("$1: ${last:-(no report in the period: the frame loop slept)}")
  rows+=("$(awk -v l="$1" -v a=$((a1 - a0)) -v w=$((w1 - w0)) -v t="$ticks" -v s="$idle" -v ra="$ra" -v rw="$rw" -v pa="$pa" -v n="$procs" \
    'BEGIN {printf "| %-26s | %6.2f%% | %6.2f%% | %6.2f%% | %7.1f | %7.1f | %7.1f | %7.1f | %d |", l, a/t/s*100, w/t/s*100, (a+w)/t/s*100, ra/1024, rw/1024, (ra+rw)/1024, pa/1024, n}')")
}

echo "display :$display, compositor $compositor, ${idle}s per idle figure" >&2
measure "no session"

sessions=(5e1b0c6e-0000-4000-8000-000000000001 5e1b0c6e-0000-4000-8000-000000000002 5e1b0c6e-0000-4000-8000-000000000003)
# Each says one plain line before its turn ends, so the cloud shows it for a
# minute instead of a dream picked by the time the turn ended; the state is
# measured once the 6 s alert of a finished turn is over, and the period must
# end within that minute.
for s in "${sessions[@]}"; do
  hook "$home/.claude" "$(event "$s" SessionStart ',"source":"startup"')"
  hook "$home/.claude" "$(event "$s" UserPromptSubmit ',"prompt":"build it"')"
  hook "$home/.claude" "$(event "$s" PreToolUse ',"tool_name":"mcp__pebblers__say","tool_input":{"text":"a nap between commits"},"tool_use_id":"toolu_say"')"
  hook "$home/.claude" "$(event "$s" Stop ',"stop_hook_active":false')"
done
measure "three sleeping pebblers" 8

for s in "${sessions[@]}"; do
  hook "$home/.claude" "$(event "$s" UserPromptSubmit ',"prompt":"test it"')"
  hook "$home/.claude" "$(event "$s" PreToolUse ',"tool_name":"Bash","tool_input":{"command":"make test","description":"test"},"tool_use_id":"toolu_01"')"
done
measure "three working pebblers"
import -window root "$home/working.png" 2>/dev/null && mkdir -p "$build/artifacts" && cp "$home/working.png" "$build/artifacts/e2e-figures-working.png" || true

# Hook event to pixels, over the three working pebblers: each run waits
# until the last probe's pebbler has left.
times=()
for i in $(seq "$pixel_runs"); do
  if ! "$home/pixel_watch" gone ff00ff 40 30 400 20000 >/dev/null; then
    import -window root "$build/artifacts/e2e-figures-stuck-$i.png" 2>/dev/null || true
    echo "run $i skipped: the last probe's pebbler is still shown" >&2
    continue
  fi
  # Past its wave-off, so no frame of it can come back.
  sleep 2
  id=$(printf 'babe0000-0000-4000-8000-%012d' "$i")
  event "$id" SessionStart ',"source":"startup"' >"$home/probe.json"
  if t=$(CLAUDE_PID=$$ "$home/pixel_watch" appear ff00ff 40 30 400 10000 "$home/probe.json" "$exe" hook --config-dir "$home/.claude-probe"); then
    times+=("$t")
  else
    echo "run $i: the new pebbler did not show within 10 s" >&2
  fi
  hook "$home/.claude-probe" "$(event "$id" SessionEnd ',"reason":"other"')"
done
pixels="none measured"
if [ "${#times[@]}" -gt 0 ]; then
  pixels=$(printf '%s\n' "${times[@]}" | sort -n | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.0f ms (min %.0f, max %.0f, %d runs)", m, v[1], v[NR], NR}')
fi

# One Claude Code tool call with and without the hooks, with no other
# pebbler on the screen.
for s in "${sessions[@]}"; do hook "$home/.claude" "$(event "$s" SessionEnd ',"reason":"other"')"; done
sleep 3
turn_line="the claude CLI is not installed in $build/agents (run the agent tests once)"
if [ -x "$claude" ]; then
  allow='"permissions": {"allow": ["Bash(touch:*)"]}'
  mkdir -p "$home/.claude-plain" "$home/.claude-hooked"
  echo "{$allow}" >"$home/.claude-plain/settings.json"
  python3 - "$exe" "$home/.claude-hooked" "$allow" >"$home/.claude-hooked/settings.json" <<'EOF'
import json, sys
exe, folder, allow = sys.argv[1], sys.argv[2], sys.argv[3]
# The entries as connecting the setup writes them.
events = [("SessionStart", 5, False), ("UserPromptSubmit", 5, False), ("PreToolUse", 5, True),
          ("PermissionRequest", 86400, True), ("PostToolUse", 5, True), ("Notification", 5, False),
          ("SubagentStart", 5, False), ("SubagentStop", 5, False), ("PreCompact", 5, False),
          ("Stop", 5, False), ("SessionEnd", 5, False)]
hooks = {}
for name, timeout, matcher in events:
    group = {"matcher": "*"} if matcher else {}
    group["hooks"] = [{"type": "command", "command": exe, "args": ["hook", "--config-dir", folder], "timeout": timeout}]
    hooks[name] = [group]
settings = json.loads("{" + allow + "}")
settings["hooks"] = hooks
print(json.dumps(settings, indent=2))
EOF
  turn() {  # FOLDER MARKER: prints the wall time in ms
    local port start end api
    coproc API { exec python3 "$source_dir/tests/agents/scripted_api.py" messages "touch $2"; }
    api=$API_PID
    read -r port <&"${API[0]}"
    start=$(date +%s%N)
    (cd "$home/work" && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" TERM=dumb NO_COLOR=1 \
      PEBBLERS_SOCKET=figures.sock CLAUDE_CONFIG_DIR="$1" ANTHROPIC_BASE_URL="http://127.0.0.1:$port" \
      ANTHROPIC_API_KEY=sk-test DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 \
      "$claude" -p "Touch the marker file." >"$home/turn.log" 2>&1) || true
    end=$(date +%s%N)
    kill "$api" 2>/dev/null || true
    wait "$api" 2>/dev/null || true
    [ -e "$home/work/$2" ] || { echo "a turn did not run its command:" >&2; tail -3 "$home/turn.log" >&2; }
    echo $(((end - start) / 1000000))
  }
  turn "$home/.claude-plain" warm-plain >/dev/null
  turn "$home/.claude-hooked" warm-hooked >/dev/null
  plain=() hooked=()
  for i in $(seq "$turn_runs"); do
    plain+=("$(turn "$home/.claude-plain" plain-$i)")
    hooked+=("$(turn "$home/.claude-hooked" hooked-$i)")
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
  mp=$(median "${plain[@]}")
  mh=$(median "${hooked[@]}")
  turn_line=$(awk -v p="$mp" -v h="$mh" -v n="$turn_runs" 'BEGIN {
    printf "median turn %d ms without hooks, %d ms with (%+d ms, %+.1f%%; %d runs each; 6 hook runs a turn)", p, h, h - p, (h - p) / p * 100, n}')
fi

echo
echo "| state                      | app CPU | web CPU | all CPU | app MiB | web MiB | all MiB | all PSS | processes |"
echo "|----------------------------|---------|---------|---------|---------|---------|---------|---------|-----------|"
printf '%s\n' "${rows[@]}"
echo
echo "hook event to pixels: $pixels"
echo "one Claude Code tool call: $turn_line"
echo
echo "overlay pages' own reports, last in each state:"
printf '  %s\n' "${frames[@]}"
echo "(CPU in % of one core over ${idle}s; memory is resident set size, and proportional set size (shared pages split between the processes); compositor: $compositor)"
