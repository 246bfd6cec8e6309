#!/usr/bin/env bash
# Writes the bitmap files the tests read, into tests/fixtures/bitmaps/.
#
#   bash scripts/make-fixtures.sh
#
# The bitmaps are written by ImageMagick's convert (installed by
# install-deps.sh), so the reader is tested on files another program wrote.
# The reference pictures are plain PPM text made here; each test compares the
# pixels it reads from a .bmp with the .ppm it came from. convert cannot write
# top-down bitmaps, so python3 turns some of its files upside down (negative
# height, rows reversed), and also spoils the files that must be refused.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures/bitmaps
mkdir -p "$out"
rm -f "$out"/*.bmp "$out"/*.ppm

# A 13 x 7 picture (odd width: every depth has padded rows) whose colour at
# (x, y) is colour number f(x, y) of a table.
# ppm <file> <f(x,y) expression> <r(i)> <g(i)> <b(i)> (awk expressions)
ppm() {
    awk -v W=13 -v H=7 "BEGIN {
        print \"P3\"; print W, H; print 255
        for (y = 0; y < H; y++) { line = \"\"
            for (x = 0; x < W; x++) { i = $2; line = line sprintf(\"%d %d %d \", $3, $4, $5) }
            print line }
    }" > "$1"
}
ppm "$out/two.ppm"     "((x * 3 + y * 5) % 4 == 0) ? 1 : 0" "i ? 20 : 250" "i ? 60 : 240" "i ? 120 : 200"
ppm "$out/sixteen.ppm" "(x + 2 * y) % 11" "(i * 23) % 256" "255 - i * 20" "(i * 57) % 256"
ppm "$out/many.ppm"    "(x * 7 + y * 3) % 40" "i * 6" "255 - i * 5" "(i * 37) % 256"
ppm "$out/true.ppm"    "x + 13 * y" "(x * 19) % 256" "(y * 36) % 256" "(x * y * 7 + 5) % 256"

bmp3() { convert "$1" -compress none "${@:3}" "BMP3:$2"; }
bmp3 "$out/two.ppm"     "$out/bpp1.bmp"  -type palette
bmp3 "$out/sixteen.ppm" "$out/bpp4.bmp"  -type palette
bmp3 "$out/many.ppm"    "$out/bpp8.bmp"  -type palette
bmp3 "$out/true.ppm"    "$out/bpp24.bmp" -type truecolor
bmp3 "$out/true.ppm"    "$out/bpp32.bmp" -alpha set -define bmp3:alpha=true
# The newest header (124 bytes) with 32 bits in BI_BITFIELDS.
convert "$out/true.ppm" -alpha set -compress none "BMP:$out/bpp32-v5.bmp"
# 16 bits in BI_BITFIELDS, 5-6-5 and 5-5-5 (the latter becomes the plain
# BI_RGB file below).
convert "$out/true.ppm" -define bmp:subtype=RGB565 "BMP:$out/bpp16-565.bmp"
convert "$out/true.ppm" -define bmp:subtype=RGB555 "BMP:$out/bpp16-555-v5.bmp"
# Run-length encoded, 8 bits (convert writes no 4-bit encoding: see below).
convert "$out/many.ppm" -type palette -compress RLE "BMP3:$out/rle8.bmp"

# Files that must be refused.
convert "$out/true.ppm" "PNG:$out/bad-not-a-bitmap.bmp"
convert -size 16x15 xc:white -fill black -draw "point 3,3" -type palette -compress none "BMP3:$out/pattern-16x15.bmp"
convert -size 16x16 xc:white -fill black -draw "point 3,3" -type palette -compress none "BMP3:$out/pattern-16x16.bmp"

python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def read(name):
    with open(f"{out}/{name}", "rb") as f:
        return bytearray(f.read())

def write(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)

def top_down(src, dst):
    data = read(src)
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bpp, = struct.unpack_from("<H", data, 28)
    stride = (width * bpp + 31) // 32 * 4
    rows = [data[offset + r * stride: offset + (r + 1) * stride] for r in range(height)]
    struct.pack_into("<i", data, 22, -height)
    data[offset: offset + stride * height] = b"".join(reversed(rows))
    write(dst, data)

for bpp in (1, 4, 8, 24, 32):
    top_down(f"bpp{bpp}.bmp", f"bpp{bpp}-topdown.bmp")

# 16 bits without bit fields: the 40-byte header, 5-5-5, no masks.
v5 = read("bpp16-555-v5.bmp")
offset, = struct.unpack_from("<I", v5, 10)
width, height = struct.unpack_from("<ii", v5, 18)
stride = (width * 16 + 31) // 32 * 4
pixels = v5[offset: offset + stride * height]
header = bytearray(v5[14: 14 + 40])
struct.pack_into("<I", header, 0, 40)
struct.pack_into("<I", header, 16, 0)  # BI_RGB
data = bytearray(b"BM") + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 14 + 40) + header + pixels
write("bpp16.bmp", data)
import os
os.remove(f"{out}/bpp16-555-v5.bmp")

# 4 bits run-length encoded from the plain 4-bit file. Each row of 13: two
# runs of two pixels (a run alternates the two halves of its byte), a
# literal run of five (three bytes, padded to four), two more runs of two,
# then an end of line; an end of picture closes the last row.
plain = read("bpp4.bmp")
offset, = struct.unpack_from("<I", plain, 10)
width, height = struct.unpack_from("<ii", plain, 18)
assert width == 13
stride = (width * 4 + 31) // 32 * 4
codes = bytearray()
for r in range(height):
    row = plain[offset + r * stride: offset + (r + 1) * stride]
    px = [(row[x // 2] >> (4 if x % 2 == 0 else 0)) & 15 for x in range(width)] + [0]
    run = lambda x: bytes([2, px[x] << 4 | px[x + 1]])
    codes += run(0) + run(2)
    codes += bytes([0, 5, px[4] << 4 | px[5], px[6] << 4 | px[7], px[8] << 4, 0])
    codes += run(9) + run(11)
    codes += b"\0\0"
codes[-2:] = b"\0\1"
table_end = 14 + 40 + 4 * 16
header = bytearray(plain[14: table_end])
struct.pack_into("<I", header, 16, 2)  # BI_RLE4
struct.pack_into("<I", header, 20, len(codes))
data = bytearray(b"BM") + struct.pack("<IHHI", table_end + len(codes), 0, 0, table_end) + header + codes
write("rle4.bmp", data)

whole = read("bpp24.bmp")
write("bad-truncated.bmp", whole[: len(whole) // 2])
big = bytearray(whole)
struct.pack_into("<ii", big, 18, 30000, 30000)  # claims 30000 x 30000 in a file of a few hundred bytes
write("bad-oversized.bmp", big)
PY
ls "$out"
