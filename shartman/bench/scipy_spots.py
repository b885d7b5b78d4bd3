#!/usr/bin/python3
"""A scipy.ndimage spot detection timed on the benchmark frame of spotgen.py, for comparison
with SHSpotsBench: background by a median of tiles is left out (a uniform level is taken), the
local maxima come from a maximum filter over half a pitch, and each spot is measured by
centre_of_mass over its labelled region above the threshold.

    scipy_spots.py FRAME.f64 PITCH
    scipy_spots.py FRAME.fits PITCH COUNT

The second form is the bound of a batch job of COUNT images (shartman_app_shjobmode_bench: the
reference and three images of one frame): the frame is read by astropy COUNT times, inside the
timing, and each reading detected and measured.
"""

import struct
import sys
import time

import numpy as np
from scipy import ndimage


def read_f64(path):
    with open(path, "rb") as f:
        h, w = struct.unpack("<II", f.read(8))
        return np.frombuffer(f.read(), dtype="<f8").reshape(h, w)


def read_fits(path):
    from astropy.io import fits

    return fits.getdata(path).astype(np.float64)


def centres_of(frame, pitch):
    level = np.median(frame[::4, ::4])
    img = frame - level
    smooth = ndimage.uniform_filter(img, 3)
    peak = np.percentile(smooth[::4, ::4], 99.95)
    th = 0.15 * peak
    maxima = (smooth == ndimage.maximum_filter(smooth, size=int(pitch / 2))) & (smooth > th)
    labels, n = ndimage.label(img > th)
    ids = np.unique(labels[maxima])
    ids = ids[ids > 0]
    return ndimage.center_of_mass(img, labels, ids)


def main(argv):
    fits_input = argv[1].endswith(".fits")
    frame = None if fits_input else read_f64(argv[1])
    pitch = float(argv[2])
    count = int(argv[3]) if len(argv) > 3 else 1
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        for _ in range(count):
            centres = centres_of(read_fits(argv[1]) if fits_input else frame, pitch)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"scipy.ndimage: {count} x {len(centres)} spots, best of 3: {best * 1000:.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
