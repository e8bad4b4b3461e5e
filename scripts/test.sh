#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   1. g++ with warnings as errors: every test;
#   2. AddressSanitizer and UndefinedBehaviorSanitizer: every test;
#   3. ThreadSanitizer: the concurrency tests;
#   4. the fuzz targets, each for a bounded time (clang, ASan and UBSan).
# Each build has its own folder under build/. FUZZ_SECONDS sets the time per fuzz target.
#
#   bash scripts/test.sh           the whole suite, as CI runs it
#   bash scripts/test.sh --quick   step 1 only (no benchmarks), for a quick local loop
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
export VERLO_MIN_LEVEL=${VERLO_MIN_LEVEL:-6}   # only failures on the terminal; tests read lines through their own sink

step() { printf '\n==== %s ====\n' "$*"; }

build() {  # build <folder> <cmake options...>
  local folder=$1; shift
  cmake -S . -B "$folder" -DDM_WERROR=ON -DDM_BUILD_BENCH=OFF "$@" > "$folder.configure.log" 2>&1 \
    || { cat "$folder.configure.log"; return 1; }
  cmake --build "$folder" -j "$jobs"
}

mkdir -p build

step "g++: build and run every test"
if $quick; then
  build build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build/gcc -j "$jobs" --output-on-failure
  step "quick suite passed (g++ only; the full run adds the sanitizers and the fuzzers)"
  exit 0
fi
build build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_BUILD_BENCH=ON   # the benchmarks are built, run by hand
ctest --test-dir build/gcc -j "$jobs" --output-on-failure

step "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
build build/asan -DCMAKE_BUILD_TYPE=Debug -DDM_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

step "ThreadSanitizer: the concurrency tests"
CC=clang CXX=clang++ build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j "$jobs" -L concurrency --output-on-failure

step "fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_BUILD_TESTS=OFF \
  -DDM_BUILD_FUZZ=ON -DDM_SANITIZE=address,undefined
for target in $(find build/fuzz/fuzz -maxdepth 2 -type f -executable -name 'fuzz_*' | sort); do
  name=$(basename "$target")
  corpus_seed=$(find fuzz -type d -name "corpus_${name#fuzz_}" | head -n 1)
  work=$(mktemp -d)
  [ -n "$corpus_seed" ] && cp -r "$corpus_seed"/. "$work"/
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" \
    > "build/fuzz/$name.log" 2>&1 || { tail -n 60 "build/fuzz/$name.log"; exit 1; }
  grep -E '^(#[0-9]+|stat::number_of_executed_units)' "build/fuzz/$name.log" | tail -n 1
  rm -rf "$work"
done

step "all suites passed"
