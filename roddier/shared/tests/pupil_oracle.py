"""Reference computations in numpy for the pupil-mapping tests, written from the definitions:

  pupil_oracle.py cubic IN OUT H W N CX CY SCALE   cubic-convolution resampling (a = -0.5) of the
                                                   H x W float64 image IN into an N x N OUT
  pupil_oracle.py search GA GB H W MAXSHIFT OUT    brute-force integer search of the shifted
                                                   gradient correlation; OUT gets "dx dy best"
"""
import sys

import numpy as np


def kernel(t):
    t = np.abs(t)
    return np.where(t <= 1, 1.5 * t**3 - 2.5 * t**2 + 1,
                    np.where(t < 2, -0.5 * t**3 + 2.5 * t**2 - 4 * t + 2, 0.0))


def cubic(src, n, cx, cy, scale):
    h, w = src.shape
    c = (n - 1) / 2
    jj, ii = np.meshgrid(np.arange(n), np.arange(n))
    x = cx + (jj - c) / scale
    y = cy + (ii - c) / scale
    ix, iy = np.floor(x), np.floor(y)
    out = np.zeros((n, n))
    for k in range(4):
        wy = kernel(y - (iy + k - 1))
        rows = np.clip(iy + k - 1, 0, h - 1).astype(int)
        for m in range(4):
            wx = kernel(x - (ix + m - 1))
            cols = np.clip(ix + m - 1, 0, w - 1).astype(int)
            out += wy * wx * src[rows, cols]
    return out


def correlation(a, b, margin, dx, dy):
    m = max(2, margin)
    h, w = a.shape
    ys, xs = np.mgrid[m:h - m, m:w - m]
    if ys.size == 0:
        return -1.0
    av = a[m:h - m, m:w - m]
    # Integer shifts only: the bilinear sample is B at (x - dx, y - dy) where that pixel and its
    # right and lower neighbours exist, else 0.
    bx, by = xs - dx, ys - dy
    inside = (bx >= 0) & (by >= 0) & (bx + 1 < b.shape[1]) & (by + 1 < b.shape[0])
    bv = np.where(inside, b[np.clip(by, 0, b.shape[0] - 1), np.clip(bx, 0, b.shape[1] - 1)], 0.0)
    da, db = av - av.mean(), bv - bv.mean()
    saa, sbb = (da * da).sum(), (db * db).sum()
    if saa <= 1e-30 or sbb <= 1e-30:
        return -1.0
    return (da * db).sum() / np.sqrt(saa * sbb)


def main():
    if sys.argv[1] == "cubic":
        _, _, inp, out, h, w, n, cx, cy, scale = sys.argv
        src = np.fromfile(inp, "<f8").reshape(int(h), int(w))
        cubic(src, int(n), float(cx), float(cy), float(scale)).astype("<f8").tofile(out)
    else:
        _, _, fa, fb, h, w, maxshift, out = sys.argv
        ga = np.fromfile(fa, "<f8").reshape(int(h), int(w))
        gb = np.fromfile(fb, "<f8").reshape(int(h), int(w))
        m = min(int(maxshift), min(ga.shape) // 4)
        best, bdx, bdy = -np.inf, 0, 0
        for dy in range(-m, m + 1):
            for dx in range(-m, m + 1):
                c = correlation(ga, gb, m + 3, dx, dy)
                if c > best:
                    best, bdx, bdy = c, dx, dy
        with open(out, "w") as f:
            f.write("%d %d %.17g\n" % (bdx, bdy, best))


if __name__ == "__main__":
    main()
