"""Oracle of the knife-edge routines: scipy's error function on -6..6 and numpy's inverse and
solution of a seeded 4 x 4 system.

Usage: knife_oracle.py FOLDER  (writes FOLDER/knife.json)
"""

import json
import sys

import numpy as np
from scipy.special import erf


def main():
    folder = sys.argv[1]
    x = np.linspace(-6, 6, 1201)
    rng = np.random.default_rng(88)
    a = rng.normal(size=(4, 4)) + 3 * np.eye(4)
    b = rng.normal(size=4)
    out = {
        "erf_x": list(map(float, x)),
        "erf_y": list(map(float, erf(x))),
        "gauss_jordan": {
            "a": list(map(float, a.ravel())),
            "b": list(map(float, b)),
            "inverse": list(map(float, np.linalg.inv(a).ravel())),
            "x": list(map(float, np.linalg.solve(a, b))),
        },
    }
    # The zone windows of a small image: right and left sectors of +-25 deg about the axis at 30
    # deg, bands of +-3 % of the radius around the zone centres (at least one pixel), every pixel in
    # the first zone that holds it.
    W, H, xc, yc, r, R = 80, 60, 40.0, 30.0, 25.0, 100.0
    edges = np.sqrt(np.arange(5) / 4.0) * R
    centres = (edges[:-1] + edges[1:]) / 2
    half = max(0.03 * R, R / r)
    lo = np.maximum(edges[:-1], centres - half)
    hi = np.minimum(edges[1:], centres + half)
    y, x = np.mgrid[0:H, 0:W].astype(float)
    rho = np.hypot(x - xc, y - yc) / r * R
    theta = np.arctan2(-(y - yc), x - xc)
    alpha, beta = np.radians(30.0), np.radians(25.0)

    def dist(a, b):
        return np.abs((a - b + np.pi) % (2 * np.pi) - np.pi)

    right = dist(theta, alpha) <= beta
    left = ~right & (dist(theta, alpha + np.pi) <= beta)
    windows = []
    for k in range(4):
        inside = (rho <= R) & (lo[k] <= rho) & (rho < hi[k])
        for j in range(k):
            inside &= ~((lo[j] <= rho) & (rho < hi[j]))
        idx = (x + y * W).astype(int)
        windows.append({"left": sorted(int(v) for v in idx[inside & left]),
                        "right": sorted(int(v) for v in idx[inside & right])})
    out["windows"] = windows
    with open(folder + "/knife.json", "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
