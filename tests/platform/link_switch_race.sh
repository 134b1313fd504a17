#!/bin/sh
# The provider's folder as a symbolic link that another process keeps
# switching between a folder with the signed stand-in qvnc.dll and one with an
# unsigned copy, while the host creates providers from splitrun.dll in it. No
# provider may come up with the unsigned copy. The run only counts when the
# switch was seen: some creations must succeed and some be refused.
# usage: link_switch_race.sh WINE_RUN HOST_EXE CASES_DIR ROUNDS
set -eu
run=$1
host=$2
cases=$3
rounds=$4
link=$cases/link

ln -sfn link_signed "$link"
switch_link() {
    while :; do
        ln -sfn link_unsigned "$link.next" && mv -T "$link.next" "$link"
        ln -sfn link_signed "$link.next" && mv -T "$link.next" "$link"
    done
}
switch_link &
switcher=$!
trap 'kill "$switcher" 2>/dev/null || true; wait "$switcher" 2>/dev/null || true; ln -sfn link_signed "$link"' EXIT

dll=$(printf 'Z:%s' "$link/splitrun.dll" | tr / '\\')
status=0
output=$("$run" "$host" --loading-child link-race "$dll" "$rounds" </dev/null) || status=$?
output=$(printf '%s\n' "$output" | tr -d '\r')
printf '%s\n' "$output"
[ "$status" -eq 0 ] || { echo "link switch: a provider came up with the unsigned copy (status $status)"; exit 1; }
created=$(printf '%s\n' "$output" | sed -n 's/.* \([0-9]*\) created, .*/\1/p')
refused=$(printf '%s\n' "$output" | sed -n 's/.* \([0-9]*\) refused, .*/\1/p')
[ -n "$created" ] && [ "$created" -gt 0 ] || { echo "link switch: no provider came up at all"; exit 1; }
[ -n "$refused" ] && [ "$refused" -gt 0 ] || { echo "link switch: the link never led to the unsigned copy"; exit 1; }
