#!/usr/bin/python3
"""Independent reference values for the Zernike and wavefront-grid tests.

Writes into OUTDIR (little-endian raw arrays plus a manifest):
  zernike_points.f64   K x 2 points (x, y) inside the unit disc
  zernike_values.f64   K x 120 values of the ANSI unit-RMS terms j = 0..119 at those points
  fit_cases.txt        one line per fit case: name N term_count
  <case>_map.f64, <case>_mask.u8   the N x N map and pupil mask
  <case>_coefs.f64     numpy.linalg.lstsq over the pupil cells the fit samples

The radial polynomials come from Jacobi polynomials (scipy), not from the explicit factorial sum,
so that the two implementations share nothing but the definition. Seeded: the output is fixed.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import orvo_optics as optics  # noqa: E402
from orvo_optics import ansi_nm, radial_jacobi  # noqa: E402

MAX_TERMS = 120


def zernike(j, x, y):
    """Unit-RMS term j at (x, y); the angle is atan2(-y, x) (from +x towards -y)."""
    n, m = ansi_nm(j)
    rho = np.hypot(x, y)
    theta = np.where(rho > 0, np.arctan2(-y, x), 0.0)
    return optics.zernike(n, m, rho, theta, radial_jacobi)


def pupil_coordinates(n):
    """Cell centres of an n x n map in single precision: x right, y up, row 0 at the top."""
    f = np.float32
    idx = np.arange(n, dtype=np.float32)
    xs = (idx + f(0.5)) / f(n) * f(2.0) - f(1.0)
    ys = f(1.0) - (idx + f(0.5)) / f(n) * f(2.0)
    x, y = np.meshgrid(xs.astype(np.float64), ys.astype(np.float64))
    return x, y


def fit_step(cells):
    return max(1, int(np.ceil(np.sqrt(np.float32(cells) / np.float32(60000.0)))))


def write_points(out, rng):
    k = 400
    r = np.sqrt(rng.uniform(0.0, 1.0, k)) * 0.999
    t = rng.uniform(-np.pi, np.pi, k)
    pts = np.column_stack([r * np.cos(t), r * np.sin(t)])
    pts[0] = (0.0, 0.0)  # the centre, where the angle is taken as 0
    pts[1] = (0.0, 0.5)
    pts[2] = (-0.7, 0.0)
    values = np.column_stack([zernike(j, pts[:, 0], pts[:, 1]) for j in range(MAX_TERMS)])
    pts.astype("<f8").tofile(os.path.join(out, "zernike_points.f64"))
    values.astype("<f8").tofile(os.path.join(out, "zernike_values.f64"))


def make_case(out, manifest, rng, name, n, terms, mask, noise=3.0):
    x, y = pupil_coordinates(n)
    truth = rng.normal(0.0, 50.0, terms)
    surface = sum(truth[j] * zernike(j, x, y) for j in range(terms))
    wave = surface + rng.normal(0.0, noise, (n, n))
    wave[mask == 0] = 1e6  # outside cells carry no meaning; a fit that reads them fails loudly

    step = fit_step(int(mask.sum()))
    sampled = np.zeros_like(mask)
    sampled[::step, ::step] = mask[::step, ::step]
    sel = sampled != 0
    design = np.column_stack([zernike(j, x[sel], y[sel]) for j in range(terms)])
    coefs, *_ = np.linalg.lstsq(design, wave[sel], rcond=None)

    wave.astype("<f8").tofile(os.path.join(out, name + "_map.f64"))
    mask.astype(np.uint8).tofile(os.path.join(out, name + "_mask.u8"))
    coefs.astype("<f8").tofile(os.path.join(out, name + "_coefs.f64"))
    manifest.append(f"{name} {n} {terms}")


def write_fit_cases(out, rng):
    manifest = []
    x, y = pupil_coordinates(64)
    make_case(out, manifest, rng, "disc64", 64, 45, (np.hypot(x, y) <= 1.0).astype(np.uint8))

    # No mask at all: every cell of the square, corners beyond the unit circle included.
    make_case(out, manifest, rng, "square48", 48, 28, np.ones((48, 48), dtype=np.uint8))

    x, y = pupil_coordinates(96)
    annulus = (np.hypot(x, y) <= 0.97) & (np.hypot(x - 0.05, y + 0.03) >= 0.35)
    make_case(out, manifest, rng, "annulus96", 96, 45, annulus.astype(np.uint8))

    x, y = pupil_coordinates(80)
    ragged = (np.hypot(x, y) <= 1.0) & (rng.uniform(0, 1, (80, 80)) < 0.7)
    make_case(out, manifest, rng, "ragged80", 80, 28, ragged.astype(np.uint8))

    x, y = pupil_coordinates(128)
    make_case(out, manifest, rng, "order14_128", 128, 120, (np.hypot(x, y) <= 1.0).astype(np.uint8))

    # A narrow annulus with every term (condition number 1.6e6): the normal equations lost three
    # digits here. Without noise the least-squares answer is the surface's own coefficients, which
    # any sound solver reaches to about 1e-10; with noise the answer itself moves by 1e-8 under
    # rounding-level changes of the term values, which would test the terms, not the solver.
    x, y = pupil_coordinates(200)
    narrow = (np.hypot(x, y) <= 1.0) & (np.hypot(x, y) >= 0.8)
    make_case(out, manifest, rng, "annulus80_120", 200, 120, narrow.astype(np.uint8), noise=0.0)

    x, y = pupil_coordinates(512)
    make_case(out, manifest, rng, "disc512", 512, 45, (np.hypot(x, y) <= 1.0).astype(np.uint8))

    with open(os.path.join(out, "fit_cases.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261221)
    write_points(out, rng)
    write_fit_cases(out, rng)


if __name__ == "__main__":
    main()
