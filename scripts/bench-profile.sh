#!/usr/bin/env bash
# Where one request's time goes at one connection (or CONNS): Zulmo (release build) serves `tools/call
# mac_uptime` (or METHOD=ping, tools/list) to wrk with one connection while `perf` samples the
# whole process; prints requests per second, context switches per request, and the share of
# samples per component (kernel network and file work, the JSON, the activity record, the
# thread hand-offs). A benchmark, apart from the tests; needs perf (install-deps.sh --bench).
#
#   scripts/bench-profile.sh            METHOD=tools/call DURATION=5 CONNS=1 PEERS=~/.cache/zulmo-peers
#   ZULMO_BIN=... LOAD_BIN=...          other binaries
#   STAGES=1                            also unwinds call chains (dwarf) and prints the tool call's
#                                       cost by stage (scripts/profile-stages.py): the record's
#                                       append, the usage count, the pause check, the reply...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-5}
method=${METHOD:-tools/call}
conns=${CONNS:-1}
peers=${PEERS:-${XDG_CACHE_HOME:-$HOME/.cache}/zulmo-peers}
for tool in wrk perf; do
  command -v "$tool" >/dev/null || { echo "bench-profile: $tool missing" >&2; exit 2; }
done
source "$root/scripts/release-binaries.sh"

work=$(mktemp -d /tmp/zulmo-profile.XXXXXX)
pid=""
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true  # it writes its stores as it stops
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export ZULMO_DATA_DIR=$work/data ZULMO_CONFIG_DIR=$work/config
"$zulmo" --headless --port 0 >"$work/out" 2>"$work/err" &
pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(grep -o 'http://127\.0\.0\.1:[0-9]*/mcp' "$work/out" 2>/dev/null | sed 's/.*:\([0-9]*\)\/mcp/\1/' || true)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { cat "$work/err" >&2; exit 1; }
key=$(tr -d ' \t\r\n' <"$ZULMO_DATA_DIR/token")
case $method in
  ping) script=$peers/bench/ping.lua ;;
  tools/list) script=$root/bench/tools-list.lua ;;
  *) script=$peers/bench/tools-call.lua ;;
esac
export MCP_KEY=$key MCP_CHECK=1 MCP_CLOSE=1 MCP_COMMON_DIR=$peers/bench
url=http://127.0.0.1:$port/mcp
wrk -t1 -c1 -d1s -s "$script" "$url" >/dev/null  # warm-up

if [[ ${STAGES:-0} == 1 ]]; then
  # Call chains of a binary without frame pointers: unwound from a copy of the stack, so fewer
  # samples a second.
  perf record -q -F 1999 --call-graph dwarf,16384 -p "$pid" -o "$work/perf.data" \
    -- sleep "$duration" 2>/dev/null &
else
  perf record -q -F 4999 -g -p "$pid" -o "$work/perf.data" -- sleep "$duration" 2>/dev/null &
fi
perf_pid=$!
switches_before=$(awk '/ctxt_switches/ { s += $2 } END { print s }' /proc/"$pid"/task/*/status)
ticks_before=$(awk '{ print $14 + $15 }' /proc/"$pid"/stat)
out=$(wrk -t1 -c"$conns" -d"${duration}s" -s "$script" "$url" 2>&1 | grep '^RESULT ')
switches_after=$(awk '/ctxt_switches/ { s += $2 } END { print s }' /proc/"$pid"/task/*/status)
ticks_after=$(awk '{ print $14 + $15 }' /proc/"$pid"/stat)
wait "$perf_pid" || true
rps=$(sed -n 's/.* rps=\([0-9.]*\).*/\1/p' <<<"$out")
p50=$(sed -n 's/.* p50_us=\([0-9.]*\).*/\1/p' <<<"$out")
requests=$(awk -v r="$rps" -v d="$duration" 'BEGIN { printf "%d", r * d }')
echo "# $method at $conns connection(s): $rps req/s, p50 ${p50} us," \
  "$(awk -v a="$switches_before" -v b="$switches_after" -v n="$requests" \
    'BEGIN { printf "%.1f", (b - a) / (n > 0 ? n : 1) }') context switches per request"
# Zulmo's own CPU time per request (user and system), which the shares below divide up.
cpu_us=$(awk -v a="$ticks_before" -v b="$ticks_after" -v n="$requests" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "%.1f", (b - a) / hz * 1e6 / (n > 0 ? n : 1) }')
echo "# Zulmo CPU time per request: $cpu_us us (share, then us per request, per component)"

# Self time of each sample's leaf, grouped by what it belongs to (TOP=N also lists the N
# busiest symbols).
if [[ ${TOP:-0} -gt 0 ]]; then
  perf report -i "$work/perf.data" --no-children --sort sym --stdio -g none 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -"$TOP"
fi
perf report -i "$work/perf.data" --no-children --sort sym --stdio -g none 2>/dev/null |
  awk -v cpu="$cpu_us" '/^ +[0-9.]+%/ {
    share = $1; sub("%", "", share); sym = $0; sub(/^ +[0-9.]+% +\[[.k]\] /, "", sym)
    kernel = ($0 ~ /\[k\]/)
    group = "other (user space)"
    if (kernel) {
      group = "kernel: other"
      if (sym ~ /futex|schedule|switch|wake|pick_next|enqueue|dequeue|update_curr|psi|idle|select_task|ttwu|finish_task|_raw_spin_unlock_irq/) group = "kernel: thread switches and wake-ups"
      else if (sym ~ /tcp|inet|sock|skb|ip_|net_|__dev_queue|loopback|nf_|release_sock|lock_sock/) group = "kernel: TCP over loopback"
      else if (sym ~ /ext4|jbd2|vfs|filemap|generic_perform|file|dentry|path|inode|link_path|lookup|do_sys_open|d_alloc|mnt|copy_page_to|copy_user|rename|page_cache|folio/) group = "kernel: files"
      else if (sym ~ /epoll|ep_|poll/) group = "kernel: epoll"
      else if (sym ~ /entry_SYSCALL|syscall|do_syscall|exit_to_user|__x64/) group = "kernel: system call entry"
    } else {
      if (sym ~ /nlohmann|json|JSON/) group = "JSON parse and dump"
      else if (sym ~ /[Ss]ha256|sha256|SHA256|block_data_order/) group = "SHA-256 of the audit line"
      else if (sym ~ /malloc|free|operator new|operator delete|_int_|tcache|cfree/) group = "allocation"
      else if (sym ~ /asio|strand|scheduler|coroutine|awaitable|co_spawn/) group = "Asio scheduling and coroutines"
      else if (sym ~ /pthread_mutex|pthread_cond|__lll|futex/) group = "locks (user space)"
      else if (sym ~ /mem(cpy|move|set|cmp)|str(len|cmp)/) group = "memcpy and friends"
      else if (sym ~ /audit|Audit|usage|Usage|serialize|appendJSON/) group = "activity record and usage"
    }
    total[group] += share
  }
  END { for (g in total) printf "%6.1f%%  %6.1f us  %s\n", total[g], total[g] * cpu / 100, g }' |
  sort -rn

if [[ ${STAGES:-0} == 1 ]]; then
  echo
  "$root/scripts/profile-stages.py" "$work/perf.data" "$zulmo" "$cpu_us"
fi
