#!/usr/bin/env bash
# Serves one file from nginx on 127.0.0.1 and downloads it, side by side and alternately:
# on the host with our client (through the worker, with its progress calls) and with
# `curl -o`; under Wine with our 64-bit .exe, with WinINet (tools/bench/wininet_download) and
# with a bare Winsock recv + WriteFile loop (tools/bench/winsock_download). Then the same over
# HTTPS (nginx with a certificate from a test CA made for the run, trusted by every
# client): ours against curl, and under Wine against WinINet. Prints the median MB/s of
# each, the ratios against the goals and the peak memory of each program.
#   RUNS=3 WINE_RUNS=3 SIZE_MIB=512 BUILD_WIN64=build/win64 tools/bench/download_bench/run.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
runs=${RUNS:-3}
wine_runs=${WINE_RUNS:-3}
size_mib=${SIZE_MIB:-512}
build_host=${BUILD_HOST_BENCH:-$repo/build/download_bench-host}
build_win64=${BUILD_WIN64:-$repo/build/win64}

source "$repo/tools/bench/bench_nginx.sh"
bench_work download_bench
bench_build "$build_host" download_bench
bench="$build_host/tools/bench/download_bench/download_bench"

mkdir -p "$work/www" "$work/out" "$work/certs"
"$repo/tests/support/make_test_certs.sh" "$work/certs" >/dev/null
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/package.zip"
port=$(free_port)
tls_port=$(free_port)
start_nginx 64 "  access_log off;
  server { listen 127.0.0.1:$port; root $work/www; }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/certs/localhost.pem;
    ssl_certificate_key $work/certs/localhost.key;
    root $work/www;
  }"
url="http://127.0.0.1:$port/package.zip"
tls_url="https://localhost:$tls_port/package.zip"
results="$work/results.txt"
expected_bytes=$((size_mib * 1024 * 1024))

# record <label> <line of the form "bytes=.. seconds=.. MBps=.. peak_kib=..">
record() {
  local bytes
  bytes=$(sed -E 's/.*bytes=([0-9]+).*/\1/' <<<"$2")
  if [ "$bytes" != "$expected_bytes" ]; then
    echo "$1: $bytes bytes instead of $expected_bytes" >&2
    exit 1
  fi
  local setup=0  # only our benchmark says what came before its first report
  [[ $2 == *setup_seconds=* ]] && setup=$(sed -E 's/.*setup_seconds=([0-9.]+).*/\1/' <<<"$2")
  echo "$1 $(sed -E 's/.*MBps=([0-9.]+) peak_kib=([0-9]+).*/\1 \2/' <<<"$2") $setup" >>"$results"
  echo "  $1: $2"
}

# host_runs <suffix> <url>: our client and curl, alternately.
host_runs() {
  for i in $(seq 1 "$runs"); do
    echo "host$1 run $i"
    record "host_ours$1" "$(SSL_CERT_FILE="$work/certs/ca.pem" "$bench" "$2" "$work/out")"
    rm -f "$work/out/bench.zip"
    curl_line=$(/usr/bin/time -f '%M' -o "$work/curl_peak" curl -s --cacert "$work/certs/ca.pem" \
      -o "$work/out/curl.bin" -w 'bytes=%{size_download} seconds=%{time_total}' "$2")
    rm -f "$work/out/curl.bin"
    record "host_curl$1" "$(awk -v peak="$(cat "$work/curl_peak")" \
      '{split($1,b,"="); split($2,s,"="); printf "%s %s MBps=%.1f peak_kib=%s", $1, $2, b[2]/s[2]/1e6, peak}' <<<"$curl_line")"
  done
}
host_runs "" "$url"
host_runs _https "$tls_url"

wine_line() {  # runs a Windows program, prints its result line
  "${wine[@]}" "$@" >"$work/wine_out.txt" 2>&1 || { cat "$work/wine_out.txt" >&2; exit 1; }
  grep MBps= "$work/wine_out.txt"
}

