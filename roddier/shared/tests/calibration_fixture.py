"""Seeded calibration frames with the masters and calibrated images computed by numpy, for the frame
calibration tests of the Roddier analyser.

usage: calibration_fixture.py OUTDIR

Mono FITS (40 x 32, astropy, float32 data, EXPTIME): dark1..3 (10 s), bias1..2 (0.001 s), flat1..4
(1 s), flatdark1 (1 s), flatdust (three pixels at 3 % of its level); colour FITS (3 planes, NAXIS3 = 3): cdark1..2, cflat1..3; rasters: 16-bit
PNG flats pflat1..3, 8-bit TIFF darks tdark1..2 (tifffile); image.bin and cimage.bin (the images
to calibrate, float64). The expectations (float64 .bin files, H x W, row 0 first):
  exp_full.bin   dark + bias + flat + flat dark, image exposure 5 s (thermal scale of the dark)
  exp_dark.bin   the dark alone, image exposure 10 s
  exp_flatbias.bin  the flats with the bias as their offset
  exp_colour_{r,g,b}.bin  colour dark (mean of two) and colour flat (median of three)
  exp_raster.bin  the PNG flats over the TIFF darks (of the image / 20)
levels.txt: the mean flat levels after the flat dark and after the bias ("%.6g").
The masters follow the unit's rules: one file is the master, two their mean, three or more the
per-pixel median in single precision (mean of the two middle values for an even count); each flat
minus its offset is divided by its own median level, the combined flat by its median again, and
values below 0.05 become 1."""
import os
import sys

import numpy as np
import tifffile
from astropy.io import fits
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(55)
H, W = 32, 40
yy, xx = np.mgrid[0:H, 0:W].astype(float)


def write_fits(name, data, exptime):
    hdu = fits.PrimaryHDU(np.asarray(data, dtype=np.float32))
    hdu.header["EXPTIME"] = exptime
    hdu.writeto(os.path.join(out, name), overwrite=True)
    return np.asarray(data, dtype=np.float32).astype(np.float64)


def save(name, a):
    np.asarray(a, dtype="<f8").tofile(os.path.join(out, name))


def median_master(frames):
    if len(frames) == 1:
        return frames[0]
    if len(frames) == 2:
        return (frames[0] + frames[1]) * 0.5
    stack = np.stack([f.astype(np.float32) for f in frames])
    s = np.sort(stack, axis=0)
    n = len(frames)
    if n % 2:
        return s[n // 2].astype(np.float64)
    return ((s[n // 2] + s[n // 2 - 1]) / np.float32(2)).astype(np.float64)


def level(plane):
    return float(np.median(plane[np.isfinite(plane)]))


flat_levels = []


def flat_master(flats, offset):
    prepared = []
    levels = []
    for f in flats:
        g = f - offset if offset is not None else f.copy()
        levels.append(level(g))
        g = g * (1 / levels[-1])
        prepared.append(g)
    flat_levels.append(sum(levels) / len(levels))
    m = median_master(prepared)
    m = m / level(m)
    return np.where(np.isnan(m) | (m < 0.05), 1.0, m)


def thermal(dark, bias, image):
    if dark > 0 and image > 0 and 0 <= bias < dark and abs(dark - image) > 0.02 * image:
        return max(0.0, image - bias) / (dark - bias)
    return 1.0


vignette = 1 - 0.3 * ((xx - 20) ** 2 + (yy - 16) ** 2) / 400
darks = [write_fits(f"dark{k + 1}.fits", 100 + 0.5 * xx + rng.normal(0, 3, (H, W)), 10.0) for k in range(3)]
biases = [write_fits(f"bias{k + 1}.fits", 80 + rng.normal(0, 2, (H, W)), 0.001) for k in range(2)]
flats = [write_fits(f"flat{k + 1}.fits", 150 + (2000 + 100 * k) * vignette + rng.normal(0, 10, (H, W)), 1.0)
         for k in range(4)]
flatdark = write_fits("flatdark1.fits", 150 + rng.normal(0, 2, (H, W)), 1.0)
# A flat with three dust pixels at 3 % of its level.
dusty = 2000 * vignette
dusty[5, 7] = dusty[20, 30] = dusty[31, 0] = 0.03 * np.median(dusty)
write_fits("flatdust.fits", dusty, 1.0)
image = 90 + 5000 * vignette * np.exp(-((xx - 21) ** 2 + (yy - 15) ** 2) / 90) + rng.normal(0, 5, (H, W))
save("image.bin", image)

dark_m, bias_m = median_master(darks), median_master(biases)
flat_m = flat_master(flats, median_master([flatdark]))
s = thermal(10.0, 0.001, 5.0)
save("exp_full.bin", (image - bias_m - s * (dark_m - bias_m)) / flat_m)
save("exp_dark.bin", image - dark_m)
save("exp_flatbias.bin", (image - bias_m) / flat_master(flats, bias_m))
# The mean flat levels after the offset (flat dark, then bias), as the summary prints them.
with open(os.path.join(out, "levels.txt"), "w") as fh:
    fh.write("%.6g\n%.6g\n" % (flat_levels[0], flat_levels[1]))

# Colour: planar RGB FITS (planes red, green, blue).
cdarks, cflats = [], []
for k in range(2):
    d = np.stack([60 + 10 * c + rng.normal(0, 2, (H, W)) for c in range(3)])
    hdu = fits.PrimaryHDU(d.astype(np.float32))
    hdu.header["EXPTIME"] = 10.0
    hdu.writeto(os.path.join(out, f"cdark{k + 1}.fits"), overwrite=True)
    cdarks.append(d.astype(np.float32).astype(np.float64))
for k in range(3):
    f = np.stack([(1000 + 200 * c + 50 * k) * vignette + rng.normal(0, 5, (H, W)) for c in range(3)])
    hdu = fits.PrimaryHDU(f.astype(np.float32))
    hdu.header["EXPTIME"] = 1.0
    hdu.writeto(os.path.join(out, f"cflat{k + 1}.fits"), overwrite=True)
    cflats.append(f.astype(np.float32).astype(np.float64))
cimage = np.stack([70 + (3000 + 300 * c) * vignette for c in range(3)]) + rng.normal(0, 3, (3, H, W))
save("cimage.bin", cimage)
for c, name in enumerate("rgb"):
    dm = median_master([d[c] for d in cdarks])
    fm = flat_master([f[c] for f in cflats], None)
    save(f"exp_colour_{name}.bin", (cimage[c] - dm) / fm)

# Rasters: grey 16-bit PNG flats, 8-bit TIFF darks; the loader's value is word / 257 in single
# precision, taken as luminance 0.2126 c + 0.7152 c + 0.0722 c.
def luminance(words):
    c = (words.astype(np.float32) / np.float32(257)).astype(np.float64)
    return 0.2126 * c + 0.7152 * c + 0.0722 * c


pflats = []
for k in range(3):
    w16 = np.clip(20000 + 30000 * vignette + rng.normal(0, 200, (H, W)), 0, 65535).astype(np.uint16)
    Image.fromarray(w16, mode="I;16").save(os.path.join(out, f"pflat{k + 1}.png"))
    pflats.append(luminance(w16))
tdarks = []
for k in range(2):
    w8 = np.clip(20 + rng.normal(0, 3, (H, W)), 0, 255).astype(np.uint8)
    tifffile.imwrite(os.path.join(out, f"tdark{k + 1}.tif"), w8)
    tdarks.append(luminance(w8.astype(np.uint16) * 257))
save("exp_raster.bin", (image / 20 - median_master(tdarks)) / flat_master(pflats, None))
