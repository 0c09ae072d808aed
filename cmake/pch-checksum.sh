#!/bin/sh
# Compiler launcher of the precompiled-header hosts: runs the compile through the usual launcher
# and writes next to each precompiled header the checksum file that ccache hashes in its place
# (pch_external_checksum). Without it every compile that uses a header hashes all of its some
# hundred MB, which costs a cold build about a fifth of its time.
set -e
out=""
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
case "$out" in
  *.gch)
    # A checksum that may no longer match never outlives the header it was made for.
    rm -f "$out.sum"
    "$@"
    sum=$(sha256sum "$out")
    printf '%s\n' "${sum%% *}" > "$out.sum.tmp"
    mv -f "$out.sum.tmp" "$out.sum"
    ;;
  *)
    exec "$@"
    ;;
esac