exe="$build_win64/tools/bench/download_bench/download_bench.exe"
wininet="$build_win64/tools/bench/wininet_download/wininet_download.exe"
winsock="$build_win64/tools/bench/winsock_download/winsock_download.exe"
if [ -x "$exe" ] && [ -x "$wininet" ] && [ -x "$winsock" ] && command -v wine >/dev/null; then
  # The 64-bit loader itself: with wine32 installed, `wine` may go through an emulator.
  # Unrandomized, as in the tests: Debian's loader has no preloader, and a randomized heap
  # can take the page Wine maps at 0x7ffe0000 (exit code 1 before the program's main()).
  wine=(setarch -R "$( [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64 || command -v wine)")
  export WINEPREFIX=${WINEPREFIX:-/tmp/download_bench-wine} WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  [ -d "$WINEPREFIX" ] || "${wine[@]}" wineboot -i >/dev/null 2>&1
  "${wine[@]}" "$build_win64/tools/test/trust_ca/trust_ca.exe" "Z:${work//\//\\}\\certs\\ca.der" >/dev/null
  out="Z:${work//\//\\}\\out"
  for i in $(seq 1 "$wine_runs"); do
    echo "wine run $i"
    record wine_ours "$(wine_line "$exe" "$url" "$out")"
    rm -f "$work/out/bench.zip"
    record wine_wininet "$(wine_line "$wininet" "$url" "$out\\wininet.bin")"
    rm -f "$work/out/wininet.bin"
    record wine_winsock "$(wine_line "$winsock" 127.0.0.1 "$port" /package.zip "$out\\winsock.bin")"
    rm -f "$work/out/winsock.bin"
    record wine_ours_https "$(wine_line "$exe" "$tls_url" "$out")"
    rm -f "$work/out/bench.zip"
    record wine_wininet_https "$(wine_line "$wininet" "$tls_url" "$out\\wininet.bin")"
    rm -f "$work/out/wininet.bin"
  done
else
  echo "no $exe, $wininet or $winsock: Wine figures skipped (build the win64 tree, or set BUILD_WIN64)"
fi

python3 - "$results" "$size_mib" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    label, mbps, peak, setup = line.split()
    rows[label].append((float(mbps), int(peak), float(setup)))
def speed(label): return statistics.median(m for m, _, _ in rows[label])
def peak(label): return max(p for _, p, _ in rows[label]) / 1024
def setup(label): return statistics.median(s for _, _, s in rows[label])
def show(label, name): return f"{name} {speed(label):7.1f} MB/s (peak {peak(label):5.1f} MiB)"
print(f"\n{sys.argv[2]} MiB from nginx on 127.0.0.1, medians of {len(rows['host_ours'])} (host) / {len(rows['wine_ours'])} (Wine) runs")
for tls in ("", "_https"):
    name = "https" if tls else "http"
    print(f"host {name:5}: {show('host_ours' + tls, 'ours')} | {show('host_curl' + tls, 'curl')} | "
          f"ours/curl {speed('host_ours' + tls) / speed('host_curl' + tls):.2f} (goal >= 0.95)")
print("ours is timed from its first report (the response head); before it, start-up and the proxy question took "
      f"{setup('host_ours'):.3f} s on the host" + (f", {setup('wine_ours'):.3f} s under Wine (medians)" if rows['wine_ours'] else ""))
if rows['wine_ours']:
    print(f"wine http : {show('wine_ours', 'ours')} | {show('wine_wininet', 'WinINet')} | {show('wine_winsock', 'bare Winsock')}")
    print(f"            ours/WinINet {speed('wine_ours') / speed('wine_wininet'):.2f} (goal >= 1.0), "
          f"ours/bare Winsock {speed('wine_ours') / speed('wine_winsock'):.2f} (goal >= 0.9)")
    print(f"wine https: {show('wine_ours_https', 'ours')} | {show('wine_wininet_https', 'WinINet')} | "
          f"ours/WinINet {speed('wine_ours_https') / speed('wine_wininet_https'):.2f} (goal >= 1.0)")
PY
