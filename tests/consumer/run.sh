#!/usr/bin/env bash
# Builds tests/consumer in each way a project takes tqlog in, runs it with
# TQLOG_CONF naming a console configuration, and checks the line it logs:
#   install    `cmake --install` of the build tree, find_package(tqlog 1.0 CONFIG)
#   pkg-config the same install tree through `pkg-config --cflags --libs tqlog`
#   subproject add_subdirectory() of the source tree
#   build-tree a plain compiler command against the build tree (-I, -L, -rpath)
#   header     tqlog.h alone, from a copy of include/ with no build anywhere,
#              compiles with `g++ -fsyntax-only -I include`, and takes the
#              version header beside it over any other one on the path
#   version    configuring fails when include/tqlog_version.h and the
#              version in CMakeLists.txt disagree
#   packages   the Debian packages of scripts/package.sh, unpacked with
#              `dpkg-deb -x` into a temporary root, find_package from there
#
#   bash tests/consumer/run.sh [build-dir [package-build-dir]]
#        (defaults: build, build-package; build-dir must be built already)
#
# TQLOG_SKIP_PACKAGES=1 leaves out the packages. Ends with "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
build=$(absolute "${1:-build}")
package_build=$(absolute "${2:-build-package}")

version=$(sed -n 's/^project(tqlog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[global]\ndefault_appender=1\n' >"$work/console.ini"
jobs=$(nproc)
passed=0
failed=0

fail() {
  echo "FAIL $1"
  [ -f "$work/$1.log" ] && tail -n 30 "$work/$1.log"
  failed=$((failed + 1))
}

# run_consumer NAME PROGRAM [VAR=VALUE...]: the program must log exactly the
# consumer's line, in the console sink's format.
run_consumer() {
  local name=$1 program=$2 output
  shift 2
  output=$(env "$@" TQLOG_CONF="$work/console.ini" "$program" 2>&1)
  local status=$?
  local line="^\[INFO  Consumer\] [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}: consumer of tqlog ${version//./\\.} \(${version//./\\.}\)$"
  if [ $status -eq 0 ] && [ "$(grep -Ec "$line" <<<"$output")" = 1 ]; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name: exit $status, output:"
    echo "$output"
    failed=$((failed + 1))
  fi
}

# configure_consumer NAME [cmake args...]
build_consumer() {
  local name=$1
  shift
  cmake -S tests/consumer -B "$work/$name" -G Ninja "$@" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/$name" -j "$jobs" >>"$work/$name.log" 2>&1
}

prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  if build_consumer install -DCMAKE_PREFIX_PATH="$prefix"; then
    run_consumer install "$work/install/consumer"
  else
    fail install
  fi

  pc_path="$prefix/lib/pkgconfig"
  if flags=$(PKG_CONFIG_PATH="$pc_path" pkg-config --cflags --libs tqlog) &&
     libdir=$(PKG_CONFIG_PATH="$pc_path" pkg-config --variable=libdir tqlog) &&
     c++ -Wall -Wextra -Wpedantic -Werror tests/consumer/main.cpp $flags -Wl,-rpath,"$libdir" \
       -o "$work/pkg-config-consumer" >"$work/pkg-config.log" 2>&1; then
    run_consumer pkg-config "$work/pkg-config-consumer"
  else
    fail pkg-config
  fi
else
  fail install
fi

# As a subproject tqlog builds no tests, benchmarks or examples, and does not
# need GoogleTest.
if build_consumer subproject -DTQLOG_CONSUMER_WITH=source -DTQLOG_SOURCE_DIR="$root" &&
   [ ! -e "$work/subproject/tqlog/tests" ] && [ ! -e "$work/subproject/tqlog/examples" ]; then
  run_consumer subproject "$work/subproject/consumer"
else
  fail subproject
fi

if c++ -Wall -Wextra -Wpedantic -Werror tests/consumer/main.cpp -I include \
     -L "$build/bin" -Wl,-rpath,"$build/bin" -ltqlog -o "$work/build-tree-consumer" \
     >"$work/build-tree.log" 2>&1; then
  run_consumer build-tree "$work/build-tree-consumer"
else
  fail build-tree
fi

# A decoy tqlog_version.h later on the path stands for an installed older
# one in /usr/include: tqlog.h must not pick it up.
tree="$work/header-tree"
mkdir -p "$tree/decoy"
cp -R include "$tree/include"
printf '#error "the version header beside tqlog.h was passed over"\n' >"$tree/decoy/tqlog_version.h"
printf '#include "tqlog.h"\n' >"$tree/only_tqlog.cpp"
if (cd "$tree" && ${CXX:-g++} -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I include -I decoy \
      only_tqlog.cpp) >"$work/header.log" 2>&1; then
  echo "PASS header"
  passed=$((passed + 1))
else
  fail header
fi

# configure_copy NAME: configures a copy of the top level (no sources
# below it, so configuring fails later on in any case) into $work/NAME.
configure_copy() {
  mkdir -p "$work/$1"
  cp -R CMakeLists.txt cmake include "$work/$1/"
  [ -n "${2:-}" ] && sed -i "$2" "$work/$1/include/tqlog_version.h"
  cmake -S "$work/$1" -B "$work/$1/build" >"$work/$1.log" 2>&1
}
if ! configure_copy version-mismatch 's/TQLOG_VERSION_PATCH [0-9]*/TQLOG_VERSION_PATCH 99/' &&
   grep -q "TQLOG_VERSION_PATCH is 99, expected ${version##*.}$" "$work/version-mismatch.log" &&
   ! configure_copy version-same && ! grep -q "tqlog_version.h disagrees" "$work/version-same.log"; then
  echo "PASS version"
  passed=$((passed + 1))
else
  fail version-mismatch
  tail -n 30 "$work/version-same.log" 2>/dev/null
fi

if [ "${TQLOG_SKIP_PACKAGES:-0}" != "1" ]; then
  debroot="$work/debroot"
  # detached_debug ELF: ELF is stripped of its debug information, which lies
  # in the unpacked tree under the ELF's build id.
  detached_debug() {
    local id debug
    id=$(readelf -n "$1" | sed -n 's/^ *Build ID: //p')
    debug="$debroot/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    [ -n "$id" ] && ! readelf -S "$1" | grep -q '\.debug_info' &&
      [ -f "$debug" ] && readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' ||
      { echo "no detached debug information for $1" >>"$work/packages.log"; return 1; }
  }
  if bash scripts/package.sh "$package_build" >"$work/packages.log" 2>&1; then
    for deb in "$package_build"/packages/*.deb; do dpkg-deb -x "$deb" "$debroot"; done
    multiarch_lib=$(dirname "$(find "$debroot/usr/lib" -name 'libtqlog.so.1' | head -n 1)")
    # The tools package: the tool runs against the unpacked library, and
    # carries its manual page and completion. The library and the tool carry
    # no debug information; their -dbgsym packages do, under their build id.
    if [ -f "$debroot/usr/share/man/man1/tqlogctl.1.gz" ] &&
       detached_debug "$multiarch_lib/libtqlog.so.1" && detached_debug "$debroot/usr/bin/tqlogctl" &&
       [ -f "$debroot/usr/share/bash-completion/completions/tqlogctl" ] &&
       LD_LIBRARY_PATH="$multiarch_lib" "$debroot/usr/bin/tqlogctl" --help >/dev/null &&
       build_consumer packages -DCMAKE_PREFIX_PATH="$debroot/usr"; then
      run_consumer packages "$work/packages/consumer"
    else
      fail packages
    fi
  else
    fail packages
  fi
fi

echo "consumer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
