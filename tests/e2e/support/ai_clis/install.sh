#!/usr/bin/env bash
# Installs the pinned AI command-line apps (about 800 MB) into a cache folder outside the source
# tree when missing or out of date, and prints that folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${ZULMO_AI_CLIS:-${XDG_CACHE_HOME:-$HOME/.cache}/zulmo-ai-clis}"
mkdir -p "$cache"
exec 9>"$cache/.install.lock"
flock 9
if ! cmp -s "$here/package-lock.json" "$cache/package-lock.json" ||
   [ ! -x "$cache/node_modules/.bin/claude" ] || [ ! -x "$cache/node_modules/.bin/gemini" ] ||
   [ ! -x "$cache/node_modules/.bin/codex" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$cache/"
  (cd "$cache" && npm ci --no-audit --no-fund --loglevel=error >&2)
fi
echo "$cache"
