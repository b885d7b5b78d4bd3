"""Seeded generator of Foucault knife readings with a known truth, written from geometry.

A concave mirror is a surface z(r) (vertex at the origin, axis towards the centre of curvature):
a conic of radius of curvature R and conic constant K, optionally with a zonal bump or a turned
edge. For every zone of a Couder mask the knife reading is traced:

- moving source (source and knife move together): the knife sits where the surface normal at the
  zone centre crosses the axis;
- fixed source at the paraxial centre of curvature: the knife sits where the ray from the source,
  reflected at the zone centre, crosses the axis (the reflected ray passes through the mirror
  image of the source in the tangent line).

Readings are relative to the nominal paraxial centre of curvature, growing away from the mirror.
Runs add a zero offset each, Gaussian reading noise and missing readings; runs on the 90 degree
axis may see another radius of curvature (astigmatism). The truth: the actual conic, the
offsets, and the surface error against the target after the best reference sphere
(area-weighted least squares of piston and r^2 on a fine grid) with its wavefront PV and RMS.

Usage: foucault_gen.py FOLDER  (writes FOLDER/truth.json)
"""

import json
import math
import sys

import numpy as np


def conic_sag(r, R, K):
    """Sag of the conic from its implicit form (1 + K) z^2 - 2 R z + r^2 = 0, smaller root."""
    r = np.asarray(r, dtype=float)
    if abs(1 + K) < 1e-15:
        return r * r / (2 * R)
    disc = np.maximum(R * R - (1 + K) * r * r, 0.0)
    return (R - np.sqrt(disc)) / (1 + K)


def conic_slope(r, R, K):
    """dz/dr by implicit differentiation: 2 (1 + K) z z' - 2 R z' + 2 r = 0."""
    z = conic_sag(r, R, K)
    return r / (R - (1 + K) * z)


class Surface:
    """A conic plus an optional Gaussian bump a exp(-((r - r0) / w)^2) or a turned edge
    -a ((r - r0) / (rmax - r0))^3 beyond r0."""

    def __init__(self, R, K, bump=None, edge=None, rmax=None):
        self.R, self.K, self.bump, self.edge, self.rmax = R, K, bump, edge, rmax

    def extra(self, r):
        r = np.asarray(r, dtype=float)
        v = np.zeros_like(r)
        d = np.zeros_like(r)
        if self.bump:
            a, r0, w = self.bump
            g = a * np.exp(-(((r - r0) / w) ** 2))
            v += g
            d += g * (-2 * (r - r0) / (w * w))
        if self.edge:
            a, r0 = self.edge
            t = np.clip((r - r0) / (self.rmax - r0), 0, None)
            v += -a * t**3
            d += -a * 3 * t**2 / (self.rmax - r0)
        return v, d

    def sag(self, r):
        return conic_sag(r, self.R, self.K) + self.extra(r)[0]

    def slope(self, r):
        return conic_slope(r, self.R, self.K) + self.extra(r)[1]


def normal_crossing(surface, r):
    """Where the normal at radius r crosses the axis: the point (0, z + r / z')."""
    if r <= 0:
        return surface.R
    z, g = float(surface.sag(r)), float(surface.slope(r))
    return z + r / g


def fixed_crossing(surface, r, source_z):
    """The reflected ray of a source on the axis at source_z crosses the axis; R for r <= 0."""
    if r <= 0:
        return source_z
    p = np.array([r, float(surface.sag(r))])
    t = np.array([1.0, float(surface.slope(r))])
    t /= np.linalg.norm(t)
    s = np.array([0.0, source_z])
    # Mirror image of the source in the tangent line through p.
    foot = p + np.dot(s - p, t) * t
    image = 2 * foot - s
    d = p - image
    if abs(d[0]) < 1e-15:
        return source_z
    return p[1] + (-p[0] / d[0]) * d[1]


def reading(surface, r, fixed, nominal_R):
    if fixed:
        return fixed_crossing(surface, r, nominal_R) - nominal_R
    return normal_crossing(surface, r) - nominal_R


def equal_area_zones(count, D, inner):
    a = D / 2
    return [
        (math.sqrt(inner**2 + (a * a - inner**2) * i / count), math.sqrt(inner**2 + (a * a - inner**2) * (i + 1) / count))
        for i in range(count)
    ]


