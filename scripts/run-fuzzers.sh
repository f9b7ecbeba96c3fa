#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan + UBSan) and
# runs each for a bounded time on a copy of its seed corpus in the build tree.
# Fails on the first finding; the input that caused it is left in
# build/fuzz/findings/<target>/.
#
#   scripts/run-fuzzers.sh [seconds-each]    (default 60)
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/run-fuzzers.sh [-h | --help] [SECONDS-EACH]
Builds the fuzz preset and runs each fuzz target for SECONDS-EACH seconds
(default 60) on a copy of its seed corpus. Findings: build/fuzz/findings/.
EOF
}
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
take_optional_number run-fuzzers.sh SECONDS-EACH "$@"
cd "$(dirname "$0")/.."

seconds="${1:-60}"
targets=(tag_line_reader command_line file_name launcher_run kvmedia_build)
# A target with a seed corpus but missing from the list would never run.
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [[ " ${targets[*]} " == *" $name "* ]] ||
    { echo "run-fuzzers.sh: fuzz/corpus/$name has no target in this script's list" >&2; exit 1; }
done

# The preset builds every target of the tree with clang, the programs and
# their libraries included, not only the fuzz targets.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  cp -r "fuzz/corpus/$target/." "$corpus/"
  log="$build/findings/$target.log"
  printf '%-16s %ss ... ' "$target" "$seconds"
  if "$build/fuzz/${target}_fuzzer" "$corpus" \
      -dict=fuzz/launcher.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "ok, ${execs:-?} execs"
  else
    echo "FINDING"
    grep -E 'invariant broken|ERROR: |SUMMARY: ' "$log" | head -5 || true
    echo "full log: $log; input: $(ls "$findings" | head -1)"
    exit 1
  fi
done
