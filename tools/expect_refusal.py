#!/usr/bin/env python3
"""Runs a check that must refuse, and passes only when it does.

  expect_refusal.py --status N --output REGEX -- COMMAND [ARGUMENT...]

Passes (exit 0) when COMMAND exits with status N and its output (standard
output and standard error together) matches REGEX (Python syntax, searched
with re.DOTALL); otherwise prints what differed and exits 1. The output is
passed through either way, so a failing test shows it.
"""

import argparse
import re
import subprocess
import sys


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--status", type=int, required=True, help="the exit status wanted")
    parser.add_argument("--output", required=True, help="a pattern the output must match")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- and the command to run")
    arguments = parser.parse_args(argv)
    command = arguments.command[1:] if arguments.command[:1] == ["--"] else arguments.command
    if not command:
        parser.error("no command given")
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        print(f"expect_refusal: could not run {command[0]}: {error}")
        return 1
    output = result.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    problems = []
    if result.returncode != arguments.status:
        problems.append(f"exit status {result.returncode}, expected {arguments.status}")
    if not re.search(arguments.output, output, re.DOTALL):
        problems.append(f"no output matching {arguments.output!r}")
    for problem in problems:
        print(f"expect_refusal: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
