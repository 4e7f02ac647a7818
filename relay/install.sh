#!/usr/bin/env bash
# Installs the relay's npm packages (Miniflare, esbuild) when missing and bundles the worker.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
# Tests start several relays at once: one installs, the others wait for it.
exec 9>"$here/.install.lock"
flock 9
if [ ! -x node_modules/.bin/miniflare ] && [ ! -d node_modules/miniflare ] \
   || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
if [ ! -f dist/worker.js ] || [ src/worker.ts -nt dist/worker.js ]; then
  node build.mjs
fi
