#!/usr/bin/env python3
"""kvmedia against an adversary that changes the tree under it.

Each round (one seed of a fixed list) lays out a description with its
sources, then runs `kvmedia build` (and `check`) while a second actor, at a
random moment, swaps sources for links to a sentinel file outside the
description's folder or for FIFOs, moves a source folder away and links it,
puts files and folders at --out, beside it and in the staging folder, starts
a second build to the same place, or kills the build. Then it checks:

- no run hangs (a FIFO never blocks one) and none ends by a crash;
- at most one build to a folder says "Built", and what it built verifies;
- everything that was there before (but what the adversary itself swapped),
  and everything the adversary made, is still there with its content;
- the sentinel's content appears in no file a build wrote;
- a failed build leaves no staging folder of its own (one holding only what
  others put in it may stay), and no folder it made above --out that is empty;
- a staging folder a killed build left is removed by the next build, which
  says so.

`verify` is run on a built medium whose files the adversary turned into
links to twins of their own bytes outside the medium, folders into links,
files into FIFOs: it must never pass, nor hang.

Runs kvmedia natively, or kvmedia.exe under Wine (--wine, --prefix).
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

SEEDS = [11, 23, 37, 41, 53, 67, 79, 83, 97, 101, 113, 127]
TIMEOUT = 60  # seconds for one run: far beyond any run here; a hang fails
SENTINEL_MARK = b"KVMEDIA-ADVERSARY-SENTINEL-"


class Runner:
    """How kvmedia is started: natively, or under Wine."""

    def __init__(self, options):
        self.kvmedia = str(options.kvmedia)
        self.wine = options.wine
        self.env = dict(os.environ)
        if self.wine:
            self.env.update(WINEPREFIX=str(options.prefix), WINEDEBUG="-all", WINEARCH="win64",
                            WINEDLLOVERRIDES="mscoree=d;mshtml=d", LC_ALL="C.UTF-8")
            self.env.pop("DISPLAY", None)

    def _tool(self, name, *arguments, seconds=120):
        tool = str(Path(self.wine).with_name(name)) if "/" in self.wine else name
        return subprocess.run([tool, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True, timeout=seconds).returncode

    def hold_wine(self):
        """Under Wine: the prefix (this run's own) booted with its wineserver
        and Wine's own services started here, in a session of their own, and
        kept for the whole run. Else the first kvmedia.exe after the server
        went idle would start them as its children, and killing that build's
        process group would kill them under the check that runs beside it,
        which then never ends."""
        if not self.wine:
            return
        Path(self.env["WINEPREFIX"]).mkdir(parents=True, exist_ok=True)
        self._tool("wineserver", "-k", seconds=60)
        self._tool("wineserver", "-w", seconds=60)
        if self._tool("wineserver", "-p", seconds=60) != 0:
            raise RuntimeError("the prefix's wineserver did not start")
        if self._tool("wineboot", "-i", seconds=300) != 0:
            raise RuntimeError("wineboot -i failed for the prefix")

    def release_wine(self):
        """Under Wine: the prefix's wineserver stopped, with what it kept."""
        if self.wine:
            self._tool("wineserver", "-k", seconds=60)

    def path(self, path: Path) -> str:
        if not self.wine:
            return str(path)
        return "Z:" + str(Path(os.path.abspath(path))).replace("/", "\\")

    def start(self, arguments, log: Path):
        command = [self.kvmedia, *arguments]
        if self.wine:
            command = [self.wine, *command]
        out = open(f"{log}.out", "wb")
        err = open(f"{log}.err", "wb")
        try:
            return subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, start_new_session=True)
        finally:
            out.close()
            err.close()


