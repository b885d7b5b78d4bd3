#!/usr/bin/python3
"""scipy's sparse conjugate gradients on the zonal system of SHResultBench (a side x side
lattice, the Laplacian of the lattice edges plus 1e-9 I), timed for comparison.

    zonal_cg.py [SIDE]
"""

import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as la


def main(argv):
    side = int(argv[1]) if len(argv) > 1 else 100
    c, r = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    x = ((c - side / 2.0) / side * 2).ravel()
    y = ((r - side / 2.0) / side * 2).ravel()
    sx, sy = 100 * x * y + 40 * x, 50 * x * x + 60 * y
    n = side * side
    k = (c * side + r).ravel()
    pairs = [(k[(c < side - 1).ravel()], k[(c < side - 1).ravel()] + side),
             (k[(r < side - 1).ravel()], k[(r < side - 1).ravel()] + 1)]
    i = np.concatenate([p[0] for p in pairs])
    j = np.concatenate([p[1] for p in pairs])
    g = 0.5 * (sx[i] + sx[j]) * (x[j] - x[i]) + 0.5 * (sy[i] + sy[j]) * (y[j] - y[i])
    best = None
    for _ in range(5):
        t0 = time.perf_counter()
        b = np.zeros(n)
        np.add.at(b, j, g)
        np.add.at(b, i, -g)
        deg = np.bincount(i, minlength=n) + np.bincount(j, minlength=n)
        lap = sp.csr_matrix((np.full(2 * len(i), -1.0), (np.concatenate([i, j]), np.concatenate([j, i]))),
                            shape=(n, n)) + sp.diags(deg + 1e-9)
        v, info = la.cg(lap, b, tol=1e-10, maxiter=5 * n + 200)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"scipy cg, {n} lenslets: best of 5 {best * 1000:.1f} ms (info {info})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
