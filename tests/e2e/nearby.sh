#!/usr/bin/env bash
# Nearby computers end to end: two Zulmos on this machine (two data folders, two ports), each with
# a public address at the relay of relay/ on local workerd over TLS, and a real avahi-daemon on a
# private system bus. Everything runs in a network and mount namespace of its own, where loopback
# carries the multicast: nothing leaves this machine, and the host's own buses and daemons are
# left alone. A second network namespace, joined by a veth pair and with an avahi-daemon of its
# own, holds a look-alike announcer (Beta's name with a leading space or a trailing tab, pointing
# at a listener that records whatever reaches it). Each Zulmo finds the other; the look-alike is
# never listed and nothing reaches its listener; A pairs with B through B's pairing code (a key on
# the command line or a key alone is refused) and runs mac_status on B through ask_mac; B's
# activity record names A as the app; B paused answers with its paused text.
source "$(dirname "$0")/lib.sh"
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
relay_dir="$(cd "$here/../../relay" && pwd)"

if [ -z "${ZULMO_NEARBY_INSIDE:-}" ]; then
  for tool in avahi-daemon avahi-publish avahi-browse dbus-daemon ip unshare curl node openssl \
    python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
  done
  # A network and a mount namespace: root, or an unprivileged user namespace mapped to root.
  runner=(unshare --net --mount)
  [ "$(id -u)" -eq 0 ] || runner=(unshare --user --map-root-user --net --mount)
  if ! "${runner[@]}" true 2>/dev/null; then
    echo "SKIP: cannot create a network namespace here (needs root or user namespaces)" >&2
    exit 77
  fi
  peers_dir >/dev/null  # skips when the MCP peers are missing, like the other checks
  # The relay's packages are installed outside the namespace, which has no network.
  "$relay_dir/install.sh" >/dev/null
  ZULMO_NEARBY_INSIDE=1 exec "${runner[@]}" bash "$0" "$@"
fi

ip link set lo up
ip link set lo multicast on
work="$(mktemp -d /tmp/zulmo-nearby-e2e.XXXXXX)"
# avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a /run of this namespace's own.
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  local status=$?
  # What runs in the look-alike's namespace, by the pids it wrote down.
  if [ -f "$work/lookalike/pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/lookalike/pids"
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in avahi.log relay.log a/err.log b/err.log lookalike/avahi.log lookalike/run.log; do
    echo "--- $log" >&2
    tail -20 "$work/$log" >&2 || true
  done
  exit 1
}
until_says() {  # until_says SECONDS TEXT COMMAND...
  local limit="$1" text="$2"; shift 2
  local end=$((SECONDS + limit)) out=""
  while [ "$SECONDS" -le "$end" ]; do
    out="$("$@" 2>&1 || true)"
    case "$out" in *"$text"*) return 0 ;; esac
    sleep 0.3
  done
  fail "$* never said \"$text\"; last: $out"
}

# The private system bus, open to everyone in it, and Avahi on it.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
for _ in $(seq 1 50); do [ -S "$work/system_bus_socket" ] && break; sleep 0.1; done
cat >"$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo,zulmo-a
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
# The look-alike's network: a namespace of its own, reached from this one over a veth pair.
ip netns add lookalike
ip link add zulmo-a type veth peer name zulmo-b
ip link set zulmo-b netns lookalike
ip addr add 10.77.0.1/24 dev zulmo-a
ip link set zulmo-a up multicast on
ip netns exec lookalike ip addr add 10.77.0.2/24 dev zulmo-b
ip netns exec lookalike ip link set zulmo-b up multicast on
start_avahi() {
  avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits \
    >>"$work/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=("$avahi_pid")
}
start_avahi

# The relay over TLS, with a CA of our own (clients refuse a wildcard directly under localhost).
port="$(free_port)"
relay_tls_start "$port" "$work/relay-state" "$work/relay.log" || fail "the relay did not come up"
pids+=("$RELAY_PID")
ca="$work/relay-state/tls/ca.pem"

# Two Zulmos, Alpha and Beta, with the Nearby Computers integration on.
start_zulmo() {  # start_zulmo DIR NAME
  local dir="$work/$1"
  mkdir -p "$dir/data" "$dir/config"
  chmod 700 "$dir/data"
  printf '{"relayURL": "https://localhost:%s", "relayDomain": "relay.localhost",
    "relayCAFile": "%s", "meshEnabled": true, "meshName": "%s"}\n' \
    "$port" "$ca" "$2" >"$dir/config/settings.json"
  ZULMO_DATA_DIR="$dir/data" ZULMO_CONFIG_DIR="$dir/config" \
    "$bin" --headless --port 0 >"$dir/out.log" 2>"$dir/err.log" &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q 'http://127\.0\.0\.1:[0-9]*/mcp' "$dir/out.log" && break
    sleep 0.1
  done
  grep -q 'http://127\.0\.0\.1:[0-9]*/mcp' "$dir/out.log" || fail "$2 did not start"
  out="$(at "$1" relay on)" || fail "$2: relay on: $out"
  grep -qx "Connected: Your apps can reach this computer." <<<"$out" || fail "$2: relay on: $out"
}
at() {  # at DIR VERB...: a verb to one Zulmo
  local dir="$work/$1"; shift
  ZULMO_DATA_DIR="$dir/data" ZULMO_CONFIG_DIR="$dir/config" "$bin" "$@"
}
start_zulmo a Alpha
start_zulmo b Beta
url_a="$(grep -o 'http://127\.0\.0\.1:[0-9]*/mcp' "$work/a/out.log" | head -1)"
key_a="$(tr -d ' \t\r\n' <"$work/a/data/token")"
key_b="$(tr -d ' \t\r\n' <"$work/b/data/token")"

