#!/usr/bin/env bash
# Checks what the compiler does not: every C++ file is formatted as .clang-format says, and the
# production code passes clang-tidy's fault-finding checks (.clang-tidy). Exit 1 on any finding.
#   usage: scripts/lint.sh [--format-only | --deep]
# Without --deep the static analyzer's checks are left out: on two cores they take three times
# as long as all the others together, so CI runs the rest and `--deep` runs everything.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case $mode in
  "" | --format-only | --deep) ;;
  *) echo "usage: scripts/lint.sh [--format-only | --deep]" >&2; exit 2 ;;
esac
scripts/install-deps.sh

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#files[@]} files" >&2
clang-format --dry-run --Werror "${files[@]}"
[ "$mode" = "--format-only" ] && exit 0

checks=()
[ "$mode" = "--deep" ] || checks=(-checks=-clang-analyzer-*)
# The compilation database of the sanitizer build; configuring is enough.
cmake --preset asan >/dev/null
# Asio enables coroutines for g++ only unless told; tests, fuzzers and benchmarks are left out.
run-clang-tidy -p build/asan -quiet -j "$(nproc)" "${checks[@]}" \
  -extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1 \
  '^'"$PWD"'/(mcpkit|app|bin|gui)/.*\.cpp$' >build/clang-tidy.log 2>&1 || {
  grep -E 'warning:|error:' build/clang-tidy.log | sort -u >&2
  echo "clang-tidy found problems (build/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean${checks[*]:+ (without the analyzer; --deep runs it)}" >&2
