#!/usr/bin/env bash
# Builds the 32-bit Windows tree (tqlog.dll, its import library, tqlogctl.exe
# and the tests) with the mingw-w64 cross compiler and runs the whole test
# suite under wine through CTest's cross-compiling emulator. The tests also
# build the 64-bit DLL and tool (cmake/mingw-x86_64.cmake) to run 32- and
# 64-bit processes against each other, and a host for the MSVC ABI with clang.
#
#   bash scripts/test-win32.sh [build-dir]      (default: build-win32)
#
# Installs the cross compilers, clang and wine from Debian's archive when they
# are missing. GoogleTest is built from Debian's source package with the cross
# compiler into the build tree, and wine runs in prefixes of its own there
# (<build-dir>/wineprefix, 32-bit, and <build-dir>/wineprefix64, 64-bit), so
# nothing outside the build tree is touched. Safe to run again at any time,
# also while or after a test binary runs by hand in one of those prefixes.
set -eEuo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build-win32}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
toolchain="$root/cmake/mingw-i686.cmake"
jobs=$(nproc)
test_jobs=$(( jobs < 8 ? jobs : 8 ))

# --- clean-up and failure reports, before anything can fail ------------------
step="setting up"
servers_started=()
stop_wine_servers() {
  local prefix
  for prefix in ${servers_started[@]+"${servers_started[@]}"}; do
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  done
}
report_failure() {
  local code=$1 command=$2
  if [ "$code" -eq 124 ]; then
    echo "test-win32.sh: FAILED while $step: timed out: $command" >&2
  else
    echo "test-win32.sh: FAILED while $step: '$command' exited with $code" >&2
  fi
}
trap 'report_failure $? "$BASH_COMMAND"' ERR
trap stop_wine_servers EXIT
set_step() {
  step=$1
  echo "=== $step"
}

# --- packages -------------------------------------------------------------
set_step "installing packages"
bash "$root/scripts/setup.sh" --win32

# --- GoogleTest, cross-compiled once per build tree ----------------------
gtest_prefix="$build/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  set_step "building googletest for i686-w64-mingw32"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# --- the tree ----------------------------------------------------------------
set_step "$build: configure and build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQLOG_BUILD_BENCH=OFF -DTQLOG_WERROR=ON \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"

# --- wine ----------------------------------------------------------------
# The same settings as the emulator of cmake/mingw-common.cmake.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Creates a prefix. The registry is written when the prefix's server leaves,
# so success is a system.reg after that, not wineboot's exit status alone.
# wineboot has failed on a fresh 64-bit prefix with nothing in its log but
# wine's greeting, so it gets three tries, each on a prefix made anew, and
# wine's error lines (not its fixme lines) go to the log for diagnosis.
create_prefix() {
  local prefix=$1 attempt rc
  for attempt in 1 2 3; do
    rc=0
    WINEDEBUG=fixme-all timeout 300 wineboot -i >"$prefix.wineboot.log" 2>&1 </dev/null || rc=$?
    timeout 60 wineserver -w || true
    if [ "$rc" -eq 0 ] && [ -f "$prefix/system.reg" ]; then
      return 0
    fi
    echo "    wineboot try $attempt: exit $rc, registry $( [ -f "$prefix/system.reg" ] && echo written || echo missing )" >&2
    tail -n 20 "$prefix.wineboot.log" >&2
    wineserver -k >/dev/null 2>&1 || true
    timeout 20 wineserver -w || true
    rm -rf "$prefix"
  done
  echo "test-win32.sh: FAILED while $step: wineboot failed three times (log: $prefix.wineboot.log)" >&2
  exit 1
}

# Prepares one prefix and starts its server for the whole run instead of one
# per test process; the server leaves on its own a minute after the last wine
# process, and at once when we are done. Only this prefix's server is ever
# waited for or ended.
start_wine() {
  local prefix=$1 arch=$2
  export WINEPREFIX=$prefix WINEARCH=$arch
  if [ ! -f "$prefix/system.reg" ]; then
    set_step "creating the wine prefix $prefix ($arch)"
    create_prefix "$prefix"
  fi
  set_step "starting the wine server of $prefix"
  if ! wineserver -p60 </dev/null >/dev/null 2>&1; then
    # A server of this prefix is still running: a test binary run by hand,
    # or the end of an earlier run. It leaves a few seconds after its last
    # program; one whose programs go on is ended, since the prefix belongs
    # to this build tree.
    echo "    a wine server of this prefix is running; waiting for it to leave"
    if ! timeout 10 wineserver -w; then
      echo "    it stays; ending it and its programs"
      wineserver -k || true
      timeout 20 wineserver -w
    fi
    wineserver -p60 </dev/null >/dev/null 2>&1
  fi
  servers_started+=("$prefix")
  # Wine's system processes (services, explorer, rpcss, ...) start with the
  # first program and inherit its standard streams. Started by the first
  # test, they would hold that test's output pipe open until the server
  # leaves, and CTest would wait for it; started here, they hold /dev/null.
  wineboot </dev/null >/dev/null 2>&1
}
# The 32-bit prefix of the emulator, and the 64-bit one of the cross-bitness
# checks (it runs the 32-bit programs too).
start_wine "$build/wineprefix64" win64
start_wine "$build/wineprefix" win32

set_step "$build: tests under wine"
timeout --kill-after=30 1200 \
  ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --timeout 600 </dev/null
