#!/usr/bin/python3
"""Writes planetarium catalogues with known stars and objects, and the answers a brute-force scan
gives for a table of cone searches.

Layout of the output folder:
  star1, star50, star184, star732, star9537   the same stars in every zone layout (sky.hdr)
  tycho/                                     tyc2idx.dat, tyc2a.dat (bright), tyc2b.dat (faint)
  tree/cat/xhip, tree/cat/gaia/gaia1..2      bright stars to 9.0, Gaia parts for the fainter ones
  tree2/xhip, tree2/tycho2                   no Gaia: Tycho-2 follows xhip
  neb/openngc/ngc.hdr, neb732/big.hdr        nebula catalogues (the second with 732 files)
  cones.tsv                                   per layout and cone: the count, then "ra dec mag" lines
"""
import math
import os
import struct
import sys

import numpy as np

LAYOUTS = [1, 50, 184, 732, 9537]
BANDS = {50: [12, 9, 4], 184: [24, 22, 19, 15, 9, 3], 732: [48, 47, 45, 43, 40, 36, 32, 27, 21, 15, 9, 3]}
BANDS[9537] = BANDS[732]
HEIGHT = {50: 30.0, 184: 15.0, 732: 7.5, 9537: 7.5}
MISSING = 32767
CONES = [  # ra, dec, radius (degrees), magnitude limit, epoch
    (359.9, 0.0, 0.5, 15.0, 2000.0), (0.1, 30.0, 1.0, 12.0, 2025.0), (10.0, 89.5, 1.0, 16.0, 2010.0),
    (200.0, -88.0, 2.5, 16.0, 2030.0), (123.0, 45.0, 3.0, 14.0, 1990.0), (50.0, -20.0, 0.7, 16.0, 2000.0),
    (181.0, 7.4, 0.6, 16.0, 2000.0), (90.0, 89.95, 0.1, 16.0, 2000.0),
]


def header(path, ident, short, long_name, reclen, files, epoch, magmax, units, floatpm, fields):
    """fields: {index: (start 1-based, length, name)}"""
    b = bytearray(1251)
    struct.pack_into("<i", b, 0, 1251)
    b[4:12] = ident.encode()
    b[12:12 + len(short)] = short.encode()
    b[16:16 + len(long_name)] = long_name.encode()
    struct.pack_into("<iidddi", b, 66, reclen, files, 0.0, epoch, magmax, 0)
    struct.pack_into("<i", b, 102, units)
    struct.pack_into("<i", b, 170, 1 if floatpm else 0)
    for i, (pos, length, name) in fields.items():
        struct.pack_into("<i", b, 206 + 4 * (i - 1), pos)
        struct.pack_into("<i", b, 426 + 4 * (i - 1), length)
        if i <= 35:
            b[646 + 11 * (i - 1):646 + 11 * (i - 1) + len(name)] = name.encode()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(b))


STAR_FIELDS = {1: (1, 4, "RA"), 2: (5, 4, "DE"), 3: (9, 0, "mV"), 4: (9, 2, "mV"), 5: (11, 2, "b-v"),
               6: (13, 2, "mB"), 7: (15, 2, "mR"), 9: (17, 4, "pmRA"), 10: (21, 4, "pmDE"), 11: (25, 4, "epoch")}
STAR_RECLEN = 28


def mag16(m):
    return MISSING if m is None else int(round(m * 1000))


def star_record(ra, dec, v, bv, b, r, pmra, pmdec, floatpm, rec_epoch):
    rec = struct.pack("<II", int(round(ra * 3600000)), int(round((dec + 90) * 3600000)))
    rec += struct.pack("<hhhh", mag16(v), mag16(bv), mag16(b), mag16(r))
    if floatpm:
        rec += struct.pack("<ff", pmra, pmdec)
    else:
        rec += struct.pack("<hxxhxx", int(round(pmra * 1000)), int(round(pmdec * 1000)))
    rec += struct.pack("<f", rec_epoch)
    return rec


def zone_of(files, dec):
    n = round(90 / HEIGHT[files])
    return min(max(int(math.floor((dec + 90) / HEIGHT[files])), 0), 2 * n - 1)


def zone_band(files, zone):
    n = round(90 / HEIGHT[files])
    return (zone >= n, zone - n if zone >= n else n - 1 - zone)


def first_region(files, zone):
    north, band = zone_band(files, zone)
    t = BANDS[files]
    return 1 + (0 if north else sum(t)) + sum(t[:band])


