#!/usr/bin/env bash
# Installs what is missing (Debian packages and the MCP peers), builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test: unit, integration and
# end-to-end against the real server. The last lines are the test runner's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

shared="${ZULMO_SHARED:-$(cd .. && pwd)/shared}"
if [ -x "$shared/peers/install.sh" ]; then
  ZULMO_PEERS="$("$shared/peers/install.sh")"
  export ZULMO_PEERS
else
  echo "note: no MCP peers at $shared/peers; the end-to-end checks will be skipped" >&2
fi

# The relay's npm packages (Miniflare, esbuild), once, before tests start it in parallel.
relay/install.sh
# The TypeScript SDK 2.x client of the 2026-07-28 checks (the peers hold the 1.x one).
tests/e2e/support/sdk2/install.sh
# Claude Code, Gemini CLI and Codex CLI for zulmo setup's check (skipped when they cannot be had).
tests/e2e/support/ai_clis/install.sh >/dev/null ||
  echo "note: the AI command-line apps could not be installed; their check will be skipped" >&2

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
