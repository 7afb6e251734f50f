#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own
# sources in src/ and tools/ (tests and benchmarks are left out) and fails on
# any finding. Native build only: the Windows files are not in its
# compilation database.
#
#   bash scripts/tidy.sh [build-dir]      default build-tidy
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build-tidy}

# Configuring is enough: clang-tidy needs the compile commands, and no
# source of src/ or tools/ includes a generated header beyond configure's.
cmake -S . -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DTQLOG_BUILD_TESTS=OFF -DTQLOG_BUILD_BENCH=OFF -DTQLOG_BUILD_EXAMPLES=OFF >/dev/null

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# run-clang-tidy exits non-zero when any file has a finding: WarningsAsErrors
# in .clang-tidy makes every warning an error. It always asks for colour; the
# filter takes that out with the per-file command lines and the counts of
# warnings suppressed in system headers, and leaves the findings.
run-clang-tidy-14 -p "$dir" -j "$jobs" -quiet "^$root/(src|tools)/" 2>&1 |
  sed -e 's/\x1b\[[0-9;]*m//g' -e '/^clang-tidy-14 /d' -e '/^[0-9]* warnings\? generated\.$/d'
echo "clang-tidy: no findings in src/ and tools/"
