#!/usr/bin/env bash
# The shipped 32-bit launcher (build/win32) run end to end under 32-bit Wine: a whole update
# (package over HTTP, install, shortcut read back, the client's command line), the error
# page course, an update over HTTPS (Schannel and crypt32's chain check), an NTLM logon to a
# proxy through a CONNECT tunnel (secur32 and crypt32 together) and a Basic logon typed into
# Windows' credential prompt (credui), and machine policy as a 64-bit Group Policy client writes
# it (the 32-bit launcher reads the 64-bit view). The kernel here runs no i386 code, so wine32 runs
# under qemu-i386-static, registered by hand in binfmt_misc. wine32 and the binfmt entry exist only during this
# step: while wine32 is installed /usr/bin/wine prefers it, which slows every 64-bit run.
#
# usage: scripts/smoke32.sh   (root or sudo; needs build/win32, build/win64 (the test programs,
#                              native beside the 32-bit launcher) and build/host built)
set -euo pipefail
cd "$(dirname "$0")/.."

# Each of the DLLs the launcher delay-loads is called by at least one of them.
tests=(${CORVA_SMOKE32_TESTS:-WholeUpdate.test_updates_installs_links_and_starts_the_client
  EntryTest.test_error_page_course HttpsAndProxy.test_https_package_installs
  ProxyLogon.test_logon_through_plain_http_and_a_tunnel ProxyLogon.test_basic_typed_and_kept_once_the_proxy_took_it
  MachinePolicy.test_policy_urls_and_server_replace_the_packed_ones})
binfmt=/proc/sys/fs/binfmt_misc
entry=corva-i386
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)

started=$SECONDS
say() { printf 'smoke32 [%4ds] %s\n' $((SECONDS - started)) "$*"; }

for needed in build/win32/src/CorvaTrevalionLauncher.exe build/win64/tools/test/record_url/record_url.exe \
  build/win64/tools/test/sample_client/sample_client.exe build/win64/tools/test/trust_ca/trust_ca.exe \
  build/win64/tools/test/ui_driver/ui_driver.exe build/host/tools/packer/corva_pack; do
  [[ -e $needed ]] || { echo "smoke32: $needed is missing: run scripts/build.sh win32 win64 host" >&2; exit 1; }
done
locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$' || { echo "smoke32: no zh_CN.UTF-8 locale: run scripts/setup.sh" >&2; exit 1; }

# Always name:arch: once i386 is added dpkg names some amd64 packages with their arch.
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 ~ /^i/ { print $2 }' | sort; }
packages_before=$(mktemp)
installed_packages >"$packages_before"
had_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && had_i386=1
added_entry=0
# The harness makes its prefix here, so that the step can end what is left of it.
work=$(mktemp -d /tmp/corva-smoke32.XXXXXX)

