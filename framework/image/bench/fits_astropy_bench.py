#!/usr/bin/python3
"""Times astropy reading the FITS benchmark file, for comparison with FitsSimpleBench.

Usage: fits_astropy_bench.py [FILE]. Without FILE a seeded 6248 x 4176 BITPIX 16 file (unsigned
samples, BZERO 32768, as FitsSimpleBench writes) is written by astropy into the temporary folder.
Reports the best and median of several reads, both as astropy returns the data (uint16) and
converted to float64 planes as our reader returns them.
"""

import os
import statistics
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits

REPEATS = 7


def bench_file():
    if len(sys.argv) > 1:
        return sys.argv[1], False
    rng = np.random.default_rng(6248)
    data = (rng.integers(0, 4096, size=(4176, 6248)) + 1000).astype(np.uint16)
    fd, name = tempfile.mkstemp(suffix=".fits")
    os.close(fd)
    fits.PrimaryHDU(data).writeto(name, overwrite=True)
    return name, True


def timed(read):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        read()
        times.append((time.perf_counter() - start) * 1000.0)
    return min(times), statistics.median(times)


def main():
    name, owned = bench_file()
    try:
        native = timed(lambda: fits.getdata(name, memmap=False))
        as_double = timed(lambda: np.asarray(fits.getdata(name, memmap=False), dtype=np.float64))
        print(f"astropy getdata (uint16):          best {native[0]:8.1f} ms, median {native[1]:8.1f} ms")
        print(f"astropy getdata + float64 planes:  best {as_double[0]:8.1f} ms, median {as_double[1]:8.1f} ms")
    finally:
        if owned:
            os.remove(name)


if __name__ == "__main__":
    main()
