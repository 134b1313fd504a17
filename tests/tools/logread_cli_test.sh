#!/usr/bin/env bash
# splitrun-logread run as a person runs it: help, file errors with their
# reason, a log read from standard input, and --latest over a host's run
# folders laid out as the library lays them out.
# usage: logread_cli_test.sh WORK_DIR PROGRAM [RUNNER]   (RUNNER: wine-run.sh for the .exe)
set -uo pipefail
work=$1
program=$(realpath "$2")
runner=${3:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs the program; fills $status, $out and $err (line ends as on Linux).
logread() {
    status=0
    if [ -n "$runner" ]; then
        "$runner" "$program" "$@" >out.txt 2>err.txt </dev/null || status=$?
    else
        "$program" "$@" >out.txt 2>err.txt </dev/null || status=$?
    fi
    out=$(tr -d '\r' <out.txt)
    err=$(tr -d '\r' <err.txt)
}

expect() {  # expect WHAT STATUS OUT_PATTERN ERR_PATTERN (grep -E; "" for empty)
    local what=$1 want_status=$2 want_out=$3 want_err=$4
    [ "$status" -eq "$want_status" ] || fail "$what: exit status $status, expected $want_status"
    if [ -z "$want_out" ]; then
        [ -z "$out" ] || fail "$what: stdout should be empty, is: $out"
    else
        grep -qE -- "$want_out" <<<"$out" || fail "$what: stdout lacks /$want_out/: $out"
    fi
    if [ -z "$want_err" ]; then
        [ -z "$err" ] || fail "$what: stderr should be empty, is: $err"
    else
        grep -qE -- "$want_err" <<<"$err" || fail "$what: stderr lacks /$want_err/: $err"
    fi
}

logread --help
expect "--help" 0 "^usage: splitrun-logread" ""
grep -q -- "--latest HOST" <<<"$out" || fail "--help lacks --latest"
logread
expect "no arguments" 1 "" "^usage: splitrun-logread"
logread no_such.log
expect "a missing file" 1 "" "cannot read the log file no_such.log: No such file or directory"
mkdir -p a_folder.log
logread a_folder.log
expect "a folder" 1 "" "cannot read the log file a_folder.log: it is a folder, not a file"
logread --trace-file no_such.ini x.log
expect "a missing trace file" 1 "" "cannot read the trace file no_such.ini: No such file or directory"

# A plain log as the C runtime's text mode stores it: CR LF line ends.
header=$' ----------------------------- \r\n>Started at : 2024-03-05 07:08:09\r\n'
status=0
if [ -n "$runner" ]; then
    printf '%s' "$header" | "$runner" "$program" --plain - >out.txt 2>err.txt || status=$?
else
    printf '%s' "$header" | "$program" --plain - >out.txt 2>err.txt || status=$?
fi
out=$(tr -d '\r' <out.txt)
err=$(tr -d '\r' <err.txt)
expect "standard input" 0 "^>Started at : 2024-03-05 07:08:09$" ""

# A plain log read with the built-in key (no --plain) is recognised and
# printed; bytes that no key turns into a log header are refused with 2.
printf '%s>plain line\r\n' "$header" >plain.log
logread plain.log
expect "a plain log without --plain" 0 "^>plain line$" "plain.log is plain text \(not scrambled\): printed as it is"
logread --key abcd plain.log
expect "a plain log with another key" 0 "^>Started at : 2024-03-05 07:08:09$" "is plain text"
printf 'no log at all\r\n' >garbage.log
logread garbage.log
expect "bytes that are no log" 2 "" "the key does not fit garbage.log"

host=logs/QVLogging/CstLogs/host.exe
for run in 2024-03-05_07_08_09__0412 2024-03-06_01_00_00__0007 notes; do
    mkdir -p "$host/$run"
    printf '%s>from %s\r\n' "$header" "$run" >"$host/$run/SPLITRUN.log"
done
mkdir -p "$host/2099-01-01_00_00_00__0001"  # a run folder without a log
logread --plain --latest "$host"
expect "--latest of a folder" 0 "^>from 2024-03-06_01_00_00__0007$" "2024-03-06_01_00_00__0007.SPLITRUN\.log"
logread --plain --latest nothing.exe
expect "--latest of a host without logs" 1 "" "no log of nothing.exe in:"
logread --latest "$host" extra.log
expect "--latest and a file" 1 "" "^usage: splitrun-logread"

[ "$failures" -eq 0 ] && echo "splitrun-logread: help, file errors, standard input and --latest as expected"
[ "$failures" -eq 0 ]
