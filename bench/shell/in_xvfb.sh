# Sourced by the window benchmarks before they start a window: with no display
# set, the calling script runs again under its own virtual X server; windows
# draw through X (xcb) either way.
if [ -z "${DISPLAY:-}" ] && [ -z "${KERRAVO_IN_XVFB:-}" ]; then
  exec env KERRAVO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
