#!/usr/bin/env bash
# Fails unless the shared object given defines exactly the expected dynamic symbols: the names after it, sorted,
# or the VST 3 module entry points.
set -euo pipefail
so="$1"
shift
expected="${*:-ExitDll GetPluginFactory InitDll ModuleEntry ModuleExit}"
actual=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "dynamic symbols of $so:"
  echo "  expected: $expected"
  echo "  actual:   $actual"
  exit 1
fi
echo "exports ok: $actual"
