#!/usr/bin/env python3
"""Mutation testing of kvlaunch.exe: how many small faults in the launcher's
own sources the end-to-end runs catch.

  mutate.py list   [--only ID...] [--sample N]     the mutants, one id a line
  mutate.py run    [--only ID...] [--sample N] [--jobs N] [--work DIR] ...
  mutate.py docs   REPORT.json [--before BEFORE.json]   writes the figures
                                                  into docs/windows-rules.md

A mutant is one textual change of one line of a source that goes into
kvlaunch.exe (the files its objects are compiled from and the project's
headers they include; no test file), made by one operator of OPERATORS. Its
id is FILE:LINE:OPERATOR:INDEX (INDEX counts that operator's changes on that
line from the left), so ids stay the same from run to run as long as the
line does, and a sample can be named.

Each worker has its own copy of the source tree, configured once as a MinGW
build; a mutant is written into that copy, kvlaunch.exe alone is rebuilt
(ninja recompiles the objects that depend on the changed file and links),
and the file is put back. A mutant that does not compile is discarded; one
whose kvlaunch.exe is byte for byte the unmutated one is equivalent by
construction (no run can tell them apart) and is not run. Every other
mutant runs under Wine, in the worker's own prefix (made once, stopped at
the end):

  selftest  kvselftest.exe over the whole table, the launcher under the API
            rules verifier (what e2e_selftest runs);
  driver    e2e/driver/run_scenarios.py --all: every scenario of the table
            that the Wine driver can stage.

Each runner kills a mutant when a scenario fails (the report names them),
or times it out past --budget seconds. The report (WORK/report.json and
WORK/report.txt) counts, for each runner, killed, survived and timed out;
mutants listed in e2e/mutants/equivalent.txt count as equivalent, not as
survivors. `--expect-killed` makes the run fail unless every mutant run is
killed by both runners (the ctest of a fixed sample uses it).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
EQUIVALENT = ROOT / "e2e" / "mutants" / "equivalent.txt"
DOCS = ROOT / "docs" / "windows-rules.md"
BEGIN, END = "<!-- mutants begin -->", "<!-- mutants end -->"
SAMPLE_SEED = 34
# Folders whose files may go into kvlaunch.exe; anything else a kvlaunch
# object depends on (the compiler's and the system's headers, generated
# files) is not mutated.
SOURCE_FOLDERS = ("app/", "run/", "params/", "manifest/", "launch/", "platform/")


# --- operators -------------------------------------------------------------
#
# Each operator is a name and a function from a line to its mutated forms, in
# order from the left. Lines are taken as code: comment lines, preprocessor
# lines and the parts after "//" are left alone.

def spaced(old, new):
    pattern = re.compile(re.escape(f" {old} "))
    return lambda line: [line[:m.start()] + f" {new} " + line[m.end():]
                         for m in pattern.finditer(line)]


def regex(pattern, replace):
    compiled = re.compile(pattern)

    def apply(line):
        out = []
        for m in compiled.finditer(line):
            for new in replace(m):
                if new is not None and new != m.group(0):
                    out.append(line[:m.start()] + new + line[m.end():])
        return out
    return apply


def matching_paren(line, open_at):
    depth = 0
    for i in range(open_at, len(line)):
        if line[i] == "(":
            depth += 1
        elif line[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return None


def condition(value):
    """if/while conditions that close on the same line, replaced by VALUE."""
    pattern = re.compile(r"\b(if|while) \(")

    def apply(line):
        out = []
        for m in pattern.finditer(line):
            close = matching_paren(line, m.end() - 1)
            if close is not None:
                out.append(line[:m.end()] + value + line[close:])
        return out
    return apply


def and_operand(line):
    """Each operand of a top-level "&&" or "||" chain in a condition dropped."""
    out = []
    for m in re.finditer(r"\b(if|while|return) \(?", line):
        start = m.end()
        text = line[start:]
        depth, pieces, last = 0, [], 0
        for i, char in enumerate(text):
            if char in "([{":
                depth += 1
            elif char in ")]}":
                if depth == 0:
                    pieces.append((last, i))
                    break
                depth -= 1
            elif char == ";" and depth == 0:
                pieces.append((last, i))
                break
            elif depth == 0 and text.startswith((" && ", " || "), i):
                pieces.append((last, i))
                last = i + 4
        if len(pieces) < 2:
            continue
        for k, (a, b) in enumerate(pieces):
            if k + 1 < len(pieces):
                cut = (start + a, start + pieces[k + 1][0])  # this operand and its operator
            else:
                cut = (start + pieces[k - 1][1], start + b)  # the operator before, and this one
            out.append(line[:cut[0]] + line[cut[1]:])
    return out


CALL_STATEMENT = re.compile(r"^(\s*)(?!return\b|if\b|while\b|for\b|else\b|case\b|delete\b)"
                            r"[A-Za-z_][\w:.\->\[\]]*\(.*\);\s*$")


def drop_call(line):
    m = CALL_STATEMENT.match(line)
    if not m or "=" in line.split("(", 1)[0]:
        return []
    return [m.group(1) + "(void)0;"]


def literal_step(m):
    text = m.group(0)
    suffix = re.search(r"[uUlL]*$", text).group(0)
    digits = text[:len(text) - len(suffix)] if suffix else text
    base = 16 if digits.lower().startswith("0x") else 10
    value = int(digits, base)
    form = (lambda v: f"0x{v:0{len(digits) - 2}X}") if base == 16 else str
    out = [form(value + 1) + suffix]
    if value > 0:
        out.append(form(value - 1) + suffix)
    return out


CHARACTER_SWAPS = {" ": ["\\t"], "\\t": [" "], "\\r": ["\\n"], "\\n": ["\\r"],
                   "\\\\": ["/"], "/": ["\\\\"], "\\0": ["0"], '"': ["'"],
                   ".": [","], "-": ["_"], ":": [";"], "<": [">"], ">": ["<"]}


def character(m):
    prefix, body = m.group(1), m.group(2)
    swaps = CHARACTER_SWAPS.get(body)
    if swaps is None:
        if len(body) == 1 and body.isalpha():
            swaps = [body.swapcase()]
        elif len(body) == 1:
            swaps = [chr(ord(body) + 1)] if chr(ord(body) + 1) not in "'\\" else []
        else:
            swaps = []
    return [f"{prefix}'{s}'" for s in swaps]


OPERATORS = [
    ("lt-le", spaced("<", "<=")),
    ("le-lt", spaced("<=", "<")),
    ("gt-ge", spaced(">", ">=")),
    ("ge-gt", spaced(">=", ">")),
    ("eq-ne", spaced("==", "!=")),
    ("ne-eq", spaced("!=", "==")),
    ("and-or", spaced("&&", "||")),
    ("or-and", spaced("||", "&&")),
    ("cond-true", condition("true")),
    ("cond-false", condition("false")),
    ("drop-operand", and_operand),
    ("drop-not", regex(r"(?<![!=<>\w])!(?=[\w(*])", lambda m: [""])),
    ("drop-call", drop_call),
    ("true-false", regex(r"\btrue\b", lambda m: ["false"])),
    ("false-true", regex(r"\bfalse\b", lambda m: ["true"])),
    ("constant", regex(r"(?<![\w.'])(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*(?![\w.'])", literal_step)),
    ("plus-minus", spaced("+", "-")),
    ("minus-plus", spaced("-", "+")),
    ("character", regex(r"(L|u|)'(\\.|[^'\\])'", character)),
    ("swap-args", regex(r"\b(\w+)\(([\w.]+), ([\w.]+)\)",
                        lambda m: [f"{m.group(1)}({m.group(3)}, {m.group(2)})"])),
    ("wide-ansi", regex(r"\b([A-Z][A-Za-z]+)W(?=\()", lambda m: [m.group(1) + "A"])),
    ("code-page", regex(r"\bCP_(UTF8|ACP)\b",
                        lambda m: ["CP_ACP" if m.group(1) == "UTF8" else "CP_UTF8"])),
    ("break-continue", regex(r"\b(break|continue);", lambda m: [
        "continue;" if m.group(1) == "break" else "break;"])),
]


def code_part(line):
    """The line up to a "//" comment outside quotes; None for a line that is
    no code (comment, preprocessor, static_assert)."""
    stripped = line.lstrip()
    if not stripped or stripped.startswith(("//", "/*", "*", "#", "static_assert")):
        return None
    quote = None
    i = 0
    while i < len(line):
        char = line[i]
        if quote:
            if char == "\\":
                i += 1
            elif char == quote:
                quote = None
        elif char in "\"'":
            quote = char
        elif line.startswith("//", i):
            return line[:i]
        i += 1
    return line


def mutants_of(relative, text):
    """(id, line number, new line) of every mutant of one file."""
    lines = text.split("\n")
    in_comment = False
    for number, line in enumerate(lines, 1):
        if in_comment:
            if "*/" in line:
                in_comment = False
            continue
        if line.lstrip().startswith("/*") and "*/" not in line:
            in_comment = True
            continue
        code = code_part(line)
        if code is None:
            continue
        rest = line[len(code):]
        for name, operator in OPERATORS:
            for index, new in enumerate(operator(code)):
                yield f"{relative}:{number}:{name}:{index}", number, new + rest


# --- the sources -----------------------------------------------------------

def launcher_sources(build: Path):
    """The project files kvlaunch.exe's objects are built from, found in
    ninja's dependency records of the configured build BUILD."""
    objects = sorted(str(p.relative_to(build))
                     for p in (build / "CMakeFiles" / "kvlaunch.dir").rglob("*.obj"))
    deps = subprocess.run(["ninja", "-C", str(build), "-t", "deps", *objects],
                          capture_output=True, text=True, check=True).stdout
    source_root = str(ROOT) + "/"
    files = set()
    for line in deps.splitlines():
        path = line.strip()
        if path.startswith(source_root):
            relative = path[len(source_root):]
            if relative.startswith(SOURCE_FOLDERS) and relative.endswith((".cpp", ".h", ".inc")):
                if "_test" not in relative and "/testing/" not in relative:
                    files.add(relative)
    return sorted(files)


