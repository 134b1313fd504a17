# Reads and writes little-endian fields of the file named by $pe_file, for
# the scripts that make test variants of signed PE files. Sourced, not run.
pe_u32() { od -An -tu4 -j "$1" -N4 "$pe_file" | tr -d ' '; }
pe_u64() { od -An -tu8 -j "$1" -N8 "$pe_file" | tr -d ' '; }
pe_put_u32() {
    value=$2
    bytes=""
    for _ in 1 2 3 4; do
        bytes="$bytes$(printf '\\%03o' $((value & 255)))"
        value=$((value >> 8))
    done
    printf "$bytes" | dd of="$pe_file" bs=1 seek="$1" conv=notrunc status=none
}
# The file offset of the optional header.
pe_optional_header() { echo $(($(pe_u32 60) + 24)); }
