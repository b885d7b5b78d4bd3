#!/usr/bin/python3
"""The ORVOSTARS1 star files, read and predicted independently of the C++ reader and writer.

  orvostars_oracle.py FOLDER
      writes FOLDER/stars.csv: a seeded star list (columns id, ra deg, dec deg, mag, b-v) with
      stars on the ring boundaries, at RA just below 360 and near both poles; every row has a
      magnitude of its own, so a record names its row. Also FOLDER/sexa.tsv: the same kind of
      list with sexagesimal hours and degrees, blank-separated.
  orvostars_oracle.py check TEXT FILE SEPARATOR RACOL DECCOL MAGCOL COLCOL RAUNIT DECUNIT MAGLIMIT
      predicts the file the importer must write from TEXT (the conversion rules computed here:
      half-even rounding, magnitude and colour in single precision, the tile of each star) and
      compares it with FILE byte by byte after reading FILE by its byte tables. Prints "ok N".
  orvostars_oracle.py cones FILE OUT
      a brute-force search over every record of FILE for a table of cones; OUT gets per cone a
      line "ra dec radius maglimit count" (radians) and then one line "ramas decmas sure" per star
      within radius + 1e-9 (sure = 0 for the stars within 1e-9 of the edge).
"""
import math
import os
import struct
import sys

import numpy as np

MAS = 4.8481368110953594e-9
TILES_PER_RING = [1, 3, 9, 15, 21, 27, 33, 38, 43, 48, 52, 56, 60, 63, 65, 67, 68, 69,
                  69, 68, 67, 65, 63, 60, 56, 52, 48, 43, 38, 33, 27, 21, 15, 9, 3, 1]
HEADER = 5924


def boundary_deg(k):
    if k <= 0:
        return -90.0
    if k >= 36:
        return 90.0
    return float(np.float32(k - 1) * np.float32(5.142857)) - 87.42857143


def tile_of(ra, dec):
    ring = 36
    for r in range(1, 36):
        if boundary_deg(r) * math.pi / 180.0 >= dec:
            ring = r
            break
    n = TILES_PER_RING[ring - 1]
    ra = ra - 2 * math.pi * math.floor(ra / (2 * math.pi))
    return 1 + sum(TILES_PER_RING[:ring - 1]) + min(n - 1, int(ra * n / (2 * math.pi)))


def generate(folder):
    rng = np.random.default_rng(20240611)
    rows = []
    # The sky at random: uniform on the sphere.
    for _ in range(6000):
        ra = rng.uniform(0, 360)
        dec = math.degrees(math.asin(rng.uniform(-1, 1)))
        rows.append((ra, dec))
    # Both sides of every ring boundary, the RA just below 360, and the poles.
    for k in range(1, 36):
        b = boundary_deg(k)
        for d in (-1e-7, 0.0, 1e-7):
            rows.append((rng.uniform(0, 360), b + d))
    for dec in (-90.0, -89.9, -89.99, 89.9, 89.99, 90.0, 0.0, 45.0, -45.0):
        rows.append((359.9999999, dec))
        rows.append((0.0, dec))
        rows.append((360.0, dec))
    # Dense patches across RA 0 and around both poles for the small cones.
    for _ in range(600):
        rows.append((rng.uniform(-0.5, 0.5) % 360, rng.uniform(-0.5, 0.5)))
    for pole in (1.0, -1.0):
        for _ in range(1000):
            colat = math.degrees(math.acos(rng.uniform(math.cos(math.radians(1.0)), 1.0)))
            rows.append((rng.uniform(0, 360), pole * (90.0 - colat)))
    with open(os.path.join(folder, "stars.csv"), "w", newline="") as f:
        f.write("id,ra,dec,vmag,bv\n")
        for i, (ra, dec) in enumerate(rows):
            mag = 2.0 + i * 0.001  # unique thousandths: the record names its row
            col = rng.uniform(-0.5, 2.0)
            colour = "" if i % 7 == 0 else ("12.3" if i % 11 == 0 else "%.4f" % col)
            f.write("%d,%.9f,%.9f,%.3f,%s\n" % (i, ra, dec, mag, colour))
    with open(os.path.join(folder, "sexa.tsv"), "w", newline="") as f:
        f.write("# a comment line\n")
        for i in range(400):
            ra_h = rng.uniform(0, 24)
            dec = math.degrees(math.asin(rng.uniform(-1, 1)))
            h = int(ra_h)
            m = int((ra_h - h) * 60)
            s = ((ra_h - h) * 60 - m) * 60
            sign = "-" if dec < 0 else "+"
            ad = abs(dec)
            d = int(ad)
            dm = int((ad - d) * 60)
            ds = ((ad - d) * 60 - dm) * 60
            f.write("%02dh%02dm%06.3fs  %s%02d:%02d:%05.2f\t%.2f\n" % (h, m, s, sign, d, dm, ds, 4 + i * 0.01))


def parse_number(text):
    t = text.strip().replace(",", ".")
    try:
        if t.lower().lstrip("+-") in ("nan", "inf", "infinity") or not t:
            return None
        return float(t)
    except ValueError:
        return None


def parse_sexa(text):
    t = text.strip()
    sign = 1.0
    if t.startswith("-"):
        sign, t = -1.0, t[1:]
    elif t.startswith("+"):
        t = t[1:]
    for ch in (":", "h", "m", "s", "d", "\u00b0", "'", '"'):
        t = t.replace(ch, " ")
    parts = t.split()
    if not parts:
        return None
    p = [0.0, 0.0, 0.0]
    for i, part in enumerate(parts[:3]):
        v = parse_number(part)
        if v is None:
            return None
        p[i] = v
    return sign * (p[0] + p[1] / 60.0 + p[2] / 3600.0)


