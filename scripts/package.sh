#!/usr/bin/env bash
# Builds the Debian packages of tqlog with debhelper and checks them with
# lintian:
#   libtqlog1           the shared library (with its symbols file)
#   libtqlog-dev        tqlog.h, tqlog_version.h, the .so link, the CMake
#                       package and tqlog.pc
#   tqlog-tools         tqlogctl with its manual page and bash completion
#   libtqlog1-dbgsym, tqlog-tools-dbgsym   their detached debug symbols
#
#   bash scripts/package.sh [build-dir]      (default: build-package)
#
# The packaging files are cmake/debian/; this script copies them to
# <build-dir>/tqlog-<version>/debian/, fills in the version, the maintainer
# and the date, copies what the build needs of this tree to
# <build-dir>/tqlog-<version>/source/ (debhelper builds only a source folder
# inside the package folder) and runs dpkg-buildpackage there (the CMake
# build goes to <build-dir>/tqlog-<version>/obj/). The packages land in
# <build-dir>/packages/. DEBFULLNAME and DEBEMAIL, when set, name the
# maintainer. Exits non-zero when the build fails (a name missing from or
# added to the library's exports fails it too) or when lintian reports an
# error or a warning; the tags the packages keep are overridden, each with
# its reason, in cmake/debian/lintian-overrides.in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build-package}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

bash "$root/scripts/setup.sh"

version=$(sed -n 's/^project(tqlog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
maintainer="${DEBFULLNAME:-tqlog maintainers} <${DEBEMAIL:-tqlog@example.org}>"
homepage="https://tqlog.example.org/"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

package_dir="$build/tqlog-$version"
debian="$package_dir/debian"
echo "=== $package_dir: debian/ from cmake/debian/"
rm -rf "$debian"
mkdir -p "$debian/source"
# Copied with their times, so that the kept build tree obj/ rebuilds only
# what changed.
rm -rf "$package_dir/source"
mkdir -p "$package_dir/source"
cp -a CMakeLists.txt LICENSE README.md CHANGELOG.md cmake include src tools "$package_dir/source/"
find cmake/debian -maxdepth 1 -type f ! -name '*.in' -exec cp -p {} "$debian/" \;
echo "3.0 (quilt)" >"$debian/source/format"
fill() {
  sed -e "s|@VERSION@|$version|g" -e "s|@MAINTAINER@|$maintainer|g" \
      -e "s|@HOMEPAGE@|$homepage|g" -e "s|@DATE@|$(date -R)|g" "$@"
}
fill cmake/debian/control.in >"$debian/control"
fill cmake/debian/changelog.in >"$debian/changelog"
# The licence text of LICENSE (from "Permission" on: its title and copyright
# line are the fields above), as a copyright file's continuation lines.
{
  fill cmake/debian/copyright.in
  sed -n -e '/^Permission/,$!d' -e 's/^$/./' -e 's/^/ /p' LICENSE
} >"$debian/copyright"
for package in $(sed -n 's/^Package: //p' "$debian/control"); do
  sed "s|@PACKAGE@|$package|g" cmake/debian/lintian-overrides.in >"$debian/$package.lintian-overrides"
done

echo "=== $package_dir: dpkg-buildpackage"
rm -f "$build"/*.deb "$build"/*.changes "$build"/*.buildinfo
# The build tree obj/ is kept from one run to the next: no clean first.
(cd "$package_dir" &&
  DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage --build=binary --no-sign --no-pre-clean)

rm -rf "$build/packages"
mkdir -p "$build/packages"
mv "$build"/*.deb "$build"/*.changes "$build"/*.buildinfo "$build/packages/"
ls "$build"/packages/*.deb

echo "=== lintian"
lintian -EvIL +pedantic --fail-on error,warning "$build"/packages/*.deb
echo "lintian: no errors, no warnings"
