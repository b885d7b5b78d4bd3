"""The Zernike terms a Roddier chain should find for a generated pair, with numpy.

usage: chain_truth_oracle.py --terms "n,m,nm;..." --scale K [--obstruction E] [--w040 NM] [--order N]

The generator's wavefront is the sum of its terms over its geometric pupil. The chain fits the
pupil it measured, of K times that radius (an obstruction E of its own radius), and may subtract
W040 rho^4 over that pupil (the artificial-star correction). The answer is the projection of that
wavefront on the annular Zernike modes of the chain's pupil: the circular modes in the order
n = 0, 1, ..., m = -n, -n + 2, ..., n orthonormalised over the annulus (QR, positive diagonal),
each value the RMS of the mode's contribution. Prints JSON {"recorded": {"n,m": nm, ...},
"corrected": {...}}: the terms as the pair records them and after the correction.
"""
import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from orvo_optics import zernike  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--terms", default="")
    p.add_argument("--scale", type=float, required=True)
    p.add_argument("--obstruction", type=float, default=0)
    p.add_argument("--w040", type=float, default=0)
    p.add_argument("--order", type=int, default=8)
    a = p.parse_args()
    g = (np.arange(400) + 0.5) / 200 - 1
    x, y = np.meshgrid(g, g)
    r, t = np.hypot(x, y), np.arctan2(y, x)
    inside = (r <= 1) & (r >= a.obstruction)
    r, t = r[inside], t[inside]
    w = np.zeros_like(r)
    for part in filter(None, a.terms.split(";")):
        n, m, v = part.split(",")
        w += float(v) * zernike(int(n), int(m), a.scale * r, t)
    modes = [(n, m) for n in range(a.order + 1) for m in range(-n, n + 1, 2)]
    basis = np.stack([zernike(n, m, r, t) for n, m in modes], axis=1) / math.sqrt(r.size)
    q, rr = np.linalg.qr(basis)
    q *= np.sign(np.diag(rr))
    def fit(v):
        return {"%d,%d" % nm: float(c) for nm, c in zip(modes, q.T @ v / math.sqrt(r.size))}

    print(json.dumps({"recorded": fit(w), "corrected": fit(w - a.w040 * r ** 4)}))


if __name__ == "__main__":
    main()
