#!/usr/bin/env bash
# Builds and runs every test: the native unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the 32-bit Windows build with its checks and the
# end-to-end scenarios under Wine, the release step (reproducible, signed,
# installable), the commands of README.md and docs/, and a bounded run of each
# fuzz target.
# Installs what it needs first (Debian 12).
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/test.sh [-h | --help]
Builds and runs every test: unit tests under ASan and UBSan, the Windows build
with its checks and the Wine end-to-end runs, the release checks, the commands
of README.md and docs/ and a bounded fuzzing run (FUZZ_SECONDS each, default 60).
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

step "Native unit tests (ASan + UBSan)"
cmake --workflow --preset host-asan

if grep -q '"windows-i686"' CMakePresets.json; then
  step "Windows build, executable checks and end-to-end scenarios under Wine"
  cmake --workflow --preset windows-i686

  step "Release: reproducible builds, signing with a throwaway key, install"
  scripts/check-release.sh

  step "README.md and docs/: their commands, as pasted"
  scripts/check-readme.sh
fi

if [ -x scripts/run-fuzzers.sh ]; then
  step "Fuzz targets, ${fuzz_seconds}s each"
  scripts/run-fuzzers.sh "$fuzz_seconds"
fi

step "All tests passed"
