#!/usr/bin/env bash
# Runs every benchmark of a build directory; bench_plugin ends with its summary table of ratios.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ "$(basename "$b")" = bench_plugin ]; then
    # The machine may be busy: the table takes medians over three repetitions.
    "$b" --benchmark_counters_tabular=true --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
  else
    "$b" --benchmark_counters_tabular=true
  fi
done
