#!/usr/bin/env bash
# Installs every package the native build and its tests need, from Debian's
# archive, when any is missing. Safe to run again: it does nothing then.
#
#   bash scripts/setup.sh           the native build
#   bash scripts/setup.sh --win32   also the 32- and 64-bit mingw cross compilers, wine
#                                   (32- and 64-bit) and clang with lld for an MSVC-ABI host
set -euo pipefail

packages=(cmake ninja-build g++ make libsimpleini-dev libcli11-dev nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev libspdlog-dev
  pkgconf help2man dpkg-dev debhelper file lintian rsyslog rsyslog-relp librelp-dev openssl faketime tzdata clang-tidy libhowardhinnant-date-dev
  libcpp-httplib-dev chromium)
# The browser test runs on Node.js; a machine that has node and npm from
# elsewhere keeps them.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
win32=0
if [ "${1:-}" = "--win32" ]; then
  win32=1
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 clang lld llvm)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # wine32 comes from the i386 architecture, which must be known first.
  if [ $win32 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq </dev/null
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The browser test's one npm package (playwright-core, which drives the
# chromium above and downloads no browser), as its lock file pins it.
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
if [ ! -f "$browser_tests/node_modules/playwright-core/package.json" ]; then
  echo "setup: installing the npm packages of tests/browser"
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
