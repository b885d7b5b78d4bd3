#!/usr/bin/python3
"""Expected values of the sky photometry, computed independently with numpy from the written
formulas (no library has them), into data/photometry_oracle.tsv: a kind, inputs, the expected
value. Run from this folder: /usr/bin/python3 photometry_oracle.py"""

import numpy as np

ZERO = {"L": 3000000.0, "R": 750000.0, "G": 950000.0, "B": 1300000.0, "Ha": 49000.0, "V": 870000.0}
BANDS = list(ZERO)
OFFS = {"L": 0.0, "R": -0.4, "G": 0.0, "B": 0.6, "Ha": 0.0, "V": 0.0}
rows = []


def add(kind, *values):
    rows.append("\t".join([kind] + [repr(float(v)) for v in values]))


def airmass(h):
    h = np.asarray(h, dtype=float)
    with np.errstate(invalid="ignore", divide="ignore"):
        x = 1 / (np.sin(np.radians(h)) + 0.50572 * np.power(np.maximum(h, 0) + 6.07995, -1.6364))
    return np.where(h <= 0, 40.0, x)


def scatter_airmass(h):
    z = np.radians(90 - np.clip(h, 0, 90))
    return 1 / np.sqrt(1 - 0.96 * np.sin(z) ** 2)


def colour_term(band, c):
    x = (0.65 if np.isnan(c) else c) - 0.65
    return {"R": -0.55 * x, "Ha": -0.55 * x, "B": 0.75 * x}.get(band, 0.0)


def area(ap, obs):
    o = np.clip(obs, 0, 99) / 100
    return (ap / 10) ** 2 * np.pi / 4 * (1 - o ** 2)


def nl(m):
    return 34.08 * np.exp(20.7233 - 0.92104 * m)


def sqm(b):
    return (20.7233 - np.log(max(b, 1e-30) / 34.08)) / 0.92104


def sky_brightness(sqm0, k, talt, sunalt, moonalt, moondist, phase, band):
    x = scatter_airmass(talt)
    b0 = nl(sqm0) * 10 ** (-0.4 * k * (x - 1)) * x
    bm = 0.0
    if moonalt > 0:
        a = abs(phase)
        i = 10 ** (-0.4 * (3.84 + 0.026 * a + 4e-9 * a ** 4))
        rho = np.clip(moondist, 0.5, 180)
        f = 10 ** 5.36 * (1.06 + np.cos(np.radians(rho)) ** 2) + 10 ** (6.15 - rho / 40)
        bm = f * i * 10 ** (-0.4 * k * scatter_airmass(moonalt)) * (1 - 10 ** (-0.4 * k * x))
    bt = nl(12.5 + 0.75 * (-6 - sunalt)) if sunalt > -18 else 0.0
    return sqm(b0 + bm + bt) + OFFS[band]


for h in (-5, 0, 0.5, 5, 10, 30, 45, 60, 89, 90):
    add("airmass", h, airmass(h), scatter_airmass(h))

# Conditions: sqm, k, target alt, sun alt, moon alt, moon distance, phase, band index.
conds = [(20.5, 0.2, 90, -90, -90, 180, 180, 0), (20.5, 0.2, 90, -12, -90, 180, 180, 0),
         (20.5, 0.2, 60, -90, 45, 60, 0, 0), (21.3, 0.15, 35, -17.9, 10, 5, 90, 3),
         (19.0, 0.3, 20, -30, 70, 0.1, 30, 1), (20.5, 0.2, 90, -18.5, -90, 180, 180, 2),
         (18.5, 0.25, 75, -8, 30, 120, -60, 4)]
for c in conds:
    add("sky", *c, sky_brightness(*c[:7], BANDS[c[7]]))

