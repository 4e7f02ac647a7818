#!/usr/bin/env bash
# Renders the app icon's hicolor PNGs from packaging/icons/zulmo.svg. The PNGs are checked in, so
# only a change to the SVG needs this; it needs rsvg-convert (librsvg2-bin).
#   usage: scripts/render-icons.sh
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" zulmo.svg -o "hicolor/${size}x${size}/apps/zulmo.png"
done
