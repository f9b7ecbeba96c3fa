#!/usr/bin/env python3
"""Runs kvinspect --sarif on a few packages and a medium, checks that each log
tells what the JSON report tells (a result per warning, at its file and line,
and one for the outcome when the launcher would end with 1; each relative URI
naming a file that is there), and validates every log with the SARIF
Multitool's validate verb: it must give no result of level error or warning.
A missing Multitool fails the test."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import urllib.parse

LAUNCHER = "prefix-17-acme-de.exe"
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message)


def write(root, relative, data):
    path = os.path.join(root, *relative.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


MANIFEST = (b"<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
            b"<DPCodeName>demo</DPCodeName>\r\n<atom>core.xml</atom>\r\n")
ATOM = b"<RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\r\n"


def clean_package(root):
    write(root, "korvalen-17-acme-de\\kvatoms.xml", MANIFEST)
    write(root, "setup\\setup.exe", b"MZ")
    write(root, "setup\\core.xml", ATOM)


def package_with_warnings(root):
    """Warnings at lines, about a file as a whole, in a folder whose name needs
    escaping, and in a file outside the launcher's directory."""
    folder = "pak et \u00e9(1)"
    # The launcher reads a byte as the character of that number (0xE9: U+00E9).
    write(root, "korvalen-17-acme-de\\kvatoms.xml", b"\xef\xbb\xbf" + (
        "<InstallerEXE>" + folder + "\\setup.exe</InstallerEXE>\r\n"
        "<InstallerEXE>" + folder + "\\setup.exe</InstallerEXE>\r\n"
        "<DPCodename>demo</DPCodename>\r\n<DPCodeName>demo</DPCodeName>\r\n"
        "<DPCodeName>other</DPCodeName>\r\n"
        "<atom>core.xml</atom>\r\n<atom>gone.xml</atom>\r\n"
        "<atom>..\\..\\outside\\far.xml</atom>\r\n").encode("latin-1"))
    write(root, folder + "\\setup.exe", b"MZ")
    write(root, folder + "\\core.xml", b"<RequiresCurrentUserCredentials>True"
          b"</RequiresCurrentUserCredentials>\r\n")
    write(os.path.dirname(root), "outside\\far.xml",
          b"<requirescurrentusercredentials>true</requirescurrentusercredentials>\r\n")


def failing_package(root):
    write(root, "korvalen-17-acme-de\\kvatoms.xml", b"<DPCodeName>demo</DPCodeName>\r\n")


def launcher_image():
    """A small 32-bit Windows GUI program laid out as the launcher is, with a
    version block naming the launcher (as inspector/test_launcher_image.h
    makes it)."""
    image = bytearray(0x200)
    put = lambda at, value, size: image.__setitem__(slice(at, at + size),
                                                    value.to_bytes(size, "little"))
    pe, optional, optional_size = 0x40, 0x40 + 24, 96 + 16 * 8
    table = optional + optional_size
    image[0:2] = b"MZ"
    put(0x3C, pe, 4)
    image[pe:pe + 4] = b"PE\0\0"
    put(pe + 4, 0x014C, 2)
    put(pe + 6, 1, 2)
    put(pe + 20, optional_size, 2)
    put(optional, 0x010B, 2)
    put(optional + 60, 0x200, 4)
    put(optional + 68, 2, 2)
    put(optional + 92, 16, 4)
    section = bytearray(0x200)
    sput = lambda at, value, size: section.__setitem__(slice(at, at + size),
                                                       value.to_bytes(size, "little"))
    for at, name, target in ((0x00, 16, 0x80000018), (0x18, 1, 0x80000030), (0x30, 0x409, 0x48)):
        sput(at + 14, 1, 2)
        sput(at + 16, name, 4)
        sput(at + 20, target, 4)
    block = "VS_VERSION_INFO\0ProductName\0Korvalen package launcher\0".encode("utf-16-le")
    sput(0x48, 0x1000 + 0x58, 4)
    sput(0x4C, len(block), 4)
    section[0x58:0x58 + len(block)] = block
    put(optional + 96 + 16, 0x1000, 4)
    put(optional + 96 + 20, len(section), 4)
    image[table:table + 5] = b".rsrc"
    put(table + 8, len(section), 4)
    put(table + 12, 0x1000, 4)
    put(table + 16, len(section), 4)
    put(table + 20, 0x200, 4)
    return bytes(image + section)


