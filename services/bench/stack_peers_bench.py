#!/usr/bin/python3
"""Times the peers of the stacking benchmarks on the frames the C++ benchmark wrote (a raw file
of COUNT x HEIGHT x WIDTH little-endian float32 values); prints seconds.

  sigmaclip FILE COUNT HEIGHT WIDTH   astropy.stats.sigma_clip(axis=0, sigma=3, maxiters=10), then the mean
  median FILE COUNT HEIGHT WIDTH      numpy.median(axis=0)
  fitswrite FILE COUNT HEIGHT WIDTH OUT   astropy writing the first frame as a float32 FITS file
"""
import sys
import time

import numpy as np


def main():
    mode, path = sys.argv[1], sys.argv[2]
    count, height, width = (int(v) for v in sys.argv[3:6])
    data = np.fromfile(path, dtype="<f4", count=count * height * width).reshape(count, height, width)
    t0 = time.perf_counter()
    if mode == "sigmaclip":
        from astropy.stats import sigma_clip
        clipped = sigma_clip(data, sigma=3, maxiters=10, axis=0, copy=False)
        np.ma.mean(clipped, axis=0)
    elif mode == "median":
        np.median(data, axis=0)
    elif mode == "fitswrite":
        from astropy.io import fits
        frame = np.ascontiguousarray(data[0])
        t0 = time.perf_counter()
        fits.PrimaryHDU(frame).writeto(sys.argv[6], overwrite=True)
    print(time.perf_counter() - t0)


if __name__ == "__main__":
    main()
