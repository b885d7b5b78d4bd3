#!/usr/bin/python3
"""numpy reference of the colour composition: channel backgrounds and noise from histograms of
every k-th sample, then the per-pixel LRGB formulas with the given scales.
Usage: compose_oracle.py W H SCALE_L SCALE_R SCALE_G SCALE_B OUT L R G B (a channel file "-" is absent).
Prints the backgrounds; writes the composite as little-endian 16-bit RGB to OUT."""
import sys

import numpy as np

w, h = int(sys.argv[1]), int(sys.argv[2])
scale = [float(v) for v in sys.argv[3:7]]
out = sys.argv[7]
chans = [None if p == "-" else np.fromfile(p, dtype="<u2").astype(np.float64) for p in sys.argv[8:12]]
n = w * h
k = max(1, n // 500000)


def hist_median(values):
    hist = np.bincount(values.astype(np.int64), minlength=65536)
    cum = np.cumsum(hist)
    return float(np.argmax(2 * cum > values.size))


bg, noise = [0.0] * 4, [1.0] * 4
for c, img in enumerate(chans):
    if img is not None:
        s = img[::k]
        bg[c] = hist_median(s)
        noise[c] = max(1.0, 1.4826 * hist_median(np.abs(s - int(bg[c]))))
L, R, G, B = 0, 1, 2, 3
colour = any(chans[c] is not None for c in (R, G, B))
val = [np.zeros(n) if chans[c] is None else (chans[c] - bg[c]) * scale[c] for c in range(4)]
r, g, b = val[R], val[G], val[B]
if chans[L] is not None:
    l = val[L]
    if colour:
        noise_level = np.sqrt(sum((noise[c] * scale[c]) ** 2 for c in (R, G, B) if chans[c] is not None)) / 3
        kk = np.clip(l / np.maximum((r + g + b) / 3, 3 * noise_level), -20, 20)
        r, g, b = r * kk, g * kk, b * kk
    else:
        r = g = b = l
rgb = np.stack([r, g, b], axis=1) + 1000
np.clip(np.round(rgb), 0, 65535).astype("<u2").tofile(out)  # np.round rounds halves to even
print(" ".join(repr(v) for v in bg))
