"""Zernike terms and defocused discs of the test generators and oracles.

Zernike terms in the suite's normalisation: unit RMS over the unit disc, sqrt(n + 1) R for m = 0,
sqrt(2 (n + 1)) R cos(m theta) for m > 0 and sqrt(2 (n + 1)) R sin(|m| theta) for m < 0; the
radial part is the plain factorial sum (or, for the oracles that must share nothing with it but
the definition, scipy's Jacobi polynomials); the derivatives by x and y in either angle convention
(atan2(y, x), and the pupil's atan2(-y, x) with y upwards); the ANSI single index. Discs: the
radius of the geometric disc of a converging beam in a plane beside its focus, and the planes the
tests read (.bin files).

A script imports it with its own folder's path to testing/ put first on sys.path.
"""

import math

import numpy as np


def ansi_nm(j):
    """(n, m) of the ANSI single index j = (n (n + 2) + m) / 2."""
    n = 0
    while (n + 1) * (n + 2) // 2 <= j:
        n += 1
    return n, 2 * j - n * (n + 2)


def radial_terms(n, m):
    """The (power, coefficient) pairs of the radial polynomial R(n, |m|), highest power first."""
    m = abs(m)
    out = []
    for k in range((n - m) // 2 + 1):
        c = (-1) ** k * math.factorial(n - k) / (
            math.factorial(k) * math.factorial((n + m) // 2 - k) * math.factorial((n - m) // 2 - k))
        out.append((n - 2 * k, c))
    return out


def radial(n, m, rho):
    """The radial polynomial R(n, |m|) at rho; zero where n - |m| is odd."""
    out = np.zeros_like(rho)
    if (n - abs(m)) % 2:
        return out
    for p, c in radial_terms(n, m):
        out = out + c * rho ** p
    return out


def radial_jacobi(n, m, rho):
    """R(n, |m|) by the other route, (-1)^k rho^|m| P_k^(|m|, 0)(1 - 2 rho^2) with k = (n - |m|) / 2 and
    scipy's Jacobi polynomials: for the oracles that share nothing with the factorial sum but the
    definition."""
    from scipy.special import eval_jacobi

    m = abs(m)
    k = (n - m) // 2
    return (-1) ** k * rho ** m * eval_jacobi(k, m, 0, 1 - 2 * rho * rho)


def zernike(n, m, rho, theta, radial_of=radial):
    """The term (n, m) at the polar coordinates rho, theta, its radial part by radial_of (radial or
    radial_jacobi)."""
    if m == 0:
        return math.sqrt(n + 1) * radial_of(n, 0, rho)
    trig = np.cos(m * theta) if m > 0 else np.sin(-m * theta)
    return math.sqrt(2 * (n + 1)) * radial_of(n, m, rho) * trig


def zernike_xy(n, m, x, y):
    """The term (n, m) at the Cartesian points x, y (theta = atan2(y, x))."""
    return zernike(n, m, np.hypot(x, y), np.arctan2(y, x))


def zernike_slopes_xy(n, m, x, y):
    """The term (n, m) and its derivatives by x and by y at the Cartesian points x, y (arrays;
    theta = atan2(y, x)), as (z, dz/dx, dz/dy). The chain rule through rho and theta with R / rho
    summed term by term, so that the centre needs no case of its own."""
    mu = abs(m)
    rho = np.hypot(x, y)
    r = np.zeros_like(rho)
    dr = np.zeros_like(rho)
    r_over_rho = np.zeros_like(rho)
    for p, c in radial_terms(n, m):
        r += c * rho**p
        if p > 0:
            dr += c * p * rho ** (p - 1)
            r_over_rho += c * rho ** (p - 1)
    safe = rho > 0
    cos_t = np.where(safe, x / np.where(safe, rho, 1), 1.0)
    sin_t = np.where(safe, y / np.where(safe, rho, 1), 0.0)
    theta = np.arctan2(sin_t, cos_t)
    f = math.sqrt(n + 1) if m == 0 else math.sqrt(2 * (n + 1))
    if m == 0:
        return f * r, f * dr * cos_t, f * dr * sin_t
    cm, sm = np.cos(mu * theta), np.sin(mu * theta)
    if m > 0:
        z = f * r * cm
        zx = f * (dr * cos_t * cm + mu * r_over_rho * sin_t * sm)
        zy = f * (dr * sin_t * cm - mu * r_over_rho * cos_t * sm)
    else:
        z = f * r * sm
        zx = f * (dr * cos_t * sm - mu * r_over_rho * sin_t * cm)
        zy = f * (dr * sin_t * sm + mu * r_over_rho * cos_t * cm)
    return z, zx, zy


def zernike_slopes_pupil(n, m, x, y):
    """The derivatives by x and by y of the term (n, m) in the pupil's angle convention, theta =
    atan2(-y, x) with y upwards (arrays). The chain rule through rho and theta; at the centre only
    the terms linear in rho have a slope. Its last bits differ from those of zernike_slopes_xy with
    y mirrored, so the generators that use it keep their files."""
    a = abs(m)
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    rho = np.hypot(x, y)
    theta = np.arctan2(-y, x)
    terms = radial_terms(n, a)
    r = sum(c * rho ** p for p, c in terms)
    dr = sum(c * p * rho ** (p - 1) for p, c in terms if p > 0)
    if m == 0:
        h, dh = np.ones_like(rho), np.zeros_like(rho)
        norm = math.sqrt(n + 1)
    elif m > 0:
        h, dh = np.cos(a * theta), -a * np.sin(a * theta)
        norm = math.sqrt(2 * (n + 1))
    else:
        h, dh = np.sin(a * theta), a * np.cos(a * theta)
        norm = math.sqrt(2 * (n + 1))
    safe = np.where(rho > 0, rho, 1.0)
    # rho_x = x / rho, rho_y = y / rho; with theta = atan2(-y, x): theta_x = y / rho^2,
    # theta_y = -x / rho^2.
    drho_x, drho_y = x / safe, y / safe
    dth_x, dth_y = y / safe ** 2, -x / safe ** 2
    gx = norm * (dr * h * drho_x + r * dh * dth_x)
    gy = norm * (dr * h * drho_y + r * dh * dth_y)
    # At the centre only the terms linear in rho have a gradient: R(n, 1) near 0 is c1 rho.
    if np.any(rho == 0):
        centre = rho == 0
        lin = dict(terms).get(1, 0.0) if a == 1 else 0.0
        if m == 1:
            cx, cy = norm * lin, 0.0
        elif m == -1:
            cx, cy = 0.0, -norm * lin
        else:
            cx = cy = 0.0
        gx = np.where(centre, cx, gx)
        gy = np.where(centre, cy, gy)
    return gx, gy


def disc_radius_px(radius_mm, focal_mm, delta_mm, pixel_mm):
    """The radius in px of the geometric disc of a beam of aperture radius radius_mm converging to
    its focus at focal_mm, in the plane delta_mm from the focus (either side)."""
    return radius_mm * abs(delta_mm) / focal_mm / pixel_mm


def write_plane(path, image):
    """An image as H x W little-endian float64 by rows, row 0 first."""
    np.asarray(image).astype("<f8").tofile(path)
