#!/usr/bin/env python3
"""Draws the program's compiled-in images and writes them into a folder.

    make_images.py [OUTDIR]      (default: the images/ folder of the repository)

The artwork is built from signed distance functions, so every edge is anti-aliased by its exact
coverage and every picture renders at any size from one description. Only the standard library
is used (zlib, struct), and only arithmetic with correctly rounded results (+ - * / sqrt), so the
same interpreter and zlib write the same bytes on every run.
"""

import os
import struct
import sys
import zlib

# --- Shapes ------------------------------------------------------------------------------------
# A shape is (dist, box): dist(x, y) is the signed distance to its outline (negative inside) in
# the shape's own units, box = (x0, y0, x1, y1) bounds the inside, so pixels far off are skipped.


def _clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def _length(x, y):
    return (x * x + y * y) ** 0.5


def _unit(x, y):
    n = _length(x, y)
    return (x / n, y / n)


def circle(cx, cy, r):
    return (lambda x, y: _length(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def round_box(x0, y0, x1, y1, r):
    """Axis-aligned rectangle with corners rounded by r."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def dist(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        outside = _length(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return (dist, (x0, y0, x1, y1))


def _segment_dist(x, y, ax, ay, ex, ey, ee):
    wx, wy = x - ax, y - ay
    t = _clamp((wx * ex + wy * ey) / ee, 0.0, 1.0)
    return _length(wx - ex * t, wy - ey * t)


def stroke(points, width):
    """A polyline drawn with a round pen."""
    r = width / 2
    segs = []
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        ex, ey = bx - ax, by - ay
        segs.append((ax, ay, ex, ey, ex * ex + ey * ey))

    def dist(x, y):
        return min(_segment_dist(x, y, *s) for s in segs) - r

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (dist, (min(xs) - r, min(ys) - r, max(xs) + r, max(ys) + r))


def polygon(points, rounding=0.0):
    """Any simple polygon (convex or not); rounding grows it by that radius."""
    n = len(points)
    edges = []
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[i - 1]
        ex, ey = bx - ax, by - ay
        edges.append((ax, ay, bx, by, ex, ey, ex * ex + ey * ey))

    def dist(x, y):
        best = None
        inside = False
        for ax, ay, bx, by, ex, ey, ee in edges:
            d = _segment_dist(x, y, ax, ay, ex, ey, ee)
            best = d if best is None or d < best else best
            wx, wy = x - ax, y - ay
            up = y >= ay
            down = y < by
            left = ex * wy > ey * wx
            if (up and down and left) or not (up or down or left):
                inside = not inside
        return (-best if inside else best) - rounding

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (dist, (min(xs) - rounding, min(ys) - rounding, max(xs) + rounding, max(ys) + rounding))


def arc(cx, cy, r, width, axis, aperture):
    """A ring segment with round ends, symmetric about the unit vector axis (pointing from the
    centre to the middle of the arc); aperture = (sin, cos) of its half angle, which may exceed a
    right angle."""
    ax, ay = axis
    sa, ca = aperture
    half = width / 2

    def dist(x, y):
        px, py = x - cx, y - cy
        # u runs along the axis, v across it.
        u = px * ax + py * ay
        v = abs(px * ay - py * ax)
        if ca * v > sa * u:
            return _length(v - sa * r, u - ca * r) - half
        return abs(_length(u, v) - r) - half

    o = r + half
    return (dist, (cx - o, cy - o, cx + o, cy + o))


def union(*shapes):
    fns = [s[0] for s in shapes]
    box = (min(s[1][0] for s in shapes), min(s[1][1] for s in shapes),
           max(s[1][2] for s in shapes), max(s[1][3] for s in shapes))
    return (lambda x, y: min(f(x, y) for f in fns), box)


def subtract(shape, cut):
    f, g = shape[0], cut[0]
    return (lambda x, y: max(f(x, y), -g(x, y)), shape[1])


def placed(shape, ox, oy, scale):
    """The shape scaled by scale and then moved by (ox, oy)."""
    f = shape[0]
    x0, y0, x1, y1 = shape[1]
    return (lambda x, y: f((x - ox) / scale, (y - oy) / scale) * scale,
            (ox + x0 * scale, oy + y0 * scale, ox + x1 * scale, oy + y1 * scale))


# --- Rendering ---------------------------------------------------------------------------------


def hex_colour(text, alpha=255):
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


class Canvas:
    """Premultiplied floating-point RGBA, painted layer over layer."""

    def __init__(self, width, height, unit):
        self.width, self.height = width, height
        # Pixels per shape unit: 1 for pixel-space art, the picture size for art drawn in 0..1.
        self.unit = unit
        size = width * height
        self.r, self.g, self.b, self.a = [0.0] * size, [0.0] * size, [0.0] * size, [0.0] * size

    def paint(self, shape, colour):
        dist, (x0, y0, x1, y1) = shape
        u = self.unit
        cr, cg, cb = colour[0] / 255, colour[1] / 255, colour[2] / 255
        ca = colour[3] / 255
        i0 = max(int(x0 * u) - 1, 0)
        i1 = min(int(x1 * u) + 2, self.width)
        j0 = max(int(y0 * u) - 1, 0)
        j1 = min(int(y1 * u) + 2, self.height)
        for j in range(j0, j1):
            y = (j + 0.5) / u
            row = j * self.width
            for i in range(i0, i1):
                cover = 0.5 - dist((i + 0.5) / u, y) * u
                if cover <= 0.0:
                    continue
                a = ca * (cover if cover < 1.0 else 1.0)
                k = row + i
                keep = 1.0 - a
                self.r[k] = cr * a + self.r[k] * keep
                self.g[k] = cg * a + self.g[k] * keep
                self.b[k] = cb * a + self.b[k] * keep
                self.a[k] = a + self.a[k] * keep

    def rgba_rows(self):
        """Rows of straight (not premultiplied) 8-bit RGBA; fully clear pixels are all zero."""
        rows = []
        for j in range(self.height):
            row = bytearray()
            for k in range(j * self.width, (j + 1) * self.width):
                a = self.a[k]
                alpha = int(a * 255 + 0.5)
                if alpha == 0:
                    row += b"\0\0\0\0"
                    continue
                row.append(min(int(self.r[k] / a * 255 + 0.5), 255))
                row.append(min(int(self.g[k] / a * 255 + 0.5), 255))
                row.append(min(int(self.b[k] / a * 255 + 0.5), 255))
                row.append(alpha)
            rows.append(bytes(row))
        return rows


def draw(width, height, unit, layers):
    canvas = Canvas(width, height, unit)
    for shape, colour in layers:
        canvas.paint(shape, colour)
    return canvas


# --- File formats ------------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOUR_GREY_ALPHA, COLOUR_PALETTE, COLOUR_RGBA = 4, 3, 6


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, rows, palette=None, transparency=None):
    """An 8-bit PNG; rows are the raw scanlines, written unfiltered."""
    out = PNG_SIGNATURE
    out += _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette is not None:
        out += _chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if transparency is not None:
        out += _chunk(b"tRNS", bytes(transparency))
    raw = b"".join(b"\0" + row for row in rows)
    out += _chunk(b"IDAT", zlib.compress(raw, 9))
    out += _chunk(b"IEND", b"")
    return out


def rgba_png(canvas):
    return png(canvas.width, canvas.height, COLOUR_RGBA, canvas.rgba_rows())


def grey_alpha_png(canvas):
    """Grey with alpha; the canvas must have been painted in greys only."""
    rows = [bytes(b for k in range(0, len(row), 4) for b in (row[k], row[k + 3]))
            for row in canvas.rgba_rows()]
    return png(canvas.width, canvas.height, COLOUR_GREY_ALPHA, rows)


def ico(entries):
    """A Windows icon file. entries: (size, canvas, as_png) in directory order; the bitmap ones
    are 32-bit BGRA DIBs (double height for the AND mask), the PNG ones 32-bit RGBA."""
    images = []
    for size, canvas, as_png in entries:
        if as_png:
            images.append((size, rgba_png(canvas)))
            continue
        rows = canvas.rgba_rows()
        colour = b"".join(bytes(b for k in range(0, len(row), 4)
                                for b in (row[k + 2], row[k + 1], row[k], row[k + 3]))
                          for row in reversed(rows))
        # The AND mask marks the clear pixels for readers that ignore the alpha channel.
        stride = (size + 31) // 32 * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(stride)
            for i in range(size):
                if row[4 * i + 3] == 0:
                    bits[i // 8] |= 0x80 >> (i % 8)
            mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                             len(colour) + len(mask), 0, 0, 0, 0)
        images.append((size, header + colour + bytes(mask)))

    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


# --- Artwork -----------------------------------------------------------------------------------
# The square pictures are drawn in units of the picture's side (0..1, y down).

WHITE = (255, 255, 255, 255)
BLUE = hex_colour("2d7dd2")
GREEN = hex_colour("2ea44f")
ORANGE = hex_colour("e8731a")
SLATE = hex_colour("263746")
PIN = hex_colour("b8c4cc")
AMBER = hex_colour("ffc21a")


def about_picture(size):
    sign = circle(0.5, 0.5, 0.46)
    dot = circle(0.5, 0.29, 0.065)
    stem = stroke([(0.5, 0.45), (0.5, 0.73)], 0.13)
    return draw(size, size, size, [(sign, BLUE), (dot, WHITE), (stem, WHITE)])


def start_picture(size):
    """Indexed colour: the disc fades to clear at its rim, the triangle blends green to white."""
    disc = circle(0.5, 0.5, 0.46)
    play = polygon([(0.40, 0.31), (0.40, 0.69), (0.70, 0.5)], rounding=0.04)
    levels = 127
    # 0..127: the green at growing opacity; 128..255: opaque, from green towards white.
    palette = [GREEN[:3]] * (levels + 1)
    for q in range(1, 129):
        palette.append(tuple(int(g + (255 - g) * q / 128 + 0.5) for g in GREEN[:3]))
    alphas = [int(255 * q / levels + 0.5) for q in range(levels + 1)]

    rows = []
    for j in range(size):
        y = (j + 0.5) / size
        row = bytearray(size)
        for i in range(size):
            x = (i + 0.5) / size
            rim = _clamp(0.5 - disc[0](x, y) * size, 0.0, 1.0)
            if rim < 1.0:
                row[i] = int(rim * levels + 0.5)
                continue
            inner = int(_clamp(0.5 - play[0](x, y) * size, 0.0, 1.0) * 128 + 0.5)
            row[i] = levels + inner if inner else levels
        rows.append(bytes(row))
    return png(size, size, COLOUR_PALETTE, rows, palette, alphas)


def reset_picture(size):
    """A clockwise circular arrow whose head points into the gap at the upper right."""
    cx = cy = 0.5
    r, width = 0.32, 0.12
    axis = _unit(-1.0, 1.0)  # the arc's middle: lower left
    aperture = (0.6, -0.8)  # half angle of about 143 degrees
    body = arc(cx, cy, r, width, axis, aperture)
    # The arc's two ends are the axis turned either way by the half angle; the head sits on
    # the upper one.
    sa, ca = aperture
    ends = [(axis[0] * ca - axis[1] * s, axis[0] * s + axis[1] * ca) for s in (sa, -sa)]
    ex, ey = min(ends, key=lambda e: e[1])
    tx, ty = -ey, ex  # clockwise on screen (y down)
    end_x, end_y = cx + ex * r, cy + ey * r
    half, length = 0.14, 0.17
    head = polygon([(end_x + ex * half, end_y + ey * half),
                    (end_x + tx * length, end_y + ty * length),
                    (end_x - ex * half, end_y - ey * half)], rounding=0.012)
    return draw(size, size, size, [(union(body, head), ORANGE)])


def exit_picture(size):
    """A power sign, white on a dark grey disc."""
    disc = circle(0.5, 0.5, 0.46)
    ring = arc(0.5, 0.53, 0.22, 0.075, (0.0, 1.0), (0.8, -0.6))
    bar = stroke([(0.5, 0.22), (0.5, 0.5)], 0.075)
    return draw(size, size, size, [(disc, (80, 80, 80, 255)), (union(ring, bar), WHITE)])


def chip_layers():
    """The application symbol: a chip with four pins a side and a flash on it."""
    layers = []
    pin_w, pin_len = 0.07, 0.12
    for k in range(4):
        c = 0.275 + k * 0.15
        a, b = c - pin_w / 2, c + pin_w / 2
        for pin in (round_box(a, 0.04, b, 0.04 + pin_len + 0.06, 0.02),
                    round_box(a, 0.96 - pin_len - 0.06, b, 0.96, 0.02),
                    round_box(0.04, a, 0.04 + pin_len + 0.06, b, 0.02),
                    round_box(0.96 - pin_len - 0.06, a, 0.96, b, 0.02)):
            layers.append((pin, PIN))
    layers.append((round_box(0.15, 0.15, 0.85, 0.85, 0.08), SLATE))
    bolt = polygon([(0.585, 0.22), (0.345, 0.54), (0.485, 0.54), (0.415, 0.78),
                    (0.655, 0.46), (0.515, 0.46)], rounding=0.012)
    layers.append((bolt, AMBER))
    return layers


def icon_picture(size):
    return draw(size, size, size, chip_layers())


def _bowl(right, bottom):
    """The loop of an R: out from the stem's top, round a half circle, back to the stem."""
    r = bottom / 2
    cx, cy = right - r, r
    # Points on the half circle, spaced evenly in height (sqrt only).
    curve = [(cx + (r * r - dy * dy) ** 0.5, cy + dy)
             for dy in (-r + 2 * r * k / 8 for k in range(1, 8))]
    return [(0.0, 0.0), (cx, 0.0)] + curve + [(cx, bottom), (0.0, bottom)]


# Letters on a box one unit high, y down: the advance width and the pen paths (the O is a ring).
GLYPHS = {
    "O": (0.86, []),
    "R": (0.74, [[(0.0, 1.0), (0.0, 0.0)], _bowl(0.72, 0.52), [(0.34, 0.52), (0.74, 1.0)]]),
    "V": (0.82, [[(0.0, 0.0), (0.41, 1.0), (0.82, 0.0)]]),
    "A": (0.82, [[(0.0, 1.0), (0.41, 0.0), (0.82, 1.0)], [(0.17, 0.64), (0.65, 0.64)]]),
    "N": (0.74, [[(0.0, 1.0), (0.0, 0.0), (0.74, 1.0), (0.74, 0.0)]]),
    "T": (0.78, [[(0.0, 0.0), (0.78, 0.0)], [(0.39, 0.0), (0.39, 1.0)]]),
}


def text_shapes(text, x, y, height, pen, gap):
    """The letters of text, drawn with a round pen, in pixel units from (x, y)."""
    shapes = []
    span = height - pen  # pen centres stay inside the box
    ox, oy = x + pen / 2, y + pen / 2
    for letter in text:
        advance, paths = GLYPHS[letter]
        if letter == "O":
            # A ring round a short upright line, its pen centred on the box like the others.
            r = advance * span / 2
            spine = [(ox + r, oy + r), (ox + r, oy + span - r)]
            shapes.append(subtract(stroke(spine, 2 * r + pen), stroke(spine, 2 * r - pen)))
        for path in paths:
            shapes.append(stroke([(ox + px * span, oy + py * span) for px, py in path], pen))
        ox += advance * span + gap
    return shapes


def logo_picture():
    width, height = 246, 71
    layers = [(placed(shape, 4.0, 4.0, 63.0), colour) for shape, colour in chip_layers()]
    letters = union(*text_shapes("ORVANTA", 77.0, 16.0, 27.0, 5.0, 4.5))
    layers.append((letters, SLATE))
    x0, _, x1, _ = letters[1]
    layers.append((stroke([(x0 + 2.0, 54.0), (x1 - 2.0, 54.0)], 4.0), AMBER))
    return draw(width, height, 1.0, layers)


def build(outdir):
    os.makedirs(outdir, exist_ok=True)
    files = {
        "about.png": rgba_png(about_picture(512)),
        "start.png": start_picture(512),
        "reset.png": rgba_png(reset_picture(512)),
        "exit.png": grey_alpha_png(exit_picture(512)),
        "Orvanta.png": rgba_png(icon_picture(500)),
        "Orvanta-logo.png": rgba_png(logo_picture()),
        "Orvanta.ico": ico([(s, icon_picture(s), s >= 256) for s in (16, 24, 32, 48, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_images.py [OUTDIR]\n")
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    build(argv[1] if len(argv) == 2 else os.path.join(here, "..", "images"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
