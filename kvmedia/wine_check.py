#!/usr/bin/env python3
"""kvmedia.exe and the real launcher under Wine.

Each valid description of the table below is built by kvmedia.exe into a
medium; every launcher of that medium is then run through exit_code_runner.exe
and the recording installer must receive exactly the argument string this
table expects (written out here, not taken from kvmedia), run in the medium's
folder, and the launcher must end with the installer's exit code. The medium
must verify, and a copy with one changed byte must fail verification naming
that file. The files of one medium are the standard SHA-256 examples: its
SHA256SUMS must give their standard digests. A source of 600 MiB (sparse)
must be copied whole and listed with its SHA-256. Each refused description
must end kvmedia.exe with 1, name the
member in its one-sentence refusal, and leave nothing at --out. A description
nested too deep, and one that exhausts the program's memory, must end it with
2 and its own last line.
"""

import argparse
import copy
import hashlib
import json
import os
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e" / "driver"))
from wine import Wine, add_wine_options, parse_path_options, wine_from_options, windows_path  # noqa: E402
from installer_record import read_record  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parent))
import failure_check  # noqa: E402

INSTALLER_EXIT = 3010
EPOCH = 1700000000
EXIT_CODE_FILE = {"source": "exit_code.txt", "path": "setup\\exit_code.txt"}


def package(**fields):
    base = {"prefix": "prefix", "oid": "17", "brand": "acme", "locale": "de",
            "installer": {"source": "setup.exe", "path": "setup\\setup.exe"},
            "codeName": "acme-demo"}
    base.update(fields)
    return base


def description(*packages, files=(EXIT_CODE_FILE,)):
    return {"launcher": "kvlaunch.exe", "packages": list(packages), "files": list(files)}


# Valid media: each launcher's name and the arguments its installer must get.
MEDIA = [
    dict(name="plain",
         description=description(package(atoms=[
             {"name": "core.xml", "requiresCurrentUserCredentials": False}],
             invocations=["", "/args /quiet /norestart"])),
         launches={"prefix-17-acme-de.exe":
                   " /dp acme-demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml"},
         # Each declared command line: what the real launcher hands the
         # installer must be what kvmedia said it would.
         invoked={("prefix-17-acme-de.exe", "/args /quiet /norestart"):
                  " /dp acme-demo /locale de /quiet /norestart "
                  "..\\korvalen-17-acme-de\\kvatoms.xml"}),
    dict(name="non_ascii_oem",
         description=description(package(brand="Ünïcödé", locale="de-AT", oem=True,
                                         codeName="code-ÿ",
                                         installer={"source": "setup.exe",
                                                    "path": "Ñ setup\\setup.exe"}),
                                 files=[{"source": "exit_code.txt",
                                         "path": "Ñ setup\\exit_code.txt"}]),
         launches={"prefix-17-Ünïcödé-de-AT.exe":
                   "/oem /dp code-ÿ /locale de-AT ..\\korvalen-17-Ünïcödé-de-AT\\kvatoms.xml"}),
    dict(name="fallback_and_credentials",
         description=description(
             package(atoms=[{"name": "user.xml", "requiresCurrentUserCredentials": True}]),
             package(locale="-mui", launcherLocales=["fr", "it"], codeName="world",
                     installer={"source": "setup.exe", "path": "world\\setup.exe"},
                     atoms=[{"name": "core.xml", "requiresCurrentUserCredentials": False}]),
             files=[EXIT_CODE_FILE, {"source": "exit_code.txt", "path": "world\\exit_code.txt"}]),
         launches={"prefix-17-acme-de.exe":
                   " /dp acme-demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml",
                   "prefix-17-acme-fr.exe":
                   " /dp world /locale fr ..\\korvalen-17-acme-mui\\kvatoms.xml",
                   "prefix-17-acme-it.exe":
                   " /dp world /locale it ..\\korvalen-17-acme-mui\\kvatoms.xml"}),
]


def changed(change):
    result = description(package(atoms=[{"name": "core.xml"}]),
                         package(locale="-mui", launcherLocales=["fr"]))
    change(result)
    return result


