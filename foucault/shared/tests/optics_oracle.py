"""numpy's FFTs and PSF of seeded inputs for the optics unit.

Usage: optics_oracle.py FOLDER  (writes FOLDER/optics.json)
"""

import json
import sys

import numpy as np


def main():
    folder = sys.argv[1]
    rng = np.random.default_rng(140)
    v = rng.normal(size=512) + 1j * rng.normal(size=512)
    a = rng.normal(size=(16, 16)) + 1j * rng.normal(size=(16, 16))
    # An aberrated map (defocus and coma, nm) on a 128 x 128 disc and its PSF peak ratio with the
    # pupil in the centre of a 512 field.
    n = 128
    y, x = np.mgrid[0:n, 0:n]
    u, w = (x - 63.5) / 64.0, (y - 63.5) / 64.0
    r2 = u * u + w * w
    mask = r2 <= 1
    wave = 80 * (2 * r2 - 1) + 60 * (3 * r2 - 2) * u
    lam = 550.0

    def psf(phase):
        field = np.zeros((512, 512), complex)
        field[192:320, 192:320] = np.where(mask, np.exp(1j * phase), 0)
        return np.abs(np.fft.fft2(field)) ** 2

    ratio = psf(2 * np.pi * wave / lam).max() / psf(np.zeros_like(wave)).max()
    out = {
        "v_re": list(map(float, v.real)), "v_im": list(map(float, v.imag)),
        "fv_re": list(map(float, np.fft.fft(v).real)), "fv_im": list(map(float, np.fft.fft(v).imag)),
        "a_re": list(map(float, a.real.ravel())), "a_im": list(map(float, a.imag.ravel())),
        "fa_re": list(map(float, np.fft.fft2(a).real.ravel())), "fa_im": list(map(float, np.fft.fft2(a).imag.ravel())),
        "wave": list(map(float, wave.ravel())), "mask": [int(b) for b in mask.ravel()], "peak_ratio": float(ratio),
    }
    with open(folder + "/optics.json", "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
