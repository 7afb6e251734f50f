#!/usr/bin/env bash
# The reader's cost on a healthy ring, this tree beside an earlier commit:
# builds tqlog_reader_bench (this tree's reader_bench.cpp, which uses only
# the reader's interface) against both in Release trees of their own, runs
# them in turns, and prints the median time of each case and new / old.
# With --instructions it also counts, under callgrind, the instructions of
# one ReadLine and one ReadRecord call on each side: unlike the times, the
# counts do not move with the load of a shared machine.
#
#   bash bench/reader_compare.sh [--instructions] [COMMIT]     default: main
set -euo pipefail
cd "$(dirname "$0")/.."
instructions=0
if [ "${1:-}" = --instructions ]; then
  instructions=1
  shift
fi
old=${1:-main}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git archive "$old" | tar -x -C "$work"
cp bench/reader_bench.cpp "$work/bench/reader_bench.cpp"
declare -A bench=([old]="$work/build-reader-bench/bin/tqlog_reader_bench"
                  [new]="$PWD/build-reader-bench/bin/tqlog_reader_bench")
for tree in "$work" "$PWD"; do
  cmake -S "$tree" -B "$tree/build-reader-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTQLOG_BUILD_TESTS=OFF -DTQLOG_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$tree/build-reader-bench" --target tqlog_reader_bench -j 8 >/dev/null
done

# Turns, so that a change in the machine's load falls on both alike.
for turn in 1 2 3; do
  for side in old new; do
    "${bench[$side]}" --benchmark_repetitions=3 --benchmark_format=json >"$work/$side.$turn.json"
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
print("| case | old ns | new ns | new / old |")
print("|---|---|---|---|")
for name in sorted(new):
    if name in old:
        print(f"| {name} | {old[name]:.0f} | {new[name]:.0f} | {new[name] / old[name]:.2f} |")
EOF

[ "$instructions" = 1 ] || exit 0
# Instructions per call of the reader's function, from callgrind's inclusive
# cost of that function and its number of calls.
per_call() {
  local side=$1 filter=$2 function=$3 out="$work/callgrind.$side"
  valgrind --tool=callgrind --callgrind-out-file="$out" "${bench[$side]}" --benchmark_filter="^$filter\$" \
    --benchmark_min_time=0.2 >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --tree=caller "$out" | python3 -c '
import re, sys
function, lines = sys.argv[1], sys.stdin.read().splitlines()
for i, line in enumerate(lines):
    if re.search(r"\*\s+\S*" + re.escape(function) + r"\(", line):
        total, calls, j = int(line.split()[0].replace(",", "")), 0, i - 1
        while j >= 0 and "<" in lines[j]:
            found = re.search(r"\(([\d,]+)x\)", lines[j])
            calls += int(found.group(1).replace(",", "")) if found else 0
            j -= 1
        print(round(total / calls))
        break
' "$function"
}
echo
echo "| case | old instructions per call | new | new / old |"
echo "|---|---|---|---|"
for case in "BM_ReadLine/laps:0 ReadLine" "BM_ReadLine/laps:3 ReadLine" "BM_ReadRecord/laps:3 ReadRecord"; do
  set -- $case
  o=$(per_call old "$1" "CTQLOGReaderImp::$2")
  n=$(per_call new "$1" "CTQLOGReaderImp::$2")
  echo "| $1 $2 | $o | $n | $(python3 -c "print(f'{$n / $o:.3f}')") |"
done
