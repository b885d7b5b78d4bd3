"""The files of a generated multi-frame series as a user loads them: runs the seeded pair generator
(roddier/tests/roddier_pair_gen.py) once per pair and writes every INTRA and EXTRA image of the
series as a mono FITS file with EXPTIME, plus the other picture forms of the loading tests and the
bad inputs.

usage: mf_series_files.py OUTDIR --defocus D1,D2,... [generator options ...]

Output in OUTDIR:
- i<k>.fits, e<k>.fits: pair k (defocus Dk mm, seed 11 + k), 32-bit float, EXPTIME = 2.5 + k;
- i0_8.png, i0_16.png, i0_16.tif, i0.bmp: INTRA of pair 0 as 8-bit PNG, 16-bit PNG and TIFF,
  and a 24-bit BMP (8-bit files hold round(v x 250 / max), 16-bit round(v x 60000 / max));
- tiny2.bmp, tiny1.bmp (2 x 2 and 1 x 1 pictures), corrupt.png (unreadable), noimage.fits (a
  primary header without data);
- series.json: the defocus list, the truth of the generator (its terms and RMS in nm) and the
  picture scales.
"""
import json
import math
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
    i = args.index("--defocus")
    defocus = [float(v) for v in args[i + 1].split(",")]
    del args[i:i + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    gen = os.path.join(here, "..", "..", "..", "tests", "roddier_pair_gen.py")
    os.makedirs(out, exist_ok=True)
    truth = None
    first = None
    for k, d in enumerate(defocus):
        sub = os.path.join(out, "pair%d" % k)
        subprocess.run([sys.executable, gen, sub, "--defocus-mm", repr(d), "--seed", str(11 + k)] + args,
                       check=True)
        truth = json.load(open(os.path.join(sub, "truth.json")))
        size = truth["size"]
        for name, prefix in (("intra", "i"), ("extra", "e")):
            plane = np.fromfile(os.path.join(sub, name + ".bin"), "<f8").reshape(size, size)
            hdu = fits.PrimaryHDU(plane.astype(np.float32))
            hdu.header["EXPTIME"] = 2.5 + k
            hdu.writeto(os.path.join(out, "%s%d.fits" % (prefix, k)), overwrite=True)
            if first is None:
                first = plane
    top = float(first.max())
    s8, s16 = 250.0 / top, 60000.0 / top
    p8 = np.clip(np.rint(first * s8), 0, 255).astype(np.uint8)
    p16 = np.clip(np.rint(first * s16), 0, 65535).astype(np.uint16)
    Image.fromarray(p8, "L").save(os.path.join(out, "i0_8.png"))
    Image.fromarray(p16).save(os.path.join(out, "i0_16.png"))
    tifffile.imwrite(os.path.join(out, "i0_16.tif"), p16)
    Image.fromarray(p8, "L").convert("RGB").save(os.path.join(out, "i0.bmp"))
    for n in (1, 2):
        Image.fromarray(np.full((n, n, 3), 200, np.uint8), "RGB").save(os.path.join(out, "tiny%d.bmp" % n))
    png = open(os.path.join(out, "i0_8.png"), "rb").read()
    open(os.path.join(out, "corrupt.png"), "wb").write(png[:60] + b"\x00" * 200 + png[260:])
    fits.PrimaryHDU().writeto(os.path.join(out, "noimage.fits"), overwrite=True)
    rms = math.sqrt(sum(t["nm"] ** 2 for t in truth["terms"]))
    json.dump({"defocus": defocus, "terms": truth["terms"], "rms_nm": rms, "s8": s8, "s16": s16},
              open(os.path.join(out, "series.json"), "w"))


main()
