#!/usr/bin/env python3
"""The run trace end to end: the real launcher under Wine, with
KORVALEN_LAUNCHER_LOG naming a log file, on the service route, the shell route
and a fallback from a failing service, into a folder whose name has spaces and
letters outside ASCII; log paths written with "/" or in double quotes; log
paths that cannot be written; eight launchers at once into one log; a log
whose turn another process holds for longer than a run waits; and the
access the launcher's log handle was opened with, which must allow what
LockFileEx documents (read or write access) and never writing in place. Every
run must end exactly as without a trace."""

import argparse
import concurrent.futures
import re
import shutil
import sys
import time
from pathlib import Path

from run_scenarios import Failure, Harness, add_harness_options, read_record
from wine import windows_path

MANIFEST = (b"<?xml version=\"1.0\"?>\r\n<kvatoms>\r\n"
            b"  <InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
            b"  <DPCodeName>CODE</DPCodeName>\r\n"
            b"  <atom>core.xml</atom>\r\n</kvatoms>\r\n")
FILES = {"korvalen-17-acme-de/kvatoms.xml": MANIFEST,
         "setup/core.xml": b"<RequiresCurrentUserCredentials>false<\r\n"}
ARGUMENTS = " /dp CODE /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"
MUI_FILES = {"korvalen-17-acme-mui/kvatoms.xml": MANIFEST,
             "setup/core.xml": b"<RequiresCurrentUserCredentials>false<\r\n"}
MUI_ARGUMENTS = " /dp CODE /locale de ..\\korvalen-17-acme-mui\\kvatoms.xml"
FILE_READ_DATA, FILE_WRITE_DATA, FILE_APPEND_DATA = 0x1, 0x2, 0x4
LINE = re.compile(r"pid (\d+) \+(\d+)ms ([^\r\n]*)\n")
LOG_FOLDER = "log folder \u00dcbersetzung \u65e5\u672c"


class TraceHarness(Harness):
    def traced_run(self, name, log, exit_code, service=None, files=FILES, arguments=ARGUMENTS):
        """One launch with the trace going to `log` (a Windows path, or None
        for no trace); returns the run's root folder."""
        scenario = {"name": name, "files": files, "installer_exit": exit_code,
                    "expect": {"exit": exit_code, "arguments": arguments,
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
    if not path.exists():
        raise Failure(f"no log was written at {path}")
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
            # The registration read names the server registered, as it is.
            r"^RegQueryValueExW \(default value, 1040 bytes offered\): 0 ERROR_SUCCESS, \d+ "
            r"bytes, server: .*fake_launch_service\.exe.*$",
            r"^CoCreateInstance: 0x00000000 S_OK$",
            r"^LaunchProcess asked to start \".*\\setup\\setup\.exe\" with arguments "
            + re.escape(f'"{ARGUMENTS}"') + r" in \".*\" \(path and directory given in double "
            r"quotes\), for process \d+$",
            r"^LaunchProcess: 0x00000000 S_OK, process handle 0x[0-9A-F]{8}",
            r"^stage 9 launch: the service started the installer$",
            r"^waiting for process \d+, without a time limit, dispatching messages$",
            r"^CoWaitForMultipleHandles: 0x00000000 S_OK$",
            r"^GetExitCodeProcess: exit code 3010 \(0x00000BC2\)$",
            r"^exit status 3010 \(0x00000BC2\), the installer's exit code, KVL0001$"]),
        ("shell_route", None, 0xC0000005, [
            r"RegOpenKeyExW .*: 2 ERROR_FILE_NOT_FOUND$",
            r"^stage 9 launch: the process-launch service is not registered$",
            r"^ShellExecuteExW asked to open \".*\\setup\\setup\.exe\" with parameters "
            + re.escape(f'"{ARGUMENTS}"') + r" in \".*\"$",
            r"^ShellExecuteExW: started, process handle 0x[0-9A-F]{8}$",
            r"^exit status 3221225477 \(0xC0000005\), the installer's exit code, KVL0001$"]),
        ("service_fails", "fail", 7, [
            r"^LaunchProcess: 0x80004005 E_FAIL$",
            r"^stage 9 launch: trying the shell route$",
            r"^stage 9 launch: the shell started the installer$",
            r"^exit status 7 \(0x00000007\), the installer's exit code, KVL0001$"]),
    ]
    for name, service, code, wanted in cases:
        log = folder / f"{name}.log"
        root = harness.traced_run(name, windows_path(log), code, service)
        lines = facts(log)
        expect_said(lines, [
            r"^korvalen launcher \d+\.\d+\.\d+\.\d+, started \d{4}-\d\d-\d\dT[0-9:.]+Z \(UTC\)$",
            # Values that end their line are written as they are.
            r"^own path: [^\"]*prefix-17-acme-de\.exe$",
            r"^command line: [^{]*prefix-17-acme-de\.exe\"?( .*)?$",
            r"^GetModuleFileNameW: [^\"]*prefix-17-acme-de\.exe$",
            r"^stage 5 manifest location: try 1 \"korvalen-17-acme-de\\kvatoms\.xml\": opened",
            r"^stage 8 credential scan: line 1 <RequiresCurrentUserCredentials> \"false\"",
            # Wine's own ntdll tells its version; it runs the 32-bit launcher
            # in WOW64.
            r"^machine: Windows \d+\.\d+ build \d+.*, 64-bit Windows \(WOW64.*\), "
            r"(not )?elevated, running under Wine \S+$",
            *wanted], name)
        # The trace leaves the launcher where it was started.
        expect_said(lines, [rf"^current directory: {re.escape(windows_path(root / 'dist'))}$"], name)
        # The process waited on is the installer's.
        installer = read_record(next((root / "dist").rglob("received.txt")))["process_id"]
        expect_said(lines, [rf"^waiting for process {installer}, without a time limit"], name)
        if len({pid for pid, _, _ in lines}) != 1:
            raise Failure(f"{name}: lines of several processes")
        times = [ms for _, ms, _ in lines]
        if times != sorted(times):
            raise Failure(f"{name}: times go backwards: {times}")


