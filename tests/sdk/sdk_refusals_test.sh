#!/usr/bin/env bash
# scripts/sdk.sh against build trees that it must refuse before building or
# installing anything, and ones it must let through to the install. A tree
# here is a CMakeCache.txt with the settings of the case and a wine-run.sh, no
# build: a case that passes the checks stops at the install, which is enough.
# A release's signing is checked here too, with throwaway certificates made in WORK_DIR (never committed):
# a root that stands in for the system's trusted roots (SSL_CERT_FILE), a code-signing certificate and a
# time-stamping one it issued, and the signatures of an unsigned PE file made with them.
# usage: sdk_refusals_test.sh SDK_SH WORK_DIR CERT KEY OTHER_KEY UNSIGNED_PE
set -uo pipefail
sdk_sh=$1
work=$2
cert=$3
key=$4
other_key=$5
unsigned_pe=$6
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
        "$2" "$3" "${4-ON}" >"$work/$1/CMakeCache.txt"
    printf '#!/bin/sh\nexit 0\n' >"$work/$1/wine-run.sh"
    chmod +x "$work/$1/wine-run.sh"
}
# issued NAME EXTENDED_KEY_USAGE: a certificate of the throwaway root, valid for two days.
issued() {
    openssl req -newkey rsa:2048 -nodes -subj "/CN=splitrun $1 (test)" -keyout "$work/$1.key" \
        -out "$work/$1.csr" 2>/dev/null &&
        printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$2" \
            >"$work/$1.ext" &&
        openssl x509 -req -in "$work/$1.csr" -CA "$work/root.crt" -CAkey "$work/root.key" -CAcreateserial \
            -days 2 -sha256 -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=splitrun throwaway root (test)" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$work/root.key" -out "$work/root.crt" 2>/dev/null &&
    issued signer codeSigning && issued tsa critical,timeStamping && issued no-code-signing serverAuth ||
    { echo "FAIL: openssl could not make the throwaway certificates" >&2; exit 1; }
cat "$work/tsa.crt" "$work/root.crt" >"$work/tsa-chain.crt"
# The one-day self-signed code-signing certificate anyone can make.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=splitrun self-signed (test)" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/self.key" -out "$work/self.crt" 2>/dev/null ||
    { echo "FAIL: openssl could not make the self-signed certificate" >&2; exit 1; }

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
case_ "a release build, unsigned knowingly" install "local overrides (splitrun_overrides.json) are off in this build" \
    --build-dir "$work/release" --allow-unsigned
case_ "the overrides switch on" install "are read by this build once the host allows them" \
    --build-dir "$work/published" --dev
tree release_overrides "" "$pin" ON
case_ "a release build that takes overrides" 1 "can take local overrides (SPLITRUN_OVERRIDES=ON)" \
    --build-dir "$work/release_overrides" --allow-unsigned
case_ "a release build that takes overrides knowingly" install "are read by this build once the host allows them" \
    --build-dir "$work/release_overrides" --allow-unsigned --allow-overrides
tree release_unset "" "$pin" ""
case_ "a release build that leaves the switch unset" install "are off in this build" \
    --build-dir "$work/release_unset" --allow-unsigned
case_ "a certificate without its key" 2 "--sign-cert and --sign-key go together" \
    --build-dir "$work/release" --sign-cert "$cert"
case_ "a time-stamp without signing" 2 "--timestamp-url and --sign-ca need --sign-cert" \
    --build-dir "$work/release" --timestamp-url http://localhost:1
case_ "a key of another certificate" 1 "does not belong to the certificate" \
    --build-dir "$work/release" --sign-cert "$cert" --sign-key "$other_key"
case_ "a missing key file" 1 "cannot read $work/no.key" --build-dir "$work/release" --sign-cert "$cert" \
    --sign-key "$work/no.key"
case_ "a development SDK signed by its own certificate, no time stamp" install "installing" \
    --build-dir "$work/release" --sign-cert "$cert" --sign-key "$key" --dev
case_ "an unsigned release" 1 "a release SDK is signed: give --sign-cert" --build-dir "$work/release"
case_ "a self-signed release certificate" 1 "does not chain to a root the system trusts" \
    --build-dir "$work/release" --sign-cert "$work/self.crt" --sign-key "$work/self.key" \
    --timestamp-url http://localhost:1
case_ "a release without a time stamp" 1 "a release signature needs a time stamp" \
    --build-dir "$work/release" --sign-cert "$work/signer.crt" --sign-key "$work/signer.key"
case_ "a release verified against a root of its own" 1 "verified against the system's trusted roots alone" \
    --build-dir "$work/release" --sign-cert "$work/signer.crt" --sign-key "$work/signer.key" \
    --timestamp-url http://localhost:1 --sign-ca "$work/root.crt"
case_ "unsigned, and signed too" 2 "--allow-unsigned and --sign-cert contradict" \
    --build-dir "$work/release" --sign-cert "$cert" --sign-key "$key" --allow-unsigned
# The throwaway root as the system's own: a certificate it issued for code signing passes.
SSL_CERT_FILE=$work/root.crt case_ "a release certificate of a trusted root" install "installing" \
    --build-dir "$work/release" --sign-cert "$work/signer.crt" --sign-key "$work/signer.key" \
    --timestamp-url http://localhost:1
SSL_CERT_FILE=$work/root.crt case_ "a trusted root's certificate for another use" 1 "does not allow code signing" \
    --build-dir "$work/release" --sign-cert "$work/no-code-signing.crt" --sign-key "$work/no-code-signing.key" \
    --timestamp-url http://localhost:1

# A first run on a development machine is refused for its keys: the refusal's first line names --dev.
first_line=$(bash "$sdk_sh" --no-build --build-dir "$work/published" "$work/sdk-first" 2>&1 | grep -m1 -v "build jobs")
grep -qF -- "--dev" <<<"$first_line" || fail "the first line of the refusal does not name --dev: $first_line"

# The forms of the job count, and counts that are not one.
case_ "-jN" install "sdk: 6 parallel build jobs" --build-dir "$work/published" --dev -j6
case_ "-j N" install "sdk: 7 parallel build jobs" --build-dir "$work/published" --dev -j 7
case_ "--jobs=N" install "sdk: 8 parallel build jobs" --build-dir "$work/published" --dev --jobs=8
case_ "-j0" 2 "must be a whole number from 1, not '0'" --build-dir "$work/published" --dev -j0
case_ "-jx" 2 "must be a whole number from 1, not 'x'" --build-dir "$work/published" --dev -jx

# What sdk.sh checks of each signed file of a release, on the files signed here. The time stamps come
# from osslsigncode's own time-stamping with the throwaway authority, as a server's would.
source "$(dirname "$sdk_sh")/release_signing.sh"
sign() {  # sign OUT CERT KEY [TIME-STAMP]: a signed copy of the unsigned PE file
    rm -f "$work/$1"
    osslsigncode sign -certs "$2" -key "$3" -h sha256 ${4:+-TSA-certs "$work/tsa-chain.crt" -TSA-key "$work/tsa.key"} \
        -in "$unsigned_pe" -out "$work/$1" >/dev/null || fail "osslsigncode could not sign $1"
}
sign stamped.exe "$work/signer.crt" "$work/signer.key" stamp
sign not-stamped.exe "$work/signer.crt" "$work/signer.key"
sign self-signed.exe "$work/self.crt" "$work/self.key" stamp
# signature FILE ROOTS WANT PATTERN: release_signature_problem with ROOTS as the system's.
signature() {
    local out status=0
    out=$(release_roots=$2 release_signature_problem "$work/$1") || status=$?
    if [ "$3" = ok ]; then
        [ "$status" -eq 0 ] && [ -z "$out" ] || fail "$1: refused: $out"
    else
        [ "$status" -ne 0 ] || fail "$1: not refused"
        grep -qF -- "$4" <<<"$out" || fail "$1: the refusal lacks '$4': $out"
    fi
}
cp "$unsigned_pe" "$work/unsigned.exe"
signature stamped.exe "$work/root.crt" ok
signature not-stamped.exe "$work/root.crt" refused "carries no verified time stamp"
signature self-signed.exe "$work/root.crt" refused "does not verify against the system's trusted roots"
signature unsigned.exe "$work/root.crt" refused "does not verify against the system's trusted roots"
signature stamped.exe /etc/ssl/certs/ca-certificates.crt refused "does not verify against the system's trusted roots"

[ "$failures" -eq 0 ] && echo "sdk.sh: refusals and passes as expected"
[ "$failures" -eq 0 ]
