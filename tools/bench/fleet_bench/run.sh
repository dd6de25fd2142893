#!/usr/bin/env bash
# A fleet of launchers starting against one nginx on 127.0.0.1, with our client and the
# release logic built for the host (tools/bench/fleet_bench): every client up to date (signed
# release, installed program current: one small request each) against every client
# downloading the whole package each time (as a launcher without a release does), and a
# staged rollout: a release to 10 % of desktops, each of which has an older client it
# accepted before (the rest keep it without a package request). Prints bytes served,
# requests, wall time, requests per second and the ratios.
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
mkdir -p "$work/www/rollout"
cp "$work/www/site/client-1.zip" "$work/www/rollout/client-1.zip"
"$pack" release --key "$work/keys/site.key" --rollout 10 "$work/www/rollout/client-1.zip" "$work/www/rollout/release" \
  >/dev/null
echo "an older client" > "$work/TrevalionClient-old.exe"
old_sha=$(sha256sum "$work/TrevalionClient-old.exe" | cut -d' ' -f1)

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
  if [ "$label" = up-to-date ] || [ "$label" = rollout-10 ]; then
    local installed=$work/TrevalionClient.exe
    [ "$label" = rollout-10 ] && installed=$work/TrevalionClient-old.exe
    for ((i = 0; i < clients; i++)); do
      mkdir -p "$work/clients/client-$i"
      cp "$installed" "$work/clients/client-$i/Trevalion.exe"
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
run rollout-10 "http://127.0.0.1:$port/rollout/release" "$work/clients" "$clients" "$at_once" "$key" "$old_sha"
awk '{ bytes[$1] = $2; secs[$1] = $3 } END {
  printf "ratios: bytes served full/up-to-date = %.0f, wall time full/up-to-date = %.1f, ",
    bytes["full"] / bytes["up-to-date"], secs["full"] / secs["up-to-date"]
  printf "bytes served rollout-10/full = %.3f\n", bytes["rollout-10"] / bytes["full"] }' "$work/figures"
