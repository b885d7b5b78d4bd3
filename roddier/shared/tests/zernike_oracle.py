"""Oracles of the annular Zernike tests, written from the mathematics (scipy, numpy).

radial NMAX             prints "n m rho R" for every valid (n, m) up to NMAX and rho in 0 .. 1,
                        R = (-1)^k rho^m P_k^(m,0)(1 - 2 rho^2) with scipy's Jacobi polynomials.
fit W H ORDER MASK WF   reads the mask (W*H bytes) and the wavefront (W*H little-endian doubles),
                        samples the circle polynomials on the mask samples exactly as the unit
                        defines them (centre ((W-1)/2, (H-1)/2), radius = largest sample distance,
                        angle atan2(dy, dx) with y downwards), orthonormalises them by numpy's QR
                        and prints one projection coefficient per mode (the least-squares solution
                        in the orthonormal basis), in the mode order n = 0.., m = -n, -n+2, .., n.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from orvo_optics import radial_jacobi as radial, zernike  # noqa: E402


def main():
    if sys.argv[1] == "radial":
        nmax = int(sys.argv[2])
        for n in range(nmax + 1):
            for m in range(n % 2, n + 1, 2):
                for i in range(11):
                    rho = i / 10
                    print(n, m, repr(rho), repr(float(radial(n, m, rho))))
        return
    w, h, order = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    mask = np.fromfile(sys.argv[5], dtype=np.uint8).reshape(h, w)
    wf = np.fromfile(sys.argv[6], dtype="<f8").reshape(h, w)
    ys, xs = np.nonzero(mask)  # raster order
    cx, cy = (w - 1) / 2, (h - 1) / 2
    dx0, dy0 = xs - cx, ys - cy
    rmax = math.sqrt(float(np.max(dx0 * dx0 + dy0 * dy0)))
    dx, dy = dx0 / rmax, dy0 / rmax
    rho, theta = np.sqrt(dx * dx + dy * dy), np.arctan2(dy, dx)
    cols = [zernike(n, m, rho, theta, radial) for n in range(order + 1) for m in range(-n, n + 1, 2)]
    a = np.stack(cols, axis=1)
    q, r = np.linalg.qr(a)
    q = q * np.sign(np.diag(r))  # the signs Gram-Schmidt gives: a positive diagonal
    basis = q * math.sqrt(len(xs))  # mean of the square 1 over the samples
    values = wf[ys, xs]
    for c in basis.T @ values / len(xs):
        print(repr(float(c)))


main()
