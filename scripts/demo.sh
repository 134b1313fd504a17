#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the demo under Wine:
# splitrun-cli fetches settings and test cases from the development cloud
# (build/windows/demo/qvnc.dll answering from dev_cloud.json) and the library
# writes its storage file; then the cloud goes down and the same read is served
# from that file.
#
# SPLITRUN_DEMO_TREE=<build tree> runs the demo of a tree that is built already
# and skips the set-up and the builds.
#
# usage: scripts/demo.sh [--jobs N]   (build jobs; default $CMAKE_BUILD_PARALLEL_LEVEL, else the processor count)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_jobs.sh
tree=${SPLITRUN_DEMO_TREE:-build/windows}
if [ -z "${SPLITRUN_DEMO_TREE:-}" ]; then
    bash scripts/setup.sh
    bash scripts/build.sh native "$jobs"
    bash scripts/build.sh windows "$jobs"
fi

demo=$tree/demo
shipped_answer=tools/dev_cloud/dev_cloud.json
for file in splitrun.dll qvnc.dll dev_cloud.json splitrun-cli.exe; do
    if [ ! -f "$demo/$file" ]; then
        echo "demo: $demo/$file is missing; build the windows preset first" >&2
        exit 1
    fi
done

# The demo folder gets its shipped answer file back, whatever happens.
finish() {
    cp "$shipped_answer" "$demo/dev_cloud.json"
    "$tree/wine-server.sh" down
}
trap finish EXIT
"$tree/wine-server.sh" up

heading() {
    printf '\n==== %s\n\n' "$*"
}

# Runs splitrun-cli in the demo folder (its storage folders are relative to it)
# and checks its exit status.
cli() {
    local expected=$1
    shift
    printf '$ splitrun-cli %s\n' "$*"
    local status=0
    (cd "$demo" && ../wine-run.sh ./splitrun-cli.exe "$@") || status=$?
    printf '(exit status %s)\n\n' "$status"
    if [ "$status" -ne "$expected" ]; then
        echo "demo: expected exit status $expected, got $status" >&2
        exit 1
    fi
}

dave=(--storage storage-dave --app-id splitrun-demo --app-version 1.0 --anon-id dave)
alice=(--storage storage-alice --app-id splitrun-demo --app-version 1.0 --anon-id alice)
rm -rf "$demo/storage-dave" "$demo/storage-alice"
cp "$shipped_answer" "$demo/dev_cloud.json"

heading "1. The development cloud is up: two clients ask for their settings"
echo "qvnc.dll answers from $demo/dev_cloud.json; each client's anon id puts it in its own test cases."
echo
cli 0 values "${dave[@]}"
cli 0 ids "${dave[@]}"
cli 0 values "${alice[@]}"
cli 0 ids "${alice[@]}"

heading "2. The storage file the library wrote for dave"
echo "$demo/storage-dave/splitrun_storage.json:"
cat "$demo/storage-dave/splitrun_storage.json"
printf '\n'

heading "3. The cloud goes down"
sed 's/"state": "up"/"state": "down"/' "$shipped_answer" >"$demo/dev_cloud.json"
if ! grep -q '"state": "down"' "$demo/dev_cloud.json"; then
    echo "demo: could not switch $demo/dev_cloud.json to \"down\"" >&2
    exit 1
fi
echo "dev_cloud.json now says \"state\": \"down\". A read that refreshes first fails (exit status 4):"
echo
cli 4 get theme "${dave[@]}" --timeout 2000

heading "4. The same reads, served from the storage file (--cached)"
cli 0 values "${dave[@]}" --cached
cli 0 ids "${dave[@]}" --cached
cli 0 get theme "${alice[@]}" --cached

heading "5. A script reads the same through --json"
echo "One JSON document per command, the values as JSON:"
echo
cli 0 values "${dave[@]}" --cached --json
cli 0 ids "${dave[@]}" --cached --json

heading "6. QA: why dave sees what he sees, and a value forced on this machine"
echo "explain applies the development cloud's rules of dev_cloud.json to dave's request:"
echo
cli 0 explain theme --storage storage-dave
echo "splitrun_overrides.json forces a value beside the storage file; the reads mark it:"
echo
cli 0 override set theme '"high-contrast"' --storage storage-dave
cli 0 get theme --storage storage-dave --cached
cli 0 status --storage storage-dave
cli 0 override clear --storage storage-dave

heading "Done"
echo "The whole cycle: fetched from the cloud, stored, and read back from storage while the cloud was down."
echo "dev_cloud.json is back as shipped; splitrun-cli --help lists every command and exit status,"
echo "splitrun-cli watch follows the library's refreshes and prints what changed."
