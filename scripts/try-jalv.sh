#!/usr/bin/env bash
# Opens the built LV2 bundle in jalv with its editor, on a private Xvfb and a JACK server with the dummy driver,
# and checks that the editor's 1261 x 520 window appears inside jalv's window. By hand only: needs the Debian
# packages jalv, jackd2 and x11-utils (not installed by setup.sh).
#   scripts/try-jalv.sh [path/to/Tamsor.lv2]   (default: build/lv2/Tamsor.lv2)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bundle="$(realpath -m "${1:-$here/build/lv2/Tamsor.lv2}")"
for need in jalv.gtk3 jackd Xvfb xwininfo; do command -v "$need" >/dev/null || { echo "missing: $need"; exit 2; }; done
[ -e "$bundle/Tamsor.so" ] || { echo "missing: $bundle/Tamsor.so"; exit 2; }

work="$(mktemp -d /tmp/tamsor-jalv.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Tamsor.lv2"

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export JACK_DEFAULT_SERVER="tamsor-jalv-$$"
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
sleep 2
LV2_PATH="$work/lv2:/usr/lib/lv2" jalv.gtk3 urn:tamsor:expander > "$work/jalv.log" 2>&1 &
pids+=($!)

found=""
for _ in $(seq 100); do
  # The editor's own window: a 1261 x 520 child of the socket jalv embeds it in.
  found=$(xwininfo -root -tree 2>/dev/null | grep -A2 -E '"jalv.gtk3": \("jalv.gtk3".*1261x520' |
    sed -n 3p | grep -E "1261x520\+0\+0" || true)
  [ -n "$found" ] && break
  sleep 0.1
done
xwininfo -root -tree > "$work/tree.txt" 2>&1 || true
sed "s/^/  jalv: /" "$work/jalv.log"
if [ -z "$found" ]; then sed "s/^/  /" "$work/tree.txt"; echo "FAIL no 1261 x 520 editor window appeared"; exit 1; fi
xwininfo -root -tree | grep -iE "Tamsor|1261x" | sed 's/^/  /'
echo "ok   jalv shows the editor"
