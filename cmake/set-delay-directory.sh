#!/bin/sh
# Points the delay-load directory of a DLL at the delay-load descriptor that
# dlltool's delay library put into it. GNU ld leaves that directory empty, as
# Microsoft's linker does not; without it the delay-loaded import is visible
# to nothing that reads the image, only to the code that calls it.
# usage: set-delay-directory.sh NM DLL
set -eu
nm=$1
dll=$2
descriptors=$("$nm" "$dll" | sed -n 's/^\([0-9a-fA-F]*\) . __DELAY_IMPORT_DESCRIPTOR_.*/\1/p')
[ "$(printf '%s\n' "$descriptors" | grep -c .)" -eq 1 ] || { echo "$dll: not exactly one delay-load descriptor"; exit 1; }
u32() { od -An -tu4 -j "$1" -N4 "$dll" | tr -d ' '; }
u64() { od -An -tu8 -j "$1" -N8 "$dll" | tr -d ' '; }
put_u32() {
    value=$2
    bytes=""
    for _ in 1 2 3 4; do
        bytes="$bytes$(printf '\\%03o' $((value & 255)))"
        value=$((value >> 8))
    done
    printf "$bytes" | dd of="$dll" bs=1 seek="$1" conv=notrunc status=none
}
optional=$(($(u32 60) + 24))
rva=$((0x$descriptors - $(u64 $((optional + 24)))))
entry=$((optional + 112 + 13 * 8))
put_u32 "$entry" "$rva"
put_u32 $((entry + 4)) 32
