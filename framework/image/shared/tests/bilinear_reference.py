# Bilinear interpolation on seeded 2 x 2 cells by scipy's RegularGridInterpolator (method
# "linear"): prints v00 v01 v10 v11 fx fy value per line, as float.hex.
import numpy as np
from scipy.interpolate import RegularGridInterpolator

rng = np.random.default_rng(51)
for _ in range(200):
    v = rng.normal(0.0, 100.0, (2, 2))
    fx, fy = rng.random(2)
    f = RegularGridInterpolator(([0.0, 1.0], [0.0, 1.0]), v, method="linear")
    value = f([[fy, fx]])[0]  # rows are y, columns x
    print(" ".join(float(x).hex() for x in (v[0, 0], v[0, 1], v[1, 0], v[1, 1], fx, fy, value)))
