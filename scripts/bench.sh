#!/usr/bin/env bash
# Builds the benchmarks optimised, natively and for Windows, and prints their
# tables (the Windows one runs under Wine, as a host of splitrun.dll beside
# the signed stand-in cloud library). With --write it also records them and
# the machine in docs/performance.md and draws docs/performance.svg, the cost
# against size, from the same run's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
write=false
if [ "${1:-}" = "--write" ]; then write=true; fi
# The bench packages draw the chart and give the reference row its parser.
bash scripts/setup.sh --bench
bash scripts/build.sh bench
bash scripts/build.sh bench-windows

echo "bench: running natively (about two minutes)"
native=$(build/bench/bin/splitrun-bench native)
echo "bench: running the Windows build under Wine (about three minutes)"
trap 'build/bench-windows/wine-server.sh down' EXIT
build/bench-windows/wine-server.sh up
# Wine ends lines with CR LF.
windows=$(build/bench-windows/wine-run.sh build/bench-windows/bench-bin/splitrun-bench.exe windows | tr -d '\r')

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
    echo "Each figure of the first table is the median time per call over repeated samples. Beside it, the"
    echo "floor: the least work the operation must do, written in bench/ independently of the library's code"
    echo "and measured in the same run, its samples interleaved with the operation's. The ratio is the"
    echo "operation's time over the floor's; the target is the ratio it should stay within, and the verdict"
    echo "marks every row over its target. The second table gives what a host's reads and destroy wait for"
    echo "while the cloud is slow or down, and reads from many threads, each against a target of its own."
    echo
    echo "Every provider runs its real cloud client, whose response processing reads the JSON-RPC answer"
    echo "text that a stand-in cloud library hands over: natively an in-process binding of the cloud"
    echo "library's functions, under Wine the signed stand-in qvnc.dll, which splitrun.dll verifies and"
    echo "loads; there the benchmark is a host of the DLL, through its exports. So an update's figure is the"
    echo "reading, storing and saving of an answer, not a network request. Answers are shaped like real"
    echo "ones (10 MB: 100 000 settings of about 100 bytes, objects of a flag and a text), and consecutive"
    echo "updates read answers that differ in every value."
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
    echo "- The simdjson rows (native, where the package is installed) hold the update and the load at start"
    echo "  against the fastest parser at hand: its parse of the same text, the storage document written from"
    echo "  it and flushed, or the records a host's reads need made from it. The library reads with a scan of"
    echo "  its own (strings sixteen bytes at a time, handed over where they lie) that gives the JSON library's"
    echo "  events; only text the scan finds malformed is parsed again by the library, for its error text."
    echo "  The figures of the 1 KB and 100 KB rows are mostly the durable write and the file system's."
    echo "- The absl::flat_hash_map rows (native, where the package is installed) hold a cached read against"
    echo "  the fastest general table at hand, its find and the copy, with no lock; the library's read also"
    echo "  makes the virtual call, claims the calling thread's read slot and checks its version, follows the"
    echo "  published state to the settings' table and calls the host's string from the frame that would"
    echo "  contain an MSVC exception. A miss costs a hash and mostly one group of sixteen control bytes, as"
    echo "  absl's does. The host's name is measured inline, sixteen bytes at a time, where the floor calls"
    echo "  strlen. A hit stays over its target by the provider's few nanoseconds: measured apart in one"
    echo "  process (a scratch harness, natively), the table's find alone took 12.0-12.3 ns against"
    echo "  15.4-16.4 for absl's, the find and the copy into the host's string 23.7-24.4 ns against the"
    echo "  floor's 22.1-22.5, and the whole get_value 29.7-30.4 ns. Builds made to measure showed where"
    echo "  it goes: with no read slot at all (a raw pointer to the published view, unsafe) a hit gained"
    echo "  0.8 ns and a miss 1.9, with the slot's exchange a plain store nothing, without the frame around"
    echo "  the host's string nothing; hashing with a key in static memory, so that the hash need not wait"
    echo "  for the table, nothing either."
    echo "- The typed reads' floors are written in bench/: the lock, a plain map, the text copied into a"
    echo "  string kept from read to read and its quotes taken off; the library's read adds the virtual call,"
    echo "  the guarded string's checks and the parse of the text, which also checks its UTF-8. A missing"
    echo "  setting must be told apart from nothing stored, which the interface gives the same status 6"
    echo "  (only get_values, a walk over every setting, tells them apart in one call): so a typed read's"
    echo "  miss reads back one name it knows to be stored, and the floor of that row does the lookup that"
    echo "  fails, one of a name that is there with the copy of its text, and the default. The library pays"
    echo "  the provider's part of a read, above, twice; natively that puts the row over its target."
    echo "- Under Windows a cached read finds the calling thread's read slot in the thread's own block,"
    echo "  where the system keeps its first 64 thread-local indexes (what TlsGetValue reads), with one load"
    echo "  made inline, not through a thread_local: MinGW's GCC reaches those through emulated TLS, two"
    echo "  calls of about 29 ns each under Wine, which put the read of a small value over its target. For"
    echo "  the same reason a typed read keeps its value text in a string on its own stack, not in one per"
    echo "  thread. Natively the slot number is a thread_local read inline."
    echo "- A log line is copied as it is and then checked for control bytes sixteen bytes at a time; only"
    echo "  a line that holds one is written again with its escapes, so the escaping costs a line that"
    echo "  needs none a few nanoseconds."
    echo "- The longest of the reads from many threads is mostly the machine's: 16 reader threads, the"
    echo "  request thread and the floor's updater share $(nproc) cores, and a thread that loses its core"
    echo "  waits a time slice. The floor, which takes no lock at all, shows the same; the count of reads"
    echo "  over 1 ms compares the two. With 4 threads a few reads in tens of millions may pass 1 ms, the"
    echo "  library's in one run, the floor's in another."
    echo "- Publication has no target: its floor hands out texts made beforehand, while each publication"
    echo "  also builds the list of test-case ids the listeners receive."
} > docs/performance.md
echo "bench: wrote docs/performance.md"
