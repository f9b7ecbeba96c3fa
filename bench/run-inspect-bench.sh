#!/usr/bin/env bash
# kvinspect over generated media and package files: wall time, peak memory
# and output size of each run, the growth exponent of --media from 1,000 to
# 10,000 packages, and what writing the SARIF log (--sarif) adds to the text
# run, and --media over 10,000 packages at 1, 2, 4 and 8 jobs, on Linux and
# (where a windows-i686 build and Wine are there) kvinspect.exe under Wine,
# failing when a number of jobs changes the report. Nothing here fails on a
# figure; the --media figures of 1,000 packages and the jobs sweeps go into
# docs/performance.md (marks <!-- bench:inspect.* -->), the bounded inputs'
# and the SARIF rows by hand.
#
# usage: bench/run-inspect-bench.sh [--smoke] [--jobs-only] [KVINSPECT] [LAUNCHER]
#   --smoke    every input a tenth or less of its size, and the page written
#              into build/bench/inspect/pages/ instead
#   --jobs-only  only the jobs sweeps (and only their figures written)
#   KVINSPECT  the Linux kvinspect to measure (default: the host-release build)
#   LAUNCHER   the kvlaunch.exe the media carry (default: the windows-i686
#              build's; without one the launchers are stand-ins that are not
#              the launcher)
# Results: build/bench/inspect/summary.txt; the media in build/bench/inspect/.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; }
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
fi
jobs_only=0
if [ "${1:-}" = --jobs-only ]; then
  jobs_only=1
  shift
fi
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

# The media keep their names in a short run, at a tenth of the size or less.
scale() { if [ "$smoke" = 1 ]; then echo $(($1 / $2)); else echo "$1"; fi; }
generate m10000 --packages "$(scale 10000 10)" --fallback-every 10
if [ "$jobs_only" = 0 ]; then
generate m100 --packages "$(scale 100 10)" --fallback-every 10
generate m1000 --packages "$(scale 1000 10)" --fallback-every 10
generate m1000-plain --packages "$(scale 1000 10)"
generate m10000-plain --packages "$(scale 10000 10)"
# Stand-ins that are not the launcher: every launcher gives a warning and
# ends with 1, two results each in the SARIF log.
python3 bench/make_package_media.py "$out/m10000-failing" --packages "$(scale 10000 10)" --fallback-every 10
generate long-line --long-line "$(scale 100 100)"
generate atoms --atom-lines "$(scale 1000000 100)"
generate missing --missing-atoms "$(scale 20000 100)" --files "$(scale 10000 100)"
generate unclosed --unclosed-lines "$(scale 1000000 100)"
generate misplaced --misplaced-line "$(scale 190 10)"
generate shared --shared-mui "$(scale 200 10)" --lines "$(scale 20000 10)"
fi
sleep 1  # past the file system clock's slack, so that listings are kept

# One run: "<name> <seconds> <peak KiB> <output bytes>".
measure() {
  local name="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$out/time.txt" "$kvinspect" "$@" > "$out/output.txt" || true
  echo "$name $(tail -n 1 "$out/time.txt") $(stat -c %s "$out/output.txt")" |
    tee -a "$out/summary.txt"
  rm -f "$out/output.txt"
}

: > "$out/summary.txt"
if [ "$jobs_only" = 0 ]; then
for media in m100 m1000 m10000 m1000-plain m10000-plain m10000-failing; do
  measure "media-$media-text" --media "$out/$media"
  measure "media-$media-json" --media "$out/$media" --json
  # The text report with the SARIF log written beside it.
  measure "media-$media-sarif" --media "$out/$media" --sarif "$out/$media.sarif"
done
measure long-line-100MB --dir "$out/long-line" --launcher prefix-1-acme-de.exe
measure atom-lines-1M --dir "$out/atoms" --launcher prefix-1-acme-de.exe
measure missing-atoms-20k --dir "$out/missing" --launcher prefix-1-acme-de.exe
# Bounded whatever the input: a million lines that each yield nothing, one
# line of 190 MiB of misplaced tags, 200 launchers sharing one manifest.
measure unclosed-lines-1M-text --dir "$out/unclosed" --launcher prefix-1-acme-de.exe
measure unclosed-lines-1M-json --dir "$out/unclosed" --launcher prefix-1-acme-de.exe --json
for kind in text json; do
  option=()
  [ "$kind" = json ] && option=(--json)
  measure "media-misplaced-line-190MB-$kind" --media "$out/misplaced" "${option[@]}"
  measure "media-shared-mui-200-$kind" --media "$out/shared" "${option[@]}"
