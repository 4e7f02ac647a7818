#!/usr/bin/env bash
# ThreadSanitizer over the tests that exercise threads: the request service and its listener, the
# stores, the controller, the runtime and the relay. Builds only those (build/tsan, no GUI) and
# runs them; exit 1 on any data race or failure.
#   usage: scripts/test-threads.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
targets=(zulmo_service_tests zulmo_listener_tests zulmo_stores_tests zulmo_activity_tests
  zulmo_server_controller_tests zulmo_store_write_failure_tests zulmo_runtime_tests
  zulmo_relay_tests zulmo_platform_tests)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${targets[@]}"
# The executables run directly: only they were built, and each is one ctest entry anyway.
status=0
for target in "${targets[@]}"; do
  binary=$(find build/tsan -type f -name "$target" -perm -u+x | head -n 1)
  [ -n "$binary" ] || { echo "test-threads: $target was not built" >&2; exit 1; }
  echo "== $target" >&2
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" "$binary" --gtest_brief=1 || status=1
done
exit "$status"
