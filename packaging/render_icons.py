#!/usr/bin/python3
"""Draws the program's emblem (three overlapping framed boxes: navy at the back,
yellow at the right, red at the left in front) as PNG icons for the hicolor theme.

The geometry is given on the 32 x 32 grid of src/app/nulli.xpm, the picture the
window itself shows, and scaled to each icon size with whole-pixel edges, so the
frames stay one solid line at 16 pixels and grow with the size instead of blurring.

  render_icons.py --out DIR      writes DIR/<size>x<size>/apps/relayprober.png
  render_icons.py --check XPM DIR
      fails unless the 32-pixel drawing equals XPM pixel for pixel and every PNG
      under DIR holds exactly what this script draws now.
"""
import argparse
import math
import re
import struct
import sys
import zlib

SIZES = (16, 32, 48, 128)
ICON_NAME = "relayprober"

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
NAVY = (0, 0, 128, 255)
YELLOW = (255, 255, 0, 255)
RED = (255, 0, 0, 255)

# Back to front: (left, top, fill) on the 32-unit grid. Each box is 15 units square
# with a one-unit black frame and a white corner highlight, ten units along its top
# and down its left side, two units in from the box's corner.
BOXES = (
    (9, 2, NAVY),
    (16, 14, YELLOW),
    (2, 15, RED),
)
BOX = 15
HIGHLIGHT = 10


def edge(units, scale):
    return int(math.floor(units * scale + 0.5))


def draw(size):
    """Returns the emblem as rows of RGBA tuples."""
    scale = size / 32.0
    line = max(1, edge(1, scale))
    pixels = [[CLEAR] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(size, y1)):
            row = pixels[y]
            for x in range(max(0, x0), min(size, x1)):
                row[x] = colour

    for left, top, colour in BOXES:
        x0, y0 = edge(left, scale), edge(top, scale)
        x1, y1 = edge(left + BOX, scale), edge(top + BOX, scale)
        fill(x0, y0, x1, y1, BLACK)
        fill(x0 + line, y0 + line, x1 - line, y1 - line, colour)
        hx, hy = x0 + 2 * line, y0 + 2 * line
        fill(hx, hy, x0 + edge(2 + HIGHLIGHT, scale), hy + line, WHITE)
        fill(hx, hy, hx + line, y0 + edge(2 + HIGHLIGHT, scale), WHITE)
    return pixels


def png_bytes(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_pixels(data):
    """Reads back a PNG written by png_bytes (RGBA, 8 bits, no filters)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 6):
                raise ValueError("not 8-bit RGBA")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 4 * width
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:
            raise ValueError("filtered rows are not expected here")
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return rows


def xpm_pixels(path):
    strings = re.findall(r'"([^"]*)"', open(path, encoding="ascii").read())
    width, height, ncolours, cpp = (int(v) for v in strings[0].split())
    colours = {}
    for entry in strings[1:1 + ncolours]:
        key, value = entry[:cpp], entry[cpp:].split()[-1]
        if value.lower() == "none":
            colours[key] = CLEAR
        else:
            colours[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
    rows = strings[1 + ncolours:1 + ncolours + height]
    return [[colours[row[x * cpp:(x + 1) * cpp]] for x in range(width)] for row in rows]


def icon_path(base, size):
    return f"{base}/{size}x{size}/apps/{ICON_NAME}.png"


def write(base):
    import os
    for size in SIZES:
        path = icon_path(base, size)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(png_bytes(draw(size)))


def check(xpm, base):
    problems = []
    expected = xpm_pixels(xpm)
    drawn = draw(32)
    for y in range(32):
        for x in range(32):
            if drawn[y][x] != expected[y][x]:
                problems.append(f"32 px drawing differs from {xpm} at ({x}, {y}): "
                                f"{drawn[y][x]} instead of {expected[y][x]}")
    for size in SIZES:
        path = icon_path(base, size)
        try:
            with open(path, "rb") as f:
                stored = png_pixels(f.read())
        except (OSError, ValueError) as error:
            problems.append(f"{path}: {error}")
            continue
        if stored != draw(size):
            problems.append(f"{path} is not what the drawing gives now; run {sys.argv[0]} --out {base}")
    for problem in problems[:20]:
        print(problem, file=sys.stderr)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", metavar="DIR")
    parser.add_argument("--check", nargs=2, metavar=("XPM", "DIR"))
    args = parser.parse_args()
    if args.out:
        write(args.out)
    if args.check:
        return 0 if check(*args.check) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
