#!/usr/bin/env bash
# Lays out the host header's interfaces with clang for the MSVC ABI and for
# MinGW's (the Itanium ABI), and compares the virtual-table slots of each with
# the order hosts rely on: one order serves modules built by either compiler.
# The status snapshot, a structure the host fills through the status
# interface, must have the same layout in both.
# usage: check_msvc_vtables.sh CLANG SOURCE_DIR
set -euo pipefail
clang=$1
source_dir=$2
here=$source_dir/tests/abi
dump=$(mktemp)
layouts=$(mktemp -d)
trap 'rm -rf "$dump" "$layouts"' EXIT

for target in x86_64-pc-windows-msvc x86_64-w64-windows-gnu; do
    "$clang" --target=$target -std=c++20 -fno-rtti -nostdinc \
        -isystem "$here/msvc_stubs" -I"$source_dir/include" \
        -c -o /dev/null -Xclang -fdump-vtable-layouts -Xclang -fdump-record-layouts \
        "$here/vtable_probe.cpp" >"$dump"
    # "<offset> | <type> <member>" lines of the snapshot's record, its size last.
    awk '/Dumping AST Record Layout/ { keep = 0 } /^ +0 \| struct splitrun::status_snapshot$/ { keep = 1 }
         keep && /^ +[0-9]+ \| +[^ ]/ && !/status_snapshot$/ { print } keep && /sizeof=/ { print; keep = 0 }' \
        "$dump" | sed 's/, *dsize=[0-9]*//; s/, *nvsize=[0-9]*//; s/, *nvalign=[0-9]*//' >"$layouts/$target"
    [ -s "$layouts/$target" ] || { echo "FAIL: no layout of splitrun::status_snapshot for $target" >&2; exit 1; }

    # "VFTable indices for 'C'" (MSVC) or "VTable indices for 'C'" (Itanium)
    # blocks of the interfaces, one line per slot:
    # "<class> <slot> <operation>(<parameters>)[ const]". A destructor shows
    # as "~C()" in the first and as two slots, "[complete]" and "[deleting]",
    # in the second.
    actual=$(awk '
        /^VF?Table indices for / {
            name = $0; sub(/^VF?Table indices for \047/, "", name); sub(/\047.*/, "", name)
            keep = (name ~ /^(IQvBaseInterface|splitrun::settings_(provider|status|visitor|listener)|splitrun::(status_listener|log_hook)|qv::I(List|ListEnum|ConstListEnum|MemMgr))$/)
            next
        }
        /^$/ { keep = 0; next }
        keep && /^ *[0-9]+ \| / {
            slot = $1
            text = $0; sub(/ \[TString = .*$/, "", text)
            match(text, /[A-Za-z_~][A-Za-z_0-9]*\([^()]*\)( const)?( \[(complete|deleting)\])?$/)
            print name, slot, substr(text, RSTART, RLENGTH)
        }' "$dump")

    # Itanium dumps an interface's own block only where this file emits its
    # table, which it does for the qv types; the provider's interfaces are the
    # library's own build there, driven by every host test under Wine.
    expected=$(cat "$here/msvc_vtable_slots.txt")
    if [ "$target" = x86_64-w64-windows-gnu ]; then expected=$(printf '%s\n' "$expected" | grep '^qv::'); fi
    # The order in which the compiler emits the tables is its own: compared by class and slot.
    by_slot() { printf '%s\n' "$1" | sort -s -k1,1 -k2,2n; }
    if ! diff -u <(by_slot "$expected") <(by_slot "$actual"); then
        echo "FAIL: the $target layout of the host header differs from the expected slot order" >&2
        exit 1
    fi
    echo "$target virtual-table slot order of the host header: $(printf '%s\n' "$actual" | wc -l) slots as expected"
done
if ! diff -u "$layouts/x86_64-pc-windows-msvc" "$layouts/x86_64-w64-windows-gnu"; then
    echo "FAIL: splitrun::status_snapshot is laid out differently for MSVC and for MinGW" >&2
    exit 1
fi
echo "splitrun::status_snapshot: the same layout for both, $(grep -o "sizeof=[0-9]*" "$layouts/x86_64-w64-windows-gnu")"