def zone_folder(files, zone):
    north, band = zone_band(files, zone)
    edge = band * HEIGHT[files]
    return ("n" if north else "s") + "%02d%02d" % (int(edge), round((edge - int(edge)) * 60))


def side_of(band):
    return 4 if band < 2 else 3 if band < 6 else 2 if band < 10 else 1


def make_stars(rng):
    n = 4000
    ra = rng.uniform(0, 360, n)
    dec = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    # Crowds where the searches are hard: across RA 0, at both poles, on a zone edge.
    extra = [(359.9, 0, 0.8, 300), (0.1, 30, 1.2, 300), (10, 89.5, 1.0, 300), (200, -88, 2.0, 300),
             (181, 7.4, 0.8, 300), (90, 89.95, 0.12, 100)]
    for cra, cdec, rad, k in extra:
        d = rng.uniform(-rad, rad, (k, 2))
        dd = np.clip(cdec + d[:, 1], -89.999, 89.999)
        ra = np.concatenate([ra, (cra + d[:, 0] / max(math.cos(math.radians(cdec)), 0.02)) % 360])
        dec = np.concatenate([dec, dd])
    m = len(ra)
    stars = []
    for i in range(m):
        v = round(float(rng.uniform(3, 16)), 3)
        kind = rng.integers(0, 10)
        bv = round(float(rng.uniform(-0.2, 1.8)), 3)
        b = round(v + bv, 3)
        r = round(v - 0.5, 3)
        if kind == 0:
            v = None  # V missing: B is used
        elif kind == 1:
            v, b = None, None  # only R
        elif kind == 2:
            bv = None  # colour from B - V
        pmra = round(float(rng.normal(0, 0.3)), 3)
        pmdec = round(float(rng.normal(0, 0.3)), 3)
        if i % 97 == 0:
            pmdec = 25.0  # too fast: not moved
        stars.append((round(float(ra[i]) * 3600000) / 3600000, round(float(dec[i] + 90) * 3600000) / 3600000 - 90,
                      v, bv, b, r, pmra, pmdec))
    return stars


def decoded(star, floatpm, rec_epoch, header_epoch):
    ra, dec, v, bv, b, r, pmra, pmdec = star
    q = lambda x: None if x is None else mag16(x) / 1000.0
    v, bv, b, r = q(v), q(bv), q(b), q(r)
    vv = v if v is not None else b if b is not None else r
    if bv is None and b is not None and b != vv:
        bv = b - vv
    if floatpm:
        pmra, pmdec = float(np.float32(pmra)), float(np.float32(pmdec))
    else:
        pmra, pmdec = int(round(pmra * 1000)) / 1000.0, int(round(pmdec * 1000)) / 1000.0
    ref = rec_epoch if 1800 < rec_epoch < 2200 else header_epoch
    return ra, dec, vv, bv, pmra, pmdec, ref


def moved(ra, dec, pmra, pmdec, ref, epoch):
    if ref > 1800 and abs(pmra) < 20 and abs(pmdec) < 20:
        dt = epoch - ref
        dec = dec + pmdec * dt / 3600
        if abs(dec) < 89.9:
            ra = ra + pmra * dt / 3600 / math.cos(math.radians(dec))
    return ra, dec


def in_cone(ra0, dec0, r, ra, dec):
    c = (math.sin(math.radians(dec0)) * math.sin(math.radians(dec)) +
         math.cos(math.radians(dec0)) * math.cos(math.radians(dec)) * math.cos(math.radians(ra0 - ra)))
    return math.degrees(math.acos(min(1, max(-1, c)))) <= float(np.float32(r))