def first(d):
    return d["packages"][0]


def set_path(d, path):
    first(d)["installer"]["path"] = path


# Refused descriptions: the start of the refusal (naming the member).
REFUSALS = [
    ("dash", lambda d: first(d).update(brand="ac-me"), "packages[0].brand holds a dash"),
    ("character", lambda d: first(d).update(oid="1?7"), "packages[0].oid puts \"?\""),
    ("reserved_name", lambda d: first(d)["atoms"][0].update(name="con.xml"),
     "packages[0].atoms[0].name makes the part \"con.xml\" a reserved"),
    ("trailing_space", lambda d: first(d).update(locale="de "),
     "packages[0].locale makes the locale \"de \" end in"),
    ("beyond_8_bit", lambda d: first(d).update(codeName="код"), "packages[0].codeName \"код\" holds"),
    ("absolute", lambda d: set_path(d, "C:\\setup.exe"),
     "packages[0].installer.path \"C:\\setup.exe\" is absolute"),
    ("forward_slash", lambda d: set_path(d, "setup/setup.exe"),
     "packages[0].installer.path \"setup/setup.exe\" uses \"/\""),
    ("leaves_medium", lambda d: set_path(d, "setup\\..\\..\\setup.exe"),
     "packages[0].installer.path \"setup\\..\\..\\setup.exe\" holds \"..\""),
    ("not_exe", lambda d: set_path(d, "setup\\setup.cmd"),
     "packages[0].installer.path \"setup\\setup.cmd\" does not end in \".exe\""),
    ("space_in_dp", lambda d: first(d).update(codeName="a b"),
     "packages[0].codeName \"a b\" holds white space"),
    ("space_in_locale", lambda d: d["packages"][1].update(launcherLocales=["fr\u00a0FR"]),
     "packages[1].launcherLocales[0] \"fr\u00a0FR\" holds white space"),
    ("too_long", lambda d: first(d).update(brand="b" * 250),
     "packages[0] makes the path \"korvalen-17-bbb"),
    ("same_folder", lambda d: d["packages"].__setitem__(1, package(locale="DE")),
     "packages[1] resolves to the folder \"korvalen-17-acme-DE\", as packages[0] does"),
    ("file_link", lambda d: d["files"].append({"source": "secret.txt", "path": "secret.txt"}),
     "files[1].source \"secret.txt\" cannot be read"),
    ("fifo", lambda d: d["files"].append({"source": "pipe.txt", "path": "pipe.txt"}),
     "files[1].source \"pipe.txt\" cannot be read"),
    ("not_the_launcher", lambda d: d.update(launcher="exit_code.txt"),
     "launcher \"exit_code.txt\" is not the launcher"),
    ("args_letter_case", lambda d: first(d).update(invocations=["", "/ARGS /quiet"]),
     "packages[0].invocations[1] \"/ARGS /quiet\" holds \"/ARGS \", but the launcher takes "
     "pass-through text only after \"/args \" in lower case, so the installer would not get "
     "\"/quiet\""),
    ("folder_too_long", lambda d: d["files"].append({"source": "exit_code.txt",
                                                     "path": "f" * 245 + "\\x.txt"}),
     "files[1].path makes the folder \"fff"),
]


def sources(options, folder: Path) -> None:
    folder.mkdir(parents=True)
    shutil.copyfile(options.launcher, folder / "kvlaunch.exe")
    shutil.copyfile(options.installer, folder / "setup.exe")
    (folder / "exit_code.txt").write_text(f"{INSTALLER_EXIT}\n")
    # A file link out of the folder (which Wine does not show as a reparse
    # point) and a FIFO: neither is ever read.
    (folder.parent / "secret-outside.txt").write_text("outside the description's folder\n")
    (folder / "secret.txt").symlink_to(folder.parent / "secret-outside.txt")
    os.mkfifo(folder / "pipe.txt")


