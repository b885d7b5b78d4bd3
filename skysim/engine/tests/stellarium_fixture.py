#!/usr/bin/python3
"""Stellarium star catalogue files written from their header, zone table and record tables, with
the answers of cone queries found by brute force over every record.

Usage: stellarium_fixture.py FOLDER
  FOLDER/sky/stars/hip_gaia3/stars_0_0v0_8.cat   type 0, level 0, magic ...0A, bright stars
  FOLDER/sky/stars/hip_gaia3/stars_1_0v0_8.cat   type 1, level 1, magic ...0B, proper motions
  FOLDER/sky/stars/hip_gaia3/stars_2_0v0_8.cat   type 2, level 2
  FOLDER/sky/stars/hip_gaia3/stars_3_0v0_8.cat   type 2, level 3, faint (brightest 18.0 or fainter)
  FOLDER/sky/stars/hip_gaia3/stars_hip_sp_0v0_8.cat  not a star file (skipped by name)
  FOLDER/bad/*.cat       one fault each (magic, type, level, epoch J2000.0, short, zone counts
                         beyond the file); FOLDER/bad/epoch_ok.cat has the epoch 2457389.5
  FOLDER/grid.tsv        "level index x y z radius" of every zone of levels 0 .. 3, built here
                         from the icosahedron with numpy
  FOLDER/queries.tsv     per cone "ra dec radius maglimit count" (radians), then "ra dec mag sure"
                         per star within radius + 1e-9 (sure = 0 within 1e-9 of the edge)
The date of the proper motions is 2026-06-01 00:00 UTC (TDateTime 46174)."""
import math
import os
import struct
import sys

import numpy as np

MAS = 4.8481368110953594e-9
A, B = 0.85065080835204, 0.5257311121191336
VERTS = np.array([[A, -B, 0], [A, B, 0], [-A, B, 0], [-A, -B, 0], [0, A, -B], [0, A, B],
                  [0, -A, B], [0, -A, -B], [-B, 0, A], [B, 0, A], [B, 0, -A], [-B, 0, -A]])
FACES = [(1, 0, 10), (0, 1, 9), (0, 9, 6), (9, 8, 6), (0, 7, 10), (6, 7, 0), (7, 6, 3), (6, 8, 3),
         (11, 10, 7), (7, 3, 11), (3, 2, 11), (2, 3, 8), (10, 11, 4), (2, 4, 11), (5, 4, 2),
         (2, 8, 5), (4, 1, 10), (4, 5, 1), (5, 9, 1), (8, 9, 5)]
DATE = 46174.0
YEARS = (DATE - 42370.0) / 365.25


def unit(v):
    return v / np.linalg.norm(v)


def triangles(level):
    """The zones of a level as (p, q, s) corner triples, in zone order."""
    tris = [(VERTS[a], VERTS[b], VERTS[c]) for a, b, c in FACES]
    for _ in range(level):
        nxt = []
        for p, q, s in tris:
            pq, qs, sp = unit(p + q), unit(q + s), unit(s + p)
            nxt += [(p, pq, sp), (pq, q, qs), (sp, qs, s), (qs, sp, pq)]
        tris = nxt
    return tris


def centre_radius(p, q, s):
    c = unit(p + q + s)
    return c, math.acos(min(np.clip(np.dot(c, p), -1, 1), np.clip(np.dot(c, q), -1, 1),
                            np.clip(np.dot(c, s), -1, 1)))


def corner_arrays(tris):
    return (np.array([t[0] for t in tris]), np.array([t[1] for t in tris]), np.array([t[2] for t in tris]))


def inside(x, p, q, s):
    """Rows of x inside the triangles (p, q, s) of the same rows: on the side of all three edge
    planes that the triangle's own corners are on (not the antipodes)."""
    o = np.einsum("ij,ij->i", np.cross(p, q), s)
    ok = np.ones(len(x), dtype=bool)
    for a, b in ((p, q), (q, s), (s, p)):
        ok &= np.einsum("ij,ij->i", np.cross(a, b), x) * o >= 0
    return ok


def zones_of(vecs, level, cache):
    """The zone of every star at a level, found by descending from the faces; None where a
    star falls between zones numerically."""
    x = np.array(vecs)
    n = len(x)
    index = np.full(n, -1)
    p, q, s = corner_arrays(cache[0])
    for f in range(19, -1, -1):  # the first face that holds a star wins
        m = inside(x, np.repeat(p[f:f + 1], n, 0), np.repeat(q[f:f + 1], n, 0), np.repeat(s[f:f + 1], n, 0))
        index[m] = f
    for lv in range(1, level + 1):
        p, q, s = corner_arrays(cache[lv])
        child = np.full(n, -1)
        for k in range(3, -1, -1):
            c = np.clip(4 * index + k, 0, len(p) - 1)
            m = inside(x, p[c], q[c], s[c]) & (index >= 0)
            child[m] = c[m]
        index = child
    return [None if i < 0 else int(i) for i in index]


