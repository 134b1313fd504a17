#!/bin/sh
# Another process keeps swapping what the provider's qvnc.dll is, between the
# signed stand-in and an unsigned copy, while hosts create providers from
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
# ROUNDS is the number of host processes.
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
outputs=$(mktemp -d)
keep_swapping &
swapper=$!
trap 'kill "$swapper" 2>/dev/null || true; wait "$swapper" 2>/dev/null || true; restore; rm -rf "$outputs"' EXIT

dll=$(printf 'Z:%s' "$library" | tr / '\\')
# A process verifies and loads qvnc.dll once, for its first provider, and every
# later provider reuses that module: each round is a process of its own, a few
# at a time.
lanes=4
started=$(date +%s%N)
round=0
while [ "$round" -lt "$rounds" ]; do
    pids=
    lane=0
    while [ "$lane" -lt "$lanes" ] && [ "$round" -lt "$rounds" ]; do
        ( status=0
          "$run" "$host" --loading-child race "$dll" 1 </dev/null >"$outputs/out.$round" 2>&1 || status=$?
          echo "$status" >"$outputs/status.$round" ) &
        pids="$pids $!"
        lane=$((lane + 1))
        round=$((round + 1))
    done
    # shellcheck disable=SC2086
    wait $pids
done
ended=$(date +%s%N)
sum() {
    cat "$outputs"/out.* | tr -d '\r' | sed -n "s/$1/\\1/p" | awk '{ total += $1 } END { print total + 0 }'
}
created=$(sum '.* \([0-9]*\) created, .*')
refused=$(sum '.* \([0-9]*\) refused .*')
refused_loaded=$(sum '.*(\([0-9]*\) after loading).*')
unsigned_created=$(sum '.*, \([0-9]*\) created with the unsigned copy.*')
failed=$(cat "$outputs"/status.* | grep -cv '^0$' || true)
printf 'swap race: %d rounds, %d created, %d refused (%d after loading), %d created with the unsigned copy (%s, %d ms)\n' \
    "$rounds" "$created" "$refused" "$refused_loaded" "$unsigned_created" "$mode" $(((ended - started) / 1000000))
[ "$unsigned_created" -eq 0 ] && [ "$failed" -eq 0 ] || {
    echo "swap race ($mode): a provider came up with the unsigned copy, or a round failed ($failed)"
    cat "$outputs"/out.*
    exit 1
}
[ "$created" -gt 0 ] || { echo "swap race ($mode): no provider came up at all"; exit 1; }
[ "$refused" -gt 0 ] || { echo "swap race ($mode): the unsigned copy was never seen"; exit 1; }
