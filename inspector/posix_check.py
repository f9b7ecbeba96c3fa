#!/usr/bin/env python3
"""The Linux kvinspect end to end, where only the real program shows it:
names that are not UTF-8 opened again by their bytes, the warnings of a kind
listed up to their limit and counted past it, and a run that runs out of
memory ending with the error status and one sentence.

    inspector/posix_check.py KVINSPECT [--no-memory-limit]

--no-memory-limit skips the out-of-memory run (the sanitizers reserve more
address space than any limit leaves).
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(kvinspect, *arguments, limit=None):
    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run([kvinspect, *arguments], capture_output=True, preexec_fn=limited)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


MANIFEST = b"<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n<DPCodeName>demo</DPCodeName>\r\n"


def non_utf8_names(kvinspect, root):
    # The medium's folder, the launcher's locale and so its package folder
    # hold a byte 0xFF.
    medium = os.path.join(root, b"m\xff")
    package = os.path.join(medium, b"korvalen-1-acme-d\xff")
    os.makedirs(os.path.join(medium, b"setup"))
    os.makedirs(package)
    write(os.path.join(package, b"kvatoms.xml"), MANIFEST)
    write(os.path.join(medium, b"setup", b"setup.exe"), b"MZ")
    launcher = b"prefix-1-acme-d\xff.exe"

    single = run(kvinspect, b"--dir", medium, b"--launcher", launcher, b"-q")
    check(single.returncode == 0 and single.stdout == b"would launch (no warnings)\n",
          f"a launcher whose name is not UTF-8: {single}")

    # In a medium the launcher is there (a file that is not the launcher):
    # the package folder is the one it opens, none is unused, and the names
    # show their byte.
    write(os.path.join(medium, launcher), b"")
    media = run(kvinspect, b"--media", medium, b"--pattern", b"*.exe")
    text = media.stdout.decode()
    check(media.returncode == 1, f"--media: {media}")
    check("prefix-1-acme-d{U+DCFF}.exe  korvalen-1-acme-d{U+DCFF}  service-or-shell" in text,
          f"--media row: {text}")
    check("Package folders that no launcher here resolves to: none" in text,
          f"--media unused folders: {text}")
    check(f"{os.fsdecode(root)}/m{{U+DCFF}}/prefix-1-acme-d{{U+DCFF}}.exe: warning KVI1023: not-a-launcher"
          in text.replace("\udcff", "?"), f"--media warning: {text}")
    document = json.loads(run(kvinspect, b"--media", medium, b"--pattern", b"*.exe",
                              b"--json").stdout)
    check(document["orphanPackageFolders"] == [] and
          document["launchers"][0]["packageFolder"] == "korvalen-1-acme-d\ufffd",
          f"--media --json: {document}")


def bounded_warnings(kvinspect, root):
    folder = os.path.join(root, b"bounded")
    os.makedirs(os.path.join(folder, b"korvalen-1-acme-de"))
    os.makedirs(os.path.join(folder, b"setup"))
    write(os.path.join(folder, b"setup", b"setup.exe"), b"MZ")
    write(os.path.join(folder, b"korvalen-1-acme-de", b"kvatoms.xml"),
          MANIFEST + b"<atom>unclosed\r\n" * 1500)
    arguments = [b"--dir", folder, b"--launcher", b"prefix-1-acme-de.exe"]
    text = run(kvinspect, *arguments).stdout.decode()
    check(text.count(": unclosed-value:") == 1000, "1,000 unclosed values listed")
    check("\n500 more unclosed-value warnings past the first 1000 of that kind about one file, "
          "counted, not listed\n" in text and "\nWarnings: 1500\n" in text, f"counted: {text[-600:]}")
    document = json.loads(run(kvinspect, *arguments, b"--json").stdout)
    reading = document["manifestReading"]
    check(len(reading["warnings"]) == 1000 and
          reading["warningsCounted"] == {"unclosed-value": 500} and
          document["result"]["warningCount"] == 1500, "--json counted")


def out_of_memory(kvinspect, root):
    # 100 launchers of one "-mui" manifest of 20,000 misplaced tags, each
    # with its 1,000 warnings listed, under 48 MiB of address space: an
    # allocation fails mid-run.
    folder = os.path.join(root, b"memory")
    os.makedirs(os.path.join(folder, b"korvalen-1-acme-mui"))
    write(os.path.join(folder, b"korvalen-1-acme-mui", b"kvatoms.xml"),
          MANIFEST + b"x<atom>a</atom>\n" * 20000)
    for n in range(100):
        write(os.path.join(folder, b"prefix-1-acme-l%d.exe" % n), b"")
    for extra in ([], [b"--json"], [b"--strict"]):
        done = run(kvinspect, b"--media", folder, *extra, limit=48 << 20)
        check(done.returncode == 2 and done.stdout == b"" and
              done.stderr == b"kvinspect: out of memory, so nothing is told of the launcher\n",
              f"out of memory with {extra}: {done.returncode} {done.stderr[:300]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kvinspect")
    parser.add_argument("--no-memory-limit", action="store_true")
    args = parser.parse_args()
    kvinspect = os.fsencode(os.path.abspath(args.kvinspect))
    with tempfile.TemporaryDirectory() as root:
        root = os.fsencode(root)
        non_utf8_names(kvinspect, root)
        bounded_warnings(kvinspect, root)
        if not args.no_memory_limit:
            out_of_memory(kvinspect, root)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
