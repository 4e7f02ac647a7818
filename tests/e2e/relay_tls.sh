#!/usr/bin/env bash
# The public address end to end: the relay of relay/ on local workerd over TLS (a throwaway CA
# and a certificate for localhost and *.relay.localhost, made by run-local.sh), Zulmo registering
# and connecting through `zulmo relay on`, the SDK client and the mcp-remote bridge calling
# mac_status at the public address, a wrong key refused by Zulmo through the tunnel, the relay
# restarted under a connected Zulmo, and a second Zulmo that cannot take the name without its
# secret.
source "$(dirname "$0")/lib.sh"
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v node >/dev/null || { echo "node is not installed" >&2; exit 77; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 77; }
peers="$(peers_dir)"

work="$(mktemp -d /tmp/zulmo-relay-e2e.XXXXXX)"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
relay_pid=""
second_pid=""
cleanup() {
  local status=$?
  for pid in "$second_pid" "${ZULMO_PID:-}" "$relay_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work" "${ZULMO_HOME:-/nonexistent}"
  exit "$status"
}
trap cleanup EXIT
# until_says SECONDS TEXT COMMAND...: runs COMMAND every 0.2 s until its output holds TEXT.
until_says() {
  local limit="$1" text="$2"; shift 2
  local end=$((SECONDS + limit)) out=""
  while [ "$SECONDS" -le "$end" ]; do
    out="$("$@" 2>&1 || true)"
    case "$out" in *"$text"*) return 0 ;; esac
    sleep 0.2
  done
  fail "$* never said \"$text\"; last: $out"
}

# The relay with a CA of our own. Clients refuse a wildcard directly under "localhost", so
# public names live under relay.localhost.
port="$(free_port)"
ca="$work/relay-state/tls/ca.pem"
start_relay() {
  relay_tls_start "$port" "$work/relay-state" "$work/relay.log" || fail "the relay did not come up"
  relay_pid=$RELAY_PID
}
stop_relay() {
  kill -TERM "$relay_pid"
  wait "$relay_pid" || true
  relay_pid=""
}
start_relay

settings="{\"relayURL\": \"https://localhost:$port\", \"relayDomain\": \"relay.localhost\",
           \"relayCAFile\": \"$ca\"}"
zulmo_start "$bin" "$settings"

out="$("$bin" relay on)" || fail "relay on: $out"
public="$(sed -n 's/^Public address: //p' <<<"$out")"
case "$public" in
  "https://"*".relay.localhost:$port/mcp") ;;
  *) fail "relay on gave \"$out\"" ;;
esac
grep -qx "Connected: Your apps can reach this computer." <<<"$out" || fail "relay on: $out"
grep -qxF "Public address: $public" "$ZULMO_HOME/out.log" || fail "the daemon did not say its address"
"$bin" relay | grep -qx "Connected apps:" || fail "relay: $("$bin" relay)"
"$bin" relay | grep -qx "  No app has talked to this computer yet." || fail "relay: $("$bin" relay)"
[ "$("$bin" status)" = "Zulmo is running and reachable at $public." ] || fail "status: $("$bin" status)"
# Apps are given the public address while the tunnel is up.
[ "$("$bin" endpoint)" = "$public" ] || fail "endpoint: $("$bin" endpoint)"
"$bin" setup text chatgpt | grep -qxF "Connector URL: $public" || fail "setup text: no public address"
"$bin" setup text chatgpt | grep -qF "$ZULMO_KEY" && fail "setup text: the key at a public address"
# Apps on this computer still get the loopback address.
"$bin" setup claude-code | grep -qF "\"url\":\"http://127.0.0.1:" || fail "setup claude-code: not loopback"
[ "$(stat -c %a "$ZULMO_DATA_DIR/relay.json")" = 600 ] || fail "relay.json is not private"
grep -Eq '^Your computer answered from the internet\. [0-9]+ ms\.$' <<<"$("$bin" test-connection)" ||
  fail "test-connection: $("$bin" test-connection)"

# Real clients at the public address; they trust the CA and know that *.localhost is this machine.
node_env=(env NODE_EXTRA_CA_CERTS="$ca"
  NODE_OPTIONS="--require $here/support/localhost_names.cjs")
