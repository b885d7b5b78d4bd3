#!/usr/bin/env python3
"""Independent numpy values of the validation's two measures, for the unit tests.

laplace FILE:   FILE holds "W H", then H rows of W image values, then H rows of W mask values
                (0/1). Prints the robust Laplacian pixel noise of the masked interior pixels.
wavefront FILE: FILE holds one "n m value" line per mode of the difference (second list
                negated). Prints the standard deviation of that Zernike sum on the 81 x 81 grid
                of the unit disc, the grid quotients formed in single precision.
Values are printed with 17 significant digits."""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from orvo_optics import zernike_xy  # noqa: E402


def laplace(path):
    tokens = open(path).read().split()
    w, h = int(tokens[0]), int(tokens[1])
    values = np.array([float(t) for t in tokens[2:2 + w * h]]).reshape(h, w)
    mask = np.array([int(t) for t in tokens[2 + w * h:2 + 2 * w * h]]).reshape(h, w) != 0
    inner = values[1:-1, 1:-1]
    neighbours = values[1:-1, :-2] + values[1:-1, 2:] + values[:-2, 1:-1] + values[2:, 1:-1]
    usable = (mask[1:-1, 1:-1] & mask[1:-1, :-2] & mask[1:-1, 2:] & mask[:-2, 1:-1] & mask[2:, 1:-1])
    d = np.sort(np.abs(inner - 0.25 * neighbours)[usable])
    if d.size == 0:
        return 0.0
    return d[d.size // 2] * 1.4826 / 1.118033988749895


def wavefront(path):
    modes = [line.split() for line in open(path) if line.strip()]
    k = np.arange(-40, 41, dtype=np.float32)
    q = (k / np.float32(40.0)).astype(np.float64)
    x, y = np.meshgrid(q, q, indexing="ij")
    inside = x * x + y * y <= 1
    x, y = x[inside], y[inside]
    w = np.zeros_like(x)
    for n, m, value in modes:
        w += float(value) * zernike_xy(int(n), int(m), x, y)
    return max(0.0, float(np.mean(w * w) - np.mean(w) ** 2)) ** 0.5


if __name__ == "__main__":
    measure = {"laplace": laplace, "wavefront": wavefront}[sys.argv[1]]
    print("%.17g" % measure(sys.argv[2]))
