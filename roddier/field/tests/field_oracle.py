"""Independent transcriptions for the field-star tests, with numpy and scipy.

usage:
  field_oracle.py detect IMAGE.bin WIDTH HEIGHT SIGMA   -> JSON: background and the labelled regions
  field_oracle.py preselect OUT.json FIELDS SEED        -> seeded star lists with the picks
  field_oracle.py sample OUT.json SEED                  -> a masked map, points and their samples
  field_oracle.py downsample OUT.json SEED              -> random bytes and their block reduction
  field_oracle.py preview OUT.json SEED                 -> images and their preview grey levels
  field_oracle.py spline OUT.json SEED                  -> points and their natural cubic spline
  field_oracle.py csv FILE                              -> the rows of a ";" CSV file as JSON
  field_oracle.py mtf OUT.json TERMS APERTURE FOCAL WAVELENGTH -> MTF at 10, 20, 40 lp/mm
"""
import json
import math
import sys

import numpy as np


def round_half_even(v):
    return int(np.round(v))


def background(img):
    h, w = img.shape
    s = max(1, round_half_even(math.sqrt(w * h / 200000.0)))
    x = img[::s, ::s].ravel()
    x = x[np.isfinite(x)]
    med = float(np.median(x))
    sig = 1.4826 * float(np.median(np.abs(x - med)))
    if sig <= 1e-12 and x.size > 1:
        sig = math.sqrt(float(np.sum((x - med) ** 2)) / (x.size - 1))
    return med, max(sig, 1e-12)


def detect(path, w, h, sigma_k):
    from scipy import ndimage
    img = np.fromfile(path, "<f8").reshape(h, w)
    med, sig = background(img)
    thr = med + max(1.0, sigma_k) * sig
    above = np.isfinite(img) & (img > thr)
    labels, count = ndimage.label(above, structure=np.ones((3, 3), int))
    regions = []
    yy, xx = np.mgrid[0:h, 0:w]
    idx = np.arange(1, count + 1)
    wts = np.maximum(0, np.where(above, img, med) - med)
    k = ndimage.sum(np.ones_like(img), labels, idx)
    sw = ndimage.sum(wts, labels, idx)
    sx = ndimage.sum(wts * xx, labels, idx)
    sy = ndimage.sum(wts * yy, labels, idx)
    for i in range(count):
        regions.append({"count": int(k[i]), "flux": float(sw[i]),
                        "cx": float(sx[i] / sw[i]) if sw[i] > 0 else None,
                        "cy": float(sy[i] / sw[i]) if sw[i] > 0 else None})
    print(json.dumps({"median": med, "sigma": sig, "regions": regions}))


def exchange_sort(order, key):
    order = list(order)
    for p in range(len(order)):
        for q in range(p + 1, len(order)):
            if key(order[q]) < key(order[p]):
                order[p], order[q] = order[q], order[p]
    return order


def preselect(stars, n_max, direction, w, h):
    """The selection rule written out again: scores, exchange sorts and the gap rule."""
    def field(s):
        if w <= 1 or h <= 1:
            return s["fx"], 0.0
        hx, hy = (w - 1) / 2, (h - 1) / 2
        return min(1, max(-1, (s["x"] - hx) / hx)), min(1, max(-1, (s["y"] - hy) / hy))

    cand = [i for i, s in enumerate(stars) if not s["rejected"]]
    a, b, score = {}, {}, {}
    r2 = math.sqrt(2)
    for i in cand:
        x, y = field(stars[i])
        a[i], b[i] = {1: (y, x), 2: (0.5 * (x + y), (y - x) / r2), 3: (0.5 * (x - y), (x + y) / r2)}.get(
            direction, (x, y))
        score[i] = 3 * abs(b[i]) + 0.35 * abs(a[i])
    if not cand:
        return []
    order = exchange_sort(cand, lambda i: score[i])
    n = min(max(1, n_max), len(order))
    picks = [order[0]]
    if n >= 2:
        best, pick = 1e300, None
        for i in order:
            if i in picks:
                continue
            c = 2 * abs(b[i]) + abs(a[i] + a[order[0]])
            if c < best:
                best, pick = c, i
        if pick is not None:
            picks.append(pick)
    step = 2 / max(1, n - 1)
    while len(picks) < n:
        picks = exchange_sort(picks, lambda i: a[i])
        best, pick = 1e300, None
        for i in order:
            if i in picks:
                continue
            lows = [a[p] for p in picks if a[p] < a[i]]
            highs = [a[p] for p in picks if a[p] > a[i]]
            lo = max(lows) if lows else -1.0
            hi = min(highs) if highs else 1.0
            if lows and highs:
                target = (lo + hi) / 2
            elif lows:
                target = lo + step
            else:
                target = hi - step
            c = 0.85 * abs(a[i] - target) + 3.2 * abs(b[i]) - 1.6 * (hi - lo) + 0.15 * abs(a[i])
            if c < best:
                best, pick = c, i
        if pick is None:
            break
        picks.append(pick)
    return sorted(picks)


