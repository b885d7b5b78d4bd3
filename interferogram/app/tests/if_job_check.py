#!/usr/bin/python3
"""The INI files, numbers and pictures of the OrvoIF job controller script.

  if_job_check.py get FILE SECTION KEY    prints a value of an INI file ("" when missing)
  if_job_check.py near A B TOL            |A - B| <= TOL
  if_job_check.py strehl RESULT TRUTH TOL the Strehl of RESULT against exp(-(2 pi rms / lambda)^2)
  if_job_check.py order FILE FINAL        the recorded phases come in the batch order and end FINAL
  if_job_check.py pictures BASE SUFFIX... each BASE_SUFFIX.png opens and is not blank
  if_job_check.py crlf FILE               every line of FILE ends in CR LF
  if_job_check.py rmsline FILE RMS        the "Wavefront RMS:" line shows RMS to one decimal
  if_job_check.py samebutdate A B         the two texts are equal except for their Date line
  if_job_check.py CHECK ARGS...           one of the checks of testing/job_check.py

A failed check prints its reason and exits 1.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import job_check  # noqa: E402
from job_check import fail, protocol_lines  # noqa: E402

ORDER = ["loading 0", "analysing 30", "writing 90", "done 100"]


def ini(path):
    return job_check.ini(path, strict=False)


def near(a, b, tol):
    if not abs(float(a) - float(b)) <= float(tol):
        fail(f"{a} and {b} differ by more than {tol}")


def strehl(result, truth, tol):
    r, t = ini(result), ini(truth)
    rms, wavelength = float(t.get("Truth", "RmsNm")), float(t.get("Truth", "WavelengthNm"))
    expected = math.exp(-((2 * math.pi * rms / wavelength) ** 2))
    near(r.get("Result", "Strehl"), expected, tol)


def order(path, final):
    with open(path, encoding="utf-8") as f:
        seen = [line.strip() for line in f if line.strip()]
    if not seen or seen[-1] != final:
        fail(f"phases {seen}: the last is not {final}")
    at = 0
    for phase in seen:
        if phase not in ORDER or ORDER.index(phase) < at:
            fail(f"phases {seen} are not in the order {ORDER}")
        at = ORDER.index(phase)


def pictures(base, *suffixes):
    from PIL import Image

    for suffix in suffixes:
        name = f"{base}_{suffix}.png"
        with Image.open(name) as picture:
            low, high = picture.convert("L").getextrema()
        if low == high:
            fail(f"{name} is blank")


def crlf(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n"):
        fail(f"{path} has lines without CR LF")


def rmsline(path, rms):
    with open(path, encoding="utf-8", newline="") as f:
        lines = [line.strip() for line in f.read().splitlines() if line.strip().startswith("Wavefront RMS:")]
    expected = f"{float(rms):.1f}"
    if not lines or expected not in lines[0].split():
        fail(f"{path}: RMS line {lines} does not show {expected}")


def samebutdate(a, b):
    la = [line for line in protocol_lines(a) if not line.startswith("Date")]
    lb = [line for line in protocol_lines(b) if not line.startswith("Date")]
    if la != lb:
        diff = [(x, y) for x, y in zip(la, lb) if x != y][:5]
        fail(f"{a} and {b} differ: {diff} ({len(la)} and {len(lb)} lines)")


if __name__ == "__main__":
    job_check.main(sys.argv, {"near": near, "strehl": strehl, "order": order, "pictures": pictures, "crlf": crlf,
                              "rmsline": rmsline, "samebutdate": samebutdate}, strict=False)