def all_mutants(build: Path):
    mutants = []
    for relative in launcher_sources(build):
        text = (ROOT / relative).read_text("utf-8")
        for mutant_id, number, new in mutants_of(relative, text):
            mutants.append({"id": mutant_id, "file": relative, "line": number, "new": new})
    return mutants


def choose(mutants, only, sample):
    if only:
        wanted = set(only)
        chosen = [m for m in mutants if m["id"] in wanted]
        missing = wanted - {m["id"] for m in chosen}
        if missing:
            raise SystemExit(f"no such mutant (has the line changed?): {' '.join(sorted(missing))}")
        return chosen
    if sample:
        return sorted(random.Random(SAMPLE_SEED).sample(mutants, min(sample, len(mutants))),
                      key=lambda m: mutants.index(m))
    return mutants


def read_equivalents():
    if not EQUIVALENT.exists():
        return {}
    out = {}
    for line in EQUIVALENT.read_text("utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            mutant_id, _, reason = line.partition(" ")
            out[mutant_id] = reason.strip()
    return out


# --- running ---------------------------------------------------------------

def run_logged(command, log: Path, seconds=None, env=None, cwd=None):
    """Runs COMMAND in its own process group with its output in LOG; its
    status, or None when it outlived SECONDS (the group is then ended)."""
    with open(log, "wb") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                   start_new_session=True)
        try:
            return process.wait(seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None


def copy_sources(target: Path):
    def ignore(folder, names):
        return [n for n in names if Path(folder) == ROOT and n in ("build", ".git")]
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(ROOT, target, ignore=ignore, symlinks=True)


class Worker:
    def __init__(self, number, options):
        self.number = number
        self.options = options
        self.home = options.work / f"worker{number}"
        self.source = self.home / "src"
        self.build = self.source / "build" / "windows-i686"
        self.prefix = self.home / "prefix"
        self.baseline = None
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        LC_ALL="C.UTF-8")

    def log(self, name):
        return self.home / f"{name}.log"

    def prepare(self):
        self.home.mkdir(parents=True, exist_ok=True)
        stamp = self.home / "prepared"
        if not stamp.exists() or stamp.read_text() != source_stamp():
            copy_sources(self.source)
            if run_logged(["cmake", "--preset", "windows-i686"], self.log("configure"),
                          cwd=self.source) != 0:
                raise RuntimeError(f"worker {self.number}: configure failed, see {self.log('configure')}")
            stamp.write_text(source_stamp())
        if self.rebuild() is None:
            raise RuntimeError(f"worker {self.number}: the unmutated launcher does not build")
        self.baseline = digest(self.build / "kvlaunch.exe")
        if not (self.prefix / "drive_c").is_dir():
            status = run_logged([sys.executable, str(ROOT / "e2e/driver/prefix.py"), "setup",
                                 "--prefix", str(self.prefix)], self.log("prefix"))
            if status != 0:
                raise RuntimeError(f"worker {self.number}: no Wine prefix, see {self.log('prefix')}")

    def rebuild(self):
        status = run_logged(["cmake", "--build", str(self.build), "--target", "kvlaunch", "-j1"],
                            self.log("build"), seconds=600)
        return status == 0 or None

    def stop_wine(self):
        run_logged(["wineserver", "-k"], self.log("wineserver"), env=self.env, seconds=60)

    def run_mutant(self, mutant):
        path = self.source / mutant["file"]
        original = path.read_bytes()
        lines = original.decode("utf-8").split("\n")
        lines[mutant["line"] - 1] = mutant["new"]
        result = {"id": mutant["id"]}
        started = time.monotonic()
        try:
            path.write_bytes("\n".join(lines).encode("utf-8"))
            built = self.rebuild()
            if built:
                exe = self.home / "mutant" / "kvlaunch.exe"
                exe.parent.mkdir(exist_ok=True)
                shutil.copyfile(self.build / "kvlaunch.exe", exe)
        finally:
            path.write_bytes(original)
        result["build_seconds"] = round(time.monotonic() - started, 1)
        if not built:
            result["status"] = "not compiled"
            return result
        if digest(exe) == self.baseline:
            result["status"] = "identical"
            return result
        result["status"] = "run"
        result["selftest"] = self.selftest(exe)
        result["driver"] = self.driver(exe)
        result["seconds"] = round(time.monotonic() - started, 1)
        return result

    def tools(self):
        return self.options.work / "tools"

    def selftest(self, exe):
        tools = self.tools()
        work = self.home / "selftest"
        if work.exists():
            shutil.rmtree(work)
        status = run_logged(
            ["wine", str(tools / "kvselftest.exe"), "--work", "Z:" + str(work),
             "--launcher", "Z:" + str(exe), "--verifier", "Z:" + str(tools / "e2e")],
            self.log("selftest"), seconds=self.options.budget, env=self.env, cwd=self.home)
        return verdict(status, self.log("selftest"))

    def driver(self, exe):
        tools = self.tools()
        work = self.home / "driver"
        if work.exists():
            shutil.rmtree(work)
        status = run_logged(
            [sys.executable, str(self.source / "e2e/driver/run_scenarios.py"), "--all",
             "--jobs", "2", "--prefix", str(self.prefix), "--work", str(work),
             "--launcher", str(exe), "--installer", str(tools / "recording_installer.exe"),
             "--runner", str(tools / "exit_code_runner.exe"),
             "--service", str(tools / "fake_launch_service.exe"),
             "--marker", str(tools / "e2e/planting_marker.dll"),
             "--careless", str(tools / "e2e/careless_launcher.exe"),
             "--verifier", str(tools / "e2e/api_verifier.exe")],
            self.log("driver"), seconds=self.options.budget, env=self.env, cwd=self.home)
        return verdict(status, self.log("driver"))


