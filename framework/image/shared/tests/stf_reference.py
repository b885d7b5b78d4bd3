# The automatic stretch of seeded sky images as numpy measures it: samples binned to 0..65535
# (numpy.rint, halves to even), the median bin (element n // 2 of the sorted bins), the median
# absolute deviation in bins (element n // 2 of the sorted distances, at least 1), then the
# shadows and midtones from them. Prints per image: n, the samples, median bin, MAD, shadows,
# midtones; every number as float.hex.
import numpy as np

rng = np.random.default_rng(5151)
target, clip = 0.25, -2.8
for sky, noise, n in ((0.1, 0.01, 20000), (0.02, 0.004, 12001), (0.3, 0.05, 5000)):
    v = rng.normal(sky, noise, n)
    stars = rng.integers(0, n, n // 100)
    v[stars] += rng.uniform(0.2, 0.6, stars.size)
    bins = np.rint(np.clip(v * 65535.0, 0.0, 65535.0)).astype(np.int64)
    med = int(np.sort(bins)[n // 2])
    mad = max(int(np.sort(np.abs(bins - med))[n // 2]), 1)
    level = med / 65535.0
    shadows = min(max(level + clip * 1.4826 * mad / 65535.0, 0.0), 1.0)
    t = (level - shadows) / (1.0 - shadows)
    m = (target - 1.0) * t / ((2.0 * target - 1.0) * t - target)
    midtones = min(max(m, 0.0001), 0.9999)
    print(n, " ".join(float(x).hex() for x in v), float(med).hex(), float(mad).hex(), shadows.hex(), midtones.hex())