def check_failed_opens_and_log_spellings(harness: TraceHarness, folder: Path):
    """A manifest location that does not open carries the system's error; a
    log path written with "/" and one in double quotes are both used."""
    folder.mkdir(parents=True, exist_ok=True)
    for name, spell in (("slashes", lambda p: p.replace("\\", "/")),
                        ("quoted", lambda p: f'"{p}"')):
        log = folder / f"{name}.log"
        harness.traced_run(f"spelling_{name}", spell(windows_path(log)), 5, files=MUI_FILES,
                           arguments=MUI_ARGUMENTS)
        expect_said(facts(log), [
            # The package folder of try 1 is not there: the path is not found.
            r"^CreateFileW \".*\\korvalen-17-acme-de\\kvatoms\.xml\": failed, error 3 "
            r"ERROR_PATH_NOT_FOUND$",
            r"^stage 5 manifest location: try 1 \"korvalen-17-acme-de\\kvatoms\.xml\": does not open",
            r"^stage 5 manifest location: try 2 \"korvalen-17-acme-mui\\kvatoms\.xml\": opened",
            r"^exit status 5 \(0x00000005\), the installer's exit code, KVL0001$"], name)


def check_log_access(harness: TraceHarness, folder: Path, probe: Path):
    """The access of the launcher's handle to its log, read from inside Wine
    while the launcher waits: LockFileEx needs a handle with read or write
    access, and writing in place (FILE_WRITE_DATA) would let writes land
    anywhere but at the end."""
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "access.log"
    scenario = {"name": "log_access", "files": FILES}
    root = harness.lay_out(scenario)
    installer = harness.folder_of(scenario, root) / "setup" / "setup.exe"
    shutil.copyfile(probe, installer)
    harness.register("none")
    harness.wine.env["KORVALEN_LAUNCHER_LOG"] = windows_path(log)
    try:
        code, _ = harness.run_launcher(scenario, root)
    finally:
        harness.wine.env.pop("KORVALEN_LAUNCHER_LOG", None)
    report = (installer.parent / "log_access.txt").read_text() if code == 0 else ""
    if code != 0 or not report.strip().endswith("handles=1"):
        raise Failure(f"the probe found no single log handle (exit {code:#x}): {report!r}")
    access = int(re.search(r"access=0x([0-9A-F]{8})", report).group(1), 16)
    if not access & (FILE_READ_DATA | FILE_WRITE_DATA):
        raise Failure(f"the log handle has access {access:#010x}: without read or write "
                      "access, LockFileEx fails on Windows")
    if access & FILE_WRITE_DATA or not access & FILE_APPEND_DATA:
        raise Failure(f"the log handle has access {access:#010x}: it must append, never "
                      "write in place")
    lines = facts(log)
    if not lines or not lines[-1][2].startswith("exit status 0 "):
        raise Failure(f"the traced run's log is not complete: {lines[-1:]}")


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


def check_turn_held(harness: TraceHarness, folder: Path, holder: Path):
    """Another process holds the log's turn for longer than a run waits for
    it: the run ends as without a trace, and its only line says that the
    trace stops and why."""
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "held.log"
    held = folder / "held.log.held"
    held.unlink(missing_ok=True)
    holding = harness.wine.start(holder, [windows_path(log), "8000"], folder, folder / "holder")
    try:
        deadline = time.monotonic() + 60
        while not held.exists():
            if holding.poll() is not None or time.monotonic() > deadline:
                raise Failure(f"the turn holder did not take the turn (exit {holding.poll()})")
            time.sleep(0.1)
        harness.traced_run("turn_held", windows_path(log), 3010)
    finally:
        holding.wait(timeout=120)
    lines = facts(log)
    if len(lines) != 1 or not re.fullmatch(
            r"the trace stops here: another process held the log's turn longer than the 2000 ms "
            r"this run waits for turns in all; \d+ lines not written; the run goes on untraced",
            lines[0][2]):
        raise Failure(f"the log of a run that never had the turn: {lines}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_harness_options(parser)
    parser.add_argument("--probe", required=True, type=Path, help="log_access_probe.exe")
    parser.add_argument("--holder", required=True, type=Path, help="log_turn_holder.exe")
    options = parser.parse_args()
    if options.work.exists():
        shutil.rmtree(options.work)
    options.work.mkdir(parents=True)
    harness = TraceHarness(options)
    harness.prepare_service()
    failed = 0
    logs = options.work / LOG_FOLDER
    for name, check in (("log handle access", lambda: check_log_access(harness, logs / "access",
                                                                        options.probe)),
                        ("routes", lambda: check_routes(harness, logs)),
                        ("failed opens, log paths with / and in quotes",
                         lambda: check_failed_opens_and_log_spellings(harness, logs / "spelling")),
                        ("unwritable log paths", lambda: check_unwritable(harness, logs / "bad")),
                        ("eight launchers, one log", lambda: check_concurrent(harness, logs / "shared")),
                        ("the log's turn held by another", lambda: check_turn_held(
                            harness, logs / "held", options.holder))):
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
