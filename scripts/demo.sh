#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the demo host under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh native
bash scripts/build.sh windows

echo "demo: running splitrun-demo.exe under Wine"
trap 'build/windows/wine-server.sh down' EXIT
build/windows/wine-server.sh up
build/windows/wine-run.sh build/windows/bin/splitrun-demo.exe