def preselect_cases(out, fields, seed):
    rng = np.random.default_rng(seed)
    cases = []
    for f in range(fields):
        w, h = int(rng.integers(200, 4000)), int(rng.integers(200, 3000))
        if f % 17 == 5:
            w, h = 1, 1  # no image loaded: the matching's field X only
        count = int(rng.integers(0, 60))
        stars = [{"x": float(rng.uniform(0, max(w, 2))), "y": float(rng.uniform(0, max(h, 2))),
                  "fx": float(rng.uniform(-1.2, 1.2)), "rejected": bool(rng.random() < 0.1)}
                 for _ in range(count)]
        n_max = int(rng.integers(0, 12))
        for direction in range(4):
            cases.append({"width": w, "height": h, "max": n_max, "direction": direction, "stars": stars,
                          "selected": preselect(stars, n_max, direction, w, h)})
    json.dump(cases, open(out, "w"))


def sample_inside_mask(m, mask, x, y):
    h, w = m.shape
    if w == 0 or h == 0:
        return 0.0
    x0, y0 = math.floor(x), math.floor(y)
    fx, fy = x - x0, y - y0
    s = wt = 0.0
    for nx, ny, k in ((x0, y0, (1 - fx) * (1 - fy)), (x0 + 1, y0, fx * (1 - fy)), (x0, y0 + 1, (1 - fx) * fy),
                      (x0 + 1, y0 + 1, fx * fy)):
        if 0 <= nx < w and 0 <= ny < h and mask[ny, nx]:
            s += k * m[ny, nx]
            wt += k
    if wt > 1e-12:
        return s / wt
    cx, cy = round_half_even(x), round_half_even(y)
    for k in range(1, max(w, h) + 1):
        best = None
        for yy in range(cy - k, cy + k + 1):
            for xx in range(cx - k, cx + k + 1):
                if max(abs(xx - cx), abs(yy - cy)) != k or not (0 <= xx < w and 0 <= yy < h) or not mask[yy, xx]:
                    continue
                d2 = (xx - x) ** 2 + (yy - y) ** 2
                if best is None or d2 < best[0]:
                    best = (d2, m[yy, xx])
        if best is not None:
            return float(best[1])
    return 0.0


def sample_cases(out, seed):
    rng = np.random.default_rng(seed)
    h, w = 23, 31
    m = rng.normal(0, 50, (h, w))
    yy, xx = np.mgrid[0:h, 0:w]
    r = np.hypot(xx - 15, yy - 11)
    mask = ((r <= 10) & (r >= 3)).astype(np.uint8)
    mask[11, 20] = 0  # a hole inside the annulus
    mask[5:7, 14:17] = 0
    points = [(float(rng.uniform(-3, w + 2)), float(rng.uniform(-3, h + 2))) for _ in range(300)]
    points += [(20.0, 11.0), (20.4, 11.3), (15.0, 11.0), (15.5, 6.0), (-40.0, 5.0)]
    json.dump({"width": w, "height": h, "map": m.ravel().tolist(), "mask": mask.ravel().tolist(),
               "points": points, "values": [sample_inside_mask(m, mask, x, y) for x, y in points]}, open(out, "w"))


