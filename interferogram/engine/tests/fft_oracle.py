"""Reference transforms for the FFT service tests.

usage: fft_oracle.py OUTDIR WxH [WxH ...]
For every shape writes WxH_in.bin (random complex input, seeded by the shape), WxH_fwd.bin
(numpy.fft.fft2) and WxH_inv.bin (numpy.fft.ifft2): H rows of W complex values, row by row,
as little-endian float64 pairs (real, imaginary).
"""
import os
import sys

import numpy as np


def main():
    out = sys.argv[1]
    for shape in sys.argv[2:]:
        w, h = (int(v) for v in shape.split("x"))
        rng = np.random.default_rng(1000 * w + h)
        x = rng.standard_normal((h, w)) + 1j * rng.standard_normal((h, w))
        for suffix, data in (("in", x), ("fwd", np.fft.fft2(x)), ("inv", np.fft.ifft2(x))):
            data.astype("<c16").tofile(os.path.join(out, f"{shape}_{suffix}.bin"))


if __name__ == "__main__":
    main()
