#!/usr/bin/env bash
# Builds the library, installs the SDK (build/sdk unless a folder is given),
# builds examples/host from a clean folder against that SDK alone and runs it
# under Wine beside the development cloud of the SDK's devkit/, which is down
# when the host starts and comes up while it waits.
#
# usage: scripts/sdk.sh [options] [SDK_DIR]
#   --build-dir DIR        the Windows build tree (default build/windows, the windows preset)
#   --example-dir DIR      where the examples are built and run (default <build dir>/sdk-example)
#   --jobs N, -j N, -jN    parallel build jobs (default $CMAKE_BUILD_PARALLEL_LEVEL, else the processor count)
#   --no-build             install from the build tree as it is (it must be built)
#   --keep-wine-server     leave the Wine server alone (the caller runs it: ctest's fixture)
#   --dev                  a development SDK: accept the published default keys, no pinned publisher,
#                            no signature, and a signature without a time stamp or a trusted root
#   --sign-cert FILE       sign splitrun.dll and the devkit's tools (Authenticode, SHA-256) with this
#   --sign-key FILE          certificate (PEM, the chain may follow it) and its private key; for a
#                            release it must allow code signing and chain to a root the system trusts
#   --timestamp-url URL    RFC 3161 time-stamp server for the signatures (a release needs one)
#   --sign-ca FILE         with --dev: the root the certificate chains to, when it is not a public one
#   --allow-unsigned       package a release without signing it (hosts then cannot tell it from a
#                            tampered copy)
#   --allow-overrides      package a release whose library can take local overrides
#                            (SPLITRUN_OVERRIDES=ON; still only once the host allows them); --dev turns
#                            them on by itself
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_dir=$root/build/windows
example_dir=
sdk_dir=
build=1
manage_server=1
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
dev=0
allow_unsigned=0
allow_overrides=0
sign_cert=
sign_key=
sign_ca=
timestamp_url=
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) build_dir=$(realpath -m "${2:?--build-dir needs a folder}"); shift 2 ;;
    --example-dir) example_dir=$(realpath -m "${2:?--example-dir needs a folder}"); shift 2 ;;
    --jobs | -j) jobs=${2:?$1 needs a number}; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    -j?*) jobs=${1#-j}; shift ;;
    --no-build) build=0; shift ;;
    --keep-wine-server) manage_server=0; shift ;;
    --dev) dev=1; shift ;;
    --sign-cert) sign_cert=$(realpath -m "${2:?--sign-cert needs a file}"); shift 2 ;;
    --sign-key) sign_key=$(realpath -m "${2:?--sign-key needs a file}"); shift 2 ;;
    --sign-ca) sign_ca=$(realpath -m "${2:?--sign-ca needs a file}"); shift 2 ;;
    --timestamp-url) timestamp_url=${2:?--timestamp-url needs a URL}; shift 2 ;;
    --allow-unsigned) allow_unsigned=1; shift ;;
    --allow-overrides) allow_overrides=1; shift ;;
    -h | --help) sed -n '2,24p' "$0"; exit 0 ;;
    -*) echo "sdk: unknown option $1" >&2; exit 2 ;;
    *) sdk_dir=$(realpath -m "$1"); shift ;;
    esac
