#!/usr/bin/env bash
# Runs the Zulmo relay on this machine: http://127.0.0.1:PORT, public addresses
# http://{name}.localhost:PORT/mcp. Installs its npm packages on first use.
#   usage: relay/run-local.sh PORT [STATE_DIR]     (STATE_DIR default: relay/.state)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 PORT [STATE_DIR]" >&2; exit 2; }
command -v node >/dev/null || { echo "run-local.sh: node is not installed" >&2; exit 127; }
"$here/install.sh"
exec node "$here/local.mjs" "$@"