def write_layout(out, files, stars, floatpm, rec_epoch):
    folder = os.path.join(out, "star%d" % files)
    fields = dict(STAR_FIELDS)
    if rec_epoch == 0:
        fields[11] = (25, 0, "epoch")
    header(os.path.join(folder, "sky.hdr"), "CDCSTAR1", "SKY", "Test stars %d" % files, STAR_RECLEN, files, 2000.0,
           16.0, 0, floatpm, fields)
    content = {}
    names = {}
    if files == 9537:
        number = 1
        cells = {}
        for zone in range(24):
            north, band = zone_band(files, zone)
            m = BANDS[files][band]
            side = side_of(band)
            for k in range(m):
                for j in range(side):
                    for c in range(side):
                        cells[(zone, k, j, c)] = number
                        names[number] = os.path.join(folder, zone_folder(files, zone), "sky%04d.dat" % number)
                        # A faint first record at the cell's centre, so every file tells its RA.
                        w = 360.0 / m
                        cra = k * w + (c + 0.5) * w / side
                        inner = band * 7.5 + (j + 0.5) * 7.5 / side
                        cdec = inner if north else -inner
                        content[number] = [star_record(cra, cdec, 19.5, None, None, None, 0, 0, floatpm, rec_epoch)]
                        number += 1
    for s in stars:
        ra, dec = s[0], s[1]
        if files == 1:
            key = 0
            names[0] = os.path.join(folder, "sky.dat")
        else:
            zone = zone_of(files, dec)
            north, band = zone_band(files, zone)
            m = BANDS[files][band]
            w = 360.0 / m
            k = min(max(int(ra // w), 0), m - 1)
            if files == 9537:
                side = side_of(band)
                d = 7.5 / side
                j = min(max(int((abs(dec) - band * 7.5) // d), 0), side - 1)
                c = min(max(int((ra - k * w) // (w / side)), 0), side - 1)
                key = cells[(zone, k, j, c)]
            else:
                key = first_region(files, zone) + k
                if files == 50:
                    names[key] = os.path.join(folder, "sky%02d.dat" % key)
                elif files == 184:
                    names[key] = os.path.join(folder, "sky%03d.dat" % key)
                else:
                    names[key] = os.path.join(folder, zone_folder(files, zone), "sky%03d.dat" % key)
        content.setdefault(key, []).append(star_record(*s, floatpm, rec_epoch))
    for key, recs in content.items():
        os.makedirs(os.path.dirname(names[key]), exist_ok=True)
        with open(names[key], "wb") as f:
            f.write(b"".join(recs))


def tycho_record(ra, dec, bt, vt, pmra, pmdec):
    vra = int(round(pmra * 10)) + 100000
    vdec = int(round(pmdec * 10)) + 100000
    btc = 0 if bt is None else int(round(bt * 100)) + 200
    vtc = 0 if vt is None else int(round(vt * 100)) + 200
    return struct.pack("<iiHH4xHH", int(round(ra * 5000000)), int(round(dec * 5000000)), vra & 0xFFFF,
                       vdec & 0xFFFF, btc | (vra >> 16) << 12, vtc | (vdec >> 16) << 12)


def tycho_decoded(rec, epoch):
    ra_i, dec_i, pra, pdec, btw, vtw = struct.unpack("<iiHH4xHH", rec)

    def mag(w):
        code = w & 0xFFF
        m = (code - 200) / 100.0
        return None if code == 0 or m > 25 else m
    bt, vt = mag(btw), mag(vtw)
    if bt is not None and vt is not None:
        v, bv = vt - 0.09 * (bt - vt), 0.85 * (bt - vt)
    elif bt is None and vt is None:
        return None
    else:
        v, bv = (vt if vt is not None else bt), None
    ra = float(np.float32(ra_i) / np.float32(5000000))
    dec = float(np.float32(dec_i) / np.float32(5000000))
    pmra = ((pra | (btw >> 12) << 16) - 100000) / 10.0
    pmdec = ((pdec | (vtw >> 12) << 16) - 100000) / 10.0
    if abs(pmra) < 20000 and abs(pmdec) < 20000:
        dec += pmdec * (epoch - 2000) / 3600000
        if abs(dec) < 89.9:
            ra += pmra * (epoch - 2000) / 3600000 / math.cos(math.radians(dec))
    return ra, dec, v, bv


def write_tycho(folder, stars, rng):
    """16 regions (8 of RA by 2 of Dec); A holds VT <= 10.5, B the fainter stars."""
    os.makedirs(folder, exist_ok=True)
    regions = [(ra0, ra0 + 45, d0, d0 + 90) for d0 in (-90, 0) for ra0 in range(0, 360, 45)]
    a_recs, b_recs, lines = [], [], []
    for ra0, ra1, d0, d1 in regions:
        lines.append("%d|%d|%.6f|%.6f|%.6f|%.6f" % (len(b_recs) + 1, len(a_recs) + 1, ra0, ra1, d0, d1))
        for ra, dec, vt, bt, pmra, pmdec in stars:
            if ra0 <= ra < ra1 and d0 <= dec < d1:
                rec = tycho_record(ra, dec, bt, vt, pmra, pmdec)
                d = tycho_decoded(rec, 2000.0)
                (a_recs if d is not None and d[2] <= 10.5 else b_recs).append(rec)
    lines.append("%d|%d|0|0|0|0" % (len(b_recs) + 1, len(a_recs) + 1))
    with open(os.path.join(folder, "tyc2idx.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "tyc2a.dat"), "wb") as f:
        f.write(b"".join(a_recs))
    with open(os.path.join(folder, "tyc2b.dat"), "wb") as f:
        f.write(b"".join(b_recs))
    return a_recs + b_recs


def tycho_stars(rng, n):
    stars = []
    for i in range(n):
        ra = float(rng.uniform(0, 360))
        dec = float(np.degrees(np.arcsin(rng.uniform(-1, 1))))
        if i < 200:
            ra, dec = float((359.8 + rng.uniform(0, 0.4)) % 360), float(rng.uniform(-0.3, 0.3))
        vt = round(float(rng.uniform(2, 12.5)), 2)
        bt = round(vt + float(rng.uniform(0, 1.5)), 2)
        if i % 7 == 0:
            bt = None
        elif i % 11 == 0:
            vt = None
        pmra = round(float(rng.normal(0, 80)), 1)
        pmdec = round(float(rng.normal(0, 80)), 1)
        if i % 53 == 0:
            pmdec = 25000.0  # not moved
        if i % 59 == 0:
            pmra = -3000.0  # needs the high bits
        stars.append((ra, dec, vt, bt, pmra, pmdec))
    return stars


def write_cones(f, label, cones, candidates):
    for ra0, dec0, r, lim, epoch in cones:
        sel = []
        for ra, dec, v, bv in candidates(epoch):
            if v is None or v > lim:
                continue
            if in_cone(ra0, dec0, r, ra, dec):
                sel.append((ra % 360, dec, v))
        f.write("%s\t%r\t%r\t%r\t%r\t%r\t%d\n" % (label, ra0, dec0, r, lim, epoch, len(sel)))
        for s in sorted(sel):
            f.write("%r\t%r\t%r\n" % s)


def write_nebulae(out):
    fields = {1: (1, 4, "RA"), 2: (5, 4, "DE"), 3: (9, 16, "NAME"), 4: (25, 1, "TYPE"), 5: (26, 2, "MAG"),
              6: (28, 2, "SBR"), 7: (30, 4, "DIM1"), 8: (34, 4, "DIM2"), 9: (38, 2, "UNIT"), 10: (40, 2, "PA"),
              12: (42, 8, "MORPH"), 16: (50, 0, "X"), 17: (50, 4, "M")}
    recs = []
    # name, type, mag, sb, major, minor, units, pa, morph, messier
    objects = [("NGC224", 1, 3.44, 13.35, 190.0, 60.0, 60, 35, "Sb", "31"),
               ("NGC4472", 1, 8.4, 13.2, 10.2, 8.3, 60, 162, "E2", "49"),
               ("NGC6205", 3, 5.8, None, 1200.0, None, 3600, MISSING, "", "13"),
               ("NGC7293", 4, 7.6, None, 0.25, 0.2, 1, 0, "", ""),
               ("NGC1976", 5, 4.0, None, 90.0, 60.0, 60, 0, "", "42"),
               ("NGC7000", 6, 4.0, None, 120.0, 0.0, 60, 0, "", ""),
               ("NGC2632", 2, 3.7, None, 95.0, -1.0, 60, 0, "", "44"),
               ("IC9999", 0, None, None, 2.0, 1.0, 0, 0, "", ""),
               ("SKIPPED8", 8, 9.0, None, 2.0, 1.0, 60, 0, "", ""),
               ("", 1, 9.0, None, 2.0, 1.0, 60, 0, "", "")]
    for i, (name, typ, mag, sb, major, minor, units, pa, morph, m) in enumerate(objects):
        ra, dec = 10.0 * i + 1.5, -40.0 + 9 * i
        rec = struct.pack("<II", int(round(ra * 3600000)), int(round((dec + 90) * 3600000)))
        rec += name.encode().ljust(16, b"\0") + struct.pack("<b", typ)
        rec += struct.pack("<hh", mag16(mag), mag16(sb))
        rec += struct.pack("<ff", major, float("nan") if minor is None else minor)
        rec += struct.pack("<hh", units, pa) + morph.encode().ljust(8, b"\0") + m.encode().ljust(4, b" ")
        recs.append(rec)
    reclen = len(recs[0])
    header(os.path.join(out, "neb/openngc/ngc.hdr"), "CDCNEB 1", "NGC", "OpenNGC test", reclen, 1, 2000.0, 18.0, 60,
           False, fields)
    with open(os.path.join(out, "neb/openngc/ngc.dat"), "wb") as f:
        f.write(b"".join(recs))
    header(os.path.join(out, "neb732/big.hdr"), "CDCNEB 1", "BIG", "Big nebulae", reclen, 732, 2000.0, 18.0, 60,
           False, fields)


def write_tree(out, rng):
    # Bright stars in xhip to 9.0; Gaia parts with G magnitudes from 7 to 15 and 14 to 18.
    bright = [(float(rng.uniform(120, 124)), float(rng.uniform(43, 47)), round(float(rng.uniform(2, 9)), 3))
              for _ in range(60)]
    faint1 = [(float(rng.uniform(120, 124)), float(rng.uniform(43, 47)), round(float(rng.uniform(7, 15)), 3))
              for _ in range(300)]
    faint2 = [(float(rng.uniform(120, 124)), float(rng.uniform(43, 47)), round(float(rng.uniform(14, 18)), 3))
              for _ in range(300)]

    def write_single(folder, base, ident_long, magmax, stars, gaia):
        fields = dict(STAR_FIELDS)
        fields[11] = (25, 0, "epoch")
        if gaia:
            fields[3] = (9, 0, "mGaia")
        header(os.path.join(folder, base + ".hdr"), "CDCSTAR1", base[:4].upper(), ident_long, STAR_RECLEN, 1, 2016.0,
               magmax, 0, False, fields)
        with open(os.path.join(folder, base + ".dat"), "wb") as f:
            for ra, dec, m in stars:
                f.write(star_record(ra, dec, m, None, m + 0.6, m - 0.7, 0, 0, False, 0))
    write_single(os.path.join(out, "tree/cat/xhip"), "xhip", "XHIP", 9.0, bright, False)
    write_single(os.path.join(out, "tree/cat/gaia/gaia1"), "gaia1", "Gaia part 1", 15.0, faint1, True)
    write_single(os.path.join(out, "tree/cat/gaia/gaia2"), "gaia2", "Gaia part 2", 18.0, faint2, True)
    write_single(os.path.join(out, "tree2/xhip"), "xhip", "XHIP", 9.0, bright, False)
    tyc = [(ra, dec, m, m + 0.5, 0.0, 0.0) for ra, dec, m in faint1]
    write_tycho(os.path.join(out, "tree2/tycho2"), tyc, rng)
    with open(os.path.join(out, "tree_truth.tsv"), "w") as f:
        for label, stars in (("xhip", bright), ("gaia1", faint1), ("gaia2", faint2)):
            for ra, dec, m in stars:
                f.write("%s\t%r\t%r\t%r\n" % (label, ra, dec, m))


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(41)
    stars = make_stars(rng)
    params = {1: (False, 0.0), 50: (False, 0.0), 184: (False, 1991.25), 732: (False, 0.0), 9537: (True, 0.0)}
    with open(os.path.join(out, "cones.tsv"), "w") as f:
        for files in LAYOUTS:
            floatpm, rec_epoch = params[files]
            write_layout(out, files, stars, floatpm, rec_epoch)

            def candidates(epoch, floatpm=floatpm, rec_epoch=rec_epoch):
                for s in stars:
                    ra, dec, v, bv, pmra, pmdec, ref = decoded(s, floatpm, rec_epoch, 2000.0)
                    ra, dec = moved(ra, dec, pmra, pmdec, ref, epoch)
                    yield ra, dec, v, bv
            write_cones(f, "star%d" % files, CONES, candidates)
        tstars = tycho_stars(rng, 3000)
        recs = write_tycho(os.path.join(out, "tycho"), tstars, rng)
        tcones = [(0.0, 0.0, 0.5, 12.5, 2000.0), (359.9, 0.1, 0.4, 10.4, 2020.0), (100.0, 30.0, 12.0, 12.5, 1990.0),
                  (300.0, -60.0, 15.0, 11.0, 2024.0)]

        def tycho_candidates(epoch):
            for rec in recs:
                d = tycho_decoded(rec, epoch)
                if d is not None:
                    yield d
        write_cones(f, "tycho", tcones, tycho_candidates)
    write_nebulae(out)
    write_tree(out, rng)


if __name__ == "__main__":
    main()
