#!/usr/bin/env bash
# The client's memory over a scripted session, as a user would have it: the
# real window (bin/kerravo) signed in against the local panel (xboard, its
# demo state, its own CA), every page of the side bar visited round after
# round with the Requests page among them, acceleration on and REQUESTS
# requests sent through the core's mixed port to a local web server, then
# sign-out. The pointer and keyboard are driven with xdotool on a virtual
# display; resident memory comes from /proc, for the client alone (VmRSS) and
# for its process tree (the client, the core and the web engine's helpers it
# started): the sum of their resident sets (a page they share counted in each)
# and, as root, the pages they hold with each counted once (resident_pages.py).
# Figures: on the login page, on the signed-in dashboard (the reference),
# after each round, with the support chat open and after leaving it (twice:
# the second time the web engine runs already), after a language switch (and every page drawn in the language, and back), the
# client's peak (VmHWM) and on the login page after sign-out, each as a
# ratio of the reference in the same measure.
#   bench/session/session_memory.sh [build-dir]   (under xvfb-run when no display is set)
#   ROUNDS=10 REQUESTS=2000 PAUSE=1.5 (seconds on each page)
# The 30 minutes of a user's session are compressed into the rounds: what the
# window keeps grows with pages opened, images drawn and requests reported,
# not with the time between them.
set -euo pipefail
source "$(dirname "$0")/../shell/in_xvfb.sh"
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${ROUNDS:-10}
requests=${REQUESTS:-2000}
pause=${PAUSE:-1.5}
for program in kerravo KerravoPanel KerravoCore; do
  [ -x "$build/bin/$program" ] || { echo "build $program first" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kerravo-session.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The panel and a local web server the requests go to.
# The panel fills its subscription from the shared templates beside the checkout.
export KERRAVO_SHARED_DIR=${KERRAVO_SHARED_DIR:-$(cd .. && pwd)/shared}
cp peers/panel/demo-state.json "$work/panel-state.json"
"$build/bin/KerravoPanel" --dialect xboard --state "$work/panel-state.json" --tls-dir "$work/tls" \
  >"$work/panel.out" 2>"$work/panel.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/panel.out" ] && break; sleep 0.1; done
panel_url=$(head -n 1 "$work/panel.out")
[ -n "$panel_url" ] || { echo "the panel did not start" >&2; cat "$work/panel.log" >&2; exit 1; }
# The support chat's web view trusts the panel's own key, as run.sh has it.
panel_key=$(openssl s_client -connect "${panel_url#https://}" -CAfile "$work/tls/ca.crt" -verify_return_error \
  </dev/null 2>/dev/null | openssl x509 -pubkey -noout 2>/dev/null) || panel_key=
