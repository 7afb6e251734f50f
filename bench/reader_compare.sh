#!/usr/bin/env bash
# The reader's cost on a healthy ring, this tree beside an earlier commit:
# builds tqlog_reader_bench (this tree's reader_bench.cpp, which uses only
# the reader's interface) against both in Release trees of their own, runs
# them in turns, and prints the median time of each case and new / old.
#
#   bash bench/reader_compare.sh [COMMIT]     default: main
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:-main}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git archive "$old" | tar -x -C "$work"
cp bench/reader_bench.cpp "$work/bench/reader_bench.cpp"
for tree in "$work" "$PWD"; do
  cmake -S "$tree" -B "$tree/build-reader-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTQLOG_BUILD_TESTS=OFF -DTQLOG_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$tree/build-reader-bench" --target tqlog_reader_bench -j 8 >/dev/null
done

# Turns, so that a change in the machine's load falls on both alike.
for turn in 1 2 3; do
  for side in old new; do
    tree=$work
    [ "$side" = new ] && tree=$PWD
    "$tree/build-reader-bench/bin/tqlog_reader_bench" --benchmark_repetitions=3 \
      --benchmark_format=json >"$work/$side.$turn.json"
  done
done

echo "tqlog reader, $(git rev-parse --short HEAD) beside $(git rev-parse --short "$old"), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" <<'EOF'
import glob, json, statistics, sys
work = sys.argv[1]
def medians(side):
    times = {}
    for path in glob.glob(f"{work}/{side}.*.json"):
        for b in json.load(open(path))["benchmarks"]:
            if b.get("run_type") == "iteration":
                times.setdefault(b["run_name"], []).append(b["real_time"])
    return {name: statistics.median(values) for name, values in times.items()}
old, new = medians("old"), medians("new")
print(f"| case | old ns | new ns | new / old |")
print(f"|---|---|---|---|")
for name in sorted(new):
    if name in old:
        print(f"| {name} | {old[name]:.0f} | {new[name]:.0f} | {new[name] / old[name]:.2f} |")
EOF
