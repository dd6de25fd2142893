#!/usr/bin/env python3
"""Draws the launcher's icon: one 48x48 image, 32 bits per pixel with alpha, stored as PNG.

An icon image may be a PNG file since Windows Vista (the launcher needs Windows 7): 700
bytes where the same pixels as a bitmap with its mask take 9.6 KB of the shipped launcher.

A blue rounded square (the browser) holding a white "T" (Trevalion) and an orange
downward arrow (the update). Run it again to regenerate the .ico after a change.
"""
import struct
import sys
import zlib

SIZE = 48


def coverage(inside, x, y, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def in_rounded_square(px, py, left=2, top=2, right=46, bottom=46, radius=9):
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2 and left <= px <= right and top <= py <= bottom


def in_letter_t(px, py):
    return (11 <= px <= 37 and 10 <= py <= 16) or (21 <= px <= 27 and 10 <= py <= 33)


def in_arrow(px, py):
    # Shaft and head pointing down, in the lower right corner.
    if 33 <= px <= 37 and 24 <= py <= 33:
        return True
    return 33 <= py <= 41 and abs(px - 35) <= (41 - py) * 0.9


def blend(dst, src, alpha):
    return tuple(d * (1 - alpha) + s * alpha for d, s in zip(dst, src))


def pixel(x, y):
    body = coverage(in_rounded_square, x, y)
    if body == 0:
        return (0, 0, 0, 0)
    t = y / SIZE
    color = (int(30 + 20 * t), int(110 - 40 * t), int(215 - 50 * t))  # blue, darker downward
    color = blend(color, (255, 255, 255), coverage(in_letter_t, x, y))
    color = blend(color, (250, 140, 30), coverage(in_arrow, x, y))
    return (*[int(round(c)) for c in color], int(round(255 * body)))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main(path):
    rows = b""
    for y in range(SIZE):  # top-down, each row after its filter byte (none)
        rows += b"\0" + b"".join(struct.pack("BBBB", *pixel(x, y)) for x in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8 bits per sample, RGBA
    image = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows, 9))
             + png_chunk(b"IEND", b""))
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(icondir + entry + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/launcher/CorvaTrevalionLauncher.ico")
