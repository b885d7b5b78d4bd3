"""Reference values of the multi-plane objective and minimiser tests (numpy, scipy), seeded.

usage: objective_oracle.py OUTDIR
Writes OUTDIR/oracle.json with:
- "medians": random arrays of odd and even length with numpy.median of each;
- "lstsq": a plane (model m, data d, variance v, valid mask) and the weighted least-squares flux
  and background by numpy.linalg.lstsq, with and without the background (b fixed at b0), and a
  plane whose best flux is negative;
- "deviance": pixels (y, mu, e) with the Poisson-Gauss deviance and its derivatives, transcribed
  from the formulas, the quadratic continuation below e included;
- "poisson": a plane (m, d, gain g, Gauss variance s2) and the minimum of the summed deviance over
  alpha >= 0 and b found by scipy.optimize.minimize (L-BFGS-B, tight tolerances);
- "lbfgs": Rosenbrock in 2 and 10 dimensions and a 50-dimensional ill-conditioned quadratic with
  scipy's L-BFGS-B (memory 8): the start, the minimum, its value and the evaluation count;
- "solve": a 6 x 6 linear system with numpy.linalg.solve.
"""
import json
import math
import os
import sys

import numpy as np
from scipy.optimize import minimize


def deviance(y, mu, e):
    if y >= e:
        d = 2 * (mu - y + y * math.log(y / mu))
        dy = 2 * math.log(y / mu)
        dyy = 2 / y
    else:
        lg = math.log(e / mu)
        d = 2 * (mu - e + e * lg) + 2 * lg * (y - e) + (y - e) ** 2 / e
        dy = 2 * lg + 2 * (y - e) / e
        dyy = 2 / e
    return dict(y=y, mu=mu, e=e, D=d, DMu=2 * (1 - y / mu), DMuMu=2 * y / mu ** 2, DMuY=-2 / mu, DY=dy, DYY=dyy)


def total_deviance(p, m, d, g, s2):
    alpha, b = p
    e = min(1.0, s2 / 2)
    y = g * (d - b) + s2
    mu = np.maximum(1e-6, g * alpha * m + s2)
    hi = y >= e
    out = np.zeros_like(y)
    out[hi] = 2 * (mu[hi] - y[hi] + y[hi] * np.log(y[hi] / mu[hi]))
    lo = ~hi
    lg = np.log(e / mu[lo])
    out[lo] = 2 * (mu[lo] - e + e * lg) + 2 * lg * (y[lo] - e) + (y[lo] - e) ** 2 / e
    return float(np.sum(out))


def rosenbrock(x):
    return float(np.sum(100 * (x[1:] - x[:-1] ** 2) ** 2 + (1 - x[:-1]) ** 2))


def rosenbrock_grad(x):
    g = np.zeros_like(x)
    g[:-1] = -400 * x[:-1] * (x[1:] - x[:-1] ** 2) - 2 * (1 - x[:-1])
    g[1:] += 200 * (x[1:] - x[:-1] ** 2)
    return g


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(11)
    result = {}
    result["medians"] = []
    for n in (1, 2, 7, 10, 101, 256):
        a = rng.normal(size=n) * 10
        result["medians"].append(dict(values=a.tolist(), median=float(np.median(a))))

    w, h = 24, 20
    yy, xx = np.mgrid[0:h, 0:w]
    m = np.exp(-((xx - 11.3) ** 2 + (yy - 9.6) ** 2) / 30.0) * 0.01
    v = 1.0 + rng.uniform(0, 2, size=(h, w))
    d = 5000 * m + 12 + rng.normal(size=(h, w)) * np.sqrt(v)
    valid = rng.uniform(size=(h, w)) > 0.1
    sw = 1 / np.sqrt(v[valid])
    a_mat = np.stack([m[valid] * sw, sw], axis=1)
    sol = np.linalg.lstsq(a_mat, d[valid] * sw, rcond=None)[0]
    b0 = 11.0
    a1 = np.linalg.lstsq((m[valid] * sw)[:, None], (d[valid] - b0) * sw, rcond=None)[0]
    dneg = -3000 * m + 12 + rng.normal(size=(h, w))
    result["lstsq"] = dict(w=w, h=h, m=m.ravel().tolist(), d=d.ravel().tolist(), v=v.ravel().tolist(),
                           valid=valid.ravel().astype(int).tolist(), alpha=float(sol[0]), b=float(sol[1]),
                           b0=b0, alpha_fixed=float(a1[0]), dneg=dneg.ravel().tolist(),
                           bneg=float(np.sum(dneg[valid] / v[valid]) / np.sum(1 / v[valid])))

    result["deviance"] = [deviance(y, mu, e) for y, mu, e in
                          [(50.0, 40.0, 1.0), (3.0, 7.5, 1.0), (1.0, 2.0, 1.0), (0.4, 2.0, 1.0),
                           (-30.0, 5.0, 1.0), (0.2, 0.3, 0.5)]]

    g, s2 = 1.7, 25.0
    mp = np.exp(-((xx - 12.0) ** 2 + (yy - 10.0) ** 2) / 18.0) * 0.02
    lam = 4000 * mp * g + 3 * g + s2
    y_e = rng.poisson(np.maximum(lam - s2, 0)) + rng.normal(size=(h, w)) * math.sqrt(s2)
    dp = y_e / g + 0.0
    best = minimize(total_deviance, x0=[3000.0, 2.0], args=(mp, dp, g, s2), method="L-BFGS-B",
                    bounds=[(0, None), (None, None)], options=dict(ftol=1e-15, gtol=1e-12, maxiter=10000))
    best = minimize(total_deviance, x0=best.x, args=(mp, dp, g, s2), method="Nelder-Mead",
                    options=dict(xatol=1e-10, fatol=1e-12, maxiter=20000))
    result["poisson"] = dict(w=w, h=h, m=mp.ravel().tolist(), d=dp.ravel().tolist(), g=g, s2=s2,
                             alpha=float(best.x[0]), b=float(best.x[1]), D=float(best.fun))

    runs = []
    for name, n in (("rosenbrock", 2), ("rosenbrock", 10)):
        x0 = np.full(n, -1.2) if n == 2 else np.linspace(-1.5, 1.0, n)
        r = minimize(rosenbrock, x0, jac=rosenbrock_grad, method="L-BFGS-B",
                     options=dict(maxcor=8, ftol=1e-14, gtol=1e-10, maxiter=10000))
        runs.append(dict(name=name, start=x0.tolist(), x=r.x.tolist(), f=float(r.fun), nfev=int(r.nfev)))
    n = 50
    diag = np.logspace(0, 4, n)
    x0 = np.ones(n)
    shift = np.linspace(-1, 1, n)
    r = minimize(lambda x: float(0.5 * np.sum(diag * (x - shift) ** 2)), x0, jac=lambda x: diag * (x - shift),
                 method="L-BFGS-B", options=dict(maxcor=8, ftol=1e-15, gtol=1e-10, maxiter=10000))
    runs.append(dict(name="quadratic", start=x0.tolist(), x=r.x.tolist(), f=float(r.fun), nfev=int(r.nfev),
                     diag=diag.tolist(), shift=shift.tolist()))
    result["lbfgs"] = runs
    a = rng.normal(size=(6, 6)) + 3 * np.eye(6)
    b = rng.normal(size=6)
    result["solve"] = dict(a=a.ravel().tolist(), b=b.tolist(), x=np.linalg.solve(a, b).tolist())
    with open(os.path.join(out, "oracle.json"), "w") as fh:
        json.dump(result, fh)


if __name__ == "__main__":
    main()
