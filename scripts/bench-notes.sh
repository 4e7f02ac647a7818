#!/usr/bin/env bash
# Notes benchmark, apart from the tests: list_notes on a 10,000-note vault (20 folders, 40 MB,
# Markdown with front matter, text and HTML notes), as a client sees it (tools/call over loopback
# HTTP with the key, the daemon running zulmo-notes), against the floor of reading the same files
# with the system's own tools, measured in the same run so the ratios hold on a noisy box.
#
#   scripts/bench-notes.sh                  build/release (built when missing), 7 runs per row
#   RUNS=11 NOTES=10000 FOLDERS=20 scripts/bench-notes.sh
#   ZULMO_BIN=...                           another zulmo (zulmo-notes is taken from beside it)
#   DROP_PAGE_CACHE=1                       cold rows also drop the kernel's page cache (needs
#                                           root; slows every other program on the machine)
#
# Rows (median of RUNS, milliseconds):
#   floor: head -qn1 over every note file, grep -ril over the vault
#   zulmo-notes alone (the child, no daemon), cold and warm
#   list_notes through the daemon: all, and with a query; cold (Zulmo's title cache removed and a
#   folder touched before each call), after a change (a folder touched: the daemon's kept answer
#   dropped, the title cache as the previous call wrote it) and warm (nothing changed since the
#   previous call: the daemon answers from what it kept)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
notes=${NOTES:-10000}
folders=${FOLDERS:-20}

for tool in curl python3; do
  command -v "$tool" >/dev/null || {
    echo "bench-notes: $tool missing" >&2
    exit 2
  }
done

build=${BUILD_DIR:-$root/build/release}
if [[ -z ${ZULMO_BIN:-} ]]; then
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZULMO_BUILD_BENCHMARKS=ON \
      -DZULMO_WERROR=ON >/dev/null
  fi
  if ! log=$(cmake --build "$build" --target zulmo zulmo-notes -j2 2>&1); then
    echo "$log" >&2
    exit 1
  fi
fi
zulmo=${ZULMO_BIN:-$build/bin/zulmo}
zulmo_notes=$(dirname "$zulmo")/zulmo-notes

