# Sourced by the whole-process scripts: sets `zulmo` and `load` to the release binaries, building
# them into $BUILD_DIR (default build/release) when ZULMO_BIN or LOAD_BIN does not name them.
build=${BUILD_DIR:-$root/build/release}
if [[ -z ${ZULMO_BIN:-} || -z ${LOAD_BIN:-} ]]; then
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZULMO_BUILD_BENCHMARKS=ON \
      -DZULMO_WERROR=ON >/dev/null
  fi
  if ! log=$(cmake --build "$build" --target zulmo zulmo_load -j2 2>&1); then
    echo "$log" >&2
    exit 1
  fi
fi
zulmo=${ZULMO_BIN:-$build/bin/zulmo}
load=${LOAD_BIN:-$build/bench/zulmo_load}
