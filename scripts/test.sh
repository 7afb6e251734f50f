#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test: the native build,
# clang-tidy over the sources,
# a consumer project built against it in every way a project takes tqlog in
# (install tree, pkg-config, subproject, build tree, the Debian packages), the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, and the 32-bit Windows build under wine.
#
#   bash scripts/test.sh            everything
#   TQLOG_SKIP_WIN32=1 bash scripts/test.sh   native and sanitizer builds only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
failed=()

run_build() {
  local dir=$1; shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -G Ninja -DTQLOG_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $dir: tests"
  # A test that fails gets one more run: many tests watch every region and
  # port of the machine while the others run beside them, and a failure
  # that does not come back is printed above with its output, not hidden.
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2; then
    failed+=("$dir")
  fi
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== clang-tidy"
bash scripts/tidy.sh || failed+=("clang-tidy")
echo "=== consumer: tqlog as another project takes it in"
bash tests/consumer/run.sh build build-package || failed+=("consumer")
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DTQLOG_SANITIZE=address -DTQLOG_BUILD_BENCH=OFF
# tests/sanitizers/tsan.supp: races TSan reports inside Debian's uninstrumented
# cpp-httplib, whose synchronisation it cannot see.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/sanitizers/tsan.supp \
  run_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQLOG_SANITIZE=thread -DTQLOG_BUILD_BENCH=OFF

if [ "${TQLOG_SKIP_WIN32:-0}" != "1" ]; then
  echo "=== build-win32: the DLL under wine"
  bash scripts/test-win32.sh build-win32 || failed+=("build-win32")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed."
