#!/usr/bin/python3
"""Writes a seeded job tree for the calibration-library tests into ROOT:

  lights/light1.fits     60 s, camera "CamX", gain 100, offset 10, -10 C, filter L, 64 x 48
  lights/Dark/           empty (must not hide Darks)
  lights/Darks/          30 s, 30 s, 60 s, 0.5 s darks (the 60 s one with a hot pixel)
  lights/Flat_Darks/     flat darks of 2 s, 3 s, 2 s, 3 s (a tie of groups: the earlier file wins)
  lights/Offsets/        three bias frames
  lights/Flat/           flats: three with filter L (one of them 8 C warmer, BOTTOM-UP rows),
                         one with filter R
  lights/calib/          a dark that must be ignored
  lights/picture.png     an 8-bit picture (PIL)
  lights/rgb.fits        a colour FITS image of three planes of 10, 20 and 30
  cams/                  frames of two synchronised cameras: camA with MCSEQ 1..3, camB with
                         MCSEQ 2..4, and one frame without MCSEQ
Every file gets an explicit modification time.
"""
import os
import sys

import numpy as np
from astropy.io import fits
from PIL import Image

BASE_TIME = 1700000000


def frame(path, value, seed, exptime, temp=-10.0, filt=None, roworder="TOP-DOWN", gain=100, extra=None,
          imagetyp=None, instrume="CamX", mtime=0):
    rng = np.random.default_rng(seed)
    data = (value + rng.normal(0, 2, (48, 64))).astype(np.float32)
    if extra is not None:
        extra(data)
    h = fits.Header()
    h["INSTRUME"] = instrume
    if gain is not None:
        h["GAIN"] = gain
    h["OFFSET"] = 10
    h["CCD-TEMP"] = temp
    h["EXPTIME"] = exptime
    h["XBINNING"] = 1
    h["ROWORDER"] = roworder
    if filt is not None:
        h["FILTER"] = filt
    if imagetyp is not None:
        h["IMAGETYP"] = imagetyp
    fits.PrimaryHDU(data, header=h).writeto(path, overwrite=True)
    os.utime(path, (BASE_TIME + mtime, BASE_TIME + mtime))


def main(root):
    lights = os.path.join(root, "lights")
    for d in ["Dark", "Darks", "Flat_Darks", "Offsets", "Flat", "calib"]:
        os.makedirs(os.path.join(lights, d), exist_ok=True)
    frame(os.path.join(lights, "light1.fits"), 500, 1, 60.0, filt="L", imagetyp="Light")

    def hot(d):
        d[10, 20] += 1000
    for i, (exp, fn) in enumerate([(30.0, None), (30.0, None), (60.0, hot), (0.5, None)]):
        frame(os.path.join(lights, "Darks", f"dark{i + 1}.fits"), 100, 10 + i, exp, extra=fn, imagetyp="Dark",
              mtime=10 + i)
    for i, exp in enumerate([2.0, 3.0, 2.0, 3.0]):
        frame(os.path.join(lights, "Flat_Darks", f"fd{i + 1}.fits"), 90, 20 + i, exp, mtime=20 + i)
    for i in range(3):
        frame(os.path.join(lights, "Offsets", f"bias{i + 1}.fits"), 80, 30 + i, 0.001, mtime=30 + i)

    def gradient(d):
        d += np.linspace(0, 400, 48, dtype=np.float32)[:, None]
    frame(os.path.join(lights, "Flat", "flat1.fits"), 20000, 40, 2.0, filt="L", extra=gradient, mtime=40,
          roworder="BOTTOM-UP")
    frame(os.path.join(lights, "Flat", "flat2.fits"), 21000, 41, 2.0, filt="L", extra=gradient, mtime=41, temp=-2.0)
    frame(os.path.join(lights, "Flat", "flat3.fits"), 19000, 42, 2.0, filt="L", extra=gradient, mtime=42)
    frame(os.path.join(lights, "Flat", "flat4.fits"), 20000, 43, 2.0, filt="R", mtime=43)
    frame(os.path.join(lights, "calib", "ignored.fits"), 100, 50, 60.0)
    Image.fromarray(np.full((30, 40), 128, dtype=np.uint8)).save(os.path.join(lights, "picture.png"))
    planes = np.stack([np.full((48, 64), v, dtype=np.float32) for v in (10, 20, 30)])
    fits.PrimaryHDU(planes).writeto(os.path.join(lights, "rgb.fits"), overwrite=True)

    cams = os.path.join(root, "cams")
    os.makedirs(cams, exist_ok=True)
    for cam, seqs in (("camA", (1, 2, 3)), ("camB", (2, 3, 4))):
        for seq in seqs:
            h = fits.Header()
            h["CAMID"] = cam
            h["MCSEQ"] = seq
            path = os.path.join(cams, f"{cam}_{seq}.fits")
            fits.PrimaryHDU(np.zeros((8, 8), dtype=np.float32), header=h).writeto(path, overwrite=True)
            os.utime(path, (BASE_TIME + seq, BASE_TIME + seq))
    h = fits.Header()
    h["CAMID"] = "camA"
    fits.PrimaryHDU(np.zeros((8, 8), dtype=np.float32), header=h).writeto(os.path.join(cams, "noseq.fits"))


if __name__ == "__main__":
    main(sys.argv[1])
