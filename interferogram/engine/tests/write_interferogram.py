#!/usr/bin/python3
"""Writes a plane made by the test's seeded fringe generator as a camera file.

Usage: write_interferogram.py PLANE.f64 OUT.fits|OUT.png [EXPTIME]

PLANE.f64 holds the height and the width as two little-endian uint32, then float64 samples row by
row. The samples are rounded to 16-bit words, as a camera delivers them: a FITS file gets them as
unsigned 16-bit data (astropy's BZERO form) with EXPTIME when given, a PNG file as 16-bit grey.
"""

import struct
import sys

import numpy as np


def read_plane(path):
    with open(path, "rb") as f:
        height, width = struct.unpack("<II", f.read(8))
        data = np.frombuffer(f.read(), dtype="<f8")
    return data.reshape(height, width)


def main():
    plane = np.clip(np.rint(read_plane(sys.argv[1])), 0, 65535).astype(np.uint16)
    out = sys.argv[2]
    if out.lower().endswith(".png"):
        from PIL import Image

        Image.fromarray(plane, mode="I;16").save(out)
    else:
        from astropy.io import fits

        hdu = fits.PrimaryHDU(plane)
        if len(sys.argv) > 3:
            hdu.header["EXPTIME"] = float(sys.argv[3])
        hdu.writeto(out, overwrite=True)


if __name__ == "__main__":
    main()
