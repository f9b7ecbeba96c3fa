"""The end-to-end scenarios, read from the one table that kvselftest.exe
also reads (e2e/scenarios.json; its README describes the members), and the
small builders of package files that the other Wine checks use.

A scenario comes out of the table as a dict in the form the Wine harness
takes (run_scenarios.Harness): its files as bytes, and its raw command line,
when it has one, as the arguments that Wine turns back into that line. The
Wine driver runs the scenarios that need Wine's own staging ("wine_only": a
DLL preferred over Wine's own; "wine_too": the start under Wine's 8.3 name);
kvselftest.exe runs the rest.
"""

import json
from pathlib import Path

from wine import command_line_from_arguments


INSTALLER = "setup\\setup.exe"
PACKAGE = "korvalen-17-acme-de"
MANIFEST = PACKAGE + "/kvatoms.xml"
TAIL = " ..\\korvalen-17-acme-de\\kvatoms.xml"  # last piece of the argument string


def tag(name: str, value: str, indent: str = "  ") -> str:
    return f"{indent}<{name}>{value}</{name}>"


def manifest_lines(installer=INSTALLER, dp="CODE", more=()):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<kvpackage>"]
    if installer is not None:
        lines.append(tag("InstallerEXE", installer))
    if dp is not None:
        lines.append(tag("DPCodeName", dp))
    lines += list(more)
    lines.append("</kvpackage>")
    return lines


def text(lines, eol: str = "\n") -> bytes:
    """Lines as 8-bit text, one byte per character."""
    return (eol.join(lines) + eol).encode("latin-1")


def manifest(installer=INSTALLER, dp="CODE", more=(), eol="\n") -> bytes:
    return text(manifest_lines(installer, dp, more), eol)


def atom(*values: str) -> bytes:
    lines = ['<?xml version="1.0"?>', "<atomdata>"]
    lines += [tag("RequiresCurrentUserCredentials", value) for value in values]
    lines.append("</atomdata>")
    return text(lines)


def default_package(**files):
    return {MANIFEST: manifest(), **files}


TABLE = Path(__file__).resolve().parents[1] / "scenarios.json"


def file_bytes(content, texts) -> bytes:
    """A table file's content: a string of 8-bit characters, one byte each;
    {"text": NAME}, a shared text; or {"utf16": TEXT}, TEXT in UTF-16 after
    its byte-order mark; {"repeat": TEXT, "times": N}, TEXT N times; or a
    list of these, one after the other."""
    if isinstance(content, str):
        return content.encode("latin-1")
    if isinstance(content, list):
        return b"".join(file_bytes(part, texts) for part in content)
    if "repeat" in content:
        return content["repeat"].encode("latin-1") * content["times"]
    if "text" in content:
        return texts[content["text"]].encode("latin-1")
    return content["utf16"].encode("utf-16")


def split_command_line(command_line: str) -> list:
    """COMMAND_LINE cut into arguments by the C runtime's rules (blanks
    between arguments, double quotes around blanks, 2n backslashes before a
    quote giving n, 2n+1 giving n and the quote)."""
    arguments, i = [], 0
    while True:
        while i < len(command_line) and command_line[i] in " \t":
            i += 1
        if i == len(command_line):
            return arguments
        argument, quoted = "", False
        while i < len(command_line) and (quoted or command_line[i] not in " \t"):
            backslashes = 0
            while i < len(command_line) and command_line[i] == "\\":
                backslashes += 1
                i += 1
            if i < len(command_line) and command_line[i] == '"':
                argument += "\\" * (backslashes // 2)
                if backslashes % 2:
                    argument += '"'
                else:
                    quoted = not quoted
                i += 1
            else:
                argument += "\\" * backslashes
                if i < len(command_line) and (quoted or command_line[i] not in " \t"):
                    argument += command_line[i]
                    i += 1
        arguments.append(argument)


def arguments_of(command_line: str) -> list:
    """The Unix arguments from which Wine builds COMMAND_LINE again; a line
    that Wine would build differently from any arguments is refused."""
    arguments = split_command_line(command_line)
    if command_line_from_arguments(arguments) != command_line:
        raise ValueError(f"Wine builds no such command line from arguments: {command_line!r}")
    return arguments


def stageable(scenario) -> bool:
    """Whether the Wine driver can stage SCENARIO: not one for real Windows
    only, and with a command line that Wine can build."""
    if "windows_only" in scenario:
        return False
    try:
        arguments_of(scenario.get("command_line", ""))
    except ValueError:
        return False
    return True


def load_table(path: Path = TABLE) -> list:
    document = json.loads(path.read_text("utf-8"))
    texts = document["texts"]
    scenarios = []
    for entry in document["scenarios"]:
        scenario = dict(entry)
        scenario["files"] = {name: file_bytes(content, texts)
                             for name, content in entry["files"].items()}
        scenarios.append(scenario)
    return scenarios


def wine_driven(scenario) -> bool:
    return "wine_only" in scenario or scenario.get("wine_too", False)
