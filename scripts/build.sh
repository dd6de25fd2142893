#!/usr/bin/env bash
# Configures and builds build presets of CMakePresets.json, each with what its step uses:
#   win32        the shipped 32-bit launcher
#   win64        the 64-bit build the tests run under Wine: launcher, packer, tests, benchmarks
#   host         the host build with sanitizers: unit tests, packer, benchmarks
#   fuzz         the fuzz targets only
#   demo-win64   the launcher, the sample client and the test programs the demo runs under Wine
#   demo-host    the packer only
# usage: scripts/build.sh [PRESET]...   (default: win32 win64 host fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("${@:-win32 win64 host fuzz}")
for preset in ${presets[@]}; do
  configure=$(python3 -c 'import json, sys
presets = json.load(open("CMakePresets.json"))["buildPresets"]
print(next((p["configurePreset"] for p in presets if p["name"] == sys.argv[1]), ""))' "$preset")
  [[ -n $configure ]] || { echo "build.sh: no build preset $preset in CMakePresets.json" >&2; exit 2; }
  cmake --preset "$configure" >/dev/null
  cmake --build --preset "$preset"
done
