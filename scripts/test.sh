#!/usr/bin/env bash
# The project's test command: installs what is missing, builds what each step uses (the
# shipped 32-bit launcher, the 64-bit build for Wine, the host build with sanitizers, the fuzz
# targets) and runs every test: host unit tests, a short run of each fuzz target (side by side,
# one per CPU), the checks of the shipped .exe, the Windows unit and end-to-end tests under
# Wine (in several Wine prefixes at once, tests/run_e2e.py), and last the shipped 32-bit .exe
# end to end under wine32 (scripts/smoke32.sh). Ends with each step's wall time.
#
# usage: scripts/test.sh [-k PATTERN]   (PATTERN narrows the end-to-end tests and skips the
#                                        32-bit step)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${CORVA_FUZZ_SECONDS:-20}
cpus=$(nproc)

step_names=()
step_seconds=()
step_started=
step_name=
end_step() {
  [[ -n $step_name ]] || return 0
  step_names+=("$step_name")
  step_seconds+=($((SECONDS - step_started)))
  step_name=
}
step() {
  end_step
  printf '\n=== %s\n' "$*"
  step_name=$*
  step_started=$SECONDS
}
times_table() {
  local status=$?
  end_step
  printf '\n=== wall time of each step (%s CPUs)\n' "$cpus"
  local i
  for i in "${!step_names[@]}"; do
    printf '%4d:%02d  %s\n' $((step_seconds[i] / 60)) $((step_seconds[i] % 60)) "${step_names[i]}"
  done
  printf '%4d:%02d  total%s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$( ((status == 0)) || echo ", FAILED (status $status)")"
  exit $status
}
trap times_table EXIT

step "setup"
scripts/setup.sh

step "build"
scripts/build.sh win32 win64 host fuzz

step "host unit tests (ASan, UBSan)"
ctest --test-dir build/host --output-on-failure

step "fuzz targets, ${fuzz_seconds}s each, ${cpus} at a time"
fuzz_one() {
  local target=$1 name
  name=$(basename "$target")
  local corpus=build/fuzz/corpus/$name log=build/fuzz/$name.log
  python3 tests/platform/fuzz_seeds.py "$name" "$corpus"
  # HTTP inputs may run past the 64 KiB head limit.
  local max_len=()
  [[ $name == http_* ]] && max_len=(-max_len=200000)
  if ! "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 "${max_len[@]}" "$corpus" 2>"$log"; then
    echo "$name: FAILED"
    tail -50 "$log"
    return 1
  fi
  echo "$name: $(grep -Eo '#[0-9]+.*DONE.*' "$log" | tail -1 || echo done)"
}
fuzz_failed=0
running=0
for target in build/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  if ((running >= cpus)); then
    wait -n || fuzz_failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || fuzz_failed=1
  running=$((running - 1))
done
((fuzz_failed == 0)) || exit 1

step "shipped launcher (32-bit)"
# 400 KiB at most, without an executable packer (antivirus programs distrust them).
python3 tools/test/check_pe.py build/win32/src/CorvaTrevalionLauncher.exe --expect pe32 --max-size $((400 * 1024))
python3 tools/test/check_pe.py build/win64/src/CorvaTrevalionLauncher.exe --expect pe32+

step "Windows unit tests and end-to-end tests under Wine"
# A test that fails runs once more and its second run decides, but is no pass: the summary
# lists it under "NEEDED A SECOND RUN", and its first failure stays above the "AGAIN:" line.
python3 tests/run_e2e.py --again "$@"

step "the shipped 32-bit launcher end to end under wine32"
if (($#)); then
  echo "skipped: a narrowed run"
else
  scripts/smoke32.sh
fi
