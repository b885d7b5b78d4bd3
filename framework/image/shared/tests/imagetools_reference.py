# References for the shared image routines, every number as float.hex.
# "otsu W H samples... threshold": a seeded two-level image (a bright disc on a dark, noisy
# background, a few NaN samples) and Otsu's threshold over 256 bins between the nearest-rank
# 0.5th and 99.9th percentiles of its finite samples.
# "circle N xs... ys... cx cy r": points of a circle with uniform noise of +-0.5 and far
# outliers, and the geometric least-squares circle of the points without the outliers
# (scipy.optimize.least_squares).
import numpy as np
from scipy.optimize import least_squares

rng = np.random.default_rng(20261229)


def hexes(values):
    return " ".join(float(v).hex() for v in values)


def otsu(img):
    v = img[np.isfinite(img)]
    s = np.sort(v)
    n = len(s)
    lo = s[int(np.floor(0.005 * (n - 1) + 0.5))]
    hi = s[int(np.floor(0.999 * (n - 1) + 0.5))]
    t = 256.0 * (v - lo) / (hi - lo)
    bins = np.where(t >= 255, 255, np.where(t > 0, np.floor(t), 0)).astype(int)
    count = np.bincount(bins, minlength=256).astype(float)
    total = float(count.sum())
    m = float(np.dot(np.arange(256), count))
    w0 = m0 = 0.0
    best, best_j = -1.0, -1
    for j in range(255):
        w0 += count[j]
        m0 += j * count[j]
        if w0 <= 0 or w0 >= total:
            continue
        d = m0 / w0 - (m - m0) / (total - w0)
        score = w0 * (total - w0) * d * d
        if best_j < 0 or score > best:
            best, best_j = score, j
    return lo + (best_j + 1) * (hi - lo) / 256.0


for w, h, level in ((64, 48, 1000.0), (40, 40, 300.0)):
    yy, xx = np.mgrid[0:h, 0:w]
    img = 100.0 + rng.normal(0.0, 8.0, (h, w))
    disc = (xx - 0.55 * w) ** 2 + (yy - 0.45 * h) ** 2 < (0.3 * min(w, h)) ** 2
    img[disc] += level
    img[3, 5] = np.nan
    img[h - 2, 1] = np.nan
    print("otsu", w, h, hexes(img.ravel()), float(otsu(img)).hex())

for n, cx, cy, r in ((60, 31.5, 20.25, 14.0), (200, -5.0, 120.0, 80.0)):
    a = rng.uniform(0, 2 * np.pi, n)
    d = r + rng.uniform(-0.5, 0.5, n)
    out = n // 10
    d[:out] += rng.choice([-1, 1], out) * rng.uniform(6, 12, out)  # far off the rim
    xs, ys = cx + d * np.cos(a), cy + d * np.sin(a)
    fit = least_squares(lambda p: np.hypot(xs[out:] - p[0], ys[out:] - p[1]) - p[2], [cx + 1, cy - 1, r + 1],
                        xtol=1e-15, ftol=1e-15, gtol=1e-15).x
    print("circle", n, hexes(xs), hexes(ys), hexes(fit))

# "box W H R samples... replicated... clipped": the box means of half width R of a seeded image,
# with the edge samples repeated (scipy.ndimage.uniform_filter, mode "nearest") and with the
# window clipped to the image, rows first, then columns.
from scipy.ndimage import uniform_filter  # noqa: E402


def clipped(img, r, axis):
    a = np.moveaxis(img, axis, -1)
    n = a.shape[-1]
    out = np.empty_like(a)
    for i in range(n):
        lo, hi = max(0, i - r), min(n - 1, i + r)
        out[..., i] = a[..., lo : hi + 1].sum(axis=-1) / (hi - lo + 1)
    return np.moveaxis(out, -1, axis)


for w, h, r in ((13, 9, 2), (7, 11, 4)):
    img = rng.normal(50.0, 20.0, (h, w))
    rep = uniform_filter(img, 2 * r + 1, mode="nearest")
    clip = clipped(clipped(img, r, 1), r, 0)
    print("box", w, h, r, hexes(img.ravel()), hexes(rep.ravel()), hexes(clip.ravel()))
