#!/usr/bin/env python3
"""Draws the program's icon (res/vantrel.ico): a blue rounded tile with a
white screen outline and a white arrow pointer, at 16, 24, 32, 48 and 256 px.
Pure Python, so the picture is reproducible from this tree alone."""
import struct
import sys
import zlib

BLUE = (0x1F, 0x6F, 0xEB)
DARK = (0x12, 0x4A, 0xA8)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, a, b, c):
    def s(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = s((x, y), a, b), s((x, y), b, c), s((x, y), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def shade(u, v):
    """Colour and alpha of the unit-square point (u, v)."""
    if not inside_round_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    # pointer arrow, lower right
    a, b, c = (0.52, 0.46), (0.52, 0.92), (0.84, 0.74)
    if inside_triangle(u, v, a, b, c):
        inner = inside_triangle(u, v, (0.55, 0.53), (0.55, 0.85), (0.78, 0.73))
        return DARK if inner else WHITE
    # screen outline with a stand
    outer = inside_round_rect(u, v, 0.16, 0.18, 0.84, 0.64, 0.05)
    inner = inside_round_rect(u, v, 0.22, 0.24, 0.78, 0.58, 0.02)
    if outer and not inner:
        return WHITE
    if 0.44 <= u <= 0.56 and 0.64 <= v <= 0.72:
        return WHITE
    if 0.32 <= u <= 0.68 and 0.72 <= v <= 0.77:
        return WHITE
    top = 1.0 - 0.25 * v
    return tuple(int(ch * top) for ch in BLUE)


def render(size, ss=4):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    col = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
                    if col is not None:
                        acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 255
            n = ss * ss
            alpha = acc[3] // n
            if alpha:
                cov = acc[3] / 255
                row.append((int(acc[0] / cov), int(acc[1] / cov), int(acc[2] / cov), alpha))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for p in r for c in p) for r in rows)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    h, w = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for r in reversed(rows) for p in r)
    mask_row = ((w + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * h)


def main(out):
    images = []
    for size in (16, 24, 32, 48, 256):
        rows = render(size, 2 if size == 256 else 4)
        images.append((size, png(rows) if size == 256 else dib(rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        s = 0 if size == 256 else size
        data += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(b for _, b in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/vantrel.ico")