done
sdk_dir=${sdk_dir:-$root/build/sdk}
example_dir=${example_dir:-$build_dir/sdk-example}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${jobs:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "sdk: the number of build jobs must be a whole number from 1, not '$jobs'" >&2
    exit 2
fi
echo "sdk: $jobs parallel build jobs"
if { [ -n "$sign_cert" ] && [ -z "$sign_key" ]; } || { [ -z "$sign_cert" ] && [ -n "$sign_key" ]; }; then
    echo "sdk: --sign-cert and --sign-key go together" >&2
    exit 2
fi
if [ -z "$sign_cert" ] && { [ -n "$timestamp_url" ] || [ -n "$sign_ca" ]; }; then
    echo "sdk: --timestamp-url and --sign-ca need --sign-cert and --sign-key" >&2
    exit 2
fi
if [ -n "$sign_cert" ] && [ "$allow_unsigned" -eq 1 ]; then
    echo "sdk: --allow-unsigned and --sign-cert contradict each other" >&2
    exit 2
fi
source "$root/scripts/release_signing.sh"

fail() {
    echo "sdk: $*" >&2
    exit 1
}

# The certificate and the key must belong together, checked before anything
# is built: a mismatch would otherwise show only after the install.
check_signing_files() {
    [ -n "$sign_cert" ] || return 0
    command -v osslsigncode >/dev/null || fail "signing needs osslsigncode (scripts/setup.sh installs it)"
    local file
    for file in "$sign_cert" "$sign_key" ${sign_ca:+"$sign_ca"}; do
        [ -r "$file" ] || fail "cannot read $file"
    done
    local cert_key key_key
    cert_key=$(openssl x509 -in "$sign_cert" -noout -pubkey 2>/dev/null) ||
        fail "$sign_cert is not a PEM certificate"
    key_key=$(openssl pkey -in "$sign_key" -pubout 2>/dev/null) || fail "$sign_key is not a PEM private key"
    [ "$cert_key" = "$key_key" ] || fail "the key $sign_key does not belong to the certificate $sign_cert"
}
check_signing_files

# A release's signature must mean something to the hosts that check it: a certificate a trusted root
# vouches for, verified against the system's roots alone (never against the certificate itself), and a
# time stamp, without which the signature stops verifying when the certificate expires. Checked with the
# keys and pins, before anything is built; --dev keeps the freedom of a development SDK.
check_release_signing() {
    [ "$dev" -eq 0 ] || return 0
    if [ -z "$sign_cert" ]; then
        [ "$allow_unsigned" -eq 1 ] || fail "a release SDK is signed: give --sign-cert, --sign-key and --timestamp-url,
  or --allow-unsigned to package it unsigned (hosts then cannot tell it from a tampered copy), or --dev"
        echo "sdk: an unsigned release SDK (--allow-unsigned)"
        return 0
    fi
    [ -n "$timestamp_url" ] || fail "a release signature needs a time stamp (--timestamp-url): without one it stops
  verifying when $sign_cert expires"
    [ -z "$sign_ca" ] || fail "a release is verified against the system's trusted roots alone, not a root given with
  --sign-ca: add a private root to the system's roots ($release_roots) instead, or pass --dev"
    local problem
    problem=$(release_certificate_problem "$sign_cert") || fail "$problem"
}

# The published default keys protect nothing in a host's hands: anyone with
# the sources can read the API keys and logs they guard. Checked once the
# build tree is configured, before anything is built or installed.
check_keys() {
    local published
    published=$(sed -n 's/^SPLITRUN_PUBLISHED_KEYS:INTERNAL=//p' "$build_dir/CMakeCache.txt" | tr ';' ' ')
    [ -n "$published" ] || return 0
    [ "$dev" -eq 1 ] || fail "splitrun.dll in $build_dir keeps the published default of: $published; for a development SDK (your first day) run scripts/sdk.sh --dev
  A release needs keys of your own: configure the build with them, for example
    cmake -B $build_dir -DSPLITRUN_API_KEY_AES_KEY=\$(openssl rand -hex 32) -DSPLITRUN_LOG_KEY=<4 characters>
  and build again, or pass --dev to package a development SDK."
    echo "sdk: a development SDK: $published keep their published default"
}

# A release SDK names the makers whose signature it trusts; with no pin any
# validly signed qvnc.dll is taken, whoever signed it.
check_pins() {
    local pinned
    pinned=$(sed -n 's/^SPLITRUN_TRUSTED_PUBLISHERS:STRING=//p' "$build_dir/CMakeCache.txt" | tr -d ' ;,')
    [ -z "$pinned" ] || return 0
    [ "$dev" -eq 1 ] || fail "splitrun.dll in $build_dir pins no publisher: SPLITRUN_TRUSTED_PUBLISHERS is empty; for a development SDK (your first day) run scripts/sdk.sh --dev
  A release must not trust a qvnc.dll and qvec.dll validly signed by anyone. Configure the build with the SHA-256 of the
  maker's signing key (docs/threat-model.md, "Pinning", says how to work it out), for example
    cmake -B $build_dir -DSPLITRUN_TRUSTED_PUBLISHERS=<64 hex digits>
  and build again, or pass --dev to package a development SDK."
    echo "sdk: a development SDK: no publisher is pinned (SPLITRUN_TRUSTED_PUBLISHERS is empty)"
}

# ON or OFF: whether the tree's library can take local overrides (off unless set).
overrides_switch() {
    local value
    value=$(sed -n 's/^SPLITRUN_OVERRIDES:BOOL=//p' "$build_dir/CMakeCache.txt")
    case "${value^^}" in
    ON | TRUE | YES | 1 | Y) echo ON ;;
    *) echo OFF ;;
    esac
}

