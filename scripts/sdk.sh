#!/usr/bin/env bash
# Builds the library, installs the SDK (build/sdk unless a folder is given),
# builds examples/host from a clean folder against that SDK alone and runs it
# under Wine beside the stand-in cloud library.
#
# usage: scripts/sdk.sh [options] [SDK_DIR]
#   --build-dir DIR      the Windows build tree (default build/windows, the windows preset)
#   --example-dir DIR    where the example is built and run (default <build dir>/sdk-example)
#   --no-build           install from the build tree as it is (it must be built)
#   --keep-wine-server   leave the Wine server alone (the caller runs it: ctest's fixture)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_dir=$root/build/windows
example_dir=
sdk_dir=
build=1
manage_server=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) build_dir=$(realpath -m "${2:?--build-dir needs a folder}"); shift 2 ;;
    --example-dir) example_dir=$(realpath -m "${2:?--example-dir needs a folder}"); shift 2 ;;
    --no-build) build=0; shift ;;
    --keep-wine-server) manage_server=0; shift ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "sdk: unknown option $1" >&2; exit 2 ;;
    *) sdk_dir=$(realpath -m "$1"); shift ;;
    esac
done
sdk_dir=${sdk_dir:-$root/build/sdk}
example_dir=${example_dir:-$build_dir/sdk-example}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

fail() {
    echo "sdk: $*" >&2
    exit 1
}

if [ "$build" -eq 1 ]; then
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        echo "sdk: configuring $build_dir"
        if [ "$build_dir" = "$root/build/windows" ]; then
            (cd "$root" && cmake --preset windows >/dev/null)
        else
            cmake -S "$root" -B "$build_dir" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DSPLITRUN_WERROR=ON >/dev/null
        fi
    fi
    echo "sdk: building splitrun.dll, its import libraries and the stand-in qvnc.dll"
    cmake --build "$build_dir" --parallel 8 --target splitrun splitrun_msvc_import_lib fake_qvnc
fi
[ -x "$build_dir/wine-run.sh" ] || fail "$build_dir is not a configured Windows build tree"

# A fresh SDK folder each time, so that nothing of an older install lingers;
# a folder that holds something else is left alone.
if [ -n "$(ls -A "$sdk_dir" 2>/dev/null)" ] && [ ! -f "$sdk_dir/lib/cmake/splitrun/splitrun-config.cmake" ]; then
    fail "$sdk_dir is not empty and holds no splitrun SDK; give an empty or new folder"
fi
echo "sdk: installing into $sdk_dir"
rm -rf "$sdk_dir"
cmake --install "$build_dir" --prefix "$sdk_dir" >/dev/null

# The layout hosts rely on: bin/ holds the library alone.
for file in bin/splitrun.dll lib/libsplitrun.dll.a lib/splitrun.lib include/splitrun/settings_provider.hpp \
    include/splitrun/typed_reads.hpp lib/cmake/splitrun/splitrun-config.cmake \
    lib/cmake/splitrun/splitrun-config-version.cmake; do
    [ -f "$sdk_dir/$file" ] || fail "the SDK lacks $file"
done
[ "$(ls "$sdk_dir/bin")" = "splitrun.dll" ] || fail "bin/ holds more than splitrun.dll: $(ls "$sdk_dir/bin" | xargs)"

# The package and the DLL's version resource carry one version.
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$sdk_dir/lib/cmake/splitrun/splitrun-config-version.cmake")
dll_version=$(x86_64-w64-mingw32-strings -el "$sdk_dir/bin/splitrun.dll" | grep -x -A1 ProductVersion | sed -n 2p)
[ -n "$package_version" ] && [ "$package_version" = "$dll_version" ] ||
    fail "package version '$package_version' differs from the DLL's ProductVersion '$dll_version'"
echo "sdk: splitrun $package_version"

echo "sdk: building examples/host against the SDK in $example_dir"
rm -rf "$example_dir/build" "$example_dir/run"
cmake -S "$root/examples/host" -B "$example_dir/build" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -Dsplitrun_DIR="$sdk_dir/lib/cmake/splitrun" >/dev/null
cmake --build "$example_dir/build" --parallel 8 >/dev/null

# The run folder: the host, splitrun.dll from the SDK, the signed stand-in
# qvnc.dll of the build, and stored settings as a previous run left them.
run_dir=$example_dir/run
mkdir -p "$run_dir/splitrun_data"
cp "$example_dir/build/example_host.exe" "$example_dir/build/splitrun.dll" "$build_dir/bin/qvnc.dll" "$run_dir/"
cmp -s "$run_dir/splitrun.dll" "$sdk_dir/bin/splitrun.dll" || fail "the example's splitrun.dll is not the SDK's"
cat >"$run_dir/splitrun_data/splitrun_storage.json" <<'JSON'
{"cache":{"ids":["tc-example"],"last_update":1700000000,"settings":{"dark_mode":true,"greeting":"Gr\u00fc\u00dfe, \"host\"","layout":{"columns":2},"max_items":25,"ratio":0.75}},"fields":[],"version":1}
JSON

echo "sdk: running example_host.exe under Wine"
if [ "$manage_server" -eq 1 ]; then
    trap '"$build_dir/wine-server.sh" down' EXIT
    "$build_dir/wine-server.sh" up
fi
status=0
output=$(cd "$run_dir" && "$build_dir/wine-run.sh" ./example_host.exe </dev/null | tr -d '\r') || status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || fail "example_host.exe exited with status $status"

# The stored settings were read back typed, and the stand-in's answer (no
# settings) replaced them.
expected=(
    "  dark_mode: true  [settings]"
    "  max_items: 25  [settings]"
    "  ratio: 0.75  [settings]"
    $'  greeting: Gr\xc3\xbc\xc3\x9fe, "host"  [settings]'
    '  layout: {"columns":2}  [settings]'
    "refresh: status 0: ok"
    "listener notified: yes"
    "  dark_mode: false  [default, status 6: not found]"
    "provider destroyed"
)
for line in "${expected[@]}"; do
    grep -qxF -- "$line" <<<"$output" || fail "the example's output lacks the line: $line"
done
echo "sdk: the SDK in $sdk_dir builds and runs the example host"
