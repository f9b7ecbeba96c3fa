#!/usr/bin/env bash
# kvinspect's HTML page of a 10,000-package medium (every 10th a "-mui"
# fallback serving 2 locales): the page's size, the time kvinspect takes to
# write it, and the time headless Chromium takes to load and render it, then
# to filter and to sort its table of launchers. Twice: with launchers laid out
# as the launcher is (no warnings), and with stand-ins that are not the
# launcher (a warning on every row). Nothing here fails on a figure; the
# figures go to docs/performance.md (its table) by hand.
#
# usage: bench/run-html-bench.sh [--smoke] [KVINSPECT]
#   --smoke    100 packages and one round each, to show that it still runs
#   KVINSPECT  the Linux kvinspect to measure (default: the host-release build)
# Results: build/bench/html/summary.txt; the pages and screenshots in
# build/bench/html/ (the media, 250 MB each, are removed once measured).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }
smoke=0
for argument in "$@"; do
  case "$argument" in
    -h | --help) usage; exit 0 ;;
    --smoke) smoke=1 ;;
    -*) echo "run-html-bench.sh: unknown option \"$argument\"" >&2; usage >&2; exit 2 ;;
  esac
done
[ "$smoke" = 0 ] || shift
[ $# -le 1 ] || { echo "run-html-bench.sh: at most one argument" >&2; usage >&2; exit 2; }

if [ -n "${1:-}" ]; then
  kvinspect="$1"
else
  cmake --preset host-release > /dev/null
  cmake --build build/host-release --target kvinspect > /dev/null
  kvinspect=build/host-release/inspector/kvinspect
fi

out=build/bench/html
rm -rf "$out"
mkdir -p "$out"
# The small program the browser check lays its launchers out as.
python3 - "$out/launcher.exe" << 'PY'
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, "inspector")
import html_report_browser_check as check
open(sys.argv[1], "wb").write(check.launcher_image())
PY
: > "$out/summary.txt"
packages=10000
rounds=(1 2 3)
[ "$smoke" = 0 ] || { packages=100; rounds=(1); }
for medium in m10000 m10000-stand-ins; do
  if [ "$medium" = m10000 ]; then
    python3 bench/make_package_media.py "$out/$medium" --packages "$packages" --fallback-every 10 \
      --launcher "$out/launcher.exe"
  else
    python3 bench/make_package_media.py "$out/$medium" --packages "$packages" --fallback-every 10
  fi
  for round in "${rounds[@]}"; do
    echo "$medium round $round: $(python3 inspector/html_report_browser_check.py \
      --kvinspect "$kvinspect" --work "$out/$medium-page" --measure "$out/$medium")" |
      tee -a "$out/summary.txt"
  done
  rm -rf "${out:?}/$medium"
done
