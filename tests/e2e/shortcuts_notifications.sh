#!/usr/bin/env bash
# The shortcuts and notification tools through the real server: zulmo-shortcuts found beside
# zulmo, the shortcuts folder from the settings folder, and a notification without a session bus.
source "$(dirname "$0")/lib.sh"
unset DBUS_SESSION_BUS_ADDRESS
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR
mkdir -p "$ZULMO_CONFIG_DIR/Shortcuts"
printf '#!/bin/sh\nprintf "Hello, %%s" "$(cat)"\n' >"$ZULMO_CONFIG_DIR/Shortcuts/Greet.sh"
chmod +x "$ZULMO_CONFIG_DIR/Shortcuts/Greet.sh"

call() {
  curl -sS "$ZULMO_URL" -H "Authorization: Bearer $ZULMO_KEY" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}"
}
expect() {
  case "$1" in *"$2"*) echo "ok: $2" ;; *) echo "expected $2 in: $1" >&2; return 1 ;; esac
}

expect "$(call list_shortcuts '{}')" '"text":"Greet"'
expect "$(call run_shortcut '{"name":"Greet","input":"Zulmo"}')" '"text":"Hello, Zulmo"'
expect "$(call run_shortcut '{"name":"Greet/.."}')" 'There is no shortcut called \"Greet/..\"'
expect "$(call send_mac_notification '{"title":"Tea"}')" \
  '"text":"This computer could not show the notification: there is no desktop session bus to reach a notification server.","type":"text"}],"isError":true'
zulmo_stop