def wrap(x):
    return x - 2 * math.pi * math.floor(x / (2 * math.pi))


def header(magic, typ, level, magmin, epoch):
    return struct.pack("<IiiiiiF".replace("F", "f"), magic, typ, 0, 0, level, magmin, epoch)


def write_cat(path, magic, typ, level, magmin, records, zones, epoch=2457389.0):
    n = 20 * 4 ** level + 1
    per_zone = [[] for _ in range(n)]
    for rec, z in zip(records, zones):
        per_zone[n - 1 if z is None else z].append(rec)
    with open(path, "wb") as f:
        f.write(header(magic, typ, level, magmin, epoch))
        f.write(struct.pack("<%dI" % n, *[len(z) for z in per_zone]))
        for z in per_zone:
            f.write(b"".join(z))


def decode(rec, typ, t):
    """The star of a record by the record tables: (ra, dec, mag, colour)."""
    if typ == 0:
        x = struct.unpack_from("<3i", rec, 8)
        dx = struct.unpack_from("<3i", rec, 20)
        col, mag = struct.unpack_from("<hh", rec, 32)
        p = [float(np.float32(x[i]) / np.float32(2e9)) + t * dx[i] / 1000.0 * MAS for i in range(3)]
        if x[2] == 0 and dx[2] == 0:
            ra, dec = wrap(p[0]), p[1]
        else:
            ra, dec = wrap(math.atan2(p[1], p[0])), math.atan2(p[2], math.hypot(p[0], p[1]))
        return ra, dec, mag / 1000.0, col / 1000.0
    if typ == 1:
        ra, dec, pra, pdec = struct.unpack_from("<4i", rec, 8)
        col, mag = struct.unpack_from("<hh", rec, 24)
        return (wrap(ra * MAS + t * pra / 1000.0 * MAS), dec * MAS + t * pdec / 1000.0 * MAS,
                mag / 1000.0, col / 1000.0)
    b = rec
    ra_v = b[8] | b[9] << 8 | b[10] << 16
    dec_v = b[11] | b[12] << 8 | b[13] << 16
    dec = float(np.float32(dec_v - 3240000) * np.float32(100.0)) * MAS
    return wrap(ra_v * 100.0 * MAS), dec, (20.0 * b[15] + 16000.0) / 1000.0, 0.025 * b[14] - 1.0


def make_stars(rng, count, typ, mag_range):
    recs, vecs = [], []
    for _ in range(count):
        ra = rng.uniform(0, 2 * math.pi)
        dec = math.asin(rng.uniform(-1, 1))
        v = np.array([math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec)])
        mag = rng.uniform(*mag_range)
        col = rng.uniform(-0.4, 2.0)
        if typ == 0:
            x = [int(round(c * 2e9)) for c in v]
            dx = [int(rng.integers(-50000, 50000)) for _ in range(3)]
            rec = bytes(8) + struct.pack("<3i3ihh", *x, *dx, int(col * 1000), int(mag * 1000)) + bytes(12)
        elif typ == 1:
            rec = bytes(8) + struct.pack("<4ihh", int(round(ra / MAS)), int(round(dec / MAS)),
                                         int(rng.integers(-50000, 50000)), int(rng.integers(-50000, 50000)),
                                         int(col * 1000), int(mag * 1000)) + bytes(4)
        else:
            ra_v = int(round(ra / MAS / 100)) % 12960000
            dec_v = int(round(dec / MAS / 100)) + 3240000
            rec = bytes(8) + bytes([ra_v & 255, ra_v >> 8 & 255, ra_v >> 16, dec_v & 255, dec_v >> 8 & 255,
                                    dec_v >> 16, int(rng.integers(0, 120)), int((mag * 1000 - 16000) / 20)])
        recs.append(rec)
        vecs.append(v)
    return recs, vecs


QUERIES = [  # ra, dec, radius in degrees, magnitude limit
    (0.0, 0.0, 8.0, 99.0), (359.0, 10.0, 15.0, 12.0), (120.0, 89.0, 6.0, 99.0), (45.0, -88.0, 10.0, 99.0),
    (200.0, 35.0, 3.0, 99.0), (10.0, -20.0, 25.0, 17.0), (300.0, 60.0, 3.0, 99.0), (80.0, 5.0, 90.0, 9.0),
]