def verdict(status, log: Path):
    text = log.read_text("utf-8", "replace")
    failed = re.findall(r"^FAIL ([^:\s]+)", text, re.MULTILINE)
    if status is None:
        return {"outcome": "timed out", "failed": failed}
    if failed or status != 0:
        return {"outcome": "killed", "failed": failed or [f"status {status}"]}
    return {"outcome": "survived", "failed": []}


def digest(path: Path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def source_stamp():
    """What the workers' copies were made from: changed sources (a scenario
    added, a fixture changed) make them copy again."""
    h = hashlib.sha256()
    for path in sorted(ROOT.rglob("*")):
        relative = path.relative_to(ROOT)
        if relative.parts[0] in ("build", ".git") or not path.is_file():
            continue
        h.update(str(relative).encode() + b"\0" + path.read_bytes())
    return h.hexdigest()


def ensure_tools(build: Path):
    status = run_logged(["cmake", "--build", str(build), "--target", "kvselftest", "exit_code_runner",
                         "planting_marker", "careless_launcher", "api_verifier", "api_rules",
                         "-j4"], build / "mutants-tools.log", seconds=900)
    if status != 0:
        raise SystemExit(f"building the test programs failed; see {build}/mutants-tools.log")


TOOLS = ("kvselftest.exe", "recording_installer.exe", "fake_launch_service.exe",
         "exit_code_runner.exe", "e2e/planting_marker.dll", "e2e/careless_launcher.exe",
         "e2e/api_verifier.exe", "e2e/api_rules.dll")


def snapshot_tools(build: Path, work: Path):
    """The test programs copied once for the whole run: rebuilding them
    (a scenario added) while it runs changes nothing it measures."""
    tools = work / "tools"
    if tools.exists():
        shutil.rmtree(tools)
    for name in TOOLS:
        (tools / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build / name, tools / name)


def summarise(results, equivalents):
    counts = {"generated": 0, "not compiled": 0, "identical": 0, "run": 0}
    runners = {r: {"killed": 0, "survived": 0, "timed out": 0, "equivalent": 0}
               for r in ("selftest", "driver")}
    survivors = {r: [] for r in runners}
    for result in results:
        counts["generated"] += 1
        counts[result["status"]] += 1
        if result["status"] != "run":
            continue
        for runner in runners:
            outcome = result[runner]["outcome"]
            if outcome == "survived" and result["id"] in equivalents:
                outcome = "equivalent"
            runners[runner][outcome] += 1
            if outcome == "survived":
                survivors[runner].append(result["id"])
    for runner, tally in runners.items():
        judged = tally["killed"] + tally["timed out"] + tally["survived"]
        tally["score"] = round(100.0 * (tally["killed"] + tally["timed out"]) / judged, 1) if judged else None
    return {"counts": counts, "runners": runners, "survivors": survivors}


def write_report(work: Path, results, equivalents, generated):
    summary = summarise(results, equivalents)
    summary["generated"] = generated
    report = {"summary": summary, "mutants": results}
    (work / "report.json").write_text(json.dumps(report, indent=1) + "\n")
    lines = [f"mutants generated: {generated}; run here: {summary['counts']['generated']}",
             f"  did not compile: {summary['counts']['not compiled']}",
             f"  executable identical to the launcher's: {summary['counts']['identical']}",
             f"  run: {summary['counts']['run']}"]
    for runner, tally in summary["runners"].items():
        lines.append(f"{runner}: {tally['killed']} killed, {tally['timed out']} timed out, "
                     f"{tally['survived']} survived, {tally['equivalent']} listed equivalent; "
                     f"score {tally['score']}%")
    for result in results:
        if result["status"] != "run":
            continue
        words = []
        for runner in ("selftest", "driver"):
            outcome = result[runner]
            text = outcome["outcome"]
            if outcome["failed"]:
                text += " by " + ",".join(outcome["failed"][:3])
            words.append(f"{runner} {text}")
        lines.append(f"{result['id']}: " + "; ".join(words))
    (work / "report.txt").write_text("\n".join(lines) + "\n")
    return summary


def run(options, mutants, generated):
    equivalents = read_equivalents()
    options.work.mkdir(parents=True, exist_ok=True)
    if not options.tools_built:
        ensure_tools(options.build)
    snapshot_tools(options.build, options.work)
    workers = [Worker(n, options) for n in range(max(1, min(options.jobs, len(mutants))))]
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(Worker.prepare, workers))
    # Run in a fixed pseudo-random order: a run stopped early has still
    # sampled every file and operator evenly.
    queue = list(mutants)
    random.Random(SAMPLE_SEED).shuffle(queue)
    lock = threading.Lock()
    results = []
    done_path = options.work / "results.jsonl"
    done_path.write_text("")

    def work(worker):
        try:
            while True:
                with lock:
                    if not queue:
                        return
                    mutant = queue.pop(0)
                result = worker.run_mutant(mutant)
                with lock:
                    results.append(result)
                    with open(done_path, "a") as out:
                        out.write(json.dumps(result) + "\n")
                    print(f"[{len(results)}/{len(mutants)}] {result['id']}: {describe(result)}",
                          flush=True)
                    if len(results) % 10 == 0:
                        write_report(options.work, ordered(results, mutants), equivalents, generated)
        finally:
            worker.stop_wine()

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(work, workers))
    write_report(options.work, ordered(results, mutants), equivalents, generated)
    print("\n".join((options.work / "report.txt").read_text().splitlines()[:6]))
    if options.expect_killed:
        alive = [r["id"] for r in results if r["status"] != "run"
                 or any(r[x]["outcome"] == "survived" for x in ("selftest", "driver"))]
        if alive:
            print("FAIL: not killed by both runners: " + " ".join(alive))
            return 1
    return 0


