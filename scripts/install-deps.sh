#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, fuzzing and benchmarking Zulmo needs.
# Safe to run again: only missing packages are installed.
#   usage: scripts/install-deps.sh [--bench] [--package] [--screenshots]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost1.74-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev libical-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy ccache
  curl procps openssl iproute2
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  todoman python3 python3-icalendar radicale vdirsyncer
  libglib2.0-dev dbus python3-dbusmock libxcb1-dev
  xvfb openbox xterm weston x11-utils x11-xserver-utils
  libgeonames-dev
  libavahi-client-dev avahi-daemon avahi-utils
  qt6-base-dev libqrencode-dev
  gsettings-desktop-schemas
  help2man
  # tests/desktops: a headless GNOME Shell 43 session (its shell, session manager, settings
  # daemon; gjs runs its notification service), a GTK 4 app to quit there, and the accessibility
  # bus that shows what the shell has on screen
  gnome-shell gjs gnome-session-bin gnome-settings-daemon libglib2.0-bin gnome-text-editor
  at-spi2-core gir1.2-atspi-2.0
  # and a KDE Plasma 5.27 one: its compositor, power daemon and colour scheme tool, Qt 5 on
  # Wayland, and a KDE app to quit there
  kwin-wayland powerdevil plasma-workspace libkf5config-bin qtwayland5 kwrite
  # tests/e2e/oauth_browser.sh: the authorize page in a real browser
  chromium
)
for option in "$@"; do
  case $option in
    --bench) packages+=(wrk hyperfine nginx-light valgrind linux-perf) ;;
    # scripts/package.sh: CPack's shared-library dependencies and the package's checks
    --package) packages+=(dpkg-dev file lintian desktop-file-utils appstream) ;;
    # scripts/desktop-screenshots.sh: the settings window as a Wayland client of GNOME and KWin
    --screenshots) packages+=(qt6-wayland) ;;
    *) echo "usage: scripts/install-deps.sh [--bench] [--package] [--screenshots]" >&2; exit 2 ;;
  esac
done

missing=()
# node and npm may come from elsewhere than Debian (a bundled npm conflicts with Debian's)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
