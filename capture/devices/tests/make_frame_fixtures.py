#!/usr/bin/python3
"""Frame-reader fixtures with a known truth. Usage: make_frame_fixtures.py OUTDIR

FITS files are written by astropy; XISF files by the framework's own independent XISF generator
(framework/image/tests/gen_xisf_fixtures.py). For each case OUTDIR/<name>.expect holds the
expected 16-bit samples (little-endian, pixel-interleaved, top row first), computed here with
numpy from the stored values, and OUTDIR/manifest.tsv one line per case:
  name, width, height, planes, MaxValue, SensorType, BayerOffsetX, BayerOffsetY, BinX, BinY,
  Exposure, Gain, Offset, Temperature ("nan" when unknown)
"""

import os
import sys
import warnings

import numpy as np
from astropy.io import fits

warnings.simplefilter("ignore")
OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../framework/image/tests"))
manifest = []


def expect_samples(values, scale=1.0):
    v = np.nan_to_num(np.asarray(values, dtype=np.float64) * 1.0, nan=0.0, posinf=0.0, neginf=0.0) * scale
    return np.clip(np.rint(np.clip(v, 0, 65535)), 0, 65535).astype("<u2")


def record(name, samples, w, h, planes, maxv=65535, sensor=0, box=0, boy=0, binx=1, biny=1, exposure=0.0, gain=0,
           offset=0, temperature="nan"):
    with open(os.path.join(OUT, name + ".expect"), "wb") as f:
        f.write(np.ascontiguousarray(samples).astype("<u2").tobytes())
    manifest.append("\t".join(str(x) for x in (name, w, h, planes, maxv, sensor, box, boy, binx, biny,
                                               repr(float(exposure)), gain, offset, temperature)))


def write(name, hdu):
    hdu.writeto(os.path.join(OUT, name + ".fits"), overwrite=True, output_verify="ignore")


# Unsigned 16-bit (BZERO 32768) with the capture metadata.
u16 = np.array([[0, 1, 2, 3, 4], [100, 200, 300, 400, 500], [65535, 32768, 32767, 7, 9]], dtype=np.uint16)
hdu = fits.PrimaryHDU(u16)
for k, v in (("EXPTIME", 0.5), ("EXPOSURE", 2.0), ("XBINNING", 2), ("YBINNING", 3), ("GAIN", 139.6),
             ("OFFSET", 21), ("CCD-TEMP", -10.25), ("BAYERPAT", "GBRG"), ("XBAYROFF", 1), ("YBAYROFF", 0),
             ("OBSERVER", "O'Neil")):
    hdu.header[k] = v
write("u16", hdu)
record("u16", u16, 5, 3, 1, sensor=2, box=1, boy=1, binx=2, biny=3, exposure=0.5, gain=140, offset=21,
       temperature="-10.25")

u8 = np.array([[0, 128, 255], [1, 2, 3]], dtype=np.uint8)
hdu = fits.PrimaryHDU(u8)
hdu.header["EXPOSURE"] = 2.0
hdu.header["BAYERPAT"] = "BGGR"
hdu.header["XBAYROFF"] = 1
hdu.header["YBAYROFF"] = 1
write("u8", hdu)
record("u8", u8, 3, 2, 1, maxv=255, sensor=2, box=0, boy=0, exposure=2.0)

i32 = np.array([[-5, 0, 70000, 1234], [65535, 65536, -2147483648, 2147483647]], dtype=np.int32)
write("i32", fits.PrimaryHDU(i32))
record("i32", expect_samples(i32), 4, 2, 1)

# Integers with BSCALE 0.5 and BZERO 100: 100.5 rounds to the even 100.
scaled = np.array([[100, 100.5, 101.5, 16483.5, 0]], dtype=np.float64)
hdu = fits.PrimaryHDU(scaled.copy())  # scale() works in place
hdu.scale("int16", bscale=0.5, bzero=100)
write("scaled16", hdu)
stored = np.rint((scaled - 100) / 0.5)
record("scaled16", expect_samples(stored * 0.5 + 100), 5, 1, 1)

# Float data normalised to 0..1, with NaN and infinity; and float data in ADU.
unit = np.array([[0, 0.25, 0.5, 1.0], [np.nan, 0.1, np.inf, -0.5]], dtype=np.float32)
write("f32unit", fits.PrimaryHDU(unit))
record("f32unit", expect_samples(unit, 65535.0), 4, 2, 1)

adu = np.array([[0, 2.5, 3999.5, 4000], [-3, np.nan, 1234.25, 3.5]], dtype=np.float32)
hdu = fits.PrimaryHDU(adu)
hdu.header["EXPTIME"] = 30.0
hdu.header["BAYERPAT"] = "OTHER"
write("f32adu", hdu)
record("f32adu", expect_samples(adu), 4, 2, 1, exposure=30.0)

# Doubles stored bottom-up: the file's first row is the bottom row.
f64 = np.arange(12, dtype=np.float64).reshape(3, 4) * 100.0
hdu = fits.PrimaryHDU(f64)
hdu.header["ROWORDER"] = "bottom-up"
hdu.header.append(fits.Card.fromstring("EXPTIME =              1.5D+00 / Fortran exponent"))
write("f64bottom", hdu)
record("f64bottom", expect_samples(f64[::-1]), 4, 3, 1, exposure=1.5)

# Three planes: interleaved per pixel in the frame.
rgb = np.arange(3 * 2 * 4, dtype=np.uint16).reshape(3, 2, 4) * 1000
hdu = fits.PrimaryHDU(rgb)
hdu.header["BAYERPAT"] = "RGGB"
write("rgb", hdu)
record("rgb", np.transpose(rgb, (1, 2, 0)), 4, 2, 3, sensor=1)

# XISF through the framework's generator: its truth is in <name>.truth.
from gen_xisf_fixtures import Generator  # noqa: E402

g = Generator(OUT, None)
kw = '<FITSKeyword name="%s" value="%s" comment=""/>'
g.image("x_u32", "UInt32", 5, 3, 1, children=kw % ("XBINNING", "2") + kw % ("EXPOSURE", "12.5"))
g.image("x_f32", "Float32", 4, 3, 1, extra_attrs=(("bounds", "0:4000"),),
        children=kw % ("GAIN", "99.5") + kw % ("CCD-TEMP", "-5.5"))
g.image("x_rgb", "UInt16", 3, 2, 3, color_space="RGB")
g.image("x_cfa", "UInt8", 4, 2, 1,
        children='<ColorFilterArray pattern="GRBG" width="2" height="2"/>' + kw % ("YBINNING", "3"))


def truth(name, shape):
    return np.fromfile(os.path.join(OUT, name + ".truth"), dtype="<f8").reshape(shape)


t = truth("x_u32", (1, 3, 5))
record("x_u32", expect_samples(t[0], 65535.0 / 4294967295.0), 5, 3, 1, binx=2, biny=2, exposure=12.5)
t = truth("x_f32", (1, 3, 4)).astype(np.float32).astype(np.float64)
record("x_f32", expect_samples(t[0], 65535.0 / 4000.0), 4, 3, 1, gain=100, temperature="-5.5")
t = truth("x_rgb", (3, 2, 3))
record("x_rgb", expect_samples(np.transpose(t, (1, 2, 0))), 3, 2, 3, sensor=1)
t = truth("x_cfa", (1, 2, 4))
record("x_cfa", expect_samples(t[0]), 4, 2, 1, maxv=255, sensor=2, box=1, boy=0, binx=1, biny=3)

with open(os.path.join(OUT, "manifest.tsv"), "w") as f:
    f.write("\n".join(manifest) + "\n")
