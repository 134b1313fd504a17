#!/usr/bin/env bash
# The SDK's example of a host unit test built natively (the build machine's
# own compiler, no Wine) through find_package(splitrun COMPONENTS headers)
# and run; and the refusal a native build gets when it asks for the whole
# package, which must say how to ask for the headers alone.
# usage: native_unit_test.sh SDK_DIR WORK_DIR
set -uo pipefail
sdk=$1
work=$2
rm -rf "$work"
mkdir -p "$work/whole_package"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

example=$sdk/share/splitrun/examples/host_unit_test
cmake -S "$example" -B "$work/build" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/configure.log" 2>&1 ||
    fail "examples/host_unit_test does not configure natively against the SDK:
$(cat "$work/configure.log")"
cmake --build "$work/build" >"$work/build.log" 2>&1 || fail "examples/host_unit_test does not build natively:
$(cat "$work/build.log")"
[ "$(head -c4 "$work/build/display_settings_test" | tail -c3)" = ELF ] || fail "the unit test is not a native program"
ctest --test-dir "$work/build" --output-on-failure --no-tests=error || fail "the native unit tests failed"

cat >"$work/whole_package/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(whole_package LANGUAGES CXX)
find_package(splitrun CONFIG)
if(splitrun_FOUND OR TARGET splitrun::splitrun)
    message(FATAL_ERROR "a native build found splitrun.dll")
endif()
message(STATUS "refused: ${splitrun_NOT_FOUND_MESSAGE}")
CMAKE
out=$(cmake -S "$work/whole_package" -B "$work/whole_package/build" -DCMAKE_PREFIX_PATH="$sdk" 2>&1) ||
    fail "the whole-package probe did not configure: $out"
grep -qF "COMPONENTS headers" <<<"$out" || fail "the native refusal does not name the headers component: $out"
echo "native unit tests: built through splitrun::headers and passed; the whole package refused natively"
