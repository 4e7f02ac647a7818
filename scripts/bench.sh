#!/usr/bin/env bash
# Whole-process benchmark, apart from the tests: Zulmo beside the node peer server (TypeScript
# SDK) of ../shared/peers and an nginx static answer (the ceiling for one request per connection
# on this machine), all on loopback, measured in the same run so the ratios hold on a noisy box.
#
#   scripts/bench.sh                 build/release (built when missing), 3 s per run, 1 run
#   REPEATS=3 DURATION=5s scripts/bench.sh
#   ZULMO_BIN=... LOAD_BIN=...       other binaries (zulmo, zulmo_load)
#   CONCURRENCY="1 16 64" STARTUPS=5 PEERS=~/.cache/zulmo-peers
#
# Rows: ping, tools/list and tools/call mac_uptime at each concurrency, one request per TCP
# connection (wrk, "Connection: close"; MCP_CHECK=1 so every 200 must carry a JSON-RPC result).
# Then Zulmo's tools/call at 2026-07-28 (per-request _meta and mirrored headers) beside the same
# call at 2025-11-25, runs alternating (the node peer speaks only the older revision).
# Then tools/call with an OAuth access token (scripts/oauth-token.py) beside the same call with
# the access key, runs alternating: the token's check is a hash lookup, no slower than the key's.
# Then peak memory (VmHWM) idle and under load, and start-up time to the first answered ping
# (median of STARTUPS spawns, measured by zulmo_load from the spawn).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-3s}
repeats=${REPEATS:-1}
concurrency=${CONCURRENCY:-1 16 64}
startups=${STARTUPS:-5}
peers=${PEERS:-${XDG_CACHE_HOME:-$HOME/.cache}/zulmo-peers}

for tool in wrk nginx node curl; do
  command -v "$tool" >/dev/null || {
    echo "bench: $tool missing (PEERS_BENCH=1 ../shared/peers/install.sh installs it)" >&2
    exit 2
  }
done
[[ -f $peers/node-server/server.mjs && -d $peers/node-server/node_modules ]] || {
  echo "bench: peers not installed in $peers (../shared/peers/install.sh)" >&2
  exit 2
}

source "$root/scripts/release-binaries.sh"

work=$(mktemp -d /tmp/zulmo-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$peers/bench/nginx-ceiling.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {  # wait_for PORT: until something accepts on 127.0.0.1:PORT (5 s at most)
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: nothing listens on $1" >&2
  exit 1
}
kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }
time_wait() { ss -Htan state time-wait 2>/dev/null | wc -l; }

# ---- the three servers -------------------------------------------------------------------------
export ZULMO_DATA_DIR=$work/zulmo/data ZULMO_CONFIG_DIR=$work/zulmo/config
zulmo_port=$(free_port)
"$zulmo" --headless --port "$zulmo_port" >"$work/zulmo.out" 2>"$work/zulmo.err" &
zulmo_pid=$!
pids+=("$zulmo_pid")
wait_for "$zulmo_port"
zulmo_key=$(tr -d ' \t\r\n' <"$ZULMO_DATA_DIR/token")

peer_key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
peer_port=$(free_port)
(cd "$peers/node-server" && exec node server.mjs "$peer_port" "$peer_key") \
  >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
pids+=("$peer_pid")
wait_for "$peer_port"

nginx_port=$(free_port)
"$peers/bench/nginx-ceiling.sh" start "$nginx_port" 1 >/dev/null
wait_for "$nginx_port"

sleep 1
zulmo_idle=$(kib "$zulmo_pid" VmRSS)
peer_idle=$(kib "$peer_pid" VmRSS)

# ---- throughput and latency --------------------------------------------------------------------
export MCP_CHECK=1 MCP_CLOSE=1 MCP_COMMON_DIR=$peers/bench
script_of() {
  case $1 in
    ping) echo "$peers/bench/ping.lua" ;;
    tools/list) echo "$root/bench/tools-list.lua" ;;
    tools/call) echo "$peers/bench/tools-call.lua" ;;
    tools/call-2026) echo "$root/bench/tools-call-2026.lua" ;;
  esac
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p"; }

# run URL KEY SCRIPT CONNS: median rps, p50 ms, p99 ms and summed errors over $repeats runs.
run() {
  local url=$1 key=$2 script=$3 conns=$4 threads=2 out=""
  ((conns < 2)) && threads=1
  for _ in $(seq 1 "$repeats"); do
    out+="$(MCP_KEY=$key wrk -t"$threads" -c"$conns" -d"$duration" --timeout 5s -s "$script" \
      "$url" 2>&1 | grep '^RESULT ')"$'\n'
  done
  local errors
  errors=$(for k in err_connect err_read err_write err_status err_timeout bad_body; do
    printf '%s' "$out" | field "$k"
  done | awk '{ s += $1 } END { print s + 0 }')
  printf '%s %s %s %s\n' "$(printf '%s' "$out" | field rps | median)" \
    "$(printf '%s' "$out" | field p50_us | median)" "$(printf '%s' "$out" | field p99_us | median)" \
    "$errors"
}

