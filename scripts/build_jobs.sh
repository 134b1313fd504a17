# Sourced by test.sh and demo.sh: reads --jobs N, -j N, -jN or --jobs=N into
# $jobs (default $CMAKE_BUILD_PARALLEL_LEVEL, else the processor count), as
# sdk.sh does. Any other argument is refused with the script's usage.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
while [ $# -gt 0 ]; do
    case "$1" in
    --jobs | -j) jobs=${2:?$1 needs a number}; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    -j?*) jobs=${1#-j}; shift ;;
    -h | --help) sed -n '2,/^set /p' "$0" | sed '$d'; exit 0 ;;
    *) echo "$(basename "$0"): unknown argument $1 (takes --jobs N)" >&2; exit 2 ;;
    esac
done
jobs=${jobs:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "$(basename "$0"): the number of build jobs must be a whole number from 1, not '$jobs'" >&2
    exit 2
fi
