"""An independent reader of live-stack state files (".qvstack"), written from the file's table:
little-endian fields, no padding but inside the 56-byte star records.

usage: state_reader.py FILE
Prints "key value..." lines: the header fields, the star counts, the first reference star, the
sums of the four arrays and the isolated count m (-1 when the file ends after the weight sums).
Exits with 2 when the file is shorter than its sizes declare.
"""
import struct
import sys

import numpy as np


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:6] != b"QVSTK1":
        print("magic bad")
        sys.exit(2)
    w, h, p, scale, stacked, rejected = struct.unpack_from("<6i", data, 6)
    total, reffwhm = struct.unpack_from("<2d", data, 30)
    (rpt,) = struct.unpack_from("<q", data, 46)
    bg = struct.unpack_from("<3d", data, 54)
    (noise,) = struct.unpack_from("<d", data, 78)
    a, b, tx, ty = struct.unpack_from("<4d", data, 86)
    (exposure,) = struct.unpack_from("<d", data, 118)
    gain, offset, binx, biny = struct.unpack_from("<4i", data, 126)
    (dateobs,) = struct.unpack_from("<d", data, 142)
    (n,) = struct.unpack_from("<i", data, 150)
    pos = 154
    stars = []
    for i in range(n):
        x, y, peak, flux, hfr, fwhm = struct.unpack_from("<6d", data, pos)
        sat = data[pos + 48]
        stars.append((x, y, peak, flux, hfr, fwhm, sat))
        pos += 56
    sizes = [w * h * p, w * h * p, w * h, w * h]
    arrays = []
    for count in sizes:
        if pos + 4 * count > len(data):
            sys.exit(2)
        arrays.append(np.frombuffer(data, dtype="<f4", count=count, offset=pos).astype(np.float64))
        pos += 4 * count
    m = -1
    if len(data) - pos >= 4:
        (m,) = struct.unpack_from("<i", data, pos)
        pos += 4
        if len(data) - pos < 56 * m:
            m = -1
    print("size", w, h, p, scale)
    print("counters", stacked, rejected, repr(total), repr(reffwhm), rpt)
    print("background", *[repr(v) for v in bg])
    print("noise", repr(noise))
    print("transform", repr(a), repr(b), repr(tx), repr(ty))
    print("reference", repr(exposure), gain, offset, binx, biny, repr(dateobs))
    print("stars", n, *([repr(v) for v in stars[0]] if stars else []))
    print("sums", *[repr(float(arr.sum())) for arr in arrays])
    print("isolated", m)


if __name__ == "__main__":
    main()
