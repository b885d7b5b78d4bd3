#!/usr/bin/python3
"""Reference figures of job results and comparisons, computed with numpy from the maps the test
wrote (little-endian raw arrays).

usage: result_oracle.py FOLDER
FOLDER/cases.txt has one line per case:
  map NAME N OBSTRUCTION OBSX OBSY TERMS   NAME_map.f64, NAME_mask.u8, NAME_coefs.f64 (TERMS values)
  diff NAME N                              NAME_a.f64, NAME_amask.u8, NAME_b.f64, NAME_bmask.u8
FOLDER/oracle.txt gets "NAME KEY VALUE" lines: for a map MapRmsNm, MapPvNm (piston removed over the
map's mask) and FitRmsNm (the Zernike surface without piston over the full pupil, piston removed);
for a difference RmsNm and PvNm after a least-squares removal of piston, tilts and defocus over the
common mask.

The radial polynomials come from Jacobi polynomials (scipy), not from the explicit sum the suite
uses, so the two share only the definition.
"""

import os
import sys

import numpy as np
from scipy.special import eval_jacobi


def ansi_nm(j):
    n = 0
    while (n + 1) * (n + 2) // 2 <= j:
        n += 1
    return n, 2 * j - n * (n + 2)


def zernike(j, x, y):
    """Unit-RMS term j at (x, y); the angle is atan2(-y, x)."""
    n, m = ansi_nm(j)
    am = abs(m)
    rho = np.hypot(x, y)
    theta = np.where(rho > 0, np.arctan2(-y, x), 0.0)
    k = (n - am) // 2
    radial = (-1.0) ** k * rho ** am * eval_jacobi(k, am, 0, 1.0 - 2.0 * rho * rho)
    if m == 0:
        return np.sqrt(n + 1.0) * radial
    angular = np.cos(am * theta) if m > 0 else np.sin(am * theta)
    return np.sqrt(2.0 * (n + 1.0)) * radial * angular


def pupil_coordinates(n):
    """Cell centres of an n x n map in single precision: x right, y up, row 0 at the top."""
    f = np.float32
    idx = np.arange(n, dtype=np.float32)
    xs = (idx + f(0.5)) / f(n) * f(2.0) - f(1.0)
    ys = f(1.0) - (idx + f(0.5)) / f(n) * f(2.0)
    return np.meshgrid(xs.astype(np.float64), ys.astype(np.float64))


def read(folder, name, dtype, n):
    return np.fromfile(os.path.join(folder, name), dtype=dtype).reshape(n, n)


def pv_rms(values):
    return values.max() - values.min(), np.sqrt(np.mean((values - values.mean()) ** 2))


def map_case(folder, out, name, n, obstruction, ox, oy, terms):
    wave = read(folder, name + "_map.f64", "<f8", n)
    mask = read(folder, name + "_mask.u8", "u1", n) != 0
    coefs = np.fromfile(os.path.join(folder, name + "_coefs.f64"), dtype="<f8")[:terms]
    pv, rms = pv_rms(wave[mask])
    out.append(f"{name} MapRmsNm {rms:.9f}")
    out.append(f"{name} MapPvNm {pv:.9f}")

    x, y = pupil_coordinates(n)
    full = (np.hypot(x, y) <= 1.0) & (np.hypot(x - ox, y - oy) >= max(obstruction, 0.0))
    surface = sum(coefs[j] * zernike(j, x[full], y[full]) for j in range(1, terms))
    _, fit_rms = pv_rms(surface)
    out.append(f"{name} FitRmsNm {fit_rms:.9f}")


def diff_case(folder, out, name, n):
    a = read(folder, name + "_a.f64", "<f8", n)
    b = read(folder, name + "_b.f64", "<f8", n)
    mask = (read(folder, name + "_amask.u8", "u1", n) != 0) & (read(folder, name + "_bmask.u8", "u1", n) != 0)
    x, y = pupil_coordinates(n)
    d = (a - b)[mask]
    design = np.column_stack([zernike(j, x[mask], y[mask]) for j in (0, 1, 2, 4)])
    fit, *_ = np.linalg.lstsq(design, d, rcond=None)
    pv, rms = pv_rms(d - design @ fit)
    out.append(f"{name} RmsNm {rms:.9f}")
    out.append(f"{name} PvNm {pv:.9f}")


def main():
    folder = sys.argv[1]
    out = []
    with open(os.path.join(folder, "cases.txt")) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "map":
                map_case(folder, out, p[1], int(p[2]), float(p[3]), float(p[4]), float(p[5]), int(p[6]))
            elif p[0] == "diff":
                diff_case(folder, out, p[1], int(p[2]))
    with open(os.path.join(folder, "oracle.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
