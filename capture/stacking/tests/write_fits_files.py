#!/usr/bin/python3
"""FITS files written by astropy from raw 16-bit frames, with the header cards a test asks for.
Usage: write_fits_files.py LIST, each line: RAW FITS WIDTH HEIGHT PLANES [KEY=VALUE ...]; a value
in double quotes is a string, "EXPTIME=D:1.5D+01" writes the number with a D exponent as it stands."""
import sys

import numpy as np
from astropy.io import fits

for line in open(sys.argv[1]).read().splitlines():
    parts = line.split("\t")
    raw, out, w, h, planes = parts[0], parts[1], int(parts[2]), int(parts[3]), int(parts[4])
    data = np.fromfile(raw, dtype="<u2").reshape(h, w, planes) if planes > 1 else \
        np.fromfile(raw, dtype="<u2").reshape(h, w)
    if planes > 1:
        data = np.moveaxis(data, 2, 0)
    hdu = fits.PrimaryHDU(data.astype(np.uint16))
    d_cards = {}
    for kv in parts[5:]:
        key, value = kv.split("=", 1)
        if value.startswith("D:"):
            d_cards[key] = value[2:]
            hdu.header[key] = 0.0
        elif value.startswith('"'):
            hdu.header[key] = value.strip('"')
        else:
            hdu.header[key] = float(value)
    hdu.writeto(out, overwrite=True)
    if d_cards:
        raw_bytes = bytearray(open(out, "rb").read())
        for key, text in d_cards.items():
            pos = raw_bytes.find(key.ljust(8).encode() + b"= ")
            raw_bytes[pos + 10:pos + 30] = text.rjust(20).encode()
        open(out, "wb").write(bytes(raw_bytes))
