#!/usr/bin/env bash
# Fails unless the Windows DLL given exports exactly the VST 3 entry points (or the names after it) and imports
# from system DLLs only, so that it loads on a Windows without any runtime installed.
set -euo pipefail
dll="$1"
shift
expected="${*:-ExitDll GetPluginFactory InitDll}"
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
dump=$("$objdump" -p "$dll")
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[/ && NR > 1 {print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
status=0
if [ "$actual" != "$expected" ]; then
  echo "exports of $dll:"
  echo "  expected: $expected"
  echo "  actual:   $actual"
  status=1
fi
# What every Windows has; no C++ runtime, threading or compression library of the tool chain.
system='^(kernel32|user32|gdi32|msvcrt|advapi32|ole32|shell32|comdlg32|imm32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -u)
for d in $imports; do
  if ! tr '[:upper:]' '[:lower:]' <<<"$d" | grep -Eq "$system"; then
    echo "$dll imports $d, which is not a system DLL"
    status=1
  fi
done
[ $status -eq 0 ] && echo "exports ok: $actual; imports: $(tr '\n' ' ' <<<"$imports")"
exit $status
