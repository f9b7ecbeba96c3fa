#!/usr/bin/env python3
"""kvinspect --media on several threads tells what it tells on one.

    parallel_check.py KVINSPECT

Writes a medium of many launchers: packages that launch, "-mui" manifests that
several locales fall back to, launchers that are not the launcher program
(a warning each), a shared manifest with misplaced tags and a repeated tag,
atoms that do not open, packages without a manifest (ending with 1), and a
package folder no launcher resolves to. Then compares, byte for byte, the
output, the errors and the exit status of --jobs 1 with those of several
jobs and of the default, for the text report, --json, --strict and -q.
"""
import argparse
import os
import subprocess
import sys
import tempfile

MANIFEST = ('<?xml version="1.0" encoding="utf-8"?>\r\n<kvatoms>\r\n'
            "  <InstallerEXE>{setup}\\setup.exe</InstallerEXE>\r\n"
            "  <DPCodeName>{code}</DPCodeName>\r\n{atoms}</kvatoms>\r\n")
ATOM = ("<kvatom>\r\n  <RequiresCurrentUserCredentials>{value}</RequiresCurrentUserCredentials>"
        "\r\n</kvatom>\r\n")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(text)


def medium(root):
    for n in range(1, 161):
        setup = f"setup-{n % 13}"
        write(os.path.join(root, setup, "setup.exe"), "installer\r\n")
        write(os.path.join(root, setup, "core.xml"), ATOM.format(value="false"))
        write(os.path.join(root, setup, "user.xml"), ATOM.format(value="True "))
        kind = n % 8
        atoms = "  <atom>core.xml</atom>\r\n"
        if kind == 1:  # several locales fall back to one "-mui" manifest
            atoms += "  <atom>user.xml</atom>\r\n  <atom>gone.xml</atom>\r\n"
            write(os.path.join(root, f"korvalen-{n}-acme-mui", "kvatoms.xml"),
                  MANIFEST.format(setup=setup, code=f"c{n}", atoms=atoms))
            locales = ("de", "fr", "it", "nl")
        elif kind == 2:  # no manifest: ends with 1
            os.makedirs(os.path.join(root, f"korvalen-{n}-acme-de"), exist_ok=True)
            locales = ("de",)
        elif kind == 3:  # misplaced tags and a repeated one
            text = MANIFEST.format(setup=setup, code=f"c{n}", atoms=atoms)
            text = text.replace("</kvatoms>", "  <DPCodeName>again</DPCodeName>\r\n"
                                + "x<atom>a</atom>\r\n" * 30 + "</kvatoms>")
            write(os.path.join(root, f"korvalen-{n}-acme-de", "kvatoms.xml"), text)
            locales = ("de",)
        elif kind == 4:  # no folder at all: ends with 1
            locales = ("en",)
        else:
            write(os.path.join(root, f"korvalen-{n}-acme-de", "kvatoms.xml"),
                  MANIFEST.format(setup=setup, code=f"c{n}", atoms=atoms))
            locales = ("de",)
        for locale in locales:
            # The launchers are stand-ins: each is warned about as not the
            # launcher program, but every other check runs as for the real one.
            write(os.path.join(root, f"prefix-{n}-acme-{locale}.exe"), "not a launcher\r\n")
    os.makedirs(os.path.join(root, "korvalen-999-acme-de"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kvinspect")
    kvinspect = os.path.abspath(parser.parse_args().kvinspect)
    failures = []
    with tempfile.TemporaryDirectory() as root:
        media = os.path.join(root, "media")
        medium(media)
        for report in ([], ["--json"], ["--strict"], ["-q"]):
            runs = {}
            for jobs in (["--jobs", "1"], ["--jobs", "3"], ["--jobs", "8"], []):
                done = subprocess.run([kvinspect, "--media", media, *jobs, *report],
                                      capture_output=True)
                runs[" ".join(jobs) or "default"] = (done.returncode, done.stdout, done.stderr)
            serial = runs.pop("--jobs 1")
            if serial[0] != 1:
                failures.append(f"{report}: status {serial[0]}: {serial[2][:300]}")
            if report != ["-q"] and len(serial[1]) < 1000:
                failures.append(f"{report}: too little output: {serial[1][:300]}")
            for name, run in runs.items():
                if run != serial:
                    failures.append(f"{report} with {name}: status {run[0]} against {serial[0]}, "
                                    f"output {'the same' if run[1] == serial[1] else 'differs'}, "
                                    f"errors {'the same' if run[2] == serial[2] else 'differ'}")
        text = subprocess.run([kvinspect, "--media", media, "--jobs", "1"],
                              capture_output=True).stdout.decode()
        for seen in ("not-a-launcher", "tag-not-at-line-start", "repeated-tag", "missing-atom",
                     "almost-true", "korvalen-999-acme-de", "reason:"):
            if seen not in text:
                failures.append(f"the medium gives no {seen!r}")
        for given, error in (("0", "--jobs takes a number from 1 to 1024"),
                             ("1025", "--jobs takes a number from 1 to 1024")):
            done = subprocess.run([kvinspect, "--media", media, "--jobs", given],
                                  capture_output=True)
            if done.returncode != 2 or error.encode() not in done.stderr:
                failures.append(f"--jobs {given}: status {done.returncode}, {done.stderr[:200]}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
