#!/usr/bin/env bash
# Builds the benchmarks optimised, natively and for Windows, and prints their
# tables (the Windows one runs under Wine); with --write it also records them
# and the machine in docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh bench
bash scripts/build.sh bench-windows
echo "bench: running natively (about half a minute)"
native=$(build/bench/bin/splitrun-bench native)
printf '%s\n' "$native"
echo "bench: running the Windows build under Wine (about half a minute)"
trap 'build/bench-windows/wine-server.sh down' EXIT
build/bench-windows/wine-server.sh up
windows=$(build/bench-windows/wine-run.sh build/bench-windows/bin/splitrun-bench.exe windows)
printf '%s\n' "$windows"
if [ "${1:-}" = "--write" ]; then
    {
        echo "# Performance"
        echo
        echo "Made by \`bash scripts/bench.sh --write\` on $(date -u +%Y-%m-%d), $(nproc) cores,"
        echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
        echo "Each figure is the median time per call over repeated runs; the floor is measured in the same"
        echo "run: the least work the operation must do (bench/bench_main.cpp says what each floor does)."
        echo "The provider runs with stand-ins for the two maker libraries, so an update's figure is the"
        echo "parse, store and save of an answer, not a network request."
        echo
        echo "## Windows build (MinGW-w64 g++ 12, -O3) under Wine 8"
        echo
        printf '%s\n' "$windows"
        echo
        echo "## Native build (g++ 12, -O3)"
        echo
        printf '%s\n' "$native"
    } > docs/performance.md
    echo "bench: wrote docs/performance.md"
fi
