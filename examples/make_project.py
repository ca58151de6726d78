#!/usr/bin/env python3
"""Builds the sample HMI project folder of the Tolvaric line from its text sources.

    make_project.py --src examples/line-src --out build/default/examples/line \
                    (--presets-tool PATH | --sqlite)

The sources are plain text: Program.ini, Tolvaric.ini, Runtime.ini, Texts/*.txt, presets.csv and
pictures.txt. Every picture is drawn here (GIF89a with LZW, 24-bit BMP, placeable WMF) from its line in
pictures.txt; nothing binary is kept in the sources. The definition database Tolvaric/Tolvaric.mdb is
made from presets.csv with `tolvaric-presets create` and `import` (--presets-tool), or, for a checkout
without the tool, with Python's sqlite3 module (--sqlite).

The folder is assembled beside the target and put in place in one rename, so a failed build never
leaves a half-made project behind. Only the Python 3 standard library is used.
"""
import argparse
import csv
import math
import os
import shutil
import struct
import subprocess
import sys

WIDTHS = (800, 1024, 1280)
LEVELS = range(0, 6)
# Scale factors from the 1280 x 1024 design surface to each screen width (horizontal, vertical).
FACTORS = {800: (0.625, 0.5859375), 1024: (0.8, 0.75), 1280: (1.0, 1.0)}
# A footer key picture at the design width, in pixels.
KEY_SIZE = (100, 80)
# Files the control reads through the Windows profile functions or its INI line model; both expect
# Windows line ends (the line model ends a line at a carriage return only).
CRLF_FILES = ("Parameter/Program.ini", "Tolvaric/Tolvaric.ini")
PRESET_COLUMNS = ("machine_type", "var_name", "offset_or_bitno", "Pass", "abs_min", "abs_max", "Min", "Max")


class BuildError(Exception):
    pass


# ---------------------------------------------------------------------------------------------------
# Raster drawing on an indexed canvas (at most 256 colours, so that it fits a GIF palette).

