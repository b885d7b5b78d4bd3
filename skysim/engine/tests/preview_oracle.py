"""Display bytes of a preview frame, written independently with numpy.

Usage: preview_oracle.py RAW WIDTH HEIGHT PLANES BAYER PHASEX PHASEY OUT
RAW holds the frame's 16-bit samples (little endian, planes interleaved, rows top down); BAYER 1
for a one-plane colour-filter frame. OUT receives the picture as red, green, blue bytes.
"""
import sys

import numpy as np


def display_range(values):
    n = values.size
    if n <= 0:
        return 0.0, 1.0
    step = max(1, n // 20000)
    s = np.sort(values[::step])
    m = s[s.size // 2]
    d = np.sort(np.abs(s - m))
    sigma = max(0.5, 1.4826 * d[d.size // 2])
    return m - 1.5 * sigma, m + 40 * sigma


def stretch(values):
    lo, hi = display_range(values)
    t = np.clip((values - lo) / max(hi - lo, 1e-6), 0.0, 1.0)
    return np.round(255 * np.arcsinh(12 * t) / np.arcsinh(12)).astype(np.uint8)


def main():
    raw, w, h, planes, bayer, phx, phy, out = sys.argv[1:9]
    w, h, planes, bayer, phx, phy = map(int, (w, h, planes, bayer, phx, phy))
    data = np.fromfile(raw, dtype="<u2").astype(np.float64)
    if bayer:
        img = data[: w * h].reshape(h, w)
        hw, hh = w // 2, h // 2
        chans = [np.zeros((hh, hw)) for _ in range(3)]
        for k in range(4):
            block = img[k // 2 : 2 * hh : 2, k % 2 : 2 * hw : 2]
            colour = ((k // 2) ^ phy) * 2 + ((k % 2) ^ phx)
            if colour == 0:
                chans[0] = block
            elif colour == 3:
                chans[2] = block
            else:
                chans[1] = chans[1] + block / 2
        rgb = np.stack([stretch(c.ravel()) for c in chans], axis=1)
    elif planes == 3:
        img = data[: w * h * 3].reshape(w * h, 3)
        rgb = np.stack([stretch(img[:, c]) for c in range(3)], axis=1)
    else:
        grey = stretch(data[: w * h])
        rgb = np.stack([grey, grey, grey], axis=1)
    rgb.astype(np.uint8).tofile(out)


if __name__ == "__main__":
    main()