def kvmedia(wine: Wine, options, arguments, log_stem: Path, epoch=None):
    saved = wine.env
    if epoch is not None:
        wine.env = dict(saved, SOURCE_DATE_EPOCH=str(epoch))
    try:
        status = wine.run(options.kvmedia, arguments, cwd=log_stem.parent, log_stem=log_stem,
                          seconds=120, verify=0)
    finally:
        wine.env = saved
    return status, Path(f"{log_stem}.out").read_bytes().decode("utf-8", "replace"), \
        Path(f"{log_stem}.err").read_bytes().decode("utf-8", "replace")


def check_verify(options, wine: Wine, root: Path, medium: Path) -> list:
    problems = []
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(medium), "--json"],
                             root / "verify")
    report = json.loads(out)
    if status != 0 or not report["ok"]:
        problems.append(f"verify of the built medium: status {status}, {report}")
    listed = {}
    for line in (medium / "SHA256SUMS").read_text("utf-8").splitlines():
        listed[line[66:]] = line[:64]
    on_disk = {str(p.relative_to(medium)): hashlib.sha256(p.read_bytes()).hexdigest()
               for p in medium.rglob("*") if p.is_file() and p.name != "SHA256SUMS"}
    if listed != on_disk:
        problems.append("SHA256SUMS does not list every file with its SHA-256")
    stamps = {int(p.stat().st_mtime) for p in [medium, *medium.rglob("*")]}
    if stamps != {EPOCH}:
        problems.append(f"file times {sorted(stamps)}, expected {EPOCH} from SOURCE_DATE_EPOCH")

    copied = root / "copied"
    shutil.copytree(medium, copied)
    victim = sorted(on_disk)[-1]
    data = bytearray((copied / victim).read_bytes())
    data[len(data) // 2] ^= 0x01
    (copied / victim).write_bytes(bytes(data))
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(copied), "--json"],
                             root / "verify-copied")
    report = json.loads(out)
    if status != 1 or report["changed"] != [victim] or report["missing"] or report["extra"]:
        problems.append(f"verify of a copy with a changed byte in {victim}: status {status}, "
                        f"{report}")

    # A link to a folder outside the medium (Wine shows it as a reparse
    # point) is named, never entered: nothing in it counts as extra.
    linked = root / "linked"
    shutil.copytree(medium, linked)
    (root / "outside").mkdir()
    (root / "outside" / "evil.exe").write_bytes(b"MZ")
    (linked / "outside").symlink_to(root / "outside", target_is_directory=True)
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(linked), "--json"],
                             root / "verify-linked")
    report = json.loads(out)
    if status != 1 or [entry["path"] for entry in report["notRegular"]] != ["outside"] \
            or report["extra"] or report["changed"] or report["missing"]:
        problems.append(f"verify of a copy with a link out of it: status {status}, {report}")

    # A listed file that is a link to a twin of its own bytes outside the
    # medium: never followed, so never a match.
    twin = root / "outside" / "twin"
    shutil.copyfile(linked / victim, twin)
    (linked / victim).unlink()
    (linked / victim).symlink_to(twin)
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(linked), "--json"],
                             root / "verify-file-link")
    report = json.loads(out)
    if status != 1 or [entry["path"] for entry in report["unreadable"]] != [victim]:
        problems.append(f"verify of a copy with a file link out of it: status {status}, {report}")

    # A list that is a FIFO is refused unread, as a list that cannot be read.
    (linked / "SHA256SUMS").unlink()
    os.mkfifo(linked / "SHA256SUMS")
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(linked), "--json"],
                             root / "verify-fifo")
    if status != 2 or "is not a regular file" not in (json.loads(out)["problem"] or ""):
        problems.append(f"verify of a copy whose list is a FIFO: status {status}, {out}")
    return problems


