#!/usr/bin/python3
"""numpy.median(axis=0) over a stack of FITS frames as float64, for OrvoCalibrationBench: prints
the seconds of the median and the process's peak RSS in MB."""

import resource
import sys
import time

import numpy as np
from astropy.io import fits

stack = np.stack([fits.getdata(name).astype(np.float64) for name in sys.argv[1:]])
start = time.perf_counter()
master = np.median(stack, axis=0)
seconds = time.perf_counter() - start
print("%.3f %.1f" % (seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
