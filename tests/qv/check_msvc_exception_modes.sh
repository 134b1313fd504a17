#!/usr/bin/env bash
# Compiles the value types as an MSVC or clang-cl host does (clang in cl mode,
# MSVC target, stand-in standard headers), once per way such hosts set up
# exceptions, and checks which path each build of the list takes: a throw
# where exceptions are on, std::terminate where /EH is off or the library's
# _HAS_EXCEPTIONS is 0 (a throw there would not even compile).
# usage: check_msvc_exception_modes.sh CLANG SOURCE_DIR
set -euo pipefail
clang=$1
source_dir=$2
probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT
cat >"$probe" <<'CPP'
#include <splitrun/qv.hpp>
static_assert(QV_HAS_EXCEPTIONS == EXPECTED_HAS_EXCEPTIONS, "the list chose the other failure path");
void probe(qv::List<qv::StringA>& list, qv::IListEnum<qv::StringA>& at) {
    list.Remove(at);
    list.Append(qv::StringA("x"));
}
CPP

failures=0
check() {
    local expected=$1
    shift
    if "$clang" --driver-mode=cl --target=x86_64-pc-windows-msvc /std:c++17 /X /Zs \
        -imsvc "$source_dir/tests/abi/msvc_stubs" -I"$source_dir/include" \
        -DEXPECTED_HAS_EXCEPTIONS="$expected" "$@" "$probe"; then
        echo "ok: $* -> QV_HAS_EXCEPTIONS $expected"
    else
        echo "FAIL: $* should give QV_HAS_EXCEPTIONS $expected" >&2
        failures=$((failures + 1))
    fi
}
check 1 /EHsc
check 0 /EHsc /D_HAS_EXCEPTIONS=0
check 0 /EHs-c-
check 0 /EHs-c- /D_HAS_EXCEPTIONS=0
check 0
[ "$failures" -eq 0 ]
