#!/usr/bin/env python3
# make-chart.py -- writes the sample colour test chart as an RGB PNG: gradients in
# every ink, step wedges, fine lines, small text-like detail and a photo-like scene.
"""Usage: make-chart.py OUT.png [--dpi 600] [--small]

Made from arithmetic alone (no artwork). At 600 dpi the chart is 8 x 10 inches
(4800 x 6000 pixels); --small makes a quarter-size chart for quick tests."""
import math
import struct
import sys
import zlib

# 5 x 7 glyphs for the labels: each row a 5-bit mask, top row first.
FONT = {
    'A': [14, 17, 17, 31, 17, 17, 17], 'B': [30, 17, 17, 30, 17, 17, 30], 'C': [14, 17, 16, 16, 16, 17, 14],
    'D': [30, 17, 17, 17, 17, 17, 30], 'E': [31, 16, 16, 30, 16, 16, 31], 'F': [31, 16, 16, 30, 16, 16, 16],
    'G': [14, 17, 16, 23, 17, 17, 15], 'H': [17, 17, 17, 31, 17, 17, 17], 'I': [14, 4, 4, 4, 4, 4, 14],
    'K': [17, 18, 20, 24, 20, 18, 17], 'L': [16, 16, 16, 16, 16, 16, 31], 'M': [17, 27, 21, 21, 17, 17, 17],
    'N': [17, 25, 21, 19, 17, 17, 17], 'O': [14, 17, 17, 17, 17, 17, 14], 'P': [30, 17, 17, 30, 16, 16, 16],
    'R': [30, 17, 17, 30, 20, 18, 17], 'S': [15, 16, 16, 14, 1, 1, 30], 'T': [31, 4, 4, 4, 4, 4, 4],
    'U': [17, 17, 17, 17, 17, 17, 14], 'W': [17, 17, 17, 21, 21, 21, 10], 'Y': [17, 17, 10, 4, 4, 4, 4],
    'X': [17, 17, 10, 4, 10, 17, 17], 'Z': [31, 1, 2, 4, 8, 16, 31], 'Q': [14, 17, 17, 17, 21, 18, 13],
    'V': [17, 17, 17, 17, 17, 10, 4], 'J': [7, 2, 2, 2, 2, 18, 12],
    '0': [14, 17, 19, 21, 25, 17, 14], '1': [4, 12, 4, 4, 4, 4, 14], '2': [14, 17, 1, 2, 4, 8, 31],
    '3': [30, 1, 1, 14, 1, 1, 30], '4': [2, 6, 10, 18, 31, 2, 2], '5': [31, 16, 30, 1, 1, 17, 14],
    '6': [6, 8, 16, 30, 17, 17, 14], '7': [31, 1, 2, 4, 8, 8, 8], '8': [14, 17, 17, 14, 17, 17, 14],
    '9': [14, 17, 17, 15, 1, 2, 12], ' ': [0] * 7, '-': [0, 0, 0, 31, 0, 0, 0], '.': [0, 0, 0, 0, 0, 0, 4],
    '/': [1, 1, 2, 4, 8, 16, 16], '%': [24, 25, 2, 4, 8, 19, 3],
}
WHITE = (255, 255, 255)