sdk_call() {
  local out
  out="$("${node_env[@]}" node "$peers/clients/sdk-client.mjs" "$public" "$ZULMO_KEY" mac_status)" ||
    fail "the SDK client failed: $out"
  node -e 'const o = JSON.parse(process.argv[1]);
    if (o.call.result.isError || !o.call.result.content[0].parsed.uptime_seconds) process.exit(1);' \
    "$out" || fail "mac_status through the relay: $out"
}
sdk_call
# The SDK 2.x client speaks 2026-07-28 through the tunnel as well.
"$here/support/sdk2/install.sh"
sdk2="$("${node_env[@]}" node "$here/support/sdk2/sdk2-check.mjs" "$public" "$ZULMO_KEY")" ||
  fail "the SDK 2.x client failed: $sdk2"
node -e 'const o = JSON.parse(process.argv[1]); console.log("through the relay: negotiated", o.negotiated);
  if (o.negotiated !== "2026-07-28" || o.calls[0].result.isError) process.exit(1);' "$sdk2" ||
  fail "mac_status at 2026-07-28 through the relay: $sdk2"
"$bin" relay | grep -Eq "^  zulmo-peers-sdk-client: (now|[0-9]+ seconds? ago)$" ||
  fail "the SDK client is not among the connected apps: $("$bin" relay)"
MCP_REMOTE_CONFIG_DIR="$work/mcp-remote" "${node_env[@]}" \
  "$peers/clients/mcp-remote-check.sh" "$public" "$ZULMO_KEY" mac_status >"$work/bridge.log" 2>&1 ||
  { cat "$work/bridge.log" >&2; fail "mcp-remote through the relay"; }

# A wrong key reaches Zulmo through the tunnel and is refused there with its JSON-RPC error.
host="${public#https://}"
host="${host%%/*}"
host="${host%:*}"
curl_public() {  # curl_public KEY -> "STATUS BODY"
  curl -s --max-time 20 --cacert "$ca" --resolve "$host:$port:127.0.0.1" \
    -o "$work/body" -w '%{http_code}' -X POST "$public" -H "Authorization: Bearer $1" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mac_uptime","arguments":{}}}'
  echo " $(cat "$work/body")"
}
reply="$(curl_public wrong-key)"
case "$reply" in "401 "*'"jsonrpc":"2.0"'*) ;; *) fail "wrong key gave: $reply" ;; esac

# The relay goes away and comes back on the same port and storage: Zulmo reconnects by itself.
stop_relay
until_says 15 "Trying again: Cannot reach the relay right now. Zulmo keeps trying." "$bin" relay
start_relay
until_says 60 "Connected: Your apps can reach this computer." "$bin" relay
sdk_call

# A second Zulmo that knows the name but not the secret is refused by the relay, and the name
# keeps serving the first one.
second="$work/second"
mkdir -p "$second/data" "$second/config"
chmod 700 "$second/data"
printf '%s\n' "$settings" >"$second/config/settings.json"
name="${host%%.*}"
printf '{"name":"%s","secret":"%s","enabled":true}\n' "$name" \
  "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$second/data/relay.json"
ZULMO_DATA_DIR="$second/data" ZULMO_CONFIG_DIR="$second/config" \
  "$bin" --headless --port 0 >"$second/out.log" 2>"$second/err.log" &
second_pid=$!
until_says 20 "Trying again: Cannot reach the relay right now." \
  env ZULMO_DATA_DIR="$second/data" "$bin" relay
reply="$(curl_public "$ZULMO_KEY")"
case "$reply" in "200 "*'"result"'*) ;; *) fail "the first Zulmo lost its name: $reply" ;; esac
kill "$second_pid" && wait "$second_pid" || true
second_pid=""

# Off: the tunnel closes and the relay answers for the name itself.
[ "$("$bin" relay off)" = "The public address is off." ] || fail "relay off"
grep -q '"enabled":false' "$ZULMO_DATA_DIR/relay.json" || fail "relay off was not saved"
reply="$(curl_public "$ZULMO_KEY")"
case "$reply" in "502 "*) ;; *) fail "an unconnected name gave: $reply" ;; esac

zulmo_stop
ZULMO_PID=""
stop_relay
echo "relay over TLS ok"
