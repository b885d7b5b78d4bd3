#!/usr/bin/python3
"""Oracles of the sky renderer's tests. Offline: astropy's IERS download is switched off.

  skysim_oracle.py wcs HEADER POINTS [HEADER POINTS ...]   HEADER: FITS cards (80 characters each, no END needed);
      POINTS: lines "p2w px py ra dec" (0-based FITS pixel, degrees expected) and
      "w2p ra dec px py". Prints per pair the largest sky error in arcseconds ("skyN") and pixel error in pixels ("pixN").
  skysim_oracle.py fits FILE OUT       Reads FILE with astropy; writes the data as float64 to OUT
      (FITS row order) and prints "KEY=value" lines of chosen cards.
  skysim_oracle.py sep RAW W H SIGMA OUT  RAW: float32 image, background already removed, row 0
      at the top; finds sources with sep and writes "x y flux" lines (windowed centroids, flux in
      a circle of 8 SIGMA)."""

import math
import sys
import warnings

import numpy as np

warnings.simplefilter("ignore")


def wcs_check(header_file, points_file):
    from astropy.utils import iers
    iers.conf.auto_download = False
    from astropy.io import fits
    from astropy.wcs import WCS
    from astropy.coordinates import SkyCoord
    import astropy.units as u

    text = open(header_file).read()
    header = fits.Header.fromstring(text)
    w = WCS(header)
    # EQUINOX 2000 makes the frame FK5: compare in that frame, not in ICRS (they differ by ~20 mas).
    from astropy.wcs.utils import wcs_to_celestial_frame
    frame = wcs_to_celestial_frame(w)
    sky_err = 0.0
    pix_err = 0.0
    for line in open(points_file):
        f = line.split()
        if f[0] == "p2w":
            px, py, ra, dec = map(float, f[1:])
            c = w.pixel_to_world(px, py)
            sky_err = max(sky_err, c.separation(SkyCoord(ra * u.deg, dec * u.deg, frame=frame)).arcsec)
        else:
            ra, dec, px, py = map(float, f[1:])
            x, y = w.world_to_pixel(SkyCoord(ra * u.deg, dec * u.deg, frame=frame))
            pix_err = max(pix_err, math.hypot(float(x) - px, float(y) - py))
    return sky_err, pix_err


def fits_read(name, out):
    from astropy.io import fits
    with fits.open(name) as h:
        d = h[0].data.astype(np.float64)
        d.tofile(out)
        for key in ("BITPIX", "NAXIS1", "NAXIS2", "ROWORDER", "IMAGETYP", "CTYPE1", "CD2_2", "EGAIN", "OBJECT"):
            if key in h[0].header:
                print("%s=%s" % (key, h[0].header[key]))


def sep_find(raw, width, height, sigma, out):
    import sep
    data = np.fromfile(raw, dtype=np.float32).reshape(int(height), int(width)).astype(np.float64)
    sigma = float(sigma)
    objs = sep.extract(data, 5.0, err=1.0, minarea=3, deblend_cont=1.0)
    x, y = objs["x"], objs["y"]
    xw, yw, flag = sep.winpos(data, x, y, np.full(len(x), sigma))
    flux, _, _ = sep.sum_circle(data, xw, yw, 8 * sigma, subpix=5)
    with open(out, "w") as f:
        for i in range(len(x)):
            f.write("%r %r %r\n" % (xw[i], yw[i], flux[i]))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "wcs":
        pairs = sys.argv[2:]
        for n in range(0, len(pairs), 2):
            sky, pix = wcs_check(pairs[n], pairs[n + 1])
            print("sky%d %.6g" % (n // 2, sky))
            print("pix%d %.6g" % (n // 2, pix))
    elif cmd == "fits":
        fits_read(sys.argv[2], sys.argv[3])
    elif cmd == "sep":
        sep_find(*sys.argv[2:7])
