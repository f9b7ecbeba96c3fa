#!/usr/bin/env python3
"""kvmedia ends a run it cannot finish with status 2 and one sentence.

  failure_check.py --kvmedia FILE --work DIR

Runs `kvmedia check` on descriptions made to exhaust it: nested deeper than
kvmedia reads (status 2, the nesting named), and 64 MiB of packages that are
each "{}" with the program's address space limited to 1 GiB, so that its
memory runs out (status 2 and one "kvmedia: failed: ..." line, never an
abort or the status of a verdict). Prints one line per check; exits 1 when
one fails.
"""

import argparse
import resource
import subprocess
import sys
from pathlib import Path

MEMORY_LIMIT = 1 << 30


def deep_description(path: Path) -> None:
    path.write_bytes(b"[" * 5_000_000)


def exhausting_description(path: Path) -> None:
    # As many packages as the largest description kvmedia reads holds: the
    # document of 22 million empty objects is more than 1 GiB natively and
    # more than a 32-bit program's 2 GiB under Wine, though their problems
    # are only counted.
    head, tail = '{"launcher": "kvlaunch.exe", "packages": [', "]}"
    count = (64 * 1024 * 1024 - len(head) - len(tail) + 1) // 3
    path.write_text(head + ",".join(["{}"] * count) + tail)


def limit_memory() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


# name, what writes the description, whether memory is limited, the start of
# stderr's last line, a part of stderr
CASES = [
    ("nested_too_deep", deep_description, False, "kvmedia: refused: ",
     "nests objects and lists deeper than 64 levels"),
    ("memory_runs_out", exhausting_description, True, "kvmedia: failed: ", "kvmedia: failed: "),
]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvmedia", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    options = parser.parse_args()
    options.work.mkdir(parents=True, exist_ok=True)
    failed = 0
    for name, write, limited, last_line, said in CASES:
        description = options.work / f"{name}.json"
        write(description)
        run = subprocess.run([str(options.kvmedia), "check", str(description)],
                             capture_output=True, text=True, errors="replace", timeout=300,
                             preexec_fn=limit_memory if limited else None)
        lines = run.stderr.splitlines()
        problems = []
        if run.returncode != 2:
            problems.append(f"status {run.returncode}, expected 2")
        if not lines or not lines[-1].startswith(last_line) or said not in run.stderr:
            problems.append(f"stderr {run.stderr[-400:]!r}")
        if limited and len(lines) != 1:
            problems.append(f"{len(lines)} lines on stderr, expected one sentence")
        description.unlink()
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
