#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, only when missing. With --windows also the MinGW-w64
# cross compiler and Wine, for `make windows` and its tests.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libboost-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  zlib1g-dev
  libcairo2-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core
  libx11-dev libxtst-dev
  libsndfile1-dev
  lv2-dev liblilv-dev lilv-utils sordi
  xvfb xauth
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  locales
)
if [ "${1:-}" = "--windows" ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The parameter-text tests run under a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  $sudo localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 ||
    echo "setup: could not generate de_DE.UTF-8; the locale test will be skipped"
fi
