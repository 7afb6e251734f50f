#!/usr/bin/env bash
# Builds the 32-bit Windows tree (tqlog.dll, its import library, tqlogctl.exe
# and the tests) with the mingw-w64 cross compiler and runs the whole test
# suite under wine through CTest's cross-compiling emulator.
#
#   bash scripts/test-win32.sh [build-dir]      (default: build-win32)
#
# Installs the cross compiler and wine from Debian's archive when they are
# missing. GoogleTest is built from Debian's source package with the cross
# compiler into the build tree, and wine runs in a prefix of its own there
# (<build-dir>/wineprefix), so nothing outside the build tree is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build-win32}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
toolchain="$root/cmake/mingw-i686.cmake"
jobs=$(nproc)
test_jobs=$(( jobs < 8 ? jobs : 8 ))

# --- packages -------------------------------------------------------------
bash "$root/scripts/setup.sh" --win32

# --- GoogleTest, cross-compiled once per build tree ----------------------
gtest_prefix="$build/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "=== googletest for i686-w64-mingw32"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# --- the tree ----------------------------------------------------------------
echo "=== $build: configure and build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQLOG_BUILD_BENCH=OFF -DTQLOG_WERROR=ON \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"

# --- wine ----------------------------------------------------------------
# The same settings as the emulator of cmake/mingw-i686.cmake.
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "=== wine prefix $WINEPREFIX"
  wineboot -i >"$build/wineboot.log" 2>&1 </dev/null
  wineserver -w
fi
# One server for the whole run instead of one per test process; it leaves on
# its own a minute after the last wine process, and at once when we are done.
wineserver -p60 </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's system processes (services, explorer, rpcss, ...) start with the
# first program and inherit its standard streams. Started by the first test,
# they would hold that test's output pipe open until the server leaves, and
# CTest would wait for it; started here, they hold /dev/null.
wineboot </dev/null >/dev/null 2>&1

echo "=== $build: tests under wine"
timeout --kill-after=30 1200 \
  ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --timeout 600 </dev/null