# Rates: aperture, obstruction, transmission, qe, band, then conditions and star or scale.
phots = [(80, 0, 0.85, 0.6, 0), (200, 33, 0.9, 0.8, 3), (60, 120, 0.7, 0.5, 1), (130, 0, 0.8, 0.75, 4)]
for ap, obs, tr, qe, bi in phots:
    band = BANDS[bi]
    for c in conds[:4]:
        sqm0, k, talt = c[0], c[1], c[2]
        for mag, ci, transp in ((10, 0.65, 1.0), (4.2, 1.5, 0.7), (15, -0.2, 1.3)):
            rate = ZERO[band] * 10 ** (-0.4 * (mag + colour_term(band, ci) + k * airmass(talt))) * area(
                ap, obs) * tr * qe * np.clip(transp, 0, 1)
            add("star", ap, obs, tr, qe, bi, k, talt, transp, mag, ci, rate)
        for s in (1.040292, 0.5, 3.2):
            sky = sky_brightness(*c[:7], band)
            rate = ZERO[band] * 10 ** (-0.4 * sky) * s * s * area(ap, obs) * tr * qe
            add("skyrate", ap, obs, tr, qe, bi, *c[:7], s, rate)

for f, x, lam in ((2.5, 2, 550), (1.2, 0.5, 50), (3.0, 1.3, 700), (2.0, 40, 656.3)):
    add("seeing", f, x, lam, f * np.float32(max(1, x)) ** 0.6 * (np.float32(max(100, lam)) / 500) ** -0.2)
for s, d, lam in ((2.5, 80, 550), (1.0, 300, 500), (4.0, 1000, 656.3), (0, 80, 550), (2, 0, 550)):
    if s <= 0 or d <= 0:
        v = 0.0
    else:
        dm, lm = d * 0.001, lam * 1e-9
        r0 = 0.98 * lm / (s / 206264.806)
        v = np.sqrt(0.182 * (lm / dm) ** 2 * (dm / r0) ** (5 / 3)) * 206264.806
    add("tiptilt", s, d, lam, v)
for f, b in ((3, 4.765), (2.5, 1.0), (4, 2.5), (1, 0.5)):
    add("moffat", f, b, f / (2 * np.sqrt(2 ** (1 / max(b, 1.01)) - 1)))


def dust_centres(seed, count, r, w, h):
    state = np.uint64(seed & 0xFFFFFFFF)
    out = []
    for _ in range(count):
        uv = []
        for _ in range(2):
            state = (state * np.uint64(1664525) + np.uint64(1013904223)) & np.uint64(0xFFFFFFFF)
            uv.append(float(state >> np.uint64(8)) * 2.0 ** -24)
        out.append((r + uv[0] * max(1, w - 2 * r), r + uv[1] * max(1, h - 2 * r)))
    return out


# Flats: vignetting, dust count, size, depth, seed, width, height; then a grid of pixels.
flats = [(0.2, 0, 30, 0.05, 7, 64, 48), (0.35, 5, 6, 0.2, 7, 64, 48), (0.0, 12, 4, 0.5, 12345, 40, 30),
         (1.4, 3, 1, 0.1, -3, 20, 20)]
for vig, count, size, depth, seed, w, h in flats:
    cx, cy = (w - 1) / 2, (h - 1) / 2
    r0 = max(1, np.hypot(cx, cy))
    R = max(2, size)
    inner, b = 0.45 * R, max(0.7, 0.06 * R)
    centres = dust_centres(seed, count, R, w, h)
    for y in range(0, h, 3):
        for x in range(0, w, 3):
            v = 1 - np.clip(vig, 0, 1) * (np.hypot(x - cx, y - cy) / r0) ** 2
            for px, py in centres:
                d = np.hypot(x - px, y - py)
                if d <= R + 3 * b:
                    v *= 1 - depth / ((1 + np.exp((d - R) / b)) * (1 + np.exp((inner - d) / b)))
            add("flat", vig, count, size, depth, seed, w, h, x, y, v)

with open("data/photometry_oracle.tsv", "w") as f:
    f.write("\n".join(rows) + "\n")
