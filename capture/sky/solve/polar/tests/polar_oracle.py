#!/usr/bin/python3
"""Independent answers for the polar alignment geometry, written from its description.

Writes FOLDER/polar_oracle.tsv: one case a line, a kind and numbers, tab-separated. Horizontal
steps come from ERFA (the library under astropy): GMST 1982 as the sidereal time, hd2ae/ae2hd for
the coordinate turns; rotations from scipy. Seeded, so the table is the same on every run.
"""
import sys

import erfa
import numpy as np
from scipy.optimize import brentq
from scipy.spatial.transform import Rotation

OUT = sys.argv[1]
rng = np.random.default_rng(43125)
rows = []


def put(kind, *values):
    rows.append(kind + "".join("\t%.17g" % v for v in values))


def unit(lat, lon):
    p, l = np.radians(lat), np.radians(lon)
    return np.array([np.cos(p) * np.cos(l), np.cos(p) * np.sin(l), np.sin(p)])


def pole(lat):
    return unit(abs(lat), 0.0 if lat >= 0 else 180.0)


def jd_of(t):  # TDateTime (days since 1899-12-30) to Julian date
    return t + 2415018.5


def horizontal(ra_h, dec, t, lat, lon):
    lst = erfa.gmst82(jd_of(t), 0.0) + np.radians(lon)
    ha = lst - np.radians(ra_h * 15)
    az, el = erfa.hd2ae(ha, np.radians(dec), np.radians(lat))
    return unit(np.degrees(el), np.degrees(az))


def refraction(h):
    if h < -1:
        return 0.0
    return 1.02 / np.tan(np.radians(h + 10.3 / (h + 5.11))) / 60


# Axis from three points: a star turned about a known axis near the pole, the points in every order.
for lat in (50.0, -35.0, 12.0, 89.0):
    for _ in range(3):
        axis = unit(abs(lat) + rng.uniform(-2, 2), (0 if lat >= 0 else 180) + rng.uniform(-3, 3))
        star = unit(rng.uniform(20, 70), rng.uniform(0, 360))
        turns = np.radians(rng.uniform(10, 40)) * np.array([0, 1, 2.1])
        pts = [Rotation.from_rotvec(axis * a).apply(star) for a in turns]
        for order in ((0, 1, 2), (2, 1, 0), (1, 0, 2), (1, 2, 0), (0, 2, 1), (2, 0, 1)):
            p = [pts[i] for i in order]
            put("axis", lat, *p[0], *p[1], *p[2], *axis)

# Axis error: axis at a chosen altitude and azimuth against the pole of a latitude.
for lat, alt, az in ((50, 50 + 10 / 60, 0), (50, 49.5, 0.25), (50, 50.1, 359.9), (-35, 35.2, 180.3),
                     (-35, 34.9, 179.8), (0.0, 0.05, 359.95), (89.0, 88.9, 2.0), (-89.0, 89.05, 178.0),
                     (30, 31.5, 350.0), (60, 59.0, 10.0)):
    a, p = unit(alt, az), pole(lat)
    palt = abs(lat)
    paz = 0.0 if lat >= 0 else 180.0
    daz = (az - paz + 180) % 360 - 180
    total = np.degrees(np.arccos(np.clip(a @ p, -1, 1))) * 60
    put("axiserr", lat, alt, az, (alt - palt) * 60, daz * np.cos(np.radians(alt)) * 60, total)

# Refraction and its inversion by root finding.
for h in (-2.0, -1.0, 0.0, 2.0, 5.0, 10.0, 20.0, 30.0, 45.0, 60.0, 80.0, 90.0):
    r = refraction(h)
    inv = brentq(lambda x, a=h + r: x + refraction(x) - a, h - 2, h + 2, xtol=1e-14) if h >= 5 else np.nan
    put("refr", h, r, h + r, inv)

# Altitude and azimuth adjustment: a tilt about the east-west line, then a turn about the zenith.
for _ in range(12):
    f = unit(rng.uniform(5, 85), rng.uniform(0, 360))
    a, b = rng.uniform(-0.03, 0.03), rng.uniform(-0.03, 0.03)
    rot = Rotation.from_euler("z", a) * Rotation.from_euler("y", -b)
    put("adjust", *f, a, b, *rot.apply(f))

