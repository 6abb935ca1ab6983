#!/usr/bin/env python3
"""Renders the two material pictures of the player's faceplate:

  editor/materials/aged-metal.png     worn, brushed steel plate behind the native faceplate
  editor/materials/machined-knob.png  top view of a machined aluminium knob with a knurled rim

Both are drawn procedurally from a fixed seed (standard library only: zlib writes the PNG), so the
output is the same on every run. Run from anywhere: python3 tools/make-materials.py
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from pngwrite import write_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "editor", "materials")


class ValueNoise:
    """Smooth 2-D value noise on a lattice of cells sx by sy pixels, wrapping."""

    def __init__(self, rng, width, height, sx, sy):
        self.sx, self.sy = sx, sy
        self.cols = max(2, int(math.ceil(width / sx)) + 1)
        self.rows = max(2, int(math.ceil(height / sy)) + 1)
        self.grid = [[rng.random() * 2.0 - 1.0 for _ in range(self.cols)] for _ in range(self.rows)]

    def row(self, y, width):
        """Noise values for every x of one row (faster than point lookups)."""
        fy = y / self.sy
        j = int(fy)
        ty = fy - j
        ty = ty * ty * (3 - 2 * ty)
        a = self.grid[j % self.rows]
        b = self.grid[(j + 1) % self.rows]
        lattice = [a[i] + (b[i] - a[i]) * ty for i in range(self.cols)]
        out = [0.0] * width
        sx = self.sx
        for x in range(width):
            fx = x / sx
            i = int(fx)
            tx = fx - i
            tx = tx * tx * (3 - 2 * tx)
            p = lattice[i % self.cols]
            q = lattice[(i + 1) % self.cols]
            out[x] = p + (q - p) * tx
        return out


def clamp8(v):
    return 0 if v < 0 else (255 if v > 255 else int(v + 0.5))


def aged_metal(width, height, seed=1729):
    rng = random.Random(seed)
    # Patina: large soft blotches in three octaves.
    patina = [ValueNoise(rng, width, height, s, s) for s in (260, 110, 45)]
    # Brushing: noise stretched far along x, one to three pixels across.
    brush = [ValueNoise(rng, width, height, s, t) for s, t in ((420, 1), (90, 2), (30, 3))]
    stains = [ValueNoise(rng, width, height, s, s) for s in (150, 53, 19)]

    # Scratches: short straight strokes, mostly near horizontal, some across.
    scratch = {}
    for _ in range(900):
        x0, y0 = rng.uniform(0, width), rng.uniform(0, height)
        angle = rng.gauss(0.0, 0.12) if rng.random() < 0.8 else rng.uniform(0, math.pi)
        length = rng.uniform(15, 220)
        depth = rng.uniform(-22, 16)
        steps = int(length)
        for k in range(steps):
            x = int(x0 + math.cos(angle) * k)
            y = int(y0 + math.sin(angle) * k)
            if 0 <= x < width and 0 <= y < height:
                fade = math.sin(math.pi * k / steps)
                scratch[(x, y)] = scratch.get((x, y), 0.0) + depth * fade

    rows = []
    cx, cy = width / 2.0, height / 2.0
    for y in range(height):
        p = [n.row(y, width) for n in patina]
        b = [n.row(y, width) for n in brush]
        st = [n.row(y, width) for n in stains]
        row = bytearray(width * 3)
        dy = (y - cy) / cy
        for x in range(width):
            blotch = p[0][x] * 0.55 + p[1][x] * 0.3 + p[2][x] * 0.15
            streak = b[0][x] * 0.5 + b[1][x] * 0.32 + b[2][x] * 0.18
            grain = rng.random() - 0.5
            dx = (x - cx) / cx
            vignette = 1.0 - 0.22 * (dx * dx + dy * dy)
            level = (150.0 + 16.0 * streak + 20.0 * blotch + 9.0 * grain) * vignette
            level += scratch.get((x, y), 0.0)
            # Oxidised stains pull towards a warm brown; clean areas stay cool grey.
            stain = st[0][x] * 0.6 + st[1][x] * 0.28 + st[2][x] * 0.12
            rust = smoothstep(0.2, 0.55, stain)
            level *= 1.0 - 0.12 * rust
            r = level * (1.0 + 0.06 * rust) + 4
            g = level * (1.0 - 0.01 * rust) + 2
            bl = level * (1.0 - 0.11 * rust) - 2
            i = x * 3
            row[i] = clamp8(r)
            row[i + 1] = clamp8(g)
            row[i + 2] = clamp8(bl)
        rows.append(row)
    return rows


def smoothstep(e0, e1, v):
    t = (v - e0) / (e1 - e0)
    t = 0.0 if t < 0 else (1.0 if t > 1 else t)
    return t * t * (3 - 2 * t)


def machined_knob(size, seed=4242):
    rng = random.Random(seed)
    c = (size - 1) / 2.0
    outer = size * 0.47      # knurled rim
    body = size * 0.39       # machined face
    cap = size * 0.33        # brushed top
    shadow = size * 0.5
    light = -math.pi * 0.75  # light from the upper left
    ridges = 72
    # Concentric turning marks: a slightly random brightness per radius.
    turning = [rng.uniform(-1, 1) for _ in range(size)]
    for _ in range(2):
        turning = [(turning[i - 1] + turning[i] + turning[(i + 1) % size]) / 3 for i in range(size)]

    rows = []
    for y in range(size):
        row = bytearray(size * 4)
        for x in range(size):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            facing = math.cos(a - light)  # 1 towards the light

            red = green = blue = 0.0
            alpha = 0.0
            if r < outer + 1.5:
                if r > body:
                    # Knurled rim: dark steel ridges with a rounded profile.
                    ridge = 0.5 + 0.5 * math.cos(a * ridges)
                    profile = math.sin(math.pi * (r - body) / (outer - body)) if r < outer else 0.0
                    v = 38 + 46 * ridge * profile + 30 * facing * profile
                    red, green, blue = v, v * 1.01, v * 1.05
                elif r > cap:
                    # Bevel between rim and cap, lit on one side.
                    t = (r - cap) / (body - cap)
                    v = 120 + 80 * facing * (1 - t) + 25 * math.cos(t * math.pi)
                    v += 6 * turning[int(r)]
                    red, green, blue = v, v * 1.01, v * 1.03
                else:
                    # Cap: turned aluminium, the anisotropic highlight of circular brushing.
                    sheen = 0.5 + 0.5 * math.cos(2 * (a - light - math.pi / 2))
                    v = 150 + 70 * sheen + 12 * turning[int(r)] + 10 * facing * (r / cap)
                    v += 3 * (rng.random() - 0.5)
                    red, green, blue = v, v * 1.005, v * 1.02
                # Thin bright and dark rings at the edges.
                for edge, amount in ((cap, 45 * facing), (body, -30), (outer - 1, 20 * facing)):
                    d = abs(r - edge)
                    if d < 1.2:
                        k = 1 - d / 1.2
                        red += amount * k
                        green += amount * k
                        blue += amount * k
                alpha = 1.0 - smoothstep(outer - 0.5, outer + 1.0, r)
            # Soft drop shadow below and right of the knob.
            sr = math.hypot(dx - size * 0.015, dy - size * 0.03)
            shade = (1.0 - smoothstep(outer - 4, shadow, sr)) * 0.55
            out_alpha = alpha + shade * (1 - alpha)
            i = x * 4
            if out_alpha > 0:
                row[i] = clamp8(red * alpha / out_alpha)
                row[i + 1] = clamp8(green * alpha / out_alpha)
                row[i + 2] = clamp8(blue * alpha / out_alpha)
                row[i + 3] = clamp8(out_alpha * 255)
        rows.append(row)
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    width, height = 1800, 940  # twice the native face, so it stays sharp on dense displays
    write_png(os.path.join(OUT, "aged-metal.png"), width, height, aged_metal(width, height), alpha=False)
    size = 512
    write_png(os.path.join(OUT, "machined-knob.png"), size, size, machined_knob(size), alpha=True)


if __name__ == "__main__":
    main()
