"""Seeded generator of colour INTRA/EXTRA pairs with a known truth per channel, built from the
defocused-star generator of the Roddier tests (roddier/tests/roddier_pair_gen.py, geometric mode).

usage: chromatic_pair_gen.py OUTDIR [--option value ...]

Every channel (blue, green, red) is one instrument (the common terms of --terms plus its own) with
its own wavelength, longitudinal focus shift s (um, relative to the green focus, positive = towards
the EXTRA plane), spherical term Z(4,0) (nm RMS) and lateral disc shift (px, of the channel's disc
in both images). The camera sits at -d (INTRA) and +d (EXTRA) from the green focus, so a channel's
INTRA plane is d + s from its own focus and its EXTRA plane d - s: each channel's image is rendered
by two runs of the generator.

Output in OUTDIR:
- intra.fits, extra.fits: astropy cubes (NAXIS3 = 3, planes red, green, blue; float32);
- intra.png, extra.png: the same as interleaved 8-bit RGB pictures (scaled to 0..250, rounded);
- intra.bin, extra.bin: the planes as H x W x 3 little-endian float64 (blue, green, red);
- mono.fits: the green INTRA plane stored in all three planes (a monochrome frame dressed as RGB);
- gain.fits: the green INTRA plane three times with its own gain, offset and a little noise;
- truth.json: the inputs and per channel the wavelength, shift, spherical and lateral shift.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PAIR_GEN = os.path.join(HERE, "..", "..", "tests", "roddier_pair_gen.py")


def triple(text):
    v = [float(x) for x in text.split(",")]
    if len(v) != 3:
        raise SystemExit("three comma-separated values expected: " + text)
    return v


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--aperture-mm", type=float, default=100)
    p.add_argument("--focal-mm", type=float, default=800)
    p.add_argument("--pixel-um", type=float, default=4)
    p.add_argument("--defocus-mm", type=float, default=1.4)
    p.add_argument("--size", type=int, default=96)
    p.add_argument("--lambda-nm", type=triple, default=[486.1, 546.1, 656.3], help="blue,green,red")
    p.add_argument("--shift-um", type=triple, default=[-60, 0, 45], help="blue,green,red focus rel. green")
    p.add_argument("--spherical-nm", type=triple, default=[24, 12, -8], help="blue,green,red Z(4,0)")
    p.add_argument("--terms", default="", help="n,m,nm;... added to every channel (the common mirror)")
    p.add_argument("--lateral-x", type=triple, default=[0.5, 0, 0], help="blue,green,red disc shift px")
    p.add_argument("--lateral-y", type=triple, default=[-0.3, 0, 0])
    p.add_argument("--level", type=float, default=1000)
    p.add_argument("--background", type=float, default=100)
    p.add_argument("--noise", type=float, default=2.0)
    p.add_argument("--turn-extra", action="store_true", help="EXTRA turned by 180 degrees, as a camera records it")
    p.add_argument("--seed", type=int, default=3)
    return p.parse_args()


def render(a, channel, defocus_mm, tmp):
    out = os.path.join(tmp, "c%d_%g" % (channel, defocus_mm))
    args = [sys.executable, PAIR_GEN, out, "--aperture-mm", str(a.aperture_mm), "--focal-mm", str(a.focal_mm),
            "--pixel-um", str(a.pixel_um), "--wavelength-nm", str(a.lambda_nm[channel]),
            "--defocus-mm", repr(defocus_mm), "--size", str(a.size), "--level", "1",
            "--terms", ";".join(filter(None, ["4,0,%r" % a.spherical_nm[channel], a.terms])), "--seed", str(a.seed + channel)]
    subprocess.run(args, check=True)
    n = a.size
    intra = np.fromfile(os.path.join(out, "intra.bin"), dtype="<f8").reshape(n, n)
    extra = np.fromfile(os.path.join(out, "extra.bin"), dtype="<f8").reshape(n, n)
    return intra, extra


def shifted(img, dx, dy):
    """Bilinear shift of the picture content by (dx, dy) px (edges repeat)."""
    if dx == 0 and dy == 0:
        return img
    n, m = img.shape
    yy, xx = np.mgrid[0:n, 0:m].astype(float)
    sx, sy = np.clip(xx - dx, 0, m - 1), np.clip(yy - dy, 0, n - 1)
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    x1, y1 = np.minimum(x0 + 1, m - 1), np.minimum(y0 + 1, n - 1)
    fx, fy = sx - x0, sy - y0
    return ((1 - fy) * ((1 - fx) * img[y0, x0] + fx * img[y0, x1]) +
            fy * ((1 - fx) * img[y1, x0] + fx * img[y1, x1]))


def main():
    a = parse()
    rng = np.random.default_rng(a.seed)
    os.makedirs(a.out, exist_ok=True)
    planes = {"intra": [None] * 3, "extra": [None] * 3}
    with tempfile.TemporaryDirectory(dir=a.out) as tmp:
        for c in range(3):
            s_mm = a.shift_um[c] * 1e-3
            intra, _ = render(a, c, a.defocus_mm + s_mm, tmp)
            _, extra = render(a, c, a.defocus_mm - s_mm, tmp)
            if a.turn_extra:
                extra = extra[::-1, ::-1]
            dx, dy = a.lateral_x[c], a.lateral_y[c]
            for name, img in (("intra", intra), ("extra", extra)):
                img = shifted(img * a.level, dx, dy) + a.background
                planes[name][c] = img + rng.normal(0, a.noise, img.shape)
    from astropy.io import fits
    from PIL import Image

    top = max(float(p.max()) for v in planes.values() for p in v)
    for name, (b, g, r) in planes.items():
        fits.PrimaryHDU(np.stack([r, g, b]).astype(np.float32)).writeto(
            os.path.join(a.out, name + ".fits"), overwrite=True)
        np.stack([b, g, r], axis=-1).astype("<f8").tofile(os.path.join(a.out, name + ".bin"))
        rgb = np.stack([r, g, b], axis=-1) * (250.0 / top)
        Image.fromarray(np.clip(np.rint(rgb), 0, 255).astype(np.uint8), "RGB").save(os.path.join(a.out, name + ".png"))
    g = planes["intra"][1].astype(np.float32)
    fits.PrimaryHDU(np.stack([g, g, g])).writeto(os.path.join(a.out, "mono.fits"), overwrite=True)
    gain = np.stack([g, 1.7 * g + 40 + rng.normal(0, 0.05, g.shape), 0.6 * g - 10 + rng.normal(0, 0.05, g.shape)])
    fits.PrimaryHDU(gain.astype(np.float32)).writeto(os.path.join(a.out, "gain.fits"), overwrite=True)
    names = ["blue", "green", "red"]
    # The disc edges are the marginal rays: a spherical term c (nm RMS) tilts the rim ray by
    # dW/dr = 12 sqrt(5) c / R, which moves the INTRA and EXTRA rims in opposite senses, so the
    # focus the disc diameters show is s - 2 N f dW/dr (um), relative to green's.
    n_ratio = a.focal_mm / a.aperture_mm

    def edge_bias_um(c):
        return -2 * n_ratio * a.focal_mm * (12 * math.sqrt(5) * a.spherical_nm[c] * 1e-6 / (a.aperture_mm / 2)) * 1e3

    truth = {
        "channels": [{"name": names[c], "lambda_nm": a.lambda_nm[c], "shift_um": a.shift_um[c],
                      "spherical_nm": a.spherical_nm[c],
                      "edge_focus_um": a.shift_um[c] + edge_bias_um(c) - edge_bias_um(1), "lateral_px": [a.lateral_x[c], a.lateral_y[c]]}
                     for c in range(3)],
        "terms": a.terms, "aperture_mm": a.aperture_mm, "focal_mm": a.focal_mm, "pixel_um": a.pixel_um,
        "defocus_mm": a.defocus_mm, "size": a.size, "turn_extra": a.turn_extra, "png_scale": 250.0 / top,
    }
    with open(os.path.join(a.out, "truth.json"), "w") as fh:
        json.dump(truth, fh, indent=1)


main()
