#!/usr/bin/env bash
# Regenerates the tray's screenshots in docs/screenshots/ (tray-*.png): the tray test runs on its
# own Xvfb with a private session bus and saves the panel in each state and the icon at 1x and 2x,
# and the General pane as it is without a tray (settings-general-no-tray.png).
#   usage: scripts/screenshots.sh [build-dir]   (default build/asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/asan}"
cmake --build "$build" --target zulmo_gui_tray_tests -j2
mkdir -p docs/screenshots
ZULMO_SCREENSHOT_DIR="$PWD/docs/screenshots" "$build/tests/gui/zulmo_gui_tray_tests"
ls docs/screenshots/tray-*.png docs/screenshots/settings-general-no-tray.png
