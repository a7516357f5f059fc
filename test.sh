#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   --sanitize   afterwards builds the tests again with AddressSanitizer and
#                UndefinedBehaviorSanitizer in a folder of their own
#                (build-asan, or KERRAVO_ASAN_BUILD_DIR) and runs them there.
set -euo pipefail
cd "$(dirname "$0")"

sanitize=${KERRAVO_SANITIZE:-0}
for arg in "$@"; do
  case $arg in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

./scripts/setup-deps
./scripts/check-sources

build_dir=${KERRAVO_BUILD_DIR:-build}
jobs=${KERRAVO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$jobs"
(cd "$build_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600)

if [ "$sanitize" != 0 ]; then
  asan_dir=${KERRAVO_ASAN_BUILD_DIR:-build-asan}
  # No benchmarks there: they measure speed, which the sanitizers change.
  cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERRAVO_SANITIZE=ON \
    -DKERRAVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$asan_dir" --parallel "$jobs"
  # Memory errors and undefined behaviour fail the run; leaks are not looked
  # for (Qt and the system libraries keep their caches until exit).
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd "$asan_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 1200)
fi