def medium(root):
    clean_package(root)
    write(root, LAUNCHER, launcher_image())
    # Two launchers of one package, one whose name ends like a copy's, one
    # with no package folder, one that is not the launcher program.
    write(root, "korvalen-17-acme-fr\\kvatoms.xml", MANIFEST.replace(b"demo", b"demo fr"))
    write(root, "prefix-17-acme-fr.exe", b"")
    write(root, "prefix-30-acme-de - Copy.exe", launcher_image())
    write(root, "korvalen-30-acme-de - Copy\\kvatoms.xml", b"")
    write(root, "korvalen-99-unused-de\\kvatoms.xml", MANIFEST)


def resolve(log, location):
    """The path a location's artifact names, or None when it is not a file
    URI."""
    artifact = location["physicalLocation"]["artifactLocation"]
    uri = artifact["uri"]
    if "uriBaseId" in artifact:
        base = log["runs"][0]["originalUriBaseIds"][artifact["uriBaseId"]]["uri"]
        check(not uri.startswith("/") and ":" not in uri, "relative URI %r" % uri)
        uri = base + uri
    parsed = urllib.parse.urlparse(uri)
    if parsed.scheme != "file":
        return None
    return os.path.normpath(urllib.parse.unquote(parsed.path))


def check_log(log, report, root, name, launchers):
    """The log against the JSON report of the same run; `launchers` maps each
    launcher's name to its JSON (its warnings and verdict)."""
    check(log["version"] == "2.1.0", name + ": version")
    run = log["runs"][0]
    driver = run["tool"]["driver"]
    check(driver["name"] == "kvinspect" and driver["version"] == report["kvinspectVersion"],
          name + ": the tool's name and version")
    rules = driver["rules"]
    ids = [rule["id"] for rule in rules]
    check(len(set(ids)) == len(ids) and any(i.startswith("KVL") for i in ids)
          and any(i.startswith("KVI") for i in ids), name + ": one rule per code, of both lists")
    base = urllib.parse.unquote(urllib.parse.urlparse(
        run["originalUriBaseIds"]["MEDIUM"]["uri"]).path)
    check(os.path.normpath(base) == os.path.normpath(root), name + ": the base is " + base)

    results = run["results"]
    for result in results:
        check(rules[result["ruleIndex"]]["id"] == result["ruleId"], name + ": ruleIndex")
    expected = []
    for launcher, row in launchers.items():
        for warning in row["warnings"]:
            expected.append((launcher, warning["code"], warning["file"], warning["line"],
                             warning["message"]))
        if not row["wouldLaunch"]:
            expected.append((launcher, row["code"], launcher, None, row["reason"]))
    told = []
    for result in results:
        launcher = result.get("properties", {}).get("launcher", LAUNCHER)
        locations = result.get("locations", [])
        file = line = None
        if locations:
            path = resolve(log, locations[0])
            check(path is not None and os.path.lexists(path) or result["ruleId"] == "KVL0005"
                  or path.endswith(LAUNCHER), name + ": %s names %s, which is not there"
                  % (result["ruleId"], path))
            file = os.path.relpath(path, root).replace(os.sep, "\\") if path else None
            region = locations[0]["physicalLocation"]["region"]
            line = region.get("startLine")
        told.append((launcher, result["ruleId"], file, line, result["message"]["text"]))
    normal = lambda entries: sorted(
        (l, c, os.path.normpath(f.replace("\\", os.sep)) if f else None, n, m)
        for l, c, f, n, m in entries)
    check(normal(told) == normal(expected),
          name + ": results\n  %s\nare not the report's\n  %s" % (normal(told), normal(expected)))


