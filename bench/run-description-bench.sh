#!/usr/bin/env bash
# What reading a description costs kvmedia, for descriptions made to grow it:
# 20,000,000 "[" (a nesting limit), 500 MB (a size limit), one package and
# 20,000 files on one line, 50,000 and 300,000 packages that are each "{}",
# and 64 MiB of them (about 22 million). Each is checked once with `kvmedia
# check -q` under /usr/bin/time -v (wall time, peak resident memory, exit
# status). Then a build of the
# 300,000 packages is interrupted (SIGINT) at several moments, and the time
# from the signal to the end of the program is printed. Nothing here fails on
# a time; scripts/test.sh runs it with --smoke (every input a hundredth of
# its size or less), which checks that it still runs.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/run-description-bench.sh [--smoke] [--kvmedia FILE] [--launcher FILE]
  --smoke     every input a hundredth of its size or less, the interrupt once
  --kvmedia   the kvmedia to measure (default build/host-release/kvmedia/kvmedia,
              built with the host-release preset)
  --launcher  the launcher the descriptions copy (default
              build/windows-i686/kvlaunch.exe, built if missing)
Work and results: build/description-bench/ (results.txt: one line per run).
Needs /usr/bin/time (Debian package time) and python3.
EOF
}

kvmedia=""
launcher=""
smoke=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --smoke) smoke=1; shift ;;
    --kvmedia) [ $# -ge 2 ] || { usage >&2; exit 2; }; kvmedia=$(realpath "$2"); shift 2 ;;
    --launcher) [ $# -ge 2 ] || { usage >&2; exit 2; }; launcher=$(realpath "$2"); shift 2 ;;
    *) echo "run-description-bench.sh: unknown argument \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/description-bench

if [ -z "$kvmedia" ]; then
  kvmedia=$root/build/host-release/kvmedia/kvmedia
  cmake --workflow --preset host-release > /dev/null
fi
if [ -z "$launcher" ]; then
  launcher=$root/build/windows-i686/kvlaunch.exe
  if [ ! -f "$launcher" ]; then
    cmake --preset windows-i686 > /dev/null
    cmake --build build/windows-i686 --target kvlaunch > /dev/null
  fi
fi
[ -f "$launcher" ] || { echo "run-description-bench.sh: no launcher at $launcher" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
results=$work/results.txt
: > "$results"

make_case() {  # NAME CASE [COUNT]
  local name=$1 case=$2
  shift 2
  python3 bench/make_description_cases.py "$case" --out "$work/$name" --launcher "$launcher" \
    ${1:+--count "$1"}
}

# measure NAME: checks build/description-bench/NAME/description.json once and
# appends "NAME SECONDS PEAK_KIB EXIT" to the results.
measure() {
  local name=$1 stats=$work/time-$1.txt status=0
  /usr/bin/time -v -o "$stats" "$kvmedia" check -q "$work/$name/description.json" \
    > "$work/out-$name.txt" 2> "$work/err-$name.txt" || status=$?
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$stats")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
  printf '%-22s %8.2f s %10d KiB  exit %d\n' "$name" "$wall" "$peak" "$status" | tee -a "$results"
}

# The inputs keep their names in a short run, at a hundredth of the size or less.
scale() { if [ "$smoke" = 1 ]; then echo $(($1 / $2)); else echo "$1"; fi; }
make_case deep deep "$(scale 20000000 100)"
make_case large large "$(scale 500 5)"
make_case minified-20000 minified "$(scale 20000 100)"
make_case empty-50000 empty "$(scale 50000 100)"
make_case empty-300000 empty "$(scale 300000 100)"
# 64 MiB of "{}" packages, the largest description kvmedia reads; a short run
# leaves it out.
[ "$smoke" = 1 ] || make_case largest largest
cases=(deep large minified-20000 empty-50000 empty-300000)
[ "$smoke" = 1 ] || cases+=(largest)
for name in "${cases[@]}"; do
  measure "$name"
done

# A build interrupted after D seconds: the time from SIGINT to the end.
delays=(0.2 0.5 1 2 3 4)
[ "$smoke" = 0 ] || delays=(0.2)
for delay in "${delays[@]}"; do
  rm -rf "$work/medium"
  "$kvmedia" build -q "$work/empty-300000/description.json" --out "$work/medium" \
    2> "$work/err-interrupt.txt" &
  pid=$!
  sleep "$delay"
  sent=$(date +%s.%N)
  kill -INT "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  ended=$(date +%s.%N)
  printf 'interrupt-after-%-6s %8.2f s taken  exit %d\n' "${delay}s" \
    "$(awk -v a="$sent" -v b="$ended" 'BEGIN { print b - a }')" "$status" | tee -a "$results"
done
rm -rf "$work/medium" "$work/large" "$work/largest"
