#!/bin/sh
# Copies a signed PE file and hides bytes inside its certificate table: the
# last entry and the table grow by the hidden bytes, appended at the file's
# end where the table lies. The digest leaves the table out, so the signature
# still verifies unless the table's padding is checked.
# usage: pad-certificate.sh SOURCE TARGET BYTES   (BYTES a multiple of 8)
set -eu
source=$1
target=$2
extra=$3
cp "$source" "$target"
u32() { od -An -tu4 -j "$1" -N4 "$target" | tr -d ' '; }
put_u32() {
    value=$2
    bytes=""
    for _ in 1 2 3 4; do
        bytes="$bytes$(printf '\\%03o' $((value & 255)))"
        value=$((value >> 8))
    done
    printf "$bytes" | dd of="$target" bs=1 seek="$1" conv=notrunc status=none
}
directory=$(($(u32 60) + 24 + 112 + 4 * 8))
table=$(u32 "$directory")
size=$(u32 $((directory + 4)))
[ "$((table + size))" -eq "$(stat -c %s "$target")" ] || { echo "$source: the certificate table is not at the end"; exit 1; }
[ "$size" -eq "$(u32 "$table")" ] || { echo "$source: not exactly one certificate entry"; exit 1; }
put_u32 "$table" $((size + extra))
put_u32 $((directory + 4)) $((size + extra))
head -c "$extra" /dev/zero | tr '\0' 'X' >>"$target"