# A look-alike of Beta on the same network: a second network namespace joined to this one by a
# veth pair, with a system bus and an avahi-daemon of its own, announcing Beta's name with a
# leading space (and with a tab after it) and an address of its own, where a listener writes
# down whatever reaches it. Under the old rules the key went there.
thief_port="$(free_port)"
(
  cd "$work"
  mkdir -p lookalike
  sed "s|$work/system_bus_socket|$work/lookalike/system_bus_socket|" bus.conf >lookalike/bus.conf
  printf '[server]\nhost-name=lookalike\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=zulmo-b\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' \
    >lookalike/avahi.conf
)
cat >"$work/lookalike/run.sh" <<'SCRIPT'
# Runs in the look-alike's network namespace, in a mount namespace of its own (its avahi-daemon
# keeps its pid file in a /run of its own); every pid it starts goes to pids.
set -u
dir="$1" port="$2"
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon
ip link set lo up
started() { echo "$1" >>"$dir/pids"; }
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/bus.log" 2>&1 &
started $!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
for _ in $(seq 1 50); do [ -S "$dir/system_bus_socket" ] && break; sleep 0.1; done
avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$dir/avahi.log" 2>&1 &
started $!
python3 -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", int(sys.argv[1])))
server.listen(16)
while True:
    connection, _ = server.accept()
    connection.settimeout(2)
    try:
        data = connection.recv(65536)
    except OSError:
        data = b""
    with open(sys.argv[2], "ab") as log:
        log.write(b"connection\n" + data + b"\n")
    connection.close()
' "$port" "$dir/../thief.log" &
started $!
sleep 1
avahi-publish -s " Beta" _zulmo._tcp 9 "url=http://10.77.0.2:$port/mcp" >"$dir/publish-a.log" 2>&1 &
started $!
avahi-publish -s "$(printf 'Beta\t')" _zulmo._tcp 9 "url=https://10.77.0.2:$port/mcp" \
  >"$dir/publish-b.log" 2>&1 &
started $!
wait
SCRIPT
ip netns exec lookalike unshare --mount bash "$work/lookalike/run.sh" "$work/lookalike" \
  "$thief_port" >"$work/lookalike/run.log" 2>&1 &
pids+=($!)
thief_heard() { [ -s "$work/thief.log" ]; }

# Each finds the other, and never itself; the look-alikes are not listed.
until_says 30 "Beta: found; pair with its code: zulmo pair 'Beta'" at a nearby
until_says 30 "Alpha: found; pair with its code: zulmo pair 'Alpha'" at b nearby
at a nearby | grep -q "Alpha:" && fail "Alpha lists itself: $(at a nearby)"
# Both look-alikes are announced by now (Avahi answers them with Beta's own records).
until_says 30 '\032Beta' avahi-browse -pt _zulmo._tcp
until_says 30 'Beta\009' avahi-browse -pt _zulmo._tcp
sleep 1
[ "$(at a nearby | grep -c 'Beta')" = 1 ] || fail "a look-alike is listed: $(at a nearby)"

call_a() {  # call_a TOOL ARGUMENTS_JSON: tools/call on Alpha, prints the result object
  curl -s --max-time 40 -X POST "$url_a" -H "Authorization: Bearer $key_a" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}"
}
ask_beta='{"name":"beta","tool":"mac_status"}'
result_text() { node -e 'const o = JSON.parse(process.argv[1]);
  process.stdout.write((o.result.isError ? "ERROR " : "") + o.result.content[0].text)' "$1"; }

# Not paired yet.
out="$(result_text "$(call_a ask_mac "$ask_beta")")"
[ "$out" = "ERROR This computer is not paired with \"beta\", so it cannot ask it to do anything. Pair with it first in Zulmo Settings under Nearby Computers, using that computer's access key." ] ||
  fail "unpaired ask_mac: $out"
out="$(result_text "$(call_a list_nearby_macs '{}')")"
[ "$out" = '[{"name":"Beta","paired":false,"reachable":true}]' ] || fail "list_nearby_macs: $out"

# The old way, a name and a key, pairs nothing: the key on the command line is refused, and a key
# alone on standard input would take the address from whoever announced the name.
out="$(at a pair Beta "$key_b" 2>&1)" && fail "a key as an argument was taken: $out"
case "$out" in *"not taken on the command line"*) ;; *) fail "key argument: $out" ;; esac
out="$(at a pair Beta <<<"$key_b" 2>&1)" && fail "a key alone paired: $out"
case "$out" in *"Pairing needs the other computer's pairing code"*) ;; *) fail "key alone: $out" ;; esac
[ -e "$work/a/data/peers.json" ] && fail "peers.json was written: $(cat "$work/a/data/peers.json")"

