#!/usr/bin/env bash
# One command from a fresh machine to a real update under Wine: installs what is missing,
# builds only the launcher, the sample client and the packer (and the test programs the demo
# drives them with), then runs scripts/demo.py, which
# serves a sample package on 127.0.0.1, packs the launcher for it, runs it and reports.
# On your DISPLAY when one is set, else under Xvfb with screenshots in artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --demo
scripts/build.sh demo-win64 demo-host
exec python3 scripts/demo.py "$@"