def round_single(v):
    r = np.rint(np.float32(v) * np.float32(1000.0))
    return int(min(32000.0, max(-32000.0, float(r))))


def predict(text, sep, racol, deccol, magcol, colcol, raunit, decunit, maglimit):
    tiles = [[] for _ in range(1476)]
    with open(text, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        line = line.rstrip("\r")
        if line.startswith("!") or line.startswith("#") or line.startswith(";") or not line.strip():
            continue
        fields = line.split() if sep == "blank" else [x.strip() for x in line.split(sep)]
        try:
            if raunit == "sexa":
                ra = parse_sexa(fields[racol - 1]) * 15.0
            else:
                ra = parse_number(fields[racol - 1]) * (15.0 if raunit == "hours" else 1.0)
            dec = parse_sexa(fields[deccol - 1]) if decunit == "sexa" else parse_number(fields[deccol - 1])
            mag = parse_number(fields[magcol - 1])
        except (TypeError, IndexError):
            continue
        if mag is None or not (0 <= ra <= 360 and abs(dec) <= 90 and -30 <= mag <= 32):
            continue
        ra_rad = (ra - 360.0 * math.floor(ra / 360.0)) * (math.pi / 180.0)
        dec_rad = dec * (math.pi / 180.0)
        if float(np.float32(mag)) > maglimit:
            continue
        colour = None
        if 1 <= colcol <= len(fields):
            c = parse_number(fields[colcol - 1])
            if c is not None and abs(c) < 10:
                colour = c
        rec = struct.pack("<iihh", round(ra_rad / MAS), round(dec_rad / MAS), round_single(mag),
                          -32768 if colour is None else round_single(colour))
        tiles[tile_of(ra_rad, dec_rad) - 1].append(rec)
    total = sum(len(t) for t in tiles)
    return (b"ORVOSTARS1" + bytes(6) + struct.pack("<i", total) +
            struct.pack("<1476i", *[len(t) for t in tiles]) + b"".join(b"".join(t) for t in tiles)), total


def read_file(path):
    """The file by its byte tables: (total, counts, records per tile)."""
    data = open(path, "rb").read()
    assert data[:10] == b"ORVOSTARS1", "magic"
    assert data[10:16] == bytes(6), "reserved bytes not zero"
    total = struct.unpack_from("<i", data, 16)[0]
    counts = struct.unpack_from("<1476i", data, 20)
    assert sum(counts) == total, "tile counts do not add up to the total"
    assert len(data) == HEADER + 12 * total, "size"
    tiles, at = [], HEADER
    for c in counts:
        tiles.append([struct.unpack_from("<iihh", data, at + 12 * j) for j in range(c)])
        at += 12 * c
    return total, tiles


def check(args):
    text, path = args[0], args[1]
    sep = {"tab": "\t", "blank": "blank"}.get(args[2], args[2])
    racol, deccol, magcol, colcol = (int(x) for x in args[3:7])
    raunit, decunit, maglimit = args[7], args[8], float(args[9])
    expected, total = predict(text, sep, racol, deccol, magcol, colcol, raunit, decunit, maglimit)
    got_total, tiles = read_file(path)
    for t, recs in enumerate(tiles, start=1):
        for ra, dec, mag, col in recs:
            assert 0 <= ra <= round(2 * math.pi / MAS) and abs(dec) <= round(math.pi / 2 / MAS), (t, ra, dec)
    actual = open(path, "rb").read()
    if actual != expected:
        at = next(i for i in range(min(len(actual), len(expected))) if actual[i] != expected[i]) \
            if len(actual) == len(expected) else -1
        print("mismatch: sizes %d/%d, first differing byte %d, totals %d/%d" %
              (len(actual), len(expected), at, got_total, total))
        return 1
    print("ok %d" % total)
    return 0


CONES = [  # ra, dec, radius in degrees, magnitude limit
    (0.0, 0.0, 0.1, 99), (359.95, 0.2, 0.5, 99), (0.3, -0.4, 1.0, 99), (180.0, 10.0, 5.0, 99),
    (0.0, 90.0, 0.1, 99), (123.0, 89.5, 0.7, 99), (250.0, -89.5, 1.2, 99), (10.0, -90.0, 0.5, 99),
    (45.0, 60.0, 20.0, 5.0), (300.0, -30.0, 90.0, 99), (0.0, 89.9, 0.1, 99), (200.0, 87.0, 4.0, 99),
    (359.0, -70.0, 30.0, 4.0), (90.0, 0.0, 45.0, 99),
]


def cones(args):
    path, out = args
    _, tiles = read_file(path)
    recs = np.array([r for t in tiles for r in t], dtype=np.float64)
    ra, dec, mag = recs[:, 0] * MAS, recs[:, 1] * MAS, recs[:, 2] / 1000.0
    with open(out, "w") as f:
        for cra, cdec, crad, cmag in CONES:
            a, d, r = math.radians(cra), math.radians(cdec), math.radians(crad)
            c = np.sin(d) * np.sin(dec) + np.cos(d) * np.cos(dec) * np.cos(ra - a)
            dist = np.arccos(np.clip(c, -1, 1))
            keep = (dist <= r + 1e-9) & (mag <= cmag)
            idx = np.nonzero(keep)[0]
            f.write("%.17g %.17g %.17g %.17g %d\n" % (a, d, r, cmag, len(idx)))
            for i in idx:
                f.write("%d %d %d\n" % (recs[i, 0], recs[i, 1], 1 if dist[i] <= r - 1e-9 else 0))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2:]))
    if sys.argv[1] == "cones":
        sys.exit(cones(sys.argv[2:]))
    generate(sys.argv[1])
