#!/usr/bin/env python3
"""Draws the face icons and pattern bitmaps that ship with the program.

    python3 scripts/make-data.py            # writes data/images/*.ico and data/patterns/*.bmp

Everything is drawn here pixel by pixel and written byte by byte, so the
output is the same on every machine (no image tool involved). Faces are
16 x 16 icons with a transparency mask; patterns are 16 x 16 bitmaps of 1, 4,
8 and 24 bits per pixel. Patterns are stamped onto the canvas with an AND of
their colours, so white is their "background".
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 16

# ---------------------------------------------------------------- faces

OUTLINE = (40, 32, 32)
WHITE = (255, 255, 255)
EYE = (30, 30, 60)
MOUTH = (176, 40, 48)
CHEEK = (240, 140, 150)

SKINS = [(255, 220, 180), (240, 190, 140), (200, 150, 100), (140, 95, 60)]


def blank():
    return [[None] * SIZE for _ in range(SIZE)]


def put(img, x, y, color):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        img[y][x] = color


def head(img, skin):
    # A round head: centre (7.5, 8), radius 7; outline where the disc ends.
    inside = [[(x - 7.5) ** 2 + (y - 8.0) ** 2 <= 6.9 ** 2 for x in range(SIZE)] for y in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if not inside[y][x]:
                continue
            edge = any(not (0 <= x + dx < SIZE and 0 <= y + dy < SIZE and inside[y + dy][x + dx])
                       for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            img[y][x] = OUTLINE if edge else skin


def hair(img, style, color):
    if style == "none":
        return
    for y in range(SIZE):
        for x in range(SIZE):
            if img[y][x] is None:
                continue
            top = {"short": 4, "long": 5, "fringe": 5, "spiky": 4}[style]
            if y < top or (style == "long" and (x <= 2 or x >= 13) and y < 12):
                if img[y][x] != OUTLINE:
                    img[y][x] = color
    if style == "fringe":
        for x in range(4, 12, 2):
            put(img, x, 5, color)
    if style == "spiky":
        for x in (3, 6, 9, 12):
            put(img, x, 0, OUTLINE)
            put(img, x, 1, color)


def eyes(img, kind):
    left, right, y = 5, 10, 7
    if kind == "dots":
        put(img, left, y, EYE); put(img, right, y, EYE)
        put(img, left, y + 1, EYE); put(img, right, y + 1, EYE)
    elif kind == "big":
        for x in (left, right):
            put(img, x - 1, y, WHITE); put(img, x, y, WHITE)
            put(img, x - 1, y + 1, WHITE); put(img, x, y + 1, EYE)
    elif kind == "closed":
        for x in (left, right):
            put(img, x - 1, y + 1, EYE); put(img, x, y, EYE); put(img, x + 1, y + 1, EYE)
    elif kind == "wink":
        put(img, left, y, EYE); put(img, left, y + 1, EYE)
        put(img, right - 1, y + 1, EYE); put(img, right, y + 1, EYE); put(img, right + 1, y + 1, EYE)
    elif kind == "glasses":
        for x0 in (3, 9):
            for dx in range(4):
                put(img, x0 + dx, y - 1, OUTLINE); put(img, x0 + dx, y + 2, OUTLINE)
            put(img, x0, y, OUTLINE); put(img, x0, y + 1, OUTLINE)
            put(img, x0 + 3, y, OUTLINE); put(img, x0 + 3, y + 1, OUTLINE)
            put(img, x0 + 1, y, WHITE); put(img, x0 + 2, y, WHITE)
            put(img, x0 + 1, y + 1, EYE); put(img, x0 + 2, y + 1, WHITE)
        put(img, 7, y, OUTLINE); put(img, 8, y, OUTLINE)
    elif kind == "shades":
        for x in range(3, 13):
            put(img, x, y, EYE)
        for x in (3, 4, 5, 6, 9, 10, 11, 12):
            put(img, x, y + 1, EYE)


def mouth(img, kind):
    y = 11
    if kind == "smile":
        put(img, 5, y, MOUTH); put(img, 10, y, MOUTH)
        for x in range(6, 10):
            put(img, x, y + 1, MOUTH)
    elif kind == "grin":
        for x in range(5, 11):
            put(img, x, y, MOUTH)
        for x in range(6, 10):
            put(img, x, y + 1, MOUTH)
        for x in range(6, 10):
            put(img, x, y, WHITE)
    elif kind == "flat":
        for x in range(6, 10):
            put(img, x, y + 1, MOUTH)
    elif kind == "frown":
        put(img, 5, y + 1, MOUTH); put(img, 10, y + 1, MOUTH)
        for x in range(6, 10):
            put(img, x, y, MOUTH)
    elif kind == "open":
        for x in range(6, 10):
            put(img, x, y, MOUTH); put(img, x, y + 1, MOUTH)
        put(img, 7, y + 1, EYE); put(img, 8, y + 1, EYE)
    elif kind == "tongue":
        put(img, 5, y, MOUTH); put(img, 10, y, MOUTH)
        for x in range(6, 10):
            put(img, x, y + 1, MOUTH)
        put(img, 8, y + 2, CHEEK); put(img, 9, y + 2, CHEEK)


def extra(img, kind, color):
    if kind == "cheeks":
        put(img, 3, 10, CHEEK); put(img, 12, 10, CHEEK)
    elif kind == "beard":
        for y in range(12, 15):
            for x in range(2, 14):
                if img[y][x] not in (None, OUTLINE, MOUTH, WHITE, EYE):
                    img[y][x] = color
    elif kind == "hat":
        for x in range(2, 14):
            put(img, x, 3, OUTLINE)
        for y in range(0, 3):
            for x in range(4, 12):
                put(img, x, y, color)
    elif kind == "bow":
        for dy in range(3):
            put(img, 12, 1 + dy, color); put(img, 14, 1 + dy, color)
        put(img, 13, 2, OUTLINE)


# name, skin, hair style, hair colour, eyes, mouth, extra, extra colour
FACES = [
    ("01-sunny", 0, "short", (120, 70, 20), "dots", "smile", "cheeks", None),
    ("02-grin", 1, "spiky", (230, 190, 40), "big", "grin", None, None),
    ("03-sleepy", 2, "fringe", (40, 30, 20), "closed", "flat", None, None),
    ("04-wink", 0, "long", (200, 60, 30), "wink", "tongue", "bow", (220, 40, 120)),
    ("05-scholar", 1, "short", (90, 90, 90), "glasses", "flat", None, None),
    ("06-cool", 3, "spiky", (20, 20, 20), "shades", "smile", None, None),
    ("07-grumpy", 2, "none", None, "dots", "frown", "beard", (80, 50, 30)),
    ("08-surprised", 0, "fringe", (160, 100, 40), "big", "open", None, None),
    ("09-captain", 3, "none", None, "dots", "grin", "hat", (30, 60, 160)),
    ("10-dreamer", 1, "long", (60, 40, 120), "closed", "smile", "cheeks", None),
    ("11-elder", 2, "short", (230, 230, 230), "glasses", "smile", "beard", (230, 230, 230)),
    ("12-cheeky", 3, "long", (20, 20, 20), "wink", "grin", "bow", (40, 170, 80)),
]


def draw_face(skin, hair_style, hair_color, eye_kind, mouth_kind, extra_kind, extra_color):
    img = blank()
    head(img, SKINS[skin])
    hair(img, hair_style, hair_color)
    eyes(img, eye_kind)
    mouth(img, mouth_kind)
    if extra_kind:
        extra(img, extra_kind, extra_color)
    return img


def ico_bytes(img):
    """One 16 x 16 image, 32 bits per pixel with alpha, plus the AND mask."""
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # rows bottom-up
        bits = 0
        for x in range(SIZE):
            c = img[y][x]
            if c is None:
                xor += bytes((0, 0, 0, 0))
                bits |= 1 << (15 - x)
            else:
                xor += bytes((c[2], c[1], c[0], 255))
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 4 bytes
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


# ---------------------------------------------------------------- patterns


def bmp_bytes(pixels, bpp, palette=None):
    """pixels: rows top-down of palette indices (bpp <= 8) or (r, g, b)."""
    height = len(pixels)
    width = len(pixels[0])
    stride = (width * bpp + 31) // 32 * 4
    data = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        if bpp == 24:
            for r, g, b in row:
                line += bytes((b, g, r))
        else:
            per_byte = 8 // bpp
            for x0 in range(0, width, per_byte):
                byte = 0
                for i, value in enumerate(row[x0:x0 + per_byte]):
                    byte |= value << (8 - bpp * (i + 1))
                line.append(byte)
        line += b"\0" * (stride - len(line))
        data += line
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette or []))
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, len(data), 2835, 2835,
                       len(palette or []), 0)
    return struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + info + table + data


def grid(fn):
    return [[fn(x, y) for x in range(SIZE)] for y in range(SIZE)]


PATTERNS = [
    # 1 bit: black and white motifs.
    ("01-checker", 1, [(255, 255, 255), (0, 0, 0)], grid(lambda x, y: ((x // 4) + (y // 4)) % 2)),
    ("02-bricks", 1, [(0, 0, 0), (255, 255, 255)],
     grid(lambda x, y: 0 if y % 4 == 3 or (x + (4 if (y // 4) % 2 else 0)) % 8 == 7 else 1)),
    # 4 bits: coloured motifs.
    ("03-dots", 4, [(255, 255, 255), (220, 40, 40), (40, 120, 220), (40, 170, 60)],
     grid(lambda x, y: 0 if (x % 4, y % 4) != (1, 1) and (x % 4, y % 4) != (2, 1)
          and (x % 4, y % 4) != (1, 2) and (x % 4, y % 4) != (2, 2) else 1 + ((x // 4 + y // 4) % 3))),
    ("04-waves", 4, [(255, 255, 255), (30, 60, 160), (90, 150, 230)],
     grid(lambda x, y: 1 if (y - [0, 1, 2, 2, 3, 3, 3, 2, 2, 1, 0, 0, -1, -1, -1, 0][x]) % 8 == 2
          else (2 if (y - [0, 1, 2, 2, 3, 3, 3, 2, 2, 1, 0, 0, -1, -1, -1, 0][x]) % 8 == 3 else 0))),
    # 8 bits: a shaded diagonal weave.
    ("05-weave", 8, [(255 - 6 * i, 255 - 3 * i, 255 - 8 * i) for i in range(32)],
     grid(lambda x, y: ((x + y) % 16) * 2 if (x // 4 + y // 4) % 2 else ((x - y) % 16) * 2 + 1)),
    # 24 bits: a plaid.
    ("06-plaid", 24, None,
     grid(lambda x, y: (255 if x % 8 < 2 else 200, 255 if y % 8 < 2 else 180, 120 if (x % 8 < 2) != (y % 8 < 2) else 240))),
    ("07-diamonds", 1, [(0, 0, 0), (255, 255, 255)],
     grid(lambda x, y: 0 if abs((x % 8) - 3.5) + abs((y % 8) - 3.5) in (3.0, 4.0) else 1)),
    ("08-stripes", 24, None,
     grid(lambda x, y: [(250, 250, 250), (200, 60, 60), (250, 250, 250), (60, 60, 200)][((x + y) // 2) % 4])),
]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    for name, *parts in FACES:
        write(os.path.join(ROOT, "data", "images", name + ".ico"), ico_bytes(draw_face(*parts)))
    for name, bpp, palette, pixels in PATTERNS:
        write(os.path.join(ROOT, "data", "patterns", name + ".bmp"), bmp_bytes(pixels, bpp, palette))
    return 0


if __name__ == "__main__":
    sys.exit(main())
