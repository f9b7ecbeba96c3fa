#!/usr/bin/env bash
# How `kvmedia diff` scales: for 1,000 and 10,000 packages (every 10th a -mui
# fallback serving two locales, the launchers hard links to the real
# launcher), an old medium from bench/make_package_media.py and a new one
# copied from it and changed in a few places (a launcher's atom asks for the
# user's credentials, a manifest's dp and another's installer changed, an
# installer folder renamed in letter case, a file renamed, a package removed
# and one added); then `kvmedia diff OLD NEW` (text and --json) and
# --files-only, each timed with its peak memory (/usr/bin/time -v), and the
# growth exponent from one size to the next (1 is linear). Writes the figures
# docs/performance.md shows into it (marks <!-- bench:diff.* -->). Nothing
# here fails on a time; the test run runs it with --smoke (sizes 10 and 100,
# the page written into the work folder's pages/ instead).
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/run-diff-bench.sh [--sizes "N N ..."] [--work DIR] [--launcher FILE] [--smoke]
  --sizes     package counts (default "1000 10000")
  --work      where the media are made, a new or empty folder (default
              build/diff-bench, made anew; two media of
              10,000 packages take some 320 MB: /dev/shm is a good place)
  --launcher  the launcher the media link to (default build/windows-i686/kvlaunch.exe,
              built if missing)
  --smoke     sizes "10 100", the figures written into WORK/pages/
Builds the host-release preset's kvmedia first. Needs /usr/bin/time (Debian package time).
EOF
}

sizes="1000 10000"
work=""
launcher=""
smoke=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --smoke) smoke=1; sizes="10 100"; shift ;;
    --sizes) [ $# -ge 2 ] || { usage >&2; exit 2; }; sizes="$2"; shift 2 ;;
    --work) [ $# -ge 2 ] || { usage >&2; exit 2; }; work=$(realpath -m "$2"); shift 2 ;;
    --launcher) [ $# -ge 2 ] || { usage >&2; exit 2; }; launcher=$(realpath "$2"); shift 2 ;;
    *) echo "run-diff-bench.sh: unknown argument \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
root=$PWD
# A folder named with --work is never emptied: it must be new or empty. Only
# the default folder in the build tree, this bench's own, is made anew.
if [ -n "$work" ]; then
  if [ -e "$work" ] && [ -n "$(ls -A "$work" 2> /dev/null)" ]; then
    echo "run-diff-bench.sh: --work $work is not empty: name a new or empty folder" >&2
    exit 2
  fi
else
  work=$root/build/diff-bench
  rm -rf "$work"
fi
kvmedia=$root/build/host-release/kvmedia/kvmedia

cmake --preset host-release > /dev/null
cmake --build build/host-release --target kvmedia > /dev/null
if [ -z "$launcher" ]; then
  launcher=$root/build/windows-i686/kvlaunch.exe
  cmake --preset windows-i686 > /dev/null
  cmake --build build/windows-i686 --target kvlaunch > /dev/null
fi
[ -f "$launcher" ] || { echo "run-diff-bench.sh: no launcher at $launcher" >&2; exit 2; }

mkdir -p "$work"
results=$work/results.txt
: > "$results"
# A copy beside the media, so that their launchers are hard links to it.
cp "$launcher" "$work/kvlaunch.exe"

# measure NAME COUNT EXPECTED COMMAND...: runs the command once under
# /usr/bin/time -v and appends "NAME COUNT SECONDS PEAK_KB EXIT" to results;
# an exit status other than EXPECTED stops the benchmark.
measure() {
  local name=$1 count=$2 expected=$3
  shift 3
  local stats=$work/time-$name-$count.txt status=0
  /usr/bin/time -v -o "$stats" "$@" > "$work/out-$name-$count.txt" 2> "$work/err-$name-$count.txt" ||
    status=$?
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$stats")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
  printf '%-18s %7s %10.2f s %10d KiB  exit %d\n' "$name" "$count" "$wall" "$peak" "$status" |
    tee -a "$results"
  if [ "$status" != "$expected" ]; then
    echo "run-diff-bench.sh: $name $count ended with $status, not $expected:" >&2
    tail -n 5 "$work/err-$name-$count.txt" >&2
    exit 1
  fi
}

