#!/usr/bin/env python3
"""Draws the library manager's embedded pictures into library/art/.

  zevrin-studio.png  1536 x 1024  the window's background: a dim studio wall with glowing rings
  LibraryIcon.png    1254 x 1254  the program icon: a rounded tile with a "Z" inside a ring
  <tile>.svg          256 x 256   one tile per built-in creation, each with a simple glyph

Everything is drawn procedurally with the Python standard library (the PNG writer is below), so
the output is reproducible: run `python3 tools/make-library-art.py` and commit library/art/.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from pngwrite import write_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "library", "art")


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smooth(edge0, edge1, x):
    t = clamp((x - edge0) / (edge1 - edge0))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


# ---------------------------------------------------------------------------------------------
# Background: 1536 x 1024. A dark wall lit from the upper right, a few concentric speaker-like
# rings, a low desk edge and faint vertical slats. Smooth shapes only, so it compresses well.

def background():
    w, h = 1536, 1024
    base_top = hex_colour("#0e1c26")
    base_bottom = hex_colour("#070d14")
    teal = hex_colour("#a7eed7")
    lilac = hex_colour("#c4b0ed")
    rings = [(1180.0, 420.0, 260.0), (1180.0, 420.0, 170.0), (1180.0, 420.0, 92.0)]
    desk_y = 820.0

    rows = []
    for y in range(h):
        row = bytearray()
        fy = y / (h - 1)
        wall = mix(base_top, base_bottom, fy)
        for x in range(w):
            r, g, b = wall
            # warm teal glow from the upper right, lilac from the lower left
            d1 = math.hypot(x - 1250.0, y - 260.0) / 700.0
            glow1 = 0.22 * math.exp(-d1 * d1 * 2.2)
            d2 = math.hypot(x - 300.0, y - 980.0) / 650.0
            glow2 = 0.10 * math.exp(-d2 * d2 * 2.5)
            r += teal[0] * glow1 + lilac[0] * glow2
            g += teal[1] * glow1 + lilac[1] * glow2
            b += teal[2] * glow1 + lilac[2] * glow2
            # concentric rings: thin bright edges
            for cx, cy, radius in rings:
                d = abs(math.hypot(x - cx, y - cy) - radius)
                if d < 6.0:
                    k = 0.18 * (1.0 - smooth(0.0, 6.0, d))
                    r += teal[0] * k
                    g += teal[1] * k
                    b += teal[2] * k
            # faint vertical slats on the wall
            if y < desk_y:
                slat = (x % 96) / 96.0
                k = 0.025 * (1.0 - smooth(0.0, 0.04, abs(slat - 0.5) - 0.46))
                r += k
                g += k
                b += k
            else:
                # the desk: slightly lighter, with a bright front edge
                k = 0.06 * (1.0 - smooth(0.0, 14.0, y - desk_y))
                r += teal[0] * k + 0.015
                g += teal[1] * k + 0.02
                b += teal[2] * k + 0.025
            row.append(int(clamp(r) * 255 + 0.5))
            row.append(int(clamp(g) * 255 + 0.5))
            row.append(int(clamp(b) * 255 + 0.5))
        rows.append(bytes(row))
    write_png(os.path.join(OUT, "zevrin-studio.png"), w, h, rows, alpha=False)


# ---------------------------------------------------------------------------------------------
# Icon: 1254 x 1254. A rounded tile with a vertical gradient, a ring in the accent colour and a
# bold "Z" drawn from three strokes. Distances give anti-aliased edges.

def rounded_box_distance(px, py, cx, cy, half, radius):
    qx = abs(px - cx) - (half - radius)
    qy = abs(py - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + dx * t), py - (ay + dy * t))


def icon():
    size = 1254
    c = size / 2.0
    top = hex_colour("#1c303b")
    bottom = hex_colour("#0b141e")
    teal = hex_colour("#a7eed7")
    lilac = hex_colour("#c4b0ed")
    z_strokes = [(-190.0, -200.0, 190.0, -200.0), (190.0, -200.0, -190.0, 200.0), (-190.0, 200.0, 190.0, 200.0)]

    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            d_tile = rounded_box_distance(x + 0.5, y + 0.5, c, c, 560.0, 230.0)
            cover = clamp(0.5 - d_tile)
            if cover <= 0.0:
                row.extend((0, 0, 0, 0))
                continue
            fy = y / (size - 1)
            r, g, b = mix(top, bottom, fy)
            # edge line of the tile
            edge = clamp(1.0 - abs(d_tile + 10.0) / 5.0)
            r, g, b = mix((r, g, b), teal, 0.55 * edge)
            px, py = x + 0.5 - c, y + 0.5 - c
            # ring, shading from teal at the top to lilac at the bottom
            ring_colour = mix(teal, lilac, clamp((py + 380.0) / 760.0))
            ring = clamp(1.0 - (abs(math.hypot(px, py) - 380.0) - 26.0))
            r, g, b = mix((r, g, b), ring_colour, ring)
            # the letter
            d_z = min(segment_distance(px, py, *s) for s in z_strokes) - 44.0
            letter = clamp(0.5 - d_z)
            r, g, b = mix((r, g, b), (0.93, 0.96, 0.97), letter)
            row.extend((int(clamp(r) * 255 + 0.5), int(clamp(g) * 255 + 0.5),
                        int(clamp(b) * 255 + 0.5), int(cover * 255 + 0.5)))
        rows.append(bytes(row))
    write_png(os.path.join(OUT, "LibraryIcon.png"), size, size, rows, alpha=True)


# ---------------------------------------------------------------------------------------------
# Tiles: 256 x 256 SVG documents. Same frame for all, one glyph each, stroked in the tile colour.

TILES = [
    ("afterglow", "#edb88e",
     '<path d="M72 156 A56 56 0 0 1 184 156"/><line x1="56" y1="156" x2="200" y2="156"/>'
     '<line x1="128" y1="72" x2="128" y2="88"/><line x1="80" y1="96" x2="91" y2="107"/>'
     '<line x1="176" y1="96" x2="165" y2="107"/><line x1="84" y1="184" x2="172" y2="184" opacity="0.5"/>'),
    ("ostrel-ensemble", "#90ddca",
     '<line x1="80" y1="80" x2="80" y2="176"/><line x1="112" y1="96" x2="112" y2="176"/>'
     '<line x1="144" y1="72" x2="144" y2="176"/><line x1="176" y1="112" x2="176" y2="176"/>'
     '<circle cx="80" cy="80" r="9" fill="#90ddca"/><circle cx="112" cy="96" r="9" fill="#90ddca"/>'
     '<circle cx="144" cy="72" r="9" fill="#90ddca"/><circle cx="176" cy="112" r="9" fill="#90ddca"/>'),
    ("broken-radio", "#ec9b9e",
     '<rect x="64" y="104" width="128" height="84" rx="12"/><line x1="96" y1="104" x2="152" y2="64"/>'
     '<circle cx="100" cy="146" r="18"/><polyline points="140,124 152,142 144,152 164,170"/>'),
    ("tolvaverb", "#c9b4ef",
     '<circle cx="128" cy="128" r="12" fill="#c9b4ef"/><path d="M96 96 A45 45 0 0 0 96 160"/>'
     '<path d="M160 96 A45 45 0 0 1 160 160"/><path d="M76 76 A74 74 0 0 0 76 180" opacity="0.6"/>'
     '<path d="M180 76 A74 74 0 0 1 180 180" opacity="0.6"/>'),
    ("glacial-keys", "#9bddfa",
     '<rect x="64" y="80" width="128" height="100" rx="6"/><line x1="96" y1="80" x2="96" y2="180"/>'
     '<line x1="128" y1="80" x2="128" y2="180"/><line x1="160" y1="80" x2="160" y2="180"/>'
     '<rect x="86" y="80" width="20" height="56" fill="#9bddfa"/><rect x="150" y="80" width="20" height="56" fill="#9bddfa"/>'),
    ("glasshouse", "#8fd3ec",
     '<polygon points="64,120 128,68 192,120 192,188 64,188"/><line x1="128" y1="68" x2="128" y2="188"/>'
     '<line x1="64" y1="150" x2="192" y2="150"/><line x1="96" y1="94" x2="96" y2="188" opacity="0.6"/>'
     '<line x1="160" y1="94" x2="160" y2="188" opacity="0.6"/>'),
    ("horizon-forge", "#76e4ce",
     '<polyline points="56,176 100,112 128,144 160,96 200,176"/><line x1="48" y1="176" x2="208" y2="176"/>'
     '<circle cx="176" cy="80" r="14"/>'),
    ("low-current", "#9daceb",
     '<path d="M52 140 C76 100 100 100 124 140 S172 180 204 140"/>'
     '<path d="M52 172 C76 140 100 140 124 172 S172 204 204 172" opacity="0.5"/>'),
    ("obsidian-bass", "#bca0ef",
     '<polygon points="128,60 188,116 128,196 68,116"/><polyline points="68,116 188,116"/>'
     '<polyline points="104,116 128,196 152,116"/><polyline points="104,116 128,60 152,116" opacity="0.6"/>'),
    ("prism-steps", "#a6b7fa",
     '<polygon points="128,64 188,168 68,168"/><polyline points="52,196 92,196 92,180 132,180 132,164 172,164 172,148 204,148"/>'),
    ("slow-orbit", "#d0bbeb",
     '<ellipse cx="128" cy="128" rx="78" ry="34" transform="rotate(-20 128 128)"/>'
     '<circle cx="128" cy="128" r="24"/><circle cx="196" cy="100" r="10" fill="#d0bbeb"/>'),
    ("solar-thread", "#f4ce86",
     '<circle cx="128" cy="112" r="36"/><path d="M60 176 C84 156 104 196 128 176 S172 156 196 176"/>'
     '<line x1="128" y1="148" x2="128" y2="176" opacity="0.6"/>'),
    ("spool-garden", "#a9dcc0",
     '<ellipse cx="112" cy="88" rx="40" ry="12"/><ellipse cx="112" cy="176" rx="40" ry="12"/>'
     '<line x1="84" y1="96" x2="84" y2="168"/><line x1="140" y1="96" x2="140" y2="168"/>'
     '<path d="M152 132 C176 96 204 104 200 128 C196 152 168 152 152 132 Z"/>'),
    ("undertow", "#78d9d2",
     '<path d="M52 100 C76 80 100 120 128 100 S180 80 204 100"/>'
     '<path d="M52 132 C76 112 100 152 128 132 S180 112 204 132" opacity="0.7"/>'
     '<line x1="128" y1="148" x2="128" y2="196"/><polyline points="108,176 128,196 148,176"/>'),
    ("white-distance", "#c0e7f4",
     '<line x1="48" y1="184" x2="208" y2="184"/><line x1="68" y1="156" x2="188" y2="156" opacity="0.8"/>'
     '<line x1="88" y1="132" x2="168" y2="132" opacity="0.6"/><line x1="104" y1="112" x2="152" y2="112" opacity="0.45"/>'
     '<line x1="116" y1="96" x2="140" y2="96" opacity="0.3"/>'),
]


def tile(name, colour, glyph):
    text = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
        '  <defs>\n'
        '    <linearGradient id="face" x1="0" y1="0" x2="1" y2="1">\n'
        '      <stop offset="0" stop-color="#1c303b"/>\n'
        '      <stop offset="0.6" stop-color="#0d1824"/>\n'
        '      <stop offset="1" stop-color="#101b2b"/>\n'
        '    </linearGradient>\n'
        '  </defs>\n'
        f'  <rect x="8" y="8" width="240" height="240" rx="54" ry="54" fill="url(#face)" stroke="{colour}" stroke-width="4"/>\n'
        f'  <g fill="none" stroke="{colour}" stroke-width="8" stroke-linecap="round" stroke-linejoin="round">\n'
        f'    {glyph}\n'
        '  </g>\n'
        '</svg>\n')
    with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, colour, glyph in TILES:
        tile(name, colour, glyph)
    if "--tiles-only" not in sys.argv:
        icon()
        background()


if __name__ == "__main__":
    main()
