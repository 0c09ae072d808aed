#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test: the whole suite in the normal
# build, then the tests labelled for them under ASan+UBSan and under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
# Most tests wait (on sockets, timers, child programs, the message loop): two per core keep
# the cores busy.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
# Tests labelled `realtime` judge real-time behaviour (two hosts playing in step, a display tick)
# and run alone for it; on a machine loaded on purpose, TEST_EXCLUDE_LABEL=realtime leaves them out.
excluded="realtime"
if [ -n "${TEST_EXCLUDE_LABEL:-}" ]; then
  excluded="realtime|$TEST_EXCLUDE_LABEL"
fi

# While a tree's tests run, the next tree builds at idle priority: it only takes the CPU time the
# tests leave (they wait much of theirs), which on a machine of few cores saves minutes. The
# `realtime` tests run before it starts, with nothing beside them.
if chrt --idle 0 true 2>/dev/null; then
  idle=(chrt --idle 0)
else
  idle=(nice -n 19)
fi
background=""
# A run that stops early takes its background build (a process group of its own) with it.
trap '[ -z "$background" ] || kill -- "-$background" 2>/dev/null || true' EXIT

configure() {   # <build dir> <cmake args...>
  bash scripts/configure.sh "$@"
}

start_build() {   # <build dir>: builds it in the background, its output in <build dir>/build.log
  echo "-- building $1 beside the tests (output in $1/build.log)"
  setsid "${idle[@]}" cmake --build "$1" -j "$JOBS" > "$1/build.log" 2>&1 &
  background=$!
}

finish_build() {   # <build dir>: waits for the background build and fails with its output
  local status=0
  wait "$background" || status=$?
  background=""
  if [ "$status" -ne 0 ]; then
    tail -n 200 "$1/build.log"
    echo "-- building $1 failed" >&2
    exit "$status"
  fi
}

run_tests() {   # <build dir> <ctest label or empty> <next build dir or empty>
  local dir=$1 label=$2 next=$3
  local select=() leave_out=()
  if [ -n "$label" ]; then
    select=(-L "$label")
  fi
  if [ -n "${TEST_EXCLUDE_LABEL:-}" ]; then
    leave_out=(-LE "^(${TEST_EXCLUDE_LABEL})\$")
  fi
  if [[ ! realtime =~ ^(${TEST_EXCLUDE_LABEL:-})$ ]]; then
    ctest --test-dir "$dir" --output-on-failure --no-tests=ignore "${select[@]}" -L '^realtime$' "${leave_out[@]}"
  fi
  if [ -n "$next" ]; then
    start_build "$next"
  fi
  ctest --test-dir "$dir" -j "$TEST_JOBS" --output-on-failure "${select[@]}" -LE "^(${excluded})\$"
  if [ -n "$next" ]; then
    finish_build "$next"
  fi
}

configure build -DCMAKE_INSTALL_PREFIX="$PWD/build/stage"
cmake --build build -j "$JOBS"
configure build-asan -DTOLVANE_SANITIZER=address
run_tests build "" build-asan
configure build-tsan -DTOLVANE_SANITIZER=thread
run_tests build-asan asan build-tsan
run_tests build-tsan tsan ""
