"""Reference transforms of the complex-math tests (numpy.fft).

usage: fft_oracle.py OUTDIR SHAPE [SHAPE ...]
A shape "WxH" is a 2-D array of H rows of W values, "N" a 1-D array of N values. For each shape
writes SHAPE_in.bin (seeded random complex input), SHAPE_fwd.bin (numpy.fft.fft2 or fft: sign -1,
unscaled) and SHAPE_inv.bin (ifft2 or ifft: sign +1, scaled by 1/size), as little-endian complex128
in row-major order.
"""
import os
import sys

import numpy as np


def main():
    out = sys.argv[1]
    for shape in sys.argv[2:]:
        dims = [int(v) for v in shape.split("x")]
        rng = np.random.default_rng(sum(d * 1000 ** i for i, d in enumerate(dims)))
        size = tuple(reversed(dims))
        x = rng.standard_normal(size) + 1j * rng.standard_normal(size)
        fwd, inv = (np.fft.fft2(x), np.fft.ifft2(x)) if len(dims) == 2 else (np.fft.fft(x), np.fft.ifft(x))
        for suffix, data in (("in", x), ("fwd", fwd), ("inv", inv)):
            data.astype("<c16").tofile(os.path.join(out, f"{shape}_{suffix}.bin"))


if __name__ == "__main__":
    main()
