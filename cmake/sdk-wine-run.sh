#!/bin/sh
# Runs a Windows program, a host built with MinGW say, under Wine on a Linux
# development machine:
#
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
#
# The program's output and exit status are its own. The Wine prefix is
# $WINEPREFIX, else one of splitrun's own (~/.local/share/splitrun/wineprefix,
# made at the first run, which takes a minute). When no Wine server runs for
# that prefix, this starts one and boots the prefix before the program, with
# every stream sent away, and stops it afterwards: Wine's background services
# otherwise inherit the caller's output and hold a pipe open (a script's
# $(...), a CI log) for minutes after the program has ended. A server that
# runs already is the caller's and left alone.
#
# Packages: wine64. WINEDEBUG and WINEDLLOVERRIDES keep a value the caller set.
set -u
if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi

find_wine_program() {  # the Debian place first, then PATH
    for candidate in "/usr/lib/wine/$1" "$(command -v "$1" 2>/dev/null)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}
wine=$(find_wine_program wine64) || wine=$(find_wine_program wine) || {
    echo "wine-run.sh: Wine not found: install wine64 (apt-get install wine64)" >&2
    exit 127
}
wineserver=$(find_wine_program wineserver) || {
    echo "wine-run.sh: wineserver not found beside $wine: install wine64" >&2
    exit 127
}

export WINEPREFIX="${WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/splitrun/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=d;mshtml=d}"
# File names reach Linux in the locale's character set: without a UTF-8
# locale Wine cannot make or open a file whose name is outside ASCII.
case "$(locale charmap 2>/dev/null)" in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac

# Debian's Wine has no preloader: with address-space randomisation about one
# start in 1 700 fails before the program runs. Off where the system allows it.
launch=""
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
    launch="setarch $(uname -m) -R"
fi

if [ ! -d "$WINEPREFIX" ]; then
    echo "wine-run.sh: making the Wine prefix $WINEPREFIX (once; it takes a minute)" >&2
    mkdir -p "$WINEPREFIX" || exit 1
fi

# wineserver -p exits with 2 when a server runs for the prefix already.
own_server=0
"$wineserver" -p60 </dev/null >/dev/null 2>&1
case $? in
0) own_server=1 ;;
2) ;;
*)
    echo "wine-run.sh: the Wine server of $WINEPREFIX did not start" >&2
    exit 1
    ;;
esac
stop_own_server() {
    if [ "$own_server" -eq 1 ]; then
        "$wineserver" -k </dev/null >/dev/null 2>&1
        own_server=0
    fi
}
trap 'stop_own_server; exit 130' INT
trap 'stop_own_server; exit 143' TERM
$launch "$wine" wineboot </dev/null >/dev/null 2>&1

$launch "$wine" "$@"
status=$?
stop_own_server
exit $status
