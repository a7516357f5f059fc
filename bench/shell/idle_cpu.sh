#!/usr/bin/env bash
# Idle cost of the window: processor time of the home page on screen, in
# front and idle (proxy stopped), over 30 s, next to a bare Qt Quick window
# with one Text measured the same way in the same run; then the same page
# with the window minimised. Figures are percent of one processor.
#   bench/shell/idle_cpu.sh [build-dir]    (under xvfb-run when no display is set)
#   SECONDS_MEASURED=30 (default)
set -euo pipefail
source "$(dirname "$0")/in_xvfb.sh"
cd "$(dirname "$0")/../.."
build=${1:-build}
span=${SECONDS_MEASURED:-30}
dashboard="$build/bench/dashboard_window"
bare="$build/bench/bare_window"
[ -x "$dashboard" ] && [ -x "$bare" ] || { echo "build dashboard_window and bare_window first" >&2; exit 1; }

ticks=$(getconf CLK_TCK)

# Processor ticks (user + system) the process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Percent of one processor over `span` seconds, after 3 s to settle;
# with "minimise" the window is iconified first (xdotool, when present).
idle_cpu() {
  "$1" >/dev/null 2>&1 &
  local pid=$! before after
  sleep 3
  if [ "${2:-}" = minimise ]; then
    if ! command -v xdotool >/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; echo "n/a"; return; fi
    xdotool search --sync --pid "$pid" --onlyvisible 2>/dev/null | head -1 | xargs -r xdotool windowminimize
    sleep 6 # the pause of rendering comes 5 s after a hide
  fi
  before=$(cpu_ticks "$pid")
  sleep "$span"
  after=$(cpu_ticks "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v d=$((after - before)) -v t="$ticks" -v s="$span" 'BEGIN { printf "%.1f", 100 * d / t / s }'
}

bare_cpu=$(idle_cpu "$bare")
dash_cpu=$(idle_cpu "$dashboard")
min_cpu=$(idle_cpu "$dashboard" minimise)

printf '%-34s %8s\n' "window (idle, ${span} s)" "CPU"
printf '%-34s %6s %%\n' "bare Qt Quick + Text" "$bare_cpu"
printf '%-34s %6s %%\n' "home page, in front" "$dash_cpu"
printf '%-34s %6s %%\n' "home page, minimised" "$min_cpu"
awk -v a="$dash_cpu" -v b="$bare_cpu" 'BEGIN { printf "home page in front: %+.1f %% of one processor over the bare window\n", a - b }'
