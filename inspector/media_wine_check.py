#!/usr/bin/env python3
"""kvinspect.exe --media against the real launcher under Wine.

One media directory holds several copies of the launcher under launcher names
and the package folders they stand for (good ones, broken ones, a fragile one,
and one that no launcher uses). Each launcher is run through
exit_code_runner.exe; kvinspect.exe --media --json is then run once over the
directory, and each row's predicted status must be what that launcher did:
the installer's exit code exactly when the row would launch, 1 otherwise.
Each launcher's outcome is also written out below, so that kvinspect and the
launcher cannot be wrong together: the exit code, the stage that fails, and
the argument string the installer receives.
"""

import argparse
import json
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e" / "driver"))
from wine import (Failure, add_wine_options, parse_path_options, windows_path,  # noqa: E402
                  wine_from_options)
from wine_check import GOOD, INSTALLER_EXIT  # noqa: E402
from installer_record import read_record  # noqa: E402

# launcher name: (package folder, manifest), or None for no package.
LAUNCHERS = {
    "prefix-17-acme-de.exe": ("korvalen-17-acme-de", GOOD),
    "prefix-17-acme-fr.exe": ("korvalen-17-acme-mui", GOOD),
    "prefix-18-acme-de.exe": None,
    "prefix-19-acme-de.exe": ("korvalen-19-acme-de", b"<DPCodeName>demo</DPCodeName>\n"),
    # The folder is found ignoring letter case; its installer is not there.
    "PREFIX-20-ACME-DE.EXE": ("korvalen-20-acme-de", GOOD.replace(b"setup\\", b"gone\\")),
    # A byte-order mark hides the first line's tag: a warning, and status 1.
    "prefix-21-acme-de.exe": ("korvalen-21-acme-de",
                              b"\xef\xbb\xbf<InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
                              b"<DPCodeName>demo</DPCodeName>\n"),
}
ORPHAN = "korvalen-99-old-de"
# The real launcher copied without being renamed: no row, but named.
UNNAMED = "kvlaunch.exe"

# launcher name: (its exit code, the stage that fails, the argument string
# the installer receives, or None when it is not started).
EXPECTED = {
    "prefix-17-acme-de.exe": (INSTALLER_EXIT, None,
                              " /dp demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"),
    "prefix-17-acme-fr.exe": (INSTALLER_EXIT, None,
                              " /dp demo /locale fr ..\\korvalen-17-acme-mui\\kvatoms.xml"),
    "prefix-18-acme-de.exe": (1, "manifestLocation", None),
    "prefix-19-acme-de.exe": (1, "requiredFields", None),
    "PREFIX-20-ACME-DE.EXE": (1, "launch", None),
    "prefix-21-acme-de.exe": (1, "requiredFields", None),
}


