#!/usr/bin/env bash
# The load-and-fault suite: not part of scripts/test.sh. Loopback only; every step is bounded.
#
#   (a) CLIENTS concurrent clients send REQUESTS mixed tools/call, tools/list, initialize and ping
#       requests: every answer checked, then the audit chain verifies, seq runs 1..n, every
#       acknowledged call is audited once, usage equals the audited calls, clients.json loads.
#   (b) the same load while the server is killed with SIGKILL at a random moment and restarted
#       on the same data folder, ROUNDS times: after every round the chain verifies, every store
#       file loads, no acknowledged call is missing from the record, usage is not behind it.
#   (c) connections that never finish a request, alongside normal clients: idle ones below and
#       beyond the connection cap, half requests reopened as soon as they are closed, and a
#       server with a low descriptor limit. Every normal request must be answered within
#       C_TIMEOUT_MS; the figures show how the server degrades.
#
#   scripts/load-test.sh                     all parts (build/release, built when missing)
#   PARTS="a c" scripts/load-test.sh         some parts
#   ZULMO_BIN=... LOAD_BIN=...               other binaries (zulmo, zulmo_load)
#   REQUESTS=20000 CLIENTS=64 ROUNDS=20 C_REQUESTS=3000 C_TIMEOUT_MS=10000 IDLE_DEADLINE_WAIT=1
#
# Prints figures; the exit status is 1 when any check failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
parts=${PARTS:-"a b c"}
requests=${REQUESTS:-20000}
clients=${CLIENTS:-64}
rounds=${ROUNDS:-20}
c_timeout=${C_TIMEOUT_MS:-10000}
c_requests=${C_REQUESTS:-3000}
idle_deadline_wait=${IDLE_DEADLINE_WAIT:-1}

source "$root/scripts/release-binaries.sh"
check="$root/scripts/load-test-check.py"

work=$(mktemp -d /tmp/zulmo-load.XXXXXX)
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
violation() {
  echo "VIOLATION $*" >&2
  failures=$((failures + 1))
}

# start_server HOME [ulimit -n]: serves HOME/data with settings in HOME/config; sets server_pid
# and port.
start_server() {
  local home=$1 limit=${2:-}
  mkdir -p "$home"
  rm -f "$home/out.log"  # the port of an earlier run must not be taken for this one
  # The load reads reminders: allowed up front, as the person would have answered the question.
  if [[ ! -e $home/data/permissions.json ]]; then
    mkdir -p -m 700 "$home/data"
    (umask 077 && printf '{"notes":"granted","reminders":"granted"}\n' >"$home/data/permissions.json")
  fi
  (
    export ZULMO_DATA_DIR="$home/data" ZULMO_CONFIG_DIR="$home/config"
    if [[ -n $limit ]]; then ulimit -n "$limit"; fi
    exec "$zulmo" --headless --port 0 >"$home/out.log" 2>>"$home/err.log"
  ) &
  server_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(grep -o 'http://127\.0\.0\.1:[0-9]*/mcp' "$home/out.log" 2>/dev/null |
      sed 's/.*:\([0-9]*\)\/mcp/\1/' || true)
    [[ -n $port ]] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$home/err.log" >&2
  echo "zulmo did not start" >&2
  exit 1
}

stop_server() {
  local status=0
  kill -TERM "$server_pid"
  wait "$server_pid" || status=$?
  server_pid=""
  if ((status != 0)); then violation "zulmo exited with $status on SIGTERM"; fi
}

# verify_chain HOME: prints what `zulmo audit verify` says; fails unless it exits 0 with Verified.
verify_chain() {
  local home=$1 out status=0
  out=$(ZULMO_DATA_DIR="$home/data" ZULMO_CONFIG_DIR="$home/config" "$zulmo" audit verify) ||
    status=$?
  echo "$out"
  ((status == 0)) && [[ $out == Verified* ]]
}

field() { sed -n "s/.*[ ]$1=\([^ ]*\).*/\1/p" | head -1; }

run_load() {  # run_load SECONDS ARGS...: the load client, bounded in time
  local limit=$1
  shift
  timeout --signal=KILL "$limit" "$load" --port "$port" --key-file "$home/data/token" "$@"
}

# ---- (a) ---------------------------------------------------------------------------------------
part_a() {
  echo "== (a) $clients clients, $requests mixed requests"
  home=$work/a
  start_server "$home"
  local out status=0
  out=$(run_load 600 --clients "$clients" --requests "$requests" --marker a \
    --acked "$home/acked") || status=$?
  echo "$out"
  ((status == 0)) || violation "(a) load client exit $status"
  stop_server
  verify_chain "$home" || violation "(a) audit verify"
  python3 "$check" "$home/data" exact "$home/acked" || violation "(a) store check"
}

