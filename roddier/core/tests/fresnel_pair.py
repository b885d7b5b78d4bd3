"""A defocused star pair by a plain Fresnel propagation, written apart from the DM fit's model and
from the pair generator, as the independent truth of the DM fit's tests.

usage: fresnel_pair.py OUTDIR [--option value ...]

The pupil of radius R carries a beam converging to the focus at f; the wavefront W (nm, Zernike
terms in nm RMS, the suite's normalisation, angle atan2(y, x) with y down) bends each ray by
-grad W. The field in the plane at z = f + delta behind the pupil is the Fresnel integral

    U(x) = integral of A(p) exp(-i k W(p)) exp(-i k p^2 / (2 f)) exp(i k |x - p|^2 / (2 z)) dp,

evaluated directly (a matrix product in x and in y, no FFT grid) at S x S sub-samples of every
pixel and averaged over them. A is the aperture (an annulus when obstructed), taken with the area
share of each pupil cell that lies inside it. Images are in pupil orientation (EXTRA turned back),
each of unit total flux. Optionally each image is blurred by a Gaussian of the seeing (sigma in
px), the EXTRA image is shifted (its star off the frame's centre by the given px), and with
defocus sign -1 the files are swapped (intra.bin holds the plane beyond focus), as a camera that
records the pair in the reversed convention.

Output in OUTDIR: intra.bin, extra.bin (size x size little-endian float64, row 0 at the top) and
truth.json (terms, radius_px of the geometric disc, size).
"""
import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from orvo_optics import disc_radius_px, write_plane, zernike  # noqa: E402


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--aperture-mm", type=float, default=200)
    p.add_argument("--focal-mm", type=float, default=1000)
    p.add_argument("--pixel-um", type=float, default=7.52)
    p.add_argument("--wavelength-nm", type=float, default=550)
    p.add_argument("--defocus-mm", type=float, default=2.2)
    p.add_argument("--obstruction", type=float, default=0)
    p.add_argument("--terms", default="", help="n,m,nm;n,m,nm;...")
    p.add_argument("--size", type=int, default=80)
    p.add_argument("--subsamples", type=int, default=4)
    p.add_argument("--pupil-samples", type=int, default=768)
    p.add_argument("--seeing-px", type=float, default=0, help="Gaussian sigma of the seeing blur, px")
    p.add_argument("--extra-shift-px", default="0,0", help="dx,dy of the EXTRA image, px")
    p.add_argument("--defocus-sign", type=int, default=1)
    return p.parse_args()


def main():
    a = parse()
    terms = [tuple(float(v) for v in t.split(",")) for t in filter(None, a.terms.split(";"))]
    big_r, f, lam = a.aperture_mm / 2, a.focal_mm, a.wavelength_nm * 1e-6
    k = 2 * math.pi / lam
    # Pupil cells across the aperture, and the area share of each inside it (8 x 8 points a cell).
    m_cells = a.pupil_samples
    dp = 2 * big_r / m_cells
    p = (np.arange(m_cells) + 0.5 - m_cells / 2) * dp
    fine = (np.arange(8) + 0.5) / 8 - 0.5
    share = np.zeros((m_cells, m_cells))
    for oy in fine:
        for ox in fine:
            rho = np.hypot(p[None, :] + ox * dp, p[:, None] + oy * dp) / big_r
            share += (rho <= 1) & (rho >= a.obstruction)
    share /= 64
    u, v = np.meshgrid(p / big_r, p / big_r)
    rho, theta = np.hypot(u, v), np.arctan2(v, u)
    w_mm = sum(val * 1e-6 * zernike(int(n), int(m), rho, theta) for n, m, val in terms) if terms else 0 * rho

    size, s = a.size, a.subsamples
    c0 = (size - 1) / 2
    # Sub-sample positions (mm) of the pixels along one axis.
    def positions(shift_px):
        return ((np.arange(size)[:, None] + (np.arange(s)[None, :] + 0.5) / s - 0.5) - c0 - shift_px).ravel() * (
            a.pixel_um * 1e-3)

    def seeing(img):
        if a.seeing_px <= 0:
            return img
        # A periodic convolution: the disc lies well inside the frame, its wrap-around is background.
        fr = np.fft.fftfreq(size)
        g = np.exp(-2 * (math.pi * a.seeing_px) ** 2 * (fr[:, None] ** 2 + fr[None, :] ** 2))
        return np.maximum(np.real(np.fft.ifft2(np.fft.fft2(img) * g)), 0)

    def plane(delta, shift=(0.0, 0.0)):
        z = f + delta
        # The quadratic terms in p of the integrand; the one in x alone drops out of the intensity.
        g = share * np.exp(-1j * k * w_mm + 1j * k * (p[None, :] ** 2 + p[:, None] ** 2) * (1 / z - 1 / f) / 2)
        # The image is turned beyond focus; a shift is of the recorded (turned back) image.
        turn = -1 if delta > 0 else 1
        ex = np.exp(-1j * k * np.outer(positions(turn * shift[0]), p) / z)
        ey = np.exp(-1j * k * np.outer(positions(turn * shift[1]), p) / z)
        field = ey @ g @ ex.T
        img = (np.abs(field) ** 2).reshape(size, s, size, s).mean(axis=(1, 3))
        if delta > 0:  # beyond focus the beam is turned: back to pupil orientation
            img = img[::-1, ::-1]
        img = seeing(img)
        return img / img.sum()

    os.makedirs(a.out, exist_ok=True)
    shift = tuple(float(v) for v in a.extra_shift_px.split(","))
    inside, beyond = -a.defocus_mm, a.defocus_mm
    if a.defocus_sign < 0:
        inside, beyond = beyond, inside
    write_plane(os.path.join(a.out, "intra.bin"), plane(inside))
    write_plane(os.path.join(a.out, "extra.bin"), plane(beyond, shift))
    truth = {
        "terms": [{"n": int(n), "m": int(m), "nm": val} for n, m, val in terms],
        "radius_px": disc_radius_px(big_r, f, a.defocus_mm, a.pixel_um * 1e-3),
        "size": size,
    }
    with open(os.path.join(a.out, "truth.json"), "w") as fh:
        json.dump(truth, fh, indent=1)


main()