# Horizontal vectors of stars from ERFA, and the diurnal rotation sign by latitude.
t0 = 46023.0  # 2026-01-01 00:00 UTC
for lat, lon in ((50.0, 14.4), (-35.0, 149.1), (0.0, -70.0), (89.0, 0.0), (-89.0, 10.0)):
    for ra, dec in ((0.0, 0.0), (5.5, 22.0), (13.2, -40.0), (20.0, 75.0)):
        t = t0 + rng.uniform(0, 300)
        put("horiz", ra, dec, t, lat, lon, *horizontal(ra, dec, t, lat, lon))
        # The same star 20 minutes later, turned back by the sidereal angle about the true pole.
        put("undo", ra, dec, t, lat, lon, 1200.0, *horizontal(ra, dec, t + 1200 / 86400, lat, lon),
            *horizontal(ra, dec, t, lat, lon))
for lat in (50.0, 0.0, 89.0, 90.0, 12.0, -35.0, -89.0, -90.0, -0.5):
    u1 = horizontal(0, 0, t0, lat, 0)
    u2 = horizontal(0, 0, t0 + 1 / 24, lat, 0)
    w = Rotation.from_rotvec(pole(lat) * 0.26251614216306596).apply(u1)
    ang = np.arctan2(np.linalg.norm(np.cross(w, u2)), w @ u2)
    put("sign", lat, 1 if ang < 0.01 else -1)


# Start position: the candidate runs and their scores, written out from the description.
def altitude(ha, dec, lat):
    p, d = np.radians(lat), np.radians(dec)
    return np.degrees(np.arcsin(np.clip(np.sin(p) * np.sin(d) + np.cos(p) * np.cos(d) * np.cos(np.radians(ha * 15)), -1, 1)))


def gal_lat(ra, dec):
    d, g = np.radians(dec), np.radians(27.12825)
    s = np.sin(d) * np.sin(g) + np.cos(d) * np.cos(g) * np.cos(np.radians(ra * 15 - 192.85948))
    return np.degrees(np.arcsin(np.clip(s, -1, 1)))


def choose(kind, lat, step, min_alt, lst):
    span = 2 * step / 15
    cands = []
    if kind in (1, 2):
        cands += [(-(span + 0.25), -1), (span + 0.25, 1)]
    if kind in (1, 3):
        cands.append((-3 - step / 15, -1))
    if kind in (1, 4):
        cands.append((3 + step / 15, 1))
    s = 1 if lat >= 0 else -1
    best, out = None, (False, 0.0, 0.0, 1, -90.0)
    for ha0, d in cands:
        for j in range(7):
            dec = s * 10 * j
            # hour angles of the three points
            has = [ha0 - d * k * step / 15 for k in range(3)]
            lowest = min(altitude(h, dec, lat) for h in has)
            gal = 0.0 if np.isnan(lst) else max(abs(gal_lat(lst - h, dec)) for h in has)
            if lowest < min_alt:
                continue
            score = min(lowest, 50) + 15 * np.cos(np.radians(dec)) - max(0, gal - 30)
            if best is None or score > best + 1e-9:
                best, out = score, (True, ha0, dec, d, lowest)
    return out


for kind in range(5):
    for lat, step, min_alt, lst in ((50, 30, 20, np.nan), (50, 30, 20, 6.0), (50, 30, 20, 18.5), (-35, 30, 20, np.nan),
                                    (-35, 20, 20, 2.0), (10, 60, 20, np.nan), (25, 15, 20, 11.0), (70, 45, 20, 0.0),
                                    (0, 30, 20, 12.0), (-60, 30, 30, 21.0), (89.5, 30, 20, np.nan), (-90, 30, 20, 3.0)):
        ok, ha0, dec, d, lowest = choose(kind, lat, step, min_alt, lst)
        put("start", kind, lat, step, min_alt, lst, int(ok), ha0, dec, d, lowest)

with open(OUT + "/polar_oracle.tsv", "w") as f:
    f.write("\n".join(rows) + "\n")
