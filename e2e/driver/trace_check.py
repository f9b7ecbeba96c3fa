#!/usr/bin/env python3
"""The run trace end to end: the real launcher under Wine, with
KORVALEN_LAUNCHER_LOG naming a log file, on the service route, the shell route
and a fallback from a failing service, into a folder whose name has spaces and
letters outside ASCII; log paths that cannot be written; and eight launchers
at once into one log. Every run must end exactly as without a trace."""

import argparse
import concurrent.futures
import re
import shutil
import sys
from pathlib import Path

from run_scenarios import Failure, Harness, read_record
from wine import add_wine_options, windows_path

MANIFEST = (b"<?xml version=\"1.0\"?>\r\n<kvatoms>\r\n"
            b"  <InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
            b"  <DPCodeName>CODE</DPCodeName>\r\n"
            b"  <atom>core.xml</atom>\r\n</kvatoms>\r\n")
FILES = {"korvalen-17-acme-de/kvatoms.xml": MANIFEST,
         "setup/core.xml": b"<RequiresCurrentUserCredentials>false<\r\n"}
ARGUMENTS = " /dp CODE /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"
LINE = re.compile(r"pid (\d+) \+(\d+)ms ([^\r\n]*)\n")
LOG_FOLDER = "log folder \u00dcbersetzung \u65e5\u672c"


class TraceHarness(Harness):
    def traced_run(self, name, log, exit_code, service=None, files=FILES):
        """One launch with the trace going to `log` (a Windows path, or None
        for no trace); returns the run's root folder."""
        scenario = {"name": name, "files": files, "installer_exit": exit_code,
                    "expect": {"exit": exit_code, "arguments": ARGUMENTS,
                               "service_called": service is not None}}
        if log is None:
            self.wine.env.pop("KORVALEN_LAUNCHER_LOG", None)
        else:
            self.wine.env["KORVALEN_LAUNCHER_LOG"] = log
        try:
            if service is None:
                self.register("none")
                self.run_plain_scenario(scenario)
            else:
                scenario["service"] = {"behaviour": service}
                scenario["expect"]["service_activated"] = True
                self.run_service_scenario(scenario)
        finally:
            self.wine.env.pop("KORVALEN_LAUNCHER_LOG", None)
        return self.work / name


def facts(path: Path):
    """The trace's lines as (pid, milliseconds, text); fails on a line that is
    not whole."""
    data = path.read_bytes()
    text = data.decode("utf-8")  # UTF-8, or this raises
    if data.startswith(b"\xef\xbb\xbf"):
        raise Failure(f"{path} starts with a byte-order mark")
    lines = text.splitlines(keepends=True)
    parsed = []
    for line in lines:
        match = LINE.fullmatch(line)
        if not match:
            raise Failure(f"{path}: a line that is not whole: {line!r}")
        parsed.append((int(match.group(1)), int(match.group(2)), match.group(3)))
    return parsed


def expect_said(lines, wanted, where):
    texts = [text for _, _, text in lines]
    missing = [w for w in wanted if not any(re.search(w, text) for text in texts)]
    if missing:
        raise Failure(f"{where}: the trace lacks {missing}; it says:\n  " + "\n  ".join(texts))


