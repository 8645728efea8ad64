#!/usr/bin/env python3
"""Writes a copy of a TrueType font without its hinting, under another family name.

    test-font.py SOURCE DEST FAMILY

The Wine prefix of the tests (scripts/wine-prefix) gets its "Consolas" this way, from DejaVu
Sans Mono. Wine's DirectWrite makes a new FreeType size for every glyph it measures or draws,
and each new size runs the font's hinting programs again: a hinted font made the console's
paint cost about a third of a second of processor time, most of it in FreeType's bytecode
interpreter. Without the hinting programs a glyph is only its outline.

What goes: the font and control value programs (fpgm, prep, cvt), each glyph's instructions,
and the tables that only describe hinted results (hdmx, LTSH, VDMX). What changes: the names
of the family (name IDs 1, 3, 4, 6 and 16), the glyph offsets (loca, long form) and the
checksums. Everything else is copied as it is.
"""
import struct
import sys

DROPPED = {b"fpgm", b"prep", b"cvt ", b"hdmx", b"LTSH", b"VDMX"}


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def read_tables(font):
    count = struct.unpack(">H", font[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        if offset + length > len(font):
            raise ValueError("table %r runs past the end of the file" % tag)
        tables[tag] = font[offset:offset + length]
    return tables


def glyph_without_hinting(glyph):
    if not glyph:
        return glyph
    contours = struct.unpack(">h", glyph[:2])[0]
    if contours >= 0:
        # Simple glyph: header, end points, the instructions' length and bytes, then the
        # points' flags and coordinates (the padding after them is left out).
        at = 10 + 2 * contours
        points = struct.unpack(">H", glyph[at - 2:at])[0] + 1 if contours else 0
        length = struct.unpack(">H", glyph[at:at + 2])[0]
        end = at + 2 + length
        x_size = y_size = 0
        while points > 0:
            flags = glyph[end]
            end += 1
            repeat = 1
            if flags & 0x08:
                repeat += glyph[end]
                end += 1
            x_size += repeat * (1 if flags & 0x02 else 0 if flags & 0x10 else 2)
            y_size += repeat * (1 if flags & 0x04 else 0 if flags & 0x20 else 2)
            points -= repeat
        end += x_size + y_size
        return glyph[:at] + b"\0\0" + glyph[at + 2 + length:end]
    # Composite glyph: its components, then instructions when the last one says so.
    at = 10
    while True:
        flags = struct.unpack(">H", glyph[at:at + 2])[0]
        last_flags = at
        at += 4 + (4 if flags & 0x0001 else 2)
        if flags & 0x0008:
            at += 2
        elif flags & 0x0040:
            at += 4
        elif flags & 0x0080:
            at += 8
        if not flags & 0x0020:
            break
    out = bytearray(glyph[:at])
    struct.pack_into(">H", out, last_flags, flags & ~0x0100)
    return bytes(out)


def glyphs_without_hinting(tables):
    head = bytearray(tables[b"head"])
    long_offsets = struct.unpack(">h", head[50:52])[0] == 1
    count = struct.unpack(">H", tables[b"maxp"][4:6])[0]
    loca = tables[b"loca"]
    if long_offsets:
        offsets = struct.unpack(">%dI" % (count + 1), loca[:4 * (count + 1)])
    else:
        offsets = [2 * v for v in struct.unpack(">%dH" % (count + 1), loca[:2 * (count + 1)])]
    glyf, new_offsets = bytearray(), [0]
    for i in range(count):
        glyph = glyph_without_hinting(tables[b"glyf"][offsets[i]:offsets[i + 1]])
        glyf += glyph + b"\0" * (-len(glyph) % 4)
        new_offsets.append(len(glyf))
    struct.pack_into(">h", head, 50, 1)
    tables[b"glyf"] = bytes(glyf)
    tables[b"loca"] = struct.pack(">%dI" % len(new_offsets), *new_offsets)
    tables[b"head"] = bytes(head)


def renamed(name, family):
    """The name table with the family's names (1, 4, 16), its unique and PostScript names
    (3, 6) all `family`."""
    _, count, start = struct.unpack(">HHH", name[:6])
    records, strings = [], bytearray()
    for i in range(count):
        platform, encoding, language, name_id, length, offset = struct.unpack(
            ">6H", name[6 + 12 * i:18 + 12 * i])
        text = name[start + offset:start + offset + length]
        if name_id in (1, 3, 4, 6, 16):
            wide = platform in (0, 3)
            text = family.encode("utf-16-be" if wide else "latin-1")
        records.append((platform, encoding, language, name_id, len(text), len(strings)))
        strings += text
    head = struct.pack(">HHH", 0, count, 6 + 12 * count)
    return head + b"".join(struct.pack(">6H", *r) for r in records) + bytes(strings)


def write_font(tables):
    tags = sorted(t for t in tables if t not in DROPPED)
    count = len(tags)
    power = 1 << (count.bit_length() - 1)
    header = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1,
                         count * 16 - power * 16)
    head = bytearray(tables[b"head"])
    struct.pack_into(">I", head, 8, 0)
    tables[b"head"] = bytes(head)
    directory, body = bytearray(), bytearray()
    offset = 12 + 16 * count
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(header + directory + body)
    head_at = offset + sum(len(tables[t]) + (-len(tables[t]) % 4)
                           for t in tags[:tags.index(b"head")])
    struct.pack_into(">I", font, head_at + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


def main():
    if len(sys.argv) != 4:
        print("usage: test-font.py SOURCE DEST FAMILY", file=sys.stderr)
        return 2
    source, dest, family = sys.argv[1:]
    with open(source, "rb") as f:
        font = f.read()
    if font[:4] != b"\0\1\0\0":
        print("test-font.py: %s is not a TrueType font" % source, file=sys.stderr)
        return 1
    tables = read_tables(font)
    glyphs_without_hinting(tables)
    tables[b"name"] = renamed(tables[b"name"], family)
    with open(dest, "wb") as f:
        f.write(write_font(tables))
    return 0


if __name__ == "__main__":
    sys.exit(main())
