#!/usr/bin/python3
"""The INI files, numbers and pictures of the OrvoIF job controller script.

  if_job_check.py get FILE SECTION KEY    prints a value of an INI file (exit 1 when absent)
  if_job_check.py near A B TOL            exit 0 when |A - B| <= TOL, else prints both
  if_job_check.py strehl RESULT TRUTH TOL the Strehl of RESULT against exp(-(2 pi rms / lambda)^2)
  if_job_check.py phases FILE FINAL       the recorded phases come in the batch order and end FINAL
  if_job_check.py pictures BASE SUFFIX... each BASE_SUFFIX.png opens and is not blank
  if_job_check.py crlf FILE               every line of FILE ends in CR LF
  if_job_check.py rmsline FILE RMS        the "Wavefront RMS:" line shows RMS to one decimal
  if_job_check.py samebutdate A B         the two texts are equal except for their Date line
"""

import configparser
import math
import sys

ORDER = ["loading 0", "analysing 30", "writing 90", "done 100"]


def ini(path):
    parser = configparser.RawConfigParser(strict=False)
    parser.optionxform = str
    with open(path, encoding="utf-8", newline="") as f:
        parser.read_string(f.read())
    return parser


def get(path, section, key):
    parser = ini(path)
    if not parser.has_option(section, key):
        print(f"{path}: no {section}/{key}", file=sys.stderr)
        return 1
    print(parser.get(section, key))
    return 0


def near(a, b, tol):
    if abs(float(a) - float(b)) <= float(tol):
        return 0
    print(f"{a} and {b} differ by more than {tol}")
    return 1


def strehl(result, truth, tol):
    r, t = ini(result), ini(truth)
    rms, wavelength = float(t.get("Truth", "RmsNm")), float(t.get("Truth", "WavelengthNm"))
    expected = math.exp(-((2 * math.pi * rms / wavelength) ** 2))
    return near(r.get("Result", "Strehl"), expected, tol)


def phases(path, final):
    with open(path, encoding="utf-8") as f:
        seen = [line.strip() for line in f if line.strip()]
    if not seen or seen[-1] != final:
        print(f"phases {seen}: the last is not {final}")
        return 1
    at = 0
    for phase in seen:
        if phase not in ORDER or ORDER.index(phase) < at:
            print(f"phases {seen} are not in the order {ORDER}")
            return 1
        at = ORDER.index(phase)
    return 0


def pictures(base, suffixes):
    from PIL import Image

    for suffix in suffixes:
        name = f"{base}_{suffix}.png"
        with Image.open(name) as picture:
            low, high = picture.convert("L").getextrema()
        if low == high:
            print(f"{name} is blank")
            return 1
    return 0


def crlf(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n"):
        print(f"{path} has lines without CR LF")
        return 1
    return 0


def rmsline(path, rms):
    with open(path, encoding="utf-8", newline="") as f:
        lines = [line.strip() for line in f.read().splitlines() if line.strip().startswith("Wavefront RMS:")]
    expected = f"{float(rms):.1f}"
    if not lines or expected not in lines[0].split():
        print(f"{path}: RMS line {lines} does not show {expected}")
        return 1
    return 0


def samebutdate(a, b):
    def lines(path):
        with open(path, encoding="utf-8", newline="") as f:
            return [line for line in f.read().split("\r\n") if not line.startswith("Date")]

    la, lb = lines(a), lines(b)
    if la != lb:
        diff = [(x, y) for x, y in zip(la, lb) if x != y][:5]
        print(f"{a} and {b} differ: {diff} ({len(la)} and {len(lb)} lines)")
        return 1
    return 0


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "get":
        return get(*args)
    if command == "near":
        return near(*args)
    if command == "strehl":
        return strehl(*args)
    if command == "phases":
        return phases(*args)
    if command == "pictures":
        return pictures(args[0], args[1:])
    if command == "crlf":
        return crlf(*args)
    if command == "rmsline":
        return rmsline(*args)
    if command == "samebutdate":
        return samebutdate(*args)
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
