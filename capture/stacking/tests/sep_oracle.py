"""Source extraction by sep on a detection image, the oracle of the star detection tests and
benchmarks.

usage: sep_oracle.py IMAGE WIDTH HEIGHT BACKGROUND NOISE SIGMA [REPEAT]
IMAGE holds WIDTH x HEIGHT little-endian float32 values, rows top first. The background is
subtracted and sep extracts at SIGMA x NOISE without a filter, so its threshold matches the
detector's (sigma in noise units above the background). Prints one line per object:
"x y flux aperture_flux" (aperture flux in a radius of 8 pixels); with REPEAT, times REPEAT
extractions and prints "seconds S" (the best run) instead.
"""
import sys
import time

import numpy as np
import sep


def main():
    name, w, h, bg, noise, sigma = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), \
        float(sys.argv[5]), float(sys.argv[6])
    data = np.fromfile(name, dtype="<f4").reshape(h, w).astype(np.float32) - np.float32(bg)
    data = np.ascontiguousarray(data)
    sep.set_extract_pixstack(5_000_000)
    sep.set_sub_object_limit(4096)
    if len(sys.argv) > 7:
        best = None
        for _ in range(int(sys.argv[7])):
            t0 = time.perf_counter()
            objs = sep.extract(data, sigma, err=noise, filter_kernel=None)
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
        print("seconds %.6f objects %d" % (best, len(objs)))
        return
    objs = sep.extract(data, sigma, err=noise, filter_kernel=None)
    flux, _, _ = sep.sum_circle(data, objs["x"], objs["y"], 8.0)
    for o, f in zip(objs, flux):
        print("%.6f %.6f %.6f %.6f" % (o["x"], o["y"], o["flux"], f))


if __name__ == "__main__":
    main()