if [ -n "$panel_key" ]; then
  panel_spki=$(printf '%s\n' "$panel_key" | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
  export QTWEBENGINE_CHROMIUM_FLAGS="--ignore-certificate-errors-spki-list=$panel_spki"
fi
mkdir -p "$work/site"
head -c 4096 /dev/zero >"$work/site/small"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/site.log" 2>&1 &
pids+=($!)
site_port=
for _ in $(seq 100); do
  site_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/site.log" | head -1)
  [ -n "$site_port" ] && break
  sleep 0.1
done
[ -n "$site_port" ] || { echo "the web server did not start" >&2; exit 1; }

mkdir -p "$work/home"
# As root the client shows no page inside (the support chat's web engine
# would run without its sandbox): it runs as an ordinary user then (nobody),
# with the display's key and its home of its own.
as_user=()
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$work"
  chmod -R a+rX "$work/tls"
  chown -R nobody "$work/home"
  if [ -n "${XAUTHORITY:-}" ]; then
    cp "$XAUTHORITY" "$work/xauthority"
    chown nobody "$work/xauthority"
    export XAUTHORITY="$work/xauthority"
  fi
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
"${as_user[@]}" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/home/.run" KERRAVO_PANEL_URL="$panel_url" \
  KERRAVO_PANEL_CA="$work/tls/ca.crt" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 "$build/bin/kerravo" \
  >"$work/client.log" 2>&1 &
app=$!
pids+=($app)

# The client alone (VmRSS) and its whole process tree: the client with every
# process it started (the core, the web engine's helpers), as the sum of
# their resident sets and with each page counted once. (Proportional sets
# would split a library's pages with every other program that maps it, on a
# shared machine the other helpers' and tests' too.)
rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$app/status"; }
peak_mb() { awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$app/status"; }
tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
tree_rss_mb() {
  local pid kb=0 one
  for pid in $(tree "$app"); do
    one=$(awk '$1 == "Rss:" { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || one=
    kb=$((kb + ${one:-0}))
  done
  awk -v k="$kb" 'BEGIN { printf "%.0f", k / 1024 }'
}
tree_once_mb() {
  if [ "$(id -u)" = 0 ]; then python3 bench/session/resident_pages.py $(tree "$app"); else echo -; fi
}
alive() { kill -0 "$app" 2>/dev/null || { echo "the client ended; its output:" >&2; tail -40 "$work/client.log" >&2; exit 1; }; }

window=$(xdotool search --sync --pid "$app" --onlyvisible 2>/dev/null | head -1)
# A click at window coordinates (the window's own size, 1000 x 680).
click() { alive; xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-0.4}"; }

# The login page once its start-up has run (and put the window where it was
# stored): the window at the corner, 1000 x 680, and the demo account.
sleep 6
xdotool windowmove "$window" 0 0
xdotool windowsize "$window" 1000 680
sleep 1
measure() { echo "$(rss_mb) $(tree_rss_mb) $(tree_once_mb)"; }
login=$(measure)
click 500 367
xdotool type --window "$window" --delay 20 "demo@kerravo.test"
click 500 441
xdotool type --window "$window" --delay 20 "demo12345"
xdotool key --window "$window" Return
# The dashboard with the subscription imported and the core running; the
# notice it pops up is put away with its "Don't show again" (it takes no Esc).
sleep 15
click 500 478
sleep 3
alive
dashboard=$(measure)

# The side bar's entries (x 40): Dashboard, Proxies, Store, Mine, Requests,
# Connections; and the acceleration switch.
rail=(84 160 236 312 388 464)
switch_x=539 switch_y=270
click "$switch_x" "$switch_y" 3

send_requests() {
  local n=$1 i
  for ((i = 0; i < n; ++i)); do
    curl -s -o /dev/null --max-time 5 -x "http://127.0.0.1:7890" "http://127.0.0.1:$site_port/small?r=$i" || true
  done
}

# A moment's figures (MB, as measure gives them, or "-") with their ratios.
report() {
  awk -v name="$1" -v now="$2" -v ref="$dashboard" 'BEGIN {
    n = split(now, a, " "); split(ref, b, " "); line = sprintf("%-28s", name)
    for (i = 1; i <= n; ++i)
      line = line (a[i] == "-" ? sprintf(" %7s %5s", "-", "") : sprintf(" %7d %5.2f", a[i], a[i] / b[i]))
    print line
  }'
}
printf '%-28s %13s %13s %13s\n' "" "client RSS" "tree RSS sum" "tree once"
printf '%-28s %7s %5s %7s %5s %7s %5s\n' "moment" "MB" "ratio" "MB" "ratio" "MB" "ratio"
report "login page" "$login"
report "signed-in dashboard" "$dashboard"
per_round=$((requests / rounds))
for ((r = 1; r <= rounds; ++r)); do
  for y in "${rail[@]}"; do
    click 40 "$y" "$pause"
    [ -n "${DETAIL:-}" ] && [ "$r" = 1 ] && echo "  round 1, page at y $y: $(rss_mb) MB"
  done
  # Sub-pages: the plan list from the store, order history from Mine.
  click 40 "${rail[2]}" "$pause"
  click 500 170 "$pause"
  [ -n "${DETAIL:-}" ] && [ "$r" = 1 ] && echo "  round 1, plan list: $(rss_mb) MB"
  xdotool key --window "$window" Escape
  sleep "$pause"
  click 40 "${rail[3]}" "$pause"
  [ -n "${DETAIL:-}" ] && [ "$r" = 1 ] && echo "  round 1, back on Mine: $(rss_mb) MB"
  send_requests "$per_round"
  [ -n "${DETAIL:-}" ] && [ "$r" = 1 ] && echo "  round 1, requests sent: $(rss_mb) MB"
  # Back to the first page, as a user ends a round.
  click 40 "${rail[0]}" "$pause"
  report "after round $r" "$(measure)"
done

# The support chat (the floating button; the web engine starts), then back.
click 955 643 10
report "support chat open" "$(measure)"
click 111 67 4
report "support chat left" "$(measure)"
# Once more: the web engine, already started, shows the chat again.
click 955 643 10
report "support chat opened again" "$(measure)"
click 111 67 4
report "support chat left again" "$(measure)"

# A language switch (Mine, Tools, Language: Japanese), every page drawn in
# it, and back to the default.
click 40 "${rail[3]}" "$pause"
xdotool mousemove --window "$window" 540 400
for _ in $(seq 30); do xdotool click 5; done
sleep 1
click 500 383 "$pause"
click 300 277 1
click 366 366 3
report "language switched" "$(measure)"
for y in "${rail[@]}"; do click 40 "$y" "$pause"; done
report "every page in the language" "$(measure)"
click 40 "${rail[3]}" "$pause"
click 300 277 1
click 366 270 3
click 111 67 "$pause"
click 40 "${rail[0]}" "$pause"
report "language back" "$(measure)"

# Sign-out: the side bar's last button and the dialog's confirmation.
click 40 640 1
click 587 378
sleep 6
alive
after=$(measure)
report "peak (client VmHWM)" "$(peak_mb) - -"
report "login page after sign-out" "$after"
