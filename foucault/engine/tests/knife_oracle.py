"""Oracle of the knife-edge routines: scipy's error function on -6..6 and numpy's inverse and
solution of a seeded 4 x 4 system.

Usage: knife_oracle.py FOLDER  (writes FOLDER/knife.json)
"""

import json
import sys

import numpy as np
from scipy.special import erf


def main():
    folder = sys.argv[1]
    x = np.linspace(-6, 6, 1201)
    rng = np.random.default_rng(88)
    a = rng.normal(size=(4, 4)) + 3 * np.eye(4)
    b = rng.normal(size=4)
    out = {
        "erf_x": list(map(float, x)),
        "erf_y": list(map(float, erf(x))),
        "gauss_jordan": {
            "a": list(map(float, a.ravel())),
            "b": list(map(float, b)),
            "inverse": list(map(float, np.linalg.inv(a).ravel())),
            "x": list(map(float, np.linalg.solve(a, b))),
        },
    }
    with open(folder + "/knife.json", "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
