#!/usr/bin/env python3
"""Checks that every script in the tree answers --help and refuses what it
does not know, without changing anything.

  check_script_arguments.py [--keep] SOURCE_DIR

Copies the files git tracks in SOURCE_DIR (with any new file git does not
ignore) into a throwaway folder, and there runs each script (each file that
starts with "#!", outside .ci/) three times: with -h, with --help, and with
an unknown option. With -h and --help it must exit 0 and print its usage
("usage" on standard output); with the unknown option it must exit 2, naming
the option or giving its usage on standard error. After every run the copy
must hold exactly the same files with the same bytes and modes, and no new
file or folder.

Python's byte-code caches (__pycache__ folders, which the interpreter writes
beside every module a script imports unless PYTHONDONTWRITEBYTECODE is set)
are not the script's doing and do not count as a change: they appear in a
user's checkout the same way, and git ignores them. They are neither copied
nor compared.

Prints one line per check ("ok: ..." or "FAIL: ..."); exits 1 when one fails.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

UNKNOWN = "--no-such-option-here"
TIMEOUT_SECONDS = 60


CACHE_FOLDER = "__pycache__"


def is_cache(relative):
    return CACHE_FOLDER in Path(relative).parts


def tracked_files(source):
    listing = subprocess.run(
        ["git", "-C", str(source), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True, capture_output=True).stdout
    return [name for name in listing.decode("utf-8", "surrogateescape").split("\0")
            if name and not is_cache(name)]


def snapshot(root):
    """Every file and folder under root: relative path -> (kind, mode, digest)."""
    state = {}
    for folder, folders, files in os.walk(root):
        folders[:] = [name for name in folders if name != CACHE_FOLDER]
        for name in folders:
            path = Path(folder, name)
            state[str(path.relative_to(root))] = ("folder", path.lstat().st_mode, None)
        for name in files:
            path = Path(folder, name)
            info = path.lstat()
            digest = None
            if path.is_file() and not path.is_symlink():
                digest = hashlib.sha256(path.read_bytes()).hexdigest()
            state[str(path.relative_to(root))] = ("file", info.st_mode, digest)
    return state


def changes(before, after):
    added = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    words = []
    if added:
        words.append("added " + ", ".join(added[:5]))
    if removed:
        words.append("removed " + ", ".join(removed[:5]))
    if changed:
        words.append("changed " + ", ".join(changed[:5]))
    return "; ".join(words)


def scripts_in(root, names):
    found = []
    for name in sorted(names):
        if name.startswith(".ci/"):
            continue
        path = root / name
        try:
            with open(path, "rb") as script:
                if script.read(2) == b"#!":
                    found.append(name)
        except OSError:
            continue
    return found


def run(root, script, argument):
    path = root / script
    command = [str(path), argument]
    if not os.access(path, os.X_OK):
        interpreter = "python3" if script.endswith(".py") else "bash"
        command = [interpreter, str(path), argument]
    # A session of its own, so that a script that does not stop at once is
    # ended with everything it started.
    process = subprocess.Popen(command, cwd=root, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None, "", ""
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", action="store_true", help="leave the throwaway copy in place")
    parser.add_argument("source", help="the source tree")
    arguments = parser.parse_args(argv)
    source = Path(arguments.source).resolve()

    work = Path(tempfile.mkdtemp(prefix="script-arguments-"))
    failures = 0
    try:
        root = work / "tree"
        names = tracked_files(source)
        for name in names:
            origin = source / name
            if not origin.is_file():
                continue
            target = root / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(origin, target)
        scripts = scripts_in(root, names)
        if not scripts:
            print("FAIL: no script found")
            return 1
        before = snapshot(root)

        def check(condition, message):
            nonlocal failures
            print(("ok: " if condition else "FAIL: ") + message)
            failures += 0 if condition else 1

        for script in scripts:
            for argument in ("-h", "--help", UNKNOWN):
                status, out, err = run(root, script, argument)
                after = snapshot(root)
                difference = changes(before, after)
                if status is None:
                    check(False, f"{script} {argument}: ends within {TIMEOUT_SECONDS} s")
                elif argument == UNKNOWN:
                    check(status == 2 and (UNKNOWN in err or "usage" in err.lower()),
                          f"{script} {argument}: refused with status 2, naming the option"
                          f" or giving the usage on standard error (status {status})")
                else:
                    check(status == 0 and "usage" in out.lower(),
                          f"{script} {argument}: prints its usage and exits 0 (status {status})")
                check(not difference, f"{script} {argument}: changes nothing"
                      + (f" ({difference})" if difference else ""))
                if difference:
                    # Put the copy back, so that the next script starts clean.
                    shutil.rmtree(root)
                    for name in names:
                        origin = source / name
                        if origin.is_file():
                            (root / name).parent.mkdir(parents=True, exist_ok=True)
                            shutil.copy2(origin, root / name)
                    before = snapshot(root)
        print(f"{len(scripts)} scripts checked")
    finally:
        if arguments.keep:
            print(f"copy kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