for count in $sizes; do
  old=$work/old-$count
  new=$work/new-$count
  python3 bench/make_package_media.py "$old" --packages "$count" --fallback-every 10 \
    --launcher "$work/kvlaunch.exe"
  cp -a "$old" "$new"
  python3 - "$new" "$count" << 'PY'
import os
import shutil
import sys

new, count = sys.argv[1], int(sys.argv[2])
def path(*parts):
    return os.path.join(new, *parts)
def replace(file, old, new_text):
    with open(file) as f:
        text = f.read()
    with open(file, "w", newline="") as f:
        f.write(text.replace(old, new_text))

# Package 1's atom asks for the current user's credentials: another route.
replace(path("setup-1", "core.xml"), ">false<", ">true<")
# Package 2's dp: another command line.
replace(path("korvalen-2-acme-de", "kvatoms.xml"), "bench-2<", "bench-2b<")
# Package 3's installer: another file, the old one gone.
os.rename(path("setup-3", "setup.exe"), path("setup-3", "setup-new.exe"))
replace(path("korvalen-3-acme-de", "kvatoms.xml"), "setup.exe", "setup-new.exe")
# Package 4's installer folder in other letter case: the same runs.
os.rename(path("setup-4"), path("SETUP-4"))
# The last package gone, one more added.
last = count - 1 if count % 10 == 0 else count  # the last that is not a fallback
shutil.rmtree(path(f"setup-{last}"))
shutil.rmtree(path(f"korvalen-{last}-acme-de"))
os.remove(path(f"prefix-{last}-acme-de.exe"))
extra = count + 1
shutil.copytree(path("setup-5"), path(f"setup-{extra}"))
os.makedirs(path(f"korvalen-{extra}-acme-de"))
with open(path("korvalen-5-acme-de", "kvatoms.xml")) as f:
    text = f.read().replace("setup-5", f"setup-{extra}").replace("bench-5", f"bench-{extra}")
with open(path(f"korvalen-{extra}-acme-de", "kvatoms.xml"), "w", newline="") as f:
    f.write(text)
os.link(path("prefix-5-acme-de.exe"), path(f"prefix-{extra}-acme-de.exe"))
PY
  measure diff-text "$count" 1 "$kvmedia" diff "$old" "$new"
  measure diff-json "$count" 1 "$kvmedia" diff "$old" "$new" --json
  measure diff-files-only "$count" 1 "$kvmedia" diff "$old" "$new" --files-only
  measure diff-same "$count" 0 "$kvmedia" diff "$old" "$old" --quiet
  grep -q "launches differently" "$work/out-diff-text-$count.txt" ||
    { echo "run-diff-bench.sh: the diff of $count names no launcher that changed" >&2; exit 1; }
  rm -rf "$old" "$new"
done

echo
echo "growth exponents (time, from one size to the next):"
awk '{
       key = $1; n = $2; t = $3
       if ((key in lastN) && lastT[key] > 0 && t > 0)
         printf "  %-18s %6d -> %6d: %.2f\n", key, lastN[key], n, log(t / lastT[key]) / log(n / lastN[key])
       lastN[key] = n; lastT[key] = t
     }' "$results" | tee "$work/exponents.txt"

python3 - "$results" > "$work/figures.tsv" << 'PY'
import math
import sys

runs = {}
for line in open(sys.argv[1]):
    name, count, seconds, _, peak = line.split()[:5]
    runs.setdefault(name, []).append((int(count), max(float(seconds), 0.01), int(peak) / 1024))
def figure(name):
    (n0, t0, _), (n, t, m) = sorted(runs[name])[-2:]
    growth = math.log(t / t0) / math.log(n / n0)
    return f"{t:.2f} s, {m:.0f} MiB ({n0:,}: {t0:.2f} s; growth exponent {growth:.2f})"
print(f"diff.text\t{figure('diff-text')}")
print(f"diff.json\t{figure('diff-json')}")
print(f"diff.files-only\t{figure('diff-files-only')}")
PY
if [ "$smoke" = 1 ]; then
  python3 tools/bench_figures.py --out "$work/pages" "$work/figures.tsv" docs/performance.md
else
  python3 tools/bench_figures.py "$work/figures.tsv" docs/performance.md
fi