def ordered(results, mutants):
    rank = {m["id"]: i for i, m in enumerate(mutants)}
    return sorted(results, key=lambda r: rank[r["id"]])


def describe(result):
    if result["status"] != "run":
        return result["status"]
    return "; ".join(f"{r} {result[r]['outcome']}" + (f" ({','.join(result[r]['failed'][:2])})"
                                                       if result[r]["failed"] else "")
                     for r in ("selftest", "driver"))


# --- the figures in the docs -----------------------------------------------

def wine_driven_names():
    sys.path.insert(0, str(ROOT / "e2e" / "driver"))
    from scenarios import load_table, wine_driven
    return {s["name"] for s in load_table() if wine_driven(s)}


def tally(results, runner, equivalents, only_scenarios=None):
    """killed (timed out included), survived, equivalent for one runner; with
    ONLY_SCENARIOS, a kill counts only when one of them failed."""
    killed = survived = equivalent = 0
    for r in results:
        if r["status"] != "run":
            continue
        outcome = r[runner]
        dead = outcome["outcome"] == "timed out" or outcome["outcome"] == "killed" and (
            only_scenarios is None or any(name in only_scenarios for name in outcome["failed"]))
        if dead:
            killed += 1
        elif r["id"] in equivalents:
            equivalent += 1
        else:
            survived += 1
    return killed, survived, equivalent