def check_medium(options, wine: Wine, case) -> list:
    root = options.work / case["name"]
    shutil.rmtree(root, ignore_errors=True)
    sources(options, root / "source")
    (root / "source" / "media.json").write_text(
        json.dumps(case["description"], ensure_ascii=False, indent=2), encoding="utf-8")
    medium = root / "medium"
    # check first: it plans the same launches, and writes nothing.
    before = sorted((root / "source").rglob("*"))
    status, out, err = kvmedia(wine, options, ["check", windows_path(root / "source" / "media.json"),
                                               "--json"], root / "check")
    problems = []
    checked = {launch["name"]: launch["arguments"]
               for launch in json.loads(out)["launchers"]} if status == 0 else None
    if checked != case["launches"]:
        problems.append(f"kvmedia.exe check ended with {status}, planned {checked}: {err}")
    if sorted((root / "source").rglob("*")) != before or medium.exists():
        problems.append("kvmedia.exe check wrote files")
    status, out, err = kvmedia(wine, options, ["build", windows_path(root / "source" / "media.json"),
                                               "--out", windows_path(medium), "--json"],
                               root / "build", epoch=EPOCH)
    if status != 0:
        return problems + [f"kvmedia.exe build ended with {status}: {out} {err}"]
    report = json.loads(out)
    built = {launch["name"]: launch["arguments"] for launch in report["launchers"]}
    if built != case["launches"]:
        problems.append(f"kvmedia built {built}, expected {case['launches']}")
    invoked = {(launch["name"], invocation["commandLine"]): invocation["arguments"]
               for launch in report["launchers"] for invocation in launch["invocations"]
               if invocation["commandLine"]}
    if invoked != case.get("invoked", {}):
        problems.append(f"kvmedia built invocations {invoked}, expected {case.get('invoked')}")
    problems += check_verify(options, wine, root, medium)

    runs = root / "runs"
    shutil.copytree(medium, runs)
    shutil.copyfile(options.runner, runs / "exit_code_runner.exe")
    runs_of = [(name, "", arguments) for name, arguments in case["launches"].items()]
    runs_of += [(name, line, arguments)
                for (name, line), arguments in case.get("invoked", {}).items()]
    for index, (name, line, arguments) in enumerate(runs_of):
        stem = root / (f"run-{index}-" +
                       name.encode("ascii", "replace").decode().replace("?", "_"))
        wine.run(runs / "exit_code_runner.exe", [windows_path(runs / name)] + line.split(),
                 cwd=runs, log_stem=stem, seconds=120, verify=1)
        found = re.search(r"exit_code=(\d+)", Path(f"{stem}.out").read_text("utf-8", "replace"))
        records = sorted(runs.rglob("received.txt"))
        if not found or int(found.group(1)) != INSTALLER_EXIT:
            problems.append(f"{name}: launcher exit {found and found.group(1)}, "
                            f"expected {INSTALLER_EXIT}")
        if len(records) != 1:
            problems.append(f"{name}: {len(records)} installer records")
            continue
        received = read_record(records[0])
        records[0].unlink()
        if received["arguments"] != arguments:
            problems.append(f"{name}: the installer received {received['arguments']!r}, "
                            f"expected {arguments!r}")
        if received["working_directory"] != windows_path(runs):
            problems.append(f"{name}: the installer ran in {received['working_directory']!r}")
    return problems


