#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the native
# core under the sanitizers, the provider's threads under ThreadSanitizer, the
# core's lock annotations checked by clang, the
# fuzzers for a bounded time, the MSVC layout check of the host header and the
# Windows build under Wine. The native and Windows builds compile the
# benchmarks as well (never run here), so that none can stop building unseen.
#
# usage: scripts/test.sh [--jobs N]   (build jobs; default $CMAKE_BUILD_PARALLEL_LEVEL, else the processor count)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_jobs.sh
bash scripts/setup.sh

bash scripts/build.sh native "$jobs"
echo "test: native tests (AddressSanitizer, UBSan)"
ctest --preset native

bash scripts/build.sh tsan "$jobs"
echo "test: the provider's threads under ThreadSanitizer"
ctest --preset tsan

echo "test: the core compiled by clang with its lock checks"
bash scripts/build.sh lint "$jobs"

bash scripts/build.sh fuzz "$jobs"
echo "test: fuzz targets of the readers, ten seconds each"
ctest --preset fuzz

bash scripts/build.sh windows "$jobs"
echo "test: Windows tests under Wine"
status=0
ctest --preset windows || status=$?
build/windows/wine-server.sh down
exit $status
