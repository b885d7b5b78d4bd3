#!/usr/bin/python3
"""Seeded calibration frames (FITS, astropy) and a numpy reference of the masters and of the
calibrated planes, computed straight from the formulas, written into the folder given.

Reference files: NAME.ref.f64 = height and width as two little-endian uint32, then float64
samples row by row. ref.txt holds the scalar results as NAME=value lines.

Formulas: master of 1 frame = the frame; of 2 = their mean; of 3 or more = the per-pixel median of
the values in single precision (numpy's median of float32 data: for an even count the mean of the
two middle values in float32). Flat level = median of the finite samples (every sample here: the
frames are small). Each flat is reduced by the flat-dark master and divided by its own level, the
normalised flats are combined and divided by the level again, values below 0.05 become 1. Image:
S = B + k (D - B), k = (t_image - t_bias) / (t_dark - t_bias) unless the exposures agree within 2 %;
v = max(0, (v - S) / F + m) with m the sampled median of S (every sample; index rounded half to
even), pixels at or above 0.995 x saturation kept.
"""

import os
import struct
import sys

import numpy as np
from astropy.io import fits

SEED = 1120
W, H = 64, 48


def write_frame(path, data, **cards):
    hdu = fits.PrimaryHDU(data)
    for key, value in cards.items():
        hdu.header[key] = value
    hdu.writeto(path, overwrite=True)


def save_ref(path, plane):
    plane = np.asarray(plane, dtype="<f8")
    with open(path, "wb") as f:
        f.write(struct.pack("<II", *plane.shape) + plane.tobytes())


def combine(stack):
    stack = np.asarray(stack)
    if len(stack) == 1:
        return stack[0].astype(np.float64)
    if len(stack) == 2:
        return (stack[0].astype(np.float64) + stack[1].astype(np.float64)) / 2
    return np.median(stack.astype(np.float32), axis=0).astype(np.float64)


def flat_level(plane):
    v = np.sort(plane[np.isfinite(plane)].ravel())
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def sampled_median(plane):
    v = np.sort(plane.ravel())
    return v[int(np.round(0.5 * (len(v) - 1)))]  # numpy rounds halves to even


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(SEED)
    y, x = np.mgrid[0:H, 0:W]
    bias_level = 500 + 3 * rng.standard_normal((H, W))
    thermal = 40 + 10 * rng.random((H, W))  # per 60 s
    vignetting = 1 - 0.35 * (((x - W / 2) / W) ** 2 + ((y - H / 2) / H) ** 2)

    # Doubles that are not floats: the masters must not lose them.
    darks = [bias_level + thermal + rng.standard_normal((H, W)) for _ in range(3)]
    for i, d in enumerate(darks):
        write_frame(os.path.join(out, "dark%d.fits" % (i + 1)), d, EXPTIME=60.0)
    biases = [bias_level + rng.standard_normal((H, W)) for _ in range(3)]
    for i, b in enumerate(biases):
        write_frame(os.path.join(out, "bias%d.fits" % (i + 1)), b, EXPTIME=0.0)
    flat_darks = [(bias_level + 0.5 + 0.2 * rng.standard_normal((H, W))).astype(np.float32) for _ in range(2)]
    for i, fd in enumerate(flat_darks):
        write_frame(os.path.join(out, "flatdark%d.fits" % (i + 1)), fd, EXPTIME=1.0)
    flats = []
    for i in range(4):
        f = (bias_level + (20000 + 500 * i) * vignetting + 30 * rng.standard_normal((H, W))).astype(np.float32)
        f[0, :3] = bias_level[0, :3]  # dead pixels: normalised to about 0, replaced by 1
        flats.append(f)
        write_frame(os.path.join(out, "flat%d.fits" % (i + 1)), f, EXPTIME=1.0)
    light = bias_level + 0.5 * thermal + 8000 * vignetting + 20 * rng.standard_normal((H, W))
    light[10, 10] = 65500  # saturated: kept
    write_frame(os.path.join(out, "light30.fits"), light, EXPTIME=30.0)
    write_frame(os.path.join(out, "light59.fits"), light, EXPTIME=59.0)

    # Camera frames: unsigned 16-bit integers (held as 16-bit words while a master is built).
    for i in range(4):
        frame = np.clip(np.round(bias_level + thermal + 5 * rng.standard_normal((H, W))), 0, 65535)
        hdu = fits.PrimaryHDU(frame.astype(np.uint16))
        hdu.header["EXPTIME"] = 60.0
        hdu.writeto(os.path.join(out, "udark%d.fits" % (i + 1)), overwrite=True)

    # Faulty inputs.
    write_frame(os.path.join(out, "dark_small.fits"), darks[0][:24, :32], EXPTIME=60.0)
    write_frame(os.path.join(out, "dark_colour.fits"), np.stack([darks[0]] * 3), EXPTIME=60.0)
    write_frame(os.path.join(out, "dark_noexp.fits"), darks[0])
    write_frame(os.path.join(out, "flat_black.fits"), np.zeros((H, W), dtype=np.float32))
    with open(os.path.join(out, "dark_text.fits"), "w") as f:
        f.write("not a FITS file\n" * 300)

    dark_m = combine(darks)
    bias_m = combine(biases)
    fd_m = combine(flat_darks)
    normalised = [(f.astype(np.float64) - fd_m) / flat_level(f.astype(np.float64) - fd_m) for f in flats]
    flat_m = combine(normalised)
    flat_m = flat_m / flat_level(flat_m)
    bad = np.isnan(flat_m) | (flat_m < 0.05)
    flat_m[bad] = 1
    save_ref(os.path.join(out, "dark.ref.f64"), dark_m)
    save_ref(os.path.join(out, "bias.ref.f64"), bias_m)
    save_ref(os.path.join(out, "flat.ref.f64"), flat_m)

    def calibrate(image, k, use_flat=True):
        s = bias_m + k * (dark_m - bias_m)
        m = sampled_median(s)
        f = flat_m if use_flat else 1
        v = np.maximum(0, (image - s) / f + m)
        keep = ~(image < 0.995 * 65535)
        v[keep] = image[keep]
        return v

    save_ref(os.path.join(out, "light30.ref.f64"), calibrate(light, (30 - 0) / (60 - 0)))
    save_ref(os.path.join(out, "light59.ref.f64"), calibrate(light, 1.0))
    with open(os.path.join(out, "ref.txt"), "w") as f:
        f.write("FlatBadPixels=%d\n" % int(bad.sum()))


if __name__ == "__main__":
    main()
