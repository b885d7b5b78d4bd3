# The preview bitmap of a frame computed with numpy: lookup tables from the master stretch and the
# channel levels (midtone transfer, rounded half to even), then mono grey through the green table,
# three planes through their tables, or a raw Bayer frame averaged per 2 x 2 cell per colour.
# argv: parameter file, samples file (uint16), output file (R, G, B bytes per pixel).
import sys
import numpy as np

par = {}
for line in open(sys.argv[1]):
    k, v = line.strip().split("=", 1)
    par[k] = [float(x) for x in v.split(";")]
w, h, planes = int(par["w"][0]), int(par["h"][0]), int(par["planes"][0])
bayer, debayer = int(par["bayer"][0]), int(par["debayer"][0])
phx, phy = int(par["phase"][0]), int(par["phase"][1])
white = max(1, int(par["max"][0]))
mb, mw, mm = par["master"][:3]
s = np.fromfile(sys.argv[2], dtype=np.uint16)


def mtf(m, x):
    x = np.asarray(x, dtype=np.float64)
    out = np.where(x <= 0, 0.0, np.where(x >= 1, 1.0, 0.0))
    inside = (x > 0) & (x < 1)
    xi = x[inside]
    if m == 0.5:
        out[inside] = xi
    else:
        out[inside] = (m - 1) * xi / ((2 * m - 1) * xi - m)
    return out


x = np.arange(white + 1, dtype=np.float64) / white
luts = []
for c in range(3):
    b, wt, m, off = par["l%d" % c][:4]
    y = mtf(m, (x + off - b) / max(1e-6, wt - b))
    z = mtf(mm, (y - mb) / max(1e-6, mw - mb))
    luts.append(np.rint(255 * z).astype(np.uint8))


def look(c, v):
    return luts[c][np.minimum(v, white)]


out = np.zeros((h, w, 3), dtype=np.uint8)
if planes == 3:
    px = s[: w * h * 3].reshape(h, w, 3).astype(np.int64)
    for c in range(3):
        out[:, :, c] = look(c, px[:, :, c])
elif bayer and debayer and w >= 2 and h >= 2:
    img = s[: w * h].reshape(h, w).astype(np.int64)
    colour = np.zeros((2, 2), dtype=np.int64)
    for py in range(2):
        for pxx in range(2):
            ey, ex = (py + phy) & 1, (pxx + phx) & 1
            colour[py, pxx] = 0 if (ey, ex) == (0, 0) else 2 if (ey, ex) == (1, 1) else 1
    for cy in range(0, h, 2):
        yy = min(cy, h - 2)
        for cx in range(0, w, 2):
            xx = min(cx, w - 2)
            sums, n = [0, 0, 0], [0, 0, 0]
            for dy in range(2):
                for dx in range(2):
                    c = colour[(yy + dy) & 1, (xx + dx) & 1]
                    sums[c] += img[yy + dy, xx + dx]
                    n[c] += 1
            rgb = [look(c, sums[c] // n[c] if n[c] else 0) for c in range(3)]
            out[yy:yy + 2, xx:xx + 2] = rgb
else:
    g = look(1, s[: w * h * planes : planes].reshape(h, w).astype(np.int64))
    for c in range(3):
        out[:, :, c] = g
out.tofile(sys.argv[3])
