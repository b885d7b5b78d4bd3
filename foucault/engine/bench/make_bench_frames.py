"""A 24-megapixel Foucaultgram (6000 x 4000, 16 bit) with a dark and a flat frame, for the
preparation benchmark; also prints how long astropy takes to load the frame as float64.

Usage: make_bench_frames.py FOLDER
"""

import sys
import time

import numpy as np
from astropy.io import fits


def main():
    folder = sys.argv[1]
    rng = np.random.default_rng(24)
    h, w = 4000, 6000
    yy, xx = np.mgrid[0:h, 0:w]
    disc = (xx - 3000.0) ** 2 + (yy - 2000.0) ** 2 <= 1700.0**2
    dark = (300 + rng.normal(0, 5, size=(h, w))).astype(np.uint16)
    flat = (20000 * (1 - 0.1 * ((xx - 3000.0) ** 2 + (yy - 2000.0) ** 2) / 3000.0**2)).astype(np.uint16)
    light = np.where(disc, 12000, 800) * flat / 20000.0 + dark
    for name, data in (("frame", light.astype(np.uint16)), ("dark", dark), ("flat", flat)):
        hdu = fits.PrimaryHDU(data)
        hdu.header["EXPTIME"] = 1.0
        hdu.writeto(folder + "/" + name + ".fits", overwrite=True)
    start = time.perf_counter()
    data = fits.getdata(folder + "/frame.fits").astype(np.float64)
    print("astropy load as float64: %.1f ms (%d x %d)" % (1000 * (time.perf_counter() - start), data.shape[1],
                                                           data.shape[0]))


if __name__ == "__main__":
    main()
