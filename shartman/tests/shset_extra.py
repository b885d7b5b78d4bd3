#!/usr/bin/python3
"""Extra files for the measurement tests, from the generator's "sref" frame:

    shset_extra.py OUTDIR SREF.f64

dark.fits (30 plus a column ramp, astropy), refdark.fits (the frame plus that dark), colour.png
(an RGB picture whose green plane carries the spots, PIL) and broken.fits (a cut FITS header).
"""

import struct
import sys

import numpy as np
from astropy.io import fits
from PIL import Image


def main(argv):
    out, src = argv[1], argv[2]
    with open(src, "rb") as f:
        h, w = struct.unpack("<II", f.read(8))
        a = np.frombuffer(f.read(), "<f8").reshape(h, w)
    dark = 30 + (np.arange(w)[None, :] % 50) + np.zeros((h, 1))
    fits.PrimaryHDU(dark.astype(np.uint16)).writeto(out + "/dark.fits", overwrite=True)
    fits.PrimaryHDU(np.clip(a + dark, 0, 65535).astype(np.uint16)).writeto(out + "/refdark.fits", overwrite=True)
    g = np.clip(a / 64, 0, 255).astype(np.uint8)
    Image.fromarray(np.dstack([g // 4, g, g // 5])).save(out + "/colour.png")
    with open(out + "/broken.fits", "wb") as f:
        f.write(b"SIMPLE  =                    T" + b"\0" * 50)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
