#!/usr/bin/env python3
"""Checks a plain .wft wavefront file line by line: the grid size, W x H sample lines in fixed
notation with 10 decimals, the outline, the optional obstruction, DIAM, ROC, Lambda and the
optional closing marker, every line ending in CR LF. Prints "ok" or the first fault."""
import math
import re
import sys

FIXED = re.compile(r"^-?\d+\.\d{10}$")


def fail(text):
    print(text)
    sys.exit(1)


def number(text, where):
    if not FIXED.match(text):
        fail("%s: not a fixed number with 10 decimals: %r" % (where, text))
    value = float(text)
    if not math.isfinite(value):
        fail("%s: not finite" % where)
    return value


def main(path):
    data = open(path, "rb").read()
    if not data.endswith(b"\r\n"):
        fail("the last line has no CR LF")
    lines = data[:-2].split(b"\r\n")
    if any(b"\n" in l or b"\r" in l for l in lines):
        fail("a line end other than CR LF")
    lines = [l.decode("ascii") for l in lines]
    if len(lines) < 2 or not lines[0].isdigit() or not lines[1].isdigit():
        fail("no grid size")
    w, h = int(lines[0]), int(lines[1])
    if w < 2 or h < 2:
        fail("grid smaller than 2 x 2")
    if len(lines) < 2 + w * h + 4:
        fail("too few lines for %d x %d samples and the header" % (w, h))
    for i in range(w * h):
        number(lines[2 + i], "sample %d" % i)
    rest = lines[2 + w * h:]
    outline = rest.pop(0).split(" ")
    if outline[:2] != ["outside", "ellipse"] or len(outline) != 6:
        fail("no outline line")
    cx, cy, rx, ry = (number(v, "outline") for v in outline[2:])
    if rx != ry or rx <= 1 or not (0 <= cx <= w - 1 and 0 <= cy <= h - 1):
        fail("bad outline")
    if rest and rest[0].startswith("obstruction ellipse "):
        ob = rest.pop(0).split(" ")
        if len(ob) != 6:
            fail("bad obstruction line")
        ox, oy, orx, ory = (number(v, "obstruction") for v in ob[2:])
        if orx != ory or not (0 < orx < rx):
            fail("bad obstruction radius")
    for key in ("DIAM", "ROC", "Lambda"):
        if not rest or not rest[0].startswith(key + " "):
            fail("no %s line" % key)
        value = number(rest.pop(0)[len(key) + 1:], key)
        if key != "ROC" and value <= 0:
            fail("%s not positive" % key)
    if rest and rest[0] == "Do Not use null1":
        rest.pop(0)
    if rest:
        fail("unexpected lines after the header: %r" % rest[:2])
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
