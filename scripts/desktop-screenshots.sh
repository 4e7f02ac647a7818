#!/usr/bin/env bash
# Takes the pictures of Zulmo on real desktop sessions into docs/screenshots/, one private session
# per desktop (tests/desktops/desktop_session.sh):
#   desktop-gnome-consent.png    the consent question as GNOME Shell shows it (the desktop test
#                                that asks it behind another banner takes it)
#   desktop-gnome-quit-app.png   Text Editor, asked to quit with unsaved text (its desktop test)
#   desktop-gnome-settings.png   the settings window (`zulmo settings`) on GNOME Shell
#   desktop-kde-settings.png     the same on KDE Plasma's KWin (no plasmashell: no wallpaper, no
#                                panel)
# The settings window runs as a Wayland client: scripts/install-deps.sh --screenshots adds Qt's
# Wayland platform. A desktop that is not installed is left out, with its reason.
#
#   usage: scripts/desktop-screenshots.sh [BUILD_DIR]   (default build/asan; needs zulmo,
#          zulmo-tray and zulmo_desktop_tests built there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/asan}" && pwd)
for program in bin/zulmo bin/zulmo-tray tests/desktops/zulmo_desktop_tests; do
  [[ -x "$build/$program" ]] || { echo "build $(basename "$program") first ($build/$program)" >&2; exit 1; }
done
[[ -n "$(ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so 2>/dev/null)" ]] ||
  { echo "Qt's Wayland platform is missing: scripts/install-deps.sh --screenshots" >&2; exit 1; }

work=$(mktemp -d /tmp/zulmo-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Run inside a session: the desktop tests that take pictures, then the settings window.
cat >"$work/inside" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
shots=$ZULMO_DESKTOP_SHOTS
# Zulmo's desktop entry and icon where the package puts them, in the session's data folder, so
# its banners and windows show its icon.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/icons"
cp -r "$ZULMO_ROOT/packaging/icons/hicolor" "$XDG_DATA_HOME/icons/"
cp "$ZULMO_ROOT/packaging/zulmo.desktop" "$XDG_DATA_HOME/applications/"
if [[ $ZULMO_DESKTOP == gnome ]]; then
  "$ZULMO_BUILD/tests/desktops/zulmo_desktop_tests" \
    --gtest_filter='*ConsentQuestion*:*QuitAsks*'
  screenshot=gnome-harness-screenshot
else
  screenshot=kde-harness-screenshot
fi
# A Zulmo of its own, past its welcome window, showing its settings.
export ZULMO_CONFIG_DIR=$HOME/shots/config ZULMO_DATA_DIR=$HOME/shots/data
mkdir -p "$ZULMO_CONFIG_DIR"
echo '{"didOnboard": true}' >"$ZULMO_CONFIG_DIR/settings.json"
export ASAN_OPTIONS=detect_leaks=0
"$ZULMO_BUILD/bin/zulmo" settings >"$HOME/shots/zulmo.log" 2>&1 &
zulmo=$!
for _ in $(seq 60); do
  "$ZULMO_BUILD/bin/zulmo" status >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 6  # the window maps and draws
"$screenshot" "$shots/settings-$ZULMO_DESKTOP.png"
"$ZULMO_BUILD/bin/zulmo" quit >/dev/null 2>&1 || true
wait "$zulmo" || true
INSIDE
chmod +x "$work/inside"

export ZULMO_BUILD=$build ZULMO_ROOT=$root
names=(
  "gnome consent-gnome.png desktop-gnome-consent.png"
  "gnome quit-app-gnome.png desktop-gnome-quit-app.png"
  "gnome settings-gnome.png desktop-gnome-settings.png"
  "kde settings-kde.png desktop-kde-settings.png"
)
for desktop in gnome kde; do
  status=0
  "$root/tests/desktops/run_desktop_tests.sh" "$desktop" "$work/inside" "$work/rows-$desktop" \
    "$work/shots" || status=$?
  if ((status == 3)); then continue; fi
  ((status == 0)) || { echo "desktop-screenshots.sh: the $desktop session failed ($status)" >&2; exit 1; }
  for entry in "${names[@]}"; do
    read -r on taken kept <<<"$entry"
    [[ $on == "$desktop" ]] || continue
    [[ -s "$work/shots/$taken" ]] || { echo "desktop-screenshots.sh: no $taken" >&2; exit 1; }
    cp "$work/shots/$taken" "$root/docs/screenshots/$kept"
    echo "docs/screenshots/$kept"
  done
done
