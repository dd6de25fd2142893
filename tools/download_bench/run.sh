#!/usr/bin/env bash
# Serves a 1 GiB file from nginx on 127.0.0.1 and downloads it, alternately, with our
# client (through the worker, per-block progress calls) and with `curl -o`; then through
# the 64-bit .exe under Wine. Prints MB/s for both, their ratio and our peak memory. The
# same again over HTTPS (nginx with a certificate from a test CA made for the run), where
# Wine's row also measures WinINet, Windows' own client.
#   RUNS=3 WINE_RUNS=1 SIZE_MIB=1024 BUILD_WIN64=build/win64 tools/download_bench/run.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-3}
wine_runs=${WINE_RUNS:-1}
size_mib=${SIZE_MIB:-1024}
build_host=${BUILD_HOST_BENCH:-$repo/build/download_bench-host}
build_win64=${BUILD_WIN64:-$repo/build/win64}

work=$(mktemp -d /tmp/download_bench.XXXXXX)
chmod 755 "$work"
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# An optimised host build of the benchmark: the host preset's sanitizers would measure themselves.
cmake -S "$repo" -B "$build_host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_host" --target download_bench -j2 >/dev/null
bench="$build_host/tools/download_bench/download_bench"

mkdir -p "$work/www" "$work/out" "$work/logs" "$work/certs"
"$repo/tests/support/make_test_certs.sh" "$work/certs" >/dev/null
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/package.zip"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
tls_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp_body;
  proxy_temp_path $work/tmp_proxy;
  fastcgi_temp_path $work/tmp_fastcgi;
  uwsgi_temp_path $work/tmp_uwsgi;
  scgi_temp_path $work/tmp_scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/certs/localhost.pem;
    ssl_certificate_key $work/certs/localhost.key;
    root $work/www;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
url="http://127.0.0.1:$port/package.zip"
tls_url="https://localhost:$tls_port/package.zip"
sleep 0.5

summary() {
  python3 - "$@" <<'PY'
import statistics, sys
label, ours, theirs, peaks, other = sys.argv[1], list(map(float, sys.argv[2].split())), list(map(float, sys.argv[3].split())), list(map(int, sys.argv[4].split())), sys.argv[5]
o, t = statistics.median(ours), statistics.median(theirs)
print(f"{label}: ours {o:.1f} MB/s, {other} {t:.1f} MB/s (medians of {len(ours)}), ratio {o/t:.2f}, our peak memory {max(peaks)/1024:.1f} MiB")
PY
}

mbps() { sed -E 's/.*MBps=([0-9.]+).*/\1/' <<<"$1"; }
peak() { sed -E 's/.*peak_kib=([0-9]+).*/\1/' <<<"$1"; }

# host_row <label> <url>: our client and curl, alternately; the test CA is trusted by both.
host_row() {
  local ours=() theirs=() peaks=() line curl_line
  for i in $(seq 1 "$runs"); do
    line=$(SSL_CERT_FILE="$work/certs/ca.pem" "$bench" "$2" "$work/out")
    rm -f "$work/out/bench.zip"
    ours+=("$(mbps "$line")")
    peaks+=("$(peak "$line")")
    curl_line=$(/usr/bin/time -f 'curl_peak_kib=%M' curl -s --cacert "$work/certs/ca.pem" -o "$work/out/curl.bin" \
      -w 'bytes=%{size_download} seconds=%{time_total}\n' "$2" 2>"$work/curl_time")
    rm -f "$work/out/curl.bin"
    theirs+=("$(awk '{split($1,b,"="); split($2,s,"="); printf "%.1f", b[2]/s[2]/1e6}' <<<"$curl_line")")
    echo "$1 run $i: ours $line | curl $curl_line $(cat "$work/curl_time")"
  done
  summary "$1" "${ours[*]}" "${theirs[*]}" "${peaks[*]}" curl
  curl_figures="${theirs[*]}"
}
host_row "host" "$url"
curl_http=$curl_figures  # Wine's plain row is measured against curl on the host
host_row "host, https" "$tls_url"

exe="$build_win64/tools/download_bench/download_bench.exe"
wininet="$build_win64/tools/wininet_get/wininet_get.exe"
if [ -x "$exe" ] && command -v wine >/dev/null; then
  export WINEPREFIX=${WINEPREFIX:-/tmp/download_bench-wine} WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  [ -d "$WINEPREFIX" ] || wine wineboot -i >/dev/null 2>&1
  wine "$build_win64/tools/trust_ca/trust_ca.exe" "Z:${work//\//\\}\\certs\\ca.der"
  out_win="Z:${work//\//\\}\\out"
  # wine_row <label> <url> [wininet]: our .exe, alternately with WinINet when asked.
  wine_row() {
    local ours=() theirs=() peaks=() line
    for i in $(seq 1 "$wine_runs"); do
      wine "$exe" "$2" "$out_win" >"$work/wine_out.txt" 2>&1 || { cat "$work/wine_out.txt"; exit 1; }
      line=$(grep MBps= "$work/wine_out.txt")
      rm -f "$work/out/bench.zip"
      ours+=("$(mbps "$line")")
      peaks+=("$(peak "$line")")
      echo "$1 run $i: $line"
      if [ -n "${3:-}" ]; then
        wine "$wininet" "$2" "$out_win\\wininet.bin" >"$work/wine_out.txt" 2>&1 || { cat "$work/wine_out.txt"; exit 1; }
        line=$(grep MBps= "$work/wine_out.txt")
        rm -f "$work/out/wininet.bin"
        theirs+=("$(mbps "$line")")
        echo "$1 run $i: WinINet $line"
      fi
    done
    if [ -n "${3:-}" ]; then
      summary "$1" "${ours[*]}" "${theirs[*]}" "${peaks[*]}" WinINet
    else
      summary "$1" "${ours[*]}" "$curl_http" "${peaks[*]}" "curl on the host"
    fi
  }
  wine_row "wine (64-bit .exe)" "$url"
  wine_row "wine (64-bit .exe), https" "$tls_url" wininet
else
  echo "no $exe: Wine figures skipped (build the win64 tree, or set BUILD_WIN64)"
fi
