#!/usr/bin/env bash
# kvinspect over generated media and package files: wall time and peak
# memory of each run, and the growth exponent of --media from 1,000 to 10,000
# packages, and what writing the SARIF log (--sarif) adds to the text run.
# Nothing here fails on a figure; the figures go to docs/performance.md
# (its table) by hand.
#
# usage: bench/run-inspect-bench.sh [KVINSPECT] [LAUNCHER]
#   KVINSPECT  the Linux kvinspect to measure (default: the host-release build)
#   LAUNCHER   the kvlaunch.exe the media carry (default: the windows-i686
#              build's; without one the launchers are stand-ins that are not
#              the launcher)
# Results: build/bench/inspect/summary.txt; the media in build/bench/inspect/.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }
for argument in "$@"; do
  case "$argument" in
    -h | --help) usage; exit 0 ;;
    -*) echo "run-inspect-bench.sh: unknown option \"$argument\"" >&2; usage >&2; exit 2 ;;
  esac
done
[ $# -le 2 ] || { echo "run-inspect-bench.sh: at most two arguments" >&2; usage >&2; exit 2; }

if [ -n "${1:-}" ]; then
  kvinspect="$1"
else
  cmake --preset host-release > /dev/null
  cmake --build build/host-release --target kvinspect > /dev/null
  kvinspect=build/host-release/inspector/kvinspect
fi
launcher="${2:-build/windows-i686/kvlaunch.exe}"
launcher_option=()
[ -f "$launcher" ] && launcher_option=(--launcher "$launcher")

out=build/bench/inspect
rm -rf "$out"
mkdir -p "$out"
generate() { python3 bench/make_package_media.py "$out/$1" "${@:2}" "${launcher_option[@]}"; }

generate m100 --packages 100 --fallback-every 10
generate m1000 --packages 1000 --fallback-every 10
generate m10000 --packages 10000 --fallback-every 10
generate m1000-plain --packages 1000
generate m10000-plain --packages 10000
# Stand-ins that are not the launcher: every launcher gives a warning and
# ends with 1, two results each in the SARIF log.
python3 bench/make_package_media.py "$out/m10000-failing" --packages 10000 --fallback-every 10
generate long-line --long-line 100
generate atoms --atom-lines 1000000
generate missing --missing-atoms 20000 --files 10000
sleep 1  # past the file system clock's slack, so that listings are kept

# One run: "<name> <seconds> <peak KiB>".
measure() {
  local name="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$out/time.txt" "$kvinspect" "$@" > /dev/null || true
  echo "$name $(cat "$out/time.txt")" | tee -a "$out/summary.txt"
}

: > "$out/summary.txt"
for media in m100 m1000 m10000 m1000-plain m10000-plain m10000-failing; do
  measure "media-$media-text" --media "$out/$media"
  measure "media-$media-json" --media "$out/$media" --json
  # The text report with the SARIF log written beside it.
  measure "media-$media-sarif" --media "$out/$media" --sarif "$out/$media.sarif"
done
measure long-line-100MB --dir "$out/long-line" --launcher prefix-1-acme-de.exe
measure atom-lines-1M --dir "$out/atoms" --launcher prefix-1-acme-de.exe
measure missing-atoms-20k --dir "$out/missing" --launcher prefix-1-acme-de.exe

python3 - "$out/summary.txt" << 'PY' | tee -a "$out/summary.txt"
import math, sys
runs = {line.split()[0]: float(line.split()[1]) for line in open(sys.argv[1])}
for kind in ("text", "json"):
    small, large = runs[f"media-m1000-{kind}"], runs[f"media-m10000-{kind}"]
    print(f"growth exponent 1,000 -> 10,000 packages ({kind}): "
          f"{math.log(large / small) / math.log(10):.2f}")
for media in ("m10000", "m10000-plain", "m10000-failing"):
    print(f"--sarif / text, {media}: "
          f"{runs[f'media-{media}-sarif'] / runs[f'media-{media}-text']:.2f}")
PY
