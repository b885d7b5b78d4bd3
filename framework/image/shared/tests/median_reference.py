# The medians of seeded sample sets as numpy gives them: numpy.median, and the upper middle value
# numpy.partition(a, n // 2)[n // 2]. Prints, per set, its size and samples, then both medians,
# every number as float.hex so that the test reads them back exactly.
import numpy as np

rng = np.random.default_rng(20261227)
sizes = [1, 2, 3, 4, 7, 10, 101, 1000]
for n in sizes:
    for dtype in (np.float64, np.float32):
        a = rng.normal(100.0, 25.0, n).astype(dtype)
        if n >= 10:
            a[: n // 5] = a[0]  # ties
        med = np.median(a).astype(dtype)
        upper = np.partition(a, n // 2)[n // 2]
        bits = 64 if dtype == np.float64 else 32
        print(bits, n, " ".join(float(x).hex() for x in a), float(med).hex(), float(upper).hex())