def validate(multitool, path, work):
    out = os.path.join(work, os.path.basename(path) + ".validation.sarif")
    done = subprocess.run([multitool, "validate", path, "--output", out, "--log", "ForceOverwrite",
                           "--threads", "2", "--level", "Error;Warning;Note"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    text = done.stdout.decode("utf-8", "replace")
    check(done.returncode == 0 and os.path.exists(out),
          "%s: the Multitool ended with %d:\n%s" % (path, done.returncode, text))
    if not os.path.exists(out):
        return
    with open(out, encoding="utf-8-sig") as f:
        validation = json.load(f)
    failures = len(FAILURES)
    for run in validation["runs"]:
        rules = run["tool"]["driver"].get("rules", [])
        for result in run.get("results", []):
            level = result.get("level")
            if level is None and "ruleIndex" in result and result["ruleIndex"] < len(rules):
                level = rules[result["ruleIndex"]].get("defaultConfiguration", {}).get("level")
            check(level not in (None, "error", "warning"),
                  "%s: the Multitool says %s %s: %s" % (path, level or "warning",
                                                        result.get("ruleId"),
                                                        json.dumps(result.get("message"))))
    if len(FAILURES) == failures:
        print("validated:", path, "(%d notes of the Multitool, no error or warning)" %
              sum(len(run.get("results", [])) for run in validation["runs"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvinspect", required=True)
    parser.add_argument("--multitool", required=True, help="the Multitool's Sarif.Multitool")
    parser.add_argument("--work", required=True, help="a folder this test may empty")
    options = parser.parse_args()
    if not os.access(options.multitool, os.X_OK):
        print("FAIL: the SARIF Multitool is not at %s: run scripts/install-deps.sh"
              % options.multitool)
        return 1
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def single(name, make, status):
        root = os.path.join(work, name, "medium")
        make(root)
        sarif = os.path.join(work, name + ".sarif")
        arguments = [options.kvinspect, "--dir", root, "--launcher", LAUNCHER]
        done = subprocess.run(arguments + ["--json", "--sarif", sarif], stdout=subprocess.PIPE,
                              timeout=120)
        check(done.returncode == status, "%s: exit status %d" % (name, done.returncode))
        report = json.loads(done.stdout)
        warnings = [w for key, stage in report.items() if isinstance(stage, dict)
                    for w in stage.get("warnings", [])]
        row = dict(report["result"], warnings=warnings)
        with open(sarif, encoding="utf-8") as f:
            check_log(json.load(f), report, root, name, {LAUNCHER: row})
        return sarif, warnings

    logs = []
    sarif, warnings = single("clean", clean_package, 0)
    check(warnings == [], "the clean package has warnings: %r" % warnings)
    logs.append(sarif)
    sarif, warnings = single("warnings", package_with_warnings, 0)
    kinds = {w["kind"] for w in warnings}
    check({"byte-order-mark", "repeated-tag", "tag-misspelt", "missing-atom",
           "almost-true"} <= kinds, "the package's warnings: %r" % sorted(kinds))
    check(any(".." in w["file"].split("\\") for w in warnings), "a warning outside the medium")
    logs.append(sarif)
    logs.append(single("ends-with-1", failing_package, 1)[0])

    root = os.path.join(work, "media", "medium")
    medium(root)
    sarif = os.path.join(work, "media.sarif")
    done = subprocess.run([options.kvinspect, "--media", root, "--json", "--sarif", sarif],
                          stdout=subprocess.PIPE, timeout=120)
    check(done.returncode == 1, "media: exit status %d" % done.returncode)
    report = json.loads(done.stdout)
    with open(sarif, encoding="utf-8") as f:
        log = json.load(f)
    check_log(log, report, root, "media", {row["name"]: row for row in report["launchers"]})
    check(log["runs"][0]["properties"]["orphanPackageFolders"] == report["orphanPackageFolders"],
          "media: the unused package folders")
    check(len(report["launchers"]) == 3 and not report["result"]["everyLauncherWouldLaunch"],
          "media: its launchers %r" % [row["name"] for row in report["launchers"]])
    logs.append(sarif)

    for path in logs:
        validate(options.multitool, path, work)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("ok: %d SARIF logs match their reports and pass the Multitool's validation" % len(logs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