# Warm-up, and a check that each server answers what the scripts send.
for target in "http://127.0.0.1:$zulmo_port/mcp $zulmo_key" "http://127.0.0.1:$peer_port/mcp $peer_key"; do
  set -- $target
  for method in ping tools/list tools/call; do
    read -r _ _ _ errors < <(duration=1s repeats=1 run "$1" "$2" "$(script_of "$method")" 4)
    if ((errors > 0)); then echo "bench: $1 fails $method ($errors errors)" >&2; exit 1; fi
  done
done

read -r _ _ _ errors < <(duration=1s repeats=1 run "http://127.0.0.1:$zulmo_port/mcp" "$zulmo_key" \
  "$(script_of tools/call-2026)" 4)
if ((errors > 0)); then echo "bench: zulmo fails tools/call at 2026-07-28 ($errors errors)" >&2; exit 1; fi

echo "# $(nproc) cores, $(date -u +%FT%TZ), wrk ${duration} x ${repeats} per cell (median), one request per connection"
echo "# Zulmo $zulmo; node peer $(node --version) (TypeScript SDK); nginx $(nginx -v 2>&1 | sed 's/.*\///'), 1 worker"
printf '%-11s %5s | %8s %7s %7s | %8s %7s %7s | %8s | %10s %11s\n' method conns zulmo_rps p50_ms \
  p99_ms peer_rps p50_ms p99_ms nginx_rps zulmo/peer zulmo/nginx
ms() { awk -v u="$1" 'BEGIN { printf "%.2f", u / 1000 }'; }
total_errors=0
for method in ping tools/list tools/call; do
  script=$(script_of "$method")
  for c in $concurrency; do
    if (($(time_wait) > 20000)); then sleep 5; fi
    read -r z_rps z_p50 z_p99 z_err < <(run "http://127.0.0.1:$zulmo_port/mcp" "$zulmo_key" "$script" "$c")
    read -r p_rps p_p50 p_p99 p_err < <(run "http://127.0.0.1:$peer_port/mcp" "$peer_key" "$script" "$c")
    read -r n_rps _ _ n_err < <(run "http://127.0.0.1:$nginx_port/mcp" x "$script" "$c")
    total_errors=$((total_errors + z_err + p_err + n_err))
    label=$method
    [[ $method == tools/call ]] && label="call uptime"
    printf '%-11s %5s | %8.0f %7s %7s | %8.0f %7s %7s | %8.0f | %10s %11s\n' "$label" "$c" \
      "$z_rps" "$(ms "$z_p50")" "$(ms "$z_p99")" "$p_rps" "$(ms "$p_p50")" "$(ms "$p_p99")" \
      "$n_rps" "$(awk -v a="$z_rps" -v b="$p_rps" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$z_rps" -v b="$n_rps" 'BEGIN { printf "%.3f", a / b }')"
  done
done

echo
printf '%-11s %5s | %8s %7s %7s | %8s %7s %7s | %10s\n' method conns 2025_rps p50_ms p99_ms \
  2026_rps p50_ms p99_ms 2026/2025
for c in $concurrency; do
  if (($(time_wait) > 20000)); then sleep 5; fi
  # Alternating runs, so that a busy moment of the machine falls on both revisions alike.
  old_out="" new_out=""
  for _ in $(seq 1 "$repeats"); do
    old_out+="$(repeats=1 run "http://127.0.0.1:$zulmo_port/mcp" "$zulmo_key" \
      "$(script_of tools/call)" "$c")"$'\n'
    new_out+="$(repeats=1 run "http://127.0.0.1:$zulmo_port/mcp" "$zulmo_key" \
      "$(script_of tools/call-2026)" "$c")"$'\n'
  done
  cell() { printf '%s' "$1" | awk -v k="$2" 'NF { print $k }' | median; }
  o_rps=$(cell "$old_out" 1) n_rps=$(cell "$new_out" 1)
  total_errors=$((total_errors + $(printf '%s%s' "$old_out" "$new_out" | awk 'NF { s += $4 } END { print s + 0 }')))
  printf '%-11s %5s | %8.0f %7s %7s | %8.0f %7s %7s | %10s\n' "call uptime" "$c" \
    "$o_rps" "$(ms "$(cell "$old_out" 2)")" "$(ms "$(cell "$old_out" 3)")" \
    "$n_rps" "$(ms "$(cell "$new_out" 2)")" "$(ms "$(cell "$new_out" 3)")" \
    "$(awk -v a="$n_rps" -v b="$o_rps" 'BEGIN { printf "%.2f", a / b }')"
