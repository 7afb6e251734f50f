#!/usr/bin/env bash
# Builds the Debian packages of tqlog with CPack and checks them with lintian:
#   libtqlog1     the shared library
#   libtqlog-dev  tqlog.h, the .so link, the CMake package and tqlog.pc
#   tqlog-tools   tqlogctl with its manual page and bash completion
#
#   bash scripts/package.sh [build-dir]      (default: build-package)
#
# The packages land in <build-dir>/packages/. The build uses Debian's
# hardening flags (dpkg-buildflags) and installs to /usr. DEBFULLNAME and
# DEBEMAIL, when set, name the maintainer. Exits non-zero when lintian
# reports an error or a warning; the warnings the packages keep are
# overridden, each with its reason, by cmake/debian/*lintian-overrides*.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build-package}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

bash "$root/scripts/setup.sh"

maintainer="${DEBFULLNAME:-tqlog maintainers} <${DEBEMAIL:-tqlog@example.org}>"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "=== $build: configure and build for /usr"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DTQLOG_BUILD_TESTS=OFF -DTQLOG_BUILD_BENCH=OFF -DTQLOG_BUILD_EXAMPLES=OFF \
  -DTQLOG_WERROR=ON -DTQLOG_DEBIAN_PACKAGES=ON \
  -DCPACK_PACKAGE_CONTACT="$maintainer" -DCPACK_PACKAGE_DIRECTORY="$build/packages" >/dev/null
cmake --build "$build" -j "$(nproc)"

echo "=== $build: packages"
rm -f "$build"/packages/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/*.deb

echo "=== lintian"
lintian --fail-on error,warning --display-info "$build"/packages/*.deb
echo "lintian: no errors, no warnings"
