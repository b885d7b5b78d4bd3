"""Direct solve of the SOR tests' Neumann problem with scipy.sparse, built from the neighbour rule
of the solver: for every mask pixel k with neighbours inside the mask (left, right, up, down),
sum(phi of the neighbours) - count * phi[k] = scale * S[k]; the mean of phi over the mask pixels is
fixed to 0 by a Lagrange multiplier.

usage: sor_oracle.py W H SCALE MASK SIGNAL   (MASK: W*H bytes, SIGNAL: W*H little-endian doubles)
prints phi of every mask pixel in raster order.
"""
import sys

import numpy as np
import scipy.sparse as sp
from scipy.sparse.linalg import spsolve

w, h, scale = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
mask = np.fromfile(sys.argv[4], dtype=np.uint8).reshape(h, w) != 0
s = np.fromfile(sys.argv[5], dtype="<f8").reshape(h, w)
ys, xs = np.nonzero(mask)
index = -np.ones((h, w), dtype=int)
index[ys, xs] = np.arange(len(xs))
n = len(xs)
rows, cols, vals, b = [], [], [], np.zeros(n + 1)
for k, (y, x) in enumerate(zip(ys, xs)):
    nb = [index[y, x - 1] if x > 0 else -1, index[y, x + 1] if x < w - 1 else -1,
          index[y - 1, x] if y > 0 else -1, index[y + 1, x] if y < h - 1 else -1]
    nb = [j for j in nb if j >= 0]
    for j in nb:
        rows.append(k), cols.append(j), vals.append(1.0)
    rows.append(k), cols.append(k), vals.append(-float(len(nb)))
    rows.append(k), cols.append(n), vals.append(1.0)  # the multiplier
    rows.append(n), cols.append(k), vals.append(1.0)  # the mean
    b[k] = scale * s[y, x] if nb else 0.0
a = sp.csr_matrix((vals, (rows, cols)), shape=(n + 1, n + 1))
phi = spsolve(a, b)[:n]
print("\n".join(repr(float(v)) for v in phi))
