"""Writes small live-stack state files as fuzz seeds: 1 and 3 planes, with and without the
isolated-star list at the end.

usage: make_state_seeds.py FOLDER
"""
import os
import struct
import sys


def star(x, y):
    return struct.pack("<6d", x, y, 100.0, 5000.0, 2.1, 4.0) + bytes([0]) + bytes(7)


def state(w, h, p, isolated):
    head = b"QVSTK1" + struct.pack("<6i", w, h, p, 1, 3, 1)
    head += struct.pack("<2dq", 60.0, 3.5, 12)
    head += struct.pack("<3dd", 1000.0, 900.0, 800.0, 10.0)
    head += struct.pack("<4d", 1.0, 0.0, 2.5, -1.5)
    head += struct.pack("<d4id", 20.0, 100, 10, 1, 1, 46000.5)
    stars = [star(3.0 + i, 4.0 + i) for i in range(3)]
    body = struct.pack("<i", len(stars)) + b"".join(stars)
    n = w * h
    body += struct.pack("<%df" % (n * p), *([1000.0] * (n * p)))
    body += struct.pack("<%df" % (n * p), *([50.0] * (n * p)))
    body += struct.pack("<%df" % n, *([3.0] * n))
    body += struct.pack("<%df" % n, *([3.0] * n))
    if isolated:
        body += struct.pack("<i", 2) + star(1.0, 1.0) + star(2.0, 2.0)
    return head + body


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for p in (1, 3):
        for iso in (False, True):
            name = os.path.join(folder, "state_p%d_%s.qvstack" % (p, "iso" if iso else "plain"))
            with open(name, "wb") as f:
                f.write(state(4, 3, p, iso))


if __name__ == "__main__":
    main()
