#!/usr/bin/python3
"""A small seeded star database in the solver's tile format, and the answers of cone searches
over it found by brute force over every star with numpy.

Usage: stardb_fixture.py FOLDER
Writes FOLDER/d50_RRTT.1476 (all 1476 tiles, 6-byte records of type 2 with colour bytes),
FOLDER/stars.tsv (every star as stored: ra dec mag colour) and FOLDER/cones.tsv (per cone: ra dec
radius maglimit count, then one line per expected star "ra dec" sorted by ra, dec)."""

import math
import os
import sys

import numpy as np

TILES_PER_RING = [1, 3, 9, 15, 21, 27, 33, 38, 43, 48, 52, 56, 60, 63, 65, 67, 68, 69,
                  69, 68, 67, 65, 63, 60, 56, 52, 48, 43, 38, 33, 27, 21, 15, 9, 3, 1]
TWO_PI = 2 * math.pi


def boundary_deg(j):
    if j <= 0:
        return -90.0
    if j >= 36:
        return 90.0
    return -87.42857143 + float(np.float32(j - 1) * np.float32(5.142857))


def ring_of_dec(dec):
    for r in range(1, 36):
        if math.radians(boundary_deg(r)) >= dec:
            return r
    return 36


def first_tile(ring):
    return 1 + sum(TILES_PER_RING[:ring - 1])


def tile_of(ra, dec):
    r = ring_of_dec(dec)
    n = TILES_PER_RING[r - 1]
    ra = ra - TWO_PI * math.floor(ra / TWO_PI)
    return r, min(n - 1, int(ra * n / TWO_PI))


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(4003)
    count = 12000
    # Uniform on the sphere, plus a crowd near both poles and around RA 0.
    ra = rng.uniform(0, TWO_PI, count)
    dec = np.arcsin(rng.uniform(-1, 1, count))
    extra = 1500
    ra = np.concatenate([ra, rng.uniform(0, TWO_PI, 2 * extra), rng.uniform(-0.1, 0.1, extra) % TWO_PI])
    dec = np.concatenate([dec, np.radians(rng.uniform(84, 89.99, extra)), np.radians(rng.uniform(-89.99, -84, extra)),
                          np.radians(rng.uniform(-10, 10, extra))])
    n = len(ra)
    ra_units = np.minimum((ra * 2 ** 24 / TWO_PI).astype(np.int64), 2 ** 24 - 1)
    dec_units = np.round(dec * 2 ** 23 / (math.pi / 2)).astype(np.int64)
    dec_units = np.clip(dec_units, -2 ** 23 + 1, 2 ** 23 - 1)
    tenths = rng.integers(0, 161, n)
    colour_byte = rng.integers(-100, 101, n)

    star_ra = ra_units * TWO_PI / 2 ** 24
    star_dec = dec_units * (math.pi / 2) / 2 ** 23
    tiles = {}
    for i in range(n):
        tiles.setdefault(tile_of(star_ra[i], star_dec[i]), []).append(i)

    for ring in range(1, 37):
        for k in range(TILES_PER_RING[ring - 1]):
            members = sorted(tiles.get((ring, k), []), key=lambda i: (tenths[i], dec_units[i] >> 16))
            body = bytearray()
            group = None
            for i in members:
                high = int(dec_units[i]) >> 16
                low = int(dec_units[i]) & 0xFFFF
                if group != (tenths[i], high):
                    group = (tenths[i], high)
                    body += bytes([0xFF, 0xFF, 0xFF, high + 128, int(tenths[i]) + 16, 0])
                u = int(ra_units[i])
                body += bytes([u & 0xFF, (u >> 8) & 0xFF, u >> 16, low & 0xFF, low >> 8, int(colour_byte[i]) & 0xFF])
            header = b"Seeded test database, 6-byte records with colour".ljust(108, b" ") + bytes([2, 6])
            name = os.path.join(out, "d50_%02d%02d.1476" % (ring, k + 1))
            with open(name, "wb") as f:
                f.write(header + bytes(body))

    mag = tenths / 10.0
    with open(os.path.join(out, "stars.tsv"), "w") as f:
        for i in range(n):
            f.write("%r\t%r\t%r\t%r\n" % (star_ra[i], star_dec[i], mag[i], colour_byte[i] / 50))

    cones = [
        (0.0, 0.0, math.radians(3), 12.0), (0.02, 0.05, math.radians(4), 16.0),
        (TWO_PI - 0.01, -0.03, math.radians(2.5), 14.0), (1.0, math.pi / 2, math.radians(3), 16.0),
        (4.0, -math.pi / 2, math.radians(2), 16.0), (2.5, math.radians(88.5), math.radians(2), 13.0),
        (5.5, math.radians(-87.0), math.radians(4), 16.0), (3.1, math.radians(45), math.radians(10), 9.5),
        (0.7, math.radians(-30), math.radians(2), 16.0), (6.0, math.radians(60), math.radians(25), 8.0),
        (1.3, math.radians(20), 3.0, 3.0),
    ]
    with open(os.path.join(out, "cones.tsv"), "w") as f:
        for a, d, r, m in cones:
            rr = min(r, math.pi / 2)
            c = np.sin(star_dec) * math.sin(d) + np.cos(star_dec) * math.cos(d) * np.cos(star_ra - a)
            sel = np.nonzero((c >= math.cos(rr)) & (mag <= np.float32(m)))[0]
            sel = sorted(sel, key=lambda i: (star_ra[i], star_dec[i]))
            f.write("%r\t%r\t%r\t%r\t%d\n" % (a, d, r, m, len(sel)))
            for i in sel:
                f.write("%r\t%r\n" % (star_ra[i], star_dec[i]))


if __name__ == "__main__":
    main()
