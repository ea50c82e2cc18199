#!/usr/bin/env bash
# Runs a Windows program under Wine (scripts/wine-run.sh) on a virtual X server of its own, which it starts on a
# free display and stops afterwards. Its Wine prefix is a separate one (wineprefix-x11 in the build folder): the
# windows of a prefix belong to the desktop that its first program opened, and the other tests run without X.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 1600x1200x24 -nolisten tcp 4>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 20 display <"$fifo" || { echo "wine-xvfb-run: Xvfb did not start" >&2; exit 1; }
build=$(cd "$(dirname "$1")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix-x11}
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# The prefix's desktop must not outlive this display.
trap '"$server" -k 2>/dev/null; kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
status=0
DISPLAY=:$display "$here/wine-run.sh" "$@" || status=$?
exit $status
