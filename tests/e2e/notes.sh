#!/usr/bin/env bash
# The notes tools through the MCP endpoint of the real `zulmo --headless`, over its default notes
# folder (zulmo-notes beside zulmo): create, read, edit three ways, move, delete.
source "$(dirname "$0")/lib.sh"
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR

# call TOOL ARGUMENTS-JSON: prints the first text of the result; exit 1 when it is an error.
call() {
  local body
  body="$(python3 -c 'import json,sys; print(json.dumps({"jsonrpc":"2.0","id":1,"method":"tools/call",
    "params":{"name":sys.argv[1],"arguments":json.loads(sys.argv[2])}}))' "$1" "$2")"
  curl -sS --fail -H "Authorization: Bearer $ZULMO_KEY" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' -d "$body" "$ZULMO_URL" |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["result"]; print(r["content"][0]["text"]);
sys.exit(1 if r.get("isError") else 0)'
}
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
expect() { [ "$1" = "$2" ] || { echo "expected [$2], got [$1]" >&2; exit 1; }; }

note="$(call create_note '{"title":"Trip","body":"pack","plain":true}')"
id="$(field "$note" id)"
expect "$(field "$note" folder)" "Notes"
expect "$(field "$(call read_note "{\"id\":\"$id\"}")" body)" "<div><b>Trip</b></div><div>pack</div>"

call edit_note "{\"id\":\"$id\",\"body\":\"go\",\"append\":true,\"plain\":true}" >/dev/null
call edit_note "{\"id\":\"$id\",\"title\":\"Big trip\"}" >/dev/null
expect "$(field "$(call read_note "{\"id\":\"$id\"}")" body)" \
  "<div><b>Big trip</b></div><div><b>Trip</b></div><div>pack</div><div>go</div>"
expect "$(field "$(call edit_note "{\"id\":\"$id\",\"body\":\"<p>new</p>\"}")" title)" "new"

mkdir "$ZULMO_DATA_DIR/Notes/Archive"
expect "$(field "$(call move_note "{\"id\":\"$id\",\"folder\":\"Archive\"}")" id)" "$id"
expect "$(field "$(call read_note "{\"id\":\"$id\"}")" folder)" "Archive"
# A note another app keeps is a note too.
printf '# From elsewhere\n\n*hi*\n' >"$ZULMO_DATA_DIR/Notes/Archive/other.md"
call list_notes '{"query":"ELSEWHERE"}' | grep -q '"title":"From elsewhere"'

expect "$(call delete_note "{\"id\":\"$id\"}")" \
  "Deleted \"new\". You can still get it back from Recently Deleted in Notes for 30 days."
if call read_note "{\"id\":\"$id\"}" >/dev/null; then echo "a deleted note was read" >&2; exit 1; fi
[ -f "$ZULMO_DATA_DIR/Notes/Recently Deleted/Trip.html" ]
zulmo_stop
echo "notes: ok"
