#!/usr/bin/env python3
"""kvinspect.exe against the real launcher under Wine.

For each package below, the launcher (as prefix-17-acme-de.exe) and
kvinspect.exe are put side by side in one directory. The launcher is run
through exit_code_runner.exe, which reports its full exit code; the recording
installer, when it runs, writes down the arguments and working directory it
got. kvinspect.exe is then run there with the same arguments and --json, and
must agree: status 1 exactly when the launcher ends with 1, the failing stage
named, and on a launch the very argument string and working directory the
installer received.

Then kvinspect.exe --trace-check, for log paths the launcher takes and ones it
does not, must say "would append" exactly when the launcher, run with the same
KORVALEN_LAUNCHER_LOG, then writes a trace.
"""

import argparse
import json
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e" / "driver"))
from wine import (Failure, Wine, add_wine_options, parse_path_options, windows_path,  # noqa: E402
                  wine_from_options)
from installer_record import read_record  # noqa: E402

INSTALLER_EXIT = 3010
MANIFEST = "korvalen-17-acme-de/kvatoms.xml"
GOOD = (b"<?xml version=\"1.0\"?>\n<kvatoms>\n"
        b"  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
        b"  <DPCodeName>demo</DPCodeName>\n"
        b"  <atom>core.xml</atom>\n"
        b"</kvatoms>\n")

# name, package files, arguments, whether the installer is there, the stage
# the inspector must name (None: the launch goes ahead), and where given the
# argument string the installer must receive, typed out.
SCENARIOS = [
    dict(name="sample", sample=True, stage=None),
    dict(name="missing_directory", files={"korvalen-17-acme-fr/kvatoms.xml": GOOD},
         stage="manifestLocation"),
    dict(name="no_installer_line", files={MANIFEST: b"<DPCodeName>demo</DPCodeName>\n"},
         stage="requiredFields"),
    dict(name="no_installer_file", files={MANIFEST: GOOD}, installer=False, stage="launch"),
    dict(name="no_code_name",
         files={MANIFEST: b"<InstallerEXE>setup\\setup.exe</InstallerEXE>\n"},
         stage="requiredFields"),
    dict(name="credentials_atom",
         files={MANIFEST: GOOD.replace(b"core.xml", b"user.xml"),
                "setup/user.xml": b"<RequiresCurrentUserCredentials>true"
                                  b"</RequiresCurrentUserCredentials>\n"},
         stage=None, route="shell"),
    dict(name="mui_only", files={"korvalen-17-acme-mui/kvatoms.xml": GOOD}, stage=None),
    dict(name="option_without_value", files={MANIFEST: GOOD}, arguments=["/oid"],
         stage="optionScan"),
    dict(name="options_and_pass_through", files={"korvalen-9-acme-fr/kvatoms.xml": GOOD},
         arguments=["/oid", "9", "/brand", "acme", "/LOCALE", "fr", "/args", "-q", "x"],
         stage=None),
    # The pass-through text is the launcher's raw command line, so the
    # installer receives each argument after /args quoted as the caller
    # quoted it: tabs, quotes, backslashes before a quote and at an
    # argument's end. Wine quotes an argument only when it holds a blank or is
    # empty, so each one here with a quote holds a blank too: the launcher's
    # command line is then the one kvinspect predicts for the usual caller.
    dict(name="pass_through_quoting", files={MANIFEST: GOOD},
         arguments=["/args", "a\tb", "say \"hi\" there", "C:\\my dir\\", "x\\\"y z",
                    "x\\\\\"y z", "plain\\", ""],
         stage=None,
         received=' /dp demo /locale de "a\tb" "say \\"hi\\" there" "C:\\my dir\\\\" "x\\\\\\"y z" '
                  '"x\\\\\\\\\\"y z" plain\\ "" ..\\korvalen-17-acme-de\\kvatoms.xml'),
]


def lay_out(options, scenario, root: Path) -> Path:
    if root.exists():
        shutil.rmtree(root)
    dist = root / "dist"
    if scenario.get("sample"):
        shutil.copytree(options.sample, dist)
    dist.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(options.launcher, dist / "prefix-17-acme-de.exe")
    shutil.copyfile(options.inspector, dist / "kvinspect.exe")
    for relative, content in scenario.get("files", {}).items():
        path = dist / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    if scenario.get("installer", True):
        (dist / "setup").mkdir(exist_ok=True)
        shutil.copyfile(options.installer, dist / "setup" / "setup.exe")
        (dist / "setup" / "exit_code.txt").write_text(f"{INSTALLER_EXIT}\n")
    return dist


