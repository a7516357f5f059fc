#!/usr/bin/env bash
# Start-up benchmark of the window: time from start to the first frame, and
# resident memory of the idle window (login view, no web page), next to a bare
# Qt Quick window with one Text started the same way in the same run.
#   bench/shell/startup.sh [build-dir]    (under xvfb-run when no display is set)
set -euo pipefail
source "$(dirname "$0")/in_xvfb.sh"
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${RUNS:-5}
app="$build/bin/kerravo"
bare="$build/bench/bare_window"
[ -x "$app" ] && [ -x "$bare" ] || { echo "build kerravo and bare_window first" >&2; exit 1; }


now_ms() { date +%s%3N; }

# Median of the start-to-first-frame times of `runs` starts.
first_frame() {
  local times=() t0 t1
  for _ in $(seq "$runs"); do
    t0=$(now_ms)
    KERRAVO_EXIT_AFTER_FIRST_FRAME=1 "$1" >/dev/null 2>&1
    t1=$(now_ms)
    times+=($((t1 - t0)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# Resident memory in MB after the window has idled for 3 s.
idle_rss() {
  "$1" >/dev/null 2>&1 &
  local pid=$!
  sleep 3
  local kb
  kb=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo $((kb / 1024))
}

bare_ms=$(first_frame "$bare")
app_ms=$(first_frame "$app")
bare_mb=$(idle_rss "$bare")
app_mb=$(idle_rss "$app")
ratio=$(awk -v a="$app_ms" -v b="$bare_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')

printf '%-22s %10s %12s\n' "window" "first frame" "idle RSS"
printf '%-22s %8s ms %9s MB\n' "bare Qt Quick + Text" "$bare_ms" "$bare_mb"
printf '%-22s %8s ms %9s MB\n' "Kerravo (login view)" "$app_ms" "$app_mb"
printf 'first frame: %sx the bare window; idle memory: %+d MB over it\n' "$ratio" $((app_mb - bare_mb))
