#!/usr/bin/env bash
# Launch overhead under Wine: the launcher starting an installer that ends at
# once, against a minimal launcher of ours that makes the same shell request,
# and against the installer started directly. Two launcher layouts are timed:
#   launcher_shell    an atom file asks for the user's credentials, so the
#                     shell route runs and COM is never touched;
#   launcher_default  no atom asks for them and the launch service is not
#                     registered, so COM start-up and the registry check run
#                     before the shell route.
#   launcher_1mb      the shell route with a 1 MB manifest, its tags spread
#                     over the file, so that the whole file is read.
# minimal_com is the minimal launcher entering and leaving a COM apartment
# before its shell request: what the default route costs at the least.
# A timing program inside Wine runs the variants interleaved, round after
# round, and measures each run from CreateProcess to the end of the wait.
# The reading of the small and of the 1 MB manifest is also timed inside one
# process, where it is not lost in the noise of whole launches.
#
# Usage: bench/run-wine-bench.sh [--smoke] [rounds] [warm-up rounds]   (defaults 51, 3)
# Environment: LAUNCHER_WINDOWS_BUILD, a configured 32-bit Windows build
# directory to use instead of the windows-i686 preset's.
# Results: build/wine-bench/summary.txt (and results.tsv, one line per run);
# the figures docs/performance.md shows are written into it (marks
# <!-- bench:wine.* -->). --smoke: 3 rounds without warm-up, the page written
# into build/wine-bench/pages/ instead.
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: bench/run-wine-bench.sh [-h | --help] [--smoke] [ROUNDS [WARM-UP-ROUNDS]]
Times launches under Wine (defaults: 51 rounds, at least 20, and 3 warm-up
rounds). Results: build/wine-bench/summary.txt and results.tsv; the figures
go into docs/performance.md (with --smoke: 3 rounds, the page written into
build/wine-bench/pages/).
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
fi
for argument in "$@"; do
  if [ $# -gt 2 ]; then
    argument="$3"
  fi
  if [ $# -gt 2 ] || ! [[ "$argument" =~ ^[0-9]+$ ]]; then
    echo "run-wine-bench.sh: unknown argument \"$argument\" (ROUNDS and WARM-UP-ROUNDS are whole numbers)" >&2
    usage >&2
    exit 2
  fi
done
cd "$(dirname "$0")/.."

rounds="${1:-51}"
warm_up="${2:-3}"
if [ "$smoke" = 1 ]; then
  rounds=3
  warm_up=0
fi
[ "$rounds" -ge 20 ] || [ "$smoke" = 1 ] || { echo "at least 20 rounds" >&2; exit 1; }

if [ -n "${LAUNCHER_WINDOWS_BUILD:-}" ]; then
  build="$LAUNCHER_WINDOWS_BUILD"
  cmake --build "$build" --target kvlaunch bench_wine_programs > /dev/null
else
  build=build/windows-i686
  [ -f "$build/CMakeCache.txt" ] || cmake --preset windows-i686 > /dev/null
  cmake --build --preset windows-i686 --target kvlaunch bench_wine_programs > /dev/null
fi

work="$PWD/build/wine-bench"
rm -rf "$work"
mkdir -p "$work/prefix" "$work/package/installer"

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { timeout 30 wineserver -k > /dev/null 2>&1 || true; }
trap stop_wine EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Three packages beside three copies of the launcher, sharing one installer.
package="$work/package"
for oid in 17 18 19; do cp "$build/kvlaunch.exe" "$package/prefix-$oid-acme-de.exe"; done
cp "$build/bench/wine/bench_instant_installer.exe" "$package/installer/setup.exe"
for oid in 17 18; do
  atom=$([ $oid = 17 ] && echo credentials.xml || echo plain.xml)
  mkdir -p "$package/korvalen-$oid-acme-de"
  printf '%s\r\n' '<?xml version="1.0" encoding="utf-8"?>' '<kvatoms>' \
    '  <InstallerEXE>installer\setup.exe</InstallerEXE>' '  <DPCodeName>bench</DPCodeName>' \
    "  <atom>$atom</atom>" '</kvatoms>' > "$package/korvalen-$oid-acme-de/kvatoms.xml"
done
# Package 19: package 17's manifest grown to 1 MB with component lines, its
# three tags a third, two thirds and all the way in.
mkdir -p "$package/korvalen-19-acme-de"
python3 - "$package/korvalen-19-acme-de/kvatoms.xml" << 'PY'
import sys
tags = ["  <InstallerEXE>installer\\setup.exe</InstallerEXE>", "  <DPCodeName>bench</DPCodeName>",
        "  <atom>credentials.xml</atom>"]
lines, size, target = ['<?xml version="1.0" encoding="utf-8"?>', "<kvatoms>"], 0, 1 << 20
while size < target - 100:
    i = len(lines)
    line = (f"  <!-- feature f{i // 7:05d} -->" if i % 7 == 0 else
            f'    <Component id="c{i:06d}" feature="f{i // 7:05d}" size="{i * 7919 % 100000}" />')
    lines.append(line)
    size += len(line) + 2
    if len(tags) > 1 and size >= target * (4 - len(tags)) // 3:
        lines.append(tags.pop(0))
lines += tags + ["</kvatoms>"]
open(sys.argv[1], "wb").write(("\r\n".join(lines) + "\r\n").encode())
PY
printf '%s\r\n' '<kvatom>' \
  '  <RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>' '</kvatom>' \
  > "$package/installer/credentials.xml"
printf '%s\r\n' '<kvatom>' \
  '  <RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>' '</kvatom>' \
  > "$package/installer/plain.xml"

# What the launcher hands the installer for package 17; the minimal launcher
# and the direct start get the same.
installer="$(winpath "$package/installer/setup.exe")"
arguments=' /dp bench /locale de ..\korvalen-17-acme-de\kvatoms.xml'
minimal="$(winpath "$work/package/minimal_launcher.exe")"
cp "$build/bench/wine/bench_minimal_launcher.exe" "$package/minimal_launcher.exe"
cp "$build/bench/wine/bench_launch_timer.exe" "$work/launch_timer.exe"
cp "$build/bench/wine/bench_manifest_read_timer.exe" "$work/manifest_read_timer.exe"
{
  printf 'minimal\t7\t"%s" "%s" "%s" "%s"\n' "$minimal" "$installer" "$arguments" \
    "$(winpath "$package")"
  printf 'launcher_shell\t7\t"%s"\n' "$(winpath "$package/prefix-17-acme-de.exe")"
  printf 'launcher_1mb\t7\t"%s"\n' "$(winpath "$package/prefix-19-acme-de.exe")"
  printf 'minimal_com\t7\t"%s" "%s" "%s" "%s" com\n' "$minimal" "$installer" "$arguments" \
    "$(winpath "$package")"
  printf 'launcher_default\t7\t"%s"\n' "$(winpath "$package/prefix-18-acme-de.exe")"
  # The same two launches with the run trace on, into one log.
  printf 'launcher_shell_traced\t7\t"%s"\tKORVALEN_LAUNCHER_LOG=%s\n' \
    "$(winpath "$package/prefix-17-acme-de.exe")" "$(winpath "$work/trace.log")"
  printf 'launcher_default_traced\t7\t"%s"\tKORVALEN_LAUNCHER_LOG=%s\n' \
    "$(winpath "$package/prefix-18-acme-de.exe")" "$(winpath "$work/trace.log")"
  printf 'direct\t7\t"%s"%s\n' "$installer" "$arguments"
} > "$work/variants.txt"

echo "Booting the Wine prefix"
timeout -k 5 300 wine wineboot -i > "$work/boot.out" 2> "$work/boot.err" < /dev/null
timeout -k 5 60 wineserver -w > /dev/null 2>&1 < /dev/null || true

echo "Timing $rounds rounds (+$warm_up warm-up) of: $(cut -f1 "$work/variants.txt" | xargs)"
status=0
timeout -k 5 1800 wine "$work/launch_timer.exe" "$(winpath "$work/variants.txt")" "$rounds" \
  "$warm_up" "$(winpath "$work/results.tsv")" > "$work/timer.out" 2> "$work/timer.err" \
  < /dev/null || status=$?
if [ "$status" -ne 0 ]; then
  echo "the timing program ended with status $status:" >&2
  grep launch_timer "$work/timer.err" >&2 || true
  exit 1
fi

# The manifest reading alone, small and 1 MB in turn, three times each.
for pass in 1 2 3; do
  for oid in 17 19; do
    printf '%s ' "$oid"
    timeout -k 5 300 wine "$work/manifest_read_timer.exe" \
      "$(winpath "$package/korvalen-$oid-acme-de/kvatoms.xml")" 300 < /dev/null
  done
done > "$work/read_times.txt"

# Size and imports of the launcher as built, and after a strip of our own.
exe="$build/kvlaunch.exe"
i686-w64-mingw32-strip -o "$work/kvlaunch-stripped.exe" "$exe"
llvm-readobj --coff-imports "$work/kvlaunch-stripped.exe" > "$work/imports.txt"

python3 - "$work" "$exe" "$rounds" "$warm_up" << 'EOF'
import collections, os, re, statistics, sys

work, exe, rounds, warm_up = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
runs = collections.defaultdict(dict)
for line in open(os.path.join(work, "results.tsv")):
    round_, name, microseconds, _ = line.split("\t")
    runs[name][int(round_)] = float(microseconds)

out = [f"Launch overhead under Wine: {rounds} interleaved rounds after {warm_up} warm-up, "
       f"nproc {os.cpu_count()}",
       f"{'variant':24} {'median ms':>10} {'min ms':>8} {'max ms':>8}"]
for name, times in runs.items():
    values = list(times.values())
    out.append(f"{name:24} {statistics.median(values) / 1000:10.2f} "
               f"{min(values) / 1000:8.2f} {max(values) / 1000:8.2f}")

def pair_ratio(a, b):
    common = sorted(set(runs[a]) & set(runs[b]))
    return statistics.median(runs[a][r] / runs[b][r] for r in common)

out.append("median of per-round ratios:")
for a, b in (("launcher_shell", "minimal"), ("launcher_1mb", "launcher_shell"), ("launcher_default", "minimal"),
             ("launcher_default", "minimal_com"), ("minimal_com", "minimal"), ("minimal", "direct"),
             ("launcher_shell_traced", "launcher_shell"),
             ("launcher_default_traced", "launcher_default")):
    out.append(f"  {a} / {b}: {pair_ratio(a, b):.3f}")
for traced, plain in (("launcher_shell_traced", "launcher_shell"),
                      ("launcher_default_traced", "launcher_default")):
    added = sorted(runs[traced][r] - runs[plain][r] for r in set(runs[traced]) & set(runs[plain]))
    q = len(added) // 4
    out.append(f"{traced} - {plain} per round: median {statistics.median(added) / 1000:+.2f} ms, "
               f"quartiles {added[q] / 1000:+.2f} / {added[-1 - q] / 1000:+.2f} ms")

differences = sorted(runs["launcher_1mb"][r] - runs["launcher_shell"][r]
                     for r in set(runs["launcher_1mb"]) & set(runs["launcher_shell"]))
quartile = len(differences) // 4
out.append(f"launcher_1mb - launcher_shell per round: median "
           f"{statistics.median(differences) / 1000:+.2f} ms, quartiles "
           f"{differences[quartile] / 1000:+.2f} / {differences[-1 - quartile] / 1000:+.2f} ms")
reads = collections.defaultdict(list)
for line in open(os.path.join(work, "read_times.txt")):
    oid, _, median, _, minimum = line.split()
    reads[oid].append((float(median), float(minimum)))
for oid, label in (("17", "small manifest"), ("19", "1 MB manifest")):
    out.append(f"manifest reading in one process, {label}: median "
               + " / ".join(f"{m:.3f}" for m, _ in reads[oid])
               + f" ms, min {min(n for _, n in reads[oid]):.3f} ms")

stripped = os.path.join(work, "kvlaunch-stripped.exe")
out.append(f"kvlaunch.exe: {os.path.getsize(exe)} bytes as built, "
           f"{os.path.getsize(stripped)} bytes stripped")
imports = collections.OrderedDict()
current = None
for line in open(os.path.join(work, "imports.txt")):
    line = line.strip()
    if line.startswith("Name:"):
        current = line.split(None, 1)[1]
        imports[current] = []
    elif line.startswith("Symbol:") and current:
        imports[current].append(line.split()[1])
for dll, symbols in imports.items():
    out.append(f"  imports {dll} ({len(symbols)}): {' '.join(symbols)}")

text = "\n".join(out) + "\n"
open(os.path.join(work, "summary.txt"), "w").write(text)
sys.stdout.write(text)

# The figures of docs/performance.md, for tools/bench_figures.py.
def median_ms(name):
    return statistics.median(runs[name].values()) / 1000

def added(traced, plain):
    values = sorted(runs[traced][r] - runs[plain][r] for r in set(runs[traced]) & set(runs[plain]))
    q = len(values) // 4
    return (f"{statistics.median(values) / 1000:+.1f} ms per launch ({pair_ratio(traced, plain):.3f} ×; "
            f"quartiles of the per-round difference {values[q] / 1000:+.1f} / "
            f"{values[-1 - q] / 1000:+.1f} ms; {len(values)} rounds)")

def within(ratio, budget):
    return f"≤ {budget} ×" + ("" if ratio <= budget else f": not met ({ratio:.3f} ×)")

shell = pair_ratio("launcher_shell", "minimal")
read_small = [m for m, _ in reads["17"]] + [n for _, n in reads["17"]]
read_big = [m for m, _ in reads["19"]] + [n for _, n in reads["19"]]
figures = {
    "wine.1mb": f"{pair_ratio('launcher_1mb', 'launcher_shell'):.3f} × the same launch with the "
                f"181-byte manifest ({statistics.median(differences) / 1000:+.1f} ms median); the "
                f"spread of single runs (quartiles {differences[quartile] / 1000:+.0f} / "
                f"{differences[-1 - quartile] / 1000:+.0f} ms)",
    "wine.read": f"181 bytes: {min(read_small):.2f}–{max(read_small):.2f} ms; 1 MB: "
                 f"{min(read_big):.1f}–{max(read_big):.1f} ms",
    "wine.shell": f"{shell:.3f}, the median of per-round ratios (medians "
                  f"{median_ms('launcher_shell'):.1f} / {median_ms('minimal'):.1f} ms)",
    "wine.shell-budget": within(shell, 1.05),
    "wine.default": f"{pair_ratio('launcher_default', 'minimal'):.3f} × minimal; "
                    f"{pair_ratio('launcher_default', 'minimal_com'):.3f} × a minimal launcher "
                    f"that also enters a COM apartment",
    "wine.com-alone": f"{pair_ratio('minimal_com', 'minimal'):.2f}×",
    "wine.default-over-com": f"{(pair_ratio('launcher_default', 'minimal_com') - 1) * 100:.1f} %",
    "wine.trace-shell": added("launcher_shell_traced", "launcher_shell"),
    "wine.trace-shell-budget": within(pair_ratio("launcher_shell_traced", "launcher_shell"), 1.02),
    "wine.trace-default": added("launcher_default_traced", "launcher_default"),
    "wine.trace-default-budget": within(pair_ratio("launcher_default_traced", "launcher_default"),
                                        1.02),
    "wine.direct": f"{median_ms('direct'):.1f} ms",
    "wine.size": f"{os.path.getsize(stripped):,} bytes",
}
# The page writes a negative figure with a minus sign.
with open(os.path.join(work, "figures.tsv"), "w", encoding="utf-8") as table:
    table.writelines(f"{name}\t{re.sub(r'-(?=[0-9])', '−', text)}\n"
                     for name, text in figures.items())
EOF

if [ "$smoke" = 1 ]; then
  python3 tools/bench_figures.py --out "$work/pages" "$work/figures.tsv" docs/performance.md
else
  python3 tools/bench_figures.py "$work/figures.tsv" docs/performance.md
fi
