#!/usr/bin/env python3
"""Holds the description's JSON Schema (what editors check a description with)
to kvmedia's own reading of it: the schema is a valid JSON Schema, the kit's
sample description is valid under it, and for every member of the sample, a
description the schema refuses (a member unknown, missing or of the wrong
type) is refused by `kvmedia check` naming that member, while dropping an
optional member leaves both content with the shape: kvmedia passes it.

kvmedia check runs beside stand-ins for every file the sample names (its
launcher a small Windows program laid out as the launcher is), so that the
untouched sample passes and each refusal is kvmedia's reading of the change."""
import argparse
import copy
import json
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema

WRONG = {str: 1, bool: "true", list: {}, dict: []}


def objects(value, path=""):
    """Every object of the document with its member path (packages[0].installer)."""
    if isinstance(value, dict):
        yield path, value
        for name, element in value.items():
            yield from objects(element, f"{path}.{name}" if path else name)
    elif isinstance(value, list):
        for index, element in enumerate(value):
            yield from objects(element, f"{path}[{index}]")


def launcher_image() -> bytes:
    """A 32-bit GUI program's headers with one resource section that holds the
    launcher's version block (its product name), as kvmedia looks for it."""
    pe, optional, optional_size, raw, rva = 0x40, 0x40 + 24, 96 + 16 * 8, 0x200, 0x1000
    section_table = optional + optional_size
    section = bytearray(0x200)
    for at, entry, target in ((0x00, 16, 0x80000018), (0x18, 1, 0x80000030), (0x30, 0x409, 0x48)):
        struct.pack_into("<HII", section, at + 14, 1, entry, target)
    block = "VS_VERSION_INFO\0ProductName\0Korvalen package launcher\0".encode("utf-16-le")
    struct.pack_into("<II", section, 0x48, rva + 0x58, len(block))
    section[0x58:0x58 + len(block)] = block
    headers = bytearray(raw)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, pe)
    headers[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<HH", headers, pe + 4, 0x014C, 1)  # i386, one section
    struct.pack_into("<H", headers, pe + 20, optional_size)
    struct.pack_into("<H", headers, optional, 0x010B)  # PE32
    struct.pack_into("<I", headers, optional + 60, raw)  # size of the headers
    struct.pack_into("<H", headers, optional + 68, 2)  # GUI
    struct.pack_into("<I", headers, optional + 92, 16)
    struct.pack_into("<II", headers, optional + 96 + 2 * 8, rva, len(section))
    headers[section_table:section_table + 5] = b".rsrc"
    struct.pack_into("<IIII", headers, section_table + 8, len(section), rva, len(section), raw)
    return bytes(headers + section)


def lay_out_sources(sample, work: Path):
    """A stand-in for every file the sample names, at the path it names."""
    (work / sample["launcher"]).parent.mkdir(parents=True, exist_ok=True)
    (work / sample["launcher"]).write_bytes(launcher_image())
    for _, value in objects(sample):
        source = value.get("source")
        if isinstance(source, str):
            path = work / source
            path.parent.mkdir(parents=True, exist_ok=True)
            if source.lower().endswith(".exe"):
                path.write_bytes(b"MZ a stand-in installer")
            elif source.lower().endswith(".xml"):
                path.write_bytes(b"<?xml version=\"1.0\"?>\r\n<kvatom>\r\n</kvatom>\r\n")
            else:
                path.write_bytes(b"a file the medium carries\n")


def kvmedia_check(kvmedia, work: Path, document):
    """kvmedia check's exit status and what it wrote to standard error."""
    description = work / "description.json"
    description.write_text(json.dumps(document, indent=2, ensure_ascii=False), "utf-8")
    result = subprocess.run([kvmedia, "check", str(description)], capture_output=True, text=True)
    return result.returncode, result.stderr


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--schema", type=Path, required=True)
    parser.add_argument("--sample", type=Path, required=True)
    parser.add_argument("--kvmedia", required=True)
    options = parser.parse_args()

    schema = json.loads(options.schema.read_text("utf-8"))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    sample = json.loads(options.sample.read_text("utf-8"))
    problems = [f"the sample: {error.message}" for error in validator.iter_errors(sample)]

    cases = []  # (what, document, member kvmedia must name or None)
    for path, value in objects(sample):
        unknown = f"{path}.zzz" if path else "zzz"
        cases.append((f"{unknown} added", (path, "zzz", 1), f"{unknown} is not a member"))
        for name, element in value.items():
            member = f"{path}.{name}" if path else name
            cases.append((f"{member} of another type", (path, name, WRONG[type(element)]),
                          f"{member} must be"))
            cases.append((f"{member} dropped", (path, name, None), f"{member} "))

    with tempfile.TemporaryDirectory() as folder:
        lay_out_sources(sample, Path(folder))
        status, said = kvmedia_check(options.kvmedia, Path(folder), sample)
        if status != 0:
            problems.append(f"the sample: kvmedia check exits with {status}: {said!r}")
        for what, (path, name, new), named in cases:
            document = copy.deepcopy(sample)
            target = dict(objects(document))[path]
            if new is None:
                del target[name]
            else:
                target[name] = new
            valid = validator.is_valid(document)
            status, said = kvmedia_check(options.kvmedia, Path(folder), document)
            if new is None and valid:
                # An optional member: kvmedia takes the description without it.
                if status != 0:
                    problems.append(f"{what}: the schema takes it, kvmedia exits with {status}: "
                                    f"{said!r}")
                continue
            if valid:
                problems.append(f"{what}: the schema takes it")
            if status != 1 or f": error: {named}" not in said:
                problems.append(f"{what}: the schema refuses it, kvmedia exits with {status}: "
                                f"{said!r}")
    for problem in problems:
        print(problem)
    print(f"{len(cases)} changes of the sample: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