def docs(report_path: Path, before_path: Path):
    """The figures block of docs/windows-rules.md. REPORT may hold only the
    mutants run again after the table grew: the others keep BEFORE's result
    (scenarios are only ever added or made stricter, so a kill stays one)."""
    equivalents = read_equivalents()
    after_results = json.loads(report_path.read_text())["mutants"]
    before = json.loads(before_path.read_text()) if before_path else None
    merged = {r["id"]: r for r in (before["mutants"] if before else [])}
    merged.update({r["id"]: r for r in after_results})
    after = list(merged.values())
    generated = (before or json.loads(report_path.read_text()))["summary"]["generated"]
    counts = {k: sum(1 for r in after if r["status"] == k) for k in ("not compiled", "identical", "run")}

    def figure(results, runner, only=None, listed=equivalents):
        killed, survived, equivalent = tally(results, runner, listed, only)
        judged = killed + survived
        score = f"{100.0 * killed / judged:.1f}%" if judged else "-"
        return f"{killed} of {judged} killed ({score}), {survived} survived"

    rows = ["| runner | before (the table as it was) | after |", "|---|---|---|"]
    old = before["mutants"] if before else None
    own = wine_driven_names()
    for runner, label, only in (("selftest", "`kvselftest.exe` (whole table, verifier on)", None),
                                ("driver", "`run_scenarios.py --all`", None),
                                ("driver", "`run_scenarios.py` (its Wine-staged scenarios only)", own)):
        rows.append(f"| {label} | {figure(old, runner, only) if old else '-'} | "
                    f"{figure(after, runner, only)} |")
    text = "\n".join([
        BEGIN,
        f"Mutants generated: {generated}. Run through the harness (a fixed shuffled sample): "
        f"{len(after)}; did not compile: {counts['not compiled']}; kvlaunch.exe identical to "
        f"the launcher's: {counts['identical']}; run under Wine: {counts['run']}, of which "
        f"{sum(1 for r in after if r['status'] == 'run' and r['id'] in equivalents)} are listed "
        f"equivalent (`e2e/mutants/equivalent.txt`, {len(equivalents)} lines) and left out of "
        "both columns. Killed counts timed out runs too.",
        "",
        *rows,
        END])
    page = DOCS.read_text("utf-8")
    if BEGIN in page:
        head, rest = page.split(BEGIN, 1)
        page = head + text + rest.split(END, 1)[1]
    else:
        page = page.rstrip("\n") + "\n\n" + text + "\n"
    DOCS.write_text(page, "utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["list", "run", "docs"])
    parser.add_argument("report", nargs="?", type=Path, help="docs: the report.json to show")
    parser.add_argument("--before", type=Path, help="docs: the report.json of the earlier table")
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "windows-i686",
                        help="the configured MinGW build whose test programs run the mutants")
    parser.add_argument("--work", type=Path, default=ROOT / "build" / "mutants")
    parser.add_argument("--only", nargs="+", default=[], metavar="ID")
    parser.add_argument("--only-file", type=Path, help="ids to run, one a line (# comments)")
    parser.add_argument("--sample", type=int, help="a fixed pseudo-random sample of N mutants")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--budget", type=int, default=240,
                        help="seconds each runner may take for one mutant")
    parser.add_argument("--expect-killed", action="store_true",
                        help="fail unless both runners kill every mutant run")
    parser.add_argument("--tools-built", action="store_true",
                        help="the test programs in --build are built already (ctest)")
    options = parser.parse_args()
    if options.action == "docs":
        docs(options.report, options.before)
        return 0
    options.work = options.work.resolve()
    options.build = options.build.resolve()
    if not (options.build / "build.ninja").exists():
        raise SystemExit(f"{options.build} is no configured build: cmake --preset windows-i686 first")
    only = list(options.only)
    if options.only_file:
        only += [line.split()[0] for line in options.only_file.read_text().splitlines()
                 if line.strip() and not line.startswith("#")]
    mutants = all_mutants(options.build)
    chosen = choose(mutants, only, options.sample)
    if options.action == "list":
        for m in chosen:
            print(f"{m['id']}\t{m['new'].strip()}")
        print(f"{len(chosen)} of {len(mutants)} mutants", file=sys.stderr)
        return 0
    return run(options, chosen, len(mutants))


if __name__ == "__main__":
    sys.exit(main())
