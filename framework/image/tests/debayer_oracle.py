#!/usr/bin/python3
"""Independent demosaicing oracle for the OrvoDebayer tests.

Writes seeded mosaics and the red, green and blue planes that bilinear and VNG interpolation
give for them into the folder named by the argument, as raw little-endian doubles:
NAME.mosaic.f64 (height x width) and NAME.planes.f64 (red, then green, then blue), listed in
cases.txt as "NAME WIDTH HEIGHT PATTERN XOFF YOFF METHOD".

The arithmetic is written straight from the rules (pattern letters with offsets, the clipped
3 x 3 mean, the eight VNG gradients with their threshold), with plain loops and no sharing with
the C++ code, so that the two only agree when both follow the rules.
"""

import os
import sys

import numpy as np

SEED = 1121
DIRECTIONS = [(0, -1), (1, 0), (0, 1), (-1, 0), (1, -1), (1, 1), (-1, 1), (-1, -1)]


def colour_of(pattern, xoff, yoff, x, y):
    letter = pattern.upper()[2 * ((y + yoff) & 1) + ((x + xoff) & 1)]
    return {"R": 0, "B": 2}.get(letter, 1)


def bilinear(m, colours, x, y):
    h, w = m.shape
    sums, counts = [0.0, 0.0, 0.0], [0, 0, 0]
    for r in range(max(0, y - 1), min(h - 1, y + 1) + 1):
        for c in range(max(0, x - 1), min(w - 1, x + 1) + 1):
            sums[colours[r][c]] += float(m[r, c])
            counts[colours[r][c]] += 1
    v, own = float(m[y, x]), colours[y][x]
    return [v if (c == own or counts[c] == 0) else sums[c] / counts[c] for c in range(3)]


def gradient(m, x, y, a, b):
    def M(r, c):
        return float(m[y + r, x + c])

    return (abs(M(b, a) - M(-b, -a)) + abs(M(2 * b, 2 * a) - M(0, 0))
            + 0.5 * (abs(M(a + b, a - b) - M(a - b, -a - b)) + abs(M(b - a, a + b) - M(-a - b, b - a)))
            + 0.5 * (abs(M(2 * b + a, 2 * a - b) - M(a, -b)) + abs(M(2 * b - a, 2 * a + b) - M(-a, b))))


def vng(m, colours, x, y):
    v, own = float(m[y, x]), colours[y][x]
    g = [gradient(m, x, y, a, b) for a, b in DIRECTIONS]
    lo, hi = 1e300, -1e300
    for value in g:
        lo = min(lo, value)
        hi = max(hi, value)
    threshold = 1.5 * lo + 0.5 * (hi - lo)
    acc, n = [0.0, 0.0, 0.0], 0
    for (a, b), value in zip(DIRECTIONS, g):
        if value > threshold:
            continue
        n += 1
        sums, counts = [0.0, 0.0, 0.0], [0, 0, 0]
        sums[own], counts[own] = v, 1
        for r in range(y + b - 1, y + b + 2):
            for c in range(x + a - 1, x + a + 2):
                sums[colours[r][c]] += float(m[r, c])
                counts[colours[r][c]] += 1
        for c in range(3):
            if counts[c] > 0:
                acc[c] += sums[c] / counts[c]
    return [v if c == own else v + (acc[c] - acc[own]) / n for c in range(3)]


def demosaic(m, pattern, xoff, yoff, method):
    h, w = m.shape
    colours = [[colour_of(pattern, xoff, yoff, x, y) for x in range(w)] for y in range(h)]
    planes = np.zeros((3, h, w))
    for y in range(h):
        for x in range(w):
            inner = 3 <= x <= w - 4 and 3 <= y <= h - 4
            values = vng(m, colours, x, y) if method == "VNG" and inner else bilinear(m, colours, x, y)
            planes[:, y, x] = values
    return planes


def mosaics(rng):
    """Random noise, a sharp diagonal edge and thin stripes: each drives VNG's threshold differently."""
    yield "noise", rng.uniform(0, 4095, size=(11, 12)).round(3)
    yy, xx = np.mgrid[0:10, 0:13]
    yield "edge", np.where(xx + 0.5 * yy > 7, 3000.0, 200.0) + rng.integers(0, 5, size=xx.shape)
    yield "stripes", np.where(yy % 3 == 0, 1000.0, 10.0) + 0.25 * xx


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(SEED)
    lines = []
    for name, m in mosaics(rng):
        m = np.ascontiguousarray(m, dtype="<f8")
        for pattern, xoff, yoff in [("RGGB", 0, 0), ("bggr", 1, 0), ("GRBG", 0, 1), ("GBRG", 1, 1), ("RGGB", 3, -2)]:
            for method in ("bilinear", "VNG"):
                case = f"{name}-{pattern}-{xoff}-{yoff}-{method}"
                m.tofile(os.path.join(out, case + ".mosaic.f64"))
                demosaic(m, pattern, xoff, yoff, method).astype("<f8").tofile(os.path.join(out, case + ".planes.f64"))
                lines.append(f"{case} {m.shape[1]} {m.shape[0]} {pattern} {xoff} {yoff} {method}\n")
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
