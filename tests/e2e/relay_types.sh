#!/usr/bin/env bash
# The relay's TypeScript type-checks against the Workers runtime's types (tsc --noEmit).
set -euo pipefail
relay_dir="$(cd "$(dirname "$0")/../../relay" && pwd)"
command -v node >/dev/null || { echo "node is not installed" >&2; exit 77; }
"$relay_dir/install.sh"
cd "$relay_dir"
node_modules/.bin/tsc --noEmit -p .
echo "relay types ok"