def truth_figures(target, actual, D, obstruction=0.0, n=20001):
    """Surface error actual - target after the best piston and r^2 (area weights r dr), as
    wavefront PV and RMS in nm."""
    r = np.linspace(0, D / 2, n)
    e = actual.sag(r) - target.sag(r)
    w = r.copy()
    w[r < obstruction / 2] = 0
    w[0] = 0
    w[-1] /= 2
    basis = np.stack([np.ones_like(r), r * r], axis=1)
    sw = np.sqrt(w)
    coef, *_ = np.linalg.lstsq(basis * sw[:, None], e * sw, rcond=None)
    rest = e - basis @ coef
    mask = w > 0
    mean = np.sum(w * rest) / np.sum(w)
    rms = math.sqrt(max(0.0, np.sum(w * rest * rest) / np.sum(w) - mean * mean))
    pv = rest[mask].max() - rest[mask].min()
    return 2e6 * pv, 2e6 * rms


def make_case(name, rng, D, R, target_K, actual_K, fixed, zones, runs, noise=0.0, missing=0, away=True,
              bump=None, edge=None, axes=None, R90=None, offsets=None, zone_centre="mean"):
    target = Surface(R, target_K)
    actual = Surface(R, actual_K, bump=bump, edge=edge, rmax=D / 2)
    actual90 = Surface(R90 if R90 else R, actual_K, bump=bump, edge=edge, rmax=D / 2)
    if zone_centre == "rms":
        centres = [math.sqrt((a * a + b * b) / 2) for a, b in zones]
    else:
        centres = [(a + b) / 2 for a, b in zones]
    axes = axes or [0] * runs
    if offsets is None:
        offsets = list(rng.uniform(-2, 2, runs))
    run_list = []
    for j in range(runs):
        surf = actual90 if axes[j] == 90 else actual
        values = []
        for h in centres:
            t = reading(surf, h, fixed, R) + offsets[j] + (rng.normal(0, noise) if noise > 0 else 0.0)
            values.append(t if away else -t)
        for m in rng.choice(len(centres), size=missing, replace=False) if missing else []:
            values[int(m)] = None
        run_list.append({"name": "run %d" % (j + 1), "axis": axes[j], "values": values})
    pv, rms = truth_figures(target, actual, D)
    return {
        "name": name,
        "mirror": {"D": D, "R": R, "K": target_K, "fixed": fixed, "away": away,
                   "zone_centre": zone_centre},
        "zones": [list(z) for z in zones],
        "runs": run_list,
        "truth": {"K": actual_K, "offsets": list(offsets), "wavefront_pv": pv, "wavefront_rms": rms,
                  "noise": noise, "R90": R90 if R90 else R},
    }


def geometry_table():
    """Sag, slope, normal intercept and fixed-source crossing of conics at chosen radii."""
    rows = []
    for R, K in [(2000, -1), (2000, 0), (1200, -2.5), (3000, 0.8), (1500, -0.4)]:
        for r in [0.0, 1e-9, 10, 55.5, 100, 150]:
            s = Surface(R, K)
            rows.append({"R": R, "K": K, "r": r, "sag": float(s.sag(r)), "slope": float(s.slope(r)),
                         "normal": normal_crossing(s, r), "fixed": fixed_crossing(s, r, R)})
    return rows


def mc_sequence(count):
    """The first uniforms and Gaussians of the MMIX generator from the state 12345."""
    state = 12345
    mask = (1 << 64) - 1

    def uniform():
        nonlocal state
        state = (state * 6364136223846793005 + 1442695040888963407) & mask
        return ((state >> 11) + 0.5) * 2.0**-53

    u = [uniform() for _ in range(count)]
    state = 12345
    g = []
    for _ in range(count):
        u1 = uniform()
        u2 = uniform()
        g.append(math.sqrt(-2 * math.log(u1)) * math.cos(2 * math.pi * u2))
    return u, g


