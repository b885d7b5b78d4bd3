#!/usr/bin/python3
"""For each FITS file: fitsverify's error and warning counts, then (astropy) the calibration
cards and the first pixel of the first written row.  Prints "FILE errors warnings" and
"KEY=value" lines."""
import re
import subprocess
import sys
import warnings

from astropy.io import fits

warnings.simplefilter("error")
for path in sys.argv[1:]:
    out = subprocess.run(["fitsverify", path], capture_output=True, text=True, timeout=60).stdout
    m = re.search(r"found (\d+) warning\(s\) and (\d+) error\(s\)", out)
    print(path.rsplit("/", 1)[-1], m.group(2) if m else "?", m.group(1) if m else "?")
    with fits.open(path) as hdul:
        h = hdul[0].header
        for key in ("CALKIND", "CALFRAMS", "CALMETH", "CALSIG", "CALSUB", "INSTRUME", "ROWORDER"):
            if key in h:
                print(f"{key}={h[key]}")
        print(f"ROW0={float(hdul[0].data[0][0]):.3f}")
