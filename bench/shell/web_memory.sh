#!/usr/bin/env bash
# Memory of the window before and after a web page is opened. Resident (RSS)
# and proportional (PSS) memory, after the window has idled for a few
# seconds, of:
#   - a bare Qt Quick window with one Text (the reference),
#   - the client's idle login view (no web page),
#   - the help pages' window idle (ticket list and the customer-service
#     button; bench/support_window),
#   - the same window with the website page showing a local https page: its
#     own process, and with the web engine's helper processes.
# Each row also tells whether the process has the web engine's library mapped.
#   bench/shell/web_memory.sh [build-dir]    (under xvfb-run when no display is set)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
settle=${SETTLE:-4}
app="$build/bin/kerravo"
bare="$build/bench/bare_window"
window="$build/bench/support_window"
for b in "$app" "$bare"; do
  [ -x "$b" ] || { echo "build kerravo, bare_window and support_window first ($b is missing)" >&2; exit 1; }
done
# An older build without the help window gives the first two rows only.
[ -x "$window" ] || echo "($window is missing: its rows are left out)" >&2
command -v openssl >/dev/null || { echo "openssl is needed for the local https page" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${KERRAVO_IN_XVFB:-}" ]; then
  exec env KERRAVO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d "${TMPDIR:-/tmp}/kerravo-webmem.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A local https page (a self-signed certificate the bench's web engine is told
# to take) on a free loopback port.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + RANDOM % 20000))
while ! port_free "$port"; do port=$((port + 1)); done
openssl s_server -quiet -www -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" \
  >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do port_free "$port" || break; sleep 0.1; done

kb() { awk -v k="$2:" '$1 == k {print $2}' "$1"; }
# The process and its descendants.
tree() {
  local p=$1 c
  echo "$p"
  for c in $(pgrep -P "$p" || true); do tree "$c"; done
}
mapped() { grep -q 'libQt6WebEngine' "/proc/$1/maps" 2>/dev/null && echo yes || echo no; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Seconds to idle, a label, then the command: one row of RSS and PSS of the
# process, the PSS of its tree and the number of processes in it.
measure() {
  local wait_s=$1 label=$2
  shift 2
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$wait_s"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$label: the process ended early" >&2
    return 1
  fi
  local rss pss tree_pss=0 n=0 p
  rss=$(kb "/proc/$pid/status" VmRSS)
  pss=$(kb "/proc/$pid/smaps_rollup" Pss)
  for p in $(tree "$pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    tree_pss=$((tree_pss + $(kb "/proc/$p/smaps_rollup" Pss)))
    n=$((n + 1))
  done
  printf '%-34s %8s MB %8s MB %10s MB %3s   %s\n' "$label" "$(mb "$rss")" "$(mb "$pss")" \
    "$(mb "$tree_pss")" "$n" "$(mapped "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Helper processes of the web engine end with their parent.
  sleep 0.5
}

mkdir -p "$work/home"
printf '%-34s %11s %11s %13s %3s   %s\n' "window" "RSS" "PSS" "PSS (tree)" "n" "web engine mapped"
measure "$settle" "bare Qt Quick + Text" "$bare"
measure "$settle" "Kerravo (login view, idle)" "$app"
[ -x "$window" ] || exit 0
measure "$settle" "help window, idle" "$window"
# The page opens a second after the first frame; the engine starts its helpers.
measure $((settle + 4)) "help window, website page open" \
  env KERRAVO_BENCH_WEB_URL="https://127.0.0.1:$port/" \
  QTWEBENGINE_CHROMIUM_FLAGS=--ignore-certificate-errors QTWEBENGINE_DISABLE_SANDBOX=1 "$window"
