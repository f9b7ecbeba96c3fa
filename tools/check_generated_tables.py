#!/usr/bin/env python3
"""Checks that each generated table in the tree is what its generator writes
today: runs the generator and compares its output with the file, byte for
byte.

  check_generated_tables.py SOURCE_DIR

Prints one line per table ("ok: ..." or "FAIL: ..." with the first differing
lines); exits 1 when one differs or its generator fails.
"""

import argparse
import difflib
import subprocess
import sys
from pathlib import Path

# generator, the file it writes; both relative to the source folder.
TABLES = [
    ("tools/make_upcase_table.py", "kvmedia/upcase_table.inc"),
    ("tools/make_display_width_table.py", "inspector/display_width_table.inc"),
]


def check(source: Path, generator: str, table: str) -> list:
    run = subprocess.run([sys.executable, str(source / generator)], capture_output=True)
    if run.returncode != 0:
        return [f"{generator} exited with {run.returncode}: "
                f"{run.stderr.decode('utf-8', 'replace').strip()}"]
    written = (source / table).read_bytes()
    if run.stdout == written:
        return []
    diff = difflib.unified_diff(written.decode("utf-8", "replace").splitlines(),
                                run.stdout.decode("utf-8", "replace").splitlines(),
                                f"{table} (in the tree)", f"{generator} (today)", lineterm="")
    return [f"{table} differs from what {generator} writes:", *list(diff)[:40]]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source", type=Path, metavar="SOURCE_DIR")
    options = parser.parse_args()
    failed = 0
    for generator, table in TABLES:
        problems = check(options.source, generator, table)
        print(f"{'FAIL' if problems else 'ok'}: {table} is what {generator} writes")
        for problem in problems:
            print(f"    {problem}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