def downsample_cases(out, seed):
    rng = np.random.default_rng(seed)
    cases = []
    for w, h, fx, fy in ((7, 5, 4, 4), (3, 4, 2, 3), (1, 1, 5, 1), (9, 2, 1, 1)):
        src = rng.integers(0, 256, (h * fy, w * fx, 3), dtype=np.int64)
        m = fx * fy
        s = src.reshape(h, fy, w, fx, 3).sum(axis=(1, 3))
        dst = ((s * 257 + m // 2) // m) >> 8
        cases.append({"width": w, "height": h, "fx": fx, "fy": fy, "source": src.ravel().tolist(),
                      "expected": dst.ravel().tolist()})
    json.dump(cases, open(out, "w"))


def mtf(out, terms_text, aperture, focal, wavelength):
    """The MTF of the true wavefront: mean of the pupil autocorrelation along x and y, on a fine grid."""
    terms = [tuple(float(v) for v in t.split(",")) for t in terms_text.split(";") if t]
    n, r = 1024, 200.0
    c = (n - 1) / 2
    yy, xx = np.mgrid[0:n, 0:n]
    u, v = (xx - c) / r, (yy - c) / r
    rho, th = np.hypot(u, v), np.arctan2(v, u)
    w = np.zeros_like(u)
    for tn, tm, val in terms:
        tn, tm = int(tn), int(tm)
        am = abs(tm)
        z = np.zeros_like(rho)
        for s in range((tn - am) // 2 + 1):
            z += (-1) ** s * math.factorial(tn - s) / (math.factorial(s) * math.factorial((tn + am) // 2 - s) *
                                                       math.factorial((tn - am) // 2 - s)) * rho ** (tn - 2 * s)
        z *= math.sqrt(tn + 1) if tm == 0 else math.sqrt(2 * (tn + 1)) * (np.cos(am * th) if tm > 0 else
                                                                          np.sin(am * th))
        w += val * z
    pupil = np.where(rho <= 1, np.exp(2j * np.pi * w / wavelength), 0)
    otf = np.fft.ifft2(np.abs(np.fft.fft2(pupil)) ** 2)
    otf = np.abs(otf) / np.abs(otf[0, 0])
    cutoff = aperture / (focal * wavelength * 1e-6)
    res = []
    for f in (10, 20, 40):
        s = f / cutoff * 2 * r
        i0 = int(math.floor(s))
        t = s - i0
        along_x = (1 - t) * otf[0, i0] + t * otf[0, i0 + 1]
        along_y = (1 - t) * otf[i0, 0] + t * otf[i0 + 1, 0]
        res.append(0.5 * (along_x + along_y))
    json.dump(res, open(out, "w"))


def preview_cases(out, seed):
    """Grey levels of the field previews: square-root stretch into a centred, scaled picture."""
    rng = np.random.default_rng(seed)
    cases = []
    for iw, ih, w, h, level in ((13, 7, 40, 30, 255), (20, 20, 9, 14, 160), (5, 9, 5, 9, 255), (31, 4, 17, 17, 255)):
        img = rng.normal(100, 30, (ih, iw))
        lo, hi = float(img.min()), float(img.max())
        s = min(w / iw, h / ih)
        ox, oy = round_half_even((w - iw * s) / 2), round_half_even((h - ih * s) / 2)
        dw, dh = round_half_even(iw * s), round_half_even(ih * s)
        pic = np.zeros((h, w), dtype=np.int64)
        for y in range(dh):
            for x in range(dw):
                py, px = oy + y, ox + x
                if 0 <= py < h and 0 <= px < w:
                    v = img[min(max(int(math.floor(y / s)), 0), ih - 1), min(max(int(math.floor(x / s)), 0), iw - 1)]
                    pic[py, px] = round_half_even(level * math.sqrt(min(max((v - lo) / (hi - lo), 0), 1)))
        cases.append({"iw": iw, "ih": ih, "w": w, "h": h, "level": level, "image": img.ravel().tolist(),
                      "grey": pic.ravel().tolist()})
    json.dump(cases, open(out, "w"))


def spline_cases(out, seed):
    from scipy.interpolate import CubicSpline
    rng = np.random.default_rng(seed)
    cases = []
    for n in (3, 4, 7, 12):
        x = np.sort(rng.uniform(-1, 1, n))
        y = rng.uniform(0.2, 0.9, n)
        t = x[0] + (x[-1] - x[0]) * np.arange(241) / 240
        cases.append({"x": x.tolist(), "y": y.tolist(),
                      "curve": np.clip(CubicSpline(x, y, bc_type="natural")(t), 0, 1).tolist()})
    json.dump(cases, open(out, "w"))


def read_csv(path):
    import csv
    with open(path, newline="") as fh:
        print(json.dumps(list(csv.reader(fh, delimiter=";"))))


def main():
    cmd = sys.argv[1]
    if cmd == "detect":
        detect(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    elif cmd == "preselect":
        preselect_cases(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "sample":
        sample_cases(sys.argv[2], int(sys.argv[3]))
    elif cmd == "downsample":
        downsample_cases(sys.argv[2], int(sys.argv[3]))
    elif cmd == "preview":
        preview_cases(sys.argv[2], int(sys.argv[3]))
    elif cmd == "spline":
        spline_cases(sys.argv[2], int(sys.argv[3]))
    elif cmd == "csv":
        read_csv(sys.argv[2])
    elif cmd == "mtf":
        mtf(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]))


main()
