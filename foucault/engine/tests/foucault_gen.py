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
    by weighted least squares (trapezoid weights of r dr; the fit is the plain least squares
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


# --- Foucaultgrams ---------------------------------------------------------------------------


class SynthModel:
    """The rendered mirror: target conic plus figure error (actual conic - target, a Gaussian zonal
    bump of bump_nm at a relative radius, a turned edge of edge_nm from 0.8 of the radius as
    x^3) plus astigmatism astig_nm (rho / a)^2 cos 2 (phi - astig_deg)."""

    def __init__(self, D=200, R=2000, K=-1, actual=-1, bump_nm=0, bump_c=0.6, bump_w=0.08, edge_nm=0,
                 astig_nm=0, astig_deg=0, fixed=False):
        self.D, self.R, self.K, self.actual = D, R, K, actual
        self.bump_nm, self.bump_c, self.bump_w, self.edge_nm = bump_nm, bump_c, bump_w, edge_nm
        self.astig_nm, self.astig_deg, self.fixed = astig_nm, astig_deg, fixed

    def radial(self, rho):
        """Height and radial derivative without the astigmatism."""
        a = self.D / 2
        z = conic_sag(rho, self.R, self.actual)
        dz = conic_slope(rho, self.R, self.actual)
        if self.bump_nm:
            t = (rho / a - self.bump_c) / max(0.001, self.bump_w)
            g = self.bump_nm * 1e-6 * np.exp(-t * t)
            z = z + g
            dz = dz + g * (-2 * t / (max(0.001, self.bump_w) * a))
        if self.edge_nm:
            x = np.clip((rho / a - 0.8) / 0.2, 0, None)
            z = z - self.edge_nm * 1e-6 * x**3
            dz = dz - self.edge_nm * 1e-6 * 3 * x**2 / (0.2 * a)
        return z, dz

    def height_and_gradient(self, x, y):
        rho = np.hypot(x, y)
        z, dz = self.radial(rho)
        safe = np.where(rho > 0, rho, 1.0)
        gx = np.where(rho > 0, dz * x / safe, 0.0)
        gy = np.where(rho > 0, dz * y / safe, 0.0)
        if self.astig_nm:
            a = self.D / 2
            c, s = math.cos(2 * math.radians(self.astig_deg)), math.sin(2 * math.radians(self.astig_deg))
            # (rho/a)^2 cos 2(phi - t) = ((x^2 - y^2) c + 2 x y s) / a^2
            k = self.astig_nm * 1e-6 / (a * a)
            z = z + k * ((x * x - y * y) * c + 2 * x * y * s)
            gx = gx + k * (2 * x * c + 2 * y * s)
            gy = gy + k * (-2 * y * c + 2 * x * s)
        return z, gx, gy


def knife_position(model, x, y, knife_mm, axis_deg):
    """Where the ray reflected at (x, y) meets the knife plane, across the knife edge (mm): the ray
    from the source (on the axis, at the knife for a moving source, at R for a fixed one) is
    reflected at the surface normal in three dimensions."""
    zk = model.R + knife_mm
    zs = model.R if model.fixed else zk
    z, gx, gy = model.height_and_gradient(x, y)
    n = np.stack([-gx, -gy, np.ones_like(z)])
    n /= np.linalg.norm(n, axis=0)
    d = np.stack([x, y, z - zs])
    d /= np.linalg.norm(d, axis=0)
    r = d - 2 * np.sum(d * n, axis=0) * n
    t = (zk - z) / r[2]
    qx, qy = x + t * r[0], y + t * r[1]
    return qx * math.cos(math.radians(axis_deg)) + qy * math.sin(math.radians(axis_deg))


def render_foucaultgram(model, size, radius_px, knife_mm, lateral_mm=0.0, width_mm=0.03, axis_deg=0.0,
                        offset=(0.0, 0.0), lit=0.9, bg_level=0.0, bg_slope=0.0):
    """A noise-free Foucaultgram: background 0.02 + level + slope (A + B / 2) / radius outside,
    plus lit (1 - 0.15 (rho / a)^2) (1 + erf(distance / width)) / 2 inside."""
    from scipy.special import erf

    a = model.D / 2
    c = (size - 1) / 2
    jj, ii = np.meshgrid(np.arange(size, dtype=float), np.arange(size, dtype=float))
    A = jj - (c + offset[0])
    B = ii - (c + offset[1])
    x = A / radius_px * a
    y = -B / radius_px * a
    rho = np.hypot(x, y)
    background = 0.02 + bg_level + bg_slope * (A + 0.5 * B) / radius_px
    inside = rho <= a
    pos = knife_position(model, np.where(inside, x, 0.0), np.where(inside, y, 0.0), knife_mm, axis_deg)
    frac = 0.5 * (1 + erf((pos - lateral_mm) / width_mm))
    v = 1 - 0.15 * (rho / a) ** 2
    return np.where(inside, background + lit * v * frac, background)


def zone_reading(model, rho, axis_deg=0.0):
    """The knife reading of the zone at rho on the measuring axis: the normal's (moving source) or
    the reflected ray's (fixed source) crossing of the axis, less R."""
    x, y = rho * math.cos(math.radians(axis_deg)), rho * math.sin(math.radians(axis_deg))
    z, gx, gy = model.height_and_gradient(np.array(x), np.array(y))
    slope = float(gx * math.cos(math.radians(axis_deg)) + gy * math.sin(math.radians(axis_deg)))
    z = float(z)

    class Radial:
        R = model.R

        def sag(self, r):
            return z

        def slope(self, r):
            return slope

    if model.fixed:
        return fixed_crossing(Radial(), rho, model.R) - model.R
    return z + rho / slope - model.R


def foucaultgram_cases(folder):
    cases = []
    specs = [
        ("moving_bump", dict(actual=-0.8, bump_nm=60), dict(knife_mm=0.6, lateral_mm=0.0)),
        ("fixed_astig", dict(actual=-1.2, fixed=True, astig_nm=40, astig_deg=20, edge_nm=80),
         dict(knife_mm=1.1, lateral_mm=0.01, axis_deg=30.0, offset=(6.5, -4.0), bg_level=0.05, bg_slope=0.02)),
        ("moving_far_knife", dict(actual=-1.0), dict(knife_mm=-2.0, lateral_mm=-0.02, width_mm=0.05, lit=0.7)),
    ]
    for name, m, k in specs:
        model = SynthModel(**m)
        img = render_foucaultgram(model, 200, 80, **k)
        img.astype("<f8").tofile(folder + "/" + name + ".bin")
        if name == "moving_bump":
            from PIL import Image

            # The same render as a 16-bit PNG (60000 counts for 1).
            Image.fromarray(np.round(img * 60000).astype(np.uint16)).save(folder + "/" + name + ".png")
        cases.append({"name": name, "model": m, "knife": {key: (list(v) if isinstance(v, tuple) else v)
                                                           for key, v in k.items()},
                      "size": 200, "radius_px": 80})
    readings = []
    for m, axis in [(dict(actual=-0.8, bump_nm=60), 0.0), (dict(actual=-1.2, fixed=True, bump_nm=-40, edge_nm=80), 0.0),
                    (dict(actual=-1.0, astig_nm=50, astig_deg=15), 30.0),
                    (dict(actual=-0.9, astig_nm=50, astig_deg=15, fixed=True), 30.0)]:
        model = SynthModel(**m)
        rows = [{"rho": r, "reading": zone_reading(model, r, axis)} for r in [5.0, 20.0, 47.5, 80.0, 99.0]]
        readings.append({"model": m, "axis": axis, "rows": rows})
    return {"renders": cases, "zone_readings": readings}


def write_fits_series(folder, rng):
    """FITS and PNG Foucaultgrams with a known pupil, calibration frames and a colour image."""
    from astropy.io import fits
    from PIL import Image

    size, radius, centre = (320, 240), 70.0, (161.5, 118.0)
    yy, xx = np.mgrid[0:size[1], 0:size[0]].astype(float)
    disc = (xx - centre[0]) ** 2 + (yy - centre[1]) ** 2 <= radius**2
    dark = 200 + rng.normal(0, 3, size=(size[1], size[0]))
    dark[10, 300] += 3000  # a hot pixel of the sensor, also in every light frame
    truth = {"pupil": {"x": centre[0], "y": centre[1], "r": radius}, "files": []}
    for k, level in enumerate([4000.0, 6000.0, 9000.0]):
        light = np.where(disc, level * (1 - 0.3 * (xx - centre[0]) / radius * (k - 1)), 500.0)
        frame = light + dark
        if k == 1:
            frame[50, 20] += 5000  # a hot pixel of this frame only
        name = "fg_%d.fits" % k
        hdu = fits.PrimaryHDU(frame.astype(np.float32))
        hdu.header["EXPTIME"] = 2.0
        hdu.writeto(folder + "/" + name, overwrite=True)
        np.asarray(light, dtype="<f8").tofile(folder + "/fg_%d_light.bin" % k)
        truth["files"].append(name)
    for k in range(2):
        d = dark + rng.normal(0, 0.0, size=dark.shape)  # the same dark: subtracted exactly
        hdu = fits.PrimaryHDU(d.astype(np.float32))
        hdu.header["EXPTIME"] = 2.0
        hdu.writeto(folder + "/dark_%d.fits" % k, overwrite=True)
    # A colour picture and a mono picture of the same pupil.
    rgb = np.zeros((size[1], size[0], 3), dtype=np.uint8)
    rgb[..., 0] = np.where(disc, 200, 10)
    rgb[..., 1] = np.where(disc, 120, 10)
    rgb[..., 2] = np.where(disc, 60, 10)
    Image.fromarray(rgb, "RGB").save(folder + "/colour.png")
    Image.fromarray(np.where(disc, 220, 15).astype(np.uint8), "L").save(folder + "/mono.png")
    # A large frame that is binned by 3.
    big = np.full((3000, 4000), 100, dtype=np.uint16)
    fits.PrimaryHDU(big).writeto(folder + "/big.fits", overwrite=True)
    # A flat frame (vignetting of 10 % to the corners) and a light through it.
    flat = 20000 * (1 - 0.1 * ((xx - 160) ** 2 + (yy - 120) ** 2) / (200.0**2))
    fits.PrimaryHDU(flat.astype(np.float32)).writeto(folder + "/flat.fits", overwrite=True)
    # A mono TIFF (16 bit) of the pupil.
    import tifffile

    tifffile.imwrite(folder + "/mono.tif", np.where(disc, 30000, 900).astype(np.uint16))
    # A noisy Foucaultgram in camera counts: the physical render times 20000, a background level
    # and gradient, column stripes, Gaussian read noise, Poisson noise and hot pixels.
    model = SynthModel(actual=-0.8)
    size, radius = 300, 110
    level, gx, gy, read = 800.0, 0.6, -0.4, 6.0
    yy2, xx2 = np.mgrid[0:size, 0:size].astype(float)
    c = (size - 1) / 2
    stripes = rng.normal(0, 4.0, size=size)
    hot = []
    while len(hot) < 6:  # isolated, away from the border
        y, x = (int(v) for v in rng.integers(3, size - 3, size=2))
        if all(abs(y - a) > 2 or abs(x - b) > 2 for a, b in hot):
            hot.append((y, x))
    # The knife near the nulls, and the knife out of the beam (a uniformly lit pupil, for the gain).
    for name, lateral in (("fg_noisy.fits", 0.005), ("fg_noisy_out.fits", -5.0)):
        light = render_foucaultgram(model, size, radius, knife_mm=1.0, lateral_mm=lateral, lit=0.9) - 0.02
        counts = rng.poisson(np.maximum(light, 0) * 20000).astype(float)
        frame = counts + level + gx * (xx2 - c) + gy * (yy2 - c) + stripes[None, :]
        frame += rng.normal(0, read, size=(size, size))
        for y, x in hot:
            frame[y, x] += 20000
        fits.PrimaryHDU(frame.astype(np.float32)).writeto(folder + "/" + name, overwrite=True)
    truth["noisy"] = {"pupil": {"x": c, "y": c, "r": radius}, "level": level, "gx": gx, "gy": gy, "read_noise": read,
                      "gain": 1.0, "stripes": list(map(float, stripes)), "hot": len(hot)}
    # A series of Foucaultgrams in camera counts at known knife readings bracketing every null.
    series_model = SynthModel(actual=-0.8)
    zones = equal_area_zones(6, 200, 10)
    knives = [round(-0.2 + 0.2 * k, 6) for k in range(13)]
    files = []
    for k, knife in enumerate(knives):
        light = render_foucaultgram(series_model, 240, 100, knife_mm=knife, lit=0.9) - 0.02
        frame = rng.poisson(np.maximum(light, 0) * 20000).astype(float) + 500 + rng.normal(0, 5, size=light.shape)
        name = "series_%02d.fits" % k
        fits.PrimaryHDU(frame.astype(np.float32)).writeto(folder + "/" + name, overwrite=True)
        files.append(name)
    truth["series"] = {"files": files, "knife": knives, "zones": [list(z) for z in zones],
                       "readings": [zone_reading(series_model, (a + b) / 2) for a, b in zones], "conic": -0.8}
    with open(folder + "/files.json", "w") as f:
        json.dump(truth, f)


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
    with open(folder + "/foucaultgrams.json", "w") as f:
        json.dump(foucaultgram_cases(folder), f)
    write_fits_series(folder, np.random.default_rng(88))
    u, g = mc_sequence(8)
    with open(folder + "/truth.json", "w") as f:
        json.dump({"geometry": geometry_table(), "cases": cases, "mc_uniform": u, "mc_gauss": g,
                   "reference_profiles": reference_profiles(200)}, f)


if __name__ == "__main__":
    main()
