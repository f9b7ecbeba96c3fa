#!/usr/bin/env bash
# Builds and runs every test: the native unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the 32-bit Windows build with its checks and the
# end-to-end scenarios under Wine, the release step (reproducible, signed,
# installable), the commands of README.md and docs/, one short run of each
# benchmark, and a bounded run of each fuzz target. Every stage runs: one that
# cannot (its preset or script gone) fails the run, naming it, before any
# stage starts.
# Installs what it needs first (Debian 12).
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/test.sh [-h | --help]
Builds and runs every test: unit tests under ASan and UBSan, the Windows build
with its checks and the Wine end-to-end runs, the release checks, the commands
of README.md and docs/, one short run of each benchmark and a bounded fuzzing
run (FUZZ_SECONDS each, default 60). A stage that cannot run fails the run.
Takes no arguments.
EOF
}
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
take_no_arguments test.sh "$@"
cd "$(dirname "$0")/.."

fuzz_seconds="${FUZZ_SECONDS:-60}"

step() { printf '\n=== %s\n' "$*"; }

step "Installing build and test dependencies"
scripts/install-deps.sh

# Each stage's needs, checked before the first stage starts.
problems=()
need_workflow() {
  python3 -c 'import json, sys
names = {p["name"] for p in json.load(open("CMakePresets.json"))["workflowPresets"]}
sys.exit(0 if sys.argv[1] in names else 1)' "$2" ||
    problems+=("the stage \"$1\" cannot run: CMakePresets.json has no workflow preset $2")
}
need_script() {
  [ -f "$2" ] && [ -x "$2" ] ||
    problems+=("the stage \"$1\" cannot run: $2 is not an executable file")
}
benches=(bench/run-native-bench.sh bench/run-wine-bench.sh bench/run-media-bench.sh
         bench/run-inspect-bench.sh bench/run-verifier-bench.py bench/run-description-bench.sh
         bench/run-html-bench.sh bench/run-diff-bench.sh)
need_workflow "Native unit tests" host-asan
need_workflow "Windows build and Wine end-to-end scenarios" windows-i686
need_script "Release" scripts/check-release.sh
need_script "README.md and docs/" scripts/check-readme.sh
for bench in "${benches[@]}"; do need_script "Benchmarks" "$bench"; done
for found in bench/run-*; do
  [[ " ${benches[*]} " == *" $found "* ]] ||
    problems+=("the stage \"Benchmarks\" leaves $found out: add it to test.sh's list")
done
need_script "Fuzz targets" scripts/run-fuzzers.sh
if [ ${#problems[@]} -gt 0 ]; then
  printf 'test.sh: %s\n' "${problems[@]}" >&2
  exit 1
fi

step "Native unit tests (ASan + UBSan)"
cmake --workflow --preset host-asan

step "Windows build, executable checks and end-to-end scenarios under Wine"
cmake --workflow --preset windows-i686

step "Release: reproducible builds, signing with a throwaway key, install"
scripts/check-release.sh

step "README.md and docs/: their commands, as pasted"
scripts/check-readme.sh

step "Benchmarks, each once on a small size (figures into build/, not the pages)"
for bench in "${benches[@]}"; do
  "$bench" --smoke > "build/$(basename "$bench").smoke.log" 2>&1 ||
    { tail -n 20 "build/$(basename "$bench").smoke.log"; echo "test.sh: $bench --smoke failed" >&2; exit 1; }
  echo "$bench: ran"
done

step "Fuzz targets, ${fuzz_seconds}s each"
scripts/run-fuzzers.sh "$fuzz_seconds"

step "All tests passed"
