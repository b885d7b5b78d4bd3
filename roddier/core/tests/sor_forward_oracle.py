"""Independent numpy versions of two helpers of the SOR forward correction.

blur DIR: reads DIR/params.json (width, height, sigma) and DIR/image.bin (float64, row major),
writes DIR/blurred.bin: separable Gaussian of radius ceil(4 sigma), rows then columns, zero
outside the image, then scaled to the input's sum.
csv FILE: parses the radial-profile CSV and prints it as JSON (header, radii, four columns).
"""
import json
import math
import os
import sys

import numpy as np


def blur(folder):
    p = json.load(open(os.path.join(folder, "params.json")))
    w, h, g = p["width"], p["height"], p["sigma"]
    img = np.fromfile(os.path.join(folder, "image.bin"), dtype=np.float64).reshape(h, w)
    r = math.ceil(4 * g)
    i = np.arange(-r, r + 1, dtype=np.float64)
    k = np.exp(-0.5 * (i / g) ** 2)
    k /= k.sum()
    rows = np.array([np.convolve(np.pad(row, r), k, mode="valid") for row in img])
    out = np.array([np.convolve(np.pad(col, r), k, mode="valid") for col in rows.T]).T
    if out.sum() > 0:
        out *= img.sum() / out.sum()
    out.astype(np.float64).tofile(os.path.join(folder, "blurred.bin"))


def read_csv(name):
    lines = open(name).read().splitlines()
    header = lines[0].split(",")
    radii, cols = [], [[], [], [], []]
    for line in lines[1:]:
        f = line.split(",")
        assert len(f) == 5, line
        radii.append(int(f[0]))
        for c in range(4):
            cols[c].append(float(f[c + 1]))
    print(json.dumps({"header": header, "radii": radii, "columns": cols}))


if __name__ == "__main__":
    if sys.argv[1] == "blur":
        blur(sys.argv[2])
    else:
        read_csv(sys.argv[2])
