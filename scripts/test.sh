#!/usr/bin/env bash
# The project's test command: installs what is missing, builds every target (the shipped
# 32-bit launcher, the 64-bit build for Wine, the host build with sanitizers, the fuzz
# targets) and runs every test: host unit tests, a short run of each fuzz target, the
# checks of the shipped .exe, the Windows unit and end-to-end tests under Wine, and last the
# shipped 32-bit .exe end to end under wine32 (scripts/smoke32.sh).
#
# usage: scripts/test.sh [-k PATTERN]   (PATTERN narrows the end-to-end tests and skips the
#                                        32-bit step)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${CORVA_FUZZ_SECONDS:-20}

step() { printf '\n=== %s\n' "$*"; }

step "setup"
scripts/setup.sh

step "build"
scripts/build.sh win32 win64 host fuzz

step "host unit tests (ASan, UBSan)"
ctest --test-dir build/host --output-on-failure

step "fuzz targets, ${fuzz_seconds}s each"
for target in build/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  corpus=build/fuzz/corpus/$(basename "$target")
  python3 tests/platform/fuzz_seeds.py "$(basename "$target")" "$corpus"
  # HTTP inputs may run past the 64 KiB head limit.
  max_len=()
  [[ $(basename "$target") == http_* ]] && max_len=(-max_len=200000)
  "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 "${max_len[@]}" "$corpus" \
    2>build/fuzz/$(basename "$target").log \
    || { tail -50 build/fuzz/$(basename "$target").log; exit 1; }
  echo "$(basename "$target"): $(grep -Eo '#[0-9]+.*DONE.*' build/fuzz/$(basename "$target").log | tail -1 || echo done)"
done

step "shipped launcher (32-bit)"
# 400 KiB at most, without an executable packer (antivirus programs distrust them).
python3 tools/test/check_pe.py build/win32/src/CorvaTrevalionLauncher.exe --expect pe32 --max-size $((400 * 1024))
python3 tools/test/check_pe.py build/win64/src/CorvaTrevalionLauncher.exe --expect pe32+

step "Windows unit tests and end-to-end tests under Wine"
# A test that fails runs once more and its second run decides: Wine has been seen to end a
# helper it was starting (ui_driver, exit 1 before its first line) while the machine was
# loaded. The first run's failure stays in the log above the "AGAIN:" line.
python3 tests/run_e2e.py --again "$@"

step "the shipped 32-bit launcher end to end under wine32"
if (($#)); then
  echo "skipped: a narrowed run"
else
  scripts/smoke32.sh
fi
