#!/usr/bin/python3
"""Checks a simulated frame with astropy and scipy.

Usage: camera_oracle.py FITS STARS [FITS ...]
  FITS: a frame written by the sky core's FITS writer (its WCS, 16-bit samples); further frames
  of the same stars after STARS are checked in the same run, their lines following in order.
  STARS: "ra dec" in degrees (J2000) per line, the catalogue stars of the frame.
Measures every star's centroid (scipy.ndimage.center_of_mass above the local median, in a box),
takes the astropy.wcs pixel of its catalogue place, removes the common shift of the frame (the
median of the differences) and prints "max_residual_px count shift_x shift_y fwhm_px", the FWHM
from a Moffat fit (beta 4.765, scipy.optimize.curve_fit) of the brightest star."""
import sys
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS
from scipy import ndimage, optimize

BETA = 4.765


def moffat(xy, amp, x0, y0, alpha, bg):
    x, y = xy
    return amp * (1 + ((x - x0) ** 2 + (y - y0) ** 2) / alpha ** 2) ** -BETA + bg


def main(fits_name, stars_name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        hdu = fits.open(fits_name)[0]
        wcs = WCS(hdu.header)
    data = hdu.data.astype(np.float64)
    if hdu.header.get("ROWORDER", "TOP-DOWN") == "BOTTOM-UP":
        data = data[::-1]
    stars = np.loadtxt(stars_name, ndmin=2)
    xs, ys = wcs.all_world2pix(stars[:, 0], stars[:, 1], 0)
    h, w = data.shape
    diffs, best = [], None
    for x, y in zip(xs, ys):
        cx, cy = int(round(x)), int(round(y))
        if cx < 8 or cy < 8 or cx >= w - 8 or cy >= h - 8:
            continue
        box = data[cy - 7:cy + 8, cx - 7:cx + 8]
        bg = np.median(data[max(0, cy - 12):cy + 13, max(0, cx - 12):cx + 13])
        sub = np.clip(box - bg, 0, None)
        my, mx = ndimage.center_of_mass(sub)
        diffs.append((cx - 7 + mx - x, cy - 7 + my - y))
        if best is None or sub.sum() > best[0]:
            best = (sub.sum(), cx, cy)
    sums = []
    for x, y in zip(xs, ys):
        cx, cy = int(round(x)), int(round(y))
        if cx < 24 or cy < 24 or cx >= w - 24 or cy >= h - 24:
            sums.append(-1.0)
            continue
        ring = np.concatenate([data[cy - 24:cy - 16, cx - 24:cx + 25].ravel(), data[cy + 17:cy + 25, cx - 24:cx + 25].ravel()])
        # The mean, not the median: the median of whole ADU would be off by up to half an ADU in
        # every pixel of the box.
        sums.append(float((data[cy - 15:cy + 16, cx - 15:cx + 16] - np.mean(ring)).sum()))
    d = np.array(diffs)
    shift = np.median(d, axis=0)
    residual = np.max(np.hypot(*(d - shift).T))
    _, cx, cy = best
    yy, xx = np.mgrid[cy - 7:cy + 8, cx - 7:cx + 8]
    patch = data[cy - 7:cy + 8, cx - 7:cx + 8]
    p0 = (patch.max() - np.median(patch), cx, cy, 2.0, np.median(patch))
    popt, _ = optimize.curve_fit(moffat, (xx.ravel(), yy.ravel()), patch.ravel(), p0=p0, maxfev=20000)
    fwhm = 2 * abs(popt[3]) * np.sqrt(2 ** (1 / BETA) - 1)
    print("%.6f %d %.6f %.6f %.6f" % (residual, len(d), shift[0], shift[1], fwhm))
    print(" ".join("%.3f" % v for v in sums))


if __name__ == "__main__":
    for name in [sys.argv[1]] + sys.argv[3:]:
        main(name, sys.argv[2])
