# Sourced by the desktop benchmarks (overlay_cpu.sh, e2e_figures.sh): what a
# process and everything it started cost, read from /proc. Named .bash, not
# .sh, so scripts/run-benchmarks.sh does not run it as a benchmark.

# PID and every process below it (web and network processes), one `ps` per
# generation.
family() {  # PID
  local pids=$1 frontier=$1 next
  while [ -n "$frontier" ]; do
    next=$(ps -o pid= --ppid "$(tr ' ' ',' <<<"$frontier")" 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' || true)
    [ -n "$next" ] && pids="$pids $next"
    frontier=$next
  done
  echo "$pids"
}

# PID's and the rest of its family's utime+stime, in ticks: "app rest".
cpu_ticks() {  # PID
  local a=0 w=0 p t
  for p in $(family "$1"); do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    if [ "$p" = "$1" ]; then a=$((a + t)); else w=$((w + t)); fi
  done
  echo "$a $w"
}

# PID's and the rest of its family's resident sets, then the whole family's
# proportional set, in KiB: "app_rss rest_rss pss".
memory_kib() {  # PID
  local a=0 w=0 pss=0 p r q
  for p in $(family "$1"); do
    r=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    q=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    pss=$((pss + ${q:-0}))
    if [ "$p" = "$1" ]; then a=$((a + ${r:-0})); else w=$((w + ${r:-0})); fi
  done
  echo "$a $w $pss"
}

# How many "[bench]" reports FILE holds so far.
report_count() {  # FILE
  grep -c '^\[bench\]' "$1" || true
}

# The last "[bench]" report of FILE past its first SINCE lines (SINCE from
# report_count: the pages' output holds nothing else); an earlier one tells
# of another state.
last_report() {  # FILE SINCE
  tail -n +"$(($2 + 1))" "$1" | grep '^\[bench\]' | tail -n 1 || true
}
