"""Fixtures with known truth for the result pictures, the interferogram and the luminance loader.

Writes into the folder given as the first argument:
  lum_<name>.png / .tif  pictures written by PIL and tifffile, and lum_<name>.bin the expected
                         luminance (float64, row-major): each 16-bit channel / 257 in single
                         precision, the Rec. 709 sum in double precision;
  map.bin, mask.bin      a 41 x 37 Zernike map in nm (defocus, astigmatism, coma) with a 30 %
                         obstruction (float64 / uint8);
  ifg_single.bin, ifg_double.bin  the interferogram of that map (defaults, one and two passes);
  stats_map.bin, stats_mask.bin, stats.txt  a map with NaN and infinite pixels and its
                         RMS about the mean, PV, bad and valid counts over the mask.
"""
import sys, os
import numpy as np
from PIL import Image
import tifffile

out = sys.argv[1]
rng = np.random.default_rng(5401)
W, H = 20, 17


def luminance(r, g, b):
    f = lambda c: (c.astype(np.float32) / np.float32(257.0)).astype(np.float64)
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)


def save_lum(name, words_rgb):
    r, g, b = words_rgb
    luminance(r, g, b).astype('<f8').tofile(os.path.join(out, 'lum_%s.bin' % name))


g8 = rng.integers(0, 256, (H, W), dtype=np.uint8)
rgb8 = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
g16 = rng.integers(0, 65536, (H, W), dtype=np.uint16)
rgb16 = rng.integers(0, 65536, (H, W, 3), dtype=np.uint16)
w = lambda a: a.astype(np.uint16) * 257

Image.fromarray(g8, 'L').save(os.path.join(out, 'lum_g8.png'))
save_lum('g8', (w(g8), w(g8), w(g8)))
Image.fromarray(rgb8, 'RGB').save(os.path.join(out, 'lum_rgb8.png'))
save_lum('rgb8', (w(rgb8[..., 0]), w(rgb8[..., 1]), w(rgb8[..., 2])))
Image.fromarray(g16, 'I;16').save(os.path.join(out, 'lum_g16.png'))
save_lum('g16', (g16, g16, g16))
tifffile.imwrite(os.path.join(out, 'lum_g8.tif'), g8)
tifffile.imwrite(os.path.join(out, 'lum_rgb8.tif'), rgb8, photometric='rgb')
tifffile.imwrite(os.path.join(out, 'lum_g16.tif'), g16)
save_lum('g16tif', (g16, g16, g16))
tifffile.imwrite(os.path.join(out, 'lum_rgb16.tiff'), rgb16, photometric='rgb')
save_lum('rgb16', (rgb16[..., 0], rgb16[..., 1], rgb16[..., 2]))
Image.fromarray(np.zeros((100, 2), np.uint8), 'L').save(os.path.join(out, 'small_2x100.png'))
# The smallest pictures that load (3 x 3) and a TIFF two pixels low.
red = np.zeros((3, 3, 3), np.uint8)
red[..., 0] = 255
Image.fromarray(red, 'RGB').save(os.path.join(out, 'small_3x3_red.png'))
tifffile.imwrite(os.path.join(out, 'small_3x3_g16.tif'), np.full((3, 3), 1000, np.uint16))
tifffile.imwrite(os.path.join(out, 'small_100x2.tif'), np.zeros((2, 100), np.uint8))

# Interferogram of a Zernike map with an obstruction.
MW, MH = 41, 37
yy, xx = np.mgrid[0:MH, 0:MW].astype(np.float64)
px, py, pr = 20.3, 17.6, 16.5
rho = np.hypot(xx - px, yy - py) / pr
th = np.arctan2(yy - py, xx - px)
mask = ((rho <= 1) & (rho >= 0.3)).astype(np.uint8)
wmap = 300 * (2 * rho ** 2 - 1) + 80 * rho ** 2 * np.cos(2 * th) + 40 * (3 * rho ** 3 - 2 * rho) * np.cos(th)
wmap.astype('<f8').tofile(os.path.join(out, 'map.bin'))
mask.tofile(os.path.join(out, 'mask.bin'))
ys, xs = np.nonzero(mask)
cx, cy = xs.mean(), ys.mean()
R = np.sqrt(((xs - cx) ** 2 + (ys - cy) ** 2).max())
for name, k in (('single', 1), ('double', 2)):
    u, v = (xx - cx) / R, (yy - cy) / R
    phase = 5.0 * np.pi * (u * np.cos(0.0) + v * np.sin(0.0)) + 2 * np.pi * k * wmap / 632.8 + 0.0
    inten = np.where(mask != 0, 127.5 * (1 + 0.95 * np.cos(phase)), 0.0)
    inten.astype('<f8').tofile(os.path.join(out, 'ifg_%s.bin' % name))

# Statistics with NaN and infinite pixels inside and outside the mask.
SW, SH = 13, 11
smap = rng.normal(50, 20, (SH, SW))
smask = (rng.random((SH, SW)) < 0.7).astype(np.uint8)
smap[2, 3] = np.nan; smask[2, 3] = 1
smap[4, 5] = np.inf; smask[4, 5] = 1
smap[6, 7] = -np.inf; smask[6, 7] = 1
smap[0, 0] = np.nan; smask[0, 0] = 0
smap.astype('<f8').tofile(os.path.join(out, 'stats_map.bin'))
smask.tofile(os.path.join(out, 'stats_mask.bin'))
vals = smap[smask != 0]
bad = int((~np.isfinite(vals)).sum())
good = vals[np.isfinite(vals)]
rms = np.sqrt(((good - good.mean()) ** 2).sum() / good.size)
with open(os.path.join(out, 'stats.txt'), 'w') as f:
    f.write('%.17g %.17g %d %d\n' % (rms, good.max() - good.min(), bad, good.size))
