#!/usr/bin/python3
"""A scipy.ndimage spot detection timed on the benchmark frame of spotgen.py, for comparison
with SHSpotsBench: background by a median of tiles is left out (a uniform level is taken), the
local maxima come from a maximum filter over half a pitch, and each spot is measured by
centre_of_mass over its labelled region above the threshold.

    scipy_spots.py FRAME.f64 PITCH
"""

import struct
import sys
import time

import numpy as np
from scipy import ndimage


def main(argv):
    with open(argv[1], "rb") as f:
        h, w = struct.unpack("<II", f.read(8))
        frame = np.frombuffer(f.read(), dtype="<f8").reshape(h, w)
    pitch = float(argv[2])
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        level = np.median(frame[::4, ::4])
        img = frame - level
        smooth = ndimage.uniform_filter(img, 3)
        peak = np.percentile(smooth[::4, ::4], 99.95)
        th = 0.15 * peak
        maxima = (smooth == ndimage.maximum_filter(smooth, size=int(pitch / 2))) & (smooth > th)
        labels, n = ndimage.label(img > th)
        ids = np.unique(labels[maxima])
        ids = ids[ids > 0]
        centres = ndimage.center_of_mass(img, labels, ids)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"scipy.ndimage: {len(centres)} spots, best of 3: {best * 1000:.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