class Canvas:
    """Pixels are palette indexes. With transparent set, index 0 is reserved for "no paint" (the
    corners of a rounded key) and never handed out for a colour."""

    def __init__(self, width, height, background, transparent=False):
        self.width, self.height = width, height
        self.transparent = transparent
        self.palette = [background]
        self.pixels = bytearray(width * height)

    def index(self, rgb):
        first = 1 if self.transparent else 0
        if rgb in self.palette[first:]:
            return self.palette.index(rgb, first)
        if len(self.palette) == 256:
            raise BuildError("more than 256 colours in one picture")
        self.palette.append(rgb)
        return len(self.palette) - 1

    def fill_rect(self, x0, y0, x1, y1, rgb):
        """Fills the pixels with x0 <= x < x1 and y0 <= y < y1 (clipped)."""
        c = self.index(rgb)
        x0, x1 = max(0, int(x0)), min(self.width, int(x1))
        for y in range(max(0, int(y0)), min(self.height, int(y1))):
            if x1 > x0:
                self.pixels[y * self.width + x0:y * self.width + x1] = bytes([c]) * (x1 - x0)

    def fill_polygon(self, points, rgb):
        """Even-odd fill, sampled at pixel centres."""
        c = self.index(rgb)
        ys = [p[1] for p in points]
        n = len(points)
        for y in range(max(0, int(min(ys))), min(self.height, int(math.ceil(max(ys))) + 1)):
            sy = y + 0.5
            xs = []
            for i in range(n):
                (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
                if (ay <= sy < by) or (by <= sy < ay):
                    xs.append(ax + (sy - ay) * (bx - ax) / (by - ay))
            xs.sort()
            for a, b in zip(xs[0::2], xs[1::2]):
                xa, xb = max(0, int(math.ceil(a - 0.5))), min(self.width, int(math.ceil(b - 0.5)))
                if xb > xa:
                    self.pixels[y * self.width + xa:y * self.width + xb] = bytes([c]) * (xb - xa)

    def fill_circle(self, cx, cy, r, rgb):
        c = self.index(rgb)
        for y in range(max(0, int(cy - r)), min(self.height, int(cy + r) + 1)):
            for x in range(max(0, int(cx - r)), min(self.width, int(cx + r) + 1)):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.pixels[y * self.width + x] = c

    def text(self, s, cx, cy, max_w, max_h, rgb):
        """Draws s centred on (cx, cy) in the 5x7 font, scaled by the largest whole factor that fits."""
        s = s.upper()
        for ch in s:
            if ch not in FONT:
                raise BuildError(f"no glyph for character {ch!r} in text {s!r}")
        cols = 6 * len(s) - 1
        scale = max(1, int(min(max_w / cols, max_h / 7)))
        x = int(round(cx - cols * scale / 2))
        y = int(round(cy - 7 * scale / 2))
        c = self.index(rgb)
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col in range(5):
                    if bits & (0x10 >> col):
                        for dy in range(scale):
                            py = y + row * scale + dy
                            if 0 <= py < self.height:
                                for dx in range(scale):
                                    px = x + col * scale + dx
                                    if 0 <= px < self.width:
                                        self.pixels[py * self.width + px] = c
            x += 6 * scale


# 5 x 7 font: seven rows per character, bit 4 is the leftmost column.
FONT = {
    " ": (0, 0, 0, 0, 0, 0, 0),
    "0": (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), "1": (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    "2": (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), "3": (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    "4": (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), "5": (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    "6": (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), "7": (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    "8": (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), "9": (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
    "A": (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), "B": (0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),
    "C": (0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E), "D": (0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C),
    "E": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F), "F": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),
    "G": (0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F), "H": (0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),
    "I": (0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E), "J": (0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C),
    "K": (0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11), "L": (0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),
    "M": (0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11), "N": (0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11),
    "O": (0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E), "P": (0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),
    "Q": (0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D), "R": (0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),
    "S": (0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E), "T": (0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),
    "U": (0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E), "V": (0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04),
    "W": (0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A), "X": (0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11),
    "Y": (0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04), "Z": (0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F),
    "?": (0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04), "!": (0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04),
    "-": (0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00), "+": (0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),
    "/": (0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10), ".": (0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C),
    ":": (0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00),
}


# ---------------------------------------------------------------------------------------------------
# Glyphs: shapes in a unit square (x to the right, y downwards). "fg" is the glyph colour, "bg" the key
# face (used to cut holes).

def _arrow_up():
    return [(0.5, 0.05), (0.95, 0.5), (0.68, 0.5), (0.68, 0.95), (0.32, 0.95), (0.32, 0.5), (0.05, 0.5)]


def _gear():
    shapes = [("circle", 0.5, 0.5, 0.33, "fg")]
    for i in range(8):
        a = i * math.pi / 4
        cx, cy = 0.5 + 0.4 * math.cos(a), 0.5 + 0.4 * math.sin(a)
        h = 0.1
        corners = [(-h, -h), (h, -h), (h, h), (-h, h)]
        shapes.append(("poly", [(cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a))
                                for x, y in corners], "fg"))
    shapes.append(("circle", 0.5, 0.5, 0.13, "bg"))
    return shapes


def glyph_shapes(glyph):
    kind, _, arg = glyph.partition(":")
    if kind == "none":
        return []
    if kind == "text":
        return [("text", arg, 0.5, 0.5, 1.0, 1.0, "fg")]
    if kind == "arrow-up":
        return [("poly", _arrow_up(), "fg")]
    if kind == "arrow-down":
        return [("poly", [(x, 1 - y) for x, y in _arrow_up()], "fg")]
    if kind == "arrow-left":
        return [("poly", [(y, x) for x, y in _arrow_up()], "fg")]
    if kind == "arrow-right":
        return [("poly", [(1 - y, x) for x, y in _arrow_up()], "fg")]
    if kind == "check":
        return [("poly", [(0.05, 0.55), (0.2, 0.4), (0.4, 0.6), (0.8, 0.1), (0.95, 0.25), (0.4, 0.9)], "fg")]
    if kind == "cross":
        return [("poly", [(0.15, 0.25), (0.25, 0.15), (0.5, 0.4), (0.75, 0.15), (0.85, 0.25), (0.6, 0.5),
                          (0.85, 0.75), (0.75, 0.85), (0.5, 0.6), (0.25, 0.85), (0.15, 0.75), (0.4, 0.5)], "fg")]
    if kind == "exit":
        return [("rect", 0.55, 0.05, 0.95, 0.95, "fg"), ("rect", 0.64, 0.14, 0.86, 0.86, "bg"),
                ("poly", [(0.05, 0.5), (0.3, 0.25), (0.3, 0.4), (0.6, 0.4), (0.6, 0.6), (0.3, 0.6), (0.3, 0.75)], "fg")]
    if kind == "gear":
        return _gear()
    if kind == "warning":
        return [("poly", [(0.5, 0.04), (0.97, 0.92), (0.03, 0.92)], "fg"),
                ("rect", 0.45, 0.34, 0.55, 0.68, "bg"), ("rect", 0.45, 0.74, 0.55, 0.84, "bg")]
    if kind == "document":
        return [("rect", 0.18, 0.05, 0.82, 0.95, "fg")] + [
            ("rect", 0.28, y, 0.72 if i < 3 else 0.56, y + 0.07, "bg") for i, y in enumerate((0.2, 0.38, 0.56, 0.74))]
    if kind == "chart":
        return [("rect", 0.05, 0.9, 0.95, 0.96, "fg"), ("rect", 0.05, 0.04, 0.11, 0.96, "fg"),
                ("rect", 0.2, 0.55, 0.34, 0.9, "fg"), ("rect", 0.42, 0.3, 0.56, 0.9, "fg"),
                ("rect", 0.64, 0.45, 0.78, 0.9, "fg"), ("rect", 0.84, 0.12, 0.95, 0.9, "fg")]
    if kind == "lock":
        return [("circle", 0.5, 0.34, 0.26, "fg"), ("circle", 0.5, 0.34, 0.15, "bg"),
                ("rect", 0.12, 0.4, 0.88, 0.97, "fg"), ("text", arg, 0.5, 0.69, 0.6, 0.42, "bg")]
    if kind == "extruder":
        return [("poly", [(0.1, 0.0), (0.44, 0.0), (0.33, 0.2), (0.21, 0.2)], "fg"),
                ("rect", 0.05, 0.2, 0.83, 0.42, "fg"), ("rect", 0.83, 0.15, 0.95, 0.47, "fg"),
                ("text", arg, 0.5, 0.78, 1.0, 0.38, "fg")]
    if kind == "winder":
        return [("circle", 0.3, 0.27, 0.24, "fg"), ("circle", 0.3, 0.27, 0.07, "bg"),
                ("circle", 0.76, 0.33, 0.16, "fg"), ("circle", 0.76, 0.33, 0.05, "bg"),
                ("poly", [(0.3, 0.47), (0.76, 0.46), (0.76, 0.5), (0.3, 0.51)], "fg"),
                ("text", arg, 0.5, 0.8, 1.0, 0.36, "fg")]
    raise BuildError(f"unknown glyph {glyph!r}")


def parse_colour(text):
    if len(text) != 7 or text[0] != "#":
        raise BuildError(f"colour {text!r} is not #RRGGBB")
    v = int(text[1:], 16)
    return (v >> 16, (v >> 8) & 0xFF, v & 0xFF)


def shade(rgb, f):
    return tuple(max(0, min(255, int(round(c * f)))) for c in rgb)


def glyph_colour(face):
    lum = (0.299 * face[0] + 0.587 * face[1] + 0.114 * face[2]) / 255
    return (32, 32, 32) if lum > 0.62 else (255, 255, 255)


def key_size(width):
    fx, fy = FACTORS[width]
    return int(round(KEY_SIZE[0] * fx)), int(round(KEY_SIZE[1] * fy))


def draw_key(size, face, glyph):
    w, h = size
    cv = Canvas(w, h, (0, 0, 0), transparent=True)
    r = max(2, h // 8)
    border, light, dark = shade(face, 0.45), shade(face, 1.35), shade(face, 0.7)
    # rounded key: border, face, a light upper edge and a dark lower edge
    for (x0, y0, x1, y1, col) in ((0, 0, w, h, border), (2, 2, w - 2, h - 2, dark), (2, 2, w - 3, h - 3, light),
                                  (3, 3, w - 3, h - 4, face)):
        cv.fill_rect(x0 + r, y0, x1 - r, y1, col)
        cv.fill_rect(x0, y0 + r, x1, y1 - r, col)
        for cx, cy in ((x0 + r, y0 + r), (x1 - r, y0 + r), (x0 + r, y1 - r), (x1 - r, y1 - r)):
            cv.fill_circle(cx, cy, r, col)
    # glyph box: a square in the middle of the face
    side = min(w, h) * 0.62
    bx, by = (w - side) / 2, (h - side) / 2
    colours = {"fg": glyph_colour(face), "bg": face}
    for s in glyph_shapes(glyph):
        kind, col = s[0], colours[s[-1]]
        if kind == "poly":
            cv.fill_polygon([(bx + x * side, by + y * side) for x, y in s[1]], col)
        elif kind == "rect":
            cv.fill_rect(bx + s[1] * side, by + s[2] * side, bx + s[3] * side, by + s[4] * side, col)
        elif kind == "circle":
            cv.fill_circle(bx + s[1] * side, by + s[2] * side, s[3] * side, col)
        elif kind == "text":
            cv.text(s[1], bx + s[2] * side, by + s[3] * side, s[4] * side, s[5] * side, col)
    return cv


def draw_background(width, face):
    """The control's surface at one width: header, title band, row stripes and footer band."""
    fx, fy = FACTORS[width]
    height = int(round(15360 * fy / 15))
    cv = Canvas(width, height, face)

    def y(twips):
        return int(round(twips * fy / 15))

    def x(twips):
        return int(round(twips * fx / 15))

    cv.fill_rect(0, 0, width, y(1560), (31, 58, 90))
    cv.fill_rect(0, y(1560), width, y(2235), (47, 83, 120))
    stripe = shade(face, 0.94)
    for row in range(8):
        top = 2340 + 1425 * row
        if row % 2 == 1:
            cv.fill_rect(0, y(top), width, y(top + 1290), stripe)
    cv.fill_rect(x(9600) - 1, y(2235), x(9600) + 1, y(13740), shade(face, 0.8))
    cv.fill_rect(0, y(13740), width, height, (58, 63, 69))
    return cv


# ---------------------------------------------------------------------------------------------------
# Encoders

def gif_bytes(cv):
    bits = max(1, (len(cv.palette) - 1).bit_length())
    palette = cv.palette + [(0, 0, 0)] * ((1 << bits) - len(cv.palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", cv.width, cv.height, 0x80 | 0x70 | (bits - 1), 0, 0)
    for rgb in palette:
        out += bytes(rgb)
    if cv.transparent:  # graphic control extension: index 0 is transparent
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, 0x01, 0, 0, 0)
    out += struct.pack("<BHHHHB", 0x2C, 0, 0, cv.width, cv.height, 0)
    min_size = max(2, bits)
    data = lzw_encode(cv.pixels, min_size)
    out.append(min_size)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3B"
    return bytes(out)


def lzw_encode(pixels, min_size):
    """Variable-length LZW as GIF wants it: codes packed least significant bit first, a clear code at
    the start and whenever the 4096-entry table is full."""
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    acc = nacc = 0

    def put(code, size):
        nonlocal acc, nacc
        acc |= code << nacc
        nacc += size
        while nacc >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nacc -= 8

    size = min_size + 1
    table, next_code = {}, eoi + 1
    put(clear, size)
    prefix = None
    for p in pixels:
        if prefix is None:
            prefix = p
            continue
        code = table.get((prefix, p))
        if code is not None:
            prefix = code
            continue
        put(prefix, size)
        if next_code < 4096:
            table[(prefix, p)] = next_code
            next_code += 1
            # the decoder learns each code one step later, so it widens after it saw 2^size codes
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            put(clear, size)
            table, next_code, size = {}, eoi + 1, min_size + 1
        prefix = p
    if prefix is not None:
        put(prefix, size)
    put(eoi, size)
    if nacc:
        out.append(acc & 0xFF)
    return bytes(out)


def bmp_bytes(cv):
    row_size = (cv.width * 3 + 3) & ~3
    pad = b"\x00" * (row_size - cv.width * 3)
    bgr = [bytes((b, g, r)) for r, g, b in cv.palette]
    rows = []
    for y in range(cv.height - 1, -1, -1):  # bottom-up
        line = cv.pixels[y * cv.width:(y + 1) * cv.width]
        rows.append(b"".join(bgr[i] for i in line) + pad)
    image = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, cv.width, cv.height, 1, 24, 0, len(image), 3780, 3780, 0, 0)
    return header + info + image


def wmf_bytes(size, face, glyph):
    """A placeable metafile: a rounded key face and the glyph's polygons and rectangles, in twips."""
    w, h = size[0] * 15, size[1] * 15
    records = []

    def rec(function, *params):
        records.append(struct.pack("<IH", 3 + len(params), function) + struct.pack(f"<{len(params)}h", *params))

    def colorref(rgb):
        v = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16)
        return v & 0xFFFF, v >> 16

    def as_short(v):
        return v - 0x10000 if v >= 0x8000 else v

    objects = 0

    def pen(style, width, rgb):
        nonlocal objects
        lo, hi = colorref(rgb)
        rec(0x02FA, style, width, 0, as_short(lo), as_short(hi))  # META_CREATEPENINDIRECT
        rec(0x012D, objects)  # META_SELECTOBJECT
        objects += 1

    def brush(rgb):
        nonlocal objects
        lo, hi = colorref(rgb)
        rec(0x02FC, 0, as_short(lo), as_short(hi), 0)  # META_CREATEBRUSHINDIRECT, solid
        rec(0x012D, objects)
        objects += 1

    rec(0x020B, 0, 0)  # META_SETWINDOWORG (y, x)
    rec(0x020C, h, w)  # META_SETWINDOWEXT (y, x)
    rec(0x0106, 2)  # META_SETPOLYFILLMODE, winding
    pen(0, 30, shade(face, 0.45))
    brush(face)
    r = h // 4
    rec(0x061C, r, r, h - 15, w - 15, 15, 15)  # META_ROUNDRECT (height, width, bottom, right, top, left)
    side = min(w, h) * 0.62
    bx, by = (w - side) / 2, (h - side) / 2
    colours = {"fg": glyph_colour(face), "bg": face}
    pen(5, 0, (0, 0, 0))  # PS_NULL: glyphs without outline
    current = None
    for s in glyph_shapes(glyph):
        col = colours[s[-1]]
        if col != current:
            brush(col)
            current = col
        if s[0] == "poly":
            pts = [int(round(v)) for x, y in s[1] for v in (bx + x * side, by + y * side)]
            rec(0x0324, len(s[1]), *pts)  # META_POLYGON
        elif s[0] == "rect":
            rec(0x041B, *(int(round(v)) for v in (by + s[4] * side, bx + s[3] * side, by + s[2] * side,
                                                   bx + s[1] * side)))  # META_RECTANGLE (b, r, t, l)
        else:
            raise BuildError(f"glyph {glyph!r} cannot be drawn in a metafile")
    rec(0x0000)  # META_EOF
    body = b"".join(records)
    max_record = max(struct.unpack_from("<I", record)[0] for record in records)
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(body) // 2, objects, max_record, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, w, h, 1440, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", placeable):
        checksum ^= word
    return placeable + struct.pack("<H", checksum) + header + body


# ---------------------------------------------------------------------------------------------------
# Project assembly

def read_picture_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 4:
                raise BuildError(f"{path}:{number}: expected NAME KIND COLOUR GLYPH, got {line!r}")
            name, kind, colour, glyph = fields
            if kind not in ("key", "background"):
                raise BuildError(f"{path}:{number}: unknown kind {kind!r}")
            entries.append((number, name, kind, parse_colour(colour), glyph))
    return entries


def expand(name, glyph):
    """All (name, glyph, width) of one picture line; width None for a picture drawn once."""
    widths = WIDTHS if "{w}" in name else (None,)
    levels = LEVELS if "{level}" in name else (None,)
    for w in widths:
        for lv in levels:
            n, g = name, glyph
            if w is not None:
                n = n.replace("{w}", str(w))
            if lv is not None:
                n, g = n.replace("{level}", str(lv)), g.replace("{level}", str(lv))
            yield n, g, w


def draw_pictures(list_path, out_dir):
    written = []
    for number, name, kind, face, glyph in read_picture_list(list_path):
        for n, g, w in expand(name, glyph):
            try:
                ext = os.path.splitext(n)[1].lower()
                if kind == "background":
                    if w is None or ext != ".bmp":
                        raise BuildError("a background is a .bmp drawn per width ({w})")
                    data = bmp_bytes(draw_background(w, face))
                else:
                    size = key_size(w if w is not None else 1280)
                    if ext == ".wmf":
                        data = wmf_bytes(size, face, g)
                    elif ext == ".gif":
                        data = gif_bytes(draw_key(size, face, g))
                    elif ext == ".bmp":
                        data = bmp_bytes(draw_key(size, face, g))
                    else:
                        raise BuildError(f"unknown picture format {ext!r}")
            except BuildError as e:
                raise BuildError(f"{list_path}:{number}: {n}: {e}") from None
            target = os.path.join(out_dir, *n.split("/"))
            if os.path.exists(target):
                raise BuildError(f"{list_path}:{number}: {n} is listed twice")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            written.append(n)
    return written


def copy_text(src, dst, crlf):
    with open(src, encoding="utf-8") as f:
        text = f.read()
    if text.startswith("\ufeff"):
        raise BuildError(f"{src}: remove the byte order mark (the profile reader would take it for text)")
    lines = text.splitlines()
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(dst, "w", encoding="utf-8", newline="") as f:
        f.write(("\r\n" if crlf else "\n").join(lines) + ("\r\n" if crlf else "\n"))


def read_presets(path):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    if not rows or tuple(rows[0]) != PRESET_COLUMNS:
        raise BuildError(f"{path}: the header row must be {','.join(PRESET_COLUMNS)}")
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(PRESET_COLUMNS):
            raise BuildError(f"{path}:{number}: {len(row)} fields, expected {len(PRESET_COLUMNS)}")
    return rows[1:]


def make_database_sqlite(db, csv_path):
    import sqlite3
    rows = read_presets(csv_path)
    con = sqlite3.connect(db)
    try:
        con.execute("CREATE TABLE PRESET_DEFS (machine_type TEXT, var_name TEXT, offset_or_bitno INTEGER, "
                    "Pass INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL)")
        con.executemany("INSERT INTO PRESET_DEFS VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                        [(r[0], r[1], int(r[2]), int(r[3]), float(r[4]), float(r[5]), float(r[6]), float(r[7]))
                         for r in rows])
        con.commit()
    finally:
        con.close()


def make_database_tool(tool, db, csv_path):
    read_presets(csv_path)  # a clear message for a broken header before the tool sees it
    for args in (["create", db], ["import", db, csv_path]):
        result = subprocess.run([tool] + args, capture_output=True, text=True)
        if result.returncode != 0:
            raise BuildError(f"{os.path.basename(tool)} {' '.join(args[:1])} failed ({result.returncode}): "
                             f"{(result.stderr or result.stdout).strip()}")


def build(src, out, presets_tool=None, use_sqlite=False):
    out = os.path.abspath(out)
    work = out + ".new"
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    try:
        copy_text(os.path.join(src, "Runtime.ini"), os.path.join(work, "Runtime.ini"), crlf=False)
        copy_text(os.path.join(src, "Program.ini"), os.path.join(work, "Parameter", "Program.ini"), crlf=True)
        copy_text(os.path.join(src, "Tolvaric.ini"), os.path.join(work, "Tolvaric", "Tolvaric.ini"), crlf=True)
        texts = os.path.join(src, "Texts")
        for name in sorted(os.listdir(texts)):
            if name.endswith(".txt"):
                copy_text(os.path.join(texts, name), os.path.join(work, "Texts", name), crlf=False)
        draw_pictures(os.path.join(src, "pictures.txt"), work)
        db = os.path.join(work, "Tolvaric", "Tolvaric.mdb")
        csv_path = os.path.join(src, "presets.csv")
        if presets_tool:
            make_database_tool(presets_tool, db, csv_path)
        elif use_sqlite:
            make_database_sqlite(db, csv_path)
        else:
            raise BuildError("no way to make the definition database: pass --presets-tool or --sqlite")
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    old = out + ".old"
    if os.path.exists(old):
        shutil.rmtree(old)
    if os.path.exists(out):
        os.rename(out, old)
    os.rename(work, out)
    shutil.rmtree(old, ignore_errors=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--src", required=True, help="folder of the text sources (examples/line-src)")
    ap.add_argument("--out", required=True, help="project folder to build (replaced as a whole)")
    db = ap.add_mutually_exclusive_group(required=True)
    db.add_argument("--presets-tool", help="path of tolvaric-presets, used to make Tolvaric/Tolvaric.mdb")
    db.add_argument("--sqlite", action="store_true", help="make the database with Python's sqlite3 module")
    args = ap.parse_args(argv)
    try:
        build(args.src, args.out, args.presets_tool, args.sqlite)
    except (BuildError, OSError) as e:
        print(f"make_project: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
