#!/usr/bin/env bash
# Installs the pinned TypeScript SDK 2.x client beside this script when missing or out of date.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
# Checks may start at once: one installs, the others wait for it.
exec 9>"$here/.install.lock"
flock 9
if [ ! -d node_modules/@modelcontextprotocol/client ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
