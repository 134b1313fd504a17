#!/usr/bin/env bash
# Builds the benchmarks optimised, natively and for Windows, and prints their
# tables (the Windows one runs under Wine). With --write it also records them
# and the machine in docs/performance.md and draws docs/performance.svg, the
# cost against size, from the same run's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
write=false
if [ "${1:-}" = "--write" ]; then write=true; fi
if $write; then bash scripts/setup.sh --bench; else bash scripts/setup.sh; fi
bash scripts/build.sh bench
bash scripts/build.sh bench-windows

echo "bench: running natively (about a minute)"
native=$(build/bench/bin/splitrun-bench native)
echo "bench: running the Windows build under Wine (about two minutes)"
trap 'build/bench-windows/wine-server.sh down' EXIT
build/bench-windows/wine-server.sh up
# Wine ends lines with CR LF.
windows=$(build/bench-windows/wine-run.sh build/bench-windows/bin/splitrun-bench.exe windows | tr -d '\r')

# The table and notes, without the chart's points.
table() { printf '%s\n' "$1" | grep -v '^point,'; }
printf '%s\n\n' "$(table "$native")" "$(table "$windows")"
$write || exit 0

# One data file per platform, operation and axis: size, then the operation's
# and the floor's cost in microseconds.
chart_data=build/bench/chart
rm -rf "$chart_data"
mkdir -p "$chart_data"
printf '%s\n%s\n' "$native" "$windows" | grep '^point,' |
    while IFS=, read -r _ platform series axis size operation floor; do
        awk -v s="$size" -v o="$operation" -v f="$floor" 'BEGIN { printf "%s %.4f %.4f\n", s, o / 1000, f / 1000 }' \
            >> "$chart_data/$platform-$series-$axis.dat"
    done
gnuplot -e "data='$chart_data'" scripts/bench_chart.gp > docs/performance.svg
echo "bench: drew docs/performance.svg"

{
    echo "# Performance"
    echo
    echo "Made by \`bash scripts/bench.sh --write\` on $(date -u +%Y-%m-%d), $(nproc) cores,"
    echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
    echo "Each figure is the median time per call over repeated samples. Beside it, the floor: the least work"
    echo "the operation must do, written in bench/ independently of the library's code and measured in the"
    echo "same run, its samples interleaved with the operation's. The ratio is the operation's time over the"
    echo "floor's; the target is the ratio it should stay within. The provider runs with stand-ins for the two"
    echo "maker libraries, so an update's figure is the parse, store and save of an answer, not a network"
    echo "request."
    echo
    echo "![Cost against value size and against settings count, natively and under Wine](performance.svg)"
    echo
    echo "## Windows build (MinGW-w64 g++ 12, -O3) under Wine 8"
    echo
    table "$windows"
    echo
    echo "## Native build (g++ 12, -O3)"
    echo
    table "$native"
    echo
    echo "## Reading the rows"
    echo
    echo "- The load at start does what its floor does: the temporary files that interrupted saves left"
    echo "  behind are swept at the first save into a folder, not when the folder is read."
    echo "- The settings are kept as their value texts, not as a JSON tree, so an update goes below its"
    echo "  floor, which builds the tree a plain parse gives, and so does its peak memory."
    echo "- Publication has no target: its floor hands out texts made beforehand, while each publication"
    echo "  also builds the list of test-case ids the listeners receive."
} > docs/performance.md
echo "bench: wrote docs/performance.md"
