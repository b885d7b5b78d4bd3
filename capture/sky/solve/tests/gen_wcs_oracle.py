# Oracle of the gnomonic pixel <-> sky conversion: astropy.wcs built from the same CRPIX, CRVAL
# and CD, evaluated over a frame. Writes wcs_oracle.txt, one line per point:
#   crpix1 crpix2 crval1 crval2 cd11 cd12 cd21 cd22 x y ra_deg dec_deg
# with 0-based pixels x, y (origin 0).
import sys

import numpy as np
from astropy.wcs import WCS

SOLUTIONS = [
    # centre of the frame, plain scale, north up
    (1000.5, 750.5, 83.822, -5.391, -2.5e-4, 0.0, 0.0, 2.5e-4),
    # rotated and mirrored, near RA 0 (the frame crosses 0 h)
    (1000.5, 750.5, 0.05, 20.0, 3.0e-4, 1.2e-4, 1.2e-4, -3.0e-4),
    # just below 24 h, rotated by about 30 degrees
    (1000.5, 750.5, 359.95, -35.0, -2.165e-4, 1.25e-4, 1.25e-4, 2.165e-4),
    # close to the pole, a wide field
    (400.5, 300.5, 150.0, 86.5, -1.5e-3, 2.0e-4, -2.0e-4, -1.5e-3),
    # reference pixel off the frame
    (-200.0, 1800.0, 210.0, -60.0, 1.0e-4, 0.0, 0.0, 1.0e-4),
]


def main():
    out = sys.argv[1]
    lines = []
    for crpix1, crpix2, crval1, crval2, cd11, cd12, cd21, cd22 in SOLUTIONS:
        w = WCS(naxis=2)
        w.wcs.ctype = ["RA---TAN", "DEC--TAN"]
        w.wcs.crpix = [crpix1, crpix2]
        w.wcs.crval = [crval1, crval2]
        w.wcs.cd = np.array([[cd11, cd12], [cd21, cd22]])
        for x in np.linspace(0, 1999, 5):
            for y in np.linspace(0, 1499, 4):
                ra, dec = w.wcs_pix2world([[x, y]], 0)[0]
                lines.append(" ".join(repr(float(v)) for v in
                                      (crpix1, crpix2, crval1, crval2, cd11, cd12, cd21, cd22, x, y, ra, dec)))
    with open(out + "/wcs_oracle.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
