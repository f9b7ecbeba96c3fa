#!/usr/bin/env python3
"""Writes the figures a benchmark measured into the pages that show them.

  bench_figures.py [--out DIR] FIGURES PAGE...

FIGURES holds one figure a line: its name, a tab, and its text. In each PAGE,
the text between "<!-- bench:NAME -->" and the next "<!-- end -->" is
replaced by the figure of that name (the marks stay, and show nothing in the
rendered page). Every figure must have a mark in one of the pages, and every
mark a page holds must name a figure of FIGURES or be left alone: a mark of
no figure is kept as it is. Fails (exit 1), writing nothing, when a figure
has no mark, a mark has no end on its line, or a figure's text holds a line
break or a mark.

With --out, the pages are written into DIR (under their own names) and the
pages themselves are left as they are: a benchmark's short run shows that its
marks are all there without changing the figures of a full run.
"""

import argparse
import re
import sys
from pathlib import Path

MARK = re.compile(r"<!-- bench:([\w.-]+) -->(.*?)<!-- end -->")


def read_figures(path):
    figures = {}
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip():
            continue
        name, tab, text = line.partition("\t")
        if not tab or not re.fullmatch(r"[\w.-]+", name):
            raise ValueError(f"{path}, line {number}: not NAME<tab>TEXT")
        if "<!--" in text or "-->" in text:
            raise ValueError(f"{path}, line {number}: the figure {name} holds a mark")
        figures[name] = text
    return figures


def fill(text, figures, used):
    lines = []
    for line in text.split("\n"):
        if "<!-- bench:" in line and not MARK.search(line):
            raise ValueError(f"a mark without its end: {line.strip()[:80]}")

        def replace(match):
            name = match.group(1)
            if name not in figures:
                return match.group(0)
            used.add(name)
            return f"<!-- bench:{name} -->{figures[name]}<!-- end -->"

        lines.append(MARK.sub(replace, line))
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, help="write the pages into this folder instead")
    parser.add_argument("figures", help="NAME<tab>TEXT lines")
    parser.add_argument("pages", nargs="+", type=Path)
    arguments = parser.parse_args(argv)
    try:
        figures = read_figures(arguments.figures)
        used, filled = set(), {}
        for page in arguments.pages:
            here = set()
            filled[page] = (fill(page.read_text(encoding="utf-8"), figures, here), len(here))
            used |= here
    except (OSError, ValueError) as error:
        print(f"bench_figures.py: {error}", file=sys.stderr)
        return 1
    missing = sorted(set(figures) - used)
    if missing:
        print("bench_figures.py: no mark in " + ", ".join(map(str, arguments.pages))
              + " for " + ", ".join(missing), file=sys.stderr)
        return 1
    for page, (text, count) in filled.items():
        target = page
        if arguments.out:
            arguments.out.mkdir(parents=True, exist_ok=True)
            target = arguments.out / page.name
        target.write_text(text, encoding="utf-8")
        print(f"{count} figures written into {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