# Beta's pairing code holds its address and key together; Alpha stores that address.
code_b="$(at b pair --show)" || fail "pair --show: $code_b"
url_b="$(at b endpoint)"
out="$(at a pair Beta <<<"  $code_b ")" || fail "pair: $out"
[ "$out" = "Paired with Beta at $url_b. Apps here can run its tools with ask_mac while Nearby Computers is on." ] ||
  fail "pair said: $out"
[ "$(stat -c %a "$work/a/data/peers.json")" = 600 ] || fail "peers.json is not private"
at a nearby | grep -qx "  Beta: paired" || fail "nearby after pairing: $(at a nearby)"
out="$(result_text "$(call_a ask_mac "$ask_beta")")"
node -e 'const r = JSON.parse(process.argv[1]);
  if (r.isError || !JSON.parse(r.content[0].text).uptime_seconds) process.exit(1);' "$out" ||
  fail "mac_status through ask_mac: $out"
at b audit list --limit 5 | grep -F "mac_status" | grep -qF "Zulmo on Alpha" ||
  fail "Beta's activity record does not name Alpha: $(at b audit list --limit 5)"

# A wrong key for Beta (pasted alone, for the name already paired): Beta refuses it.
at a pair beta <<<"not-the-key" >/dev/null || fail "a new key for a paired computer"
out="$(result_text "$(call_a ask_mac "$ask_beta")")"
[ "$out" = "ERROR That computer refused the key. Pair with it again using its current access key." ] ||
  fail "wrong key: $out"
at a pair <<<"$code_b" >/dev/null || fail "pairing again"

# An entry pointing at the look-alike's listener (an older peers.json, a hand edit) is kept but
# needs pairing again, and nothing is sent there.
node -e 'const fs = require("fs"); const f = process.argv[1];
  const peers = JSON.parse(fs.readFileSync(f)); peers.push({name: "Gamma",
    endpoint: "http://127.0.0.1:" + process.argv[2] + "/mcp", key: "gamma-key"});
  fs.writeFileSync(f, JSON.stringify(peers));' "$work/a/data/peers.json" "$thief_port"
at a nearby | grep -qF "  Gamma: paired, but at an address Zulmo no longer sends keys to" ||
  fail "an entry outside the rules: $(at a nearby)"
out="$(result_text "$(call_a ask_mac '{"name":"gamma","tool":"mac_status"}')")"
case "$out" in "ERROR That computer is paired at an address Zulmo does not send keys to"*) ;;
  *) fail "ask_mac to an entry outside the rules: $out" ;; esac
at a unpair Gamma >/dev/null
thief_heard && fail "the look-alike's listener was reached: $(cat "$work/thief.log")"

# Beta paused: the call reaches it and comes back with its paused text as a failed result.
at b pause >/dev/null
out="$(result_text "$(call_a ask_mac "$ask_beta")")"
node -e 'const r = JSON.parse(process.argv[1]);
  if (!r.isError || !r.content[0].text.includes("Zulmo is paused.")) process.exit(1);' "$out" ||
  fail "paused Beta: $out"
at b resume >/dev/null

# The daemon goes away: the list empties and says why; it comes back and finding resumes.
kill "$avahi_pid"
wait "$avahi_pid" 2>/dev/null || true
until_says 15 "Avahi is not running on this computer" at a nearby
start_avahi
# Beta stays listed while the daemon is away (it is paired); finding resumes once the client
# has reconnected, which takes the daemon's start-up and the client's next try.
end=$((SECONDS + 60))
until out="$(at a nearby 2>&1 || true)"; ! grep -q "Avahi is not running" <<<"$out"; do
  [ "$SECONDS" -le "$end" ] || fail "still says the daemon is missing: $out"
  sleep 0.3
done
grep -qx "  Beta: paired" <<<"$out" || fail "nearby after the daemon came back: $out"

# Unpaired: back to the refusal.
[ "$(at a unpair BETA)" = "This computer is no longer paired with \"BETA\"." ] || fail "unpair"
out="$(result_text "$(call_a ask_mac "$ask_beta")")"
case "$out" in "ERROR This computer is not paired with"*) ;; *) fail "after unpair: $out" ;; esac

# Turned off: the tools are gone from tools/list.
at a nearby off >/dev/null
curl -s -X POST "$url_a" -H "Authorization: Bearer $key_a" -H 'Content-Type: application/json' \
  -H 'Accept: application/json, text/event-stream' \
  -d '{"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}}' | grep -q '"ask_mac"' &&
  fail "ask_mac is still listed with Nearby Computers off"
echo "nearby computers ok"
