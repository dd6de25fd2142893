#!/usr/bin/env bash
# Serves a 1 GiB file from nginx on 127.0.0.1 and downloads it, alternately, with our
# client (through the worker, per-block progress calls) and with `curl -o`; then through
# the 64-bit .exe under Wine. Prints MB/s for both, their ratio and our peak memory.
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

mkdir -p "$work/www" "$work/out" "$work/logs"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/package.zip"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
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
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
url="http://127.0.0.1:$port/package.zip"
sleep 0.5

ours=()
theirs=()
peaks=()
for i in $(seq 1 "$runs"); do
  line=$("$bench" "$url" "$work/out")
  rm -f "$work/out/bench.zip"
  ours+=("$(sed -E 's/.*MBps=([0-9.]+).*/\1/' <<<"$line")")
  peaks+=("$(sed -E 's/.*peak_kib=([0-9]+).*/\1/' <<<"$line")")
  curl_line=$(/usr/bin/time -f 'curl_peak_kib=%M' curl -s -o "$work/out/curl.bin" -w 'bytes=%{size_download} seconds=%{time_total}\n' "$url" 2>"$work/curl_time")
  rm -f "$work/out/curl.bin"
  theirs+=("$(awk '{split($1,b,"="); split($2,s,"="); printf "%.1f", b[2]/s[2]/1e6}' <<<"$curl_line")")
  echo "run $i: ours $line | curl $curl_line $(cat "$work/curl_time")"
done

summary() {
  python3 - "$@" <<'PY'
import statistics, sys
label, ours, theirs, peaks = sys.argv[1], list(map(float, sys.argv[2].split())), list(map(float, sys.argv[3].split())), list(map(int, sys.argv[4].split()))
o, t = statistics.median(ours), statistics.median(theirs)
print(f"{label}: ours {o:.1f} MB/s, curl {t:.1f} MB/s (medians of {len(ours)}), ratio {o/t:.2f}, our peak memory {max(peaks)/1024:.1f} MiB")
PY
}
summary "host" "${ours[*]}" "${theirs[*]}" "${peaks[*]}"

exe="$build_win64/tools/download_bench/download_bench.exe"
if [ -x "$exe" ] && command -v wine >/dev/null; then
  export WINEPREFIX=${WINEPREFIX:-/tmp/download_bench-wine} WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  [ -d "$WINEPREFIX" ] || wine wineboot -i >/dev/null 2>&1
  wine_ours=()
  wine_peaks=()
  for i in $(seq 1 "$wine_runs"); do
    wine "$exe" "$url" "Z:${work//\//\\}\\out" >"$work/wine_out.txt" 2>&1 || { cat "$work/wine_out.txt"; exit 1; }
    line=$(grep MBps= "$work/wine_out.txt")
    rm -f "$work/out/bench.zip"
    wine_ours+=("$(sed -E 's/.*MBps=([0-9.]+).*/\1/' <<<"$line")")
    wine_peaks+=("$(sed -E 's/.*peak_kib=([0-9]+).*/\1/' <<<"$line")")
    echo "wine run $i: $line"
  done
  summary "wine (64-bit .exe)" "${wine_ours[*]}" "${theirs[*]}" "${wine_peaks[*]}"
else
  echo "no $exe: Wine figures skipped (build the win64 tree, or set BUILD_WIN64)"
fi
