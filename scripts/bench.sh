#!/usr/bin/env bash
# Builds the benchmarks optimised and prints their table; with --write it also
# records the table and the machine in docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh bench
echo "bench: running (about half a minute)"
table=$(build/bench/bin/splitrun-bench)
printf '%s\n' "$table"
if [ "${1:-}" = "--write" ]; then
    {
        echo "# Performance"
        echo
        echo "Made by \`bash scripts/bench.sh --write\` on $(date -u +%Y-%m-%d), $(nproc) cores,"
        echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), native optimised build (g++ -O3)."
        echo "Each figure is the median time per call over repeated runs; the floor is measured in the same"
        echo "run (see bench/bench_main.cpp for what each floor does)."
        echo
        printf '%s\n' "$table"
    } > docs/performance.md
    echo "bench: wrote docs/performance.md"
fi
