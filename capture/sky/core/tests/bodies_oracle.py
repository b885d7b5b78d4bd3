#!/usr/bin/python3
"""Positions, sizes, phases and magnitudes of the planets and the Moon from PyEphem (its built-in
VSOP87 and ELP theories) for seeded dates from 1900 to 2050, as the oracle of the solar-system
bodies' tests.

Usage: bodies_oracle.py FOLDER
Writes FOLDER/bodies.tsv: jd, body (0..7 as Mercury..Neptune, Moon), site (0 geocentric, 1 at
latitude 50, east longitude 14.4), astrometric J2000 RA and Dec (degrees), apparent radius
(arcseconds), phase angle (degrees), magnitude, Saturn's ring tilt seen from the Earth (degrees,
0 for the others), distance from the Earth (AU)."""

import math
import os
import sys

import ephem
import numpy as np

BODIES = [ephem.Mercury, ephem.Venus, ephem.Mars, ephem.Jupiter, ephem.Saturn, ephem.Uranus, ephem.Neptune,
          ephem.Moon]
DUBLIN_JD = 2415020.0  # ephem's day 0


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(1900)
    jds = list(rng.uniform(2415020.5, 2469807.5, 60)) + [2451545.0]
    rows = []
    for jd in jds:
        for site in (0, 1):
            for k, make in enumerate(BODIES):
                b = make()
                if site:
                    obs = ephem.Observer()
                    obs.lat, obs.lon, obs.elevation = "50", "14.4", 0
                    obs.date = ephem.Date(jd - DUBLIN_JD)
                    obs.pressure = 0
                    b.compute(obs)
                    # a_ra and a_dec stay geocentric with an observer: add the parallax, the
                    # difference of the topocentric and geocentric apparent places.
                    ra = b.a_ra + (b.ra - b.g_ra)
                    dec = b.a_dec + (b.dec - b.g_dec)
                else:
                    b.compute(ephem.Date(jd - DUBLIN_JD))
                    ra, dec = b.a_ra, b.a_dec
                k_illum = max(0.0, min(1.0, b.phase / 100.0))
                phase = math.degrees(math.acos(2 * k_illum - 1))
                tilt = math.degrees(b.earth_tilt) if k == 4 else 0.0
                rows.append("%r\t%d\t%d\t%r\t%r\t%r\t%r\t%r\t%r\t%r" % (
                    jd, k, site, math.degrees(float(ra)) % 360, math.degrees(float(dec)),
                    b.radius * 180 / math.pi * 3600, phase, b.mag, tilt, b.earth_distance))
    with open(os.path.join(out, "bodies.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
