#!/usr/bin/env python3
"""Draws the application icon at every size the packaging list names.

Run by hand when the icon changes; the outputs are committed. A rounded
square in the start page's colours with a light "K" on it; the corners are
fully transparent.
"""
import struct
import zlib
from pathlib import Path

BACKGROUND = (0x10, 0x20, 0x1E)
RING = (0x2E, 0x7D, 0x6B)
MARK = (0xF0, 0xF4, 0xED)


def coverage(inside, x, y, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def pixels(size):
    r = size * 0.22  # corner radius

    def in_square(px, py):
        cx = min(max(px, r), size - r)
        cy = min(max(py, r), size - r)
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r

    def in_inner(px, py):
        m = size * 0.06
        rr = r - m
        if px < m or py < m or px > size - m or py > size - m:
            return False
        cx = min(max(px, m + rr), size - m - rr)
        cy = min(max(py, m + rr), size - m - rr)
        return (px - cx) ** 2 + (py - cy) ** 2 <= rr * rr

    def dist_to_segment(px, py, ax, ay, bx, by):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
        dx, dy = px - (ax + t * vx), py - (ay + t * vy)
        return (dx * dx + dy * dy) ** 0.5

    s = size
    w = s * 0.085
    strokes = [
        (0.36 * s, 0.26 * s, 0.36 * s, 0.74 * s),
        (0.38 * s, 0.52 * s, 0.66 * s, 0.26 * s),
        (0.45 * s, 0.46 * s, 0.68 * s, 0.74 * s),
    ]

    def in_mark(px, py):
        return any(dist_to_segment(px, py, *seg) <= w for seg in strokes)

    out = bytearray()
    for y in range(size):
        for x in range(size):
            a = coverage(in_square, x, y)
            inner = coverage(in_inner, x, y)
            mark = coverage(in_mark, x, y)
            col = [RING[i] * (1 - inner) + BACKGROUND[i] * inner for i in range(3)]
            col = [col[i] * (1 - mark) + MARK[i] * mark for i in range(3)]
            out += bytes(int(round(c)) for c in col) + bytes([int(round(255 * a))])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    # PNG-compressed entries, as Windows Vista and later read them.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + entries + blobs


def icns(images):
    kinds = {128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data for size, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = Path(__file__).resolve().parent
    drawn = {size: png(size, pixels(size)) for size in (32, 128, 256)}
    (here / "32x32.png").write_bytes(drawn[32])
    (here / "128x128.png").write_bytes(drawn[128])
    (here / "128x128@2x.png").write_bytes(drawn[256])
    (here / "icon.ico").write_bytes(ico([(32, drawn[32]), (128, drawn[128]), (256, drawn[256])]))
    (here / "icon.icns").write_bytes(icns([(128, drawn[128]), (256, drawn[256])]))


if __name__ == "__main__":
    main()
