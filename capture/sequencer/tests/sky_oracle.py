"""Altitudes of the Sun and of one J2000 position for a site, sampled over a span of time.

usage: sky_oracle.py LAT LON RA_HOURS DEC_DEG START SPAN_MIN STEP_MIN
START is a day number counted from 1899-12-30 00:00 UTC. Prints one line per sample:
"day sun_altitude target_altitude" (degrees, no refraction). Uses the bundled Earth
orientation tables only: nothing is downloaded.
"""
import sys
import warnings

from astropy.utils import iers

iers.conf.auto_download = False

import astropy.units as u
import numpy as np
from astropy.coordinates import AltAz, EarthLocation, SkyCoord, get_sun
from astropy.time import Time


def main():
    lat, lon, ra, dec, start, span, step = map(float, sys.argv[1:8])
    days = start + np.arange(0.0, span + step / 2, step) / 1440.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # From the Julian date: adding days to a UTC time of 1899 would add the leap seconds too.
        times = Time(days + 2415018.5, format="jd", scale="utc")
        frame = AltAz(obstime=times, location=EarthLocation(lon=lon * u.deg, lat=lat * u.deg, height=0 * u.m))
        sun = get_sun(times).transform_to(frame).alt.deg
        target = SkyCoord(ra=ra * 15 * u.deg, dec=dec * u.deg, frame="icrs").transform_to(frame).alt.deg
    for d, s, t in zip(days, sun, target):
        print(f"{d:.9f} {s:.6f} {t:.6f}")


if __name__ == "__main__":
    main()