cleanup() {
  local status=$?
  set +e
  # Wine's own errors, such as an unhandled exception and where it struck.
  grep -ahE ':err:|Unhandled' "$work"/*/logs/*.err 2>/dev/null | sed 's/^[0-9a-f]*://' | sort | uniq -c | sort -rn | head -20
  say "removing wine32 and the binfmt entry"
  local prefix
  for prefix in "$work"/*/prefix; do
    [[ -d $prefix ]] && WINEPREFIX=$prefix timeout 60 wineserver -k 2>/dev/null
  done
  rm -rf "$work"
  if ((added_entry)); then
    echo -1 | "${sudo_cmd[@]}" tee "$binfmt/$entry" >/dev/null
  fi
  # The i386 packages this step installed (wine32 and its libraries), nothing else.
  local added
  added=$(installed_packages | comm -13 "$packages_before" - | grep ':i386$' || true)
  if [[ -n $added ]]; then
    # libgcc-s1 is "protected" in every architecture; only the i386 copy goes here.
    timeout 600 "${apt_get[@]}" --allow-remove-essential purge $added >/dev/null
  fi
  if ((!had_i386)) && ! dpkg-query -W -f='${Package}:${Architecture}\n' | grep -q ':i386$'; then
    "${sudo_cmd[@]}" dpkg --remove-architecture i386
  fi
  rm -f "$packages_before"
  if [[ -e /usr/lib/wine/wine ]]; then
    say "wine32 is still installed"
    status=1
  fi
  say "after: $(WINEDEBUG=-all wine --version 2>&1) with $(dpkg --print-foreign-architectures | tr '\n' ' ')foreign architectures"
  say "step ended with status $status"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "installing wine32:i386 and qemu-user-static"
"${sudo_cmd[@]}" dpkg --add-architecture i386
timeout 600 "${apt_get[@]}" update
timeout 900 "${apt_get[@]}" install --no-install-recommends wine32:i386 qemu-user-static >/dev/null

# Debian registers no i386 handler on amd64 (such kernels usually run i386 themselves). The
# F flag opens the interpreter now, so it is found from every mount namespace.
if [[ ! -e $binfmt/register ]]; then
  "${sudo_cmd[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [[ -e $binfmt/$entry ]]; then
  echo -1 | "${sudo_cmd[@]}" tee "$binfmt/$entry" >/dev/null
fi
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":$entry:M::$magic:$mask:/usr/bin/qemu-i386-static:F" | "${sudo_cmd[@]}" tee "$binfmt/register" >/dev/null
added_entry=1
say "wine: $(timeout 120 wine --version 2>&1) through /usr/lib/wine/wine under qemu-i386"
# The install just ran libc's trigger, which rebuilds the locales from /etc/locale.gen.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
  say "FAILED: the zh_CN.UTF-8 locale is gone after installing wine32 (not listed in /etc/locale.gen?): run scripts/setup.sh"
  exit 1
fi

say "the shipped launcher: $(sha256sum build/win32/src/CorvaTrevalionLauncher.exe)"
patterns=()
for test in "${tests[@]}"; do patterns+=(-k "$test"); done
# As on 64-bit Windows, the 32-bit launcher runs in a 64-bit prefix through WoW64: Wine
# hands it to wine32, under qemu, while services, desktop and test tools stay 64-bit and
# native. Making a prefix runs Wine's 32-bit set-up once under qemu; each 32-bit program
# start then costs about a minute of one CPU, most of it qemu answering Wine's address-space
# reservations (a reserved guest space makes that about a third faster). So from 4 CPUs the
# tests run side by side, in a prefix per CPU (run_e2e.py's default), each worker's output
# in artifacts/e2e-32; below, one at a time (see below why). When no prefix is ready in time
# the step says so and fails. A test that fails runs once more and its second run decides.
# qemu hands Wine's fault handler no trap number ("Got unexpected trap -1"), so a page fault
# that Wine would resolve by itself becomes an illegal-instruction exception. Seen here where
# the 32-bit launcher starts the client, in Wine's process creation (a fork under qemu),
# after the update is done and logged: a SIGILL inside that system call, the exception it
# raises undeliverable, the launcher ended with exit status 29 (0xC000001D); or the launcher
# waiting for good on a process that never starts.
# With two 32-bit prefixes on 2 CPUs, WholeUpdate's first run failed in 6 runs of 6 (never
# alone, never on 15 CPUs), after its installation: qemu prints "uncaught target signal 11
# (Segmentation fault) - core dumped" (the child of Wine's fork, which never gets to exec),
# and the program that child was to become never runs: the client (the launcher ends, no
# client started), or what shell32 starts when the shortcut is written (the launcher sits in
# a wineserver wait for good, no shortcut written; the test's report lists the prefix's
# processes). The same line comes with runs that pass, where the lost start was not needed.
# Each ran through alone, so the second run goes one test at a time, and below 4 CPUs the
# first one too. A fault of ours fails both runs.
# The harness gives the 32-bit prefix no automatic proxy detection: qemu ends the 32-bit
# process right after WinHTTP's automatic detection returns (see corva_wine.reset_connection_settings).
export QEMU_RESERVED_VA=0xc0000000 CORVA_WINEDEBUG=${CORVA_WINEDEBUG:--all,err+all}
ready_mark=$work/prefix-ready
status=0
# The prefix and its logs stay until the step's own clean-up has printed Wine's errors.
TMPDIR=$work CORVA_LAUNCHER_BITS=32 CORVA_E2E_REPORT=1 CORVA_WINE_READY_MARK=$ready_mark CORVA_KEEP_PREFIX=1 \
  timeout "${CORVA_SMOKE32_SECONDS:-1800}" python3 tests/run_e2e.py --again "${patterns[@]}" 2>&1 |
  tee "$work/run.log" || status=$?
# What each test saw of the shipped launcher, from its worker's log.
grep -h 'saw: ' artifacts/e2e-32/*worker-*.log 2>/dev/null || true
# Every way but a pass fails the step: the time limit too, whether the prefix was still
# being made ("NOT RUN") or a test still ran ("UNFINISHED"), since either leaves the shipped
# launcher unproven; a failure in the set-up; a skipped test; and a launcher that crashed
# (Wine's debugger is off in the harness: the process ends at once and the test fails with
# the exception).
if ((status == 0)) && grep -q '^OK (skipped' "$work/run.log"; then
  say "32-bit end-to-end tests FAILED: a test was skipped (see \"skipped\" above)"
  exit 1
elif ((status == 0)); then
  say "32-bit end-to-end tests passed"
elif ((status == 124)) && [[ ! -e $ready_mark ]]; then
  say "NOT RUN: the 32-bit Wine prefix was not ready within ${CORVA_SMOKE32_SECONDS:-1800} s under qemu; the shipped launcher was not exercised"
  exit 1
elif ((status == 124)) && sed -n '/^AGAIN: /,$p' "$work/run.log" | grep -qE '^(FAIL|ERROR): | \.\.\. (FAIL|ERROR)$'; then
  # A test that failed its second run too has its verdict, whatever was still running.
  say "32-bit end-to-end tests FAILED (a test failed twice before the ${CORVA_SMOKE32_SECONDS:-1800} s limit)"
  exit 1
elif ((status == 124)); then
  # Seen once here: the 32-bit launcher idle under qemu for many minutes mid-test.
  say "UNFINISHED: the 32-bit tests did not end within ${CORVA_SMOKE32_SECONDS:-1800} s under qemu; the step fails without a verdict on the launcher"
  exit 1
elif [[ ! -e $ready_mark ]]; then
  reason=$(grep -m1 -E '^[A-Za-z.]*(Error|Exception): ' "$work/run.log" || echo "see the output above")
  say "FAILED before the 32-bit Wine prefix was ready: $reason"
  exit 1
else
  say "32-bit end-to-end tests FAILED"
  exit 1
fi
