#!/usr/bin/env bash
# A demo of the link: starts the link service, a sending TolvaneLinkDovrin (the DAW side) and a
# receiving one (the host-application side) in two TestPluginHost processes, feeds the sender a
# 440 Hz tone and prints the link state and the received level once a second.
#
#   link-demo.sh [--prefix DIR | --build DIR] [--seconds N] [--source KEY]
#
# --prefix: an install prefix (bin/TestPluginHost, lib/vst3, lib/Pellavo); --build: a build tree
# (the default is ./build). --seconds 0 runs until Ctrl+C. --source: the source key (0..11).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build"
PREFIX=""
SECONDS_TO_RUN=10
SOURCE=2
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) PREFIX="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    --seconds) SECONDS_TO_RUN="$2"; shift 2 ;;
    --source) SOURCE="$2"; shift 2 ;;
    *) echo "usage: $0 [--prefix DIR | --build DIR] [--seconds N] [--source KEY]" >&2; exit 2 ;;
  esac
done
case "$SOURCE" in ''|*[!0-9]*) echo "--source must be a number from 0 to 11" >&2; exit 2 ;; esac
case "$SECONDS_TO_RUN" in ''|*[!0-9]*) echo "--seconds must be a whole number" >&2; exit 2 ;; esac

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-link-demo.XXXXXX")"
PIDS=()
cleanup() {
  # The hosts end before the service (PIDS[0]): a plug-in that sees its service end starts a
  # new one, which would outlive the demo.
  local hosts=("${PIDS[@]:1}")
  for pid in "${hosts[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hosts[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "${#PIDS[@]}" -gt 0 ]; then
    kill "${PIDS[0]}" 2>/dev/null || true
    wait "${PIDS[0]}" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

if [ -n "$PREFIX" ]; then
  HOST="$PREFIX/bin/TestPluginHost"
  VST3="$PREFIX/lib/vst3/TolvaneLinkDovrin.vst3"
  MAKER="$PREFIX/lib/Pellavo"
else
  # Absolute: the maker's folder below links to the tree's programs.
  BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
  HOST="$BUILD/bin/TestPluginHost"
  VST3="$(ls -d "$BUILD"/link-plugin/plugin/TolvaneLinkDovrin_artefacts/*/VST3/TolvaneLinkDovrin.vst3 2>/dev/null | head -n 1)"
  # A maker's folder of the build tree's own programs.
  MAKER="$WORK/maker"
  mkdir -p "$MAKER"
  ln -s "$BUILD/bin/TolvaneLinkService" "$MAKER/TolvaneLinkService"
  ln -s "$BUILD/lib/libTolvaneLinkAPI.so" "$MAKER/libTolvaneLinkAPI.so"
fi
for f in "$HOST" "$VST3" "$MAKER/TolvaneLinkService" "$MAKER/libTolvaneLinkAPI.so"; do
  if [ ! -e "$f" ]; then echo "link demo: missing $f (build first)" >&2; exit 1; fi
done

# A private link folder (service sockets), settings folder and segment names: the demo never
# meets a link the user already runs.
mkdir -m 700 "$WORK/sockets" "$WORK/settings"
export TOLVANE_LINK_MAKER_DIR="$MAKER" TOLVANE_LINK_SOCKET_DIR="$WORK/sockets/" TOLVANE_SETTINGS_DIR="$WORK/settings"
export TOLVANE_LINK_SEGMENT_PREFIX="demo$$_"

"$MAKER/TolvaneLinkService" > "$WORK/service.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do grep -q "Press Ctrl + C to exit" "$WORK/service.log" && break; sleep 0.1; done
echo "link demo: service started (pid ${PIDS[0]})"

"$HOST" --plugin "$VST3" --link-role receive --link-source "$SOURCE" --signal silence --block 512 --clock-phase 0.5 \
  --report-ms 1000 > "$WORK/receiver.log" 2>&1 &
PIDS+=($!)
"$HOST" --plugin "$VST3" --link-role send --link-source "$SOURCE" --signal tone --tone 440 --amplitude 0.5 --block 512 \
  --clock-phase 0 --report-ms 1000 > "$WORK/sender.log" 2>&1 &
PIDS+=($!)
LETTER=$(printf "\\$(printf '%03o' $((65 + SOURCE)))")
echo "link demo: sender (DAW side) and receiver (Dovrin side) on SOURCE $LETTER, 440 Hz tone at -6 dBFS peak"

# "name":value of a key in the last state line of a log.
field() { { grep "^t=" "$1" || true; } | tail -n 1 | sed -n "s/.*\"$2\":\\(\"[^\"]*\"\\|[-0-9a-z]*\\).*/\\1/p"; }
level() { { grep "^t=" "$1" || true; } | tail -n 1 | sed -n "s/.* $2=\\([0-9.]*\\).*/\\1/p"; }
db() { awk -v v="${1:-0}" 'BEGIN { if (v <= 0.00001) print "-inf"; else printf "%.1f", 20 * log(v) / log(10) }'; }

elapsed=0
while [ "$SECONDS_TO_RUN" -eq 0 ] || [ "$elapsed" -lt "$SECONDS_TO_RUN" ]; do
  sleep 1
  elapsed=$((elapsed + 1))
  trackid=$(field "$WORK/sender.log" trackid)
  trackname=$(field "$WORK/sender.log" trackname)
  sent=$(level "$WORK/sender.log" in_rms)
  got=$(level "$WORK/receiver.log" out_rms)
  peak=$(level "$WORK/receiver.log" out_peak)
  if [ -n "$trackid" ] && [ "$trackid" != '""' ]; then state="registered as $trackname"; else state="not registered"; fi
  if [ -n "$got" ] && awk -v g="$got" 'BEGIN { exit !(g > 0.001) }'; then link="linked"; else link="waiting"; fi
  printf "t=%2ds  sender: %s, sending rms %s dBFS  |  receiver: %s, received rms %s dBFS (peak %s)\n" \
    "$elapsed" "$state" "$(db "$sent")" "$link" "$(db "$got")" "$(db "$peak")"
done