# Whoever can write a shipped product's storage folder could force its settings through the overrides
# file once a host allows it: a release takes them only when asked to. Checked with the keys and pins,
# before anything is built.
check_overrides() {
    [ "$(overrides_switch)" = ON ] || return 0
    [ "$dev" -eq 0 ] && [ "$allow_overrides" -eq 0 ] || return 0
    fail "splitrun.dll in $build_dir can take local overrides (SPLITRUN_OVERRIDES=ON): a host that allows them
  lets whoever can write its storage folder force any setting. Configure the build without them, for example
    cmake -B $build_dir -DSPLITRUN_OVERRIDES=OFF
  and build again, or pass --allow-overrides to package them knowingly, or --dev."
}

# A development SDK takes overrides: its devkit and example hosts allow them.
turn_overrides_on_for_dev() {
    [ "$dev" -eq 1 ] && [ "$(overrides_switch)" = OFF ] || return 0
    echo "sdk: a development SDK takes local overrides: configuring $build_dir with SPLITRUN_OVERRIDES=ON"
    cmake -B "$build_dir" -DSPLITRUN_OVERRIDES=ON >/dev/null
}

# The build switches a host may want to know about.
tell_switches() {
    case "$(overrides_switch)" in
    OFF) echo "sdk: local overrides (splitrun_overrides.json) are off in this build (SPLITRUN_OVERRIDES=OFF)" ;;
    *) echo "sdk: local overrides (splitrun_overrides.json) are read by this build once the host allows them" \
        "(SPLITRUN_OVERRIDES=ON)" ;;
    esac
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
    turn_overrides_on_for_dev
    check_keys
    check_pins
    check_overrides
    check_release_signing
    echo "sdk: building splitrun.dll, its import libraries and the development kit ($jobs jobs)"
    cmake --build "$build_dir" --parallel "$jobs" --target splitrun splitrun_msvc_import_lib \
        splitrun_dev_cloud splitrun-cli splitrun-logread splitrun_sdk_files
fi
[ -x "$build_dir/wine-run.sh" ] || fail "$build_dir is not a configured Windows build tree"
if [ "$build" -eq 0 ]; then
    check_keys
    check_pins
    check_overrides
    check_release_signing
fi
tell_switches

# A fresh SDK folder each time, so that nothing of an older install lingers;
# a folder that holds something else is left alone.
if [ -n "$(ls -A "$sdk_dir" 2>/dev/null)" ] && [ ! -f "$sdk_dir/lib/cmake/splitrun/splitrun-config.cmake" ]; then
    fail "$sdk_dir is not empty and holds no splitrun SDK; give an empty or new folder"
fi
echo "sdk: installing into $sdk_dir"
rm -rf "$sdk_dir"
cmake --install "$build_dir" --prefix "$sdk_dir" >/dev/null

# The layout hosts rely on: bin/ holds the library alone (and its debug
# file), so that nothing of the development kit can ship with a product by
# accident.
shipped=(bin/splitrun.dll devkit/splitrun.dll devkit/qvnc.dll devkit/splitrun-cli.exe devkit/splitrun-logread.exe)
for file in lib/libsplitrun.dll.a lib/splitrun.lib include/splitrun/settings_provider.hpp \
    include/splitrun/typed_reads.hpp include/splitrun/settings_changes.hpp include/splitrun/settings_status.hpp \
    lib/cmake/splitrun/splitrun-config.cmake \
    lib/cmake/splitrun/splitrun-config-version.cmake lib/cmake/splitrun/mingw-w64-x86_64.cmake lib/cmake/splitrun/splitrun-copy-if-absent.cmake \
    devkit/README.md devkit/wine-run.sh share/splitrun/docs/host-guide.md share/splitrun/docs/qa-guide.md \
    devkit/dev_cloud.json share/splitrun/README.md share/splitrun/CHANGELOG.md share/splitrun/LICENSE \
    share/splitrun/examples/host/CMakeLists.txt "${shipped[@]}" "${shipped[@]/%/.debug}"; do
    [ -f "$sdk_dir/$file" ] || fail "the SDK lacks $file"
