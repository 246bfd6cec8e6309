#!/usr/bin/env python3
"""Draws the tool-bar and menu icons of the program as small PNG files.

Run it from anywhere; it writes the PNG files next to itself. The icons are
plain pixel drawings (16 x 16, transparent background) so that they stay
crisp at the tool bars' size. Needs only the standard library.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (128, 128, 128, 255)
LIGHT = (200, 200, 200, 255)
DARK = (64, 64, 64, 255)
RED = (210, 40, 40, 255)
GREEN = (30, 160, 60, 255)
BLUE = (40, 90, 200, 255)
YELLOW = (240, 200, 40, 255)
ORANGE = (240, 140, 30, 255)
PINK = (240, 150, 170, 255)
BROWN = (150, 90, 40, 255)
CLEAR = (0, 0, 0, 0)


class Icon:
    def __init__(self, w=16, h=16):
        self.w, self.h = w, h
        self.px = [[CLEAR] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def rect(self, x0, y0, x1, y1, c):
        """Outline; both corners inclusive."""
        self.line(x0, y0, x1, y0, c)
        self.line(x0, y1, x1, y1, c)
        self.line(x0, y0, x0, y1, c)
        self.line(x1, y0, x1, y1, c)

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def ellipse(self, x0, y0, x1, y1, c, filled=False):
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        rx, ry = (x1 - x0) / 2 + 0.5, (y1 - y0) / 2 + 0.5
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                if filled and d <= 1.0:
                    self.set(x, y, c)
                elif not filled and 0.55 <= d <= 1.0:
                    self.set(x, y, c)

    def glyph(self, x0, y0, rows, c):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch != ".":
                    self.set(x0 + dx, y0 + dy, c)

    def save(self, name):
        raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in self.px)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 9))
               + chunk(b"IEND", b""))
        with open(os.path.join(HERE, name + ".png"), "wb") as f:
            f.write(png)


def page(i, x0, y0, x1, y1):
    i.fill(x0, y0, x1, y1, WHITE)
    i.rect(x0, y0, x1, y1, DARK)


def plug(i, gap, colour):
    i.fill(1, 5, 5, 10, colour)
    i.fill(10, 5, 14, 10, colour)
    i.line(6, 6, 7 - gap, 6, DARK)
    i.line(6, 9, 7 - gap, 9, DARK)
    i.line(8 + gap, 6, 9, 6, DARK)
    i.line(8 + gap, 9, 9, 9, DARK)
    i.rect(1, 5, 5, 10, DARK)
    i.rect(10, 5, 14, 10, DARK)


def connect():
    i = Icon()
    plug(i, 0, GREEN)
    return i


def disconnect():
    i = Icon()
    plug(i, 2, RED)
    i.line(6, 2, 9, 13, RED)
    return i


def settings():
    i = Icon()
    for k in range(8):
        a = k * math.pi / 4
        x, y = 7.5 + 6 * math.cos(a), 7.5 + 6 * math.sin(a)
        i.fill(int(round(x - 1)), int(round(y - 1)), int(round(x)), int(round(y)), GREY)
    i.ellipse(2, 2, 13, 13, GREY, filled=True)
    i.ellipse(2, 2, 13, 13, DARK)
    i.ellipse(6, 6, 9, 9, CLEAR, filled=True)
    i.ellipse(5, 5, 10, 10, DARK)
    return i


def copy_canvas():
    i = Icon()
    page(i, 1, 1, 9, 11)
    page(i, 5, 4, 14, 14)
    i.line(7, 7, 12, 7, BLUE)
    i.ellipse(7, 9, 12, 12, RED)
    return i


def toggle_docking():
    i = Icon()
    page(i, 1, 2, 14, 13)
    i.fill(2, 3, 13, 4, BLUE)
    i.fill(2, 10, 13, 12, LIGHT)
    i.fill(2, 5, 4, 9, LIGHT)
    i.rect(1, 2, 14, 13, DARK)
    return i


def chat():
    i = Icon()
    i.ellipse(1, 2, 14, 11, WHITE, filled=True)
    i.ellipse(1, 2, 14, 11, DARK)
    i.line(4, 10, 2, 14, DARK)
    i.line(2, 14, 7, 11, DARK)
    for x in (5, 8, 11):
        i.set(x, 6, DARK)
        i.set(x, 7, DARK)
    return i


def users():
    i = Icon()
    i.ellipse(8, 1, 13, 6, BLUE, filled=True)
    i.ellipse(7, 7, 15, 15, BLUE, filled=True)
    i.ellipse(2, 3, 7, 8, GREEN, filled=True)
    i.ellipse(0, 9, 9, 17, GREEN, filled=True)
    return i


def active():
    i = Icon()
    i.ellipse(2, 2, 13, 13, GREEN, filled=True)
    i.ellipse(2, 2, 13, 13, DARK)
    i.line(5, 8, 7, 10, WHITE)
    i.line(7, 10, 11, 5, WHITE)
    return i


def away():
    i = Icon()
    i.ellipse(2, 2, 13, 13, YELLOW, filled=True)
    i.ellipse(6, 0, 16, 10, CLEAR, filled=True)
    i.glyph(10, 9, ["####", "..#.", ".#..", "####"], BLUE)
    return i


def erase():
    i = Icon()
    page(i, 1, 1, 14, 14)
    for k in range(5):
        i.line(4 + k, 11 - k, 7 + k, 14 - k, PINK)
    i.line(3, 11, 7, 7, DARK)
    i.line(7, 7, 11, 11, DARK)
    return i


def fill_canvas():
    i = Icon()
    i.fill(1, 1, 14, 14, BLUE)
    i.rect(1, 1, 14, 14, DARK)
    return i


def pen():
    i = Icon()
    for k in range(3):
        i.line(4 + k, 13 - k, 13 + k - 2, 4 - k + 2, YELLOW)
    i.line(3, 12, 12, 3, DARK)
    i.line(5, 14, 14, 5, DARK)
    i.line(12, 3, 14, 5, DARK)
    i.fill(2, 13, 3, 14, DARK)
    return i


def brush():
    i = Icon()
    i.line(14, 1, 8, 7, BROWN)
    i.line(13, 1, 7, 7, BROWN)
    i.fill(6, 7, 8, 9, GREY)
    i.fill(2, 10, 6, 13, RED)
    i.line(1, 14, 5, 14, RED)
    return i


def mask():
    i = Icon()
    i.fill(1, 1, 9, 9, YELLOW)
    i.fill(6, 6, 14, 14, BLUE)
    i.fill(6, 6, 9, 9, GREEN)
    i.rect(1, 1, 9, 9, DARK)
    i.rect(6, 6, 14, 14, DARK)
    return i


def tool_null():
    i = Icon()
    i.glyph(4, 1, ["#.......", "##......", "#w#.....", "#ww#....", "#www#...", "#wwww#..",
                   "#wwwww#.", "#wwwwww#", "#ww#####", "#w#.#...", "##..##..", "#....#..",
                   ".....##."], DARK)
    i.glyph(4, 1, ["........", "........", ".#......", ".##.....", ".###....", ".####...",
                   ".#####..", ".######.", ".##.....", ".#......"], WHITE)
    return i


def squiggle(i, c):
    pts = [(1, 11), (3, 7), (5, 5), (7, 7), (8, 10), (10, 11), (12, 8), (14, 4)]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        i.line(x0, y0, x1, y1, c)
        i.line(x0, y0 + 1, x1, y1 + 1, c)


def tool_inverse():
    i = Icon()
    i.fill(0, 0, 15, 15, DARK)
    squiggle(i, WHITE)
    return i


def tool_picker():
    i = Icon()
    i.fill(11, 1, 14, 4, DARK)
    for k in range(6):
        i.line(3 + k, 12 - k, 4 + k, 13 - k, LIGHT)
    i.line(2, 11, 9, 4, DARK)
    i.line(4, 13, 11, 6, DARK)
    i.fill(1, 13, 2, 14, RED)
    return i


def tool_floodfill():
    i = Icon()
    i.glyph(2, 4, [".#######.", "#.......#", "#.......#", "#.......#", ".#.....#.", "..#####.."], DARK)
    i.fill(3, 7, 9, 8, BLUE)
    i.fill(4, 9, 8, 9, BLUE)
    i.line(2, 5, 2, 1, DARK)
    i.fill(12, 6, 13, 12, BLUE)
    i.fill(11, 4, 14, 5, BLUE)
    return i


def tool_freeline():
    i = Icon()
    squiggle(i, BLACK)
    return i


def tool_line():
    i = Icon()
    i.line(2, 13, 13, 2, BLACK)
    i.line(2, 12, 12, 2, BLACK)
    return i


def tool_rect():
    i = Icon()
    i.fill(2, 3, 13, 12, BLUE)
    i.rect(2, 3, 13, 12, BLACK)
    return i


def tool_frame():
    i = Icon()
    i.rect(2, 3, 13, 12, BLACK)
    i.rect(3, 4, 12, 11, BLACK)
    return i


def tool_ellipse_frame():
    i = Icon()
    i.ellipse(1, 3, 14, 12, BLACK)
    return i


def tool_ellipse():
    i = Icon()
    i.ellipse(1, 3, 14, 12, BLUE, filled=True)
    i.ellipse(1, 3, 14, 12, BLACK)
    return i


def tool_polygon():
    i = Icon()
    pts = [(2, 12), (6, 2), (13, 5), (11, 13), (2, 12)]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        i.line(x0, y0, x1, y1, BLACK)
    for x, y in pts[:-1]:
        i.fill(x - 1, y - 1, x, y, RED)
    return i


def circle_glyph(colour, rows):
    i = Icon()
    i.ellipse(1, 1, 14, 14, colour, filled=True)
    i.glyph(6, 3, rows, WHITE)
    return i


def about():
    return circle_glyph(BLUE, ["..##", "..##", "....", ".###", "..##", "..##", "..##", "..##", ".####"])


def help_icon():
    return circle_glyph(GREEN, [".###.", "#...#", "....#", "...#.", "..#..", "..#..", ".....", "..#..", "..#.."])


def copy_ip():
    i = Icon()
    i.fill(0, 3, 15, 12, WHITE)
    i.rect(0, 3, 15, 12, DARK)
    i.glyph(2, 5, ["###.####.", ".#..#...#", ".#..#...#", ".#..####.", ".#..#....", "###.#...."], BLUE)
    return i


def exit_icon():
    i = Icon()
    i.fill(2, 1, 9, 14, BROWN)
    i.rect(2, 1, 9, 14, DARK)
    i.set(8, 8, YELLOW)
    i.line(10, 8, 15, 8, RED)
    i.line(13, 6, 15, 8, RED)
    i.line(13, 10, 15, 8, RED)
    return i


def app_icon():
    i = Icon(32, 32)
    i.ellipse(1, 3, 30, 28, (230, 205, 160, 255), filled=True)
    i.ellipse(1, 3, 30, 28, BROWN)
    i.ellipse(20, 17, 25, 22, CLEAR, filled=True)
    i.ellipse(20, 17, 25, 22, BROWN)
    for (x, y), c in zip([(6, 9), (12, 6), (19, 7), (7, 17), (13, 22)], [RED, YELLOW, GREEN, BLUE, WHITE]):
        i.ellipse(x, y, x + 4, y + 4, c, filled=True)
    return i


ICONS = {
    "connect": connect, "disconnect": disconnect, "settings": settings,
    "copy_canvas": copy_canvas, "toggle_docking": toggle_docking, "chat_bar": chat,
    "user_bar": users, "active": active, "away": away, "erase": erase,
    "fill": fill_canvas, "pen": pen, "brush": brush, "mask": mask,
    "tool_null": tool_null, "tool_inverse": tool_inverse, "tool_picker": tool_picker,
    "tool_floodfill": tool_floodfill, "tool_freeline": tool_freeline, "tool_line": tool_line,
    "tool_rect": tool_rect, "tool_frame": tool_frame, "tool_ellipse_frame": tool_ellipse_frame,
    "tool_ellipse": tool_ellipse, "tool_polygon": tool_polygon, "about": about,
    "help": help_icon, "copy_ip": copy_ip, "exit": exit_icon, "app": app_icon,
}

if __name__ == "__main__":
    for name, draw in ICONS.items():
        draw().save(name)
