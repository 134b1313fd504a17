#!/bin/sh
# Copies a file and inverts one byte of the copy, so that a signed file keeps
# its signature block but no longer matches its digest.
# usage: alter-byte.sh SOURCE TARGET OFFSET
set -eu
cp "$1" "$2"
byte=$(od -An -tu1 -j "$3" -N1 "$2" | tr -d ' ')
printf "$(printf '\\%03o' $((255 - byte)))" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none
