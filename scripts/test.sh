#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the native
# core under the sanitizers, the Windows build under Wine, the fuzzers for a
# bounded time and the MSVC layout check of the host header.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/build.sh native
echo "test: native tests (AddressSanitizer, UBSan)"
ctest --preset native

bash scripts/build.sh fuzz
echo "test: fuzz targets of the readers, ten seconds each"
ctest --preset fuzz

bash scripts/build.sh windows
echo "test: Windows tests under Wine"
status=0
ctest --preset windows || status=$?
build/windows/wine-server.sh down
exit $status
