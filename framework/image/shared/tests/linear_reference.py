# Seeded small linear systems and their solutions as numpy gives them (numpy.linalg.solve).
# Prints, per system, the sample bits, n, the n x n matrix row by row, the right-hand side and
# the solution, every number as float.hex so that the test reads them back exactly.
import numpy as np

rng = np.random.default_rng(20261228)
for n in (1, 2, 3, 4, 6, 10):
    for dtype in (np.float64, np.float32):
        a = rng.normal(0.0, 1.0, (n, n)).astype(dtype)
        a[0, 0] = 0  # the first column needs a row swap when n > 1
        if n == 1:
            a[0, 0] = 2.5
        b = rng.normal(0.0, 10.0, n).astype(dtype)
        x = np.linalg.solve(a.astype(np.float64), b.astype(np.float64))
        bits = 64 if dtype == np.float64 else 32
        values = list(a.ravel()) + list(b) + list(x)
        print(bits, n, " ".join(float(v).hex() for v in values))