def reference_profiles(D):
    """Profiles (mm) on the 1001-point grid and their wavefront PV and RMS after the best r^2 term,
    by weighted least squares (trapezoid weights of r dr; the fit is the Part-free least squares
    of piston and r^2)."""
    r = np.linspace(0, D / 2, 1001)
    w = r.copy()
    w[0] = 0
    w[-1] = r[-1] / 2
    out = []
    for a, b, c, bump in [(0.0, 1e-6, 2e-10, 0.0), (3e-5, -4e-7, 1e-10, 5e-5), (0.0, 0.0, -3e-10, 0.0)]:
        p = a + b * r * r + c * r**4 + bump * np.exp(-(((r - 60) / 8) ** 2))
        basis = np.stack([np.ones_like(r), r * r], axis=1)
        sw = np.sqrt(w)
        coef, *_ = np.linalg.lstsq(basis * sw[:, None], p * sw, rcond=None)
        rest = p - basis @ coef
        mean = np.sum(w * rest) / np.sum(w)
        rms = math.sqrt(max(0.0, np.sum(w * rest * rest) / np.sum(w) - mean * mean))
        pv = rest[w > 0].max() - rest[w > 0].min()
        out.append({"profile": list(map(float, p)), "pv": 2e6 * pv, "rms": 2e6 * rms})
    return out


def main():
    folder = sys.argv[1]
    rng = np.random.default_rng(20261227)
    cases = []
    # Noise-free round trips: target, actual conic, source, zones, runs.
    cases.append(make_case("parab_moving_8z_3r", rng, 200, 2000, -1, -0.8, False, equal_area_zones(8, 200, 8), 3))
    cases.append(make_case("sphere_fixed_6z_1r", rng, 150, 1800, 0, -0.3, True, equal_area_zones(6, 150, 5), 1))
    cases.append(make_case("hyperbola_moving_12z_5r", rng, 250, 2000, -1.5, -1.2, False,
                           equal_area_zones(12, 250, 10), 5))
    cases.append(make_case("parab_fixed_10z_2r_towards", rng, 200, 1600, -1, -1.15, True,
                           equal_area_zones(10, 200, 6), 2, away=False))
    cases.append(make_case("parab_moving_rms_centres", rng, 300, 2400, -1, -0.9, False,
                           equal_area_zones(9, 300, 12), 4, zone_centre="rms"))
    # With noise and missing readings.
    for k in range(8):
        cases.append(make_case("noisy_parab_moving_%d" % k, rng, 200, 2000, -1, -0.7, False,
                               equal_area_zones(10, 200, 8), 5, noise=0.02, missing=1))
        cases.append(make_case("noisy_hyperbola_fixed_%d" % k, rng, 250, 2000, -1.3, -1.05, True,
                               equal_area_zones(12, 250, 10), 5, noise=0.015, missing=1))
        cases.append(make_case("sparse_hyperbola_fixed_%d" % k, rng, 250, 2000, -1.3, -1.05, True,
                               equal_area_zones(12, 250, 10), 4, noise=0.015, missing=2))
    # A zonal bump and a turned edge (the profile, not the conic, is the truth).
    cases.append(make_case("bump_moving", rng, 200, 2000, -1, -1, False, equal_area_zones(12, 200, 6), 2,
                           bump=(1.5e-4, 60, 18)))
    cases.append(make_case("edge_moving", rng, 200, 2000, -1, -1, False, equal_area_zones(12, 200, 6), 2,
                           edge=(2e-4, 80)))
    # Astigmatism: a common zero, the 90 degree runs see R + 0.4 mm.
    cases.append(make_case("astig_moving", rng, 200, 2000, -1, -1, False, equal_area_zones(8, 200, 8), 4,
                           noise=0.005, axes=[0, 90, 0, 90], R90=2000.4, offsets=[0, 0, 0, 0]))
    cases.append(make_case("astig_fixed", rng, 200, 2000, -1, -1, True, equal_area_zones(8, 200, 8), 2,
                           axes=[0, 90], R90=1999.7, offsets=[0, 0]))
    u, g = mc_sequence(8)
    with open(folder + "/truth.json", "w") as f:
        json.dump({"geometry": geometry_table(), "cases": cases, "mc_uniform": u, "mc_gauss": g,
                   "reference_profiles": reference_profiles(200)}, f)


if __name__ == "__main__":
    main()
