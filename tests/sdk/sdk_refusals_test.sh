#!/usr/bin/env bash
# scripts/sdk.sh against build trees that it must refuse before building or
# installing anything, and ones it must let through to the install. A tree
# here is a CMakeCache.txt with the settings of the case and a wine-run.sh, no
# build: a case that passes the checks stops at the install, which is enough.
# usage: sdk_refusals_test.sh SDK_SH WORK_DIR CERT KEY OTHER_KEY
set -uo pipefail
sdk_sh=$1
work=$2
cert=$3
key=$4
other_key=$5
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

published_aes=7c3e1a9f52d84b06e1f7a2c95d3b8e40a6f19c27d5e8b34f0a1c6d92e7b5f38a
pin=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef

# tree NAME PUBLISHED_KEYS PINS: a configured tree as far as sdk.sh looks at it.
tree() {
    mkdir -p "$work/$1"
    printf 'SPLITRUN_PUBLISHED_KEYS:INTERNAL=%s\nSPLITRUN_TRUSTED_PUBLISHERS:STRING=%s\nSPLITRUN_OVERRIDES:BOOL=%s\n' \
        "$2" "$3" "${4:-ON}" >"$work/$1/CMakeCache.txt"
    printf '#!/bin/sh\nexit 0\n' >"$work/$1/wine-run.sh"
    chmod +x "$work/$1/wine-run.sh"
}
tree published "SPLITRUN_API_KEY_AES_KEY;SPLITRUN_LOG_KEY" "$pin"
tree unpinned "" ""
tree release "" "$pin" OFF

# case WHAT STATUS PATTERN [ARGUMENTS...]: sdk.sh's exit status and a line of its output.
case_() {
    local what=$1 want=$2 pattern=$3
    shift 3
    local sdk=$work/sdk-$RANDOM out status=0
    out=$(bash "$sdk_sh" --no-build "$@" "$sdk" 2>&1) || status=$?
    if [ "$want" = install ]; then
        grep -q "^sdk: installing into $sdk" <<<"$out" || fail "$what: did not reach the install: $out"
        grep -q "pins no publisher:\|keeps the published default of:" <<<"$out" && fail "$what: refused: $out"
    else
        [ "$status" -eq "$want" ] || fail "$what: exit status $status, expected $want: $out"
        [ ! -e "$sdk" ] || fail "$what: $sdk was made"
    fi
    grep -qF -- "$pattern" <<<"$out" || fail "$what: the output lacks '$pattern': $out"
}

case_ "published keys" 1 "keeps the published default of: SPLITRUN_API_KEY_AES_KEY SPLITRUN_LOG_KEY" \
    --build-dir "$work/published"
case_ "no pinned publisher" 1 "pins no publisher: SPLITRUN_TRUSTED_PUBLISHERS is empty" --build-dir "$work/unpinned"
case_ "published keys with --dev" install "keep their published default" --build-dir "$work/published" --dev
case_ "no pin with --dev" install "no publisher is pinned" --build-dir "$work/unpinned" --dev
case_ "a release build" install "local overrides (splitrun_overrides.json) are off in this build" \
    --build-dir "$work/release"
case_ "the overrides switch on" install "are read by this build (SPLITRUN_OVERRIDES=ON)" \
    --build-dir "$work/published" --dev
case_ "a certificate without its key" 2 "--sign-cert and --sign-key go together" \
    --build-dir "$work/release" --sign-cert "$cert"
case_ "a time-stamp without signing" 2 "--timestamp-url and --sign-ca need --sign-cert" \
    --build-dir "$work/release" --timestamp-url http://localhost:1
case_ "a key of another certificate" 1 "does not belong to the certificate" \
    --build-dir "$work/release" --sign-cert "$cert" --sign-key "$other_key"
case_ "a missing key file" 1 "cannot read $work/no.key" --build-dir "$work/release" --sign-cert "$cert" \
    --sign-key "$work/no.key"
case_ "a certificate and its key" install "installing" --build-dir "$work/release" --sign-cert "$cert" \
    --sign-key "$key"

[ "$failures" -eq 0 ] && echo "sdk.sh: refusals and passes as expected"
[ "$failures" -eq 0 ]
