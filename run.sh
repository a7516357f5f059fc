#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
#   ./run.sh                    the window, signed in against a local demo panel
#   ./run.sh --panel URL        the window against the panel at URL instead
#                               (or set KERRAVO_PANEL_URL, and KERRAVO_PANEL_CA if needed)
#   ./run.sh --headless         the headless entry (starts the core from the stored configuration)
#   KERRAVO_DEMO_DIALECT=v2board|xiao ./run.sh   the demo panel in another dialect (default xboard)
#   KERRAVO_DEMO_NETWORK=host ./run.sh   the local demo on this machine's network (by default it
#                               runs in a network namespace of its own with only loopback)
# The demo panel's account is demo@kerravo.test / demo12345; the e-mail codes it
# sends for registration and password reset are printed here.
set -euo pipefail
cd "$(dirname "$0")"
all_args=("$@")
export KV_UID="$(id -u)" KV_GID="$(id -g)"

./scripts/setup-deps

build_dir=${KERRAVO_BUILD_DIR:-build}
# Configured once; afterwards the build itself re-runs CMake when a CMake file changed.
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" --target kerravo KerravoCore KerravoHelperService KerravoPanel

headless=0
client_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1; client_args+=("$1") ;;
    --panel) shift; [ $# -gt 0 ] || { echo "run.sh: --panel needs a URL" >&2; exit 2; }
             export KERRAVO_PANEL_URL="$1"; unset KERRAVO_PANEL_CA ;;
    --panel=*) export KERRAVO_PANEL_URL="${1#--panel=}"; unset KERRAVO_PANEL_CA ;;
    *) client_args+=("$1") ;;
  esac
  shift
done
if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Start it in a desktop session, under 'xvfb-run -a ./run.sh', or as './run.sh --headless'." >&2
  exit 2
fi
if [ "$headless" = 1 ] || [ -n "${KERRAVO_PANEL_URL:-}" ]; then
  exec "$build_dir/bin/kerravo" "${client_args[@]}"
fi

# The local demo runs in a network namespace of its own with only loopback up,
# where one can be made: the panel, the proxies and the client meet on its
# loopback, and what the client asks of the outside (the IP check, the flag
# images, the delay tests' default address, the web view's own services)
# reaches nothing beyond this machine.
# The client keeps its own user there: root as root, and an ordinary user as
# itself (a second user namespace maps the first one's root back to it), so
# what the client does for either is what it does outside.
if [ -z "${KERRAVO_DEMO_NETNS:-}" ] && [ "${KERRAVO_DEMO_NETWORK:-}" != host ]; then
  export KERRAVO_DEMO_NETNS=1
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" ${all_args[@]+"${all_args[@]}"}
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && exec unshare --user --map-user="$KV_UID" --map-group="$KV_GID" "$0" "$@"' \
      "$0" ${all_args[@]+"${all_args[@]}"}
  fi
fi

# The local demo: a panel on a free port with its own CA, working on a copy of the
# demo state, and two small local proxies that the demo nodes point at.
demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/kerravo-demo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$demo_dir"
  [ "${node_dir:-$demo_dir}" = "$demo_dir" ] || rm -rf "$node_dir"
}
trap cleanup EXIT INT TERM

cp peers/panel/demo-state.json "$demo_dir/panel-state.json"
"$build_dir/bin/KerravoPanel" --dialect "${KERRAVO_DEMO_DIALECT:-xboard}" --state "$demo_dir/panel-state.json" \
  --tls-dir "$demo_dir/tls" >"$demo_dir/panel.out" 2>"$demo_dir/panel.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$demo_dir/panel.out" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "run.sh: the demo panel did not start:" >&2; cat "$demo_dir/panel.log" >&2; exit 1; }
  sleep 0.1
done
panel_url=$(head -n 1 "$demo_dir/panel.out")
[ -n "$panel_url" ] || { echo "run.sh: the demo panel gave no address" >&2; exit 1; }
export KERRAVO_PANEL_URL="$panel_url"
export KERRAVO_PANEL_CA="$demo_dir/tls/ca.crt"
# The help pages' web view (the demo panel's stand-in support chat) trusts the
# demo panel's own key, read from its certificate once it checks against the
# demo CA; nothing else is trusted beyond the system's authorities.
panel_key=$(openssl s_client -connect "${panel_url#https://}" -CAfile "$KERRAVO_PANEL_CA" -verify_return_error \
  </dev/null 2>/dev/null | openssl x509 -pubkey -noout 2>/dev/null) || panel_key=
