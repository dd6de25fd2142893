#!/usr/bin/env bash
# A fleet of launchers starting against one nginx on 127.0.0.1, with our client and the
# release logic built for the host (tools/bench/fleet_bench): every client up to date (signed
# release, installed program current: one small request each) against every client
# downloading the whole package each time (as a launcher without a release does). Prints
# bytes served, requests, wall time, requests per second and the ratios.
#   CLIENTS=200 AT_ONCE=50 SIZE_MIB=20 tools/bench/fleet_bench/run.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
clients=${CLIENTS:-200}
at_once=${AT_ONCE:-50}
size_mib=${SIZE_MIB:-20}
build=${BUILD_HOST_BENCH:-$repo/build/download_bench-host}

source "$repo/tools/bench/bench_nginx.sh"
bench_work fleet_bench
bench_build "$build" fleet_bench corva_pack
bench="$build/tools/bench/fleet_bench/fleet_bench"
pack="$build/tools/packer/corva_pack"

mkdir -p "$work/www/site" "$work/keys"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/TrevalionClient.exe"
(cd "$work" && python3 -c 'import zipfile; zipfile.ZipFile("www/site/client-1.zip", "w").write("TrevalionClient.exe")')
key=$("$pack" keygen "$work/keys/site.key")
"$pack" release --key "$work/keys/site.key" "$work/www/site/client-1.zip" "$work/www/site/release" >/dev/null

port=$(free_port)
start_nginx 256 "  log_format sent '\$request_length \$bytes_sent';
  access_log $work/logs/access.log sent;
  server { listen 127.0.0.1:$port; root $work/www; }"

# run <label> <args...>: one fleet; prints its line and the server's figures.
run() {
  local label=$1
  shift
  rm -rf "$work/clients"
  mkdir -p "$work/clients"
  if [ "$label" = up-to-date ]; then
    for ((i = 0; i < clients; i++)); do
      mkdir -p "$work/clients/client-$i"
      cp "$work/TrevalionClient.exe" "$work/clients/client-$i/Trevalion.exe"
    done
  fi
  : > "$work/logs/access.log"
  local line
  line=$("$bench" "$@")
  sleep 0.2  # nginx writes its log line after the response
  local requests wire seconds
  requests=$(wc -l < "$work/logs/access.log")
  wire=$(awk '{ s += $1 + $2 } END { printf "%.0f", s }' "$work/logs/access.log")
  seconds=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
  printf '%-12s %s requests=%d bytes_on_wire=%d per_start=%d requests_per_second=%.0f\n' "$label" "$line" \
    "$requests" "$wire" $((wire / clients)) "$(echo "$requests / $seconds" | bc -l)"
  echo "$label $wire $seconds" >> "$work/figures"
}

echo "fleet: $clients starts, $at_once at a time, a ${size_mib} MiB package, nginx on 127.0.0.1:$port"
run up-to-date "http://127.0.0.1:$port/site/release" "$work/clients" "$clients" "$at_once" "$key"
run full "http://127.0.0.1:$port/site/client-1.zip" "$work/clients" "$clients" "$at_once"
awk '{ bytes[$1] = $2; secs[$1] = $3 } END {
  printf "ratios: bytes served full/up-to-date = %.0f, wall time full/up-to-date = %.1f\n",
    bytes["full"] / bytes["up-to-date"], secs["full"] / secs["up-to-date"] }' "$work/figures"
