#!/usr/bin/env python3
"""What the API rules verifier costs: the Wine end-to-end tests of the
windows-i686 build, run one after another with the verifier and without it,
in interleaved rounds.

  bench/run-verifier-bench.py [--smoke] [--rounds N]

The tests are the build's own (ctest's listing): the Wine prefix's set-up,
every test that needs the prefix except the verifier's own rule check, and
the clean-up. Without the verifier, each test's command is run with its
"--verifier PROGRAM" left out: the same checks, nothing else changed. Prints
each round's totals and the medians, and writes the figure into e2e/README.md
and docs/windows-rules.md (marks <!-- bench:verifier.* -->).

--smoke: one round of the set-up, one quick test and the clean-up, the pages
written into build/verifier-bench/pages/ instead: the run and its marks work.
Nothing here fails on a time.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "windows-i686"
WORK = ROOT / "build" / "verifier-bench"
PAGES = [ROOT / "e2e" / "README.md", ROOT / "docs" / "windows-rules.md"]
SMOKE_TESTS = {"e2e_many_launchers_at_once"}


def listed_tests():
    listing = subprocess.run(["ctest", "--test-dir", str(BUILD), "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        setup = "wine_prefix" in (properties.get("FIXTURES_SETUP") or [])
        cleanup = "wine_prefix" in (properties.get("FIXTURES_CLEANUP") or [])
        needs = "wine_prefix" in (properties.get("FIXTURES_REQUIRED") or [])
        if not (setup or cleanup or needs) or "verifier" in test["name"]:
            continue
        environment = dict(os.environ)
        for pair in properties.get("ENVIRONMENT") or []:
            name, _, value = pair.partition("=")
            environment[name] = value
        tests.append(dict(name=test["name"], command=test["command"], environment=environment,
                          directory=properties.get("WORKING_DIRECTORY"),
                          order=0 if setup else 2 if cleanup else 1))
    return sorted(tests, key=lambda t: t["order"])


def without_verifier(command):
    kept, skip = [], False
    for argument in command:
        if skip:
            skip = False
        elif argument == "--verifier":
            skip = True
        else:
            kept.append(argument)
    return kept


def run_all(tests, verified, log):
    started = time.monotonic()
    for test in tests:
        command = test["command"] if verified else without_verifier(test["command"])
        result = subprocess.run(command, cwd=test["directory"], env=test["environment"],
                                stdout=log, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise RuntimeError(f"{test['name']} failed ({'with' if verified else 'without'} "
                               f"the verifier); see {log.name}")
    return time.monotonic() - started


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="one short round, pages copied")
    parser.add_argument("--rounds", type=int, default=4, help="rounds each way (default 4)")
    arguments = parser.parse_args(argv)
    rounds = 1 if arguments.smoke else arguments.rounds
    if rounds < 1:
        parser.error("--rounds must be at least 1")

    for step in (["cmake", "--preset", "windows-i686"], ["cmake", "--build", "--preset",
                                                        "windows-i686"]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    tests = listed_tests()
    if arguments.smoke:
        tests = [t for t in tests if t["order"] != 1 or t["name"] in SMOKE_TESTS]
    if not any(t["order"] == 1 for t in tests):
        print("run-verifier-bench.py: no Wine end-to-end test in the build", file=sys.stderr)
        return 1
    WORK.mkdir(parents=True, exist_ok=True)
    times = {True: [], False: []}
    with open(WORK / "runs.log", "w") as log:
        for index in range(rounds):
            # Interleaved, the first mode changing from round to round.
            for verified in ((True, False) if index % 2 == 0 else (False, True)):
                try:
                    seconds = run_all(tests, verified, log)
                except RuntimeError as error:
                    print(f"run-verifier-bench.py: {error}", file=sys.stderr)
                    return 1
                times[verified].append(seconds)
                print(f"round {index + 1} {'with' if verified else 'without'} the verifier: "
                      f"{seconds:.1f} s", flush=True)
    with_it, without_it = statistics.median(times[True]), statistics.median(times[False])
    each = ", ".join(f"{t:.1f}" for t in times[True])
    each_without = ", ".join(f"{t:.1f}" for t in times[False])
    ratio = with_it / without_it
    summary = (f"{with_it:.1f} s with the verifier ({each}) against {without_it:.1f} s without it "
               f"({each_without}), {ratio:.2f} ×: medians of {rounds} interleaved round"
               f"{'s' if rounds > 1 else ''} each way")
    print(summary)
    figures = {
        "verifier.cost": summary,
        "verifier.ratio": f"{ratio:.2f} × their time without it ({with_it:.1f} s against "
                          f"{without_it:.1f} s)" + ("" if ratio <= 1.3 else ": over the budget"),
    }
    table = WORK / "figures.tsv"
    table.write_text("".join(f"{name}\t{text}\n" for name, text in figures.items()),
                     encoding="utf-8")
    write = [sys.executable, str(ROOT / "tools" / "bench_figures.py")]
    if arguments.smoke:
        write += ["--out", str(WORK / "pages")]
    return subprocess.run(write + [str(table)] + [str(p) for p in PAGES]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
