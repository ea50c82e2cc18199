#!/usr/bin/env bash
# Installs both components of a built tree under a scratch DESTDIR with a scratch HOME and checks where they land:
# the folders given when the build was configured, or else those of the HOME (or LV2_DIR) the install runs with.
#   scripts/check-install.sh BUILD_DIR PREFIX VST3_DIR LV2_DIR   (the last two as configured, possibly empty)
set -euo pipefail
build="$1" prefix="$2" vst3_dir="$3" lv2_dir="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0

where() {  # configured folder, default
  if [ -z "$1" ]; then echo "$2"; elif [[ "$1" = /* ]]; then echo "$1"; else echo "$prefix/$1"; fi
}
expect() {  # file, what
  if [ -e "$1" ]; then echo "ok   $2"; else echo "FAIL $2: no $1"; failed=1; fi
}
install() {  # component, extra environment...
  local component="$1"
  shift
  rm -rf "$tmp/dest"
  env -u LV2_DIR HOME="$tmp/home" DESTDIR="$tmp/dest" "$@" cmake --install "$build" --component "$component" \
    > "$tmp/log" 2>&1 || { cat "$tmp/log"; echo "FAIL cmake --install --component $component"; exit 1; }
}

install vst3
to="$tmp/dest$(where "$vst3_dir" "$tmp/home/.vst3")"
expect "$to/Tamsor.vst3/Contents/x86_64-linux/Tamsor.so" "VST 3 bundle in $to"
[ -n "$vst3_dir" ] || expect "$to/presets/Tamsor/Tamsor/Noise gate.vstpreset" "VST 3 presets beside it"

install lv2
to="$tmp/dest$(where "$lv2_dir" "$tmp/home/.lv2")"
expect "$to/Tamsor.lv2/manifest.ttl" "LV2 bundle in $to"
if [ -z "$lv2_dir" ]; then
  install lv2 LV2_DIR="$tmp/lv2"
  expect "$tmp/dest$tmp/lv2/Tamsor.lv2/manifest.ttl" "LV2 bundle in \$LV2_DIR of the install"
fi
exit $failed
