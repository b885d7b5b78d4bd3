"""Zernike terms and defocused discs of the test generators and oracles.

Zernike terms in the suite's normalisation: unit RMS over the unit disc, sqrt(n + 1) R for m = 0,
sqrt(2 (n + 1)) R cos(m theta) for m > 0 and sqrt(2 (n + 1)) R sin(|m| theta) for m < 0; the
radial part is the plain factorial sum. Discs: the radius of the geometric disc of a converging
beam in a plane beside its focus, and the planes the tests read (.bin files).

A script imports it with its own folder's path to testing/ put first on sys.path.
"""

import math

import numpy as np


def radial(n, m, rho):
    """The radial polynomial R(n, |m|) at rho; zero where n - |m| is odd."""
    m = abs(m)
    out = np.zeros_like(rho)
    if (n - m) % 2:
        return out
    for k in range((n - m) // 2 + 1):
        c = (-1) ** k * math.factorial(n - k) / (
            math.factorial(k) * math.factorial((n + m) // 2 - k) * math.factorial((n - m) // 2 - k))
        out = out + c * rho ** (n - 2 * k)
    return out


def zernike(n, m, rho, theta):
    """The term (n, m) at the polar coordinates rho, theta."""
    if m == 0:
        return math.sqrt(n + 1) * radial(n, 0, rho)
    trig = np.cos(m * theta) if m > 0 else np.sin(-m * theta)
    return math.sqrt(2 * (n + 1)) * radial(n, m, rho) * trig


def zernike_xy(n, m, x, y):
    """The term (n, m) at the Cartesian points x, y (theta = atan2(y, x))."""
    return zernike(n, m, np.hypot(x, y), np.arctan2(y, x))


def disc_radius_px(radius_mm, focal_mm, delta_mm, pixel_mm):
    """The radius in px of the geometric disc of a beam of aperture radius radius_mm converging to
    its focus at focal_mm, in the plane delta_mm from the focus (either side)."""
    return radius_mm * abs(delta_mm) / focal_mm / pixel_mm


def write_plane(path, image):
    """An image as H x W little-endian float64 by rows, row 0 first."""
    np.asarray(image).astype("<f8").tofile(path)
