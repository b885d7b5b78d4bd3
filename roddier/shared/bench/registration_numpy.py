"""The integer shift search of the registration benchmark by an FFT cross-correlation in numpy:
the same 512^2 scene pair and gradient magnitudes, the interior of INTRA (margin 43) correlated
with EXTRA over every shift of +-40 px at once. The normalisation by the moving window's variance
of EXTRA is left out (a plain cross-correlation finds the peak, not the Pearson value), so this is
the lower bound of what a transform costs. Prints the best of five timings in ms and the shift."""
import time

import numpy as np


def scene(n, cx, cy, r, seed):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:n, 0:n].astype(float)
    d = np.hypot(xx - cx, yy - cy)
    px, py = xx - cx + 0.3 * r, yy - cy - 0.2 * r
    lit = np.clip(r + 0.5 - d, 0, 1) * (1 + 0.4 * np.exp(-(px * px + py * py) / (0.02 * r * r)))
    return 100 + 1000 * lit + rng.normal(0, 10, (n, n))


def gradient(img):
    g = np.zeros_like(img)
    gx = 0.5 * (img[1:-1, 2:] - img[1:-1, :-2])
    gy = 0.5 * (img[2:, 1:-1] - img[:-2, 1:-1])
    g[1:-1, 1:-1] = np.hypot(gx, gy)
    return g


n, m = 512, 40
ga = gradient(scene(n, 255.5, 255.5, 180, 2))
gb = gradient(scene(n, 249.1, 259.2, 180, 3))


def search():
    k = m + 3
    a = np.zeros((n, n))
    a[k:n - k, k:n - k] = ga[k:n - k, k:n - k] - ga[k:n - k, k:n - k].mean()
    c = np.fft.irfft2(np.fft.rfft2(a) * np.conj(np.fft.rfft2(gb - gb.mean())), s=(n, n))
    # c[dy, dx] = sum a(x, y) b(x - dx, y - dy) with the shifts wrapped.
    shifts = np.arange(-m, m + 1)
    window = c[np.ix_(shifts % n, shifts % n)]
    iy, ix = np.unravel_index(np.argmax(window), window.shape)
    return shifts[ix], shifts[iy]


times = []
for _ in range(5):
    t0 = time.perf_counter()
    dx, dy = search()
    times.append((time.perf_counter() - t0) * 1000)
print(f"numpy FFT cross-correlation, 512^2, +-{m} px: {min(times):.1f} ms, shift ({dx}, {dy})")
