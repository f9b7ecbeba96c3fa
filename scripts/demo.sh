#!/usr/bin/env bash
# Builds the 32-bit Windows launcher and runs it under Wine on the sample
# package in samples/demo/, then shows what the installer received and the
# launcher's full exit code. Everything it makes lives in build/demo/ (logs in
# build/demo/logs/). Exits non-zero when any step fails or the result is not
# the expected one. With an argument, runs that launcher executable instead of
# the one just built (the release check runs the signed one this way).
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/demo.sh [-h | --help] [LAUNCHER.exe]
Builds the Windows launcher, lays the sample package out in build/demo/ with
kvmedia and runs the launcher there under Wine; with LAUNCHER.exe, runs that
launcher instead of the one just built. Logs: build/demo/logs/.
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "demo.sh: unknown argument \"$1\"" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "demo.sh: unknown argument \"$2\"" >&2
  usage >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
demo="$root/build/demo"
logs="$demo/logs"
cd "$root"
launcher_exe="$(realpath -m "${1:-build/windows-i686/kvlaunch.exe}")"

fail() {
  echo "demo: $*" >&2
  exit 1
}

bash scripts/install-deps.sh

rm -rf "$demo"
mkdir -p "$logs"

# Runs a long step with its output in a log, saying every 30 seconds that it
# is still at work, so that a first build's minutes do not pass in silence.
with_progress() {
  local what="$1" log="$2"
  shift 2
  "$@" > "$log" 2>&1 &
  local step=$! started=$SECONDS
  while ! wait_a_while "$step"; do
    echo "  ... still ${what} ($((SECONDS - started)) s; last line of the log: $(tail -n 1 "$log" | cut -c1-80))"
  done
  wait "$step"
}
wait_a_while() { # true once the process has ended, false after 30 s while it runs
  local i
  for i in $(seq 30); do
    kill -0 "$1" 2> /dev/null || return 0
    sleep 1
  done
  ! kill -0 "$1" 2> /dev/null
}
build_launcher() { cmake --preset windows-i686 && cmake --build --preset windows-i686; }

echo "Building the windows-i686 preset: the launcher, kvinspect, kvmedia and the test programs"
echo "(a few minutes the first time; log: build/demo/logs/build.log)"
with_progress building "$logs/build.log" build_launcher ||
  { tail -n 30 "$logs/build.log" >&2; fail "build failed"; }
bin="$root/build/windows-i686"

# The medium, built by kvmedia from samples/demo-media.json: the launcher
# beside the package, named so that its file name carries the package
# parameters; the recording installer where the manifest names it. Its
# sources lie in the build tree, outside samples/: --sources-from names the
# tree.
build_medium() {
  cmake --preset host-release && cmake --build --preset host-release --target kvmedia &&
    rm -rf build/demo-media &&
    build/host-release/kvmedia/kvmedia build samples/demo-media.json --out build/demo-media \
      --launcher "$launcher_exe" --sources-from . &&
    build/host-release/kvmedia/kvmedia verify build/demo-media
}
echo "Building kvmedia natively, then the medium with it (log: build/demo/logs/kvmedia.log)"
with_progress "building kvmedia or the medium" "$logs/kvmedia.log" build_medium ||
  { tail -n 30 "$logs/kvmedia.log" >&2; fail "kvmedia could not build the medium"; }
cp -r build/demo-media/. "$demo/"
cp "$bin/exit_code_runner.exe" "$demo/exit_code_runner.exe"
# The launcher runs under the API rules verifier, which must find no broken rule.
mkdir -p "$demo/verifier"
cp "$bin/e2e/api_verifier.exe" "$bin/e2e/api_rules.dll" "$demo/verifier/"

export WINEPREFIX="$demo/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'timeout 60 wineserver -k > /dev/null 2>&1 || true' EXIT

echo "Creating a Wine prefix (first boot takes a while; log: build/demo/logs/wineboot.log)"
timeout 600 wineboot -i > "$logs/wineboot.log" 2>&1 || fail "wineboot failed"
timeout 120 wineserver -w > /dev/null 2>&1 || true

# Wine's Z: drive is the Linux root.
launcher="Z:${demo//\//\\}\\prefix-17-acme-de.exe"
verifier="Z:${demo//\//\\}\\verifier\\api_verifier.exe"
rules_log="Z:${logs//\//\\}\\api_rules.log"
echo "Running $launcher (under the API rules verifier)"
timeout 300 wine "$demo/exit_code_runner.exe" "$verifier" --log "$rules_log" "$launcher" \
  > "$logs/runner.out" 2> "$logs/wine.err" ||
  { cat "$logs/runner.out" >&2; fail "the run under Wine failed (see build/demo/logs/wine.err)"; }
[ -f "$logs/api_rules.log" ] || fail "the verifier wrote no log (build/demo/logs/api_rules.log)"
if grep -v '^ADVISORY ' "$logs/api_rules.log" | grep -q .; then
  grep -v '^ADVISORY ' "$logs/api_rules.log" >&2
  fail "the launcher broke Windows API rules (see build/demo/logs/api_rules.log)"
fi

exit_code="$(sed -n 's/^exit_code=\([0-9]*\) .*/\1/p' "$logs/runner.out")"
[ -n "$exit_code" ] || { cat "$logs/runner.out" >&2; fail "no exit code reported"; }
[ -f "$demo/setup/received.txt" ] || fail "the installer did not run (no setup/received.txt)"

# received.txt holds lines "name length [value]".
field() { sed -n "s/^$1 [0-9]* \[\(.*\)\]\r\{0,1\}$/\1/p" "$demo/setup/received.txt"; }
arguments="$(field arguments)"

echo
echo "Installer command line:      [$(field command_line)]"
echo "Installer parameters:        [$arguments]"
echo "Installer working directory: [$(field working_directory)]"
echo "Launcher exit code:          $exit_code ($(sed -n 's/.* hex=//p' "$logs/runner.out"))"
echo

expected_arguments=' /dp acme-demo /locale de ..\korvalen-17-acme-de\kvatoms.xml'
expected_code="$(tr -d '[:space:]' < samples/demo/setup/exit_code.txt)"
[ "$arguments" = "$expected_arguments" ] || fail "expected parameters [$expected_arguments]"
[ "$exit_code" = "$expected_code" ] || fail "expected exit code $expected_code"
echo "demo: OK"
