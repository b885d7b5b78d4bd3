"""Reference blurs of the per-plane blur tests (numpy.fft).

usage: blur_oracle.py OUTDIR CASE [CASE ...]
A case "WxH:sxx:syy:sxy" is a seeded random image of H rows of W values, zero-padded to the
smallest 2-3-5-smooth sizes >= W + 32 and H + 32, multiplied in the frequency domain by
exp(-2 pi^2 (sxx fx^2 + syy fy^2 + 2 sxy fx fy)) and cropped back. The covariance is used as
given (callers pass positive semidefinite ones). Writes CASE_in.bin and CASE_out.bin as
little-endian float64, row-major; CASE has ':' replaced by '_'.
"""
import os
import sys

import numpy as np


def smooth235(n):
    n = max(n, 2)
    while True:
        k = n
        for p in (2, 3, 5):
            while k % p == 0:
                k //= p
        if k == 1:
            return n
        n += 1


def main():
    out = sys.argv[1]
    for case in sys.argv[2:]:
        shape, sxx, syy, sxy = case.split(":")
        w, h = (int(v) for v in shape.split("x"))
        sxx, syy, sxy = float(sxx), float(syy), float(sxy)
        rng = np.random.default_rng(w * 1000 + h)
        img = rng.standard_normal((h, w))
        nx, ny = smooth235(w + 32), smooth235(h + 32)
        pad = np.zeros((ny, nx))
        pad[:h, :w] = img
        fx = np.fft.fftfreq(nx)[None, :]
        fy = np.fft.fftfreq(ny)[:, None]
        t = np.exp(-2 * np.pi**2 * (sxx * fx**2 + syy * fy**2 + 2 * sxy * fx * fy))
        res = np.fft.ifft2(np.fft.fft2(pad) * t).real[:h, :w]
        base = os.path.join(out, case.replace(":", "_"))
        img.astype("<f8").tofile(base + "_in.bin")
        res.astype("<f8").tofile(base + "_out.bin")


if __name__ == "__main__":
    main()
