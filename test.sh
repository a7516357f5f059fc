#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   --sanitize   afterwards builds the tests again with AddressSanitizer and
#                UndefinedBehaviorSanitizer in a folder of their own
#                (build-asan, or KERRAVO_ASAN_BUILD_DIR) and runs them there,
#                then the core's suites with ThreadSanitizer (build-tsan, or
#                KERRAVO_TSAN_BUILD_DIR).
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
# The compiler cache keys files by their paths below the checkout, so a clone
# in another folder finds what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs=${KERRAVO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel "$jobs"
(cd "$build_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600)

if [ "$sanitize" != 0 ]; then
  asan_dir=${KERRAVO_ASAN_BUILD_DIR:-build-asan}
  # No benchmarks there: they measure speed, which the sanitizers change.
  cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKERRAVO_SANITIZE=ON \
    -DKERRAVO_BUILD_BENCH=OFF >/dev/null
  # The suites of what takes outside input: the core with its data plane and
  # node protocols (and the peers they start), its TUN stack, its geo data
  # downloads, the runtime, the
  # models and their parsers, the panel client and the profile import. The
  # page and window suites stay out to keep CI's time in bounds.
  suites=(core_link_tests core_peer_tests helper_tests dataplane_tests tun_stack_tests tun_tests external_controller_tests protocols_tests dns_tests runtime_tests models_tests
          geo_data_tests panel_client_tests
          profiles_tests)
  cmake --build "$asan_dir" --parallel "$jobs" --target "${suites[@]}"
  # Memory errors and undefined behaviour fail the run; leaks are not looked
  # for (Qt and the system libraries keep their caches until exit).
  # Every sanitized process, the test programs and the peers they start (the
  # core above all), writes its ASan report to a file in one folder: one there
  # fails the run, even one from a child whose death its test took in stride.
  reports="$(cd "$asan_dir" && pwd)/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:log_path=$reports/asan"
  # UndefinedBehaviorSanitizer writes to standard error whatever log_path
  # says (beside ASan with this toolchain) and stops the process.
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # The TUN suites' cores get the device queues of a machine of 16
  # processors (a user-space stack each), whatever this one has.
  export KERRAVO_TUN_QUEUES=16
  status=0
  (cd "$asan_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 1200 \
    -R "^($(IFS='|'; echo "${suites[*]}"))\$") || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
      echo "==== $report" >&2
      cat "$report" >&2
    done
    echo "sanitizer reports above: failing the run" >&2
    status=1
  fi
  unset ASAN_OPTIONS UBSAN_OPTIONS

  # ThreadSanitizer over the core's suites, in a build of its own: the core's
  # relay loops, TUN stack and device writer run on threads of their own. The
  # TUN stack's threads are driven in process (tun_stack_tests); the device
  # suites' cores start too slowly under the checker for their time limits.
  tsan_dir=${KERRAVO_TSAN_BUILD_DIR:-build-tsan}
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKERRAVO_TSAN=ON \
    -DKERRAVO_BUILD_BENCH=OFF >/dev/null
  tsan_suites=(core_peer_tests dataplane_tests tun_stack_tests external_controller_tests protocols_tests dns_tests)
  cmake --build "$tsan_dir" --parallel "$jobs" --target "${tsan_suites[@]}"
  tsan_reports="$(cd "$tsan_dir" && pwd)/sanitizer-reports"
  rm -rf "$tsan_reports"
  mkdir -p "$tsan_reports"
  # Qt is not built with the sanitizer: what its own code does under its own
  # locks is left out (tests/tsan-suppressions.txt says what and why). The
  # test programs start peers after their threads run, which the sanitizer
  # allows once told. Each report is written to a file named after its
  # program.
  export TSAN_OPTIONS="halt_on_error=0:die_after_fork=0:ignore_noninstrumented_modules=1:log_exe_name=1:suppressions=$PWD/tests/tsan-suppressions.txt:log_path=$tsan_reports/tsan"
  (cd "$tsan_dir" && ctest --output-on-failure --parallel "$jobs" --timeout 1200 \
    -R "^($(IFS='|'; echo "${tsan_suites[*]}"))\$") || status=$?
  # The core and the suites that drive it are judged here, not the client's
  # own programs some of them start.
  found=0
  for report in "$tsan_reports"/*; do
    [ -e "$report" ] || continue
    case $(basename "$report") in
      tsan.KerravoCore.*|tsan.*_tests.*) ;;
      *) continue ;;
    esac
    echo "==== $report" >&2
    cat "$report" >&2
    found=1
  done
  if [ "$found" != 0 ]; then
    echo "thread sanitizer reports above: failing the run" >&2
    status=1
  fi
  exit "$status"
fi
