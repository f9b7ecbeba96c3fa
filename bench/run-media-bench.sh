#!/usr/bin/env bash
# How the media tools scale: generated media of 100, 1,000 and 10,000 packages,
# without and with fallbacks (every 10th package a -mui fallback serving two
# locales), each built with kvmedia, inspected with kvinspect --media (text and
# JSON) and verified with kvmedia; then 10,000 files of 4 KiB verified by
# kvmedia and `sha256sum -c`, and one file of 1 GB verified by kvmedia,
# `sha256sum -c` and `openssl dgst -sha256`. Prints each run's wall time and
# peak resident memory (/usr/bin/time -v), and the growth exponent from one
# size to the next (log(t2/t1) / log(n2/n1): 1 is linear), and writes the
# figures docs/performance.md shows into it (marks <!-- bench:media.* -->).
# Nothing here fails on a time; the test run runs it with --smoke (small
# sizes, the page written into build/media-bench/pages/ instead).
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/run-media-bench.sh [--sizes "N N ..."] [--big-mb MB] [--no-big] [--launcher FILE] [--smoke]
  --sizes     package counts to generate (default "100 1000 10000")
  --big-mb    size of the single-file verify run in MB (default 1000)
  --no-big    leave the single-file run out
  --smoke     sizes "10 100", a single file of 20 MB, and the figures written
              into build/media-bench/pages/ instead of docs/performance.md
  --launcher  the launcher the media copy (default build/windows-i686/kvlaunch.exe,
              built if missing)
Builds the host-release preset first.
Work and results: build/media-bench/ (results.txt: one line per run).
Needs /usr/bin/time (Debian package time), sha256sum and openssl.
EOF
}

sizes="100 1000 10000"
big_mb=1000
big=1
launcher=""
smoke=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --smoke) smoke=1; sizes="10 100"; big_mb=20; shift ;;
    --sizes) [ $# -ge 2 ] || { usage >&2; exit 2; }; sizes="$2"; shift 2 ;;
    --big-mb) [ $# -ge 2 ] || { usage >&2; exit 2; }; big_mb="$2"; shift 2 ;;
    --no-big) big=0; shift ;;
    --launcher) [ $# -ge 2 ] || { usage >&2; exit 2; }; launcher=$(realpath "$2"); shift 2 ;;
    *) echo "run-media-bench.sh: unknown argument \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/media-bench
kvinspect=$root/build/host-release/inspector/kvinspect
kvmedia=$root/build/host-release/kvmedia/kvmedia

cmake --workflow --preset host-release > /dev/null
if [ -z "$launcher" ]; then
  launcher=$root/build/windows-i686/kvlaunch.exe
  cmake --preset windows-i686 > /dev/null
  cmake --build build/windows-i686 --target kvlaunch > /dev/null
fi
[ -f "$launcher" ] || { echo "run-media-bench.sh: no launcher at $launcher" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
results=$work/results.txt
: > "$results"

# measure NAME COUNT COMMAND...: runs the command once under /usr/bin/time -v
# (output to files), and appends "NAME COUNT SECONDS PEAK_KB EXIT" to results.
measure() {
  local name=$1 count=$2
  shift 2
  local stats=$work/time-$name-$count.txt status=0
  /usr/bin/time -v -o "$stats" "$@" > "$work/out-$name-$count.txt" 2> "$work/err-$name-$count.txt" ||
    status=$?
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$stats")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
  printf '%-24s %7s %10.2f s %10d KiB  exit %d\n' "$name" "$count" "$wall" "$peak" "$status" |
    tee -a "$results"
}

for fallbacks in no yes; do
  for count in $sizes; do
    case "$fallbacks" in yes) flag=--fallbacks ;; *) flag= ;; esac
    tag=$count-$fallbacks
    python3 bench/make_media.py --packages "$count" $flag --launcher "$launcher" \
      --out "$work/desc-$tag"
    suffix=""
    [ "$fallbacks" = yes ] && suffix=-fallbacks
    # The launcher lies outside the description's folder: named on the
    # command line, it is taken from wherever it is.
    measure "build$suffix" "$count" "$kvmedia" build "$work/desc-$tag/description.json" \
      --out "$work/medium-$tag" --launcher "$launcher"
    measure "inspect-text$suffix" "$count" "$kvinspect" --media "$work/medium-$tag"
    measure "inspect-json$suffix" "$count" "$kvinspect" --media "$work/medium-$tag" --json
    measure "verify$suffix" "$count" "$kvmedia" verify "$work/medium-$tag"
    rm -rf "$work/medium-$tag"
  done
