# Column values of a histogram by the painter's binning, computed with numpy: argv holds the
# counts file, the shift, the full scale, the range and the width; prints one value a line.
import sys
import numpy as np

counts = np.loadtxt(sys.argv[1], dtype=np.float64)
shift, full, rng, width = float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
o = int(np.floor(shift * full + 0.5))
x = np.arange(width, dtype=np.float64)
lo = np.floor(x / width * rng + 0.5).astype(np.int64)
hi = np.maximum(np.floor((x + 1) / width * rng + 0.5).astype(np.int64) - 1, lo)
cum = np.concatenate([[0.0], np.cumsum(counts)])
a = np.maximum(lo - o, 0)
b = np.minimum(hi - o, len(counts) - 1)
sums = np.where(b >= a, cum[np.clip(b + 1, 0, len(counts))] - cum[np.clip(a, 0, len(counts))], 0.0)
for v in np.log1p(sums):
    print("%.12g" % v)