class Canvas:
    """Rows of RGB bytes; whole rows are shared until drawn into."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.blank = bytes(WHITE) * width
        self.rows = [self.blank] * height

    def fill_rows(self, y0, y1, row):
        for y in range(max(0, y0), min(self.height, y1)):
            self.rows[y] = row

    def put(self, y, x0, pixels):
        """Overwrites part of row y from column x0 with RGB bytes."""
        if 0 <= y < self.height:
            r = self.rows[y]
            self.rows[y] = r[:3 * x0] + pixels + r[3 * x0 + len(pixels):]

    def text(self, x, y, string, scale, colour=(0, 0, 0)):
        ink = bytes(colour) * scale
        for gy in range(7):
            spans = []
            for i, ch in enumerate(string.upper()):
                bits = FONT.get(ch, FONT[' '])[gy]
                for gx in range(5):
                    if bits & (16 >> gx):
                        spans.append(x + (i * 6 + gx) * scale)
            for sy in range(scale):
                row = bytearray(self.rows[y + gy * scale + sy]) if 0 <= y + gy * scale + sy < self.height else None
                if row is None:
                    continue
                for sx in spans:
                    if sx + scale <= self.width:
                        row[3 * sx:3 * (sx + scale)] = ink
                self.rows[y + gy * scale + sy] = bytes(row)

    def png(self, path, dpi):
        raw = b''.join(b'\x00' + r for r in self.rows)
        per_metre = round(dpi / 0.0254)  # pHYs: the chart prints at its size whatever the printer's resolution

        def chunk(kind, data):
            return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n')
            f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b'pHYs', struct.pack('>IIB', per_metre, per_metre, 1)))
            f.write(chunk(b'IDAT', zlib.compress(raw, 6)))
            f.write(chunk(b'IEND', b''))


def ramp(width, colour_at):
    return b''.join(bytes(colour_at(x * 255 // max(1, width - 1))) for x in range(width))


def main(argv):
    if len(argv) < 2 or argv[1].startswith('-'):
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    dpi = 600
    if '--dpi' in argv:
        dpi = int(argv[argv.index('--dpi') + 1])
    scale = 0.25 if '--small' in argv else 1.0
    u = dpi * scale / 600.0            # pixels per 600-dpi unit
    W, H = int(4800 * u), int(6000 * u)
    c = Canvas(W, H)
    m = int(150 * u)                   # margin
    inner = W - 2 * m

    def px(v):
        return max(1, int(v * u))

    y = m
    c.text(m, y, 'INKBAND TEST CHART', px(24))
    y += px(24) * 7 + px(60)

    # Gradients: one band per ink and mixture, each with a step wedge below it.
    inks = [
        ('C', lambda v: (255 - v, 255, 255)), ('M', lambda v: (255, 255 - v, 255)),
        ('Y', lambda v: (255, 255, 255 - v)), ('K', lambda v: (255 - v, 255 - v, 255 - v)),
        ('R', lambda v: (255, 255 - v, 255 - v)), ('G', lambda v: (255 - v, 255, 255 - v)),
        ('B', lambda v: (255 - v, 255 - v, 255)),
    ]
    band, wedge, label = px(220), px(90), px(8)
    for name, colour in inks:
        x0 = m + px(80)
        row = c.blank[:3 * x0] + ramp(W - x0 - m, colour) + c.blank[:3 * m]
        c.fill_rows(y, y + band, row)
        c.text(m, y, name, label)
        steps = 11
        step_w = (W - x0 - m) // steps
        wedge_row = c.blank[:3 * x0] + b''.join(bytes(colour(i * 255 // (steps - 1))) * step_w for i in range(steps))
        wedge_row += c.blank[:3 * (W - len(wedge_row) // 3)]
        c.fill_rows(y + band, y + band + wedge, wedge_row)
        y += band + wedge + px(40)

    # Fine lines: vertical lines 1 to 4 pixels wide in black and in each ink, then horizontal ones.
    y += px(40)
    c.text(m, y, 'LINES 1 2 3 4 PX', px(6))
    y += px(6) * 7 + px(20)
    line_rows = px(300)
    row = bytearray(c.blank)
    x = m
    for colour in [(0, 0, 0), (0, 255, 255), (255, 0, 255), (255, 255, 0)]:
        for width in (1, 2, 3, 4):
            for _ in range(6):
                if x + width < W - m:
                    row[3 * x:3 * (x + width)] = bytes(colour) * width
                x += width * 3
            x += 12
    c.fill_rows(y, y + line_rows, bytes(row))
    y += line_rows + px(30)
    for i, width in enumerate((1, 1, 2, 2, 3, 3, 4, 4) * 3):
        colour = [(0, 0, 0), (0, 255, 255), (255, 0, 255)][i // 8]
        c.fill_rows(y, y + width, c.blank[:3 * m] + bytes(colour) * inner + c.blank[:3 * m])
        y += width * 4
    y += px(60)

    # Text-like detail: rows of small glyphs, the smallest one device pixel per font dot.
    for size in (1, 2, 3, 4):
        sample = 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 %/.- '
        c.text(m, y, (sample * 8)[:inner // (6 * size)], size)
        y += size * 9 + px(10)
    y += px(60)

    # Photo-like scene: sky gradient, sun, hills, a lake with ripples; and a zone plate.
    ph = H - y - m
    pw = int(inner * 0.68)
    zone = min(ph, inner - pw - px(60))
    sun_x, sun_y, sun_r = pw * 0.7, ph * 0.3, ph * 0.12
    step = 2 if u >= 0.5 else 1       # the scene is smooth: one sample per 2 x 2 pixels at full size
    for j in range(0, ph, step):
        t = j / max(1, ph - 1)
        parts = []
        for i in range(0, pw, step):
            s = i / max(1, pw - 1)
            hill = 0.55 + 0.08 * math.sin(6.0 * s + 1.0) + 0.05 * math.sin(17.0 * s)
            if t < hill:
                r, g, b = 255 - 120 * t, 170 + 60 * t, 255 - 30 * t      # sky
                d = math.hypot(i - sun_x, j - sun_y)
                if d < sun_r:
                    r, g, b = 255, 210 - 60 * d / sun_r, 60
                elif d < sun_r * 2.2:
                    glow = 1 - (d - sun_r) / (sun_r * 1.2)
                    r, g, b = r + (255 - r) * glow, g + (200 - g) * glow * 0.8, b * (1 - glow * 0.6)
            elif t < 0.78:
                shade = 0.5 + 0.5 * math.sin(40 * s + 9 * t)
                r, g, b = 40 + 50 * shade, 110 + 60 * shade * (1 - t), 40 + 20 * shade   # hills
            else:
                ripple = math.sin(120 * t + 8 * math.sin(11 * s))
                r, g, b = 30 + 20 * ripple, 70 + 30 * ripple, 140 + 50 * ripple + 40 * s  # water
            parts.append(bytes((int(min(255, max(0, r))), int(min(255, max(0, g))), int(min(255, max(0, b))))) * step)
        scene = b''.join(parts)[:3 * pw]
        for k in range(step):
            if j + k < ph:
                c.put(y + j + k, m, scene)
    zx = m + pw + px(60)
    for j in range(zone):
        dy = j - zone / 2
        k = 0.5 * math.pi / zone
        c.put(y + j, zx, b''.join(
            bytes((v, v, v)) for v in
            (int(127.5 + 127.5 * math.cos(k * ((i - zone / 2) ** 2 + dy * dy))) for i in range(zone))))
    c.png(out, dpi)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
