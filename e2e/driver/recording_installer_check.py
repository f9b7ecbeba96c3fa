"""The recording installer's exit code file, under Wine: each way of writing a
code gives that code, read in full through the exit-code runner, and content
that is no number gives 0x0BADC0DE with the record saying why."""

import argparse
import re
import sys
import tempfile
from pathlib import Path

from installer_record import read_record
from wine import Failure, add_wine_options, parse_path_options, wine_from_options

# What exit_code.txt holds, the code the installer must exit with, and
# whether the record must name a problem.
CASES = [
    ("3010\r\n", 3010, False),
    ("  0xC0000005 ", 0xC0000005, False),
    ("-1073741819\n", 0xC0000005, False),  # as cmd's %ERRORLEVEL% shows it
    ("-2147483648", 0x80000000, False),
    ("4294967295", 0xFFFFFFFF, False),
    ("-2147483649", 0x0BADC0DE, True),
    ("-0x5", 0x0BADC0DE, True),
    ("twelve", 0x0BADC0DE, True),
]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    options = parse_path_options(parser, ["work", "installer", "runner"])
    wine = wine_from_options(options)
    options.work.mkdir(parents=True, exist_ok=True)
    problems = []
    for number, (content, expected, noted) in enumerate(CASES, start=1):
        folder = Path(tempfile.mkdtemp(prefix=f"case{number}-", dir=options.work))
        installer = folder / "setup.exe"
        installer.write_bytes(options.installer.read_bytes())
        (folder / "exit_code.txt").write_bytes(content.encode("ascii"))
        wine.run(options.runner, [f"Z:{installer}".replace("/", "\\")], folder, folder / "runner")
        output = (folder / "runner.out").read_text("utf-8", "replace")
        match = re.search(r"exit_code=(\d+) hex=", output)
        got = int(match.group(1)) if match else None
        record = read_record(folder / "received.txt")
        note = record.get("exit_code_problem", "")
        if got != expected:
            problems.append(f"{content!r}: exit code {got}, expected {expected:#x}")
        if noted != bool(note) or (noted and "0x0BADC0DE" not in note):
            problems.append(f"{content!r}: exit_code_problem {note!r}")
    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(CASES) - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAIL:", failure)
        sys.exit(1)