class Round:
    def __init__(self, runner: Runner, work: Path, seed: int, launcher: Path):
        self.runner, self.work, self.seed = runner, work, seed
        self.random = random.Random(seed)
        self.launcher = launcher
        self.problems = []
        self.swapped = set()   # paths (relative to work) the adversary changed on purpose
        self.made = {}         # relative path -> bytes (None for a folder) the adversary made
        self.staging_drops = set()  # names dropped into a staging folder
        self.runs = []         # (name, Popen, log stem, started)
        self.killed = False
        self.dropped = []      # files dropped in a staging folder

    # -- the tree ---------------------------------------------------------
    def lay_out(self):
        shutil.rmtree(self.work, ignore_errors=True)
        source = self.work / "source"
        (source / "sub").mkdir(parents=True)
        (self.work / "outside").mkdir()
        sentinel = SENTINEL_MARK + self.random.randbytes(32).hex().encode() + b"\n"
        (self.work / "outside" / "sentinel.bin").write_bytes(sentinel * 4096)
        (self.work / "outside" / "data.bin").write_bytes(sentinel * 4096)
        shutil.copyfile(self.launcher, source / "kvlaunch.exe")
        (source / "setup.exe").write_bytes(b"MZ the installer" + self.random.randbytes(1 << 16))
        files = []
        for index in range(4):
            (source / f"data-{index}.bin").write_bytes(self.random.randbytes(12 << 20))
            files.append({"source": f"data-{index}.bin", "path": f"setup\\data-{index}.bin"})
        (source / "sub" / "data.bin").write_bytes(self.random.randbytes(1 << 20))
        files.append({"source": "sub/data.bin", "path": "setup\\sub.bin"})
        description = {
            "launcher": "kvlaunch.exe",
            "packages": [{"prefix": "prefix", "oid": "17", "brand": "acme", "locale": "de",
                          "installer": {"source": "setup.exe", "path": "setup\\setup.exe"},
                          "codeName": "acme-demo"}],
            "files": files,
        }
        (source / "media.json").write_text(json.dumps(description, indent=2), "utf-8")
        # A folder beside --out's that a user keeps files in, half of the time.
        if self.random.random() < 0.5:
            (self.work / "new").mkdir()
            (self.work / "new" / "user.txt").write_bytes(b"the user's own file\n")
        self.out = self.work / "new" / "m1"
        self.before = snapshot(self.work)

    # -- the runs ---------------------------------------------------------
    def start(self, name, arguments):
        log = self.work / f"run-{name}"
        process = self.runner.start(arguments, log)
        self.runs.append((name, process, log, time.monotonic()))
        return process

    def build(self, name):
        return self.start(name, ["build", self.runner.path(self.work / "source" / "media.json"),
                                 "--out", self.runner.path(self.out)])

    def wait_all(self):
        for name, process, log, started in self.runs:
            try:
                process.wait(timeout=max(1, TIMEOUT - (time.monotonic() - started)))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                self.problems.append(f"{name} did not end within {TIMEOUT} s (it hangs)")

    def result(self, name):
        for run_name, process, log, _ in self.runs:
            if run_name == name:
                out = Path(f"{log}.out").read_bytes().decode("utf-8", "replace")
                err = Path(f"{log}.err").read_bytes().decode("utf-8", "replace")
                return process.returncode, out, err
        raise KeyError(name)

    # -- the adversary ----------------------------------------------------
    def act(self, action):
        source = self.work / "source"
        rel = lambda path: str(path.relative_to(self.work))  # noqa: E731
        if action == "link-source":
            target = source / f"data-{self.random.randrange(4)}.bin"
            temporary = source / ".swap-link"
            temporary.symlink_to(self.work / "outside" / "sentinel.bin")
            os.replace(temporary, target)
            self.swapped.add(rel(target))
        elif action == "fifo-source":
            target = source / f"data-{self.random.randrange(4)}.bin"
            temporary = source / ".swap-fifo"
            os.mkfifo(temporary)
            os.replace(temporary, target)
            self.swapped.add(rel(target))
        elif action == "link-folder":
            if (source / "sub").is_symlink():
                return
            os.rename(source / "sub", source / "sub-moved")
            (source / "sub").symlink_to(self.work / "outside", target_is_directory=True)
            self.swapped.update({"source/sub", "source/sub/data.bin"})
            self.made["source/sub-moved/data.bin"] = self.before["source/sub/data.bin"][1]
        elif action == "file-at-out":
            self.make_file(self.out, b"a file put at --out\n")
        elif action == "folder-at-out":
            # Made aside and moved there whole: never into a built medium.
            aside = self.work / "aside"
            aside.mkdir()
            (aside / "mine.txt").write_bytes(b"put in --out\n")
            try:
                os.rename(aside, self.out)
            except OSError:
                shutil.rmtree(aside)
                return
            self.made[str(self.out.relative_to(self.work))] = None
            self.made[str((self.out / "mine.txt").relative_to(self.work))] = hashlib.sha256(
                b"put in --out\n").hexdigest()
        elif action == "file-beside":
            self.make_folder(self.out.parent)
            self.make_file(self.out.parent / f"beside-{self.random.randrange(1000)}.txt",
                           b"beside --out\n")
        elif action == "file-in-staging":
            for staging in sorted(self.out.parent.glob(".m1.kvmedia-staging-*")):
                name = f"dropped-{self.random.randrange(1000)}.txt"
                if self.make_file(staging / name, b"dropped in the staging folder\n"):
                    # Moved along when the build moves its folder into place.
                    self.made.pop(rel(staging / name))
                    self.staging_drops.add(name)
                    self.dropped.append(staging / name)
                break
        elif action == "second-build":
            self.build("second")
        elif action == "kill-build":
            process = self.runs[0][1]
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                self.killed = True

    def make_file(self, path: Path, data: bytes) -> bool:
        try:
            with open(path, "xb") as file:
                file.write(data)
        except OSError:
            return False
        self.made[str(path.relative_to(self.work))] = hashlib.sha256(data).hexdigest()
        return True

    def make_folder(self, path: Path) -> bool:
        try:
            path.mkdir()
        except OSError:
            return False
        self.made[str(path.relative_to(self.work))] = None
        return True

    # -- the invariants ---------------------------------------------------
    def check(self, built_names):
        now = snapshot(self.work)
        for path, entry in self.before.items():
            if path in self.swapped or any(path.startswith(s + "/") for s in self.swapped):
                continue
            if now.get(path) != entry:
                self.problems.append(f"{path}, there before the build, is gone or changed")
        for path, digest in self.made.items():
            found = now.get(path)
            kind = "folder" if digest is None else "file"
            if found is None or found[0] != kind or (digest and found[1] != digest):
                self.problems.append(f"{path}, which the adversary made, is gone or changed")
        for path in self.dropped:
            if not path.is_file() and not (self.out / path.name).is_file():
                self.problems.append(f"{path.name}, dropped in the staging folder, is gone")
        # The sentinel's bytes nowhere but where the adversary put them.
        for path, (kind, _) in now.items():
            if kind == "file" and not path.startswith("outside/") and not path.startswith("run-"):
                if SENTINEL_MARK in (self.work / path).read_bytes():
                    self.problems.append(f"{path} holds the sentinel's bytes: it was read")
        built = [name for name in built_names if self.result(name)[0] == 0]
        if len(built) > 1:
            self.problems.append(f"{len(built)} builds to one folder said Built")
        for name in built_names:
            status, out, err = self.result(name)
            # An --out that is there already when the build starts (another
            # build's medium, the adversary's files) is a wrong argument.
            if status == 2 and err.startswith("kvmedia: refused: --out "):
                continue
            if status not in (0, 1) and not (name == "first" and self.killed):
                self.problems.append(f"{name} ended with {status}: {err.strip()}")
            if status == 0 and not out.startswith("Built "):
                self.problems.append(f"{name} ended with 0 without saying Built: {out!r}")
            if status == 1 and not any(line.startswith("kvmedia: ") for line in err.splitlines()):
                self.problems.append(f"{name} failed without its sentence: {err!r}")
        if built:
            self.verify_built()
        # Staging folders left: only one holding what another program put in
        # it, or one the killed build left.
        for staging in self.out.parent.glob(".m1.kvmedia-staging-*") if self.out.parent.is_dir() else []:
            inside = {p.name for p in staging.iterdir()}
            if not (inside & self.staging_drops) and not self.killed:
                self.problems.append(f"the staging folder {staging.name} was left: {sorted(inside)}")
        new = self.work / "new"
        if (new.is_dir() and not any(new.iterdir()) and "new" not in self.before
                and "new" not in self.made and not self.killed):
            self.problems.append("new/, made by a failed build and empty, was left")

    def verify_built(self):
        process = self.start("verify-built", ["verify", self.runner.path(self.out), "--json"])
        self.wait_all()
        status, out, err = self.result("verify-built")
        if status == 0:
            return
        try:
            extra = set(json.loads(out).get("extra", []))
        except ValueError:
            extra = {"?"}
        # What the adversary dropped in the staging folder before the move
        # is in the medium now; nothing else may differ.
        if not extra or not extra <= self.staging_drops:
            self.problems.append(f"a medium that was built does not verify: {out}{err}")


