# Shared by the end-to-end checks: starts `zulmo --headless` on a free loopback port with its own
# data and settings folders, and stops it again.
#   zulmo_start BIN [SETTINGS_JSON]   sets ZULMO_URL, ZULMO_KEY, ZULMO_PID, ZULMO_HOME; the settings
#                                     file starts as SETTINGS_JSON when given
#   zulmo_stop        SIGTERM, waits, fails when the exit status is not 0
#   free_port         prints a loopback port nothing listens on
#   relay_tls_start PORT STATE_DIR LOG
#                     the relay of relay/ on local workerd over HTTPS at PORT, with the throwaway
#                     CA relay/run-local.sh makes in STATE_DIR/tls/ca.pem; sets RELAY_PID and
#                     waits until it listens
#   oauth_world_start BIN WORK, oauth_world_stop, oauth_world_enter BIN NAME
#                     zulmo at a public address of the TLS relay, with a notification server on a
#                     session bus of its own (see below)
#   fail TEXT         the relay's log (in $work) and zulmo's, then exit 1
set -euo pipefail

zulmo_start() {
  local bin="$1"
  ZULMO_HOME="$(mktemp -d /tmp/zulmo-e2e.XXXXXX)"
  export ZULMO_DATA_DIR="$ZULMO_HOME/data" ZULMO_CONFIG_DIR="$ZULMO_HOME/config"
  # The apps these checks play were allowed Reminders and Notes before; the question itself is
  # checked by ConsentTest.
  mkdir -p -m 700 "$ZULMO_DATA_DIR"
  (umask 077 && printf '{"notes":"granted","reminders":"granted"}\n' >"$ZULMO_DATA_DIR/permissions.json")
  if [ $# -ge 2 ]; then
    mkdir -p "$ZULMO_CONFIG_DIR"
    printf '%s\n' "$2" >"$ZULMO_CONFIG_DIR/settings.json"
  fi
  "$bin" --headless --port 0 >"$ZULMO_HOME/out.log" 2>"$ZULMO_HOME/err.log" &
  ZULMO_PID=$!
  for _ in $(seq 1 100); do
    ZULMO_URL="$(grep -o 'http://127\.0\.0\.1:[0-9]*/mcp' "$ZULMO_HOME/out.log" | head -1 || true)"
    [ -n "$ZULMO_URL" ] && break
    kill -0 "$ZULMO_PID" 2>/dev/null || { cat "$ZULMO_HOME/err.log" >&2; return 1; }
    sleep 0.1
  done
  [ -n "$ZULMO_URL" ] || { echo "zulmo did not print its endpoint" >&2; return 1; }
  ZULMO_KEY="$(tr -d ' \t\r\n' <"$ZULMO_DATA_DIR/token")"
  echo "zulmo pid $ZULMO_PID at $ZULMO_URL"
}

zulmo_stop() {
  kill -TERM "$ZULMO_PID"
  local status=0
  wait "$ZULMO_PID" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "zulmo exited with $status" >&2
    cat "$ZULMO_HOME/err.log" >&2
    return 1
  fi
  rm -rf "$ZULMO_HOME"
}

peers_dir() {
  local dir="${ZULMO_PEERS:-${XDG_CACHE_HOME:-$HOME/.cache}/zulmo-peers}"
  if [ ! -d "$dir/clients/node_modules" ]; then
    echo "peers not installed in $dir (scripts/test.sh installs them)" >&2
    exit 77
  fi
  echo "$dir"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

relay_tls_start() {
  local port=$1 state=$2 log=$3 end=$((SECONDS + 240))
  "$(dirname "${BASH_SOURCE[0]}")/../../relay/run-local.sh" --tls "$port" "$state" >"$log" 2>&1 &
  RELAY_PID=$!
  until grep -qs "listening on https://" "$log"; do
    kill -0 "$RELAY_PID" 2>/dev/null || { echo "the relay did not start:" >&2; cat "$log" >&2; return 1; }
    [ "$SECONDS" -le "$end" ] || { echo "the relay did not come up" >&2; return 1; }
    sleep 0.2
  done
}

# oauth_world_start BIN WORK
#   a session bus of its own in WORK with python3-dbusmock's notification server on it, the relay
#   over TLS (relay_tls_start), and `zulmo --headless` reachable at its public address; sets
#   PUBLIC (the public /mcp address), ORIGIN (its origin), RELAY_CA, NODE_ENV_ARGS (env for Node
#   clients: the CA trusted, names under .localhost on this machine) and BUS_PID, MOCK_PID,
#   RELAY_PID besides zulmo_start's. Exits 77 when a prerequisite is missing.
oauth_world_start() {
  local bin="$1" work="$2"
  local here
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  for tool in node openssl dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 77; }
  done
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    { echo "python3-dbusmock is not installed" >&2; exit 77; }
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  # No desktop: whatever opens a URL falls back to $BROWSER.
  unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
  dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
    >"$work/bus.log" 2>&1 &
  BUS_PID=$!
  /usr/bin/python3 -m dbusmock --template notification_daemon \
    -p '{"capabilities": "body actions"}' >"$work/mock.log" 2>&1 &
  MOCK_PID=$!
  local end=$((SECONDS + 30))
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null |
      grep -q true; do
    [ "$SECONDS" -le "$end" ] || { echo "the notification server did not start" >&2; return 1; }
    sleep 0.2
  done

  local port
  port="$(free_port)"
  relay_tls_start "$port" "$work/relay-state" "$work/relay.log"
  RELAY_CA="$work/relay-state/tls/ca.pem"
  zulmo_start "$bin" "{\"relayURL\": \"https://localhost:$port\", \"relayDomain\": \"relay.localhost\",
                      \"relayCAFile\": \"$RELAY_CA\"}"
  local out
  out="$("$bin" relay on)" || { echo "relay on: $out" >&2; return 1; }
  PUBLIC="$(sed -n 's/^Public address: //p' <<<"$out")"
  case "$PUBLIC" in
    "https://"*".relay.localhost:$port/mcp") ;;
    *) echo "relay on gave \"$out\"" >&2; return 1 ;;
  esac
  ORIGIN="${PUBLIC%/mcp}"
  NODE_ENV_ARGS=(NODE_EXTRA_CA_CERTS="$RELAY_CA"
    NODE_OPTIONS="--require $here/support/localhost_names.cjs")
}

