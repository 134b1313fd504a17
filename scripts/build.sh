#!/usr/bin/env bash
# Configures and builds one preset, with JOBS parallel jobs (default
# $CMAKE_BUILD_PARALLEL_LEVEL, else the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: build.sh windows|native|tsan|lint|fuzz|bench|bench-windows [JOBS]}
jobs=${2:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
echo "build: configuring and building the $preset preset ($jobs jobs)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$jobs"
