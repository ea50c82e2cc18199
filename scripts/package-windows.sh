#!/usr/bin/env bash
# Zips the Windows bundle with the user presets, laid out as they are installed:
#   Tamsor.vst3/...                          -> C:\Program Files\Common Files\VST3\
#   VST3 Presets/Tamsor/Tamsor/*.vstpreset   -> the user's Documents folder
set -euo pipefail
bundle=$1 presets=$2 zip=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -R "$bundle" "$stage/"
mkdir -p "$stage/VST3 Presets/Tamsor/Tamsor"
n=0
for p in "$presets"/*.vstpreset; do
  [ -e "$p" ] || continue
  cp "$p" "$stage/VST3 Presets/Tamsor/Tamsor/"
  n=$((n + 1))
done
[ "$n" -gt 0 ] || { echo "package-windows: no presets in $presets" >&2; exit 1; }
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip -- "$(basename "$bundle")" "VST3 Presets")
echo "package-windows: $zip ($n presets)"
