"""numpy's QR of the design matrix that the cold-basis benchmark orthonormalises: 45 circle
polynomials (order 8) sampled on the disc of radius 199.5 in a 400 x 400 image. Prints the best
of five timings in ms, with the mode sampling separately."""
import math
import time

import numpy as np
from scipy.special import eval_jacobi

ys, xs = np.nonzero((np.arange(400)[:, None] - 199.5) ** 2 + (np.arange(400)[None, :] - 199.5) ** 2 <= 199.5 ** 2)


def design():
    dx, dy = xs - 199.5, ys - 199.5
    rmax = math.sqrt(float(np.max(dx * dx + dy * dy)))
    rho, theta = np.hypot(dx, dy) / rmax, np.arctan2(dy, dx)
    cols = []
    for n in range(9):
        for m in range(-n, n + 1, 2):
            am, k = abs(m), (n - abs(m)) // 2
            r = (-1) ** k * rho ** am * eval_jacobi(k, am, 0, 1 - 2 * rho * rho)
            ang = 1 if m == 0 else (np.cos(am * theta) if m > 0 else np.sin(am * theta))
            cols.append(math.sqrt((1 if m == 0 else 2) * (n + 1)) * r * ang)
    return np.stack(cols, axis=1)


def best(f):
    times = []
    for _ in range(5):
        t = time.perf_counter()
        f()
        times.append((time.perf_counter() - t) * 1000)
    return min(times)


a = design()
print(f"samples {len(xs)}, modes {a.shape[1]}")
print(f"sampling the modes: {best(design):.1f} ms")
print(f"QR (reduced): {best(lambda: np.linalg.qr(a)):.1f} ms")
