#!/usr/bin/env bash
# Sets the machine up, builds every deliverable, installs them into build/stage and runs the
# link demo in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
STAGE="$PWD/build/stage"
bash scripts/configure.sh build -DCMAKE_INSTALL_PREFIX="$STAGE"
cmake --build build -j "$JOBS"
cmake --install build >/dev/null

# The link, end to end: a private link service, a sending and a receiving TolvaneLinkDovrin in
# two test hosts, with the link state and the received level printed once a second (Ctrl+C ends it).
exec link-plugin/e2e/link-demo.sh --prefix "$STAGE" --seconds "${SECONDS_TO_RUN:-0}"
