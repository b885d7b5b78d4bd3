"""The files of a generated Roddier pair as a user loads them: runs the seeded pair generator
(roddier/tests/roddier_pair_gen.py) into OUTDIR with the given options and writes its INTRA and
EXTRA images besides as 8-bit PNG, 16-bit PNG and TIFF (tifffile), BMP and JPEG (PIL), plus the
bad inputs of the loading tests: a 3-plane FITS cube, a FITS file holding NaN, a truncated FITS
file, a corrupt PNG, and 2 x 2 and 3 x 3 BMP pictures.

usage: rod_pair_files.py OUTDIR [--extra-pad N] [generator options ...]
--extra-pad N: the EXTRA files get N more pixels on every side (a pair of different sizes).

Picture scaling: 8-bit files hold round(v x 250 / max), 16-bit files round(v x 60000 / max), with
max the largest sample of the pair, so the pictures keep the pair's proportions; scale.json holds
both factors.
"""
import json
import os
import subprocess
import sys

import numpy as np
from astropy.io import fits
from PIL import Image
import tifffile


def main():
    out = sys.argv[1]
    args = sys.argv[2:]
    pad = 0
    if "--extra-pad" in args:
        i = args.index("--extra-pad")
        pad = int(args[i + 1])
        del args[i:i + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    gen = os.path.join(here, "..", "..", "tests", "roddier_pair_gen.py")
    subprocess.run([sys.executable, gen, out] + args, check=True)
    truth = json.load(open(os.path.join(out, "truth.json")))
    size = truth["size"]
    planes = {}
    for name in ("intra", "extra"):
        planes[name] = np.fromfile(os.path.join(out, name + ".bin"), "<f8").reshape(size, size)
    if pad > 0:
        e = planes["extra"]
        planes["extra"] = np.pad(e, pad, mode="constant", constant_values=float(np.median(e[:4, :4])))
        fits.PrimaryHDU(planes["extra"].astype(np.float32)).writeto(os.path.join(out, "extra.fits"), overwrite=True)
    top = max(float(p.max()) for p in planes.values())
    s8, s16 = 250.0 / top, 60000.0 / top
    for name, p in planes.items():
        p8 = np.clip(np.rint(p * s8), 0, 255).astype(np.uint8)
        p16 = np.clip(np.rint(p * s16), 0, 65535).astype(np.uint16)
        Image.fromarray(p8, "L").save(os.path.join(out, name + "8.png"))
        Image.fromarray(p16).save(os.path.join(out, name + "16.png"))
        tifffile.imwrite(os.path.join(out, name + "16.tif"), p16)
        Image.fromarray(p8, "L").convert("RGB").save(os.path.join(out, name + ".bmp"))
        Image.fromarray(p8, "L").convert("RGB").save(os.path.join(out, name + ".jpg"), quality=95)
    cube = np.stack([planes["intra"], planes["intra"] * 0.5, planes["intra"] * 0.25]).astype(np.float32)
    fits.PrimaryHDU(cube).writeto(os.path.join(out, "cube.fits"), overwrite=True)
    nan = planes["intra"].astype(np.float32)
    nan[10:20, 10:20] = np.nan
    fits.PrimaryHDU(nan).writeto(os.path.join(out, "nan.fits"), overwrite=True)
    whole = open(os.path.join(out, "intra.fits"), "rb").read()
    open(os.path.join(out, "truncated.fits"), "wb").write(whole[: 2880 + 1000])
    png = open(os.path.join(out, "intra8.png"), "rb").read()
    open(os.path.join(out, "corrupt.png"), "wb").write(png[:60] + b"\x00" * 200 + png[260:])
    for n in (2, 3):
        Image.fromarray(np.full((n, n, 3), 200, np.uint8), "RGB").save(os.path.join(out, "tiny%d.bmp" % n))
    json.dump({"s8": s8, "s16": s16}, open(os.path.join(out, "scale.json"), "w"))


main()
