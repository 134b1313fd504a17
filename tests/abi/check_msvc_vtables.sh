#!/usr/bin/env bash
# Lays out the host header's interfaces for the MSVC ABI with clang and
# compares their virtual-table slots with the order hosts rely on.
# usage: check_msvc_vtables.sh CLANG SOURCE_DIR
set -euo pipefail
clang=$1
source_dir=$2
here=$source_dir/tests/abi
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT

"$clang" --target=x86_64-pc-windows-msvc -std=c++20 -fno-rtti -nostdinc \
    -isystem "$here/msvc_stubs" -I"$source_dir/include" \
    -c -o /dev/null -Xclang -fdump-vtable-layouts "$here/vtable_probe.cpp" >"$dump"

# "VFTable indices for 'C'" blocks of the interfaces, one line per slot:
# "<class> <slot> <operation>(<parameters>)[ const]".
actual=$(awk '
    /^VFTable indices for / {
        name = $0; sub(/^VFTable indices for \047/, "", name); sub(/\047.*/, "", name)
        keep = (name ~ /^(IQvBaseInterface|splitrun::settings_(provider|visitor|listener)|qv::I(List|ListEnum|ConstListEnum|MemMgr))$/)
        next
    }
    /^$/ { keep = 0; next }
    keep && /^ *[0-9]+ \| / {
        slot = $1
        text = $0; sub(/ \[TString = .*$/, "", text)
        match(text, /[A-Za-z_~][A-Za-z_0-9]*\([^()]*\)( const)?$/)
        print name, slot, substr(text, RSTART, RLENGTH)
    }' "$dump")

if ! diff -u "$here/msvc_vtable_slots.txt" <(printf '%s\n' "$actual"); then
    echo "FAIL: the MSVC layout of the host header differs from the expected slot order" >&2
    exit 1
fi
echo "MSVC virtual-table slot order of the host header: $(printf '%s\n' "$actual" | wc -l) slots as expected"
