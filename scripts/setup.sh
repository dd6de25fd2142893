#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing, so that a
# second run costs a second. Never adds the i386 architecture or wine32: Wine runs the
# 64-bit build here; scripts/smoke32.sh brings wine32 in for its step alone.
#
# usage: scripts/setup.sh [--demo]   (--demo: only what scripts/demo.sh needs)
set -euo pipefail

# What scripts/demo.sh needs: the 64-bit build, the host build of the packer, Wine and Xvfb.
demo_packages=(
  cmake ninja-build g++ python3
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev zlib1g-dev nlohmann-json3-dev libgtest-dev libssl-dev libbz2-dev
  wine wine64 xvfb xauth fonts-wqy-microhei fonts-wine imagemagick locales
)
# And what the tests need besides: the 32-bit build, the fuzz build, the servers, proxies and
# tools of the end-to-end tests and benchmarks.
test_packages=(
  clang libclang-rt-14-dev g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  zip unzip curl nginx-light openssl tinyproxy squid osslsigncode winbind python3-cryptography
  bsdiff
)
packages=("${demo_packages[@]}")
[[ ${1:-} == --demo ]] || packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine takes its ANSI code page (936) from the zh_CN locale. Listed in /etc/locale.gen, so
# that a later package install (libc's trigger rebuilds the archive from that list) keeps it.
locale_line='zh_CN.UTF-8 UTF-8'
if ! grep -qx "$locale_line" /etc/locale.gen || ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  grep -qx "$locale_line" /etc/locale.gen || echo "$locale_line" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
