#!/usr/bin/env python3
"""Runs kvinspect --json on packages whose files hold awkward bytes and checks
that the output is one well-formed JSON document in UTF-8 carrying the values
exactly, that the exit status follows the verdict, and that across all the
documents every member keeps one type (null aside)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile


def write(root, relative, data):
    path = os.path.join(root, *relative.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


DOCUMENTS = []


def parsed(done):
    text = done.stdout.decode("utf-8")  # raises on anything but UTF-8
    document = json.loads(text)
    DOCUMENTS.append(document)
    return document


def inspect(kvinspect, root, *arguments):
    done = subprocess.run(
        [kvinspect, "--json", "--dir", root, "--launcher", "prefix-17-acme-de.exe", "--", *arguments],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return done.returncode, parsed(done)


def kind(value):
    return {bool: "boolean", int: "number", float: "number", str: "string", list: "array",
            dict: "object"}[type(value)]


def member_types(value, path, seen):
    """Every member's path (array items as []) and the types it took."""
    if value is None:
        seen.setdefault(path, set())
        return
    seen.setdefault(path, set()).add(kind(value))
    if isinstance(value, dict):
        for key, item in value.items():
            member_types(item, path + "." + key, seen)
    elif isinstance(value, list):
        for item in value:
            member_types(item, path + "[]", seen)


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kvinspect", help="the kvinspect program to run")
    kvinspect = parser.parse_args().kvinspect
    with tempfile.TemporaryDirectory() as root:
        # Bytes 0x80 to 0xFF read as U+0080 to U+00FF; quotes, backslashes and
        # control characters must come out escaped.
        write(root, "korvalen-17-acme-de\\kvatoms.xml",
              b"<InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
              b"<DPCodeName>q\"b\\s\x01t\tcr\re\xe9\xff</DPCodeName>\n"
              b"<atom>a\x7f.xml</atom>\n")
        status, report = inspect(kvinspect, root, "/args", "\u00fc \U0001F600")
        check(status == 1, "no installer file: status %d" % status)
        check(report["parameters"]["dp"]["value"] == "q\"b\\s\x01t\tcr\re\u00e9\u00ff",
              "dp: %r" % report["parameters"]["dp"]["value"])
        check(report["parameters"]["dp"]["line"] == 2, "dp line")
        check(report["manifestReading"]["lines"][2]["value"] == "a\x7f.xml", "atom value")
        check(report["parameters"]["args"]["value"] == "\"\u00fc \U0001F600\"", "args: %r"
              % report["parameters"]["args"]["value"])
        check(report["result"] == {"wouldLaunch": False, "exitStatus": 1,  # result
                                   "exitStatusFrom": "launcher", "failingStage": "launch",
                                   "failingStageNumber": 9,
                                   "reason": "The installer \"%s/setup/setup.exe\" does not "
                                             "open as a file, so the shell would refuse the "
                                             "launch." % root,
                                   "code": "KVL0011", "warningCount": 3}, "result: %r" % report["result"])
        # The code name holds a tab, which splits it for the installer.
        check([w["kind"] for w in report["launch"]["warnings"]] == ["value-with-space"],
              "launch warnings: %r" % report["launch"]["warnings"])
        check(report["schemaVersion"] == 3, "schemaVersion")
        version = subprocess.run([kvinspect, "--version"], stdout=subprocess.PIPE, timeout=60)
        check(version.stdout.decode() == "kvinspect %s\n" % report["kvinspectVersion"],
              "kvinspectVersion %r, --version %r" % (report["kvinspectVersion"], version.stdout))
        check([w["kind"] for w in report["manifestReading"]["warnings"]] == ["installer-not-found"],
              "warnings: %r" % report["manifestReading"]["warnings"])
        check(report["launch"]["registration"] == "not-available", "registration")

        write(root, "setup\\setup.exe", b"MZ")
        status, report = inspect(kvinspect, root)
        check(status == 0, "with the installer: status %d" % status)
        check(report["result"]["wouldLaunch"] is True, "wouldLaunch")
        check(report["result"]["exitStatus"] is None
              and report["result"]["exitStatusFrom"] == "installer", "installer's exit status")
        check(report["passThroughText"]["args"] is None and report["parameters"]["args"]["value"] is None,
              "no pass-through text is null")
        check(report["launch"]["arguments"] ==
              " /dp q\"b\\s\x01t\tcr\re\u00e9\u00ff /locale de ..\\korvalen-17-acme-de\\kvatoms.xml",
              "arguments: %r" % report["launch"]["arguments"])

        status, report = inspect(kvinspect, root, "/oid")
        check(status == 1 and report["result"]["failingStage"] == "optionScan", "option scan")
        check(report["manifestLocation"] is None and report["launch"] is None, "stages not reached")
        check(report["parameters"]["dp"]["value"] is None, "dp not set is null")

        # A manifest without an installer line: its fields not set are null.
        write(root, "korvalen-17-acme-de\\kvatoms.xml", b"<DPCodeName>x</DPCodeName>\n")
        status, report = inspect(kvinspect, root, "/args", "y")
        check(status == 1 and report["manifestReading"]["installerExe"] is None
              and report["manifestReading"]["installerLine"] is None, "no installer is null")

        # Whole media: the launcher above, a second one without a package, a
        # fragile manifest, and a folder no launcher uses.
        for name in ("prefix-17-acme-de.exe", "prefix-18-acme-de.EXE", "tool.exe"):
            write(root, name, b"")
        write(root, "korvalen-18-acme-fr\\kvatoms.xml", b"\xef\xbb\xbf<atom>x</atom>\n")
        write(root, "korvalen-17-acme-de\\kvatoms.xml",
              b"<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>d\xe9</DPCodeName>\n"
              b"<OEM>yes</OEM>\n")
        done = subprocess.run([kvinspect, "--media", root, "--json"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        media = parsed(done)
        check(done.returncode == 1, "media status %d" % done.returncode)
        check([row["name"] for row in media["launchers"]] ==
              ["prefix-17-acme-de.exe", "prefix-18-acme-de.EXE"], "media rows")
        good, missing = media["launchers"]
        # The launcher files here are empty stand-ins, which do not run.
        check(good["codeName"] == "d\u00e9" and good["exitStatus"] == 1
              and good["wouldLaunch"] is False and good["failingStage"] == "ownDirectory"
              and good["code"] == "KVL0014",
              "good row")
        check(good["arguments"] == " /dp d\u00e9 /locale de ..\\korvalen-17-acme-de\\kvatoms.xml",
              "good row's arguments: %r" % good["arguments"])
        check([(w["kind"], w["line"]) for w in good["warnings"]] ==
              [("not-a-launcher", None), ("almost-true", 3)],
              "good row's warnings: %r" % good["warnings"])
        check(missing["packageFolder"] is None and missing["exitStatus"] == 1
              and missing["codeName"] is None and missing["installer"] is None
              and missing["arguments"] is None
              and missing["failingStage"] == "ownDirectory", "missing row")
        check(media["orphanPackageFolders"] == ["korvalen-18-acme-fr"], "orphans")
        check(media["result"] == {"everyLauncherWouldLaunch": False, "launcherCount": 2,
                                  "warningCount": 3}, "media result")
        check(media["schemaVersion"] == 3, "media schemaVersion")

    seen = {}
    for document in DOCUMENTS:
        member_types(document, "", seen)
    mixed = {path: types for path, types in seen.items() if len(types) > 1}
    check(not mixed, "members with more than one type: %r" % mixed)
    check(all(path in seen for path in (".result.exitStatus", ".launch.serviceCall",
                                        ".launchers[].exitStatus", ".launchers[].arguments")),
          "members looked at")
    print("ok")


if __name__ == "__main__":
    main()
