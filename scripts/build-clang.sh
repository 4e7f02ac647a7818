#!/usr/bin/env bash
# The product and its tests built with clang beside the gcc builds (build/clang, no GUI, -Werror),
# so that code only one compiler takes is found before a packager does.
#   usage: scripts/build-clang.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
