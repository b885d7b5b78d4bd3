#!/usr/bin/python3
"""numpy's least squares on the samples that BM_FitZernikeOnMask512Order8 fits.

Rebuilds the benchmark's 512 x 512 map (same terms, same ripple), takes the same subsampled pupil
cells (step ceil(sqrt(n / 60000)) in single precision) and times numpy.linalg.lstsq on the 45-term
design matrix; the design matrix is timed separately. Prints milliseconds, best of several runs.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from wavefront_oracle import fit_step, pupil_coordinates, zernike  # noqa: E402


def best_ms(fn, repeats):
    best = float("inf")
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best * 1e3, result


def main():
    n, terms = 512, 45
    x, y = pupil_coordinates(n)
    mask = np.hypot(x, y) <= 1.0
    truth = {4: 150.0, 5: -60.0, 7: 30.0, 12: -25.0, 24: 8.0, 40: 3.0}
    rows, cols = np.mgrid[0:n, 0:n]
    wave = sum(c * zernike(j, x, y) for j, c in truth.items()) + 0.5 * np.sin(0.37 * rows + 0.11 * cols)

    step = fit_step(int(mask.sum()))
    sel = np.zeros_like(mask)
    sel[::step, ::step] = mask[::step, ::step]
    xs, ys, vs = x[sel], y[sel], wave[sel]

    design_ms, design = best_ms(lambda: np.column_stack([zernike(j, xs, ys) for j in range(terms)]), 5)
    lstsq_ms, solution = best_ms(lambda: np.linalg.lstsq(design, vs, rcond=None)[0], 10)
    print(f"samples {len(vs)} (step {step}), terms {terms}")
    print(f"numpy design matrix: {design_ms:.1f} ms")
    print(f"numpy lstsq:         {lstsq_ms:.1f} ms")
    print(f"numpy total:         {design_ms + lstsq_ms:.1f} ms")
    print(f"Z12 = {solution[12]:.9f}")


if __name__ == "__main__":
    main()
