#!/usr/bin/env bash
# Checks what the compiler does not: every C++ file is formatted as .clang-format says, and the
# production code passes clang-tidy's fault-finding checks (.clang-tidy). Exit 1 on any finding.
#   usage: scripts/lint.sh [--format-only | --all | --deep]
# clang-tidy parses every file it checks as a compiler would, which on two cores takes longer than
# the rest of CI together. So by default it checks what changed since .ci/tidy-base, the last commit
# whose whole tree it passed: changed files, and the files that include a changed header. `--all`
# checks everything and, when clean, says which commit to record there. The static analyzer's
# checks take three times as long as all the others: `--deep` adds them (to everything).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case $mode in
  "" | --format-only | --all | --deep) ;;
  *) echo "usage: scripts/lint.sh [--format-only | --all | --deep]" >&2; exit 2 ;;
esac
scripts/install-deps.sh

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#files[@]} files" >&2
clang-format --dry-run --Werror "${files[@]}"
[ "$mode" = "--format-only" ] && exit 0

production='^(mcpkit|app|bin|gui)/.*\.cpp$'
base=$(cat .ci/tidy-base 2>/dev/null || true)
scope="every file"
if [ -z "$mode" ] && [ -n "$base" ] && git cat-file -e "$base^{commit}" 2>/dev/null; then
  mapfile -t changed < <({ git diff --name-only "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard '*.cpp' '*.h'; } | sort -u)
  targets=()
  for file in "${changed[@]}"; do
    [ -f "$file" ] || continue
    case $file in
      *.cpp) targets+=("$file") ;;
      *.h)
        [ -f "${file%.h}.cpp" ] && targets+=("${file%.h}.cpp")
        mapfile -t -O "${#targets[@]}" targets < <(git grep -l -F "#include \"$file\"" -- '*.cpp' || true)
        ;;
    esac
  done
  mapfile -t targets < <(printf '%s\n' "${targets[@]}" | grep -E "$production" | sort -u || true)
  scope="${#targets[@]} files changed since ${base:0:12}"
  if [ "${#targets[@]}" -eq 0 ]; then
    echo "clang-tidy: nothing changed since ${base:0:12}" >&2
    exit 0
  fi
  pattern="^$PWD/($(printf '%s|' "${targets[@]}" | sed 's/[.]/[.]/g; s/|$//'))\$"
else
  pattern="^$PWD/(mcpkit|app|bin|gui)/.*\\.cpp\$"
fi

checks=()
[ "$mode" = "--deep" ] || checks=(-checks=-clang-analyzer-*)
# The compilation database of the sanitizer build; configuring is enough.
cmake --preset asan >/dev/null
echo "clang-tidy: $scope" >&2
# Asio enables coroutines for g++ only unless told; tests, fuzzers and benchmarks are left out.
run-clang-tidy -p build/asan -quiet -j "$(nproc)" "${checks[@]}" \
  -extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1 "$pattern" >build/clang-tidy.log 2>&1 || {
  grep -E 'warning:|error:' build/clang-tidy.log | sort -u >&2
  echo "clang-tidy found problems (build/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean${checks[*]:+ (without the analyzer; --deep runs it)}" >&2
if [ "$scope" = "every file" ] && git diff --quiet HEAD 2>/dev/null; then
  echo "the whole tree is clean at $(git rev-parse HEAD): it may go into .ci/tidy-base" >&2
fi
