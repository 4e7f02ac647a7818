#!/usr/bin/env bash
# The automation verbs against a running `zulmo --headless`: status, stop, start, pause, resume,
# tool switches, a new key, quit; a second instance on the same data folder is refused; the control
# socket is private.
source "$(dirname "$0")/lib.sh"
bin="$1"

export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR="$(mktemp -d /tmp/zulmo-run.XXXXXX)"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect "output" command...
  local want="$1"; shift
  local got
  got="$("$@" 2>&1)" || true
  [ "$got" = "$want" ] || fail "$* gave \"$got\", expected \"$want\""
}
call_status() {  # the JSON-RPC reply of mac_uptime with the current key
  curl -s -X POST "$ZULMO_URL" -H "Authorization: Bearer $(tr -d '\n' <"$ZULMO_DATA_DIR/token")" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mac_uptime","arguments":{}}}'
}

# Nothing running yet.
ZULMO_DATA_DIR="$(mktemp -d)/none" expect "Zulmo is not running; start it from your app menu, or with zulmo --headless." "$bin" status

zulmo_start "$bin"
trap 'kill "$ZULMO_PID" 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$ZULMO_HOME"' EXIT

expect "Zulmo is running on this computer." "$bin" status
expect "$ZULMO_URL" "$bin" endpoint
"$bin" setup claude-code | grep -qF "\"url\":\"$ZULMO_URL\"" || fail "setup: not the running endpoint"
# The web apps reach Zulmo only at a public address, which is not there yet.
out="$("$bin" setup text chatgpt 2>&1)" && fail "setup text chatgpt without a public address: $out"
grep -qF "ChatGPT reaches Zulmo only at a public address" <<<"$out" || fail "setup text chatgpt: $out"
"$bin" test-connection | grep -Eq '^Your computer answered\. [0-9]+ ms\.$' || fail "test-connection"
expect "Zulmo has no public address yet; get one with: zulmo relay on" "$bin" relay
expect "Zulmo has no public address yet; get one with: zulmo relay on" "$bin" relay off
sock="$(ls "$XDG_RUNTIME_DIR"/zulmo-*.sock)"
[ "$(stat -c %a "$sock")" = 600 ] || fail "control socket mode $(stat -c %a "$sock")"

# A second instance on the same data folder is refused.
if "$bin" --headless --port 0 >/dev/null 2>"$ZULMO_HOME/second.err"; then fail "second instance ran"; fi
grep -q "already running" "$ZULMO_HOME/second.err" || fail "second instance: $(cat "$ZULMO_HOME/second.err")"

expect "Zulmo is running but paused, so apps cannot do jobs right now." "$bin" pause
call_status | grep -q 'Zulmo is paused' || fail "a paused server answered a tool call"
expect "Zulmo is running on this computer." "$bin" resume
call_status | grep -q 'Zulmo is paused' && fail "a resumed server refused"

expect "Computer uptime is off." "$bin" tool mac_uptime off
"$bin" tools | grep -q '^off  mac_uptime' || fail "tools does not list mac_uptime as off"
expect "Computer uptime is on." "$bin" tool mac_uptime on
expect 'Zulmo has no tool named "no_such_tool".' "$bin" tool no_such_tool on

old_key="$(cat "$ZULMO_DATA_DIR/token")"
"$bin" key --new >/dev/null || fail "key --new"
[ "$(cat "$ZULMO_DATA_DIR/token")" != "$old_key" ] || fail "the key did not change"
call_status | grep -q '"result"' || fail "the new key is not in force"

# A hand edit of the settings file is followed.
python3 - "$ZULMO_CONFIG_DIR/settings.json" <<'PY'
import json, os, sys
path = sys.argv[1]
data = json.load(open(path)) if os.path.exists(path) else {}
data["zulmoPaused"] = True
open(path + ".new", "w").write(json.dumps(data))
os.replace(path + ".new", path)
PY
expect "Zulmo is running but paused, so apps cannot do jobs right now." "$bin" status
expect "Zulmo is running on this computer." "$bin" resume

expect "Zulmo is stopped." "$bin" stop
expect "Zulmo is already stopped." "$bin" stop
"$bin" test-connection >/dev/null 2>&1 && fail "test-connection passed against a stopped server"
expect "Zulmo is stopped." "$bin" status
curl -s -o /dev/null --max-time 2 "$ZULMO_URL" && fail "the stopped server still answers"
out="$("$bin" start)" || fail "start failed"
[ "$out" = "Zulmo is running on this computer." ] || fail "start said \"$out\""

# `zulmo quit` stops the server, then the daemon ends; the command returns once it has.
expect "Zulmo has quit." "$bin" quit
status=0
wait "$ZULMO_PID" || status=$?
[ "$status" = 0 ] || fail "the daemon ended with status $status after zulmo quit"
[ ! -e "$sock" ] || fail "the control socket was left behind"
expect "Zulmo is not running." "$bin" quit
echo "control verbs ok"
