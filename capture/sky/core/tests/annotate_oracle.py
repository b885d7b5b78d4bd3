#!/usr/bin/python3
"""Oracles of the frame annotation: pixel positions of sky points through a TAN WCS from
astropy.wcs (world_to_pixel, shifted to 1-based FITS pixels), and golden buffers of the 5 x 7 font
drawn from its glyph table: every character at scales 1 and 2, with a black outline.

Writes wcs.tsv (crpix1 crpix2 crval1 crval2 cd11 cd12 cd21 cd22, then ra dec x y per line) and
font_s1.rgb, font_s2.rgb (raw RGB, width 300 x height 30 and 560 x 40, text at (3, 4))."""
import math
import os
import sys

import numpy as np
from astropy.utils import iers
from astropy.wcs import WCS

iers.conf.auto_download = False

CHARS = " ()+-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ"
GLYPHS = """00 00 00 00 00|00 1C 22 41 00|00 41 22 1C 00|08 08 3E 08 08|08 08 08 08 08|00 60 60 00 00|
20 10 08 04 02|3E 51 49 45 3E|00 42 7F 40 00|42 61 51 49 46|21 41 45 4B 31|18 14 12 7F 10|27 45 45 45 39|
3C 4A 49 49 30|01 71 09 05 03|36 49 49 49 36|06 49 49 29 1E|00 36 36 00 00|7E 11 11 11 7E|7F 49 49 49 36|
3E 41 41 41 22|7F 41 41 22 1C|7F 49 49 49 41|7F 09 09 01 01|3E 41 41 51 32|7F 08 08 08 7F|00 41 7F 41 00|
20 40 41 3F 01|7F 08 14 22 41|7F 40 40 40 40|7F 02 04 02 7F|7F 04 08 10 7F|3E 41 41 41 3E|7F 09 09 09 06|
3E 41 51 21 5E|7F 09 19 29 46|46 49 49 49 31|01 01 7F 01 01|3F 40 40 40 3F|1F 20 40 20 1F|7F 20 18 20 7F|
63 14 08 14 63|03 04 78 04 03|61 51 49 45 43"""


def font():
    g = [[int(b, 16) for b in item.split()] for item in GLYPHS.replace("\n", "").split("|")]
    assert len(g) == 44
    return dict(zip(CHARS, g))


def render(text, scale, w, h, x, y, colour):
    buf = np.zeros((h, w, 3), np.uint8)
    f = font()
    pixels = []
    for j, ch in enumerate(text):
        cols = f.get(ch.upper(), f[" "])
        for k in range(5):
            for row in range(7):
                if cols[k] >> row & 1:
                    for v in range(scale):
                        for u in range(scale):
                            pixels.append((x + scale * (k + 6 * j) + u, y + scale * row + v))
    for px, py in pixels:  # the black rim first
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                if (dx or dy) and 0 <= px + dx < w and 0 <= py + dy < h:
                    buf[py + dy, px + dx] = 0
    for px, py in pixels:
        if 0 <= px < w and 0 <= py < h:
            buf[py, px] = colour
    return buf.tobytes()


def main():
    out = sys.argv[1]
    text = CHARS[1:] + " x"
    with open(os.path.join(out, "font_s1.rgb"), "wb") as f:
        f.write(render(text, 1, 300, 30, 3, 4, (255, 210, 60)))
    with open(os.path.join(out, "font_s2.rgb"), "wb") as f:
        f.write(render(text[:44], 2, 560, 40, 3, 4, (255, 210, 60)))
    rng = np.random.default_rng(132)
    with open(os.path.join(out, "wcs.tsv"), "w") as f:
        for crval, rot, scale in (((10.0, 41.0), 20.0, 1.0 / 3600), ((359.5, -30.0), 135.0, 2.5 / 3600),
                                  ((200.0, 88.0), -60.0, 10.0 / 3600)):
            w = WCS(naxis=2)
            w.wcs.ctype = ["RA---TAN", "DEC--TAN"]
            w.wcs.crpix = [960.5, 540.5]
            w.wcs.crval = list(crval)
            c, s = math.cos(math.radians(rot)), math.sin(math.radians(rot))
            w.wcs.cd = [[-scale * c, scale * s], [scale * s, scale * c]]
            pts = []
            for _ in range(40):
                x, y = rng.uniform(-200, 2100), rng.uniform(-200, 1300)
                ra, dec = w.wcs_pix2world([[x, y]], 1)[0]
                px, py = w.world_to_pixel_values(ra, dec)
                pts.append((float(ra), float(dec), float(px) + 1, float(py) + 1))
            cd = w.wcs.cd
            f.write("wcs\t%r\t%r\t%r\t%r\t%r\t%r\t%r\t%r\t%d\n" % (960.5, 540.5, crval[0], crval[1], cd[0][0], cd[0][1],
                                                                 cd[1][0], cd[1][1], len(pts)))
            for p in pts:
                f.write("%r\t%r\t%r\t%r\n" % p)


if __name__ == "__main__":
    main()
