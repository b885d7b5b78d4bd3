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

The terms come from the wavefront oracle of framework/image/tests: Jacobi polynomials (scipy), not
the explicit sum the suite uses, so the two share only the definition.
"""

import os
import sys

import numpy as np

# The Zernike terms and cell centres of the suite's wavefront oracle (Jacobi-polynomial radial
# parts, single-precision cell centres).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "framework", "image", "tests"))
from wavefront_oracle import pupil_coordinates, zernike  # noqa: E402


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
