#!/usr/bin/env bash
# Configures and builds one preset (windows or native).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: build.sh windows|native|tsan|fuzz|bench|bench-windows}
echo "build: configuring and building the $preset preset"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
