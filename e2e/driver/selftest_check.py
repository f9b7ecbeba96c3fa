"""kvselftest.exe under Wine, three ways:

  table    the whole scenario table, with the launcher under the API rules
           verifier (with --verifier): it must exit 0, fail nothing, pass every scenario that
           Wine can stage, and write JUnit XML that says the same;
  broken   the broken launcher in the real one's place: the scenarios its
           faults touch must fail by name, a control scenario must pass;
  occupied the real service's class already registered (by the stand-in's own
           /RegServer): kvselftest must refuse to run and leave it as it was;
  killed   a run killed while the stand-in service is registered and a drive
           letter is mapped, then a second run: the second one must clean up
           what the first left and leave nothing behind.

and three ways that it removes only what it made:

  work_folder  --work naming a folder of the user's, the kit's folder as ".",
           a path with "..", a drive root, a folder with an old-style marker
           and one with a forged journal: each refused (status 2) with
           nothing in it changed; an empty folder used and kept;
  markers  a killed run's journal whose registration someone else then
           replaced, and journals planted in the temporary folder: refused,
           the other registration untouched, nothing of the planter's gone;
  broken_off  a run that runs out of memory, and one that faults: status 2
           and one sentence, never a verdict, and nothing left for good;
  adversary  rounds (--rounds) of a run while this process creates files and
           folders in its folders and beside them and plants journals, at
           random moments: all of them, and all that was there before, stay
           as they were, and the run leaves only folders that hold them.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from scenarios import load_table
from wine import Failure, add_wine_options, windows_path, wine_from_options

CLASS_KEY = r"Software\Classes\CLSID\{3540DE9F-C4F7-4A44-B371-369C08D0A5B0}"
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) skipped$", re.MULTILINE)
RUN_SECONDS = 600


class Check:
    def __init__(self, options):
        self.wine = wine_from_options(options)
        self.options = options
        self.work = options.work.resolve()
        self.work.mkdir(parents=True, exist_ok=True)

    def selftest(self, name, *arguments, work=None):
        """Runs kvselftest.exe to its end; its status and standard output."""
        work = work or self.work / name
        options = ["--work", windows_path(work), *arguments]
        status = self.wine.run(self.options.selftest, options, cwd=self.work,
                               log_stem=self.work / name, seconds=RUN_SECONDS)
        return status, (self.work / f"{name}.out").read_text("utf-8", "replace")

    @staticmethod
    def lines(output, word):
        return {m.group(1): m.group(2) or "" for m in
                re.finditer(rf"^{word} ([^:\n]+)(?:: (.*))?$", output, re.MULTILINE)}

    def table(self):
        junit = self.work / "table.xml"
        verifier = self.options.verifier
        status, output = self.selftest(
            "table", "--junit", windows_path(junit),
            *(["--verifier", windows_path(verifier.parent)] if verifier else []))
        summary = SUMMARY.search(output)
        if status != 0 or not summary:
            raise Failure(f"kvselftest exited with {status}; see {self.work}/table.out")
        passed, failed, skipped = map(int, summary.groups())
        table = load_table()
        # What Wine cannot stage natively: the Wine driver's own scenarios,
        # real Windows' scenarios, and the drive-letter mapping.
        not_here = {s["name"] for s in table
                    if "wine_only" in s or "windows_only" in s or "drive" in s}
        passes = self.lines(output, "PASS")
        skips = self.lines(output, "SKIP")
        wanted = {s["name"] for s in table} - not_here
        if set(passes) != wanted or set(skips) != not_here or failed:
            raise Failure(f"passed {sorted(set(passes) ^ wanted)} differ from the table, "
                          f"skipped {sorted(set(skips) ^ not_here)} differ; see table.out")
        if "left on this machine: nothing" not in output:
            raise Failure("the run left something on the machine; see table.out")
        ran_under = ", under the API rules verifier (" if verifier else ", run directly (no --verifier"
        if ran_under not in (output.splitlines() or [""])[0]:
            raise Failure(f"the first line does not say {ran_under.strip(', (')!r}; see table.out")
        suite = ElementTree.parse(junit).getroot()
        counts = (int(suite.get("tests")), int(suite.get("failures")), int(suite.get("skipped")))
        if counts != (passed + failed + skipped, failed, skipped):
            raise Failure(f"JUnit counts {counts} against {passed} {failed} {skipped}")
        print(f"table: {passed} passed, {skipped} skipped" + (", verifier clean" if verifier else ""))

    def broken(self):
        faults = ["launcher_path_of_259_characters", "file_name_parameters"]
        control = "no_manifest"
        status, output = self.selftest("broken", "--launcher", windows_path(self.options.broken),
                                       *[part for name in faults + [control]
                                         for part in ("--only", name)])
        failures = self.lines(output, "FAIL")
        if status != 1 or set(failures) != set(faults) or control not in self.lines(output, "PASS"):
            raise Failure(f"the broken launcher gave status {status}, failures {sorted(failures)}")
        if "exit code 0x00000103, expected 0x00000001" not in failures[faults[0]]:
            raise Failure(f"the 260+ path was not caught: {failures[faults[0]]}")
        if "working_directory" not in failures[faults[1]]:
            raise Failure(f"the working directory was not caught: {failures[faults[1]]}")
        print("broken launcher: caught in " + ", ".join(faults))

    def registered(self) -> bool:
        for view in ("/reg:32", "/reg:64"):
            for hive in ("HKLM", "HKCU"):
                status = self.wine.run("reg", ["query", f"{hive}\\{CLASS_KEY}", view],
                                       cwd=self.work, log_stem=self.work / "reg-query")
                if status == 0:
                    return True
        return False

    def occupied(self):
        service = self.options.selftest.parent / "fake_launch_service.exe"

        def command(option):
            status = self.wine.run(service, [option], cwd=self.work,
                                   log_stem=self.work / f"occupied{option.replace('/', '-')}")
            if status != 0:
                raise Failure(f"fake_launch_service {option} failed with status {status}")

        command("/RegServer")
        try:
            status, _ = self.selftest("occupied", "--only", "file_name_parameters")
            said = (self.work / "occupied.err").read_text("utf-8", "replace")
            if status != 2 or "the process-launch service is registered" not in said:
                raise Failure(f"status {status} with the service registered; see occupied.err")
            if not self.registered():
                raise Failure("the registration that was there is gone")
        finally:
            command("/UnregServer")
        if self.registered():
            raise Failure("/UnregServer left the class registered")
        print("occupied: refused, and the registration was left as it was")

    def killed(self):
        scenario = "service_route_at_drive_root"
        work = self.work / "killed-work"
        if work.exists():
            shutil.rmtree(work)
        run = self.wine.start(self.options.selftest,
                              ["--work", windows_path(work), "--only", scenario,
                               "--hold-ms", "120000"],
                              cwd=self.work, log_stem=self.work / "killed-first")
        deadline = time.monotonic() + 120
        lines = []
        while not (any(line.startswith("+registry ") for line in lines)
                   and any(line.startswith("+drive ") for line in lines)):
            if run.poll() is not None or time.monotonic() > deadline:
                raise Failure("the first run never registered the service and mapped a drive")
            time.sleep(0.2)
            lines = journal_lines(work)
        pid = lines[0].split()[3]
        # Ended by its Windows process id: no handler of its own runs.
        self.wine.run("taskkill", ["/F", "/PID", pid], cwd=self.work,
                      log_stem=self.work / "killed-taskkill")
        try:
            run.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the killed run did not end")
        if not self.registered() or not journal_lines(work):
            raise Failure("the killed run left no registration to clean up: the test shows nothing")

        status, output = self.selftest("killed-second", "--only", scenario, work=work)
        expected = ["an earlier run did not finish:", "removed the service registration",
                    "removed the drive mapping", "removed the folders it left",
                    "left on this machine: nothing"]
        missing = [text for text in expected if text not in output]
        if status != 0 or missing:
            raise Failure(f"second run: status {status}, missing {missing}; see killed-second.out")
        if self.registered():
            raise Failure("the service registration is still there after the second run")
        if list(work.iterdir()):
            raise Failure(f"{work} still holds {sorted(p.name for p in work.iterdir())}")
        dosdevices = sorted(p.name for p in (self.wine.prefix / "dosdevices").iterdir())
        if [name for name in dosdevices if name not in ("c:", "z:", "com1")]:
            raise Failure(f"drive links left in the prefix: {dosdevices}")
        print("killed run: the second run removed " + json.dumps(
            [line.strip() for line in output.splitlines() if line.startswith("  removed")]))

    # --- what is not the run's own stays as it was ---

    def refuse(self, name, work, cwd=None, deep=True):
        """Runs kvselftest on WORK, which it must refuse (status 2, one
        sentence) without changing anything there (with DEEP false, in its
        top folder only)."""
        look = (lambda folder: snapshot(folder)) if deep else \
            (lambda folder: sorted(p.name for p in Path(folder).iterdir()))
        before = look(work if isinstance(work, Path) else cwd)
        arguments = ["--work", work if isinstance(work, str) else windows_path(work),
                     "--only", "no_manifest"]
        status = self.wine.run(self.options.selftest, arguments, cwd=cwd or self.work,
                               log_stem=self.work / name, seconds=RUN_SECONDS)
        said = (self.work / f"{name}.err").read_text("utf-8", "replace")
        if status != 2 or "is not empty" not in said:
            raise Failure(f"{name}: status {status}, said {said.strip()!r}")
        after = look(work if isinstance(work, Path) else cwd)
        if after != before:
            raise Failure(f"{name}: what was there changed")

    def work_folder(self):
        base = self.work / "work-folder"
        if base.exists():
            shutil.rmtree(base)
        kit = base / "kit"
        (kit / "proof").mkdir(parents=True)
        for name in ("kvlaunch.exe", "readme.txt"):
            (kit / name).write_text(f"{name} of the kit\n")
        sentinel = base / "with-sentinel"
        (sentinel / "inside").mkdir(parents=True)
        (sentinel / "sentinel.txt").write_text("the user's file\n")
        (sentinel / "inside" / "notes.txt").write_text("more of the user's\n")
        old_marker = base / "old-marker"
        old_marker.mkdir()
        (old_marker / "kvselftest-run.txt").write_text("pid 1\nregistry HKLM only\n")
        # A folder named as a run's, with a journal that no run wrote.
        forged = base / "forged" / "kvselftest-0123456789abcdef"
        forged.mkdir(parents=True)
        (forged / "kvselftest-run.txt").write_text(
            "run 0123456789abcdef pid 4242\n+registry HKLM 32 0123456789abcdef\n"
            f"+file 00000000-00000000-00000001 {windows_path(sentinel / 'sentinel.txt')}\n")
        (forged / "kept.txt").write_text("not kvselftest's\n")
        cases = [
            ("work-nonempty", sentinel),
            ("work-dot-in-kit", ".", kit),
            ("work-dotdot", windows_path(kit / "proof") + "\\..", kit),
            ("work-old-marker", old_marker),
            ("work-forged-journal", forged.parent),
            ("work-drive-root", "C:\\", self.wine.prefix / "drive_c", False),
        ]
        for case in cases:
            self.refuse(*case)
        # An empty folder is used, and stays: only the run's own folder in it goes.
        empty = base / "empty"
        empty.mkdir()
        status, output = self.selftest("work-empty", "--only", "no_manifest", work=empty)
        if status != 0 or "left on this machine: nothing" not in output or not empty.is_dir() \
                or list(empty.iterdir()):
            raise Failure(f"work-empty: status {status}; see work-empty.out")
        print("work folder: refused " + ", ".join(case[0] for case in cases)
              + "; an empty one used and kept")

    def markers(self):
        """Someone else's registration with an earlier run's stale journal, a
        forged one and one planted in the temporary folder: refused, the
        registration untouched."""
        service = self.options.selftest.parent / "fake_launch_service.exe"
        scenario = "service_route"
        work = self.work / "markers-work"
        if work.exists():
            shutil.rmtree(work)
        # A genuine journal, left by a run killed while registered.
        run = self.wine.start(self.options.selftest,
                              ["--work", windows_path(work), "--only", scenario,
                               "--hold-ms", "120000"],
                              cwd=self.work, log_stem=self.work / "markers-first")
        deadline = time.monotonic() + 120
        while not any(line.startswith("+registry ") for line in journal_lines(work)):
            if run.poll() is not None or time.monotonic() > deadline:
                raise Failure("the first run never registered the service")
            time.sleep(0.2)
        lines = journal_lines(work)
        self.wine.run("taskkill", ["/F", "/PID", lines[0].split()[3]], cwd=self.work,
                      log_stem=self.work / "markers-taskkill")
        run.wait(60)
        # Someone else then registers the class in its place.
        for hive in ("HKLM", "HKCU"):
            for view in ("/reg:32", "/reg:64"):
                for key in SERVICE_KEYS:
                    self.wine.run("reg", ["delete", f"{hive}\\{key}", "/f", view], cwd=self.work,
                                  log_stem=self.work / "markers-reg-delete")
        self.wine.run(service, ["/RegServer"], cwd=self.work,
                      log_stem=self.work / "markers-regserver")
        temp_planted = None
        try:
            status, _ = self.selftest("markers-stale", "--only", scenario, work=work)
            said = (self.work / "markers-stale.err").read_text("utf-8", "replace")
            if status != 2 or "the process-launch service is registered" not in said:
                raise Failure(f"stale journal: status {status}; see markers-stale.err")
            if not self.registered():
                raise Failure("stale journal: someone else's registration is gone")
            # The planted line, in the temporary folder the tool uses
            # when no --work is given.
            temp = self.temp_folder()
            temp_planted = temp / "kvselftest-00000000deadbeef"
            temp_planted.mkdir(parents=True, exist_ok=True)
            (temp_planted / "kvselftest-run.txt").write_text(
                "run 00000000deadbeef pid 1\n+registry HKLM 32 00000000deadbeef\n"
                "+registry HKLM only 00000000deadbeef\n")
            (temp / "kvselftest").mkdir(exist_ok=True)
            (temp / "kvselftest" / "kvselftest-run.txt").write_text("registry HKLM only\n")
            before = snapshot(temp)
            status = self.wine.run(self.options.selftest, ["--only", scenario], cwd=self.work,
                                   log_stem=self.work / "markers-planted", seconds=RUN_SECONDS)
            said = (self.work / "markers-planted.err").read_text("utf-8", "replace")
            if status != 2 or "the process-launch service is registered" not in said:
                raise Failure(f"planted marker: status {status}; see markers-planted.err")
            if not self.registered():
                raise Failure("planted marker: someone else's registration is gone")
            lost = set(before) - set(snapshot(temp))
            if lost:
                raise Failure(f"planted marker: {sorted(lost)} gone from the temporary folder")
        finally:
            self.wine.run(service, ["/UnregServer"], cwd=self.work,
                          log_stem=self.work / "markers-unregserver")
            if temp_planted:
                shutil.rmtree(temp_planted, ignore_errors=True)
                shutil.rmtree(temp_planted.parent / "kvselftest", ignore_errors=True)
        # With the class free again, the stale journal's folder is cleaned up
        # (its registration is gone, so there is none to remove).
        status, output = self.selftest("markers-after", "--only", scenario, work=work)
        if status != 0 or "removed the folders it left" not in output \
                or "removed the service registration" in output:
            raise Failure(f"after: status {status}; see markers-after.out")
        print("markers: a stale and a planted one refused, someone else's registration kept")

    def broken_off(self):
        """A run that runs out of memory, and one that faults, while the
        stand-in is registered: each ends with status 2 and one sentence,
        never a verdict; the first removes what it made, the second leaves it
        to the next run."""
        work = self.work / "broken-off"
        if work.exists():
            shutil.rmtree(work)
        for kind, sentence in (("memory", "kvselftest: out of memory: the run stopped"),
                               ("fault", "kvselftest: stopped by an unexpected fault")):
            status, output = self.selftest(f"broken-off-{kind}", "--only", "service_route",
                                           "--break-with", kind, work=work)
            said = (self.work / f"broken-off-{kind}.err").read_text("utf-8", "replace")
            lines = said.strip().splitlines()
            if status != 2 or len(lines) != 1 or not lines[0].startswith(sentence) \
                    or SUMMARY.search(output):
                raise Failure(f"{kind}: status {status}, said {said.strip()!r}")
            left = work.exists() and list(work.iterdir())
            if kind == "memory" and (self.registered() or left):
                raise Failure("out of memory: the run left its registration or folder")
        if not self.registered():
            raise Failure("the faulting run left no registration: the test shows nothing")
        status, output = self.selftest("broken-off-after", "--only", "no_manifest", work=work)
        if status != 0 or "removed the service registration" not in output \
                or self.registered() or list(work.iterdir()):
            raise Failure(f"after the fault: status {status}; see broken-off-after.out")
        print("broken off: status 2 and one sentence; what the fault left removed by the next run")

    def temp_folder(self) -> Path:
        users = self.wine.prefix / "drive_c" / "users"
        for name in (os.environ.get("USER", ""), "root"):
            if name and (users / name / "Temp").is_dir():
                return users / name / "Temp"
        temps = sorted(users.glob("*/Temp"))
        if not temps:
            raise Failure("the prefix has no user's temporary folder")
        return temps[0]

    def adversary(self):
        """Rounds of a run that another process disturbs: it creates files
        and folders in the run's folders and beside them, and plants a
        journal, at random moments. After each: everything it made and
        everything that was there before is as it was, and nothing of the
        run is left but folders that hold what the other process made."""
        base = self.work / "adversary"
        if base.exists():
            shutil.rmtree(base)
        outside = base / "outside"
        outside.mkdir(parents=True)
        (outside / "sentinel.txt").write_text("outside the work folder\n")
        scenarios = ["no_manifest", "service_route", "file_name_parameters"]
        for round_number in range(self.options.rounds):
            chance = random.Random(round_number)
            work = base / f"round-{round_number}" / "work"
            before = snapshot(base)
            run = self.wine.start(
                self.options.selftest,
                ["--work", windows_path(work), "--hold-ms", str(chance.randint(200, 1500)),
                 *[part for name in scenarios for part in ("--only", name)]],
                cwd=self.work, log_stem=self.work / f"adversary-{round_number}")
            made = {}
            while run.poll() is None:
                time.sleep(chance.uniform(0.02, 0.3))
                try:
                    folders = [p for p in work.rglob("*") if p.is_dir()]
                except OSError:
                    folders = []  # not made yet, or going
                choice = chance.random()
                if folders and choice < 0.6:
                    target = chance.choice(folders) / f"other-{len(made)}.txt"
                elif folders and choice < 0.8:
                    target = chance.choice(folders) / f"other-{len(made)}" / "inner.txt"
                elif work.exists() and choice < 0.9:
                    target = work / f"kvselftest-{chance.getrandbits(64):016x}" / \
                        "kvselftest-run.txt"
                else:
                    target = work.parent / f"beside-{len(made)}.txt"
                try:
                    target.parent.mkdir(parents=True, exist_ok=True)
                    planted = target.name == "kvselftest-run.txt"
                    text = (f"run {target.parent.name[11:]} pid 1\n+registry HKCU 32 x\n"
                            if planted else f"made by the other {target}\n")
                    target.write_text(text)
                    made[target] = text
                except OSError:
                    pass  # the folder went meanwhile
            status = run.wait()
            output = (self.work / f"adversary-{round_number}.out").read_text("utf-8", "replace")
            if status not in (0, 1) or not SUMMARY.search(output):
                raise Failure(f"round {round_number}: status {status}; "
                              f"see adversary-{round_number}.out")
            lost = [str(path) for path, text in made.items()
                    if not path.is_file() or path.read_text() != text]
            if lost:
                raise Failure(f"round {round_number}: the other process's files are gone or "
                              f"changed: {lost[:3]}")
            after = snapshot(base)
            changed = [path for path, facts in before.items() if after.get(path) != facts]
            if changed:
                raise Failure(f"round {round_number}: what was there before changed: {changed[:3]}")
            # Of the run, only folders that hold what the other process made.
            for path in work.rglob("*") if work.exists() else []:
                if path.is_file() and path not in made:
                    raise Failure(f"round {round_number}: the run left {path}")
                if path.is_dir() and not any(p in made for p in path.rglob("*")):
                    raise Failure(f"round {round_number}: the run left the folder {path}")
            if self.registered():
                raise Failure(f"round {round_number}: the service registration is left")
            print(f"adversary round {round_number}: status {status}, {len(made)} things made "
                  "by the other process, all kept")


SERVICE_KEYS = [CLASS_KEY, r"Software\Classes\Interface\{F349007D-4D30-41F9-89A3-60EC4EEE1FCD}",
                r"Software\Classes\TypeLib\{CD875282-2BFE-4380-B8D3-3732E735D2A1}"]


def journal_lines(work: Path):
    """The lines of the journal of the run folder in WORK, if there is one."""
    for journal in sorted(work.glob("kvselftest-*/kvselftest-run.txt")) if work.exists() else []:
        return journal.read_text("utf-8").splitlines()
    return []


def snapshot(folder: Path):
    """Every file and folder below FOLDER with its content's digest and
    modification time."""
    facts = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_symlink() or not path.exists():
            continue
        stat = path.stat()
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else "folder"
        facts[path] = (digest, stat.st_mtime_ns if path.is_file() else 0)
    return facts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    parser.add_argument("check", nargs="+",
                        choices=["table", "broken", "occupied", "killed", "work_folder",
                                 "markers", "broken_off", "adversary"])
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the adversary check")
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--selftest", required=True, type=Path, help="kvselftest.exe")
    parser.add_argument("--broken", type=Path, help="broken_launcher.exe")
    options = parser.parse_args()
    check = Check(options)
    failed = 0
    for name in options.check:
        try:
            getattr(check, name)()
        except Failure as failure:
            failed += 1
            print(f"FAIL {name}: {failure}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
