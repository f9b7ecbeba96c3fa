#!/usr/bin/env python3
"""kvinspect.exe under Wine, running out of memory: a medium that needs more
memory than the process may have ends with status 2 and one sentence on
standard error, never with a verdict's status, with --json and --strict too.

The limit is the data size (ulimit -d) of the Wine process, which bounds the
memory Windows programs commit under Wine; the same limit leaves room for a
run that needs little (--version). The prefix is this check's own: its
server and services are started before, without the limit, and kept running
until the end, so that no process of Wine's own inherits the limit.
"""

import argparse
import resource
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e" / "driver"))
from wine import add_wine_options, parse_path_options, windows_path, wine_from_options  # noqa: E402

LIMIT = 40 << 20
SENTENCE = b"kvinspect: out of memory, so nothing is told of the launcher\n"


def lay_out(medium: Path) -> None:
    # 100 launchers of one "-mui" manifest of 20,000 misplaced tags: each
    # lists its 1,000 warnings, about 75 MB in all under Wine.
    (medium / "korvalen-1-acme-mui").mkdir(parents=True, exist_ok=True)
    (medium / "korvalen-1-acme-mui" / "kvatoms.xml").write_bytes(
        b"<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n<DPCodeName>demo</DPCodeName>\r\n" +
        b"x<atom>a</atom>\n" * 20000)
    for n in range(100):
        (medium / f"prefix-1-acme-l{n}.exe").write_bytes(b"")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_wine_options(parser)
    options = parse_path_options(parser, ("work", "inspector"))
    options.work.mkdir(parents=True, exist_ok=True)
    wine = wine_from_options(options)
    medium = options.work / "medium"
    lay_out(medium)
    logs = options.work / "prefix-logs"
    logs.mkdir(exist_ok=True)
    if not (options.prefix / "drive_c").is_dir():
        if wine.tool("wineboot", "-i", log_stem=logs / "wineboot", seconds=240) != 0:
            print(f"FAIL wineboot -i; see {logs}/wineboot.err")
            return 1
        wine.tool("wineserver", "-w", log_stem=logs / "wineserver-wait", seconds=120)
    wine.tool("wineserver", "-p", log_stem=logs / "wineserver-persist")
    try:
        return check(options, wine, medium)
    finally:
        wine.tool("wineserver", "-k", log_stem=logs / "wineserver-kill")


def check(options, wine, medium) -> int:
    runs = iter(range(1000))

    def run(*arguments, limit=None):
        def limited():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
        # Into files, not pipes: the processes Wine leaves running (its
        # server, its services) would keep a pipe open.
        stem = options.work / f"run-{next(runs)}"
        with open(f"{stem}.out", "wb") as out, open(f"{stem}.err", "wb") as err:
            status = subprocess.run(wine._command(options.inspector, list(arguments), 300),
                                    cwd=options.work, env=wine.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, preexec_fn=limited).returncode
        return subprocess.CompletedProcess(arguments, status, Path(f"{stem}.out").read_bytes(),
                                           Path(f"{stem}.err").read_bytes())

    problems = []
    # Unlimited first, which starts Wine's services outside the limit.
    whole = run("--media", windows_path(medium), "-q")
    if whole.returncode != 1:
        problems.append(f"without a limit: status {whole.returncode}, {whole.stderr[:300]}")
    small = run("--version", limit=LIMIT)
    if small.returncode != 0:
        problems.append(f"--version under the limit: status {small.returncode}")
    for extra in ([], ["--json"], ["--strict"]):
        done = run("--media", windows_path(medium), *extra, limit=LIMIT)
        # Wine itself, short of memory as the process ends, may add lines of
        # its own after the sentence.
        ok = (done.returncode == 2 and done.stdout == b"" and done.stderr.startswith(SENTENCE) and
              done.stderr.count(b"kvinspect") == 1 and b"terminate" not in done.stderr)
        print(f"{'ok  ' if ok else 'FAIL'} --media {' '.join(extra)}: status {done.returncode}")
        if not ok:
            problems.append(f"{extra}: status {done.returncode}, out {done.stdout[:200]}, "
                            f"err {done.stderr[:300]}")
    for problem in problems:
        print("FAIL", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