work=$(mktemp -d /tmp/zulmo-bench-notes.XXXXXX)
zulmo_pid=
cleanup() {
  if [[ -n $zulmo_pid ]]; then
    kill "$zulmo_pid" 2>/dev/null || true
    wait "$zulmo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the vault ---------------------------------------------------------------------------------
vault=$work/Vault
python3 - "$vault" "$notes" "$folders" <<'EOF'
import os, random, sys
vault, count, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
words = ("report plan meeting garden invoice recipe travel budget draft idea review call "
         "lunch notes project list home work book film music car school doctor").split()
def line(n):
    return " ".join(random.choice(words) for _ in range(n))
names = [f"Folder {i:02d}" for i in range(folders)]
for name in names:
    os.makedirs(os.path.join(vault, name), exist_ok=True)
for i in range(count):
    folder = os.path.join(vault, names[i % folders])
    title = f"{line(3).capitalize()} {i}"
    body = "\n".join(line(12) for _ in range(random.randint(40, 64)))  # about 4 KB a note
    kind = i % 10
    if kind < 6:
        text = (f"---\ntags: [{random.choice(words)}]\ncreated: 2025-01-01\n---\n" if kind < 3 else "")
        text += f"# {title}\n\n- [ ] {line(4)}\n- [x] {line(4)}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        text += body + f"\n\nSee [[{line(2)}]].\n"
        path = os.path.join(folder, f"{title}.md")
    elif kind < 9:
        text = f"{title}\n{body}\n"
        path = os.path.join(folder, f"{title}.txt")
    else:
        paras = "".join(f"<p>{l}</p>" for l in body.split("\n"))
        text = (f"<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                f"<meta name=\"zulmo-id\" content=\"id-{i}\">\n"
                f"<meta name=\"zulmo-created\" content=\"2025-01-01T00:00:00.000Z\">\n"
                f"<title>{title}</title>\n</head>\n<body><div><b>{title}</b></div>{paras}</body>\n</html>\n")
        path = os.path.join(folder, f"{title}.html")
    with open(path, "w") as f:
        f.write(text)
EOF
files=$(find "$vault" -type f ! -name '.*' | wc -l)
megabytes=$(du -sm --apparent-size "$vault" | cut -f1)

now_ms() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
drop_page_cache() {
  if [[ ${DROP_PAGE_CACHE:-0} == 1 ]]; then sync && echo 3 >/proc/sys/vm/drop_caches; fi
}
# time_ms COMMAND...: wall milliseconds of one run, output discarded
time_ms() {
  local start end
  start=$(now_ms)
  "$@" >/dev/null 2>&1 || true
  end=$(now_ms)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", (b - a) / 1e6 }'
}
# row LABEL BEFORE COMMAND...: the median of RUNS runs, BEFORE run ahead of each (untimed)
row() {
  local label=$1 before=$2
  shift 2
  local samples=()
  for _ in $(seq 1 "$runs"); do
    $before
    samples+=("$(time_ms "$@")")
  done
  printf '%s\n' "${samples[@]}" | median
}
nothing() { :; }

head_floor() { find "$vault" -type f ! -name '.*' -print0 | xargs -0 head -qn1; }
grep_floor() { grep -ril report "$vault"; }

# ---- Zulmo -------------------------------------------------------------------------------------
export ZULMO_DATA_DIR=$work/zulmo/data ZULMO_CONFIG_DIR=$work/zulmo/config
mkdir -p "$ZULMO_CONFIG_DIR" "$ZULMO_DATA_DIR"
# The benchmark's client is allowed Notes beforehand, as a user would have done once.
(umask 077 && printf '{"notes":"granted"}\n' >"$ZULMO_DATA_DIR/permissions.json")
python3 -c 'import json,sys; print(json.dumps({"notesPath": sys.argv[1]}))' "$vault" \
  >"$ZULMO_CONFIG_DIR/settings.json"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$zulmo" --headless --port "$port" >"$work/zulmo.out" 2>"$work/zulmo.err" &
zulmo_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
key=$(tr -d ' \t\r\n' <"$ZULMO_DATA_DIR/token")
cache_dir=$ZULMO_DATA_DIR/notes-cache
drop_zulmo_cache() {
  rm -rf "$cache_dir"
  drop_page_cache
}
# A change in the vault (a folder's times) drops the answer the daemon keeps between calls.
changed() { touch "$vault/Folder 00"; }
cold_start() {
  drop_zulmo_cache
  changed
}

call() {  # call ARGUMENTS_JSON: one list_notes tools/call; fails on anything but a result
  curl -sS --fail -o "$work/answer.json" -X POST "http://127.0.0.1:$port/mcp" \
    -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' \
    --data "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"list_notes\",\"arguments\":$1}}"
}
call_all() { call '{}'; }
call_query() { call '{"query":"report"}'; }
alone() { "$zulmo_notes" --store "$vault" --cache "$cache_dir/bench.cache" list_notes "$1"; }
alone_all() { alone '{}'; }

# The answer is checked once: every note listed, as text content.
call_all
python3 - "$work/answer.json" "$files" <<'EOF'
import json, sys
reply = json.load(open(sys.argv[1]))
result = reply["result"]
assert not result.get("isError"), result
listed = json.loads(result["content"][0]["text"])
assert len(listed) == int(sys.argv[2]), (len(listed), sys.argv[2])
EOF
answer_kb=$(($(stat -c %s "$work/answer.json") / 1024))

head_ms=$(row head nothing head_floor)
grep_ms=$(row grep nothing grep_floor)
alone_cold=$(row alone-cold cold_start alone_all)
alone_warm=$(row alone-warm nothing alone_all)
drop_zulmo_cache
all_cold=$(row all-cold cold_start call_all)
all_changed=$(row all-changed changed call_all)
call_all
all_warm=$(row all-warm nothing call_all)
query_cold=$(row query-cold cold_start call_query)
query_changed=$(row query-changed changed call_query)
call_query
query_warm=$(row query-warm nothing call_query)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "notes bench: $files notes in $folders folders, $megabytes MB; answer $answer_kb KB;" \
  "median of $runs runs; page cache $([[ ${DROP_PAGE_CACHE:-0} == 1 ]] && echo dropped || echo kept)"
printf '%-40s %10s %12s %12s\n' "row" "ms" "/ head -n1" "/ grep -ril"
print_row() { printf '%-40s %10s %12s %12s\n' "$1" "$2" "$(ratio "$2" "$head_ms")" "$(ratio "$2" "$grep_ms")"; }
print_row "floor: head -qn1 over every note" "$head_ms"
print_row "floor: grep -ril over the vault" "$grep_ms"
print_row "zulmo-notes list_notes, cold" "$alone_cold"
print_row "zulmo-notes list_notes, warm" "$alone_warm"
print_row "tools/call list_notes, cold" "$all_cold"
print_row "tools/call list_notes, after a change" "$all_changed"
print_row "tools/call list_notes, warm" "$all_warm"
print_row "tools/call list_notes query, cold" "$query_cold"
print_row "tools/call list_notes query, after a change" "$query_changed"
print_row "tools/call list_notes query, warm" "$query_warm"
