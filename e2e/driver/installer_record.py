"""What the recording installer wrote about its start: its file of
"name <n> [<text>]" lines, n the length of the text in UTF-8 bytes."""

import re
from pathlib import Path

from wine import Failure

_FIELD = re.compile(rb"([a-z_]+) (\d+) \[")


def read_record(path: Path) -> dict:
    """The record's fields by name; Failure when it is not well formed."""
    data = path.read_bytes()
    fields = {}
    position = 0
    while position < len(data):
        match = _FIELD.match(data, position)
        if not match:
            raise Failure(f"unreadable installer record at byte {position}: {data[position:]!r}")
        start = match.end()
        end = start + int(match.group(2))
        if data[end:end + 2] != b"]\n":
            raise Failure(f"installer record field {match.group(1)!r} is not closed")
        fields[match.group(1).decode()] = data[start:end].decode("utf-8", "surrogatepass")
        position = end + 2
    return fields
