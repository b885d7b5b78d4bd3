"""Robust polynomial fit of tile values with numpy's lstsq, the oracle of the gradient model.

usage: gradient_oracle.py TILES DEGREE
TILES has one line per tile: "cx cy value used" (normalised centre, tile value, 1 when the tile
has enough samples). The fit is repeated at most four times; after each solve the tiles whose
residual exceeds 2.5 x 1.4826 x the median residual (rank n div 2) are dropped. A fit needs at
least twice as many tiles as terms. Prints the coefficients (terms 1, x, y, x2, xy, y2, x3, x2y,
xy2, y3) and the number of tiles still used, or "invalid".
"""
import sys

import numpy as np


def terms(d, x, y):
    t = [np.ones_like(x), x, y]
    if d >= 2:
        t += [x * x, x * y, y * y]
    if d >= 3:
        t += [x ** 3, x * x * y, x * y * y, y ** 3]
    return np.stack(t, axis=1)


def main():
    rows = np.loadtxt(sys.argv[1], ndmin=2)
    d = int(sys.argv[2])
    cx, cy, v, used = rows[:, 0], rows[:, 1], rows[:, 2], rows[:, 3] > 0
    n = (d + 1) * (d + 2) // 2
    a = terms(d, cx, cy)
    coef = np.zeros(n)
    enough = False
    for solve in range(4):
        enough = used.sum() >= 2 * n
        if not enough:
            break
        coef = np.linalg.lstsq(a[used], v[used], rcond=None)[0]
        if solve == 3:
            break
        res = np.abs(v - a @ coef)
        r = np.sort(res[used])
        sigma = 1.4826 * r[len(r) // 2]
        if sigma <= 0:
            break
        used = used & (res <= 2.5 * sigma)
    if not enough:
        print("invalid")
        return
    print(" ".join("%.17g" % c for c in coef), int(used.sum()))


if __name__ == "__main__":
    main()
