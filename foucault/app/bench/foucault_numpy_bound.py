#!/usr/bin/python3
"""The least work of an OrvoFoucault series job, timed for comparison with
BM_BatchRunImageSeries33 of foucault_app_foucaultjob_bench: every Foucaultgram of the series
read as float64 by astropy, the disc found from the maximum image, and the mean of each of six
equal-area zone rings in every image. The best of three rounds is printed.

    foucault_numpy_bound.py FOLDER [PREFIX]     (default prefix "series33-")
"""

import glob
import sys
import time

import numpy as np
from astropy.io import fits


def zone_means(files):
    images = [fits.getdata(f).astype(np.float64) for f in files]
    peak = np.max(images, axis=0)
    disc = peak > 0.5 * peak.max()
    yy, xx = np.nonzero(disc)
    yc, xc, r = yy.mean(), xx.mean(), np.sqrt(disc.sum() / np.pi)
    h, w = peak.shape
    gy, gx = np.mgrid[0:h, 0:w]
    rho = np.hypot(gx - xc, gy - yc) / r
    edges = np.sqrt(np.linspace(0, 1, 7))
    zones = [(rho >= a) & (rho < b) for a, b in zip(edges[:-1], edges[1:])]
    return [[img[z].mean() for z in zones] for img in images]


def main(argv):
    prefix = argv[2] if len(argv) > 2 else "series33-"
    files = sorted(glob.glob(argv[1].rstrip("/") + "/" + prefix + "*.fits"))
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        zone_means(files)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    print("numpy read + zone means, %d images: %.1f ms" % (len(files), 1000 * best))


if __name__ == "__main__":
    main(sys.argv)
