#!/usr/bin/python3
"""numpy's least squares of an affine lattice, for the cross-check of FitGridAffine.

    affine_oracle.py INPUT OUTPUT

INPUT holds one spot a line: "col row x y". OUTPUT gets one line of six numbers: the origin x,
the column step x, the row step x, the origin y, the column step y, the row step y, from
numpy.linalg.lstsq of x = ox + c csx + r rsx and y = oy + c csy + r rsy.
"""

import sys

import numpy as np


def main(argv):
    data = np.loadtxt(argv[1], ndmin=2)
    a = np.column_stack([np.ones(len(data)), data[:, 0], data[:, 1]])
    px = np.linalg.lstsq(a, data[:, 2], rcond=None)[0]
    py = np.linalg.lstsq(a, data[:, 3], rcond=None)[0]
    with open(argv[2], "w") as f:
        f.write(" ".join(repr(float(v)) for v in list(px) + list(py)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
