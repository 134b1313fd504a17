#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the native
# core under the sanitizers, the provider's threads under ThreadSanitizer, the
# core's lock annotations checked by clang (what shows that every setter takes
# the provider lock), the fuzzers for a bounded time, the MSVC layout check of
# the host header and the Windows build under Wine. The native and Windows
# builds compile the benchmarks as well (never run here), so that none can
# stop building unseen. A summary of each step's result ends the output.
#
# usage: scripts/test.sh [--jobs N]   (build jobs; default $CMAKE_BUILD_PARALLEL_LEVEL, else the processor count)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_jobs.sh
bash scripts/setup.sh

summary=()
# Runs one preset's tests and keeps ctest's count for the summary.
run_tests() {
    local preset=$1 what=$2 log=build/$1-tests.log
    local status=0
    ctest --preset "$preset" | tee "$log" || status=$?
    summary+=("$what: $(grep -E 'tests passed|tests failed' "$log" | tail -1)")
    return $status
}

bash scripts/build.sh native "$jobs"
echo "test: native tests (AddressSanitizer, UBSan)"
run_tests native "native (AddressSanitizer, UBSan)"

bash scripts/build.sh tsan "$jobs"
echo "test: the provider's threads under ThreadSanitizer"
run_tests tsan "ThreadSanitizer"

echo "test: the core compiled by clang with its lock checks"
bash scripts/build.sh lint "$jobs"
# No test could see a setter that forgets the provider lock: this build does.
summary+=("lint: built; every member guarded by the provider lock is read and written with it held (clang's thread-safety analysis, as errors)")

bash scripts/build.sh fuzz "$jobs"
echo "test: fuzz targets of the readers, ten seconds each"
run_tests fuzz "fuzz targets"

bash scripts/build.sh windows "$jobs"
echo "test: Windows tests under Wine"
status=0
run_tests windows "Windows under Wine" || status=$?
build/windows/wine-server.sh down
echo "test: summary"
printf '  %s\n' "${summary[@]}"
exit $status
