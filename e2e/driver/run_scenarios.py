"""Runs the end-to-end scenarios of the table (e2e/scenarios.json) that need
Wine's own staging, with the real launcher under Wine, and checks every
outcome; kvselftest.exe runs the others (--all runs them here too, every one
whose command line Wine can build). The harness here also serves the
other Wine checks (many launchers, the run trace).

Each scenario gets its own directory under --work, holding the launcher's
directory ("dist", also the working directory of the run) and the logs. The
launcher is started by the exit-code runner, which reports its full 32-bit
exit code; the recording installer reports the command line and working
directory it received; the stand-in service records each call it gets.

Scenarios without the service run side by side first, with the service
neither registered nor running. The service scenarios then run one at a
time against one copy of the service, whose registration changes only
between them.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import sys
import time
from pathlib import Path

from installer_record import read_record
from scenarios import INSTALLER, arguments_of, load_table, stageable, wine_driven
from wine import (Failure, add_wine_options, command_line_from_arguments, windows_path,
                  wine_from_options)

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from check_pe import PeFile  # noqa: E402

LAUNCH_SECONDS = 60
SERVER_WAIT_SECONDS = 30
REGISTRATION_ORDER = {"32": 0, "long": 1, "64": 2, "none": 3}
TRACE_VARIABLE = "KORVALEN_LAUNCHER_LOG"
TRACE_HEAD = re.compile(r"^pid \d+ \+\d+ms ")
TRACE_PID = re.compile(r"process \d+")
TRACE_HANDLE = re.compile(r"(handle |GetProcessId |GetProcessIdOfThread )0x000(?!00000)[0-9A-F]{5}")


# The API rules each program breaks under the verifier: none for the launcher;
# the careless launcher loads by bare name before restricting its DLL search.
PROGRAM_RULES = {"launcher": (), "careless": ("DLL-BARE-NAME", "DLL-BEFORE-RESTRICTION")}


def read_events(path: Path) -> list:
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text("utf-8").splitlines() if line.strip()]


def planted_loads(folders, image: str, imports) -> list:
    """The marker DLL's records of loads into the process of IMAGE that count:
    every load after start-up, and start-up loads under the name of a DLL
    that IMAGE imports itself (Wine's own DLLs import others at start-up,
    which no program can prevent)."""
    counted = []
    wanted = {name.lower() for name in imports}
    pattern = re.compile(r"pid=(\d+) load=(static|dynamic) image=(.*) dll=(.*)")
    for folder in folders:
        log = folder / "marker_loads.txt"
        if not log.exists():
            continue
        for line in log.read_text("utf-8", "replace").splitlines():
            match = pattern.fullmatch(line)
            if not match:
                raise Failure(f"unreadable marker record {line!r} in {log}")
            _, load, loaded_by, dll = match.groups()
            name = dll.rsplit("\\", 1)[-1].lower()
            if loaded_by.lower() == image.lower() and (load == "dynamic" or name in wanted):
                counted.append(line)
    return counted


def trace_problems(wanted, log: Path, directory: str) -> list:
    """WANTED, the lines the run trace must hold in this order, against the
    trace in LOG: each line without its "pid N +Nms " head, with the
    launcher's folder written as <dir>, each process id after "process " as
    <pid> and each handle value from 1 to 0xFFFFF after "handle " or a
    GetProcessId call as <handle>; lines in between are let be, but the last
    one listed must end the trace."""
    if not log.exists():
        return ["no run trace written"]
    lines = [TRACE_HANDLE.sub(r"\1<handle>", TRACE_PID.sub(
                 "process <pid>", TRACE_HEAD.sub("", line).replace(directory, "<dir>")))
             for line in log.read_text("utf-8", "replace").splitlines()]
    at = 0
    for line in wanted:
        try:
            at = lines.index(line, at) + 1
        except ValueError:
            return [f"run trace line {line!r} missing (in order); see {log}"]
    if wanted and at != len(lines):
        return [f"run trace line {lines[at]!r} after the last one listed; see {log}"]
    return []


def runner_exit_code(log: Path):
    text = log.read_text("utf-8", "replace") if log.exists() else ""
    match = re.search(r"exit_code=(\d+) hex=0x[0-9A-F]{8}", text)
    return int(match.group(1)) if match else None


class Harness:
    def __init__(self, options):
        self.wine = wine_from_options(options)
        self.work = options.work.resolve()
        self.launcher = options.launcher
        self.installer = options.installer
        self.runner = options.runner
        self.service_build = options.service
        self.programs = {"launcher": options.launcher, "careless": options.careless}
        self.marker = options.marker
        self.service_dir = self.work / "_service"
        self.service_exe = self.service_dir / "fake_launch_service.exe"
        self.registration = None

    # --- layout -----------------------------------------------------------

    @staticmethod
    def launcher_name(scenario) -> str:
        return scenario.get("launcher", "prefix-17-acme-de.exe")

    def launcher_folder(self, scenario, dist: Path) -> Path:
        """The launcher's directory: DIST, or the scenario's "directory" in
        it, behind as much padding as its "pad_to" length needs."""
        relative = Path(scenario.get("directory", ""))
        pad_to = scenario.get("pad_to")
        if pad_to is None:
            return dist / relative
        unpadded = len(windows_path(dist / relative)) + 1 + len(self.launcher_name(scenario))
        # Each padding folder adds its name and one backslash.
        missing = pad_to - unpadded
        if missing < 2:
            raise Failure(f"the work directory is too long to pad to {pad_to} characters")
        parts = []
        while missing > 0:
            take = min(missing, 101)
            if missing - take == 1:  # never leave a single character: it cannot be a folder
                take -= 1
            parts.append("p" * (take - 1))
            missing -= take
        return dist.joinpath(*parts) / relative

    def lay_out(self, scenario) -> Path:
        root = self.work / scenario["name"]
        if root.exists():
            shutil.rmtree(root)
        dist = root / "dist"
        folder = self.launcher_folder(scenario, dist)
        folder.mkdir(parents=True)
        shutil.copyfile(self.programs[scenario.get("program", "launcher")],
                        folder / self.launcher_name(scenario))
        for relative, content in scenario.get("files", {}).items():
            path = folder / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
        for relative in scenario.get("installers", ["setup/setup.exe"]):
            path = folder / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(self.installer, path)
            code = scenario.get("installer_exit", 0)
            (path.parent / "exit_code.txt").write_text(f"0x{code:08X}\n")
        for place in self.planting_folders(scenario, folder):
            for name in scenario["planted"]:
                shutil.copyfile(self.marker, place / name)
        if scenario.get("runner_directory"):
            (folder / scenario["runner_directory"]).mkdir(parents=True, exist_ok=True)
        if scenario.get("drive"):
            self.wine.map_drive(scenario["drive"], folder)
        return root

    @staticmethod
    def planting_folders(scenario, folder: Path) -> set:
        """Where the marker DLL goes: beside the launcher and each installer."""
        if not scenario.get("planted"):
            return set()
        installers = scenario.get("installers", ["setup/setup.exe"])
        return {folder, *((folder / relative).parent for relative in installers)}

    def folder_of(self, scenario, root: Path) -> Path:
        return self.launcher_folder(scenario, root / "dist")

    def windows_folder(self, scenario, root: Path) -> str:
        """The launcher's directory as Windows shows it, without a trailing
        backslash ("E:" for the root of drive E:)."""
        if scenario.get("drive"):
            return scenario["drive"] + ":"
        return windows_path(self.folder_of(scenario, root))

    def run_launcher(self, scenario, root: Path):
        folder = self.folder_of(scenario, root)
        launcher = self.windows_folder(scenario, root) + "\\" + self.launcher_name(scenario)
        arguments = scenario.get("arguments")
        if arguments is None:
            arguments = arguments_of(scenario.get("command_line", ""))
        overrides = ";".join(f"{name.removesuffix('.dll')}=n,b"
                             for name in scenario.get("planted", []))
        rules = PROGRAM_RULES[scenario.get("program", "launcher")]
        environment = None
        if "trace" in scenario:
            environment = {TRACE_VARIABLE: windows_path(root / "trace.txt")}
        started = time.monotonic()
        if scenario.get("start") == "short":
            # Started by Wine's own loader: only there does a program keep the
            # 8.3 name it was started through. Linux then sees the low 8 bits
            # of its exit code, which are all of it for codes below 256.
            short = self.short_path(launcher, root)
            # Not under the verifier: it starts the program with CreateProcessW,
            # which under Wine hands it its long name, and the scenario would
            # prove nothing.
            status = self.wine.run(short, arguments, cwd=folder, log_stem=root / "launcher",
                                   seconds=LAUNCH_SECONDS, environment=environment)
            code = None if status == 124 else status
        else:
            options = []
            if scenario.get("runner_directory"):
                options.append("--directory=" + self.windows_folder(scenario, root).rstrip("\\")
                               + "\\" + scenario["runner_directory"].replace("/", "\\"))
            status = self.wine.run(self.runner, [*options, launcher, *arguments], cwd=folder,
                                   log_stem=root / "runner", seconds=LAUNCH_SECONDS,
                                   dll_overrides=overrides, verify=len(options) + 1,
                                   expect_rules=rules, environment=environment)
            code = runner_exit_code(root / "runner.out")
        elapsed = time.monotonic() - started
        if status == 124:
            raise Failure(f"the launcher did not end within {LAUNCH_SECONDS} s")
        if code is None:
            raise Failure(f"the runner reported no exit code (status {status}); see {root}/runner.*")
        return code, elapsed

    def short_path(self, path: str, root: Path) -> str:
        self.wine.run(self.runner, ["--short-path", path], cwd=root, log_stem=root / "short")
        match = re.search(r"short_path=(.*)", (root / "short.out").read_text("utf-8", "replace"))
        if not match:
            raise Failure(f"no short path for {path}; see {root}/short.*")
        short = match.group(1).strip()
        if short.rsplit("\\", 1)[-1] == path.rsplit("\\", 1)[-1]:
            raise Failure(f"Wine gives {path} no 8.3 name of its own ({short})")
        return short

    def finish(self, scenario):
        if scenario.get("drive"):
            self.wine.unmap_drive(scenario["drive"])

    # --- checks -----------------------------------------------------------

    def check(self, scenario, root: Path, exit_code: int, calls: list, activations: int):
        expect = scenario["expect"]
        folder = self.folder_of(scenario, root)
        directory = self.windows_folder(scenario, root)
        problems = []
        if exit_code != expect["exit"]:
            problems.append(f"exit code {exit_code:#x}, expected {expect['exit']:#x}")

        records = sorted(folder.rglob("received.txt"))
        arguments = expect["arguments"]
        installer_exe = expect.get("installer_exe", INSTALLER)
        if arguments is None:
            if records:
                problems.append(f"an installer ran: {records[0]}")
        elif len(records) != 1:
            problems.append(f"expected one installer run, found {len(records)}")
        else:
            record = read_record(records[0])
            wanted = {
                "arguments": arguments,
                "command_line": f'"{directory}\\{installer_exe}" {arguments}',
                "working_directory": expect.get("working_directory", directory),
            }
            if "show_window" in expect:
                wanted["show_window"] = expect["show_window"]
            for field, value in wanted.items():
                if record.get(field) != value:
                    problems.append(f"installer {field} {record.get(field)!r}, expected {value!r}")
            runs = (records[0].parent / "runs.txt").read_text().splitlines()
            if len(runs) != 1:
                problems.append(f"the installer ran {len(runs)} times")

        called = expect.get("service_called", False)
        if len(calls) != (1 if called else 0):
            problems.append(f"{len(calls)} service calls recorded, expected {1 if called else 0}")
        elif called:
            call = calls[0]
            # The service is handed the installer's arguments, also where no
            # installer runs; the table gives them then.
            service_arguments = expect.get("service_arguments", arguments)
            if service_arguments is None:
                problems.append("the table gives no arguments for the service call")
            wanted = {
                "file": f'"{directory}\\{installer_exe}"',
                "arguments": service_arguments,
                "directory": expect.get("service_directory", f'"{directory}"'),
                "reserved1": 0,
                "reserved2": 0,
                # The caller process id names the launcher's own process.
                "callerImage": f"{directory}\\{self.launcher_name(scenario)}",
            }
            for field, value in wanted.items():
                if call.get(field) != value:
                    problems.append(f"service call {field} {call.get(field)!r}, expected {value!r}")
        activated = expect.get("service_activated", called)
        if not activated and activations:
            problems.append(f"the service was started {activations} time(s), expected never")
        if scenario.get("planted"):
            program = self.programs[scenario.get("program", "launcher")]
            image = f"{directory}\\{self.launcher_name(scenario)}"
            loads = planted_loads(self.planting_folders(scenario, folder), image,
                                  PeFile(program).imported_dlls())
            if expect["planted_loaded"] != bool(loads):
                problems.append(f"planted DLL loads {loads}, expected "
                                + ("some" if expect["planted_loaded"] else "none"))
        if "trace" in scenario:
            problems += trace_problems(scenario["trace"], root / "trace.txt", directory)
        if problems:
            raise Failure("; ".join(problems))

    # --- the service ------------------------------------------------------

    def prepare_service(self):
        if self.service_dir.exists():
            shutil.rmtree(self.service_dir)
        self.service_dir.mkdir(parents=True)
        shutil.copyfile(self.service_build, self.service_exe)

    def service_command(self, option: str):
        status = self.wine.run(self.service_exe, [option], cwd=self.service_dir,
                               log_stem=self.service_dir / f"command{option.replace('/', '-')}")
        if status != 0:
            raise Failure(f"fake_launch_service {option} failed with status {status}")

    def register(self, registration: str):
        if registration == self.registration:
            return
        self.service_command("/UnregServer")
        option = {"32": "/RegServer", "64": "/RegServer64", "long": "/RegServerLong"}
        if registration in option:
            self.service_command(option[registration])
        self.registration = registration

    def wait_for_servers(self, events_path: Path, deadline_seconds: float):
        """Waits until every server start recorded has its exit."""
        deadline = time.monotonic() + deadline_seconds
        while True:
            events = read_events(events_path)
            started = {e["pid"] for e in events if e["event"] == "start"}
            ended = {e["pid"] for e in events if e["event"] == "exit"}
            if started <= ended:
                return events
            if time.monotonic() > deadline:
                raise Failure(f"service process(es) {sorted(started - ended)} did not exit")
            time.sleep(0.1)

    def serve(self, service: dict, root: Path, run):
        """Calls RUN() with the stand-in service registered, told how to
        behave and (with "running") started, as SERVICE says (with "stay" too,
        the server started here ends only when told to); stops it and
        waits for every server process afterwards. Returns RUN's result, the
        service's events (also copied to ROOT/service_calls.jsonl), and
        whether a server started here outlived RUN (None without one)."""
        self.register(service.get("registration", "32"))
        events_path = self.service_dir / "calls.jsonl"
        stop_path = self.service_dir / "stop.txt"
        events_path.unlink(missing_ok=True)
        stop_path.unlink(missing_ok=True)
        (self.service_dir / "behaviour.txt").write_text(service["behaviour"] + "\n")

        server = None
        if service.get("running"):
            options = ["-Embedding", "/idle:60000"] + (["/stay"] if service.get("stay") else [])
            server = self.wine.start(self.service_exe, options,
                                     cwd=self.service_dir, log_stem=root / "server")
            deadline = time.monotonic() + SERVER_WAIT_SECONDS
            while not any(e["event"] == "start" for e in read_events(events_path)):
                if server.poll() is not None or time.monotonic() > deadline:
                    raise Failure("the service started by the test did not come up")
                time.sleep(0.1)
        try:
            result = run()
            outlived = None if server is None else server.poll() is None
        finally:
            stop_path.write_text("stop\n")
            try:
                events = self.wait_for_servers(events_path, SERVER_WAIT_SECONDS)
            finally:
                if server is not None:
                    server.wait(SERVER_WAIT_SECONDS)
                stop_path.unlink(missing_ok=True)
        if events_path.exists():
            shutil.copyfile(events_path, root / "service_calls.jsonl")
        return result, events, outlived

    def run_service_scenario(self, scenario):
        root = self.lay_out(scenario)

        def run():
            try:
                return self.run_launcher(scenario, root)
            finally:
                self.finish(scenario)

        (exit_code, elapsed), events, outlived = self.serve(scenario["service"], root, run)
        calls = [e for e in events if e["event"] == "call"]
        activations = sum(1 for e in events if e["event"] == "start") - (outlived is not None)
        self.check(scenario, root, exit_code, calls, activations)
        # A running server that the launcher must not use has to outlive the
        # run, or the scenario would prove nothing.
        if outlived is False and not scenario["expect"].get("service_called"):
            raise Failure("the running service ended before the launcher did")
        return elapsed

    def run_plain_scenario(self, scenario):
        root = self.lay_out(scenario)
        try:
            exit_code, elapsed = self.run_launcher(scenario, root)
        finally:
            self.finish(scenario)
        self.check(scenario, root, exit_code, [], 0)
        return elapsed

    # --- the harness itself -----------------------------------------------

    def check_command_line_model(self):
        """The expected command lines rest on how Wine turns Unix arguments
        into a command line; check that model on the recording installer."""
        root = self.work / "_command_line_model"
        if root.exists():
            shutil.rmtree(root)
        root.mkdir(parents=True)
        shutil.copyfile(self.installer, root / "setup.exe")
        arguments = ["/args", 'say "hi" there', "/oid", "99", "x  y", "a\\\"b", "", "t\\", "*.txt"]
        program = windows_path(root / "setup.exe")
        self.wine.run(self.runner, [program, *arguments], cwd=root, log_stem=root / "runner")
        record = read_record(root / "received.txt")
        wanted = command_line_from_arguments([program, *arguments])
        if record.get("command_line") != wanted:
            raise Failure(f"Wine built the command line {record.get('command_line')!r}, "
                          f"the driver expects {wanted!r}")


def add_harness_options(parser: argparse.ArgumentParser) -> None:
    add_wine_options(parser)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--launcher", required=True, type=Path)
    parser.add_argument("--installer", required=True, type=Path)
    parser.add_argument("--runner", required=True, type=Path)
    parser.add_argument("--service", required=True, type=Path)
    parser.add_argument("--marker", required=True, type=Path, help="planting_marker.dll")
    parser.add_argument("--careless", required=True, type=Path, help="careless_launcher.exe")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_harness_options(parser)
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--only", action="append", help="run only the scenarios named")
    parser.add_argument("--all", action="store_true",
                        help="every scenario the driver can stage, not only those that need Wine's "
                             "own staging (what kvselftest.exe runs natively, run here too)")
    options = parser.parse_args()

    harness = Harness(options)
    harness.work.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    results = []  # (name, error or None, seconds)

    try:
        harness.check_command_line_model()
    except Failure as failure:
        print(f"FAIL harness: {failure}")
        return 1

    chosen = [s for s in load_table() if (wine_driven(s) or options.all and stageable(s))
              and (not options.only or s["name"] in options.only)]
    plain = [s for s in chosen if not s.get("service")]
    service = [s for s in chosen if s.get("service")]
    service.sort(key=lambda s: REGISTRATION_ORDER[s["service"].get("registration", "32")])

    def attempt(run, scenario):
        try:
            return scenario["name"], None, run(scenario)
        except Failure as failure:
            return scenario["name"], str(failure), 0.0

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results += pool.map(lambda s: attempt(harness.run_plain_scenario, s), plain)
    if service:
        harness.prepare_service()
        try:
            for scenario in service:
                results.append(attempt(harness.run_service_scenario, scenario))
        finally:
            harness.service_command("/UnregServer")

    failed = 0
    for name, error, seconds in results:
        if error is None:
            print(f"PASS {name} ({seconds:.1f} s)")
        else:
            failed += 1
            print(f"FAIL {name}: {error}")
    print(f"all scenarios took {time.monotonic() - started:.0f} s")
    print(f"scenarios: {len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
