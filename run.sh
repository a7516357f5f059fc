#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
#   ./run.sh             the window
#   ./run.sh --headless  the headless entry (starts the core from the stored configuration)
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup-deps

build_dir=${KERRAVO_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target kerravo KerravoCore KerravoHelperService

headless=0
for arg in "$@"; do [ "$arg" = "--headless" ] && headless=1; done
if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Start it in a desktop session, under 'xvfb-run -a ./run.sh', or as './run.sh --headless'." >&2
  exit 2
fi
exec "$build_dir/bin/kerravo" "$@"
