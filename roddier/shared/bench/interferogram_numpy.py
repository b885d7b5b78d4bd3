"""numpy of the interferogram formula on the 1024 x 1024 defocus map of RoddierPicturesBench."""
import timeit
import numpy as np

n = 1024
yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
c = 511.5
wmap = 300.0 * ((xx - c) ** 2 + (yy - c) ** 2) / (c * c)
mask = ((xx - c) ** 2 + (yy - c) ** 2) <= c * c


def render():
    ys, xs = np.nonzero(mask)
    cx, cy = xs.mean(), ys.mean()
    r = np.sqrt(((xs - cx) ** 2 + (ys - cy) ** 2).max())
    phase = 5.0 * np.pi * ((xx - cx) / r) + 2 * np.pi * wmap / 632.8
    return np.where(mask, 127.5 * (1 + 0.95 * np.cos(phase)), 0.0)


t = min(timeit.repeat(render, number=1, repeat=7))
print("numpy interferogram 1024^2: %.1f ms" % (t * 1e3))
