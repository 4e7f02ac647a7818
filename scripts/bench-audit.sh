#!/usr/bin/env bash
# Times verifyChain() and report(100) on audit logs of 100,000 and 1,000,000 entries against
# sha256sum of the same file (the floor for reading and hashing those bytes), in one run; then the
# report the Activity pane repeats after each new entry, with only this log writing the file
# ("again") and with another writer touching it before each report ("touched"), as the median of
# REPEATS reports in one process.
#
#   scripts/bench-audit.sh            build dir: build/release (override with BUILD_DIR)
#   RUNS=7 SIZES="100000" scripts/bench-audit.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
runs=${RUNS:-5}
repeats=${REPEATS:-21}
sizes=${SIZES:-"100000 1000000"}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZULMO_BUILD_BENCHMARKS=ON \
  >/dev/null
if ! log=$(cmake --build "$build" --target zulmo_audit_bench -j2 2>&1); then
  echo "$log" >&2
  exit 1
fi
bench=$build/bench/zulmo_audit_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall time in seconds of $runs runs of the command, the whole process included.
best_of() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end elapsed
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    elapsed=$(( end - start ))
    if [[ -z $best || $elapsed -lt $best ]]; then best=$elapsed; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Each contender with every core, then all of them pinned to one core (verification splits lines
# over the cores it has; sha256sum uses one).
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c 0); fi

printf '%-8s %-10s %8s %10s %10s %10s %8s %8s %10s %10s %8s\n' cores entries MB sha256sum verify \
  report verify/ report/ again touched again/
for n in $sizes; do
  file=$work/audit-$n.jsonl
  "$bench" generate "$file" "$n"
  "$bench" verify "$file" | grep -q '^intact' || { echo "generated log does not verify" >&2; exit 1; }
  cat "$file" >/dev/null  # warm the page cache for every contender alike
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1048576 }')
  for cores in all one; do
    prefix=()
    if [[ $cores == one ]]; then
      if [[ ${#pin[@]} -eq 0 ]]; then continue; fi
      prefix=("${pin[@]}")
    fi
    sha=$(best_of "${prefix[@]}" sha256sum "$file")
    verify=$(best_of "${prefix[@]}" "$bench" verify "$file")
    report=$(best_of "${prefix[@]}" "$bench" report "$file" 100)
    # On a copy: the repeated reports append to the log.
    cp "$file" "$work/repeat.jsonl"
    again=$("${prefix[@]}" "$bench" repeat "$work/repeat.jsonl" "$repeats" own | awk '{ print $NF }')
    cp "$file" "$work/repeat.jsonl"
    touched=$("${prefix[@]}" "$bench" repeat "$work/repeat.jsonl" "$repeats" outside |
      awk '{ print $NF }')
    rm -f "$work/repeat.jsonl"
    printf '%-8s %-10s %8s %10s %10s %10s %8s %8s %10s %10s %8s\n' "$cores" "$n" "$mb" "$sha" \
      "$verify" "$report" "$(ratio "$verify" "$sha")" "$(ratio "$report" "$sha")" "$again" \
      "$touched" "$(awk -v a="$again" -v b="$sha" 'BEGIN { printf "%.4f", a / b }')"
  done
  rm -f "$file"
done
