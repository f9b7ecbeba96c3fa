#!/usr/bin/env python3
"""Checks kvmedia diff --json against its schema, on a pair of media that
holds every kind of change: each document must validate, and between them
every kind of file change and launcher change must appear.

    diff_schema_check.py --kvmedia BIN --schema FILE --work DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import jsonschema

sys.path.insert(0, str(Path(__file__).resolve().parent))
from schema_check import launcher_image  # noqa: E402


def manifest(installer, code_name):
    return (f'<?xml version="1.0"?>\r\n<kvatoms>\r\n<InstallerEXE>{installer}</InstallerEXE>\r\n'
            f"<DPCodeName>{code_name}</DPCodeName>\r\n<atom>core.xml</atom>\r\n</kvatoms>\r\n")


def atom(credentials):
    value = "true" if credentials else "false"
    return (f'<?xml version="1.0"?>\r\n<kvatom>\r\n<RequiresCurrentUserCredentials>{value}'
            "</RequiresCurrentUserCredentials>\r\n</kvatom>\r\n")


def package(root: Path, oid, code_name="demo", credentials=False, folder=None):
    setup = f"setup-{oid}"
    folder = folder or setup  # the installer folder as it is named on the disk
    files = {f"prefix-{oid}-acme-de.exe": launcher_image(),
             f"korvalen-{oid}-acme-de/kvatoms.xml": manifest(f"{setup}\\setup.exe", code_name),
             f"{folder}/setup.exe": f"installer {oid}\n",
             f"{folder}/core.xml": atom(credentials)}
    for path, content in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content if isinstance(content, bytes) else content.encode())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvmedia", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    old, new = work / "old", work / "new"
    for oid in ("1", "2", "3", "4", "5"):
        package(old, oid)
    package(new, "1", credentials=True)                 # launches differently
    package(new, "2", folder="SETUP-2")  # the same run, its folder in other letter case
    package(new, "3", code_name="other")                # another command line
    package(new, "6")                                   # added; 5 removed
    package(new, "4")
    (new / "korvalen-4-acme-de" / "kvatoms.xml").unlink()  # would end with 1
    (new / "setup-1" / "readme.txt").write_text("new\n")
    (old / "moved.txt").write_text("moved\n")
    (new / "docs").mkdir()
    (new / "docs" / "moved.txt").write_text("moved\n")
    os.symlink("/etc/hostname", new / "link.txt")

    validator = jsonschema.Draft202012Validator(json.loads(Path(args.schema).read_text()))
    seen_files, seen_launchers, problems = set(), set(), []
    for extra in ([], ["--files-only"]):
        run = subprocess.run([args.kvmedia, "diff", str(old), str(new), "--json", *extra],
                             capture_output=True, text=True)
        if run.returncode != 1:
            problems.append(f"diff {' '.join(extra)} ended with {run.returncode}: {run.stderr}")
            continue
        document = json.loads(run.stdout)
        for error in validator.iter_errors(document):
            problems.append(f"diff {' '.join(extra)}: {error.json_path}: {error.message}")
        seen_files |= {d["change"] for d in document["files"]["differences"]}
        if document["launchers"]:
            for launcher in document["launchers"]["differences"]:
                seen_launchers.add(launcher["change"])
                seen_files |= {d["change"] for d in launcher["files"]}
        if not document["files"]["notFiles"]:
            problems.append("the link is not among notFiles")
    for kind in ("changed", "case-renamed", "renamed", "added", "removed"):
        if kind not in seen_files:
            problems.append(f"no file change {kind} was seen")
    for kind in ("launch", "files", "added", "removed"):
        if kind not in seen_launchers:
            problems.append(f"no launcher change {kind} was seen")
    for problem in problems:
        print(f"diff_schema_check.py: {problem}", file=sys.stderr)
    if not problems:
        print("diff_schema_check.py: both documents follow the schema")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