done
fi

# --media at 1, 2, 4 and 8 jobs: "jobs-<system>-<N> <seconds> <peak KiB> <bytes>",
# each report compared with the one of 1 job.
sweep() {
  local system="$1"
  shift
  for jobs in 1 2 4 8; do
    /usr/bin/time -f "%e %M" -o "$out/time.txt" "$@" --jobs "$jobs" > "$out/jobs-$jobs.txt" || true
    echo "jobs-$system-$jobs $(tail -n 1 "$out/time.txt") $(stat -c %s "$out/jobs-$jobs.txt")" |
      tee -a "$out/summary.txt"
    cmp -s "$out/jobs-1.txt" "$out/jobs-$jobs.txt" ||
      { echo "run-inspect-bench.sh: $system --jobs $jobs changed the report" >&2; exit 1; }
  done
  rm -f "$out"/jobs-*.txt
}
sweep linux "$kvinspect" --media "$out/m10000"
windows_inspector=build/windows-i686/inspector/kvinspect.exe
if [ -f "$windows_inspector" ] && command -v wine > /dev/null; then
  export WINEPREFIX="$PWD/$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  mkdir -p "$WINEPREFIX"
  wineserver -p60  # kept running between the runs, so that each starts quickly
  wineboot -i > /dev/null 2>&1
  trap 'WINEPREFIX="$WINEPREFIX" wineserver -k > /dev/null 2>&1 || true' EXIT
  medium_path="Z:$(realpath "$out/m10000" | tr / '\\')"
  sweep wine wine "$windows_inspector" --media "$medium_path"
fi

[ "$jobs_only" = 1 ] || python3 - "$out/summary.txt" << 'PY' | tee -a "$out/summary.txt"
import math, sys
runs = {line.split()[0]: float(line.split()[1]) for line in open(sys.argv[1])}
for kind in ("text", "json"):
    small, large = runs[f"media-m1000-{kind}"], runs[f"media-m10000-{kind}"]
    # /usr/bin/time gives hundredths: a run shorter than that has no exponent.
    exponent = f"{math.log(large / small) / math.log(10):.2f}" if small and large else "too short"
    print(f"growth exponent 1,000 -> 10,000 packages ({kind}): {exponent}")
for media in ("m10000", "m10000-plain", "m10000-failing"):
    text = runs[f"media-{media}-text"]
    ratio = f"{runs[f'media-{media}-sarif'] / text:.2f}" if text else "too short"
    print(f"--sarif / text, {media}: {ratio}")
PY

# The figures of docs/performance.md: --media over 1,000 packages, as text.
awk '$1 == "media-m1000-text" {
       printf "inspect.media-1000\t%.2f s\ninspect.media-1000-peak\t%.1f MB\n", $2, $3 * 1024 / 1e6 }' \
  "$out/summary.txt" > "$out/figures.tsv"
[ "$jobs_only" = 0 ] || : > "$out/figures.tsv"
# The jobs sweeps: each number of jobs, its time and its speed-up over one.
for system in linux wine; do
  awk -v os="$system" -v processors="$(nproc)" '
    $1 ~ "^jobs-" os "-" { split($1, name, "-"); jobs[name[3]] = $2; peak[name[3]] = $3 }
    END {
      if (!(1 in jobs)) exit
      text = ""
      for (n = 1; n <= 8; n *= 2)
        text = text (n > 1 ? "; " : "") n ": " sprintf("%.2f s", jobs[n]) \
               (n > 1 && jobs[n] > 0 ? sprintf(" (%.2f ×)", jobs[1] / jobs[n]) : "")
      printf "inspect.jobs-%s\t%s; peak %.1f MB at 1 job, %.1f MB at 8 (%d processors)\n",
             os, text, peak[1] * 1024 / 1e6, peak[8] * 1024 / 1e6, processors
    }' "$out/summary.txt" >> "$out/figures.tsv"
done
if [ "$smoke" = 1 ]; then
  python3 tools/bench_figures.py --out "$out/pages" "$out/figures.tsv" docs/performance.md
else
  python3 tools/bench_figures.py "$out/figures.tsv" docs/performance.md
fi
