"""The legacy curvature signal of the benchmark's pair, vectorised with numpy: backgrounds (3-sigma
mean outside the mask), fluxes, 2 (e - i) / max(i + e, floor) clamped to -2 .. 2, mean removed.
Prints the best of five timings in ms (the pair itself is built once, outside the timing)."""
import time

import numpy as np

n, c = 1024, 511.5
yy, xx = np.mgrid[0:n, 0:n].astype(float)
r, t = np.hypot(xx - c, yy - c), np.arctan2(yy - c, xx - c)
intra = 10 + np.where(r <= 398, 1000 * (1 + 0.1 * r * r / 160000), 0)
extra = 10 + np.where(r <= 401 + 1.5 * np.cos(2 * t), 1000 * (1 - 0.1 * r * r / 160000 + 0.0002 * (xx - c)), 0)
mask = r <= 400


def background(img):
    v = img[~mask]
    mu, sd = v.mean(), v.std()
    if sd == 0:
        return mu
    keep = v[np.abs(v - mu) <= 3 * sd]
    return keep.mean() if keep.size else mu


def legacy():
    bi, be = background(intra), background(extra)
    i = np.maximum(0, intra - bi)
    e = np.maximum(0, extra - be)
    i /= i[mask].sum()
    e /= e[mask].sum()
    floor = 2 / mask.sum() * 0.1
    s = np.where(mask, np.clip(2 * (e - i) / np.maximum(i + e, floor), -2, 2), 0)
    s[mask] -= s[mask].mean()
    return s


times = []
for _ in range(5):
    t0 = time.perf_counter()
    legacy()
    times.append((time.perf_counter() - t0) * 1000)
print(f"numpy legacy signal, 1024^2, disc 400 px: {min(times):.1f} ms")
