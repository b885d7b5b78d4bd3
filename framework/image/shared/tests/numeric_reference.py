#!/usr/bin/python3
"""Seeded reference cases for the dense linear algebra and the error function.

numpy.linalg.solve / numpy.linalg.inv (LAPACK) and math.erf are the oracles. Doubles are written
with float.hex so that the C++ side reads exactly the matrices numpy saw. One record a line:
  solve NAME N COND A(N*N, row-major) B(N) X(N)
  inv NAME N COND A(N*N) INV(N*N)
  singular NAME N A(N*N) B(N)          numpy's rank is below N
  erf X VALUE                          math.erf(X)
  erfr X VALUE                         the tail formula evaluated here, for |X| >= 2
COND is the 2-norm condition number of A.
"""
import math
import sys

import numpy as np

rng = np.random.default_rng(20261221)


def hexes(values):
    return " ".join(float(v).hex() for v in np.ravel(values))


def hilbert(n):
    i = np.arange(n)
    return 1.0 / (i[:, None] + i[None, :] + 1.0)


def well_conditioned():
    for n in range(1, 41):
        yield f"random{n}", rng.standard_normal((n, n))
    for n in (5, 20, 40):
        yield f"dominant{n}", rng.standard_normal((n, n)) + n * np.eye(n)
    # The pivot threshold is relative: tiny and huge scales solve alike.
    yield "tiny12", 1e-16 * rng.standard_normal((12, 12))
    yield "huge12", 1e9 * rng.standard_normal((12, 12))
    yield "graded10", np.diag(10.0 ** np.arange(10)) @ rng.standard_normal((10, 10))


def ill_conditioned():
    for n in range(2, 11):
        yield f"hilbert{n}", hilbert(n)
    for n in (6, 10):
        # Hilbert with shuffled rows, so that pivoting has to swap.
        yield f"hilbertperm{n}", hilbert(n)[rng.permutation(n)]
    u, _, vt = np.linalg.svd(rng.standard_normal((8, 8)))
    yield "cond1e10", u @ np.diag(np.logspace(0, -10, 8)) @ vt


def singular():
    for n in (2, 3, 5, 10):
        yield f"rank1_{n}", np.outer(rng.standard_normal(n), rng.standard_normal(n))
    for n in (3, 6, 12):
        a = rng.standard_normal((n, n))
        a[n - 1] = a[0]
        yield f"duplicate{n}", a[rng.permutation(n)]
    a = rng.standard_normal((7, 7))
    a[3] = 4.0 * a[5]
    yield "scaledrow7", a
    a = rng.standard_normal((6, 6))
    a[:, 2] = 0.0
    yield "zerocolumn6", a


def tail_formula(x):
    t = 1.0 / (1.0 + 0.3275911 * abs(x))
    y = 1.0 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) * math.exp(-x * x)
    return -y if x < 0 else y


def erf_points():
    points = [0.0, 5e-324, 1e-300, 1e-8, 0.1, 0.5, 1.0, 1.5, 1.9, 1.99,
              math.nextafter(2.0, 0.0), 2.0, 2.5, 3.0, 4.0, 6.0, 10.0, 27.0]
    points += list(np.linspace(-1.999, 1.999, 81))
    points += [-p for p in points if p != 0.0]
    return points


def main():
    out = sys.stdout
    for name, a in list(well_conditioned()) + list(ill_conditioned()):
        n = a.shape[0]
        b = rng.standard_normal(n)
        cond = np.linalg.cond(a)
        out.write(f"solve {name} {n} {cond!r} {hexes(a)} {hexes(b)} {hexes(np.linalg.solve(a, b))}\n")
        out.write(f"inv {name} {n} {cond!r} {hexes(a)} {hexes(np.linalg.inv(a))}\n")
    for name, a in singular():
        n = a.shape[0]
        assert np.linalg.matrix_rank(a) < n
        out.write(f"singular {name} {n} {hexes(a)} {hexes(rng.standard_normal(n))}\n")
    for x in erf_points():
        out.write(f"erf {float(x).hex()} {math.erf(x).hex()}\n")
        if abs(x) >= 2.0:
            out.write(f"erfr {float(x).hex()} {tail_formula(x).hex()}\n")


if __name__ == "__main__":
    main()
