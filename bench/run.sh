#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of its own and prints three
# tables: tqlog beside spdlog and beside the floor of each path, the memory
# a 20 MB ring host holds as its ring fills, and the file sink's two ways of
# checking its file's name; then the web console's server and page under
# load (two lines).
#
#   bash bench/run.sh [build-dir]     default build-bench
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQLOG_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tqlog_compare tqlog_memory_bench tqlog_file_check_bench tqlog_serve_bench tqlogctl -j "$(nproc)" >/dev/null
echo "tqlog $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/tqlog_compare"
echo
"$build/bin/tqlog_memory_bench"
echo
"$build/bin/tqlog_file_check_bench"
echo
"$build/bin/tqlog_serve_bench" 20000 4 10
node bench/serve_page_bench.mjs "$build" 10000 4 10
