#!/usr/bin/env bash
# configure.sh <build dir> <cmake args...>: configures the tree only when it has none or its
# arguments changed (ninja itself re-runs CMake when a build file changes), so that a second
# run rebuilds only what changed.
set -euo pipefail
dir=$1; shift
stamp="$dir/.configured-with"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  printf '%s' "$*" > "$stamp"
fi