def check_routes(harness: TraceHarness, folder: Path):
    folder.mkdir(parents=True, exist_ok=True)
    cases = [
        ("service_route", "launch", 3010, [
            r"^CoInitialize: 0x00000000 S_OK$",
            r"^RegOpenKeyExW HKEY_CLASSES_ROOT\\CLSID\\\{3540DE9F-C4F7-4A44-B371-369C08D0A5B0\}"
            r"\\LocalServer32: 0 ERROR_SUCCESS$",
            r"^CoCreateInstance: 0x00000000 S_OK$",
            r"^LaunchProcess: 0x00000000 S_OK, process handle 0x[0-9A-F]{8}",
            r"^stage 9 launch: the service started the installer$",
            r"^GetExitCodeProcess: exit code 3010 \(0x00000BC2\)$",
            r"^exit status 3010 \(0x00000BC2\)$"]),
        ("shell_route", None, 0xC0000005, [
            r"RegOpenKeyExW .*: 2 ERROR_FILE_NOT_FOUND$",
            r"^stage 9 launch: the process-launch service is not registered$",
            r"^ShellExecuteExW: started, process handle 0x[0-9A-F]{8}$",
            r"^exit status 3221225477 \(0xC0000005\)$"]),
        ("service_fails", "fail", 7, [
            r"^LaunchProcess: 0x80004005 E_FAIL$",
            r"^stage 9 launch: trying the shell route$",
            r"^stage 9 launch: the shell started the installer$",
            r"^exit status 7 \(0x00000007\)$"]),
    ]
    for name, service, code, wanted in cases:
        log = folder / f"{name}.log"
        root = harness.traced_run(name, windows_path(log), code, service)
        lines = facts(log)
        expect_said(lines, [
            r"^korvalen launcher \d+\.\d+\.\d+\.\d+, started \d{4}-\d\d-\d\dT[0-9:.]+Z \(UTC\)$",
            r"^own path \".*prefix-17-acme-de\.exe\"$",
            r"^stage 5 manifest location: try 1 \"korvalen-17-acme-de\\kvatoms\.xml\": opened",
            r"^stage 8 credential scan: line 1 <RequiresCurrentUserCredentials> \"false\"",
            *wanted], name)
        # The process waited on is the installer's.
        installer = read_record(next((root / "dist").rglob("received.txt")))["process_id"]
        expect_said(lines, [rf"^waiting for process {installer}, without a time limit$"], name)
        if len({pid for pid, _, _ in lines}) != 1:
            raise Failure(f"{name}: lines of several processes")
        times = [ms for _, ms, _ in lines]
        if times != sorted(times):
            raise Failure(f"{name}: times go backwards: {times}")


def check_unwritable(harness: TraceHarness, folder: Path):
    folder.mkdir(parents=True, exist_ok=True)
    directory = folder / "a directory"
    directory.mkdir(exist_ok=True)
    read_only = folder / "read-only.log"
    read_only.write_bytes(b"kept\n")
    read_only.chmod(0o444)
    cases = [("missing_directory", windows_path(folder / "missing" / "run.log")),
             ("directory", windows_path(directory)),
             ("read_only_file", windows_path(read_only)),
             ("device", "C:\\NUL"),
             ("relative", "run.log")]
    for name, log in cases:
        harness.traced_run(f"unwritable_{name}", log, 3010)
    if (folder / "missing").exists():
        raise Failure("the trace created a missing directory")
    if read_only.read_bytes() != b"kept\n":
        raise Failure(f"the read-only log changed: {read_only.read_bytes()!r}")
    if any(directory.iterdir()):
        raise Failure("the trace wrote into the directory it was given")


def check_concurrent(harness: TraceHarness, folder: Path, count: int = 8):
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "shared.log"
    harness.register("none")
    harness.wine.env["KORVALEN_LAUNCHER_LOG"] = windows_path(log)
    try:
        scenarios = [{"name": f"concurrent_{i}", "files": FILES, "installer_exit": 100 + i,
                      "expect": {"exit": 100 + i, "arguments": ARGUMENTS}} for i in range(count)]
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            list(pool.map(harness.run_plain_scenario, scenarios))
    finally:
        harness.wine.env.pop("KORVALEN_LAUNCHER_LOG", None)
    lines = facts(log)
    runs = {}
    for pid, _, text in lines:
        runs.setdefault(pid, []).append(text)
    if len(runs) != count:
        raise Failure(f"{len(runs)} processes in the shared log, expected {count}")
    codes = set()
    for pid, texts in runs.items():
        if not texts[0].startswith("korvalen launcher ") or not texts[-1].startswith("exit status "):
            raise Failure(f"process {pid}: its trace is not complete: {texts[0]!r} … {texts[-1]!r}")
        codes.add(int(texts[-1].split()[2]))
    if codes != {100 + i for i in range(count)}:
        raise Failure(f"exit codes in the shared log: {sorted(codes)}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    for name in ("work", "launcher", "installer", "runner", "service"):
        parser.add_argument(f"--{name}", required=True, type=Path)
    options = parser.parse_args()
    if options.work.exists():
        shutil.rmtree(options.work)
    options.work.mkdir(parents=True)
    harness = TraceHarness(options)
    harness.prepare_service()
    failed = 0
    logs = options.work / LOG_FOLDER
    for name, check in (("routes", lambda: check_routes(harness, logs)),
                        ("unwritable log paths", lambda: check_unwritable(harness, logs / "bad")),
                        ("eight launchers, one log", lambda: check_concurrent(harness, logs / "shared"))):
        try:
            check()
            print(f"ok   {name}")
        except Failure as problem:
            failed += 1
            print(f"FAIL {name}: {problem}")
    harness.register("none")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
