"""Reference pupils of the data-model tests (numpy), built from the aperture's definition.

usage: pupil_oracle.py OUTDIR
Writes NAME_mask.bin (uint8) and NAME_amp.bin (little-endian float64), N x N row-major, for the
cases below and opd.bin (float64) over the deformed pupil: a circular aperture with an obstruction, a deformed aperture with an offset
obstruction, and the same with log-amplitude Zernike terms.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from orvo_optics import zernike  # noqa: E402

CASES = {
    "circ": dict(n=64, s=8, harm=[], obs=0.3, off=(0.0, 0.0), amp=[]),
    "deformed": dict(n=64, s=4, harm=[0.05, 0.02, 0.0, 0.03], obs=0.25, off=(0.05, -0.03), amp=[]),
    "amp": dict(n=48, s=4, harm=[0.04, 0.0], obs=0.2, off=(0.0, 0.02),
                amp=[(2, 0, 0.1), (2, 2, -0.05), (3, -1, 0.07), (4, 0, 0.02)]),
}

# (n, m, coefficient in nm) of the OPD map; the zero term is skipped.
OPD_TERMS = [(2, 0, 120.0), (2, -2, 35.0), (3, 1, -20.0), (4, 0, 15.0), (3, -3, 0.0), (6, 2, 4.0)]


def boundary(harm, theta):
    r = np.ones_like(theta)
    for k in range(len(harm) // 2):
        r = r + harm[2 * k] * np.cos((k + 2) * theta) + harm[2 * k + 1] * np.sin((k + 2) * theta)
    return r


def build(n, s, harm, obs, off, amp):
    c = (n - 1) / 2.0
    jj, ii = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float))
    sub = (np.arange(s) + 0.5) / s - 0.5
    if not harm and off == (0.0, 0.0):
        h = n / 2.0
        x, y = (jj - c) / h, (ii - c) / h
        r = np.sqrt(x * x + y * y)
        band = 1.5 / n
        near = np.abs(r - 1) <= band
        if obs > 0:
            near |= np.abs(r - obs) <= band
        inside = (r * r >= obs * obs) & (r * r <= 1)
        count = np.zeros((n, n))
        for p in sub:
            for q in sub:
                sx, sy = (jj + q - c) / h, (ii + p - c) / h
                r2 = sx * sx + sy * sy
                count += (r2 >= obs * obs) & (r2 <= 1)
        scale = 1.0
    else:
        total = sum(math.hypot(harm[2 * k], harm[2 * k + 1]) for k in range(len(harm) // 2))
        scale = 1 + total + 0.01
        st = scale / (n / 2.0)

        def test(x, y):
            return (np.hypot(x, y) <= boundary(harm, np.arctan2(y, x))) & (np.hypot(x - off[0], y - off[1]) >= obs)

        x, y = (jj - c) * st, (ii - c) * st
        near = np.abs(np.hypot(x, y) - boundary(harm, np.arctan2(y, x))) <= 1.5 * st
        if obs > 0:
            near |= np.abs(np.hypot(x - off[0], y - off[1]) - obs) <= 1.5 * st
        inside = test(x, y)
        count = np.zeros((n, n))
        for p in sub:
            for q in sub:
                count += test((jj + q - c) * st, (ii + p - c) * st)
    if s > 1:
        edge_amp = count / (s * s)
        mask = np.where(near, count > 0, inside)
        ampl = np.where(near, edge_amp, inside.astype(float))
    else:
        mask, ampl = inside, inside.astype(float)
    if amp:
        st = scale / (n / 2.0)
        x, y = (jj - c) * st, (ii - c) * st
        rho, theta = np.hypot(x, y), np.arctan2(y, x)
        e = sum(cf * zernike(nn, mm, rho, theta) for nn, mm, cf in amp)
        ampl = np.where(mask, ampl * np.exp(e), ampl)
    return mask.astype(np.uint8), ampl


def main():
    out = sys.argv[1]
    for name, case in CASES.items():
        mask, ampl = build(**case)
        mask.tofile(os.path.join(out, name + "_mask.bin"))
        ampl.astype("<f8").tofile(os.path.join(out, name + "_amp.bin"))
    # An OPD map over the deformed pupil: terms at x = (j - c) / R * e, zero outside the mask.
    case = CASES["deformed"]
    mask, _ = build(**case)
    n = case["n"]
    e = max(1.0, 1 + math.hypot(0.05, 0.02) + math.hypot(0.0, 0.03) + 0.01)
    c, r = (n - 1) / 2.0, n / 2.0
    jj, ii = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float))
    x, y = (jj - c) / r * e, (ii - c) / r * e
    rho, theta = np.sqrt(x * x + y * y), np.arctan2(y, x)
    opd = sum(cf * zernike(nn, mm, rho, theta) for nn, mm, cf in OPD_TERMS if cf != 0)
    np.where(mask > 0, opd, 0.0).astype("<f8").tofile(os.path.join(out, "opd.bin"))


if __name__ == "__main__":
    main()
