#!/usr/bin/env python3
"""Checks that the launcher's includes run one way: a file of one folder
includes headers of its own folder or of the folders below it, never above.
The order, top to bottom: app, launch, manifest, params, run, platform. The
tools around the launcher (inspector, e2e, fuzz, bench) sit above them all,
and kvmedia above the inspector, whose engine it uses."""
import re
import sys
from pathlib import Path

LAYERS = ["platform", "run", "params", "manifest", "launch", "app"]
TOOLS = ["inspector", "e2e", "fuzz", "bench"]
MEDIA_TOOLS = ["kvmedia"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def level(folder):
    if folder in LAYERS:
        return LAYERS.index(folder)
    if folder in TOOLS:
        return len(LAYERS)
    return len(LAYERS) + 1 if folder in MEDIA_TOOLS else None


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    files = 0
    for folder in LAYERS + TOOLS + MEDIA_TOOLS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c"):
                continue
            files += 1
            own = level(folder)
            for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                target = level(header.split("/", 1)[0]) if "/" in header else own
                if target is not None and target > own:
                    problems.append(f"{path.relative_to(root)} includes {header}, a folder above it")
    for problem in problems:
        print("FAIL:", problem)
    print(f"{files} files, {len(problems)} upward includes")
    return 1 if problems or files == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
