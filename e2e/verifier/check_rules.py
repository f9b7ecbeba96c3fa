#!/usr/bin/env python3
"""The API rules verifier on misbehaving.exe under Wine: each switch must
break exactly its rule (and raise exactly its advisories), the clean run none;
the program must see the command line and last-error values it sees without
the verifier and end with the same full exit code; and a verifier that cannot
attach its DLL must say so in the log rather than pass the run as clean."""

import argparse
import concurrent.futures
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "driver"))
from wine import (Failure, add_wine_options, read_rules_log, windows_path,  # noqa: E402
                  wine_from_options)

# (switch, the rule it must break, the advisories it must raise)
CASES = [
    ("--clean", None, ()),
    ("--append-only-lock", "FILE-LOCK-ACCESS", ()),
    ("--read-without-access", "FILE-READ-ACCESS", ()),
    ("--write-without-access", "FILE-WRITE-ACCESS", ()),
    ("--long-path-create", "PATH-TOO-LONG", ()),
    ("--long-path-long-name", "PATH-TOO-LONG", ()),
    ("--long-path-load", "PATH-TOO-LONG", ()),
    ("--long-path-shell", "PATH-TOO-LONG", ()),
    ("--close-twice", "HANDLE-CLOSED-TWICE", ()),
    ("--close-pseudo", "HANDLE-PSEUDO-CLOSED", ()),
    ("--use-after-close", "HANDLE-USED-AFTER-CLOSE", ()),
    ("--leak-file", "HANDLE-NOT-CLOSED", ()),
    ("--leak-search", "HANDLE-NOT-CLOSED", ()),
    ("--wait-own-process", "WAIT-OWN-PROCESS", ()),
    ("--wait-pseudo", "WAIT-PSEUDO-HANDLE", ()),
    ("--sta-wait", "WAIT-STA-BLOCKING", ()),
    ("--com-unbalanced", "COM-UNBALANCED", ()),
    ("--com-extra-uninitialize", "COM-UNBALANCED", ()),
    ("--com-without-initialize", "COM-NO-APARTMENT", ()),
    ("--interface-kept", "COM-INTERFACE-NOT-RELEASED", ()),
    ("--clsid-text-as-system-string", "COM-STRING-FREE", ()),
    ("--system-string-as-task-memory", "COM-STRING-FREE", ()),
    ("--system-string-kept", "COM-STRING-FREE", ()),
    ("--own-dll-closes-pseudo", "HANDLE-PSEUDO-CLOSED", ()),
    ("--bare-name-load", "DLL-BARE-NAME", ()),
    ("--load-before-restriction", "DLL-BEFORE-RESTRICTION", ()),
    ("--leak-key", "REG-KEY-NOT-CLOSED", ()),
    ("--leak-key-looked-up", "REG-KEY-NOT-CLOSED", ()),
    ("--value-size-in-characters", "REG-VALUE-SIZE", ()),
    ("--shell-wrong-size", "SHELL-CBSIZE", ()),
    ("--shell-process-kept", "SHELL-PROCESS-NOT-CLOSED", ()),
    ("--shell-without-com", None, ("SHELL-NO-COM",)),
]

EXIT_CODE = 0xC0DE1234
ARGUMENTS = ["--command-line", "a  b", 'say "hi"', "t\\", "*.txt"]


def case_folder(work: Path, name: str, misbehaving: Path) -> Path:
    """A fresh folder with misbehaving.exe and, beside it, its own DLL."""
    folder = work / name.strip("-")
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copyfile(misbehaving, folder / "misbehaving.exe")
    shutil.copyfile(misbehaving.with_name("misbehaving_helper.dll"),
                    folder / "misbehaving_helper.dll")
    return folder


def check_switch(wine, work: Path, misbehaving: Path, switch: str, rule, advisories) -> list:
    folder = case_folder(work, switch, misbehaving)
    stem = folder / "run"
    wine.run(folder / "misbehaving.exe", [switch], cwd=folder, log_stem=stem, verify=0,
             expect_rules=(rule,) if rule else ())
    _, raised = read_rules_log(f"{stem}.rules")
    found = {line.split(" ", 2)[1] for line in raised}
    if found != set(advisories):
        return [f"{switch}: advisories {sorted(found)}, expected {sorted(advisories)}"]
    return []


def runner_exit_code(stem: Path):
    match = re.search(r"exit_code=(\d+)", Path(f"{stem}.out").read_text("utf-8", "replace"))
    return int(match.group(1)) if match else None


def check_pass_through(wine, work: Path, misbehaving: Path, runner: Path) -> list:
    """The same command line, last-error values and full exit code with and
    without the verifier between the runner and the program."""
    folder = case_folder(work, "pass_through", misbehaving)
    program = windows_path(folder / "misbehaving.exe")
    arguments = [program, *ARGUMENTS, "--exit", f"{EXIT_CODE:#x}"]
    seen = {}
    for verified in (False, True):
        stem = folder / ("verified" if verified else "plain")
        wine.run(runner, arguments, cwd=folder, log_stem=stem, verify=1 if verified else None)
        code = runner_exit_code(stem)
        if code != EXIT_CODE:
            return [f"{stem.name}: exit code {code}, expected {EXIT_CODE}"]
        seen[verified] = (folder / "command_line.txt").read_bytes().decode("utf-16-le")
        (folder / "command_line.txt").unlink()
    if seen[True] != seen[False]:
        return [f"the program saw {seen[True]!r} under the verifier, {seen[False]!r} without"]
    return []


def check_unattached(wine, work: Path, misbehaving: Path) -> list:
    """A verifier without its DLL beside it still runs the program, and its
    log says that nothing was checked."""
    folder = case_folder(work, "unattached", misbehaving)
    shutil.copyfile(wine.verifier, folder / "api_verifier.exe")
    lonely = type(wine)(wine.prefix, wine.wine, folder / "api_verifier.exe")
    try:
        lonely.run(folder / "misbehaving.exe", ["--exit", "0x2A"], cwd=folder,
                   log_stem=folder / "run", verify=0)
    except Failure as failure:
        if "VERIFIER-ATTACH" in str(failure):
            return []
        return [f"without its DLL: {failure}"]
    return ["without its DLL the verifier passed the run as clean"]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--misbehaving", required=True, type=Path)
    parser.add_argument("--runner", required=True, type=Path)
    options = parser.parse_args()
    if options.verifier is None:
        parser.error("--verifier is required")
    wine = wine_from_options(options)
    work = options.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    misbehaving = options.misbehaving.resolve()

    def attempt(name, check):
        try:
            return name, check()
        except Failure as failure:
            return name, [str(failure)]

    checks = [(switch, lambda c=(switch, rule, advisories):
               check_switch(wine, work, misbehaving, *c)) for switch, rule, advisories in CASES]
    checks.append(("pass-through", lambda: check_pass_through(wine, work, misbehaving,
                                                              options.runner.resolve())))
    checks.append(("without its DLL", lambda: check_unattached(wine, work, misbehaving)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda pair: attempt(*pair), checks))
    failed = 0
    for name, problems in results:
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