done

oauth_token=$("$root/scripts/oauth-token.py" "$zulmo_port" "$zulmo_key")
read -r _ _ _ errors < <(duration=1s repeats=1 run "http://127.0.0.1:$zulmo_port/mcp" "$oauth_token" \
  "$(script_of tools/call)" 4)
if ((errors > 0)); then echo "bench: zulmo fails tools/call with an OAuth token ($errors errors)" >&2; exit 1; fi
echo
printf '%-11s %5s | %8s %7s %7s | %8s %7s %7s | %10s\n' method conns key_rps p50_ms p99_ms \
  token_rps p50_ms p99_ms token/key
for c in $concurrency; do
  if (($(time_wait) > 20000)); then sleep 5; fi
  key_out="" token_out=""
  for _ in $(seq 1 "$repeats"); do
    key_out+="$(repeats=1 run "http://127.0.0.1:$zulmo_port/mcp" "$zulmo_key" \
      "$(script_of tools/call)" "$c")"$'\n'
    token_out+="$(repeats=1 run "http://127.0.0.1:$zulmo_port/mcp" "$oauth_token" \
      "$(script_of tools/call)" "$c")"$'\n'
  done
  k_rps=$(cell "$key_out" 1) t_rps=$(cell "$token_out" 1)
  total_errors=$((total_errors + $(printf '%s%s' "$key_out" "$token_out" | awk 'NF { s += $4 } END { print s + 0 }')))
  printf '%-11s %5s | %8.0f %7s %7s | %8.0f %7s %7s | %10s\n' "call uptime" "$c" \
    "$k_rps" "$(ms "$(cell "$key_out" 2)")" "$(ms "$(cell "$key_out" 3)")" \
    "$t_rps" "$(ms "$(cell "$token_out" 2)")" "$(ms "$(cell "$token_out" 3)")" \
    "$(awk -v a="$t_rps" -v b="$k_rps" 'BEGIN { printf "%.2f", a / b }')"
done
echo "# errors (transport, non-200, or a 200 without a result) over all runs: $total_errors"

zulmo_peak=$(kib "$zulmo_pid" VmHWM)
peer_peak=$(kib "$peer_pid" VmHWM)
"$peers/bench/nginx-ceiling.sh" stop >/dev/null
kill "$zulmo_pid" "$peer_pid"
wait "$zulmo_pid" "$peer_pid" 2>/dev/null || true
pids=()

# ---- start-up: spawn to the first answered ping ------------------------------------------------
startup() {  # startup KEY PORT COMMAND...: median ms of $startups spawns
  local key=$1 port=$2
  shift 2
  for _ in $(seq 1 "$startups"); do
    "$load" --port "$port" --key "$key" --startup -- "$@" | field ms
  done | median
}
export ZULMO_DATA_DIR=$work/startup/data ZULMO_CONFIG_DIR=$work/startup/config
port=$(free_port)
startup_key=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
mkdir -p -m 700 "$ZULMO_DATA_DIR"
(umask 077 && echo "$startup_key" >"$ZULMO_DATA_DIR/token")
zulmo_start=$(startup "$startup_key" "$port" "$zulmo" --headless --port "$port" 2>/dev/null)
port=$(free_port)
peer_start=$(startup "$peer_key" "$port" node "$peers/node-server/server.mjs" "$port" "$peer_key" 2>/dev/null)

printf '\n%-34s %12s %12s %10s\n' "" zulmo "node peer" zulmo/peer
printf '%-34s %12s %12s %10s\n' "memory idle (VmRSS, KiB)" "$zulmo_idle" "$peer_idle" \
  "$(awk -v a="$zulmo_idle" -v b="$peer_idle" 'BEGIN { printf "%.2f", a / b }')"
printf '%-34s %12s %12s %10s\n' "memory peak under load (VmHWM, KiB)" "$zulmo_peak" "$peer_peak" \
  "$(awk -v a="$zulmo_peak" -v b="$peer_peak" 'BEGIN { printf "%.2f", a / b }')"
printf '%-34s %12s %12s %10s\n' "start-up to first answer (ms)" "$zulmo_start" "$peer_start" \
  "$(awk -v a="$zulmo_start" -v b="$peer_start" 'BEGIN { printf "%.3f", a / b }')"
((total_errors == 0))
