#!/usr/bin/python3
"""FITS peers for the writer's tests.

  verify FILE   runs fitsverify and prints its report
  read FILE     astropy: prints OBJECT and STACKN, then every pixel of data[row][col] in row
                order as float.hex of the float32 value ("nan" for NaN)
"""
import math
import subprocess
import sys
import warnings


def main():
    if sys.argv[1] == "verify":
        run = subprocess.run(["fitsverify", sys.argv[2]], capture_output=True, text=True, timeout=60)
        print(run.stdout + run.stderr)
        return
    from astropy.io import fits
    warnings.simplefilter("error")
    with fits.open(sys.argv[2]) as hdul:
        hdu = hdul[0]
        print("OBJECT=" + hdu.header["OBJECT"])
        print("STACKN=" + str(hdu.header["STACKN"]))
        assert hdu.data.dtype.kind == "f" and hdu.data.dtype.itemsize == 4
        for row in hdu.data:
            for v in row:
                print("nan" if math.isnan(v) else float(v).hex())


if __name__ == "__main__":
    main()
