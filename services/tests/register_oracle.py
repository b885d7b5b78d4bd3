#!/usr/bin/python3
"""Independent references for the registration tests, written with numpy.

  fit POINTS_FILE          least squares of a similarity (numpy.linalg.lstsq); the file holds
                           one "x y X Y" line per point pair; prints A B Dx Dy as float.hex
  warp SRC OUT A B DX DY MIRRORED WIDTH HEIGHT
                           cubic convolution (a = -0.5) with the border repeated, NaN beyond
                           half a pixel outside; SRC and OUT are raw float64 files, SRC with a
                           "height width" header line
  trials N ...             the model-search pairs for each N candidate pairs, "N i j" per line
"""
import sys

import numpy as np


def fit(path):
    rows = np.loadtxt(path, ndmin=2)
    x, y, tx, ty = rows.T
    n = len(x)
    m = np.zeros((2 * n, 4))
    m[0::2] = np.stack([x, -y, np.ones(n), np.zeros(n)], axis=1)
    m[1::2] = np.stack([y, x, np.zeros(n), np.ones(n)], axis=1)
    rhs = np.empty(2 * n)
    rhs[0::2] = tx
    rhs[1::2] = ty
    sol = np.linalg.lstsq(m, rhs, rcond=None)[0]
    print(" ".join(float(v).hex() for v in sol))


def cubic(t):
    s = np.abs(t)
    return np.where(s < 1, (1.5 * s - 2.5) * s * s + 1,
                    np.where(s < 2, ((-0.5 * s + 2.5) * s - 4) * s + 2, 0.0))


def warp(src_path, out_path, a, b, dx, dy, mirrored, width, height):
    with open(src_path, "rb") as f:
        h, w = (int(v) for v in f.readline().split())
        src = np.frombuffer(f.read(), dtype="<f8").reshape(h, w)
    yy, xx = np.mgrid[0:height, 0:width].astype(float)
    u, v = xx - dx, yy - dy
    s = a * a + b * b
    sx = (a * u + b * v) / s
    sy = (-b * u + a * v) / s
    if mirrored:
        sy = -sy
    out = np.zeros((height, width))
    ix, iy = np.floor(sx).astype(int), np.floor(sy).astype(int)
    for i in range(4):
        rows = np.clip(iy - 1 + i, 0, h - 1)
        wy = cubic(sy - (iy - 1 + i))
        acc = np.zeros((height, width))
        for j in range(4):
            cols = np.clip(ix - 1 + j, 0, w - 1)
            acc += cubic(sx - (ix - 1 + j)) * src[rows, cols]
        out += wy * acc
    outside = (sx < -0.5) | (sy < -0.5) | (sx > w - 0.5) | (sy > h - 0.5)
    out[outside] = np.nan
    out.astype("<f8").tofile(out_path)


def trials(n):
    if n * n <= 400:
        for t in range(n * n):
            if t // n < t % n:
                print(n, t // n, t % n)
        return
    state = 0x1352955
    for _ in range(400):
        pair = []
        for _ in range(2):
            state = (state * 1664525 + 1013904223) % 2**32
            pair.append((state >> 8) % n)
        if pair[0] != pair[1]:
            print(n, pair[0], pair[1])


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "fit":
        fit(sys.argv[2])
    elif cmd == "warp":
        warp(sys.argv[2], sys.argv[3], *(float(v) for v in sys.argv[4:8]), sys.argv[8] == "1",
             int(sys.argv[9]), int(sys.argv[10]))
    elif cmd == "trials":
        for arg in sys.argv[2:]:
            trials(int(arg))
    else:
        sys.exit("unknown command " + cmd)
