#!/usr/bin/python3
"""Checks a simulated sub-frame with astropy: builds its FITS from the raw samples and the
frame's own WCS cards, then runs camera_oracle on it.

Usage: subframe_oracle.py RAW WIDTH HEIGHT CARDS STARS FITS
  RAW: the frame's samples, unsigned 16-bit little-endian, row by row from the top.
  CARDS: the frame's WCS cards as the camera gives them (80-character cards, no END).
  FITS: where the FITS file is written (then checked as camera_oracle.py does)."""
import sys
import warnings

import numpy as np
from astropy.io import fits

import camera_oracle


def main(raw, width, height, cards, stars, out):
    data = np.fromfile(raw, dtype="<u2").reshape(int(height), int(width))
    with open(cards, encoding="ascii") as f:
        text = f.read()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        header = fits.Header.fromstring(text)
        hdu = fits.PrimaryHDU(data.astype(np.int32), header=header)
        hdu.writeto(out, overwrite=True)
    camera_oracle.main(out, stars)


if __name__ == "__main__":
    main(*sys.argv[1:7])
