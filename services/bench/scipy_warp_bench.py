#!/usr/bin/python3
"""Times scipy.ndimage.affine_transform(order=3) on a raw float64 frame ("height width" header
line, then the samples) with the rotation the C++ benchmark uses; prints the best of three
runs in seconds."""
import sys
import time

import numpy as np
from scipy import ndimage


def main(path, a, b, dx, dy):
    with open(path, "rb") as f:
        h, w = (int(v) for v in f.readline().split())
        src = np.frombuffer(f.read(), dtype="<f8").reshape(h, w)
    # Output (row, col) -> input: the inverse similarity, in (row, col) order.
    s = a * a + b * b
    matrix = np.array([[a / s, -b / s], [b / s, a / s]])
    offset = -matrix @ np.array([dy, dx])
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        ndimage.affine_transform(src, matrix, offset=offset, order=3, mode="nearest", cval=np.nan)
        best = min(best, time.perf_counter() - t0)
    print(best)


if __name__ == "__main__":
    main(sys.argv[1], *(float(v) for v in sys.argv[2:6]))
