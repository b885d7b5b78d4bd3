"""References of the enhancement filters: B3-spline a trous smoothing and wavelet sharpening in
single precision (numpy), and colour planes shifted by known sub-pixel amounts (scipy)."""
import sys
import numpy as np
from scipy import ndimage

out = sys.argv[1]
rng = np.random.default_rng(11)


def mirror(i, n):
    i = np.where(i < 0, -i, np.where(i > n - 1, 2 * (n - 1) - i, i))
    return np.clip(i, 0, n - 1)


def atrous(src, step):
    h, w = src.shape
    k = [np.float32(1 / 16), np.float32(4 / 16), np.float32(6 / 16), np.float32(4 / 16), np.float32(1 / 16)]
    xs = np.arange(w)
    tmp = np.zeros_like(src)
    for t, o in zip(k, (-2, -1, 0, 1, 2)):
        tmp = tmp + t * src[:, mirror(xs + o * step, w)]
    ys = np.arange(h)
    dst = np.zeros_like(src)
    for t, o in zip(k, (-2, -1, 0, 1, 2)):
        dst = dst + t * tmp[mirror(ys + o * step, h), :]
    return dst


plane = (rng.random((50, 70)) * 1000).astype(np.float32)
plane.tofile(f"{out}/plane.in")
atrous(plane, 2).astype(np.float32).tofile(f"{out}/atrous2.out")
gains = [1.5, 0.0, 0.25]
c = plane.copy()
res = plane.copy()
for s in range(3):
    n = atrous(c, 1 << s)
    if gains[s] != 0:
        res = res + np.float32(gains[s]) * (c - n)
    c = n
res.astype(np.float32).tofile(f"{out}/sharpen.out")

# A field of blurred stars; red and blue are green moved by known amounts.
h, w = 120, 160
g = np.full((h, w), 100.0)
for _ in range(40):
    y, x = rng.uniform(15, h - 15), rng.uniform(15, w - 15)
    yy, xx = np.mgrid[0:h, 0:w]
    g += rng.uniform(500, 3000) * np.exp(-((yy - y) ** 2 + (xx - x) ** 2) / (2 * 2.0 ** 2))
shifts = {"r": (0.3, -1.7), "b": (-2.45, 0.8)}  # (x, y) moved right and down
for name, (sx, sy) in shifts.items():
    ndimage.shift(g, (sy, sx), order=3, mode="nearest").astype(np.float32).tofile(f"{out}/align_{name}.in")
g.astype(np.float32).tofile(f"{out}/align_g.in")
ndimage.shift(g, (0, 12), order=3, mode="nearest").astype(np.float32).tofile(f"{out}/align_far.in")
