"""Calibration cases with the expected result computed independently with numpy.

Each case file holds five int32 (width, height, planes, white level, sensor type) and then the
frame, dark, flat and expected samples as little-endian uint16, pixel-interleaved planes.
"""
import sys
import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20261227)


def median(v):
    # First value whose running count exceeds half of the count (integer half).
    s = np.sort(v, kind="stable")
    return int(s[len(s) // 2]) if len(s) else 0


def flat_multipliers(flat, w, planes, bayer):
    n = flat.size
    idx = np.arange(n)
    if planes == 3:
        ch = idx % 3
        count = 3
    elif bayer:
        row, col = idx // w, idx % w
        ch = 2 * (row & 1) + (col & 1)
        count = 4
    else:
        ch = np.zeros(n, dtype=np.int64)
        count = 1
    med = np.ones(count)
    for c in range(count):
        sel = flat[ch == c]
        if sel.size:
            med[c] = max(1, median(sel))
    ratio = np.maximum(0.05, flat.astype(np.float64) / med[ch])
    return (1.0 / ratio).astype(np.float32)


def case(name, w, h, planes, white, sensor, with_dark=True, with_flat=True):
    n = w * h * planes
    frame = rng.integers(0, min(white, 65535) + 200, n).astype(np.uint16)
    frame[:5] = [1000, 50, 0, 65535, white]
    dark = rng.integers(0, 400, n).astype(np.uint16)
    flat = rng.integers(0, 30000, n).astype(np.uint16)
    flat[:3] = [0, 1, 65535]
    v = frame.astype(np.float64)
    if with_dark:
        v = v - dark + median(dark)
    if with_flat:
        v = v * flat_multipliers(flat, w, planes, sensor == 2).astype(np.float64)
    v = np.where(v < 0, 0, np.minimum(v, white))
    expected = np.rint(v).astype(np.uint16)
    with open(f"{out}/{name}.bin", "wb") as f:
        f.write(np.array([w, h, planes, white, sensor], dtype="<i4").tobytes())
        for a in (frame, dark, flat, expected):
            f.write(a.astype("<u2").tobytes())


case("mono", 61, 37, 1, 65535, 0)
case("rgb", 40, 23, 3, 65535, 1)
case("bayer", 64, 48, 1, 4095, 2)
case("darkonly", 33, 17, 1, 16383, 0, with_flat=False)
case("flatonly", 33, 17, 3, 65535, 1, with_dark=False)
