#!/bin/sh
# Renders the settings and welcome windows into docs/screenshots/ under a private X server, over
# a real Zulmo on temporary folders: every pane at the default font, and the fullest panes and the
# welcome window again at 10 pt, 12 pt and twice the scale (files ending -10pt, -12pt, -2x).
# Usage: scripts/settings-screenshots.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/asan"}
program="$build/tests/gui/settings/zulmo_settings_screenshots"
[ -x "$program" ] || { echo "build zulmo_settings_screenshots first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display and writes its number to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"

mkdir -p "$work/home" "$root/docs/screenshots"
# A window manager, so the pictures show each window's frame with its title and icon.
if command -v openbox >/dev/null; then
  env -i PATH="$PATH" HOME="$work/home" DISPLAY="$display" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" openbox >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  sleep 1
fi
shoot() {  # shoot SCALE [POINT_SIZE SUFFIX]
  scale=$1
  shift
  env -i PATH="$PATH" HOME="$work/home" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    QT_SCALE_FACTOR="$scale" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_RUNTIME_DIR="$work" ZULMO_DATA_DIR="$work/data" ZULMO_CONFIG_DIR="$work/config" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" \
    ASAN_OPTIONS=detect_leaks=0 \
    "$program" "$root/docs/screenshots" "$@"
}
shoot 1
shoot 1 10 -10pt
shoot 1 12 -12pt
shoot 2 0 -2x
echo "wrote $(ls "$root"/docs/screenshots/settings-*.png "$root"/docs/screenshots/welcome*.png | wc -l) pictures to docs/screenshots/"