def lay_out(options, dist: Path) -> None:
    if dist.exists():
        shutil.rmtree(dist)
    (dist / "setup").mkdir(parents=True)
    shutil.copyfile(options.installer, dist / "setup" / "setup.exe")
    (dist / "setup" / "exit_code.txt").write_text(f"{INSTALLER_EXIT}\n")
    shutil.copyfile(options.inspector, dist / "kvinspect.exe")
    shutil.copyfile(options.launcher, dist / UNNAMED)
    for name, package in LAUNCHERS.items():
        shutil.copyfile(options.launcher, dist / name)
        if package:
            (dist / package[0]).mkdir(exist_ok=True)
            (dist / package[0] / "kvatoms.xml").write_bytes(package[1])
    (dist / ORPHAN).mkdir()
    (dist / ORPHAN / "kvatoms.xml").write_bytes(GOOD)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    options = parse_path_options(parser, ("work", "launcher", "inspector", "installer", "runner"))
    options.work.mkdir(parents=True, exist_ok=True)
    wine = wine_from_options(options)
    dist = options.work / "media"
    lay_out(options, dist)

    problems = []
    real = {}
    for name in LAUNCHERS:
        stem = options.work / f"runner-{name}"
        try:
            wine.run(options.runner, [windows_path(dist / name)], cwd=dist, log_stem=stem,
                     seconds=120, verify=1)
        except Failure as failure:
            problems.append(f"{name}: {failure}")
        found = re.search(r"exit_code=(\d+)", Path(f"{stem}.out").read_text("utf-8", "replace"))
        if not found:
            problems.append(f"{name}: the runner reported no exit code; see {stem}.*")
            continue
        real[name] = int(found.group(1))
        expected_exit, _, expected_arguments = EXPECTED[name]
        if real[name] != expected_exit:
            problems.append(f"{name}: launcher exit {real[name]}, expected {expected_exit}")
        records = list(dist.rglob("received.txt"))
        received = [read_record(record)["arguments"] for record in records]
        if received != ([] if expected_arguments is None else [expected_arguments]):
            problems.append(f"{name}: the installer received {received!r}, expected "
                            f"{expected_arguments!r}")
        for record in records:
            record.unlink()

    stem = options.work / "kvinspect"
    try:
        status = wine.run(dist / "kvinspect.exe", ["--media", windows_path(dist), "--json"],
                          cwd=dist, log_stem=stem, seconds=120, verify=0)
    except Failure as failure:
        problems.append(f"kvinspect: {failure}")
        status = None
    try:
        report = json.loads(Path(f"{stem}.out").read_bytes().decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        print(f"FAIL kvinspect printed no JSON document ({error}); see {stem}.*")
        return 1
    if list(dist.rglob("received.txt")):
        problems.append("kvinspect started the installer")
    if status != 1:
        problems.append(f"kvinspect --media status {status}, expected 1")

    rows = {row["name"]: row for row in report["launchers"]}
    if sorted(rows) != sorted(LAUNCHERS):
        problems.append(f"rows {sorted(rows)}, expected {sorted(LAUNCHERS)}")
    for name, exit_code in real.items():
        row = rows.get(name)
        if row is None:
            continue
        predicted = INSTALLER_EXIT if row["wouldLaunch"] else 1
        if exit_code != predicted:
            problems.append(f"{name}: launcher exit {exit_code}, kvinspect predicts "
                            f"{row['exitStatus']!r} ({row['reason']})")
        _, expected_stage, expected_arguments = EXPECTED[name]
        if (row["failingStage"], row["arguments"] if row["wouldLaunch"] else None) != \
                (expected_stage, expected_arguments):
            problems.append(f"{name}: kvinspect predicts failing stage {row['failingStage']!r} "
                            f"and arguments {row['arguments']!r}, expected {expected_stage!r} "
                            f"and {expected_arguments!r}")
        print(f"{'ok  ' if exit_code == predicted else 'FAIL'} {name}: exit {exit_code}")
    # The real launcher, under every name, is taken for one.
    for name, row in rows.items():
        if any(warning["kind"] == "not-a-launcher" for warning in row["warnings"]):
            problems.append(f"{name}: the real launcher is reported as not-a-launcher")
    # Its one mistake: an atom file that is not shipped.
    good = [warning["kind"] for warning in rows.get("prefix-17-acme-de.exe", {}).get("warnings", [])]
    if good != ["missing-atom"]:
        problems.append(f"prefix-17-acme-de.exe: warnings {good}, expected ['missing-atom']")
    kinds = [warning["kind"] for warning in rows.get("prefix-21-acme-de.exe", {}).get("warnings", [])]
    if "byte-order-mark" not in kinds:
        problems.append("no byte-order-mark warning for prefix-21-acme-de.exe")
    if report["orphanPackageFolders"] != [ORPHAN]:
        problems.append(f"orphan folders {report['orphanPackageFolders']}, expected [{ORPHAN!r}]")
    unnamed = [(launcher["name"], [warning["kind"] for warning in launcher["warnings"]])
               for launcher in report.get("unnamedLaunchers", [])]
    if unnamed != [(UNNAMED, ["unnamed-launcher"])]:
        problems.append(f"unnamed launchers {unnamed}, expected [({UNNAMED!r}, "
                        "['unnamed-launcher'])]")
    for problem in problems:
        print(f"FAIL {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
