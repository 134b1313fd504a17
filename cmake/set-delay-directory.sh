#!/bin/sh
# Points the delay-load directory of a DLL at the delay-load descriptor that
# dlltool's delay library put into it. GNU ld leaves that directory empty, as
# Microsoft's linker does not; without it the delay-loaded import is visible
# to nothing that reads the image, only to the code that calls it.
# usage: set-delay-directory.sh NM DLL
set -eu
. "$(dirname "$0")/pe-fields.sh"
nm=$1
pe_file=$2
descriptors=$("$nm" "$pe_file" | sed -n 's/^\([0-9a-fA-F]*\) . __DELAY_IMPORT_DESCRIPTOR_.*/\1/p')
[ "$(printf '%s\n' "$descriptors" | grep -c .)" -eq 1 ] || { echo "$pe_file: not exactly one delay-load descriptor"; exit 1; }
optional=$(pe_optional_header)
rva=$((0x$descriptors - $(pe_u64 $((optional + 24)))))
entry=$((optional + 112 + 13 * 8))
pe_put_u32 "$entry" "$rva"
pe_put_u32 $((entry + 4)) 32
