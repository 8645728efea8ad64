#!/usr/bin/env python3
"""Writes app/zan.ico, the program's icon (resource 1 of the Windows builds; the window
classes take it): a white "Z" on a blue rounded square, drawn here at 16, 24, 32, 48 and 256
pixels. The small sizes are 32-bit bitmaps with their mask, the largest a PNG, as icon files
hold them. The drawing is computed, so the file is the same on every run.

    tools/gen-icon.py [OUTPUT]     (app/zan.ico by default)
"""
import os
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 256]
SAMPLES = 4  # per axis: each pixel is the mean of 4 x 4 points


def inside_rounded_square(x, y, radius):
    """Whether the point (unit square coordinates) lies in the square with rounded corners."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_z(x, y):
    """Whether the point lies on the letter: two bars joined by a diagonal stroke."""
    left, right, top, bottom, bar = 0.24, 0.76, 0.22, 0.78, 0.13
    if left <= x <= right and (top <= y <= top + bar or bottom - bar <= y <= bottom):
        return True
    if not top + bar <= y <= bottom - bar:
        return False
    # The diagonal runs from the top bar's right end to the bottom bar's left end.
    t = (y - (top + bar)) / ((bottom - bar) - (top + bar))
    centre = (right - 0.09) + t * ((left + 0.09) - (right - 0.09))
    return abs(x - centre) <= 0.1


def pixel(px, py, size):
    """The colour (r, g, b, a) of one pixel, averaged over its sample points."""
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if not inside_rounded_square(x, y, 0.2):
                continue
            if inside_z(x, y):
                colour = (255, 255, 255)
            else:
                # Blue, lighter at the top.
                colour = (int(40 + 40 * (1 - y)), int(90 + 60 * (1 - y)), int(170 + 60 * (1 - y)))
            r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
    n = SAMPLES * SAMPLES
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / n))


def image(size):
    return [[pixel(x, y, size) for x in range(size)] for y in range(size)]


def bitmap_entry(size):
    """A 32-bit bitmap with its AND mask, rows bottom up, as an icon file keeps it."""
    rows = image(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + colour + bytes(mask)


def png_entry(size):
    rows = image(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "app", "zan.ico")
    entries = [(size, png_entry(size) if size >= 256 else bitmap_entry(size)) for size in SIZES]
    offset = 6 + 16 * len(entries)
    directory = struct.pack("<HHH", 0, 1, len(entries))
    data = b""
    for size, blob in entries:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    with open(out, "wb") as f:
        f.write(directory + data)


if __name__ == "__main__":
    main()
