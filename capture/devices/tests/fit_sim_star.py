# Fits a 2-D Gaussian plus a constant to one star of a FITS frame and prints
# "sigma_x sigma_y electrons" (electrons: the Gaussian's volume divided by the gain factor).
# Arguments: FITS file, star x, star y (0-based pixels), half window, gain factor.
import sys

import numpy as np
from astropy.io import fits
from scipy.optimize import curve_fit


def main():
    name, x, y, half, g = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    data = fits.getdata(name).astype(np.float64)
    x0, y0 = max(int(round(x)) - half, 0), max(int(round(y)) - half, 0)
    cut = data[y0:int(round(y)) + half + 1, x0:int(round(x)) + half + 1]
    yy, xx = np.mgrid[0:cut.shape[0], 0:cut.shape[1]]

    def model(p, a, cx, cy, sx, sy, c):
        px, py = p
        return a * np.exp(-((px - cx) ** 2 / (2 * sx * sx) + (py - cy) ** 2 / (2 * sy * sy))) + c

    start = (cut.max() - np.median(cut), x - x0, y - y0, 3.0, 3.0, np.median(cut))
    p, _ = curve_fit(model, (xx.ravel(), yy.ravel()), cut.ravel(), p0=start, maxfev=20000)
    a, sx, sy = p[0], abs(p[3]), abs(p[4])
    print(sx, sy, 2 * np.pi * a * sx * sy / g)


main()
