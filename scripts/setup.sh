#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing;
# with --bench also those that scripts/bench.sh needs to draw its chart and
# to build its reference rows, with --docs those that scripts/docs.sh needs to
# draw docs/threads.svg.
set -euo pipefail

packages=(
    cmake make g++ clang lld libclang-rt-14-dev     # native build, sanitizers, fuzzers, ABI checks
    g++-mingw-w64-x86-64-posix mingw-w64-tools      # Windows cross build
    wine64                                          # runs the Windows tests and tools
    nlohmann-json3-dev libfmt-dev                   # JSON and formatting
    googletest libgtest-dev libgmock-dev            # tests: sources for the cross build, native libraries
    osslsigncode openssl                            # signs the stand-in libraries at build time
)
bench_packages=(
    gnuplot-nox                                     # draws docs/performance.svg from the benchmark's figures
    libsimdjson-dev                                 # the update's physical limit, a reference row only
    libabsl-dev                                     # absl::flat_hash_map, the lookups' reference row only
)
docs_packages=(
    graphviz                                        # draws docs/threads.svg from docs/threads.dot
)
if [ "${1:-}" = "--bench" ]; then packages+=("${bench_packages[@]}"); fi
if [ "${1:-}" = "--docs" ]; then packages+=("${docs_packages[@]}"); fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all needed packages are installed"
    exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: installing packages needs root; run: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