panel_spki=
if [ -n "$panel_key" ]; then
  panel_spki=$(printf '%s\n' "$panel_key" | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
fi
if [ -n "$panel_spki" ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--ignore-certificate-errors-spki-list=$panel_spki"
fi
echo "run.sh: demo panel at $panel_url (account demo@kerravo.test / demo12345; requests in $demo_dir/panel.log)"
# E-mail codes and other notes of the panel appear here as they come.
tail -n +2 -f "$demo_dir/panel.out" &
pids+=($!)

# In the demo's own namespace as root, the two proxies run as a user of their
# own whose traffic two rules keep on the main routing table, ahead of TUN
# mode's auto-route (what the main table has no route for is unreachable to
# them, never passed on to the next rule): the nodes' own connections never
# enter the tunnel, as those of a node on another machine would not.
node_run=()
node_dir=$demo_dir
if [ -n "${KERRAVO_DEMO_NETNS:-}" ] && [ "$(id -u)" = 0 ] && [ "${KERRAVO_DEMO_NETWORK:-}" != host ] &&
   node_uid=$(id -u nobody 2>/dev/null) && node_gid=$(id -g nobody 2>/dev/null); then
  ok=1
  for family in -4 -6; do
    ip "$family" rule add priority 8900 uidrange "$node_uid-$node_uid" lookup main 2>/dev/null &&
      ip "$family" rule add priority 8901 uidrange "$node_uid-$node_uid" unreachable 2>/dev/null || ok=0
  done
  if [ "$ok" = 1 ]; then
    node_run=(setpriv --reuid="$node_uid" --regid="$node_gid" --clear-groups)
    # The proxies' user reads its configuration, and nothing else of the demo.
    node_dir=$(mktemp -d "${TMPDIR:-/tmp}/kerravo-demo-nodes.XXXXXX")
    chmod 755 "$node_dir"
  fi
fi
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if command -v microsocks >/dev/null && port_free 11080; then
  ${node_run[@]+"${node_run[@]}"} microsocks -i 127.0.0.1 -p 11080 >/dev/null 2>&1 &
  pids+=($!)
fi
if command -v tinyproxy >/dev/null && port_free 18080; then
  printf 'Port 18080\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nMaxClients 100\n' >"$node_dir/tinyproxy.conf"
  chmod 644 "$node_dir/tinyproxy.conf"
  ${node_run[@]+"${node_run[@]}"} tinyproxy -d -c "$node_dir/tinyproxy.conf" >/dev/null 2>&1 &
  pids+=($!)
fi

status=0
"$build_dir/bin/kerravo" "${client_args[@]}" || status=$?
if [ "$status" -ne 0 ] && [ -n "${KERRAVO_DEMO_NETNS:-}" ]; then
  # Nothing outside the demo's namespace could reach a panel left up in it.
  echo "run.sh: the client ended unexpectedly (exit status $status)." >&2
  echo "run.sh: KERRAVO_DEMO_NETWORK=host ./run.sh keeps the demo panel up and reachable after such an end." >&2
elif [ "$status" -ne 0 ]; then
  # A client that ended by itself (a crash, a kill) leaves the demo panel up:
  # its state and the session stay for the next start.
  flags=${QTWEBENGINE_CHROMIUM_FLAGS:+ QTWEBENGINE_CHROMIUM_FLAGS=\'$QTWEBENGINE_CHROMIUM_FLAGS\'}
  echo "run.sh: the client ended unexpectedly (exit status $status); the demo panel stays at $panel_url." >&2
  echo "run.sh: start the client again against it with:" >&2
  echo "  KERRAVO_PANEL_URL=$panel_url KERRAVO_PANEL_CA=$KERRAVO_PANEL_CA$flags $build_dir/bin/kerravo" >&2
  echo "run.sh: Ctrl+C here stops the demo panel." >&2
  wait "${pids[0]}" || true
fi
exit "$status"
