"""The one PNG writer of the picture generators: 8-bit RGB or RGBA, no filtering, zlib level 9,
so that a generator run on any machine gives the same bytes."""

import struct
import zlib


def write_png(path, width, height, rows, alpha):
    """rows: an iterable of bytes objects, one per pixel row (RGB, or RGBA when alpha)."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        raw.extend(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))
