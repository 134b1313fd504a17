#!/usr/bin/env bash
# The README's host quick start as a newcomer follows it: its CMakeLists.txt
# and main.cpp, taken from the README itself, built against the installed
# SDK with the SDK's toolchain file and run under Wine through the SDK's
# wine-run.sh in a prefix of its own, which must start and stop its own
# server and let go of the output pipe when the host ends. Then the answer
# file beside the host is edited, the host built again (the edit must
# survive the build) and run again: it must print the edited answer.
# usage: readme_quick_start_test.sh README.md SDK_DIR WORK_DIR
set -uo pipefail
readme=$1
sdk=$2
work=$3
rm -rf "$work"
mkdir -p "$work/my_host"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The fenced block that follows the README's marker line "<!-- quick start: NAME".
block_after_marker() {
    awk -v marker="<!-- quick start: $1" '
        index($0, marker) == 1 { armed = 1; next }
        armed && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$readme"
}
for name in CMakeLists.txt main.cpp; do
    block_after_marker "$name" >"$work/my_host/$name"
    [ -s "$work/my_host/$name" ] || fail "the README has no quick-start block for $name"
done

build() {
    cmake --build "$work/my_host/build" >"$work/build.log" 2>&1 || fail "the quick-start host does not build:
$(cat "$work/build.log")"
}
cmake -S "$work/my_host" -B "$work/my_host/build" --toolchain "$sdk/lib/cmake/splitrun/mingw-w64-x86_64.cmake" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/configure.log" 2>&1 ||
    fail "the quick-start host does not configure against the SDK:
$(cat "$work/configure.log")"
build
cmp -s "$work/my_host/build/dev_cloud.json" "$sdk/devkit/dev_cloud.json" ||
    fail "the build did not put the devkit's dev_cloud.json beside the host"

# A fresh prefix, as on a newcomer's machine. The output is read through a
# pipe: the run ends only once nothing holds it any more.
export WINEPREFIX=$work/wineprefix
run_host() {
    (cd "$work/my_host/build" && "$sdk/devkit/wine-run.sh" ./my_host.exe 2>"$work/stderr.txt" | tr -d '\r')
}
expect_lines() {
    local output=$1 line
    shift
    for line in "$@"; do
        grep -qxF -- "$line" <<<"$output" || fail "the host's output lacks '$line':
$output
$(cat "$work/stderr.txt")"
    done
}
server_stopped() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 && fail "wine-run.sh left its Wine server running ($1)"
    return 0
}

output=$(run_host) || fail "the quick-start host failed: $output $(cat "$work/stderr.txt")"
echo "$output"
grep -qx "theme: \(light\|dark\) \[cloud\]" <<<"$output" || fail "the host printed no theme from the cloud: $output"
grep -q "^test case: theme_test_" <<<"$output" || fail "the host printed no test case of the theme experiment: $output"
server_stopped "first run"

cat >"$work/my_host/build/dev_cloud.json" <<'JSON'
{"settings": {"theme": "sepia"}, "ids": ["qa-case", "another-case"]}
JSON
cp "$work/my_host/build/dev_cloud.json" "$work/edited.json"
touch "$work/my_host/main.cpp"
build
cmp -s "$work/my_host/build/dev_cloud.json" "$work/edited.json" || fail "the build replaced the edited dev_cloud.json"

output=$(run_host) || fail "the quick-start host failed after the edit: $output $(cat "$work/stderr.txt")"
echo "$output"
expect_lines "$output" "theme: sepia [cloud]" "test case: another-case" "test case: qa-case"
server_stopped "second run"
echo "readme quick start: built from the SDK, run twice under Wine, the edited answer file kept"
