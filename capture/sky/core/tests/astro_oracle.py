#!/usr/bin/python3
"""Expected values of the astronomical calculations from ERFA and astropy, written to
data/astro_oracle.tsv (tab-separated; a kind, then inputs, then expected values; numbers with 17
significant digits). Offline: astropy's built-in leap-second and IERS tables, no downloads.
Run from this folder: /usr/bin/python3 astro_oracle.py"""

import math
import warnings

import erfa
import numpy as np
from astropy.utils import iers

iers.conf.auto_download = False
iers.conf.auto_max_age = None
warnings.simplefilter("ignore")

from astropy import units as u  # noqa: E402
from astropy.coordinates import PrecessedGeocentric, SkyCoord, get_sun  # noqa: E402
from astropy.time import Time  # noqa: E402

DT0 = 2415018.5  # Julian date of date-time 0
rows = []


def num(x):
    return repr(float(x))


def add(kind, *values):
    rows.append("\t".join([kind] + [num(v) for v in values]))


rng = np.random.default_rng(20261227)

# Sidereal time: the IAU 1982 mean sidereal time with UTC taken as UT1, plus the longitude.
for jd in [2451545.0] + list(rng.uniform(2433282.5, 2488069.5, 40)):
    for lon in (0.0, 15.5, -71.25, 179.9, -180.0):
        gmst = erfa.gmst82(jd, 0.0)
        lst = ((gmst + math.radians(lon)) % (2 * math.pi)) * 12 / math.pi
        add("lst", jd - DT0, lon, lst)

# Precession: IAU 1976 angles between two dates, applied as R3(-z) R2(theta) R3(-zeta).
def precess(ra_h, dec_d, jd0, jd1):
    zeta, z, theta = erfa.prec76(jd0, 0.0, jd1, 0.0)
    r = erfa.rz(-z, erfa.ry(theta, erfa.rz(-zeta, np.eye(3))))
    v = erfa.rxp(r, erfa.s2c(ra_h * math.pi / 12, math.radians(dec_d)))
    a, d = erfa.c2s(v)
    return (a * 12 / math.pi) % 24, math.degrees(d)


for jd0, jd1 in [(2451545.0, 2460676.5), (2451545.0, 2415020.3), (2433282.4, 2469807.5), (2460000.5, 2451545.0),
                 (2488069.5, 2433282.5)]:
    for ra, dec in [(0.0, 0.0), (5.5881, -5.3911), (18.6156, 38.7837), (12.0, 89.5), (23.99, -89.9), (2.53, 89.26)]:
        ra1, dec1 = precess(ra, dec, jd0, jd1)
        add("precess", ra, dec, jd0, jd1, ra1, dec1)

# The J2000 precession matrix itself against the same angles (pmat76).
for jd in (2460676.5, 2415020.3, 2488069.5):
    m = erfa.pmat76(jd, 0.0)
    v = erfa.rxp(m, erfa.s2c(5.5881 * math.pi / 12, math.radians(-5.3911)))
    a, d = erfa.c2s(v)
    add("precess", 5.5881, -5.3911, 2451545.0, jd, (a * 12 / math.pi) % 24, math.degrees(d))

# Equatorial to horizontal and back: pure geometry, no refraction.
for lat in (-90.0, -33.9, 0.0, 48.2, 90.0):
    for ha in (-12.0, -6.0, -1.5, 0.0, 0.75, 6.0, 11.99):
        for dec in (-90.0, -45.0, -lat, 0.0, 30.0, 90.0):
            lst = 10.0
            ra = (lst - ha) % 24
            az, el = erfa.hd2ae(ha * math.pi / 12, math.radians(dec), math.radians(lat))
            add("e2h", ra, dec, lst, lat, math.degrees(el), math.degrees(az))
    for alt in (-10.0, 0.0, 30.0, 89.0, 90.0):
        for az in (0.0, 90.0, 180.0, 271.5):
            ha, dec = erfa.ae2hd(math.radians(az), math.radians(alt), math.radians(lat))
            lst = 7.25
            add("h2e", alt, az, lst, lat, (lst - ha * 12 / math.pi) % 24, math.degrees(dec))

# Great-circle distance against astropy's separation.
pairs = [(0, 0, 0, 0), (0, 0, 12, 0), (6, 89.999, 18, 89.999), (1, 10, 1.0000001, 10), (23.9, -30, 0.1, -30),
         (5.5, 20, 17.5, -20), (3, 45, 4, 46)]
for ra1, d1, ra2, d2 in pairs:
    sep = SkyCoord(ra1 * 15 * u.deg, d1 * u.deg).separation(SkyCoord(ra2 * 15 * u.deg, d2 * u.deg)).deg
    add("sep", ra1, d1, ra2, d2, sep)

# The Sun against astropy, in the mean equator and equinox of the date.
for jd in np.linspace(2433282.5, 2488069.5, 25):
    t = Time(jd, format="jd", scale="utc")
    sun = get_sun(t).transform_to(PrecessedGeocentric(equinox=t, obstime=t))
    add("sun", jd - DT0, sun.ra.hour, sun.dec.deg)

with open("data/astro_oracle.tsv", "w") as f:
    f.write("\n".join(rows) + "\n")
