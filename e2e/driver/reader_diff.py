"""Compares the launcher's tag-line reader with the C runtime's text-mode
reading under Wine, over generated files (fixed seed) and hand-made ones.

The files are written to --work/files; reader_diff.exe reads each of them
with both readers and reports the first difference per file. The C runtime
is the reference.
"""

import argparse
import random
import sys
from pathlib import Path

from wine import Wine, add_wine_options, windows_path

SEED = 20240611
CR, LF, EOF = b"\r", b"\n", b"\x1a"
TAG_TEXT = [b"<atom>", b"</atom>", b"<InstallerEXE>", b"<DPCodeName>", b"<OEM>", b"true",
            b"<RequiresCurrentUserCredentials>", b"  ", b"\t"]
OUR_BLOCK = 64 * 1024  # the launcher's read size
RUNTIME_BLOCK = 4096  # the C runtime's stream buffer


def random_bytes(rng: random.Random, count: int, with_eof: bool) -> bytes:
    """Bytes weighted towards the ones the text-mode rules treat specially."""
    out = bytearray()
    while len(out) < count:
        roll = rng.random()
        if roll < 0.10:
            out += CR
        elif roll < 0.17:
            out += LF
        elif roll < 0.20:
            out += b"\x00"
        elif roll < 0.25:
            out += b"<"
        elif roll < 0.31:
            out += rng.choice(TAG_TEXT)
        elif roll < 0.41:
            out.append(rng.randrange(0x80, 0x100))
        elif roll < 0.42 and with_eof:
            out += EOF
        else:
            out.append(rng.randrange(0x20, 0x7F))
    return bytes(out[:count])


def random_lines(rng: random.Random, count: int) -> bytes:
    """Lines of lengths around one and two pieces, with assorted endings."""
    out = bytearray()
    for _ in range(count):
        length = rng.choice([rng.randrange(0, 80), rng.randrange(255, 264),
                             rng.randrange(514, 524), rng.randrange(775, 780)])
        body = bytearray(random_bytes(rng, length, with_eof=False).replace(LF, b"x"))
        ending = rng.choice([LF, LF, LF, CR + LF, CR + LF, CR, CR + CR + LF, b""])
        # Now and then a carriage return right at the end of a piece.
        if rng.random() < 0.3 and length >= 259:
            body[258] = CR[0]
        out += body + ending
    return bytes(out)


def with_bytes_at(size: int, placed: dict, rng: random.Random) -> bytes:
    """Random text of SIZE bytes (no 0x1A) with the given bytes at offsets."""
    data = bytearray(random_bytes(rng, size, with_eof=False).replace(EOF, b"x"))
    for offset, value in placed.items():
        data[offset:offset + len(value)] = value
    return bytes(data[:size])


def generated_files(rng: random.Random) -> dict:
    files = {}
    for i in range(60):
        files[f"gen_bytes_{i:03}.txt"] = random_bytes(rng, rng.randrange(1, 3000),
                                                       with_eof=i % 3 == 0)
    for i in range(60):
        data = random_lines(rng, rng.randrange(1, 30))
        if i % 4 == 0:
            data += CR  # carriage return as the very last byte
        elif i % 4 == 1:
            data += CR + EOF + random_lines(rng, 2)  # carriage return before 0x1A
        files[f"gen_lines_{i:03}.txt"] = data

    # Carriage returns at the edges of both readers' blocks, followed by a
    # line feed, another character, another carriage return, or nothing.
    edges = [RUNTIME_BLOCK * k - 1 for k in (1, 2, 3, 15, 16, 17)] + [OUR_BLOCK - 1,
                                                                      2 * OUR_BLOCK - 1]
    for follower_name, follower in [("lf", LF), ("x", b"x"), ("cr", CR), ("crlf", CR + LF),
                                    ("eof", EOF)]:
        placed = {edge: CR + follower for edge in edges}
        files[f"edge_{follower_name}.txt"] = with_bytes_at(2 * OUR_BLOCK + 300, placed, rng)
    files["edge_cr_last_byte_of_block.txt"] = with_bytes_at(OUR_BLOCK, {OUR_BLOCK - 1: CR}, rng)
    files["edge_cr_last_byte_of_runtime_buffer.txt"] = with_bytes_at(
        RUNTIME_BLOCK, {RUNTIME_BLOCK - 1: CR}, rng)
    files["edge_crlf_split_by_block.txt"] = with_bytes_at(
        OUR_BLOCK + 10, {OUR_BLOCK - 1: CR + LF}, rng)
    files["edge_long_lines_across_blocks.txt"] = random_lines(rng, 400)
    return files


def hand_made_files() -> dict:
    piece = b"p" * 259
    return {
        "hand_empty.txt": b"",
        "hand_lf.txt": LF,
        "hand_cr.txt": CR,
        "hand_crlf.txt": CR + LF,
        "hand_cr_cr.txt": CR + CR,
        "hand_cr_cr_lf.txt": b"a\r\r\nb\r\r\r\n",
        "hand_eof_first.txt": EOF + b"<atom>x</atom>\n",
        "hand_cr_before_eof.txt": b"<atom>x</atom>\r" + EOF + b"\n<atom>y</atom>\n",
        "hand_piece_exact.txt": piece,
        "hand_piece_exact_lf.txt": piece + LF + b"next\n",
        "hand_piece_exact_crlf.txt": piece + CR + LF + b"next\n",
        "hand_piece_minus_one_crlf.txt": piece[:-1] + CR + LF + b"next\n",
        "hand_piece_cr_at_259.txt": piece[:-1] + CR + b"x\n",
        "hand_two_pieces_and_tag.txt": piece * 2 + b"<atom>v</atom>\r\n",
        "hand_nul_lines.txt": b"\x00\n<atom>a\x00b</atom>\n\x00\x00\r\n",
        "hand_all_bytes.txt": bytes(b for b in range(256) if b != 0x1A) + LF,
        "hand_high_bytes.txt": bytes(range(0x80, 0x100)) * 3 + LF,
        "hand_all_bytes_then_eof.txt": bytes(range(256)),
        "hand_utf8_bom.txt": b"\xef\xbb\xbf<InstallerEXE>setup.exe</InstallerEXE>\n",
        "hand_utf16.txt": "<atom>x</atom>\r\n<atom>y</atom>\r\n".encode("utf-16"),
        "hand_manifest.txt": (b'<?xml version="1.0"?>\r\n<kvpackage>\r\n'
                              b"\t<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
                              b"  <DPCodeName>CODE</DPCodeName>\r\n</kvpackage>"),
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--program", required=True, type=Path)
    options = parser.parse_args()

    work = options.work.resolve()
    folder = work / "files"
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    files = {**generated_files(random.Random(SEED)), **hand_made_files()}
    for name, content in files.items():
        (folder / name).write_bytes(content)

    wine = Wine(options.prefix, options.wine)
    status = wine.run(options.program, [windows_path(folder)], cwd=work,
                      log_stem=work / "reader_diff", seconds=240)
    report = (work / "reader_diff.out").read_text("utf-8", "replace")
    differing = [line for line in report.splitlines() if line.startswith("differ ")]
    compared = sum(1 for line in report.splitlines() if line.startswith(("same ", "differ ")))
    for line in differing:
        print(line)
    print(f"{compared} of {len(files)} files compared, {len(differing)} differ "
          f"(reader_diff status {status}; full report in {work}/reader_diff.out)")
    if compared != len(files) or differing or status != 0:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