# oauth_world_enter BIN NAME
#   oauth_world_start in a new folder /tmp/NAME.XXXXXX (work), with a trap that stops the world
#   and removes the folder at exit, and `fail TEXT`: the relay's and zulmo's logs, then exit 1.
oauth_world_enter() {
  work="$(mktemp -d "/tmp/$2.XXXXXX")"
  trap oauth_world_leave EXIT
  oauth_world_start "$1" "$work"
}

oauth_world_leave() {
  local status=$?
  oauth_world_stop >/dev/null 2>&1 || true
  rm -rf "$work" "${ZULMO_HOME:-/nonexistent}"
  exit "$status"
}

fail() {
  echo "FAIL: $*" >&2
  echo "--- relay log" >&2; tail -20 "$work/relay.log" >&2 || true
  echo "--- zulmo log" >&2; cat "$ZULMO_HOME/err.log" >&2 || true
  exit 1
}

# oauth_world_stop: zulmo (its exit status checked), then the relay and the bus.
oauth_world_stop() {
  local status=0
  if [ -n "${ZULMO_PID:-}" ]; then
    zulmo_stop || status=$?
    ZULMO_PID=""
  fi
  for pid in "${RELAY_PID:-}" "${MOCK_PID:-}" "${BUS_PID:-}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  RELAY_PID="" MOCK_PID="" BUS_PID=""
  return "$status"
}