def snapshot(root: Path):
    """Every entry below ROOT, no link followed: path -> (kind, digest)."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder) / name
            relative = str(path.relative_to(root))
            if relative.startswith("run-"):
                continue
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                entries[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(status.st_mode):
                entries[relative] = ("folder", None)
            elif stat.S_ISREG(status.st_mode):
                entries[relative] = ("file", hashlib.sha256(path.read_bytes()).hexdigest())
            else:
                entries[relative] = ("special", None)
    return entries


SPOILERS = ["link-source", "fifo-source", "link-folder", "file-at-out", "folder-at-out",
            "second-build", "kill-build", None]
BYSTANDERS = ["file-beside", "file-in-staging"]


def build_round(runner, base: Path, seed: int, launcher: Path, span: float):
    """One build (and a check) with one spoiler at a random moment, which
    may make it fail, and bystanders that put files where its own are,
    once its staging folder is there."""
    work = base / f"build-{seed}"
    current = Round(runner, work, seed, launcher)
    current.lay_out()
    spoiler = current.random.choice(SPOILERS)
    bystanders = current.random.sample(BYSTANDERS, current.random.randint(0, 2))
    actions = bystanders + ([spoiler] if spoiler else [])
    current.build("first")
    current.start("check", ["check", runner.path(work / "source" / "media.json")])
    deadline = time.monotonic() + span
    while (time.monotonic() < deadline and current.runs[0][1].poll() is None
           and not any(current.out.parent.glob(".m1.kvmedia-staging-*"))):
        time.sleep(0.002)
    time.sleep(current.random.uniform(0, span / 10))
    for action in bystanders:
        current.act(action)
    if spoiler:
        time.sleep(current.random.uniform(0, span / 3))
        current.act(spoiler)
    current.wait_all()
    names = ["first"] + (["second"] if spoiler == "second-build" else [])
    current.check(names)
    if current.killed:
        # The next build takes the dead build's staging folder back.
        left = sorted(current.out.parent.glob(".m1.kvmedia-staging-*"))
        left = [s for s in left if not ({p.name for p in s.iterdir()} & current.staging_drops)]
        current.build("after-kill")
        current.wait_all()
        status, out, err = current.result("after-kill")
        for staging in left:
            if staging.exists():
                current.problems.append(f"{staging.name}, left by the killed build, was not "
                                        "removed by the next one")
            elif f"removed {runner.path(staging)}" not in err and "removed " not in err:
                current.problems.append(f"the next build did not say it removed {staging.name}")
        if status not in (0, 1) and not (status == 2 and err.startswith("kvmedia: refused: --out ")):
            current.problems.append(f"the build after the kill ended with {status}: {err}")
    if os.environ.get("KVMEDIA_ADVERSARY_VERBOSE"):
        print(f"round {seed}: {actions}: first ended with {current.result('first')[0]}")
    status, _, err = current.result("check")
    if status not in (0, 1):
        current.problems.append(f"check ended with {status}: {err.strip()}")
    return [f"round {seed} ({', '.join(actions)}): {p}" for p in current.problems]


def verify_round(runner, base: Path, seed: int, launcher: Path):
    """A medium verified after the adversary changed it: never a pass."""
    work = base / f"verify-{seed}"
    current = Round(runner, work, seed, launcher)
    current.lay_out()
    current.build("first")
    current.wait_all()
    if current.result("first")[0] != 0:
        return [f"verify round {seed}: the medium could not be built: {current.result('first')[2]}"]
    medium = current.out
    twin = work / "outside" / "twin"
    twin.mkdir()
    change = current.random.choice(["file-link", "folder-link", "fifo"])
    target = medium / "setup" / "data-0.bin"
    if change == "file-link":
        shutil.copyfile(target, twin / "data-0.bin")
        target.unlink()
        target.symlink_to(twin / "data-0.bin")
    elif change == "folder-link":
        shutil.move(str(medium / "setup"), str(twin / "setup"))
        (medium / "setup").symlink_to(twin / "setup", target_is_directory=True)
    else:
        target.unlink()
        os.mkfifo(target)
    current.start("verify", ["verify", runner.path(medium), "--json"])
    current.wait_all()
    status, out, err = current.result("verify")
    if status != 1:
        current.problems.append(f"verify of a medium with a {change} ended with {status}: {out}{err}")
    return [f"verify round {seed} ({change}): {p}" for p in current.problems]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kvmedia", type=Path, required=True)
    launcher = parser.add_mutually_exclusive_group(required=True)
    launcher.add_argument("--launcher", type=Path, help="the launcher to copy")
    launcher.add_argument("--write-launcher", type=Path,
                          help="a program that writes a launcher to the file it is given")
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--wine", help="run kvmedia.exe under this Wine")
    parser.add_argument("--prefix", type=Path, help="the Wine prefix")
    parser.add_argument("--rounds", type=int, default=len(SEEDS), help="how many of the seeds")
    options = parser.parse_args()
    options.work = options.work.resolve()
    runner = Runner(options)
    runner.hold_wine()
    try:
        return run_rounds(runner, options)
    finally:
        runner.release_wine()


def run_rounds(runner, options) -> int:
    shutil.rmtree(options.work, ignore_errors=True)
    options.work.mkdir(parents=True)
    if options.write_launcher:
        options.launcher = options.work / "kvlaunch.exe"
        subprocess.run([str(options.write_launcher), str(options.launcher)], check=True)

    # How long one build takes here, so that the adversary's moments fall
    # within it.
    calibration = Round(runner, options.work / "calibration", 0, options.launcher)
    calibration.lay_out()
    started = time.monotonic()
    calibration.build("first")
    calibration.wait_all()
    span = time.monotonic() - started
    if calibration.result("first")[0] != 0:
        print(f"the calibration build failed: {calibration.result('first')[2]}")
        return 1

    problems = []
    for seed in SEEDS[:options.rounds]:
        problems += build_round(runner, options.work, seed, options.launcher, span)
    for seed in SEEDS[:max(1, options.rounds // 3)]:
        problems += verify_round(runner, options.work, seed, options.launcher)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{options.rounds} rounds against the adversary held (a build takes {span:.2f} s)")
    shutil.rmtree(options.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