done
[ "$(ls "$sdk_dir/bin" | xargs)" = "splitrun.dll splitrun.dll.debug" ] ||
    fail "bin/ holds more than splitrun.dll and its debug file: $(ls "$sdk_dir/bin" | xargs)"
cmp -s "$root/LICENSE" "$sdk_dir/share/splitrun/LICENSE" || fail "share/splitrun/LICENSE is not the repository's"

# Each shipped binary has no debug sections, and names its debug file by a
# .gnu_debuglink whose CRC-32 is that file's: the way gdb finds and accepts it.
section_names() { x86_64-w64-mingw32-objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }
debuglink_hex() {
    x86_64-w64-mingw32-objdump -s -j .gnu_debuglink "$1" |
        sed -n 's/^ [0-9a-f]\+ \(\([0-9a-f]\{2,8\} \)\{1,4\}\).*/\1/p' | tr -d ' \n'
}
file_crc32() { gzip -c <"$1" | tail -c8 | head -c4 | od -An -tx4 | tr -d ' \n'; }
check_debug_file() {
    local binary=$1 debug=$1.debug hex link_name crc
    section_names "$binary" | grep -q '^\.debug' &&
        fail "$binary still holds debug sections: $(section_names "$binary" | grep '^\.debug' | xargs)"
    section_names "$debug" | grep -qx '\.debug_info' || fail "$debug holds no debug information"
    hex=$(debuglink_hex "$binary")
    [ "${#hex}" -ge 16 ] || fail "$binary has no .gnu_debuglink section"
    link_name=$(printf '%b' "$(sed 's/\(00\)*$//; s/../\\x&/g' <<<"${hex:0:${#hex}-8}")")
    crc=${hex: -8}
    crc=${crc:6:2}${crc:4:2}${crc:2:2}${crc:0:2}
    [ "$link_name" = "$(basename "$debug")" ] || fail "$binary links to the debug file '$link_name', not $(basename "$debug")"
    [ "$crc" = "$(file_crc32 "$debug")" ] ||
        fail "$binary's debug link CRC $crc does not match $debug ($(file_crc32 "$debug"))"
}
for file in "${shipped[@]}"; do
    check_debug_file "$sdk_dir/$file"
done
echo "sdk: shipped stripped, each with its debug file: $(du -b "$sdk_dir/bin/splitrun.dll" | cut -f1) bytes for" \
    "bin/splitrun.dll, $(du -b "$sdk_dir/bin/splitrun.dll.debug" | cut -f1) in bin/splitrun.dll.debug"

# One version: the package's, the DLL's version resource and the changelog's latest release.
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$sdk_dir/lib/cmake/splitrun/splitrun-config-version.cmake")
dll_strings=$(x86_64-w64-mingw32-strings -el "$sdk_dir/bin/splitrun.dll")
dll_version=$(grep -x -A1 ProductVersion <<<"$dll_strings" | sed -n 2p)
dll_file_version=$(grep -x -A1 FileVersion <<<"$dll_strings" | sed -n 2p)
changelog_version=$(sed -n 's/^## \([0-9][0-9.]*\)\( .*\)\?$/\1/p' "$sdk_dir/share/splitrun/CHANGELOG.md" | head -1)
[ -n "$package_version" ] && [ "$package_version" = "$dll_version" ] ||
    fail "package version '$package_version' differs from the DLL's ProductVersion '$dll_version'"
[ "$dll_file_version" = "$package_version.0" ] ||
    fail "the DLL's FileVersion '$dll_file_version' is not the package version $package_version"
[ "$changelog_version" = "$package_version" ] ||
    fail "CHANGELOG.md's latest release is '$changelog_version', the package's version $package_version: add its section"
echo "sdk: splitrun $package_version"

# Signing: splitrun.dll and the devkit's tools, never the development cloud,
# which must not carry a release signature that a pinned library would take.
sign_file() {
    local file=$1 signed=$1.signed
    rm -f "$signed"
    osslsigncode sign -certs "$sign_cert" -key "$sign_key" -h sha256 ${timestamp_url:+-ts "$timestamp_url"} \
        -in "$file" -out "$signed" >/dev/null || fail "osslsigncode could not sign $file"
    mv -f "$signed" "$file"
}
# A development SDK's signature may be the certificate's own: it is verified against it.
verify_dev_file() {
    local file=$1 out
    out=$(osslsigncode verify -in "$file" -CAfile "$verify_ca" 2>&1) || fail "the signature of $file does not verify:
$out"
    grep -q "Message digest algorithm *: SHA256" <<<"$out" || fail "$file is not signed with SHA-256:
$out"
}
verify_file() {
    local problem
    if [ "$dev" -eq 1 ]; then
        verify_dev_file "$1"
    else
        problem=$(release_signature_problem "$1") || fail "$problem"
    fi
}
if [ -n "$sign_cert" ]; then
    verify_ca=$sdk_dir.verify-ca.pem
    if [ "$dev" -eq 1 ]; then
        cat "$release_roots" "$sign_cert" ${sign_ca:+"$sign_ca"} >"$verify_ca" 2>/dev/null ||
            cat "$sign_cert" ${sign_ca:+"$sign_ca"} >"$verify_ca"
    fi
    sign_file "$sdk_dir/bin/splitrun.dll"
    cp "$sdk_dir/bin/splitrun.dll" "$sdk_dir/devkit/splitrun.dll"
    for file in devkit/splitrun-cli.exe devkit/splitrun-logread.exe; do
        sign_file "$sdk_dir/$file"
    done
    for file in bin/splitrun.dll devkit/splitrun-cli.exe devkit/splitrun-logread.exe; do
        verify_file "$sdk_dir/$file"
        check_debug_file "$sdk_dir/$file"
    done
    rm -f "$verify_ca"
    verified_against="its own certificate (a development SDK)"
    [ "$dev" -eq 1 ] || verified_against="the system's trusted roots ($release_roots)"
    echo "sdk: signed with $sign_cert and verified against $verified_against" \
        "(SHA-256${timestamp_url:+, time-stamped by $timestamp_url}):" \
        "bin/splitrun.dll, devkit/splitrun.dll, devkit/splitrun-cli.exe, devkit/splitrun-logread.exe"
fi
cmp -s "$sdk_dir/devkit/splitrun.dll" "$sdk_dir/bin/splitrun.dll" || fail "devkit/splitrun.dll is not bin/splitrun.dll"

# The devkit's development cloud is signed with this build tree's throwaway
# certificate. A library that pins its publishers refuses it unless that key
# is among the pins; the SDK is then complete, but its devkit and the example
# cannot run against each other here.
pinned=$(sed -n 's/^SPLITRUN_TRUSTED_PUBLISHERS:STRING=//p' "$build_dir/CMakeCache.txt" | tr 'A-F,;' 'a-f  ')
runs=1
if [ -n "${pinned// /}" ]; then
    devkit_key=$(openssl x509 -in "$build_dir/signing/test-signing.crt" -noout -pubkey 2>/dev/null |
        openssl pkey -pubin -outform DER 2>/dev/null | openssl dgst -sha256 -r 2>/dev/null | cut -c1-64)
    if ! grep -qwF -- "${devkit_key:-none}" <<<"$pinned"; then
        runs=0
    fi
fi

# Every example as a host developer builds it: from the SDK's share/ folder,
# with the SDK's own toolchain file and nothing else.
sdk_toolchain=$sdk_dir/lib/cmake/splitrun/mingw-w64-x86_64.cmake
rm -rf "$example_dir/build" "$example_dir/builds" "$example_dir/run" "$example_dir/devkit-storage"
for example in "$sdk_dir"/share/splitrun/examples/*/; do
    [ -f "$example/CMakeLists.txt" ] || continue
    name=$(basename "$example")
    tree=$example_dir/builds/$name
    [ "$name" = host ] && tree=$example_dir/build
    echo "sdk: building examples/$name from the SDK in $tree"
    cmake -S "$example" -B "$tree" --toolchain "$sdk_toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null || fail "examples/$name does not configure against the SDK"
    cmake --build "$tree" --parallel "$jobs" >/dev/null || fail "examples/$name does not build against the SDK"
done

if [ "$runs" -eq 0 ]; then
    echo "sdk: splitrun.dll pins its publishers (SPLITRUN_TRUSTED_PUBLISHERS), and the devkit's qvnc.dll is"
    echo "  signed with this build tree's throwaway certificate, whose key is not pinned: the devkit and"
    echo "  the example host are not run. Sign the development cloud with a pinned key to run them."
    echo "sdk: the SDK in $sdk_dir is installed and its examples build against it"
    exit 0
fi

if [ "$manage_server" -eq 1 ]; then
    trap '"$build_dir/wine-server.sh" down' EXIT
    "$build_dir/wine-server.sh" up
fi

# The development kit works where it is installed: the CLI loads the
# devkit's splitrun.dll, which asks the development cloud beside it.
echo "sdk: running the devkit's splitrun-cli.exe in place"
(cd "$sdk_dir/devkit" && "$build_dir/wine-run.sh" ./splitrun-cli.exe --version </dev/null | tr -d '\r') ||
    fail "the devkit's splitrun-cli --version failed"
devkit_values=$(cd "$sdk_dir/devkit" && "$build_dir/wine-run.sh" ./splitrun-cli.exe values --json \
    --storage "$example_dir/devkit-storage" --app-id splitrun-demo --app-version 1.0 --anon-id dave </dev/null) ||
    fail "the devkit's splitrun-cli values failed against its development cloud"
grep -qF '"welcome_text":"Hello from the development cloud"' <<<"$devkit_values" ||
    fail "the devkit's development cloud did not answer with its dev_cloud.json: $devkit_values"

# The run folder: the host, splitrun.dll from the SDK, the devkit's
# development cloud with an answer file that says the cloud is down, and
# stored settings as a previous run left them.
run_dir=$example_dir/run
mkdir -p "$run_dir/splitrun_data"
cp "$example_dir/build/example_host.exe" "$example_dir/build/splitrun.dll" "$sdk_dir/devkit/qvnc.dll" "$run_dir/"
cmp -s "$run_dir/splitrun.dll" "$sdk_dir/bin/splitrun.dll" || fail "the example's splitrun.dll is not the SDK's"
cat >"$run_dir/splitrun_data/splitrun_storage.json" <<'JSON'
{"cache":{"ids":["tc-example"],"last_update":1700000000,"settings":{"dark_mode":true,"greeting":"Gr\u00fc\u00dfe, \"host\"","layout":{"columns":2},"max_items":25,"ratio":0.75}},"fields":[],"version":1}
JSON
answer_file() {  # answer_file up|down: replaced in one step, the cloud reads it on every request
    cat >"$run_dir/dev_cloud.json.next" <<JSON
{"cloud": {"state": "$1"},
 "settings": {"dark_mode": false, "greeting": "Gr\u00fc\u00dfe, \"host\"", "max_items": 30, "ratio": 0.75,
              "new_flag": true},
 "ids": ["tc-new"]}
JSON
    mv -f "$run_dir/dev_cloud.json.next" "$run_dir/dev_cloud.json"
}
answer_file down

echo "sdk: running example_host.exe under Wine; the development cloud is down"
(cd "$run_dir" && exec "$build_dir/wine-run.sh" ./example_host.exe </dev/null >"$run_dir/out.txt" 2>"$run_dir/err.txt") &
host=$!
for _ in $(seq 600); do
    grep -q "^waiting for the cloud" "$run_dir/out.txt" 2>/dev/null && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
done
echo "sdk: the host waits; the development cloud comes up"
answer_file up
status=0
wait "$host" || status=$?
output=$(tr -d '\r' <"$run_dir/out.txt")
printf '%s\n' "$output"
[ "$status" -eq 0 ] || fail "example_host.exe exited with status $status: $(cat "$run_dir/err.txt")"

# The stored values served while the cloud was down, the cloud's settings
# reported as changes against them, and a typed read from the cloud.
expected=(
    "  dark_mode: true  [stored, refresh failed]"
    "  max_items: 25  [stored]"
    "  ratio: 0.75  [stored]"
    $'  greeting: Gr\xc3\xbc\xc3\x9fe, "host"  [stored]'
    '  layout: {"columns":2}  [stored]'
    "waiting for the cloud"
    "added: new_flag = true"
    "changed: dark_mode = false (was true)"
    "changed: max_items = 30 (was 25)"
    'removed: layout (was {"columns":2})'
    "test case entered: tc-new"
    "test case left: tc-example"
    "cloud settings arrived: yes"
    "  max_items: 30  [cloud]"
    "  no_such_setting: false  [default, no such setting]"
    "provider destroyed"
)
for line in "${expected[@]}"; do
    grep -qxF -- "$line" <<<"$output" || fail "the example's output lacks the line: $line"
done
grep -q "^changed: greeting\|^changed: ratio" <<<"$output" && fail "the example reported an unchanged setting as changed"
echo "sdk: the SDK in $sdk_dir builds and runs the example host and its development kit"
