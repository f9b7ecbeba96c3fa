#!/usr/bin/env bash
# Checks that the commands README.md and the pages of docs/ show work as
# pasted, in order, from the top of the tree. The order: README.md, then the
# docs/ pages in the order README.md's map ("The manual") links them; a page
# of docs/ that the map does not link, or a link to a page that is not there,
# fails.
# - every sh block carries a mark on the line just above it:
#   <!-- readme-check: run --> blocks are run, block after block, as one
#   script (bash -e), and must succeed;
#   <!-- readme-check: stage --> blocks hold commands scripts/test.sh runs as
#   its stages: each must be found in scripts/test.sh or in
#   scripts/check-release.sh (one of those stages);
#   <!-- readme-check: not run: WHY --> blocks cannot run here, and say why;
#   a block without a mark fails;
# - in every block not run, each script it names exists and is executable,
#   and each preset it names is one of CMakePresets.json's;
# - every relative link of those pages names a file or folder of the tree.
# Output of the runs: build/check-readme/.
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/check-readme.sh [-h | --help]
Runs the sh blocks of README.md and of the docs/ pages (in the order README.md's
map lists them) marked <!-- readme-check: run --> in order; finds the commands
of blocks marked <!-- readme-check: stage --> in scripts/test.sh or
scripts/check-release.sh; checks that every block not run names existing
scripts and presets, and every relative link an existing file. A block
without a mark (run, stage, or "not run: WHY") fails.
Output: build/check-readme/. Takes no arguments.
EOF
}
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
take_no_arguments check-readme.sh "$@"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
work="$root/build/check-readme"
rm -rf "$work"
mkdir -p "$work"

python3 - README.md "$work" << 'PY'
import json
import re
import sys
from pathlib import Path

readme, work = Path(sys.argv[1]), Path(sys.argv[2])
presets = set()
for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets"):
    presets |= {p["name"] for p in json.loads(Path("CMakePresets.json").read_text())[kind]}
problems = []

# The pages, in their order: README.md, then what its map links in docs/.
text = readme.read_text(encoding="utf-8")
manual = text.split("\n## The manual\n", 1)
if len(manual) < 2:
    problems.append("README.md has no section \"The manual\"")
    manual.append("")
mapped = []
for page in re.findall(r"\]\((docs/[\w.-]+\.md)\)", manual[1].split("\n## ", 1)[0]):
    if page not in mapped:
        mapped.append(page)
present = sorted(str(page) for page in Path("docs").glob("*.md"))
for page in mapped:
    if page not in present:
        problems.append("README.md's map links %s, which is not there" % page)
for page in present:
    if page not in mapped:
        problems.append("%s is not in README.md's map" % page)
pages = [readme] + [Path(page) for page in mapped if page in present]

stages = Path("scripts/test.sh").read_text() + Path("scripts/check-release.sh").read_text()
run, blocks, counts = [], 0, {"run": 0, "stage": 0, "not run": 0}
for page in pages:
    lines = page.read_text(encoding="utf-8").splitlines()
    for number, line in enumerate(lines, start=1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            target = target.split("#", 1)[0]
            if target and "://" not in target and not (page.parent / target).exists():
                problems.append("%s, line %d: the link %s names nothing" % (page, number, target))
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```sh":
            i += 1
            continue
        mark = re.fullmatch(r"<!-- readme-check: (run|stage|not run: (.+)) -->",
                            lines[i - 1].strip() if i > 0 else "")
        kind = None if not mark else "not run" if mark.group(2) else mark.group(1)
        end = lines.index("```", i + 1)
        body = lines[i + 1:end]
        blocks += 1
        if kind is None:
            problems.append("%s, line %d: an sh block without a mark (run, stage, or not run: WHY)"
                            % (page, i + 1))
        else:
            counts[kind] += 1
        if kind == "run":
            run.append("# %s, line %d\n" % (page, i + 2) + "\n".join(body))
        else:
            if kind == "stage":
                for number, line in enumerate(body, start=i + 2):
                    command = line.split("#", 1)[0].strip()
                    if command and command not in stages:
                        problems.append("%s, line %d: %s is not a stage of scripts/test.sh"
                                        % (page, number, command))
            for number, line in enumerate(body, start=i + 2):
                command = line.split("#", 1)[0]
                for script in re.findall(r"(?:^|\s|&&\s*)((?:scripts|bench|tools)/[\w./-]+)", command):
                    path = Path(script)
                    if not path.is_file() or not path.stat().st_mode & 0o111:
                        problems.append("%s, line %d: %s is not an executable file"
                                        % (page, number, script))
                for preset in re.findall(r"--preset[ =]([\w-]+)", command):
                    if preset not in presets:
                        problems.append("%s, line %d: no preset %s" % (page, number, preset))
        i = end + 1

for problem in problems:
    print("FAIL:", problem)
if not run:
    problems.append("no block is marked to run")
    print("FAIL: no block is marked <!-- readme-check: run -->")
(work / "examples.sh").write_text("set -euxo pipefail\n" + "\n".join(run) + "\n")
print("%d pages, %d sh blocks: %d run, %d run as stages of scripts/test.sh, %d not run (each says why)"
      % (len(pages), blocks, counts["run"], counts["stage"], counts["not run"]))
sys.exit(1 if problems else 0)
PY

echo "Running the marked examples (output: build/check-readme/examples.log)"
if bash "$work/examples.sh" > "$work/examples.log" 2>&1; then
  echo "README examples: all ran"
else
  tail -n 30 "$work/examples.log"
  echo "README examples: FAILED"
  exit 1
fi
