#!/usr/bin/env python3
"""Writes the descriptions kvmedia's reading is measured with.

  make_description_cases.py CASE --out DIR [--count N] [--launcher FILE]

CASE is one of:
  deep      N "[" and nothing else (default 20,000,000): a nesting limit
  large     a description of N MB (default 500), sparse past its first line: a
            size limit
  minified  a valid description of one package and N more files (default
            20,000), on one line: the places of values on a long line
  empty     N packages that are each "{}" (default 50,000): every member
            missing, every refusal of the planner found wrong already
  largest   as many "{}" packages as 64 MiB, the largest description kvmedia
            reads, holds on one line (about 22 million; --count is not used)

DIR gets description.json (and, for minified, the sources setup.exe and
data.bin beside it). For minified, empty and largest, --launcher is copied into DIR as
kvlaunch.exe, which the description names. The same arguments give the same
bytes.
"""

import argparse
import json
import os
import shutil
import sys


def write_json(path, document, minified):
    with open(path, "w", encoding="utf-8") as out:
        if minified:
            json.dump(document, out, separators=(",", ":"))
        else:
            json.dump(document, out, indent=1)
            out.write("\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=["deep", "large", "minified", "empty", "largest"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int)
    parser.add_argument("--launcher", help="the launcher (minified and empty)")
    arguments = parser.parse_args(argv)
    os.makedirs(arguments.out, exist_ok=True)
    path = os.path.join(arguments.out, "description.json")
    case = arguments.case
    if case in ("minified", "empty", "largest") and not arguments.launcher:
        parser.error(f"{case} needs --launcher")
    launcher = "kvlaunch.exe"
    if case in ("minified", "empty", "largest"):
        shutil.copyfile(arguments.launcher, os.path.join(arguments.out, launcher))
    if case == "deep":
        count = arguments.count or 20_000_000
        with open(path, "wb") as out:
            out.write(b"[" * count)
    elif case == "large":
        megabytes = arguments.count or 500
        with open(path, "wb") as out:
            out.write(b'{"packages": [], "padding": "')
            out.truncate(megabytes * 1000 * 1000)
    elif case == "minified":
        count = arguments.count or 20_000
        with open(os.path.join(arguments.out, "setup.exe"), "wb") as installer:
            installer.write(b"MZ stand-in installer\r\n")
        with open(os.path.join(arguments.out, "data.bin"), "wb") as data:
            data.write(b"data\n")
        package = {"prefix": "bench", "oid": "1", "brand": "acme", "locale": "de",
                   "installer": {"source": "setup.exe", "path": "p1\\setup.exe"},
                   "codeName": "code-1"}
        files = [{"source": "data.bin", "path": f"files\\d{index // 1000}\\f{index:06d}.bin"}
                 for index in range(count)]
        write_json(path, {"launcher": launcher, "packages": [package], "files": files}, True)
    elif case == "largest":
        head, tail = '{"launcher": "kvlaunch.exe", "packages": [', "]}\n"
        count = (64 * 1024 * 1024 - len(head) - len(tail) + 1) // 3
        with open(path, "w", encoding="utf-8") as out:
            out.write(head + ",".join(["{}"] * count) + tail)
    else:
        count = arguments.count or 50_000
        write_json(path, {"launcher": launcher, "packages": [{}] * count}, False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
