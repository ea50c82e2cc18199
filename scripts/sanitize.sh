#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (leaks included) and under
# ThreadSanitizer, then each fuzz target for a bounded time. Each build has its own folder.
#   scripts/sanitize.sh [asan] [tsan] [fuzz]     (default: all three)
# JOBS sets the parallelism, FUZZ_SECONDS the time per fuzz target (60). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-60}
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan fuzz)
bash scripts/setup.sh

# TSan's shadow memory clashes with some randomised address-space layouts, so its programs (test discovery at
# build time included) run without randomisation.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

suite() {
  local dir=$1
  shift
  # The window tests start X servers of their own.
  (cd "$dir" && "$@" ctest --output-on-failure -j "$jobs")
}

for step in "${steps[@]}"; do
  echo "== sanitize: $step"
  case $step in
    asan)
      cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAMSOR_SANITIZE="address;undefined" -DTAMSOR_BUILD_BENCH=OFF
      cmake --build build-asan -j "$jobs"
      # pixman, which the module brings in under cairo, allocates in its constructor and never frees. A test that
      # unloads the module unloads pixman too, and the leak checker then counts those blocks as leaked (12 KB a
      # load); preloaded, pixman stays for the whole run and its blocks stay reachable.
      LD_PRELOAD=libpixman-1.so.0 ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
        UBSAN_OPTIONS=print_stacktrace=1 suite build-asan
      ;;
    tsan)
      cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSOR_SANITIZE=thread -DTAMSOR_BUILD_BENCH=OFF
      export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
      "${norandom[@]}" cmake --build build-tsan -j "$jobs"
      suite build-tsan "${norandom[@]}"
      unset TSAN_OPTIONS
      ;;
    fuzz)
      CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAMSOR_SANITIZE="address;undefined" -DTAMSOR_FUZZ=ON -DTAMSOR_BUILD_BENCH=OFF
      targets=()
      for seeds in tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
      cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
      for t in "${targets[@]}"; do
        # The committed seeds stay as they are; the run grows a copy, and findings land in build-fuzz/findings.
        work=build-fuzz/corpus/$t
        mkdir -p "$work" build-fuzz/findings
        cp -n tests/fuzz/corpus/"$t"/* "$work"/
        log=build-fuzz/findings/$t.log
        echo "-- $t for ${fuzz_seconds} s"
        if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
          build-fuzz/tests/fuzz/"$t" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=4096 \
          -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$t"- "$work" > "$log" 2>&1; then
          grep -v -E '^#[0-9]+.*(NEW|REDUCE|pulse)|NEW_FUNC' "$log" | tail -60
          echo "FINDING in $t; reproduce with: build-fuzz/tests/fuzz/$t build-fuzz/findings/$t-*"
          exit 1
        fi
        grep -E 'DONE|number_of_executed_units|peak_rss' "$log"
      done
      ;;
    *)
      echo "unknown step: $step (asan, tsan or fuzz)"
      exit 2
      ;;
  esac
done
