#!/usr/bin/env bash
# The MCP conformance suite's scenarios that apply to a tools-only stateless server.
source "$(dirname "$0")/lib.sh"
peers="$(peers_dir)"
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR
RESULTS="$ZULMO_HOME/conformance" "$peers/conformance/run.sh" "$ZULMO_URL" "$ZULMO_KEY"
# The next suite release adds wire-schema validation of every message and tool-name checks.
ALPHA=1 RESULTS="$ZULMO_HOME/conformance-next" "$peers/conformance/run.sh" "$ZULMO_URL" "$ZULMO_KEY"
zulmo_stop