# ---- (b) ---------------------------------------------------------------------------------------
part_b() {
  echo "== (b) $rounds rounds of the same load, killed with SIGKILL at a random moment"
  home=$work/b
  local acked_files=() total_acked=0 total_unacked=0
  printf '%-6s %9s %9s %9s %12s  %s\n' round kill_ms answered acked unacked "after restart"
  for round in $(seq 1 "$rounds"); do
    start_server "$home"
    local kill_ms=$((200 + RANDOM % 1300))
    touch "$home/acked.$round" "$home/acked.$round.unacked"
    run_load 120 --clients "$clients" --requests "$requests" --marker "b$round" --until-down \
      --acked "$home/acked.$round" >"$home/load.$round" 2>"$home/load-err.$round" &
    local load_pid=$!
    sleep "$(awk -v ms="$kill_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -KILL "$server_pid"
    { wait "$server_pid"; } 2>/dev/null || true
    server_pid=""
    local status=0
    wait "$load_pid" || status=$?
    cat "$home/load-err.$round" >&2
    ((status == 0)) || violation "(b) round $round: load client exit $status"
    acked_files+=("$home/acked.$round")
    local answered acked unacked verdict
    answered=$(field answered <"$home/load.$round")
    acked=$(wc -l <"$home/acked.$round")
    unacked=$(wc -l <"$home/acked.$round.unacked")
    total_acked=$((total_acked + acked))
    total_unacked=$((total_unacked + unacked))
    verdict=$(verify_chain "$home") || violation "(b) round $round: audit verify: $verdict"
    if ! python3 "$check" "$home/data" crash "${acked_files[@]}" >"$home/check.$round"; then
      violation "(b) round $round: store check"
    fi
    if ! ZULMO_DATA_DIR="$home/data" ZULMO_CONFIG_DIR="$home/config" "$zulmo" stats \
      >/dev/null; then
      violation "(b) round $round: zulmo stats cannot read the stores"
    fi
    printf '%-6s %9s %9s %9s %12s  %s | %s\n' "$round" "$kill_ms" "$answered" "$acked" \
      "$unacked" "$verdict" "$(cut -d' ' -f2- "$home/check.$round")"
  done
  # The server still starts and serves on what the kills left behind.
  start_server "$home"
  local status=0
  run_load 120 --clients 8 --requests 200 --marker bfinal --acked "$home/acked.final" \
    >/dev/null || status=$?
  ((status == 0)) || violation "(b) load after the last restart failed"
  stop_server
  verify_chain "$home" || violation "(b) audit verify after the last run"
  python3 "$check" "$home/data" crash "${acked_files[@]}" "$home/acked.final" ||
    violation "(b) final store check"
  echo "(b) calls acknowledged over all rounds: $total_acked; sent without an answer: $total_unacked"
}

# ---- (c) ---------------------------------------------------------------------------------------
# c_case NAME IDLE_ARGS...: normal clients alongside idle connections; prints one row.
c_case() {
  local name=$1 limit=$2
  shift 2
  home=$work/c-$name
  start_server "$home" "$limit"
  local out status=0 wait_close=0
  if [[ $name == idle-500 && $idle_deadline_wait == 1 ]]; then wait_close=40000; fi
  out=$(run_load 180 --clients 16 --requests "$c_requests" --marker "c" --timeout-ms "$c_timeout" \
    --idle-wait-close-ms "$wait_close" --acked "$home/acked" "$@" 2>"$home/load-err") ||
    status=$?
  ((status == 0)) || violation "(c) $name: normal clients not served ($(head -3 "$home/load-err"))"
  stop_server
  verify_chain "$home" >/dev/null || violation "(c) $name: audit verify"
  python3 "$check" "$home/data" exact "$home/acked" >/dev/null || violation "(c) $name: store check"
  local line idle
  line=$(grep '^LOAD' <<<"$out")
  idle=$(grep '^IDLE' <<<"$out" || true)
  printf '%-22s %8s %6s %8s %8s %9s %9s | idle %s/%s closed %s (after %s-%s s)\n' "$name" \
    "$(field answered <<<"$line")" "$(field failed <<<"$line")" "$(field rps <<<"$line")" \
    "$(grep '^LATENCY' <<<"$out" | field p50_ms)" "$(grep '^LATENCY' <<<"$out" | field p99_ms)" \
    "$(grep '^LATENCY' <<<"$out" | field max_ms)" "$(field opened <<<"$idle")" \
    "$(field open_failed <<<"$idle")" "$(field closed_by_server <<<"$idle")" \
    "$(field closed_after_min_s <<<"$idle")" "$(field closed_after_max_s <<<"$idle")"
}

part_c() {
  echo "== (c) 16 normal clients x $c_requests requests alongside connections that never finish"
  printf '%-22s %8s %6s %8s %8s %9s %9s | %s\n' case answered failed rps p50_ms p99_ms max_ms \
    "idle opened/failed, closed by the server"
  c_case baseline ""
  c_case idle-500 "" --idle 500
  c_case idle-2000-over-cap "" --idle 2000
  c_case half-2000-reopened "" --idle 2000 --idle-mode partial --idle-reopen
  c_case fd-limit-512-idle-1000 512 --idle 1000 --idle-reopen
}

for part in $parts; do "part_$part"; done
if ((failures > 0)); then
  echo "load-test: $failures violation(s)" >&2
  exit 1
fi
echo "load-test: all checks passed"
