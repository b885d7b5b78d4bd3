"""Independent numpy/scipy transcriptions of the chromatic engine's numeric rules.

Usage: chromatic_reference.py COMMAND ARGS...; planes are raw little-endian float64, row-major.
  noise PLANE W H                      -> border-band pixel noise
  disc PLANE W H T                     -> background sigma peak flux cx cy diameter snr valid
  resample PLANE W H CX CY D BG N R OUT -> writes the N x N grid to OUT
  best FRATIO EPS FROM TO z,rms,lambda,weight ... -> the bounded scalar maximum of the Strehl
"""
import math
import sys

import numpy as np
from scipy.optimize import minimize_scalar


def load(path, w, h):
    return np.fromfile(path, dtype="<f8").reshape(int(h), int(w))


def band(plane):
    return int(np.clip(min(plane.shape) // 8, 2, 16))


def noise(plane):
    h, w = plane.shape
    if w <= 15 or h <= 15:
        return 0.0
    b = band(plane)
    d = np.abs(np.diff(plane, axis=1))  # d[:, x] = |p[x+1] - p[x]|
    x = np.arange(w - 1)
    inner_cols = (x + 1 < b) | (x >= w - b)
    rows = np.arange(h)
    full = (rows < b) | (rows >= h - b)
    take = full[:, None] | inner_cols[None, :]
    vals = np.sort(d[take])
    if vals.size <= 31:
        return 0.0
    return 1.4826 * vals[vals.size // 2] / math.sqrt(2.0)


def disc(plane, t):
    h, w = plane.shape
    b = band(plane)
    yy, xx = np.mgrid[0:h, 0:w]
    border = (xx < b) | (yy < b) | (xx >= w - b) | (yy >= h - b)
    bg = plane[border].mean()
    var = (plane[border] ** 2).mean() - bg * bg
    sig = math.sqrt(var) if var > 0 else 0.0
    peak = plane.max()
    rng = peak - bg
    out = dict(bg=bg, sig=sig, peak=peak, flux=0.0, cx=0.0, cy=0.0, d=0.0, snr=0.0, valid=0)
    if rng <= 0:
        return out
    level = min(max(t, 0.03), 0.8) * rng
    v = plane - bg
    out["flux"] = np.maximum(v, 0).sum()
    sel = v >= level
    wts = v[sel]
    if wts.sum() <= 0 or wts.size < 30:
        return out
    cx = (wts * xx[sel]).sum() / wts.sum()
    cy = (wts * yy[sel]).sum() / wts.sum()
    dist = np.sort(np.hypot(xx[sel] - cx, yy[sel] - cy))
    k = min(dist.size - 1, int(np.round(0.99 * (dist.size - 1))))  # numpy rounds halves to even
    out.update(cx=cx, cy=cy, d=2 * dist[k], snr=(rng / sig if sig > 0 else math.inf))
    out["valid"] = int(out["d"] > 4)
    return out


def bilinear(plane, x, y, fill):
    h, w = plane.shape
    x0 = np.floor(x).astype(int)
    y0 = np.floor(y).astype(int)
    ok = (x0 >= 0) & (y0 >= 0) & (x0 + 1 < w) & (y0 + 1 < h)
    x0c = np.clip(x0, 0, w - 2)
    y0c = np.clip(y0, 0, h - 2)
    fx = x - x0c
    fy = y - y0c
    v = ((1 - fx) * (1 - fy) * plane[y0c, x0c] + fx * (1 - fy) * plane[y0c, x0c + 1]
         + (1 - fx) * fy * plane[y0c + 1, x0c] + fx * fy * plane[y0c + 1, x0c + 1])
    return np.where(ok, v, fill)


def resample(plane, cx, cy, dpx, bg, n, r):
    k = dpx / (2 * r)
    s = max(1, math.ceil(k))
    c = (n - 1) / 2
    i, j = np.mgrid[0:n, 0:n].astype(float)
    acc = np.zeros((n, n))
    for u in range(s):
        for v in range(s):
            x = cx + (j - c + (v + 0.5) / s - 0.5) * k
            y = cy + (i - c + (u + 0.5) / s - 0.5) * k
            acc += bilinear(plane, x, y, bg)
    return acc / (s * s)


def best(fratio, eps, lo, hi, channels):
    def strehl(z):
        wsum = ssum = 0.0
        for zc, rms, lam, wt in channels:
            d = abs(z - zc) * 1000 * (1 - eps * eps) / (16 * math.sqrt(3) * fratio * fratio)
            total = math.hypot(rms, d)
            wsum += wt
            ssum += wt * min(1.0, max(0.0, math.exp(-(2 * math.pi * total / lam) ** 2)))
        return ssum / wsum

    res = minimize_scalar(lambda z: -strehl(z), bounds=(lo, hi), method="bounded",
                          options={"xatol": 1e-9, "maxiter": 2000})
    return res.x


def main(argv):
    cmd = argv[1]
    if cmd == "noise":
        print(repr(noise(load(argv[2], argv[3], argv[4]))))
    elif cmd == "disc":
        d = disc(load(argv[2], argv[3], argv[4]), float(argv[5]))
        print(" ".join(repr(float(d[k])) for k in ("bg", "sig", "peak", "flux", "cx", "cy", "d", "snr", "valid")))
    elif cmd == "resample":
        plane = load(argv[2], argv[3], argv[4])
        cx, cy, dpx, bg = (float(a) for a in argv[5:9])
        grid = resample(plane, cx, cy, dpx, bg, int(argv[9]), float(argv[10]))
        grid.astype("<f8").tofile(argv[11])
    elif cmd == "best":
        fratio, eps, lo, hi = (float(a) for a in argv[2:6])
        channels = [tuple(float(v) for v in a.split(",")) for a in argv[6:]]
        print(repr(best(fratio, eps, lo, hi, channels)))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
