#!/usr/bin/env bash
# Configures and builds every target: the shipped 32-bit launcher, the 64-bit build the
# tests run under Wine, the host build with sanitizers and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("${@:-win32 win64 host fuzz}")
for preset in ${presets[@]}; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
