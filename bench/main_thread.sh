#!/usr/bin/env bash
# Main-thread frames and hook-to-snapshot latency while the settings page
# saves into a folder whose fsync takes 200 ms (bench/main_thread.cpp).
set -euo pipefail
build=${1:-build}
exec env LD_PRELOAD="$build/bench/libslow_fsync.so" SLOW_FSYNC_MS=200 \
  "$build/bench/main_thread_figures" "${MAIN_THREAD_SECONDS:-8}"
