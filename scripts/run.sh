#!/usr/bin/env bash
# Installs what is missing, builds Zulmo (release) and starts it headless.
#   usage: scripts/run.sh [zulmo arguments...]     default: --headless
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zulmo
[ $# -gt 0 ] || set -- --headless
exec build/release/bin/zulmo "$@"
