#!/usr/bin/env bash
# Runs a Windows program under wine64 in a prefix inside the build folder, never the user's ~/.wine.
# WINEPREFIX may name another; the prefix is made on first use.
set -euo pipefail
exe=$1
shift
build=${TAMSOR_WINE_BUILD:-$(cd "$(dirname "$exe")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer, and no menu entries in the home folder.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
# No desktop integration for a prefix made by a test run.
export DISPLAY=${DISPLAY:-}
# Debian keeps the 64-bit loader out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || wine=wine
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once: one makes the prefix, the others wait for it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1 || true
  "$server" -w
  flock -u 9
fi
exec "$wine" "$exe" "$@"
