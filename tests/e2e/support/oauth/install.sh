#!/usr/bin/env bash
# Installs the pinned puppeteer-core beside this script when missing or out of date (no browser
# download: the checks drive Debian's chromium).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
# Checks may start at once: one installs, the others wait for it.
exec 9>"$here/.install.lock"
flock 9
if [ ! -d node_modules/puppeteer-core ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
