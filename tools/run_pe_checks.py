#!/usr/bin/env python3
"""Runs a build's checks of one built file against another file.

  run_pe_checks.py BUILD_DIR BUILT_FILE OTHER_FILE

Every ctest test of BUILD_DIR that names BUILT_FILE on its command line, needs
no fixture and expects plain success (no pass or fail expression, not
WILL_FAIL, not labelled "refusal") is run once with OTHER_FILE in its place: the same checks, not a
copy of them. Exits 0 when each passes, 1 when one fails or none applies.
"""

import argparse
import json
import os
import subprocess
import sys

EXCLUDING = {"FIXTURES_REQUIRED", "PASS_REGULAR_EXPRESSION", "FAIL_REGULAR_EXPRESSION", "WILL_FAIL"}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", metavar="BUILD_DIR")
    parser.add_argument("built", metavar="BUILT_FILE")
    parser.add_argument("other", metavar="OTHER_FILE")
    arguments = parser.parse_args(argv)
    build, built, other = arguments.build, arguments.built, arguments.other
    built, other = os.path.realpath(built), os.path.abspath(other)
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    ran = failed = 0
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if EXCLUDING & {name for name, value in properties.items() if value}:
            continue
        if "refusal" in (properties.get("LABELS") or []):
            continue
        if built not in (os.path.realpath(argument) for argument in command):
            continue
        command = [other if os.path.realpath(a) == built else a for a in command]
        result = subprocess.run(command, cwd=properties.get("WORKING_DIRECTORY"),
                                capture_output=True, text=True)
        ran += 1
        if result.returncode == 0:
            print(f"ok: {test['name']} on {other}")
        else:
            failed += 1
            print(f"FAIL: {test['name']} on {other}\n{result.stdout}{result.stderr}")
    if not ran:
        print(f"FAIL: no check of {built} in {build}")
    return 1 if failed or not ran else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
