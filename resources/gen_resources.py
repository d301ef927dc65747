#!/usr/bin/env python3
"""Draws the program's images and its alarm tone into a directory.

Usage: gen_resources.py OUTDIR NAME...

Every image is drawn here from simple shapes (signed distance fields, one sample per pixel with
a one-pixel soft edge), the letters by a small stroke font, so the repository carries no binary
art. PNG and BMP and WAV are written by hand with the standard library only.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# Shapes: each has a bounding box and a signed distance in pixels (negative inside).


class Shape:
    def __init__(self, box, dist):
        self.box = box  # x0, y0, x1, y1 (pixels, inclusive-exclusive enough for culling)
        self.dist = dist


def _seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def circle(cx, cy, r):
    return Shape((cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1),
                 lambda x, y: math.hypot(x - cx, y - cy) - r)


def ring(cx, cy, r, w):
    o = r + w / 2
    return Shape((cx - o - 1, cy - o - 1, cx + o + 1, cy + o + 1),
                 lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2)


def rrect(x0, y0, x1, y1, rad=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - rad, (y1 - y0) / 2 - rad

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        out = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return out + min(max(qx, qy), 0.0) - rad

    return Shape((x0 - 1, y0 - 1, x1 + 1, y1 + 1), d)


def polyline(points, w):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    segs = list(zip(points, points[1:])) or [(points[0], points[0])]

    def d(x, y):
        return min(_seg_dist(x, y, a[0], a[1], b[0], b[1]) for a, b in segs) - w / 2

    return Shape((min(xs) - w, min(ys) - w, max(xs) + w, max(ys) + w), d)


def polygon(points, rad=0.0):
    """Filled polygon; rad rounds its corners outwards."""
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            best = min(best, _seg_dist(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return (-best if inside else best) - rad

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape((min(xs) - rad - 1, min(ys) - rad - 1, max(xs) + rad + 1, max(ys) + rad + 1), d)


def minus(a, b):
    return Shape(a.box, lambda x, y: max(a.dist(x, y), -b.dist(x, y)))


def union(*shapes):
    box = (min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
           max(s.box[2] for s in shapes), max(s.box[3] for s in shapes))
    return Shape(box, lambda x, y: min(s.dist(x, y) for s in shapes))


def arc_points(cx, cy, rx, ry, a0, a1, steps=24):
    """Points of an elliptic arc, angles in degrees, y pointing down."""
    out = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        out.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return out


# ---------------------------------------------------------------------------------------------
# A stroke font for the few letters the images need, in a unit box (y down).

GLYPHS = {
    "C": [arc_points(0.5, 0.5, 0.5, 0.5, 45, 315)],
    "S": [arc_points(0.5, 0.26, 0.46, 0.24, 330, 90, 16) + arc_points(0.5, 0.74, 0.46, 0.24,
                                                                       -90, 150, 16)[1:]],
    "V": [[(0, 0), (0.5, 1), (1, 0)]],
    "X": [[(0, 0), (1, 1)], [(1, 0), (0, 1)]],
    "L": [[(0, 0), (0, 1), (0.9, 1)]],
    "Т": [[(0, 0), (1, 0)], [(0.5, 0), (0.5, 1)]],
    "Е": [[(0.9, 0), (0, 0), (0, 1), (0.9, 1)], [(0, 0.5), (0.75, 0.5)]],
    "Л": [[(0, 1), (0.12, 0.85), (0.22, 0), (1, 0), (1, 1)]],
    "В": [[(0, 0), (0, 1)],
          [(0, 0), (0.58, 0)] + arc_points(0.58, 0.23, 0.3, 0.23, -90, 90, 12) + [(0, 0.46)],
          [(0, 0.46), (0.62, 0.46)] + arc_points(0.62, 0.73, 0.34, 0.27, -90, 90, 12) +
          [(0, 1)]],
    "О": [arc_points(0.5, 0.5, 0.5, 0.5, 0, 360, 40)],
}
GLYPH_WIDTH = {"C": 0.85, "S": 0.8, "V": 0.9, "X": 0.85, "L": 0.75, "Т": 0.9, "Е": 0.75,
               "Л": 0.9, "В": 0.8, "О": 0.95}


def text_shapes(text, x, y, height, stroke, gap=0.28):
    """Stroke shapes of the text with its top-left at (x, y); returns (shapes, width)."""
    shapes = []
    pen = x
    for ch in text:
        w = GLYPH_WIDTH[ch] * height
        for line in GLYPHS[ch]:
            shapes.append(polyline([(pen + px * w, y + py * height) for px, py in line], stroke))
        pen += w + gap * height
    return shapes, pen - x - gap * height


def text_width(text, height, gap=0.28):
    return sum(GLYPH_WIDTH[c] * height for c in text) + gap * height * (len(text) - 1)


# ---------------------------------------------------------------------------------------------
# Canvas with straight-alpha "over" compositing.


def hexcol(s, a=255):
    s = s.lstrip("#")
    return (int(s[0:2], 16), int(s[2:4], 16), int(s[4:6], 16), a)


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.r = [float(bg[0])] * (w * h)
        self.g = [float(bg[1])] * (w * h)
        self.b = [float(bg[2])] * (w * h)
        self.a = [bg[3] / 255.0] * (w * h)

    def fill(self, shape, color):
        """Paints the shape; color is an RGBA tuple or a function (x, y) -> RGBA tuple."""
        x0 = max(0, int(shape.box[0]))
        y0 = max(0, int(shape.box[1]))
        x1 = min(self.w, int(math.ceil(shape.box[2])) + 1)
        y1 = min(self.h, int(math.ceil(shape.box[3])) + 1)
        flat = None if callable(color) else color
        for y in range(y0, y1):
            cy = y + 0.5
            row = y * self.w
            for x in range(x0, x1):
                cx = x + 0.5
                cov = 0.5 - shape.dist(cx, cy)
                if cov <= 0:
                    continue
                if cov > 1:
                    cov = 1.0
                c = flat or color(cx, cy)
                sa = cov * c[3] / 255.0
                i = row + x
                da = self.a[i]
                oa = sa + da * (1 - sa)
                if oa <= 0:
                    continue
                k = da * (1 - sa)
                self.r[i] = (c[0] * sa + self.r[i] * k) / oa
                self.g[i] = (c[1] * sa + self.g[i] * k) / oa
                self.b[i] = (c[2] * sa + self.b[i] * k) / oa
                self.a[i] = oa

    def png(self):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                i = y * self.w + x
                raw += bytes((_c(self.r[i]), _c(self.g[i]), _c(self.b[i]), _c(self.a[i] * 255)))

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        return (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))

    def bmp(self):
        """24-bit bottom-up BMP; transparent parts come out on white."""
        stride = (self.w * 3 + 3) & ~3
        pixels = bytearray()
        for y in range(self.h - 1, -1, -1):
            row = bytearray()
            for x in range(self.w):
                i = y * self.w + x
                a = self.a[i]
                row += bytes((_c(self.b[i] * a + 255 * (1 - a)), _c(self.g[i] * a + 255 * (1 - a)),
                              _c(self.r[i] * a + 255 * (1 - a))))
            row += b"\0" * (stride - len(row))
            pixels += row
        header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(pixels), 2835, 2835,
                           0, 0)
        return header + info + bytes(pixels)


def _c(v):
    return max(0, min(255, int(round(v))))


def vgrad(y0, y1, top, bottom):
    def f(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(4))

    return f


def radial(cx, cy, r, inner, outer):
    def f(x, y):
        t = max(0.0, min(1.0, math.hypot(x - cx, y - cy) / r))
        return tuple(inner[i] + (outer[i] - inner[i]) * t for i in range(4))

    return f


# ---------------------------------------------------------------------------------------------
# The images. Icons are 128 x 128 with a transparent background; the scenes scale them.

S = 128
WHITE = (255, 255, 255, 255)
TOMATO = hexcol("ff6347")


def icon_play():
    c = Canvas(S, S)
    c.fill(circle(64, 64, 58), radial(50, 46, 80, hexcol("5fd35f"), hexcol("1e7b1e")))
    c.fill(ring(64, 64, 58, 3), hexcol("145214"))
    c.fill(polygon([(50, 36), (50, 92), (94, 64)], 5), WHITE)
    return c


def icon_pause():
    c = Canvas(S, S)
    c.fill(circle(64, 64, 58), radial(50, 46, 80, hexcol("ffc04d"), hexcol("d9822b")))
    c.fill(ring(64, 64, 58, 3), hexcol("a35a12"))
    c.fill(rrect(42, 36, 58, 92, 4), WHITE)
    c.fill(rrect(70, 36, 86, 92, 4), WHITE)
    return c


def icon_stop():
    c = Canvas(S, S)
    c.fill(rrect(20, 20, 108, 108, 10), hexcol("303030"))
    return c


def icon_disc_plus():
    c = Canvas(S, S)
    disc = minus(circle(58, 58, 52), circle(58, 58, 10))
    c.fill(disc, radial(40, 36, 90, hexcol("f4f6fa"), hexcol("9aa3b5")))
    c.fill(ring(58, 58, 52, 2.5), hexcol("6b7385"))
    c.fill(ring(58, 58, 10, 2.5), hexcol("6b7385"))
    c.fill(ring(58, 58, 30, 8), (160, 190, 255, 90))
    c.fill(circle(96, 96, 27), hexcol("2e9e3e"))
    c.fill(ring(96, 96, 27, 3), WHITE)
    c.fill(polyline([(96, 82), (96, 110)], 8), WHITE)
    c.fill(polyline([(82, 96), (110, 96)], 8), WHITE)
    return c


def icon_document(label, band):
    c = Canvas(S, S)
    page = polygon([(22, 8), (80, 8), (106, 34), (106, 120), (22, 120)], 2)
    c.fill(page, hexcol("8a8f99"))
    c.fill(polygon([(25, 11), (79, 11), (103, 35), (103, 117), (25, 117)]), WHITE)
    c.fill(polygon([(80, 8), (80, 34), (106, 34)], 2), hexcol("c9ccd3"))
    c.fill(rrect(10, 60, 118, 100, 6), band)
    height = 26
    stroke = 5
    w = text_width(label, height)
    scale = min(1.0, 96 / w)
    shapes, _ = text_shapes(label, 64 - w * scale / 2, 80 - height * scale / 2, height * scale,
                            stroke * max(scale, 0.8))
    for s in shapes:
        c.fill(s, WHITE)
    return c


def icon_clear():
    """A broom sweeping to the lower left."""
    c = Canvas(S, S)
    c.fill(polyline([(112, 10), (66, 62)], 9), hexcol("8b5a2b"))
    c.fill(polygon([(56, 54), (76, 72), (70, 80), (50, 62)], 2), hexcol("c0392b"))
    bristles = polygon([(50, 60), (74, 80), (46, 118), (12, 90)], 3)
    c.fill(bristles, vgrad(60, 118, hexcol("f7d154"), hexcol("d9a31a")))
    for i in range(6):
        t = (i + 1) / 7
        ax, ay = 50 + (74 - 50) * t, 60 + (80 - 60) * t
        bx, by = 12 + (46 - 12) * t, 90 + (118 - 90) * t
        c.fill(polyline([(ax, ay), (ax + (bx - ax) * 0.92, ay + (by - ay) * 0.92)], 2),
               hexcol("a87a0e"))
    c.fill(polyline([(8, 122), (40, 122)], 3), (120, 120, 120, 160))
    return c


def icon_printer():
    c = Canvas(S, S)
    c.fill(rrect(34, 8, 94, 50, 3), hexcol("8a8f99"))
    c.fill(rrect(36, 10, 92, 50), WHITE)
    c.fill(rrect(12, 40, 116, 96, 10), vgrad(40, 96, hexcol("7b8494"), hexcol("4a5262")))
    c.fill(rrect(24, 78, 104, 88, 3), hexcol("2b303a"))
    c.fill(circle(100, 54, 4), hexcol("4cd964"))
    c.fill(rrect(30, 82, 98, 122, 2), hexcol("8a8f99"))
    c.fill(rrect(32, 84, 96, 120), WHITE)
    for y in (94, 102, 110):
        c.fill(polyline([(40, y), (88, y)], 3), hexcol("9aa3b5"))
    return c


def logo(orb):
    """Emblem and the name on white; the orb variant is the measurement-server one."""
    w, h = 400, 120
    c = Canvas(w, h, (255, 255, 255, 255))
    cx, cy, r = 62, 60, 44
    if orb:
        c.fill(circle(cx, cy, r), radial(cx - 14, cy - 16, r * 1.6, hexcol("8fc1ff"),
                                           hexcol("1c4f9c")))
        for k in (0.35, 0.75):
            pts = arc_points(cx, cy, r * k, r, 0, 360, 40)
            c.fill(polyline(pts, 2.5), (255, 255, 255, 170))
        c.fill(polyline([(cx - r, cy), (cx + r, cy)], 2.5), (255, 255, 255, 170))
        c.fill(polyline(arc_points(cx, cy - r * 0.55, r * 0.83, r * 0.12, 0, 360, 30), 2),
               (255, 255, 255, 130))
        c.fill(polyline(arc_points(cx, cy + r * 0.55, r * 0.83, r * 0.12, 0, 360, 30), 2),
               (255, 255, 255, 130))
        c.fill(ring(cx, cy, r, 3), hexcol("173f7a"))
        text_colour = hexcol("173f7a")
    else:
        # A dial gauge: face, scale marks, needle.
        c.fill(circle(cx, cy, r), WHITE)
        c.fill(ring(cx, cy, r, 7), TOMATO)
        for i in range(11):
            a = math.radians(150 + i * 24)
            inner = r - (14 if i % 5 == 0 else 10)
            c.fill(polyline([(cx + inner * math.cos(a), cy + inner * math.sin(a)),
                             (cx + (r - 5) * math.cos(a), cy + (r - 5) * math.sin(a))],
                            3 if i % 5 == 0 else 2), hexcol("303030"))
        a = math.radians(300)
        c.fill(polyline([(cx, cy), (cx + (r - 12) * math.cos(a), cy + (r - 12) * math.sin(a))],
                        4), TOMATO)
        c.fill(circle(cx, cy, 6), hexcol("303030"))
        text_colour = hexcol("303030")
    shapes, _ = text_shapes("ТЕЛВО", 128, 36, 44, 8, 0.3)
    for s in shapes:
        c.fill(s, text_colour)
    c.fill(polyline([(128, 98), (128 + text_width("ТЕЛВО", 44, 0.3), 98)], 4), TOMATO)
    return c


def app_icon(size):
    """The program's desktop icon: the logo's dial gauge on a rounded tile, drawn at its size."""
    k = size / 128.0
    c = Canvas(size, size)
    c.fill(rrect(4 * k, 4 * k, 124 * k, 124 * k, 22 * k),
           vgrad(4 * k, 124 * k, hexcol("ff7f61"), hexcol("d9432a")))
    cx, cy, r = 64 * k, 66 * k, 48 * k
    c.fill(circle(cx, cy, r + 3 * k), hexcol("303030"))
    c.fill(circle(cx, cy, r), WHITE)
    for i in range(11):
        a = math.radians(150 + i * 24)
        major = i % 5 == 0
        inner = r - (15 if major else 10) * k
        c.fill(polyline([(cx + inner * math.cos(a), cy + inner * math.sin(a)),
                         (cx + (r - 4 * k) * math.cos(a), cy + (r - 4 * k) * math.sin(a))],
                        max(1.0, (4 if major else 2.5) * k)), hexcol("303030"))
    a = math.radians(300)
    c.fill(polyline([(cx, cy), (cx + (r - 10 * k) * math.cos(a), cy + (r - 10 * k) * math.sin(a))],
                    max(1.5, 5 * k)), TOMATO)
    c.fill(circle(cx, cy, max(2.0, 7 * k)), hexcol("303030"))
    return c


def tone_wav():
    """1 kHz sine, 44100 Hz, 16-bit mono, 0.5 s: 500 whole periods, so no click at the ends."""
    rate, n = 44100, 22050
    samples = b"".join(struct.pack("<h", int(round(16000 * math.sin(2 * math.pi * 1000 * i /
                                                                      rate))))
                       for i in range(n))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


MAKERS = {
    "logo.bmp": lambda: logo(False).bmp(),
    "logoOrb.bmp": lambda: logo(True).bmp(),
    "Play-1-Pressed-icon.png": lambda: icon_play().png(),
    "PauseNormal.png": lambda: icon_pause().png(),
    "Ionic-Ionicons-Stop-512.png": lambda: icon_stop().png(),
    "gnome-dev-disc-dvdr-plus.png": lambda: icon_disc_plus().png(),
    "ext_csv_filetype_icon_176252.png": lambda: icon_document("CSV", hexcol("2e9e3e")).png(),
    "ext_xlsx_icon_176245.png": lambda: icon_document("XLSX", hexcol("1d6f42")).png(),
    "Gnome-Edit-Clear-64.png": lambda: icon_clear().png(),
    "Printer_Picture.png": lambda: icon_printer().png(),
    "1kHz_44100Hz_16bit_05sec.wav": tone_wav,
}
# The desktop icon in the sizes the package installs into the icon theme.
for _size in (16, 32, 48, 64, 128, 256):
    MAKERS["telvo-%d.png" % _size] = (lambda n: lambda: app_icon(n).png())(_size)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    names = argv[2:] or sorted(MAKERS)
    unknown = [n for n in names if n not in MAKERS]
    if unknown:
        print("gen_resources: no drawing for " + ", ".join(unknown), file=sys.stderr)
        return 1
    os.makedirs(out, exist_ok=True)
    for name in names:
        data = MAKERS[name]()
        tmp = os.path.join(out, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
