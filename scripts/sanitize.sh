#!/usr/bin/env bash
# Unit tests once under AddressSanitizer + UndefinedBehaviorSanitizer, and the tests that start
# background gain-table tasks under ThreadSanitizer. Each build has its own directory.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAMSOR_SANITIZE="address;undefined" -DTAMSOR_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSOR_SANITIZE=thread -DTAMSOR_BUILD_BENCH=OFF -DTAMSOR_BUILD_PLUGIN=OFF
cmake --build build-tsan -j "$jobs" --target tests_dsp
# Without address-space randomisation, since TSan's shadow memory clashes with some randomised layouts.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS=halt_on_error=1 "${norandom[@]}" build-tsan/tests/tests_dsp --gtest_filter="${TSAN_FILTER:-GainTask*}"
