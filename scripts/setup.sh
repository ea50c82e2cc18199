#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, only when missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libboost-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libpng-dev zlib1g-dev
  libcairo2-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core
  libx11-dev libxtst-dev
  libsndfile1-dev
  lv2-dev liblilv-dev lilv-utils sordi jalv
  xvfb xauth
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
