#!/usr/bin/python3
"""Prints the stack cards of a job stack as astropy reads them, one KEY=value per line."""
import sys
import warnings

from astropy.io import fits

warnings.simplefilter("error")
with fits.open(sys.argv[1]) as hdul:
    header = hdul[0].header
    for key in ("STACKN", "STACKMTH", "STACKALN", "STACKREF", "STACKTRL"):
        print(f"{key}={header[key]}")
