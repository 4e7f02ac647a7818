#!/usr/bin/env bash
# A change written to settings.json while the server runs takes effect on the next request:
# pausing by hand, then resuming, with no restart. Needs only curl.
source "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || exit 77
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR

call() {
  curl -sS -X POST "$ZULMO_URL" -H "Authorization: Bearer $ZULMO_KEY" \
    -H 'Accept: application/json, text/event-stream' -H 'Content-Type: application/json' \
    -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mac_uptime"}}'
}
expect() {
  local answer
  answer="$(call)"
  if ! grep -qF "$1" <<<"$answer"; then
    echo "expected $1 in: $answer" >&2
    exit 1
  fi
}

paused='Zulmo is paused. Turn it back on from the tray, or run zulmo resume.'
expect 'uptime_seconds'
mkdir -p "$ZULMO_CONFIG_DIR"
echo '{"zulmoPaused": true}' >"$ZULMO_CONFIG_DIR/settings.json"
expect "$paused"
# Written in place (no rename): the same file, new content.
echo '{"zulmoPaused": false} ' >"$ZULMO_CONFIG_DIR/settings.json"
expect 'uptime_seconds'
echo '{"zulmoPaused": true, "serverPort": 1}' >"$ZULMO_CONFIG_DIR/settings.json.new"
mv "$ZULMO_CONFIG_DIR/settings.json.new" "$ZULMO_CONFIG_DIR/settings.json"
expect "$paused"
rm "$ZULMO_CONFIG_DIR/settings.json"
expect 'uptime_seconds'
zulmo_stop
echo "live settings: ok"
