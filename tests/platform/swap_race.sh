#!/bin/sh
# Another process keeps swapping what the provider's qvnc.dll is, between the
# signed stand-in and an unsigned copy, while the host creates providers from
# splitrun.dll beside it. No provider may come up with the unsigned copy.
#   link:   the provider's folder is a symbolic link switched between a folder
#           with the signed stand-in and one with the unsigned copy;
#   rename: the signed file or the unsigned copy is renamed over qvnc.dll
#           (a hard link of one of them, so that the signed file that comes
#           back is the very file that was checked before).
# The run only counts when both were seen at the path: some creations must
# succeed and some be refused.
# HOST_EXE is the Windows path of the host program; beside a trace file, its
# log tells how many providers were refused only after the library was loaded.
# usage: swap_race.sh link|rename WINE_RUN HOST_EXE CASES_DIR ROUNDS
set -eu
mode=$1
run=$2
host=$3
cases=$4
rounds=$5

case "$mode" in
link)
    link=$cases/link
    library=$link/splitrun.dll
    ln -sfn link_signed "$link"
    swap() {
        ln -sfn "$1" "$link.next" && mv -T "$link.next" "$link"
    }
    restore() { ln -sfn link_signed "$link"; }
    first=link_unsigned
    second=link_signed
    ;;
rename)
    folder=$cases/rename_over
    library=$folder/splitrun.dll
    ln -f "$folder/original.dll" "$folder/qvnc.dll"
    swap() {
        ln -f "$folder/$1" "$folder/.next" && mv -f "$folder/.next" "$folder/qvnc.dll"
    }
    restore() { ln -f "$folder/original.dll" "$folder/qvnc.dll"; rm -f "$folder/.next"; }
    first=altered.dll
    second=original.dll
    ;;
*)
    echo "usage: $0 link|rename WINE_RUN HOST_EXE CASES_DIR ROUNDS" >&2
    exit 2
    ;;
esac

keep_swapping() {
    while :; do
        swap "$first"
        swap "$second"
    done
}
keep_swapping &
swapper=$!
trap 'kill "$swapper" 2>/dev/null || true; wait "$swapper" 2>/dev/null || true; restore' EXIT

dll=$(printf 'Z:%s' "$library" | tr / '\\')
status=0
started=$(date +%s%N)
output=$("$run" "$host" --loading-child race "$dll" "$rounds" </dev/null) || status=$?
ended=$(date +%s%N)
output=$(printf '%s\n' "$output" | tr -d '\r')
printf '%s (%s, %d ms)\n' "$output" "$mode" $(((ended - started) / 1000000))
[ "$status" -eq 0 ] || { echo "swap race ($mode): a provider came up with the unsigned copy (status $status)"; exit 1; }
created=$(printf '%s\n' "$output" | sed -n 's/.* \([0-9]*\) created, .*/\1/p')
refused=$(printf '%s\n' "$output" | sed -n 's/.* \([0-9]*\) refused .*/\1/p')
[ -n "$created" ] && [ "$created" -gt 0 ] || { echo "swap race ($mode): no provider came up at all"; exit 1; }
[ -n "$refused" ] && [ "$refused" -gt 0 ] || { echo "swap race ($mode): the unsigned copy was never seen"; exit 1; }
