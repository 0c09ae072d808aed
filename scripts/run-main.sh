#!/usr/bin/env bash
# Sets the machine up, builds every deliverable, installs them into build/stage and runs the
# main program in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
STAGE="$PWD/build/stage"
cmake -S . -B build -G Ninja -DCMAKE_INSTALL_PREFIX="$STAGE" >/dev/null
cmake --build build -j "$JOBS"
cmake --install build >/dev/null

SERVICE="$STAGE/lib/Pellavo/TolvaneLinkService"
if [ -x "$SERVICE" ]; then
  exec "$SERVICE"
fi
echo "Built and installed into $STAGE. The link service is not part of this build yet: nothing to run."
