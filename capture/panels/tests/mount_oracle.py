#!/usr/bin/python3
"""Reference values for the mount panel from astropy and numpy.

usage: mount_oracle.py altitude LAT LON JD RA_HOURS DEC_DEG
         the altitude (degrees, no refraction) of a position of the date seen from the site
       mount_oracle.py rotation ALT AZ LAT
         the field rotation of an alt-az mount in degrees per minute:
         sidereal rate (0.25068445 deg/min) x cos latitude x cos azimuth / cos altitude
Offline: astropy's bundled Earth orientation tables only, nothing is downloaded."""

import sys
import warnings

import numpy as np
from astropy.utils import iers

iers.conf.auto_download = False
iers.conf.auto_max_age = None
warnings.simplefilter("ignore")

import astropy.units as u  # noqa: E402
from astropy.coordinates import FK5, AltAz, EarthLocation, SkyCoord  # noqa: E402
from astropy.time import Time  # noqa: E402


def altitude(lat, lon, jd, ra, dec):
    t = Time(jd, format="jd", scale="utc")
    c = SkyCoord(ra=ra * 15 * u.deg, dec=dec * u.deg, frame=FK5(equinox=t))
    frame = AltAz(obstime=t, location=EarthLocation(lon=lon * u.deg, lat=lat * u.deg, height=0 * u.m), pressure=0)
    return c.transform_to(frame).alt.deg


def rotation(alt, az, lat):
    r = np.radians
    return 0.25068445 * np.cos(r(lat)) * np.cos(r(az)) / np.cos(r(alt))


def main():
    kind, args = sys.argv[1], list(map(float, sys.argv[2:]))
    value = altitude(*args) if kind == "altitude" else rotation(*args)
    print(f"{float(value):.9f}")


if __name__ == "__main__":
    main()
