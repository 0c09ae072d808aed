#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test: the whole suite in the normal
# build, then the tests labelled for them under ASan+UBSan and under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
# Most tests wait (on sockets, timers, child programs, the message loop): three per core keep
# the cores busy.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 3))}
# Tests labelled `realtime` judge real-time behaviour (two hosts playing in step, a display tick)
# and run alone for it; on a machine loaded on purpose, TEST_EXCLUDE_LABEL=realtime leaves them out.
exclude=()
if [ -n "${TEST_EXCLUDE_LABEL:-}" ]; then
  exclude=(-LE "$TEST_EXCLUDE_LABEL")
fi

run_config() {   # <build dir> <ctest label or empty> <cmake args...>
  local dir=$1 label=$2; shift 2
  bash scripts/configure.sh "$dir" "$@"
  cmake --build "$dir" -j "$JOBS"
  if [ -n "$label" ]; then
    ctest --test-dir "$dir" -j "$TEST_JOBS" --output-on-failure -L "$label" "${exclude[@]}"
  else
    ctest --test-dir "$dir" -j "$TEST_JOBS" --output-on-failure "${exclude[@]}"
  fi
}

run_config build "" -DCMAKE_INSTALL_PREFIX="$PWD/build/stage"
run_config build-asan asan -DTOLVANE_SANITIZER=address
run_config build-tsan tsan -DTOLVANE_SANITIZER=thread
