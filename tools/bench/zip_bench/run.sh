#!/usr/bin/env bash
# Builds zip_bench without sanitizers and runs it: our extraction of a package holding a
# 256 MiB deflated ".exe" against Info-ZIP unzip, alternating runs.
# usage: tools/bench/zip_bench/run.sh [SIZE_MIB=256] [ROUNDS=3]   (WORK_DIR env: default /tmp/zip_bench)
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=build/zip-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zip_bench -j2 >/dev/null
work=${WORK_DIR:-/tmp/zip_bench}
mkdir -p "$work"
"$build/tools/bench/zip_bench/zip_bench" "$work" "${1:-256}" "${2:-3}"
