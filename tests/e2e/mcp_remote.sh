#!/usr/bin/env bash
# The mcp-remote bridge (what a Claude Desktop entry launches) lists the tools and calls them.
source "$(dirname "$0")/lib.sh"
peers="$(peers_dir)"
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR
for tool in mac_status mac_uptime; do
  MCP_REMOTE_CONFIG_DIR="$ZULMO_HOME/mcp-remote" "$peers/clients/mcp-remote-check.sh" "$ZULMO_URL" "$ZULMO_KEY" "$tool"
done
zulmo_stop