# The standard SHA-256 digests (FIPS 180-4 examples) of files the medium
# carries, as kvmedia.exe must write them into SHA256SUMS through the
# system's hash; and a file of several read pieces, held to Python's hash.
DIGESTS = {
    "empty.bin": (b"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
    "abc.bin": (b"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
    "two-blocks.bin": (b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
    "million-a.bin": (b"a" * 1000000,
                      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
}
PIECES = bytes(range(256)) * (3 * 4096 + 7)


def check_digests(options, wine: Wine) -> list:
    root = options.work / "digests"
    shutil.rmtree(root, ignore_errors=True)
    sources(options, root / "source")
    files = [EXIT_CODE_FILE]
    for name, (data, _) in {**DIGESTS, "pieces.bin": (PIECES, None)}.items():
        (root / "source" / name).write_bytes(data)
        files.append({"source": name, "path": "vectors\\" + name})
    (root / "source" / "media.json").write_text(
        json.dumps(description(package(), files=files)), encoding="utf-8")
    medium = root / "medium"
    status, out, err = kvmedia(wine, options, ["build", windows_path(root / "source" / "media.json"),
                                               "--out", windows_path(medium)], root / "build")
    if status != 0:
        return [f"kvmedia.exe build ended with {status}: {out} {err}"]
    listed = {line[66:]: line[:64]
              for line in (medium / "SHA256SUMS").read_text("utf-8").splitlines()}
    wanted = {f"vectors/{name}": digest for name, (_, digest) in DIGESTS.items()}
    wanted["vectors/pieces.bin"] = hashlib.sha256(PIECES).hexdigest()
    problems = [f"SHA256SUMS gives {path} as {listed.get(path)}, expected {digest}"
                for path, digest in wanted.items() if listed.get(path) != digest]
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(medium), "--json"],
                             root / "verify")
    if status != 0 or not json.loads(out)["ok"]:
        problems.append(f"verify of the built medium: status {status}, {out}")
    return problems


def check_long_paths(options, wine: Wine) -> list:
    """A medium whose paths, below a deep --out, pass MAX_PATH: built and
    verified (every file call takes the long form of its path)."""
    root = options.work / "long_paths"
    shutil.rmtree(root, ignore_errors=True)
    sources(options, root / "source")
    deep = root / ("d" * 120) / ("e" * 120)
    files = [EXIT_CODE_FILE, {"source": "exit_code.txt", "path": "f" * 100 + "\\" + "g" * 100}]
    (root / "source" / "media.json").write_text(
        json.dumps(description(package(), files=files)), encoding="utf-8")
    status, out, err = kvmedia(wine, options, ["build", windows_path(root / "source" / "media.json"),
                                               "--out", windows_path(deep / "medium")],
                               root / "build")
    if status != 0:
        return [f"a build below a deep --out ended with {status}: {out} {err}"]
    status, out, _ = kvmedia(wine, options, ["verify", windows_path(deep / "medium"), "--json"],
                             root / "verify")
    if status != 0 or not json.loads(out)["ok"]:
        return [f"verify of a medium below a deep folder: status {status}, {out}"]
    return []


def check_command_line(options, wine: Wine) -> list:
    """kvmedia.exe names a word it does not know and gives its version."""
    root = options.work / "command_line"
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    problems = []
    for arguments, status, stream, start in [
            (["biuld"], 2, "err", 'kvmedia: unknown subcommand "biuld"'),
            (["verify", "x", "--jsn"], 2, "err", 'kvmedia: unknown option "--jsn"'),
            (["--version"], 0, "out", "kvmedia 1.1.1.68\n")]:
        got, out, err = kvmedia(wine, options, arguments, root / arguments[0].strip("-"))
        text = out if stream == "out" else err
        if got != status or not text.startswith(start):
            problems.append(f"kvmedia.exe {' '.join(arguments)}: status {got}, {text!r}")
    return problems


def check_refusal(options, wine: Wine, name, change, refusal) -> list:
    root = options.work / "refused" / name
    shutil.rmtree(root, ignore_errors=True)
    sources(options, root / "source")
    base = changed(lambda d: None)
    d = copy.deepcopy(base)
    change(d)
    (root / "source" / "media.json").write_text(json.dumps(d, ensure_ascii=False), "utf-8")
    status, out, err = kvmedia(wine, options, ["build", windows_path(root / "source" / "media.json"),
                                               "--out", windows_path(root / "medium")],
                               root / "build")
    problems = []
    checked, _, check_err = kvmedia(
        wine, options, ["check", windows_path(root / "source" / "media.json")], root / "check")
    for command, ended, said in (("build", status, err), ("check", checked, check_err)):
        if ended != 1:
            problems.append(f"{command}: status {ended}, expected 1")
        # One line in the form editors read, naming the member, and kvmedia's own.
        lines = said.splitlines()
        expected = ": error: " + refusal
        if (len(lines) < 2 or not any(expected in line for line in lines[:-1])
                or not lines[-1].startswith("kvmedia: refused: ")):
            problems.append(f"{command}: refusal {said!r}, expected a line holding {expected!r} "
                            "and kvmedia's \"kvmedia: refused: \" line")
    # Beside the source: the run's output and, under the verifier, its rules log.
    left = sorted(p.name for p in root.iterdir()
                  if p.name != "source" and not p.name.endswith(".rules"))
    if left != ["build.err", "build.out", "check.err", "check.out", "secret-outside.txt"]:
        problems.append(f"left behind: {left}")
    return problems


LARGE_SOURCE_BYTES = 600 << 20


def check_large_source(options, wine: Wine) -> list:
    """A source larger than what fits a 32-bit program's memory whole (a
    sparse file of 600 MiB): copied whole, its SHA-256 listed, verified."""
    root = options.work / "large_source"
    shutil.rmtree(root, ignore_errors=True)
    sources(options, root / "source")
    with open(root / "source" / "big.cab", "wb") as big:
        big.truncate(LARGE_SOURCE_BYTES)
    expected = hashlib.sha256()
    block = bytes(1 << 20)
    for _ in range(LARGE_SOURCE_BYTES >> 20):
        expected.update(block)
    d = description(package(), files=[EXIT_CODE_FILE, {"source": "big.cab", "path": "setup\\big.cab"}])
    (root / "source" / "media.json").write_text(json.dumps(d), encoding="utf-8")
    medium = root / "medium"
    problems = []
    try:
        status, out, err = kvmedia(wine, options, ["build", windows_path(root / "source" / "media.json"),
                                                   "--out", windows_path(medium)], root / "build")
        if status != 0:
            return [f"kvmedia.exe build ended with {status}: {out} {err}"]
        size = (medium / "setup" / "big.cab").stat().st_size
        if size != LARGE_SOURCE_BYTES:
            problems.append(f"the copy has {size} bytes, not {LARGE_SOURCE_BYTES}")
        listed = {line[66:]: line[:64]
                  for line in (medium / "SHA256SUMS").read_text("utf-8").splitlines()}
        if listed.get("setup/big.cab") != expected.hexdigest():
            problems.append(f"SHA256SUMS lists {listed.get('setup/big.cab')} for setup/big.cab, "
                            f"not {expected.hexdigest()}")
        status, _, err = kvmedia(wine, options, ["verify", windows_path(medium)], root / "verify")
        if status != 0:
            problems.append(f"verify ended with {status}: {err}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def check_failures(options, wine: Wine) -> list:
    """A description nested too deep, and one whose reading exhausts a 32-bit
    program's memory: status 2 and kvmedia's own last line, never an abort
    or the status of a verdict."""
    root = options.work / "failures"
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    problems = []
    try:
        for name, write, _, last_line, said in failure_check.CASES:
            write(root / f"{name}.json")
            status, _, err = kvmedia(wine, options, ["check", windows_path(root / f"{name}.json")],
                                     root / name)
            lines = err.splitlines()
            if status != 2 or not lines or not lines[-1].startswith(last_line) or said not in err:
                problems.append(f"{name}: status {status}, {err[-400:]!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    options = parse_path_options(parser, ("work", "kvmedia", "launcher", "installer", "runner"))
    options.work.mkdir(parents=True, exist_ok=True)
    wine = wine_from_options(options)
    # The base of the refusals must itself build.
    failed = 0
    checks = [(case["name"], lambda case=case: check_medium(options, wine, case)) for case in MEDIA]
    checks.append(("digests", lambda: check_digests(options, wine)))
    checks.append(("command_line", lambda: check_command_line(options, wine)))
    checks.append(("long_paths", lambda: check_long_paths(options, wine)))
    checks.append(("refusal_base", lambda: check_medium(
        options, wine, dict(name="refusal_base", description=changed(lambda d: None),
                            launches={"prefix-17-acme-de.exe":
                                      " /dp acme-demo /locale de "
                                      "..\\korvalen-17-acme-de\\kvatoms.xml",
                                      "prefix-17-acme-fr.exe":
                                      " /dp acme-demo /locale fr "
                                      "..\\korvalen-17-acme-mui\\kvatoms.xml"}))))
    checks.append(("large_source", lambda: check_large_source(options, wine)))
    checks.append(("failures", lambda: check_failures(options, wine)))
    checks += [(f"refused_{name}", lambda args=(name, change, refusal):
                check_refusal(options, wine, *args)) for name, change, refusal in REFUSALS]
    for name, check in checks:
        problems = check()
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
