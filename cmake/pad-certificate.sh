#!/bin/sh
# Copies a signed PE file and hides bytes inside its certificate table: the
# last entry and the table grow by the hidden bytes, appended at the file's
# end where the table lies. The digest leaves the table out, so the signature
# still verifies unless the table's padding is checked.
# usage: pad-certificate.sh SOURCE TARGET BYTES   (BYTES a multiple of 8)
set -eu
. "$(dirname "$0")/pe-fields.sh"
source=$1
pe_file=$2
extra=$3
cp "$source" "$pe_file"
directory=$(($(pe_optional_header) + 112 + 4 * 8))
table=$(pe_u32 "$directory")
size=$(pe_u32 $((directory + 4)))
[ "$((table + size))" -eq "$(stat -c %s "$pe_file")" ] || { echo "$source: the certificate table is not at the end"; exit 1; }
[ "$size" -eq "$(pe_u32 "$table")" ] || { echo "$source: not exactly one certificate entry"; exit 1; }
pe_put_u32 "$table" $((size + extra))
pe_put_u32 $((directory + 4)) $((size + extra))
head -c "$extra" /dev/zero | tr '\0' 'X' >>"$pe_file"