def check_scenario(options, wine: Wine, scenario) -> list:
    root = options.work / scenario["name"]
    dist = lay_out(options, scenario, root)
    arguments = scenario.get("arguments", [])
    problems = []

    wine.run(options.runner, [windows_path(dist / "prefix-17-acme-de.exe"), *arguments],
             cwd=dist, log_stem=root / "runner", seconds=120, verify=1)
    found = re.search(r"exit_code=(\d+)", (root / "runner.out").read_text("utf-8", "replace"))
    if not found:
        return [f"the runner reported no exit code; see {root}/runner.*"]
    launcher_exit = int(found.group(1))
    records = sorted(dist.rglob("received.txt"))
    for record in records:
        record.rename(record.with_name("received.launcher.txt"))

    status = wine.run(dist / "kvinspect.exe", ["--json", "--", *arguments], cwd=dist,
                      log_stem=root / "kvinspect", seconds=60, verify=0)
    try:
        report = json.loads((root / "kvinspect.out").read_bytes().decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        return [f"kvinspect printed no JSON document ({error}); see {root}/kvinspect.*"]
    if list(dist.rglob("received.txt")):
        problems.append("kvinspect started the installer")

    result = report["result"]
    if (launcher_exit == 1) != (status == 1) or status not in (0, 1):
        problems.append(f"launcher exit {launcher_exit}, kvinspect status {status}")
    if launcher_exit == 1 and result["exitStatus"] != 1:
        problems.append(f"kvinspect predicts {result['exitStatus']!r}, the launcher ended with 1")
    if result["failingStage"] != scenario["stage"]:
        problems.append(f"failing stage {result['failingStage']!r}, expected {scenario['stage']!r}")
    if scenario["stage"] is None:
        if launcher_exit != INSTALLER_EXIT:
            problems.append(f"launcher exit {launcher_exit}, expected {INSTALLER_EXIT}")
        if len(records) != 1:
            problems.append(f"{len(records)} installer runs")
        else:
            received = read_record(records[0].with_name("received.launcher.txt"))
            launch = report["launch"]
            typed = scenario.get("received")
            if typed is not None and received["arguments"] != typed:
                problems.append(f"the installer received {received['arguments']!r}, expected "
                                f"{typed!r}")
            if launch["arguments"] != received["arguments"]:
                problems.append(f"arguments {launch['arguments']!r}, the installer received "
                                f"{received['arguments']!r}")
            if launch["workingDirectory"] != received["working_directory"]:
                problems.append(f"working directory {launch['workingDirectory']!r}, the installer "
                                f"ran in {received['working_directory']!r}")
            # No service is registered in the test prefix.
            expected_route = scenario.get("route", "shell")
            expected_registration = "not-checked" if "route" in scenario else "not-registered"
            if (launch["route"], launch["registration"]) != (expected_route, expected_registration):
                problems.append(f"route {launch['route']!r}, registration "
                                f"{launch['registration']!r}")
    if report["launcher"]["chosen"] != "found-in-directory":
        problems.append("kvinspect did not find the launcher beside itself")
    return problems


def check_trace_check(options, wine: Wine) -> list:
    root = options.work / "trace_check"
    dist = lay_out(options, SCENARIOS[0], root)
    logs = root / "logs"
    (logs / "a folder").mkdir(parents=True)
    # name, the variable, the file a trace would land in, the check's status
    # and words.
    cases = [("a new file", windows_path(logs / "new.log"), logs / "new.log", 0,
              "(the check created it, empty"),
             ("a missing folder", windows_path(logs / "missing" / "run.log"),
              logs / "missing" / "run.log", 1, "error 3 ERROR_PATH_NOT_FOUND"),
             ("a folder", windows_path(logs / "a folder"), logs / "a folder", 1, "No trace: "),
             ("a device", "C:\\NUL", None, 1, "is a device, not a file on disk"),
             ("relative", "run.log", dist / "run.log", 1, "No trace: it is relative")]
    problems = []
    for name, log, target, expected, said in cases:
        wine.env["KORVALEN_LAUNCHER_LOG"] = log
        try:
            status = wine.run(dist / "kvinspect.exe", ["--trace-check"], cwd=dist,
                              log_stem=root / f"check {name}", seconds=60, verify=0)
            output = (root / f"check {name}.out").read_bytes().decode("utf-8", "replace")
            if status != expected or said not in output:
                problems.append(f"{name}: --trace-check status {status}: {output!r}")
            wine.run(options.runner, [windows_path(dist / "prefix-17-acme-de.exe")], cwd=dist,
                     log_stem=root / f"run {name}", seconds=120, verify=1)
        finally:
            wine.env.pop("KORVALEN_LAUNCHER_LOG", None)
        traced = target is not None and target.is_file() and target.stat().st_size > 0
        if traced != (expected == 0):
            problems.append(f"{name}: --trace-check status {status}, and the launcher "
                            f"{'wrote' if traced else 'did not write'} a trace")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    options = parse_path_options(parser, ("work", "launcher", "inspector", "installer", "runner", "sample"))
    options.work.mkdir(parents=True, exist_ok=True)
    wine = wine_from_options(options)

    failed = 0
    for scenario in SCENARIOS:
        try:
            problems = check_scenario(options, wine, scenario)
        except Failure as failure:
            problems = [str(failure)]
        print(f"{'FAIL' if problems else 'ok  '} {scenario['name']}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    problems = check_trace_check(options, wine)
    print(f"{'FAIL' if problems else 'ok  '} trace check")
    for problem in problems:
        print(f"     {problem}")
    failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