def main(folder):
    rng = np.random.default_rng(7)
    sky = os.path.join(folder, "sky", "stars", "hip_gaia3")
    bad = os.path.join(folder, "bad")
    os.makedirs(sky, exist_ok=True)
    os.makedirs(bad, exist_ok=True)
    cache = [triangles(lv) for lv in range(4)]
    files = [  # name, magic, type, level, star count, magnitudes
        ("stars_0_0v0_8.cat", 0x835F040A, 0, 0, 600, (-1.0, 7.0)),
        ("stars_1_0v0_8.cat", 0x835F040B, 1, 1, 1500, (7.0, 11.0)),
        ("stars_2_0v0_8.cat", 0x835F040A, 2, 2, 2500, (16.0, 18.0)),
        ("stars_3_0v0_8.cat", 0x835F040B, 2, 3, 2500, (18.0, 21.0)),
    ]
    all_stars = []
    for name, magic, typ, level, count, mags in files:
        recs, vecs = make_stars(rng, count, typ, mags)
        zones = zones_of(vecs, level, cache)
        # A few stars in the extra last zone, which a query always reads.
        for i in range(0, count, 97):
            zones[i] = None
        magmin = min(struct.unpack_from("<h", r, 34 if typ == 0 else 26)[0] if typ < 2
                     else 20 * r[15] + 16000 for r in recs)
        write_cat(os.path.join(sky, name), magic, typ, level, magmin, recs, zones)
        all_stars += [decode(r, typ, YEARS) for r in recs]
    with open(os.path.join(sky, "stars_hip_sp_0v0_8.cat"), "wb") as f:
        f.write(b"not a star catalogue")

    recs, vecs = make_stars(rng, 30, 1, (8.0, 9.0))
    zones = zones_of(vecs, 0, cache)
    write_cat(os.path.join(bad, "magic.cat"), 0x835F040C, 1, 0, 8000, recs, zones)
    write_cat(os.path.join(bad, "type.cat"), 0x835F040A, 3, 0, 8000, recs, zones)
    with open(os.path.join(bad, "level.cat"), "wb") as f:
        f.write(header(0x835F040A, 1, 13, 8000, 2457389.0) + bytes(4 * 21))
    write_cat(os.path.join(bad, "epoch2000.cat"), 0x835F040A, 1, 0, 8000, recs, zones, epoch=2451545.0)
    write_cat(os.path.join(bad, "epoch_ok.cat"), 0x835F040A, 1, 0, 8000, recs, zones, epoch=2457389.5)
    write_cat(os.path.join(bad, "cut.cat"), 0x835F040A, 1, 0, 8000, recs, zones)
    with open(os.path.join(bad, "cut.cat"), "r+b") as f:
        f.truncate(os.path.getsize(os.path.join(bad, "cut.cat")) - 1)
    with open(os.path.join(bad, "short.cat"), "wb") as f:
        f.write(header(0x835F040A, 1, 0, 8000, 2457389.0)[:27])
    with open(os.path.join(bad, "counts.cat"), "wb") as f:
        f.write(header(0x835F040A, 1, 0, 8000, 2457389.0))
        f.write(struct.pack("<21I", *([0xFFFFFFFF] * 21)))

    with open(os.path.join(folder, "grid.tsv"), "w") as f:
        for lv in range(4):
            for i, (p, q, s) in enumerate(cache[lv]):
                c, r = centre_radius(p, q, s)
                f.write("%d %d %.17g %.17g %.17g %.17g\n" % (lv, i, c[0], c[1], c[2], r))

    stars = np.array(all_stars)
    with open(os.path.join(folder, "queries.tsv"), "w") as f:
        for qra, qdec, qrad, qmag in QUERIES:
            a, d, r = math.radians(qra), math.radians(qdec), math.radians(qrad)
            c = np.sin(d) * np.sin(stars[:, 1]) + np.cos(d) * np.cos(stars[:, 1]) * np.cos(stars[:, 0] - a)
            dist = np.arccos(np.clip(c, -1, 1))
            idx = np.nonzero((dist <= r + 1e-9) & (stars[:, 2] <= qmag))[0]
            f.write("%.17g %.17g %.17g %.17g %d\n" % (a, d, r, qmag, len(idx)))
            for i in idx:
                f.write("%.17g %.17g %.17g %d\n" % (stars[i, 0], stars[i, 1], stars[i, 2],
                                                  1 if dist[i] <= r - 1e-9 else 0))


if __name__ == "__main__":
    main(sys.argv[1])
