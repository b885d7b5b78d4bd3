"""numpy.median over a stack of 15 frames of the benchmark's size (float32, as the master's
single-precision buffer), axis 0: the time of the median alone and the peak resident memory.
usage: frame_median_numpy.py [MEGAPIXELS]   (4: 2048 x 2048, 24: 6000 x 4000; default 24)"""
import resource
import sys
import time

import numpy as np

mp = int(sys.argv[1]) if len(sys.argv) > 1 else 24
w, h = (6000, 4000) if mp >= 24 else (2048, 2048)
rng = np.random.default_rng(1)
stack = np.empty((15, h, w), dtype=np.float32)
for k in range(15):
    stack[k] = 1000 + 10 * k + rng.normal(0, 20, (h, w)).astype(np.float32)
t0 = time.perf_counter()
m = np.median(stack, axis=0)
dt = time.perf_counter() - t0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"numpy.median of 15 x {w} x {h}: {dt * 1000:.0f} ms, peak RSS {peak:.0f} MB")
