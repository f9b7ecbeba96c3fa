#!/usr/bin/env python3
"""Writes a generated medium for the media benchmarks.

    bench/make_package_media.py OUT --packages N [--fallback-every K] [--launcher EXE]

Every package gets a launcher prefix-<oid>-acme-de.exe, a package folder
korvalen-<oid>-acme-de holding kvatoms.xml, and an installer folder
setup-<oid> with setup.exe and two atom files. With --fallback-every K (0:
none), every K-th package is a "-mui" package instead: one folder
korvalen-<oid>-acme-mui serving two launchers, prefix-<oid>-acme-de.exe and
prefix-<oid>-acme-fr.exe, whose locale folders do not exist.

The launchers are hard links to --launcher (a copy where the file system
refuses links); without it, each is a small file that is not a launcher,
which kvinspect warns about but inspects all the same. OUT must not exist.

Also for the package-file benchmarks:
    bench/make_package_media.py OUT --long-line MB       one manifest line of MB MiB
    bench/make_package_media.py OUT --atom-lines N       a manifest of N <atom> lines
    bench/make_package_media.py OUT --missing-atoms N --files M
                                                 N atoms that do not open, in
                                                 an installer folder of M files
    bench/make_package_media.py OUT --unclosed-lines N   a manifest of N tag lines
                                                 whose value is never closed
    bench/make_package_media.py OUT --misplaced-line MB  one manifest line of MB MiB
                                                 of "x<atom>a</atom>"
    bench/make_package_media.py OUT --shared-mui N --lines M
                                                 N launchers of one package, all
                                                 falling back to its "-mui" manifest
                                                 of M lines "x<atom>a</atom>"
"""
import argparse
import os
import shutil
import sys


def write(path, text):
    with open(path, "w", newline="\r\n") as f:
        f.write(text)


def manifest(installer, code_name, atoms):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<kvatoms>",
             f"  <InstallerEXE>{installer}</InstallerEXE>",
             f"  <DPCodeName>{code_name}</DPCodeName>"]
    lines += [f"  <atom>{atom}</atom>" for atom in atoms]
    lines.append("</kvatoms>")
    return "\n".join(lines) + "\n"


ATOM = ('<?xml version="1.0" encoding="utf-8"?>\n<kvatom>\n'
        "  <RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\n</kvatom>\n")


def place_launcher(source, target):
    if source is None:
        write(target, "not a launcher\n")
        return
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


def one_package(out, launcher, oid="1", atoms=("core.xml",), setup="setup"):
    os.makedirs(os.path.join(out, setup), exist_ok=True)
    os.makedirs(os.path.join(out, f"korvalen-{oid}-acme-de"), exist_ok=True)
    write(os.path.join(out, setup, "setup.exe"), "installer\n")
    place_launcher(launcher, os.path.join(out, f"prefix-{oid}-acme-de.exe"))
    return os.path.join(out, f"korvalen-{oid}-acme-de", "kvatoms.xml")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--packages", type=int)
    parser.add_argument("--fallback-every", type=int, default=0)
    parser.add_argument("--launcher")
    parser.add_argument("--long-line", type=int, metavar="MB")
    parser.add_argument("--atom-lines", type=int, metavar="N")
    parser.add_argument("--missing-atoms", type=int, metavar="N")
    parser.add_argument("--files", type=int, default=0, metavar="M")
    parser.add_argument("--unclosed-lines", type=int, metavar="N")
    parser.add_argument("--misplaced-line", type=int, metavar="MB")
    parser.add_argument("--shared-mui", type=int, metavar="N")
    parser.add_argument("--lines", type=int, default=20000, metavar="M")
    args = parser.parse_args()
    if os.path.exists(args.out):
        sys.exit(f"make_package_media.py: {args.out} exists")
    os.makedirs(args.out)
    launcher = os.path.abspath(args.launcher) if args.launcher else None

    if args.long_line is not None:
        path = one_package(args.out, launcher)
        with open(path, "w") as f:
            f.write(manifest("setup\\setup.exe", "bench", ["core.xml"]))
            chunk = "x" * (1 << 20)
            f.write("  <atom>")
            for _ in range(args.long_line):
                f.write(chunk)
            f.write("</atom>\n")
        write(os.path.join(args.out, "setup", "core.xml"), ATOM)
        return
    if args.unclosed_lines is not None:
        path = one_package(args.out, launcher)
        with open(path, "w") as f:
            f.write(manifest("setup\\setup.exe", "bench", []).replace("</kvatoms>\n", ""))
            f.write("  <DPCodeName>unclosed\n" * args.unclosed_lines)
            f.write("</kvatoms>\n")
        return
    if args.misplaced_line is not None:
        path = one_package(args.out, launcher)
        with open(path, "w") as f:
            f.write(manifest("setup\\setup.exe", "bench", []))
            chunk = "x<atom>a</atom>" * ((1 << 20) // 15)
            for _ in range(args.misplaced_line):
                f.write(chunk)
            f.write("\n")
        return
    if args.shared_mui is not None:
        os.makedirs(os.path.join(args.out, "setup"))
        write(os.path.join(args.out, "setup", "setup.exe"), "installer\n")
        os.makedirs(os.path.join(args.out, "korvalen-1-acme-mui"))
        with open(os.path.join(args.out, "korvalen-1-acme-mui", "kvatoms.xml"), "w") as f:
            f.write(manifest("setup\\setup.exe", "bench", []))
            f.write("x<atom>a</atom>\n" * args.lines)
        first = None
        for n in range(1, args.shared_mui + 1):
            target = os.path.join(args.out, f"prefix-1-acme-l{n}.exe")
            if first is None:
                place_launcher(launcher, target)
                first = target
            else:
                place_launcher(first, target)
        return
    if args.atom_lines is not None or args.missing_atoms is not None:
        count = args.atom_lines if args.atom_lines is not None else args.missing_atoms
        path = one_package(args.out, launcher)
        with open(path, "w") as f:
            f.write(manifest("setup\\setup.exe", "bench", []).replace("</kvatoms>\n", ""))
            for i in range(count):
                f.write(f"  <atom>atom-{i}.xml</atom>\n")
            f.write("</kvatoms>\n")
        for i in range(args.files):
            write(os.path.join(args.out, "setup", f"file-{i}.dat"), "")
        return
    if args.packages is None:
        parser.error("give --packages, --long-line, --atom-lines or --missing-atoms")

    for n in range(1, args.packages + 1):
        oid = str(n)
        setup = f"setup-{oid}"
        os.makedirs(os.path.join(args.out, setup))
        write(os.path.join(args.out, setup, "setup.exe"), "installer\n")
        for atom in ("core.xml", "docs.xml"):
            write(os.path.join(args.out, setup, atom), ATOM)
        fallback = args.fallback_every > 0 and n % args.fallback_every == 0
        folder = f"korvalen-{oid}-acme-{'mui' if fallback else 'de'}"
        os.makedirs(os.path.join(args.out, folder))
        write(os.path.join(args.out, folder, "kvatoms.xml"),
              manifest(f"{setup}\\setup.exe", f"bench-{oid}", ["core.xml", "docs.xml"]))
        for locale in ("de", "fr") if fallback else ("de",):
            place_launcher(launcher, os.path.join(args.out, f"prefix-{oid}-acme-{locale}.exe"))


if __name__ == "__main__":
    main()
