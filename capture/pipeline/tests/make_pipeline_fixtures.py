"""Reference outputs of the display stretch and the demosaicing, written with numpy from the
rules of the algorithms: lookup tables, rendered 32-bit words and debayered planes."""
import sys
import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(7)


def mtf(m, x):
    x = np.asarray(x, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        y = (m - 1) * x / ((2 * m - 1) * x - m)
    if m == 0.5:
        y = x.copy()
    y = np.where(x <= 0, 0.0, np.where(x >= 1, 1.0, y))
    return y


def lut(master, level, white):
    L = max(1, white)
    x = np.arange(L + 1) / L
    blk, wht, mid, off = level
    y = mtf(mid, (x + off - blk) / max(1e-6, wht - blk))
    mb, mw, mm, _ = master
    z = mtf(mm, (y - mb) / max(1e-6, mw - mb))
    return np.rint(255 * z).astype(np.uint8)  # rint rounds halves to even


def colour_of(x, y, sx, sy, ox, oy):
    ex = (sx + x + ox) & 1
    ey = (sy + y + oy) & 1
    return np.where((ex == 0) & (ey == 0), 0, np.where((ex == 1) & (ey == 1), 2, 1))


def pack(r, g, b):
    return (255 << 24) | (r.astype(np.uint32) << 16) | (g.astype(np.uint32) << 8) | b.astype(np.uint32)


master = (0.05, 0.9, 0.3, 0.0)
levels = [(0.02, 0.8, 0.4, 0.01), (0.0, 1.0, 0.5, 0.0), (0.1, 0.95, 0.6, -0.03)]

# Stretch cases: name, width, height, planes, white level, bayer, start x, start y, preview
cases = [
    ("mono", 7, 5, 1, 4095, False, 0, 0, False),
    ("rgb", 6, 4, 3, 65535, False, 0, 0, False),
    ("bayer_preview", 5, 3, 1, 4095, True, 1, 0, True),
    ("bayer_odd", 7, 5, 1, 4095, True, 0, 1, True),
    ("bayer_grey", 5, 3, 1, 4095, True, 0, 0, False),
]
for name, w, h, p, white, bayer, sx, sy, preview in cases:
    s = rng.integers(0, white + 200, size=(h, w, p)).astype(np.uint16)  # some above the white level
    luts = [lut(master, lv, white) for lv in levels]
    s.tofile(f"{out}/{name}.in")
    np.concatenate(luts).tofile(f"{out}/{name}.lut")
    c = np.minimum(s.astype(np.int64), white)
    if p == 3:
        words = pack(luts[0][c[..., 0]], luts[1][c[..., 1]], luts[2][c[..., 2]])
    elif bayer and preview:
        words = np.zeros((h, w), np.uint32)
        raw = s[..., 0].astype(np.int64)
        for cy in range(0, h, 2):
            y = min(cy, h - 2)
            for cx in range(0, w, 2):
                x = min(cx, w - 2)
                sums = [0, 0, 0]
                ns = [0, 0, 0]
                for dy in range(2):
                    for dx in range(2):
                        k = int(colour_of(x + dx, y + dy, sx, sy, 0, 0))
                        sums[k] += raw[y + dy, x + dx]
                        ns[k] += 1
                v = [min(sums[k] // ns[k] if ns[k] else 0, white) for k in range(3)]
                words[y:y + 2, x:x + 2] = pack(luts[0][[v[0]]], luts[1][[v[1]]], luts[2][[v[2]]])[0]
    else:
        g = luts[1][c[..., 0]]
        words = pack(g, g, g)
    words.astype("<u4").tofile(f"{out}/{name}.out")

# Demosaicing: 8 x 6 frames at the four phases (Bayer offsets), and the sub-frame origin.
for ox, oy in [(0, 0), (1, 0), (0, 1), (1, 1)]:
    w, h = 8, 6
    raw = rng.integers(0, 65536, size=(h, w)).astype(np.int64)
    res = np.zeros((h, w, 3), np.uint16)
    for y in range(h):
        for x in range(w):
            sums = [0, 0, 0]
            ns = [0, 0, 0]
            for yy in range(max(0, y - 1), min(h, y + 2)):
                for xx in range(max(0, x - 1), min(w, x + 2)):
                    k = int(colour_of(xx, yy, 0, 0, ox, oy))
                    sums[k] += raw[yy, xx]
                    ns[k] += 1
            own = int(colour_of(x, y, 0, 0, ox, oy))
            sums[own] = raw[y, x]
            ns[own] = 1
            res[y, x] = [sums[k] // ns[k] if ns[k] else 0 for k in range(3)]
    raw.astype("<u2").tofile(f"{out}/debayer_{ox}{oy}.in")
    res.astype("<u2").tofile(f"{out}/debayer_{ox}{oy}.out")
