#!/usr/bin/python3
"""The simulated mount's error model written again with numpy: the published pointing of a mount
that tracks from a known start.

Usage: mount_oracle.py A0 C0 HA_START LST0 START_TICK_MS PE_ARCSEC PE_PERIOD_S ALT_ARCMIN AZ_ARCMIN T1 T2 ...
  A0, C0: the mount's RA (h) and Dec (deg) plus its pointing error at the start; HA_START (h) the
  hour angle of the mount's own RA, LST0 (h) the sidereal time at the start. Prints per time T (s
  after the start) "ra_hours dec_deg pa_offset_deg" with 17 significant digits."""
import math
import sys

import numpy as np

ARCSEC = 4.84813681109536e-6
EARTH = 7.292115857915991e-5
LAT = 50.0


def rotate(v, k, theta):
    """Rodrigues' rotation of v by theta about the unit axis k."""
    return v * math.cos(theta) + np.cross(k, v) * math.sin(theta) + k * np.dot(k, v) * (1 - math.cos(theta))


def direction(h, d):
    return np.array([math.cos(d) * math.cos(h), -math.cos(d) * math.sin(h), math.sin(d)])


def angles(v):
    return -math.atan2(v[1], v[0]), math.atan2(v[2], math.hypot(v[0], v[1]))


def true_axis(alt, az):
    a = math.radians(LAT)
    s = 1.0 if a >= 0 else -1.0
    v = np.array([s * alt * 60 * ARCSEC, s * az * 60 * ARCSEC * math.cos(a), 1.0])
    return v / np.linalg.norm(v)


def periodic(pe, period, phase_deg, t):
    if pe == 0:
        return 0.0
    p = math.radians(phase_deg)
    b = 2 * math.pi * t / period + p
    return pe * (math.sin(b) + 0.3 * math.sin(2 * b + 0.7)) - pe * (math.sin(p) + 0.3 * math.sin(2 * p + 0.7))


def wrap(x, period):
    return x - period * math.floor(x / period)


def main(args):
    a0, c0, ha0, lst0, tick0, pe, period, alt, az = (float(x) for x in args[:9])
    period = max(period, 1.0)
    turns = tick0 / 1000.0 / period
    phase = 360.0 * (turns - math.floor(turns))
    axis = true_axis(alt, az)
    z = np.array([0.0, 0.0, 1.0])
    h = math.radians(ha0 * 15.0)
    ra0 = math.radians(a0 * 15.0)
    dec0 = math.radians(min(89.99, max(-89.99, c0)))
    # The static part: the start position seen through the misaligned axis.
    a, c = a0, c0
    if alt != 0 or az != 0:
        k = np.cross(z, axis)
        k = k / np.linalg.norm(k)
        ha = (wrap(lst0 - a0 + 12.0, 24.0) - 12.0) * 15.0
        v = rotate(direction(math.radians(ha), math.radians(min(90, max(-90, c0)))), k,
                   math.acos(max(-1.0, min(1.0, axis[2]))))
        h2, d2 = angles(v)
        a, c = lst0 - math.degrees(h2) / 15.0, math.degrees(d2)
    for t in (float(x) for x in args[9:]):
        C = EARTH * t
        D = -(C + periodic(pe, period, phase, t) * ARCSEC)
        v = rotate(rotate(direction(h, dec0), axis, D), z, C)
        north = np.array([-math.sin(dec0) * math.cos(h), math.sin(dec0) * math.sin(h), math.cos(dec0)])
        n = rotate(rotate(north, axis, D), z, C)
        h2, d2 = angles(v)
        east2 = np.array([math.sin(h2), math.cos(h2), 0.0])
        north2 = np.array([-math.sin(d2) * math.cos(h2), math.sin(d2) * math.sin(h2), math.cos(d2)])
        ra = wrap(ra0 + (h - h2), 2 * math.pi)
        pa = wrap(math.degrees(math.atan2(np.dot(n, east2), np.dot(n, north2))), 360.0)
        err_ra = wrap(math.degrees(ra - ra0) / 15.0 + 12.0, 24.0) - 12.0
        err_dec = math.degrees(d2 - dec0)
        err_rot = pa - 360.0 if pa > 180.0 else pa
        print("%.17g %.17g %.17g" % (wrap(a + err_ra, 24.0), min(90.0, max(-90.0, c + err_dec)), err_rot))


if __name__ == "__main__":
    main(sys.argv[1:])
