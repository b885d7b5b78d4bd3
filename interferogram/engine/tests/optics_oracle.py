#!/usr/bin/python3
"""Independent figures for the optics tests.

strehl MAPFILE N LAMBDA: MAPFILE holds N*N float64 map values (nm) and N*N uint8 mask cells; the
pupil field is padded to four times its width, and the Strehl ratio is the peak of |FFT|^2 over
the peak of the unaberrated pupil's |FFT|^2.

mtf EPS: the diffraction-limited MTF of an annular pupil (obstruction EPS of the radius) at the
129 frequencies k/128 of the cut-off, from the overlap area of the pupil and its shifted copy, by the
circle-intersection formula (no Fourier transform).
"""
import sys

import numpy as np


def strehl(path, n, wavelength):
    raw = open(path, "rb").read()
    values = np.frombuffer(raw[: n * n * 8], dtype=np.float64).reshape(n, n)
    mask = np.frombuffer(raw[n * n * 8 :], dtype=np.uint8).reshape(n, n).astype(bool)
    field = np.zeros((4 * n, 4 * n), dtype=complex)
    field[:n, :n] = np.where(mask, np.exp(2j * np.pi * values / wavelength), 0)
    perfect = np.zeros_like(field)
    perfect[:n, :n] = mask
    print(repr(np.max(np.abs(np.fft.fft2(field)) ** 2) / np.max(np.abs(np.fft.fft2(perfect)) ** 2)))


def circle_overlap(r1, r2, d):
    """Area shared by two discs of radii r1, r2 whose centres are d apart."""
    if r1 <= 0 or r2 <= 0 or d >= r1 + r2:
        return 0.0
    if d <= abs(r1 - r2):
        return np.pi * min(r1, r2) ** 2
    a1 = r1 * r1 * np.arccos((d * d + r1 * r1 - r2 * r2) / (2 * d * r1))
    a2 = r2 * r2 * np.arccos((d * d + r2 * r2 - r1 * r1) / (2 * d * r2))
    return a1 + a2 - 0.5 * np.sqrt((-d + r1 + r2) * (d + r1 - r2) * (d - r1 + r2) * (d + r1 + r2))


def mtf(eps):
    area = np.pi * (1 - eps * eps)
    for k in range(129):
        d = 2 * k / 128
        shared = (circle_overlap(1, 1, d) - circle_overlap(1, eps, d) - circle_overlap(eps, 1, d)
                  + circle_overlap(eps, eps, d))
        print(repr(shared / area))


if __name__ == "__main__":
    if sys.argv[1] == "strehl":
        strehl(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    else:
        mtf(float(sys.argv[2]))