done

# Many small files: 10,000 of 4 KiB, verified by kvmedia and by sha256sum -c.
small=$work/small
mkdir -p "$small/files"
python3 - "$small/files" << 'PY'
import os
import random
import sys

generator = random.Random(4096)
for index in range(10000):
    with open(os.path.join(sys.argv[1], f"f{index:05d}.bin"), "wb") as out:
        out.write(generator.randbytes(4096))
PY
(cd "$small" && find files -type f | LC_ALL=C sort | xargs sha256sum > "$work/small.sums" &&
  mv "$work/small.sums" SHA256SUMS)
measure verify-small 10000files "$kvmedia" verify "$small"
measure sha256sum-c-small 10000files sh -c "cd '$small' && sha256sum -c --quiet SHA256SUMS"
rm -rf "$small"

if [ "$big" = 1 ]; then
  mkdir -p "$work/big"
  head -c "$((big_mb * 1000 * 1000))" /dev/urandom > "$work/big/data.bin"
  (cd "$work/big" && sha256sum data.bin > "$work/big.sums" && mv "$work/big.sums" SHA256SUMS)
  cat "$work/big/data.bin" > /dev/null  # from the page cache from here on, for all three
  measure verify-big "${big_mb}MB" "$kvmedia" verify "$work/big"
  measure sha256sum-c "${big_mb}MB" sh -c "cd '$work/big' && sha256sum -c SHA256SUMS"
  measure openssl-dgst "${big_mb}MB" openssl dgst -sha256 "$work/big/data.bin"
  rm -rf "$work/big"
fi

echo
echo "growth exponents (time, from one size to the next):"
awk '$2 ~ /^[0-9]+$/ {
       key = $1; n = $2; t = $3
       if ((key in lastN) && lastT[key] > 0 && t > 0)
         printf "  %-24s %6d -> %6d: %.2f\n", key, lastN[key], n, log(t / lastT[key]) / log(n / lastN[key])
       lastN[key] = n; lastT[key] = t
     }' "$results" | tee "$work/exponents.txt"
echo
awk '$2 == "10000files" { printf "  %-24s %8.1f us per file\n", $1, $3 * 100 }' "$results"
if [ "$big" = 1 ]; then
  echo
  awk -v mb="$big_mb" '$2 == mb "MB" && $3 > 0 { printf "  %-24s %8.0f MB/s\n", $1, mb / $3 }' "$results"
fi

# The figures of docs/performance.md: the build with fallbacks at the two
# largest sizes, the small files' time against sha256sum's, and the single
# file's rate against openssl's.
python3 - "$results" "$big" "$big_mb" > "$work/figures.tsv" << 'PY'
import sys

results, big, big_mb = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
runs = {}
for line in open(results):
    name, count, seconds, _, peak = line.split()[:5]
    # /usr/bin/time gives hundredths: a shorter run counts as one.
    runs[(name, count)] = (max(float(seconds), 0.01), int(peak) / 1024)
builds = sorted((int(count), run) for (name, count), run in runs.items()
                if name == "build-fallbacks" and count.isdigit())
(last, (t, m)), (before, (t0, m0)) = builds[-1], builds[-2]
print(f"media.build\t{t:.1f} s, {m:.0f} MiB ({before:,}: {t0:.2f} s, {m0:.0f} MiB)")
ours, theirs = runs[("verify-small", "10000files")][0], runs[("sha256sum-c-small", "10000files")][0]
print(f"media.verify-small\t{ours * 100:.1f} µs per file against {theirs * 100:.1f} µs "
      f"({ours / theirs:.2f} ×)")
if big:
    rate = {name: int(big_mb) / runs[(name, big_mb + "MB")][0]
            for name in ("verify-big", "openssl-dgst", "sha256sum-c")}
    print(f"media.verify-big\t{rate['verify-big']:.0f} MB/s against `openssl dgst`'s "
          f"{rate['openssl-dgst']:.0f} MB/s ({rate['verify-big'] / rate['openssl-dgst']:.2f} ×) "
          f"and `sha256sum -c`'s {rate['sha256sum-c']:.0f} MB/s")
PY
if [ "$smoke" = 1 ]; then
  python3 tools/bench_figures.py --out "$work/pages" "$work/figures.tsv" docs/performance.md
else
  python3 tools/bench_figures.py "$work/figures.tsv" docs/performance.md
fi
