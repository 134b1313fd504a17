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
    ca-certificates                                 # the system's roots a release signature is checked against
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

# The signing tests time-stamp with a throwaway authority of their own
# (osslsigncode's -TSA-certs, from 2.6 on); Debian 12 itself has 2.5, its
# backports a newer one.
stamps_itself() { osslsigncode --help 2>&1 | grep -q -- -TSA-certs; }

if [ ${#missing[@]} -eq 0 ] && stamps_itself; then
    echo "setup: all needed packages are installed"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: installing packages needs root; run: sudo apt-get install ${missing[*]} (osslsigncode 2.6 or later)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! stamps_itself; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ "$codename" != bookworm ]; then
        echo "setup: osslsigncode cannot time-stamp by itself (-TSA-certs); install 2.6 or later" >&2
        exit 1
    fi
    echo "setup: installing osslsigncode from bookworm-backports (2.6 or later time-stamps by itself)"
    sources=/etc/apt/sources.list.d/splitrun-bookworm-backports.list
    grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/ ||
        echo "deb http://deb.debian.org/debian bookworm-backports main" >"$sources"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends -t bookworm-backports osslsigncode
    stamps_itself || { echo "setup: osslsigncode still cannot time-stamp by itself" >&2; exit 1; }
fi
echo "setup: done"
