#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset, clang with sanitizers) and runs each one for a
# while on a scratch copy of its seeds in fuzz/corpus, so the committed corpus never grows.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET=60] [TARGET...]     (default: every target)
#
# Findings (crash-*, leak-*, timeout-*, oom-* inputs and the run's log) land in
# fuzz/findings/<target>/. Exits non-zero when any target found something. JOBS sets the build's
# parallelism; FUZZ_BUILD_DIR names an already configured build folder to use instead of build/fuzz.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET=60] [TARGET...]" >&2
  exit 2
fi

all_targets=(http_request json_rpc relay_frame json_value encoding audit_lines audit_file clients_file
             disabled_tools_file usage_file token_file settings_file reminders_ics note_file)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")

cd "$repo"
scripts/install-deps.sh
build="${FUZZ_BUILD_DIR:-$repo/build/fuzz}"
[ -n "${FUZZ_BUILD_DIR:-}" ] || cmake --preset fuzz >/dev/null
cmake --build "$build" --parallel "${JOBS:-2}" --target "${targets[@]/#/fuzz_}"

# The targets that go through files keep them here; a tmpfs spares the disk.
scratch_root="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root=/dev/shm

dictionary_for() {
  case "$1" in
    http_request) echo http ;;
    json_rpc | relay_frame | json_value | clients_file | disabled_tools_file | usage_file | settings_file) echo json ;;
    audit_lines | audit_file) echo audit ;;
    reminders_ics) echo ics ;;
    note_file) echo notes ;;
  esac
}

failed=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "$target: no such fuzz target" >&2; failed=1; continue; }

  work="$(mktemp -d "$scratch_root/zulmo-fuzz-$target.XXXXXX")"
  mkdir -p "$work/corpus"
  cp -r "$repo/fuzz/corpus/$target/." "$work/corpus/"
  findings="$repo/fuzz/findings/$target"
  mkdir -p "$findings"
  log="$work/log"

  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  dictionary="$(dictionary_for "$target")"
  [ -n "$dictionary" ] && options+=(-dict="$repo/fuzz/dict/$dictionary.dict")

  status=0
  TMPDIR="$work" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$binary" "${options[@]}" "$work/corpus" >"$log" 2>&1 || status=$?

  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  coverage="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
  count="$(find "$findings" -maxdepth 1 -type f | wc -l)"
  if [ "$status" -ne 0 ] || [ "$count" -gt 0 ]; then
    cp "$log" "$findings/run.log"
    failed=1
    echo "$target: FINDING (exit $status) after $(final_stat number_of_executed_units) executions;" \
         "inputs and log in fuzz/findings/$target/"
    grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|invariant broken' \
      "$log" || true
  else
    rmdir "$findings"
    echo "$target: ${seconds} s, $(final_stat number_of_executed_units) executions" \
         "($(final_stat average_exec_per_sec)/s), ${coverage:-cov: ?}, $(final_stat new_units_added) new units," \
         "peak $(final_stat peak_rss_mb) MB, findings 0"
  fi
  rm -rf "$work"
done
rmdir "$repo/fuzz/findings" 2>/dev/null || true
exit "$failed"
