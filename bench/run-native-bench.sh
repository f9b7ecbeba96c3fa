#!/usr/bin/env bash
# Reading cost of the package files: builds the bench preset (Release -O2),
# runs every benchmark with repetitions and prints the figures that the
# budgets are about, from the medians.
#
# Usage: bench/run-native-bench.sh [--smoke] [repetitions]   (default 9)
# Results: build/bench/result-*.json (one per benchmark), build/bench/summary.txt;
# the figures docs/performance.md shows are written into it (marks
# <!-- bench:native.* -->). --smoke: two short repetitions each (a median needs two), the page
# written into build/bench/pages/ instead, to show that the run and its marks
# still work.
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: bench/run-native-bench.sh [-h | --help] [--smoke] [REPETITIONS]
Builds the bench preset and runs the reading benchmarks REPETITIONS times
(default 9). Results: build/bench/result-*.json, build/bench/summary.txt; the
figures go into docs/performance.md (with --smoke: two short repetitions, the
page written into build/bench/pages/).
EOF
}
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
fi
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/arguments.sh"
take_optional_number run-native-bench.sh REPETITIONS "$@"
cd "$(dirname "$0")/.."

repetitions="${1:-9}"
min_time=0.3
if [ "$smoke" = 1 ]; then
  repetitions=2
  min_time=0.01
fi
cmake --preset bench > /dev/null
cmake --build --preset bench > /dev/null

# The reader and its two baselines run in one process, their repetitions in
# random interleaving so that a change in machine load hits all of them alike.
# Each manifest read runs in a process of its own, so that none inherits the
# heap left behind by another (they allocate one string per atom).
out=build/bench
bench=build/bench/bench/launcher_bench
rm -f "$out"/result-*.json
: > "$out/console.txt"
index=0
run() {
  index=$((index + 1))
  "$bench" --benchmark_filter="$1" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time="$min_time" --benchmark_out="$out/result-$(printf %02d $index).json" \
    --benchmark_out_format=json >> "$out/console.txt"
}
run '^BM_(TagLineReader|MemchrLineFeeds|MemchrWidenPieces)/'
for name in $("$bench" --benchmark_list_tests --benchmark_filter='^BM_(ReadPackageManifest|AtomListOnly)/'); do
  run "^${name}\$"
done
run '^BM_CredentialScan'

python3 - "$out" << 'EOF' | tee "$out/summary.txt"
import glob, json, os, sys

median = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], "result-*.json"))):
    data = json.load(open(path))
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = b

def ms(name):
    return median[name]["real_time"] / (1e6 if median[name]["time_unit"] == "ns" else
                                        1e3 if median[name]["time_unit"] == "us" else 1)

def rate(name):
    return median[name]["bytes_per_second"] / 1e9

print(f"nproc {os.cpu_count()}, {data['context'].get('mhz_per_cpu', '?')} MHz, "
      f"load average at the end {os.getloadavg()[0]:.1f}")
families = ["TagLineReader", "MemchrLineFeeds", "MemchrWidenPieces", "ReadPackageManifest",
            "AtomListOnly", "CredentialScan", "CredentialScanSeamOnly"]
files = ["lines_10k", "lines_100k", "lines_1M", "long_lines"]
def order(name):
    family, _, file = name[3:].partition("/")
    return (families.index(family), files.index(file) if file in files else 0)

print(f"{'benchmark (median)':40} {'ms':>9} {'GB/s':>7}")
for name in sorted(median, key=order):
    print(f"{name:40} {ms(name):9.3f} {rate(name) if 'bytes_per_second' in median[name] else 0:7.3f}")

reader = "BM_TagLineReader/lines_1M"
print(f"reader / memchr, 1M lines: {rate(reader) / rate('BM_MemchrLineFeeds/lines_1M'):.3f}")
print(f"reader / memchr, long lines: "
      f"{rate('BM_TagLineReader/long_lines') / rate('BM_MemchrLineFeeds/long_lines'):.3f}")
steps = {}
for bench in ("BM_TagLineReader", "BM_ReadPackageManifest", "BM_AtomListOnly"):
    a, b, c = (ms(f"{bench}/lines_{n}") for n in ("10k", "100k", "1M"))
    steps[bench] = (b / a, c / b)
    print(f"{bench}: 100k/10k {b / a:.2f}x, 1M/100k {c / b:.2f}x  (budget <= 11)")

# The figures of docs/performance.md, for tools/bench_figures.py.
reader_rate, memchr_rate = rate(reader), rate("BM_MemchrLineFeeds/lines_1M")
first, second = steps["BM_TagLineReader"]
worst = max(first, second)
figures = {
    "native.reader-1M": f"{reader_rate:.2f} GB/s = {reader_rate / memchr_rate:.2f}× a `memchr` "
                        f"line-feed count ({memchr_rate:.1f} GB/s)",
    "native.scaling": f"{first:.1f}×, {second:.1f}× per step",
    "native.scaling-budget": "≤ 11×" + (f": not met ({worst:.1f}×)" if worst > 11 else ""),
}
with open(os.path.join(sys.argv[1], "figures.tsv"), "w", encoding="utf-8") as out:
    out.writelines(f"{name}\t{text}\n" for name, text in figures.items())
EOF

if [ "$smoke" = 1 ]; then
  python3 tools/bench_figures.py --out "$out/pages" "$out/figures.tsv" docs/performance.md
else
  python3 tools/bench_figures.py "$out/figures.tsv" docs/performance.md
fi
