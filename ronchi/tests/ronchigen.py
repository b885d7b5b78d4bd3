#!/usr/bin/python3
"""Seeded Ronchigram generator with a known truth.

Usage: ronchigen.py OUTDIR CASESET
       ronchigen.py --time SIZE [REPEATS]
       ronchigen.py --time-fit [REPEATS]
       ronchigen.py --time-joint FOLDER
       ronchigen.py --time-load FOLDER
       ronchigen.py --time-closing

CASESET "forward" writes the table of set-ups that the forward-model tests compare against;
"transmission" writes transmission.json: the blurred square profile as a numerical convolution
of the sharp square wave with a Gaussian of the blur's standard deviation; "fit" writes two
images rendered by the pixel model of the joint fit (clean and with 1 % noise), the model's pixel
list and mode slopes, its residuals, J^T J and J^T r at a point with the priors on, and the
result of scipy's least_squares on the noisy images (fit.json); "joint" writes a 4-image set of
121 x 121 pupils with a conic, added modes and injected geometry errors (joint.json); "trefoil"
the same set with trefoil that the fitted modes lack (trefoil.json); "files" writes camera files
of every input form (PNG, TIFF, JPEG, BMP, FITS) with files.json;
"preprocess" a frame with hot pixels and background samples with numpy's hot-pixel pass and
robust polynomial fits (preprocess.json); "geometry" a random image with its Gaussian blur (numpy,
the border weights renormalised) and its grey dilation, erosion and closing with disc footprints
(scipy.ndimage, nearest-edge mode), geometry.json listing them; "bigfiles" a 6000 x 4000 16-bit frame as big.tif and big.fits (benchmarks; "--time-load FOLDER"
times tifffile and astropy reading them into float64).
"--time-closing" prints scipy's grey closing of a 300 x 300 image with disc footprints of radius 5 to 80.
"--time" prints the seconds one numpy rendering of a SIZE x SIZE map takes (best of REPEATS);
"--time-fit" those of the pixel model's residuals and dense Jacobian for 8 images of 121 x 121;
"--time-joint" runs scipy's least_squares on the "joint" set in FOLDER from its optimiser start.

Conventions (the Ronchi analyser's):
- Pupil points are normalised, the pupil edge is the unit circle; x grows with the image column,
  y with the image row (y points down in the image); theta = atan2(y, x).
- Zernike terms Z(n, m) are circle polynomials of unit RMS over the unit disc: m > 0 the cosine
  term, m < 0 the sine term.
- Wavefront from the conic: with R = 2 F the radius of curvature, r the pupil radius in mm and
  z(r) = r^2 / (R (1 + sqrt(1 - (1 + K) r^2 / R^2))) the exact sag of the conic of constant K,
  the wavefront error at the paraboloid's focus is W = +2 (z_K(r) - z_paraboloid(r)) (the
  surface deviation counts twice on reflection), in nm. A paraboloid (K = -1) gives W = 0. The
  forward model takes the slopes of W as they stand; added Zernike modes are summed onto W.
- Maps are 0 outside the mask; the mask is the disc x^2 + y^2 <= 1 without the obstruction
  disc x^2 + y^2 < obstruction^2.

Every image is rendered on the pupil grid of its case: the map gradient (central differences
inside the mask, one-sided at its edge), the ray coordinate at the grating
  u = cos(phi) (-(z/F) X - k (F + z) Sx) + sin(phi) (-(z/F) Y - k (F + z) Sy) - offset,
the grating phase p = u * lines per mm and the transmission of the line profile; a pixel is
photometry offset + contrast * transmission inside the mask and the offset outside.

Files: every array is FILE.f64: height and width as two little-endian uint32, then float64
samples row by row. truth.json lists the cases with their set-up, the array files, the modes
that numpy least squares fits to W on the unit disc (every term up to radial order 8), the RMS
of W without piston, tilt and defocus, and, for coma cases, the side to which the band through
the pupil centre bends.
"""

import json
import math
import os
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
# zernike(n, m, x, y): Z(n, m) and its derivatives by x and y at normalised points (arrays).
from orvo_optics import zernike_slopes_xy as zernike  # noqa: E402

SEED = 16102
FIT_ORDER = 8


def write_plane(path, a):
    a = np.ascontiguousarray(a, dtype="<f8")
    with open(path, "wb") as f:
        f.write(struct.pack("<II", a.shape[0], a.shape[1]))
        f.write(a.tobytes())


# ---- Zernike terms --------------------------------------------------------------------------


def terms_up_to(order):
    return [(n, m) for n in range(order + 1) for m in range(-n, n + 1, 2)]


# ---- Wavefront --------------------------------------------------------------------------------


def conic_sag(r, radius, k):
    return r**2 / (radius * (1 + np.sqrt(1 - (1 + k) * r**2 / radius**2)))


def wavefront(x, y, optics, conic, modes):
    """W in nm at normalised points: the conic against the paraboloid, plus the modes."""
    radius = 2 * optics["FocalLength"]
    r = np.hypot(x, y) * optics["Aperture"] / 2
    w = 2 * (conic_sag(r, radius, conic) - r**2 / (2 * radius)) * 1e6
    for n, m, value in modes:
        w = w + value * zernike(n, m, x, y)[0]
    return w


def wavefront_slopes(x, y, optics, conic, modes):
    """dW/dx, dW/dy in nm per unit of normalised coordinate, analytically."""
    radius = 2 * optics["FocalLength"]
    half = optics["Aperture"] / 2
    r = np.hypot(x, y) * half
    # d/dr of the conic sag is r / sqrt(R^2 - (1 + K) r^2); of the paraboloid r / R.
    dsag = r / np.sqrt(radius**2 - (1 + conic) * r**2) - r / radius
    dwdr = 2 * dsag * 1e6 * half  # per unit of normalised radius
    rho = np.hypot(x, y)
    safe = rho > 0
    gx = np.where(safe, dwdr * x / np.where(safe, rho, 1), 0.0)
    gy = np.where(safe, dwdr * y / np.where(safe, rho, 1), 0.0)
    for n, m, value in modes:
        _, zx, zy = zernike(n, m, x, y)
        gx = gx + value * zx
        gy = gy + value * zy
    return gx, gy


def pupil_grid(size, cx, cy, radius, obstruction):
    rows, cols = np.mgrid[0:size, 0:size].astype(float)
    x = (cols - cx) / radius
    y = (rows - cy) / radius
    rr = x * x + y * y
    mask = (rr <= 1.0) & (rr >= obstruction**2)
    return x, y, mask


def fit_modes(x, y, w, mask):
    """Least squares of every term up to FIT_ORDER on the mask pixels inside the unit disc."""
    inside = mask & (x * x + y * y <= 1.0)
    xs, ys, ws = x[inside], y[inside], w[inside]
    terms = terms_up_to(FIT_ORDER)
    a = np.stack([zernike(n, m, xs, ys)[0] for n, m in terms], axis=1)
    coef, *_ = np.linalg.lstsq(a, ws, rcond=None)
    low = [i for i, (n, m) in enumerate(terms) if n <= 1 or (n, m) == (2, 0)]
    b = a[:, low]
    c, *_ = np.linalg.lstsq(b, ws, rcond=None)
    rest = ws - b @ c
    rms = float(np.sqrt(np.mean(rest**2)))
    return [{"N": n, "M": m, "Value": float(v)} for (n, m), v in zip(terms, coef)], rms


# ---- Forward model ----------------------------------------------------------------------------


def map_gradient(w, mask):
    """Central differences inside the mask, one-sided at its edge, 0 without neighbours."""
    h, wd = w.shape
    gx = np.zeros_like(w)
    gy = np.zeros_like(w)
    m = mask.astype(bool)
    for axis, g in ((1, gx), (0, gy)):
        before = np.zeros_like(m)
        after = np.zeros_like(m)
        wb = np.zeros_like(w)
        wa = np.zeros_like(w)
        if axis == 1:
            before[:, 1:] = m[:, :-1]
            after[:, :-1] = m[:, 1:]
            wb[:, 1:] = w[:, :-1]
            wa[:, :-1] = w[:, 1:]
        else:
            before[1:, :] = m[:-1, :]
            after[:-1, :] = m[1:, :]
            wb[1:, :] = w[:-1, :]
            wa[:-1, :] = w[1:, :]
        both = before & after
        g[:] = np.where(both, (wa - wb) / 2, np.where(after, wa - w, np.where(before, w - wb, 0.0)))
        g[~m] = 0.0
    return gx, gy


def transmission(profile, p, blur):
    if profile == 1:
        return 0.5 + 0.5 * np.cos(2 * np.pi * p)
    if blur <= 0.002:
        f = p - np.floor(p)
        return np.where((f < 0.25) | (f >= 0.75), 1.0, 0.0)
    total = np.zeros_like(p)
    for k in range(1, 402, 2):
        e = math.exp(-2 * (math.pi * k * blur) ** 2)
        if e < 1e-7:
            break
        s = 1.0 if k % 4 == 1 else -1.0
        total += s * (1.0 / k) * e * np.cos(2 * np.pi * k * p)
    return np.clip(0.5 + (2 / np.pi) * total, 0.0, 1.0)


def ray_coordinate(optics, grating, xmm, ymm, sx, sy):
    f = optics["FocalLength"]
    z = grating["Distance"]
    k = 2.0 if optics["PassMode"] == 1 else 1.0
    phi = grating["NormalAngle"] * math.pi / 180.0
    return (
        math.cos(phi) * (-(z / f) * xmm - k * (f + z) * sx)
        + math.sin(phi) * (-(z / f) * ymm - k * (f + z) * sy)
        - grating["Offset"]
    )


def render(optics, grating, w, mask, cx, cy, radius_px, offset, contrast):
    gx, gy = map_gradient(w, mask)
    g = radius_px / (optics["Aperture"] / 2)
    rows, cols = np.mgrid[0 : w.shape[0], 0 : w.shape[1]].astype(float)
    u = ray_coordinate(optics, grating, (cols - cx) / g, (rows - cy) / g, gx * g * 1e-6, gy * g * 1e-6)
    t = transmission(grating["Profile"], u * grating["LinesPerMm"], grating["LineBlur"])
    return np.where(mask, offset + contrast * t, offset)


def mask_circle(mask):
    rows, cols = np.nonzero(mask)
    cx = (cols.min() + cols.max()) / 2
    cy = (rows.min() + rows.max()) / 2
    return float(cx), float(cy), float(max(cols.max() - cols.min(), rows.max() - rows.min()) / 2 + 0.5)


def central_band_column(optics, conic, modes, grating, y):
    """The normalised x where the ray of row y crosses u = 0 near the pupil centre (bisection on
    the analytic slopes), for a grating whose normal is the x axis."""
    half = optics["Aperture"] / 2

    def u(x):
        gx, gy = wavefront_slopes(np.array([x]), np.array([y]), optics, conic, modes)
        return ray_coordinate(optics, grating, x * half, y * half, gx[0] * 1e-6 / half, gy[0] * 1e-6 / half)

    lo, hi = -0.45, 0.45
    ulo = u(lo)
    if ulo * u(hi) > 0:
        raise RuntimeError("no band crossing near the pupil centre")
    for _ in range(80):
        mid = (lo + hi) / 2
        if (u(mid) > 0) == (ulo > 0):
            lo, ulo = mid, u(mid)
        else:
            hi = mid
    return (lo + hi) / 2


# ---- Pixel model of the joint fit ------------------------------------------------------------
#
# Parameters: the modes a_m, the common distance shift and rotation, then eleven per image:
# offset, distance correction, angle correction, dark level, contrast, contrast gradients along
# U, V and radial, line blur, duty, veil. Residuals: every image's pupil pixels in order, then
# three priors per image (distance, angle, equal distance).

IMAGE_PARAMS = 11
MAX_HARMONICS = 200


def line_profile(p, sigma, duty):
    """T, dT/dp, dT/dsigma, dT/dduty of the blurred pulse train (open share duty)."""
    t = np.full_like(p, duty)
    dp = np.zeros_like(p)
    ds = np.zeros_like(p)
    dd = np.ones_like(p)
    for k in range(1, MAX_HARMONICS + 1):
        e = math.exp(-2 * (math.pi * k * sigma) ** 2)
        if e < 1e-7:
            break
        s = math.sin(k * math.pi * duty)
        c = math.cos(k * math.pi * duty)
        ck = np.cos(2 * math.pi * k * p)
        sk = np.sin(2 * math.pi * k * p)
        t = t + (2 / math.pi) * e * (s / k) * ck
        dp = dp - 4 * e * s * sk
        ds = ds - 8 * math.pi * sigma * e * k * s * ck
        dd = dd + 2 * e * c * ck
    return t, dp, ds, dd


class PixelModel:
    """The images' pupil pixels with their mode slopes, and the residuals with the dense
    Jacobian at a parameter vector."""

    def __init__(self, optics, images, modes, weights=(0.0, 0.0, 0.0)):
        # An image may carry "extra_sx", "extra_sy": slopes (dimensionless, per pupil pixel in
        # mask order) of a wavefront part outside the modes, added to the modes' slopes.
        self.f = optics["FocalLength"]
        self.k = 2.0 if optics["PassMode"] == 1 else 1.0
        half = optics["Aperture"] / 2
        self.modes = modes
        self.m = len(modes)
        self.images = []
        for im in images:
            rows, cols = np.nonzero(im["mask"])
            u = (cols - im["cx"]) / im["radius"]
            v = (rows - im["cy"]) / im["radius"]
            slopes = [zernike(n, m, u, v) for n, m in modes]
            self.images.append(
                {
                    "u": u,
                    "v": v,
                    "x": u * half,
                    "y": v * half,
                    "i": im["image"][rows, cols],
                    "sx": np.array([g[1] * 1e-6 / half for g in slopes]).reshape(self.m, len(u)),
                    "sy": np.array([g[2] * 1e-6 / half for g in slopes]).reshape(self.m, len(u)),
                    "nu": im["grating"]["LinesPerMm"],
                    "z": im["grating"]["Distance"],
                    "phi": im["grating"]["NormalAngle"] * math.pi / 180,
                    "extra_sx": im.get("extra_sx", 0.0),
                    "extra_sy": im.get("extra_sy", 0.0),
                }
            )
        self.n = len(images)
        self.p = self.m + 2 + IMAGE_PARAMS * self.n
        self.wz, self.wphi, self.ws = weights
        self.same = []
        for i, a in enumerate(self.images):
            match = [j for j in range(i) if abs(self.images[j]["z"] - a["z"]) <= 1e-9]
            self.same.append(match[0] if match else -1)

    def base(self, i):
        return self.m + 2 + IMAGE_PARAMS * i

    def image_model(self, params, i):
        """Model intensities of image i and the Jacobian columns (pixels x all parameters)."""
        im = self.images[i]
        b = self.base(i)
        o, dzi, dphii, dark, con, gx, gy, gr, sigma, duty, veil = params[b : b + IMAGE_PARAMS]
        a = params[: self.m]
        z = im["z"] + params[self.m] + dzi
        phi = im["phi"] + params[self.m + 1] + dphii
        cp, sp = math.cos(phi), math.sin(phi)
        sx = (a @ im["sx"] if self.m else np.zeros_like(im["u"])) + im["extra_sx"]
        sy = (a @ im["sy"] if self.m else np.zeros_like(im["u"])) + im["extra_sy"]
        lever = self.k * (self.f + z)
        tx = -(z / self.f) * im["x"] - lever * sx
        ty = -(z / self.f) * im["y"] - lever * sy
        u = cp * tx + sp * ty - o
        phase = u * im["nu"]
        rr = im["u"] ** 2 + im["v"] ** 2 - 0.5
        g = gx * im["u"] + gy * im["v"] + gr * rr
        t, dtdp, dtds, dtdd = line_profile(phase, sigma, duty)
        model = dark + (con + g) * t + veil * g
        jac = np.zeros((len(model), self.p))
        kk = (con + g) * dtdp * im["nu"]
        for mi in range(self.m):
            jac[:, mi] = kk * (-lever) * (cp * im["sx"][mi] + sp * im["sy"][mi])
        dz = kk * (-(cp * im["x"] + sp * im["y"]) / self.f - self.k * (cp * sx + sp * sy))
        dphi = kk * (-sp * tx + cp * ty)
        jac[:, self.m] = dz
        jac[:, self.m + 1] = dphi
        cols = [-kk, dz, dphi, np.ones_like(t), t, (t + veil) * im["u"], (t + veil) * im["v"], (t + veil) * rr,
                (con + g) * dtds, (con + g) * dtdd, g]
        for q, col in enumerate(cols):
            jac[:, b + q] = col
        return model, jac

    def residuals(self, params):
        r, jac = self.residuals_and_jacobian(params)
        return r

    def residuals_and_jacobian(self, params):
        params = np.asarray(params, dtype=float)
        rs, js = [], []
        for i, im in enumerate(self.images):
            model, jac = self.image_model(params, i)
            rs.append(model - im["i"])
            js.append(jac)
        prior_r = np.zeros(3 * self.n)
        prior_j = np.zeros((3 * self.n, self.p))
        for i in range(self.n):
            qz = self.base(i) + 1
            qa = self.base(i) + 2
            if self.wz > 0:
                prior_r[3 * i] = self.wz * params[qz]
                prior_j[3 * i, qz] = self.wz
            if self.wphi > 0:
                prior_r[3 * i + 1] = self.wphi * params[qa]
                prior_j[3 * i + 1, qa] = self.wphi
            j = self.same[i]
            if self.ws > 0 and j >= 0:
                qj = self.base(j) + 1
                prior_r[3 * i + 2] = self.ws * (params[qz] - params[qj])
                prior_j[3 * i + 2, qz] = self.ws
                prior_j[3 * i + 2, qj] = -self.ws
        return np.concatenate(rs + [prior_r]), np.vstack(js + [prior_j])


def fit_bounds(model):
    """The box bounds of the engine (the side-of-focus bound is a box too while no image comes
    near focus)."""
    lo = np.full(model.p, -np.inf)
    hi = np.full(model.p, np.inf)
    smallest = min(abs(im["z"]) for im in model.images)
    lo[model.m], hi[model.m] = -0.3 * smallest, 0.3 * smallest
    lo[model.m + 1], hi[model.m + 1] = -0.2617993877991494, 0.2617993877991494
    for i, im in enumerate(model.images):
        b = model.base(i)
        z = abs(im["z"])
        lo[b + 1], hi[b + 1] = -0.3 * z, 0.3 * z
        lo[b + 4] = 0.05
        lo[b + 8], hi[b + 8] = 0.02, 0.45
        lo[b + 9], hi[b + 9] = 0.15, 0.85
        lo[b + 10], hi[b + 10] = -0.9, 30.0
    return lo, hi


DEFAULT_MODES = [(2, -2), (2, 2), (3, -1), (3, 1), (4, 0)]


def fit_truth():
    modes = [24.0, -38.0, 14.0, 22.0, -17.0]
    per_image = [
        # offset, dz, dphi, dark, contrast, gx, gy, gr, sigma, duty, veil
        [0.013, 0.004, 0.001, 0.1, 0.8, 0.05, -0.03, 0.04, 0.09, 0.47, 0.2],
        [-0.021, -0.003, -0.0015, 0.12, 0.7, -0.02, 0.04, -0.05, 0.12, 0.53, 0.15],
    ]
    common = [0.011, 0.002]
    return modes + common + [v for img in per_image for v in img]


def fit_images(size, rng):
    cx = cy = (size - 1) / 2
    radius = 0.48 * size
    _, _, mask = pupil_grid(size, cx, cy, radius, 0.0)
    gratings = [grating_record(normal=0.0, distance=-2.5, blur=0.09), grating_record(normal=90.0, distance=-2.5,
                                                                                        blur=0.12)]
    return [{"mask": mask, "cx": cx, "cy": cy, "radius": radius, "grating": g, "image": np.zeros((size, size))}
            for g in gratings]


def render_model(model, images, params):
    for i, im in enumerate(images):
        mi, _ = model.image_model(np.asarray(params), i)
        img = np.zeros_like(im["image"])
        rows, cols = np.nonzero(im["mask"])
        img[rows, cols] = mi
        im["image"] = img


# Amplitudes (nm) of the ripple sets: the small one leaves a residual structure between the
# validation's warning and failure limits, the large one above the failure limit.
RIPPLE_SMALL = 25.0
RIPPLE_LARGE = 70.0


def write_joint(out, name="joint", extra=(), ripple=(0.0, 0.0)):
    """A 4-image set as the image set builds it: 121 x 121 pupil grids, 200 mm f/5, 10 lines/mm,
    z = -2.5 and +2.5 mm with line normals 0 and 90 degrees, a conic of -0.8 where a paraboloid
    was wanted, 40 nm astigmatism and 25 nm coma added, injected common distance and rotation
    errors, 1 % noise. The truth modes are numpy's least squares of the wavefront on the disc
    (piston, tilt and defocus removed from the wavefront before rendering: the Ronchi test does
    not see them, and a defocus would read as a distance shift). `extra` adds modes beyond the
    fitted list (the truth lists only the fitted ones); `ripple` (amplitude in nm, cycles per
    pupil radius) adds a zonal ripple a cos(2 pi f rho) that no low mode describes; the files are
    named after `name`."""
    rng = np.random.default_rng(SEED + 3)
    optics = optics_record(aperture=200.0, focal=1000.0)
    size = 121
    cx = cy = (size - 1) / 2
    radius = 0.48 * size
    x, y, mask = pupil_grid(size, cx, cy, radius, 0.0)
    added = [(2, 2, 40.0 * math.cos(0.6)), (2, -2, 40.0 * math.sin(0.6)), (3, 1, 25.0 * math.cos(2.1)),
             (3, -1, 25.0 * math.sin(2.1))] + list(extra)
    conic = -0.8
    inside = mask
    amplitude, cycles = ripple
    rho = np.hypot(x, y)
    w_full = wavefront(x, y, optics, conic, added) + amplitude * np.cos(2 * math.pi * cycles * rho)
    xs, ys = x[inside], y[inside]
    low = [(0, 0), (1, -1), (1, 1), (2, 0)]
    a_low = np.stack([zernike(n, m, xs, ys)[0] for n, m in low], axis=1)
    c_low, *_ = np.linalg.lstsq(a_low, w_full[inside], rcond=None)
    w = np.zeros_like(w_full)
    w[inside] = w_full[inside] - a_low @ c_low
    fitted, rms = fit_modes(x, y, w, mask)
    truth_modes = {(f["N"], f["M"]): f["Value"] for f in fitted}
    # Slopes of the rendered wavefront: the analytic slopes less those of the removed terms.
    gx, gy = wavefront_slopes(x, y, optics, conic, added)
    dr = -amplitude * 2 * math.pi * cycles * np.sin(2 * math.pi * cycles * rho)
    safe = rho > 0
    gx = gx + np.where(safe, dr * x / np.where(safe, rho, 1), 0.0)
    gy = gy + np.where(safe, dr * y / np.where(safe, rho, 1), 0.0)
    for (n, m), c in zip(low, c_low):
        _, zx, zy = zernike(n, m, x, y)
        gx = gx - c * zx
        gy = gy - c * zy
    half = optics["Aperture"] / 2
    rows, cols = np.nonzero(mask)
    extra_sx = gx[rows, cols] * 1e-6 / half
    extra_sy = gy[rows, cols] * 1e-6 / half
    layout = [(-2.5, 0.0), (2.5, 0.0), (-2.5, 90.0), (2.5, 90.0)]
    common = {"dz": 0.012, "dphi_deg": 0.3}
    images = []
    per_image = []
    for k, (z, normal) in enumerate(layout):
        g = grating_record(lines=10.0, normal=normal, distance=z, blur=0.08)
        images.append({"mask": mask, "cx": cx, "cy": cy, "radius": radius, "grating": g,
                       "image": np.zeros((size, size)), "extra_sx": extra_sx, "extra_sy": extra_sy})
        per_image.append([float(rng.uniform(-0.04, 0.04)), float(rng.uniform(-0.004, 0.004)),
                          float(rng.uniform(-0.001, 0.001)), 0.08, 0.75, 0.03, -0.02, 0.02, 0.1, 0.48, 0.0])
    model = PixelModel(optics, images, [])
    params = np.array([common["dz"], common["dphi_deg"] * math.pi / 180] + [v for im in per_image for v in im])
    truth = {"modes": [{"N": n, "M": m, "Value": float(truth_modes[(n, m)])} for n, m in DEFAULT_MODES],
             "rms_without_low_terms": rms, "common": common, "images": []}
    for k, im in enumerate(images):
        mi, _ = model.image_model(params, k)
        img = np.zeros((size, size))
        img[rows, cols] = mi
        img = img + rng.normal(0.0, 0.01, img.shape) * mask
        plane = f"{name}{k}.f64"
        write_plane(os.path.join(out, plane), img)
        o, dz, dphi, dark, con, gxx, gyy, grr, sigma, duty, veil = per_image[k]
        truth["images"].append({"image": plane, "grating": im["grating"],
                                "pupil": {"CenterX": cx, "CenterY": cy, "Radius": radius},
                                "offset": o, "distance": layout[k][0] + common["dz"] + dz,
                                "angle_deg": layout[k][1] + common["dphi_deg"] + dphi * 180 / math.pi,
                                "blur": sigma, "duty": duty, "contrast": con, "dark": dark})
    write_plane(os.path.join(out, f"{name}_mask.f64"), mask.astype(float))
    truth["optics"] = optics
    # A start for the optimiser alone (benchmarks): the truth with the modes 5 nm off and the
    # grating shifts 0.003 mm off; the per-image distance and angle corrections at 0.
    start = [truth_modes[(n, m)] + 5.0 for n, m in DEFAULT_MODES] + [common["dz"], common["dphi_deg"] * math.pi / 180]
    for im in per_image:
        start += [im[0] + 0.003, 0.0, 0.0] + im[3:]
    truth["lm_start"] = start
    with open(os.path.join(out, f"{name}.json"), "w") as f:
        json.dump(truth, f, indent=1)


def write_png(path, a, bits, rgb):
    """A PNG written directly (filter 0 on every row), so that 16-bit RGB is possible too."""
    import zlib

    h, w = a.shape[:2]
    dtype = ">u2" if bits == 16 else "u1"
    rows = a.astype(dtype).reshape(h, -1)
    raw = b"".join(b"\x00" + row.tobytes() for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, bits, 2 if rgb else 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ronchigram_frame(w, h, rng):
    """A frame with a Ronchigram disc (the forward model's sine grating through a coma map)."""
    size = min(w, h)
    x, y, mask = pupil_grid(size, (size - 1) / 2, (size - 1) / 2, 0.45 * size, 0.0)
    optics = optics_record()
    wmap = np.where(mask, wavefront(x, y, optics, -1.0, [(3, 1, 100.0)]), 0.0)
    img = render(optics, grating_record(profile=1), wmap, mask, (size - 1) / 2, (size - 1) / 2, 0.45 * size, 0.0, 1.0)
    frame = np.full((h, w), 0.05)
    frame[:size, :size] = 0.05 + 0.9 * img
    return frame


def write_files(out):
    """Camera files of every input form (case set "files"); files.json lists what each must load
    as and a few sample values."""
    from PIL import Image
    import tifffile
    from astropy.io import fits

    rng = np.random.default_rng(SEED + 4)
    base = ronchigram_frame(64, 48, rng)
    v8 = np.clip(np.rint(base * 255), 0, 255).astype(np.uint8)
    v16 = np.clip(np.rint(base * 65535), 0, 65535).astype(np.uint16)
    listing = []

    def entry(name, **kw):
        kw["file"] = name
        listing.append(kw)

    Image.fromarray(v8, mode="L").save(os.path.join(out, "grey8.png"))
    entry("grey8.png", colour=False, full=255, info="PNG 64x48, mono, 8 bit", probe=[5, 7, float(v8[5, 7]) * 257 * float(np.float32(1 / 257))])
    write_png(os.path.join(out, "grey16of8.png"), v8.astype(np.uint16) * 257, 16, False)
    entry("grey16of8.png", colour=False, full=255, info="PNG 64x48, mono, 8 bit", probe=[40, 3, float(v8[40, 3]) * 257 * float(np.float32(1 / 257))])
    w16 = v8.astype(np.uint16) * 257
    w16[10, 10] += 1
    write_png(os.path.join(out, "grey16.png"), w16, 16, False)
    entry("grey16.png", colour=False, full=65535, info="PNG 64x48, mono, 16 bit", probe=[10, 10, float(w16[10, 10])])
    rgb_grey = np.stack([v8, v8, v8], axis=2)
    write_png(os.path.join(out, "rgbgrey.png"), rgb_grey, 8, True)
    entry("rgbgrey.png", colour=False, full=255, info="PNG 64x48, mono, 8 bit", probe=[0, 0, float(v8[0, 0]) * 257 * float(np.float32(1 / 257))])
    colour16 = np.stack([v16, (v16 * 0.8).astype(np.uint16), (v16 * 0.5).astype(np.uint16)], axis=2)
    write_png(os.path.join(out, "colour16.png"), colour16, 16, True)
    entry("colour16.png", colour=True, full=65535, info="PNG 64x48, colour, 16 bit", probe=[20, 30, float(colour16[20, 30, 0])])
    tifffile.imwrite(os.path.join(out, "grey16.tif"), v16)
    entry("grey16.tif", colour=False, full=65535, info="TIF 64x48, mono, 16 bit", probe=[12, 40, float(v16[12, 40])])
    tifffile.imwrite(os.path.join(out, "colour16.tiff"), colour16, photometric="rgb")
    entry("colour16.tiff", colour=True, full=65535, info="TIFF 64x48, colour, 16 bit", probe=[21, 31, float(colour16[21, 31, 0])])
    Image.fromarray(np.stack([v8, v8 // 2, v8 // 3], axis=2), mode="RGB").save(os.path.join(out, "colour.JPG"), quality=95)
    entry("colour.JPG", colour=True, full=255, info="JPG 64x48, colour, 8 bit")
    Image.fromarray(v8, mode="L").save(os.path.join(out, "grey.bmp"))
    entry("grey.bmp", colour=False, full=255, info="BMP 64x48, mono, 8 bit", probe=[30, 50, float(v8[30, 50])])
    Image.fromarray(np.full((400, 15), 100, np.uint8), mode="L").save(os.path.join(out, "narrow.png"))
    entry("narrow.png", error="The image is too small.")
    Image.fromarray(np.full((16, 16), 100, np.uint8), mode="L").save(os.path.join(out, "square16.png"))
    entry("square16.png", colour=False, full=255, info="PNG 16x16, mono, 8 bit")
    with open(os.path.join(out, "anim.gif"), "wb") as f:
        f.write(b"GIF89a")
    entry("anim.gif", error="Unsupported image format .gif.")
    # FITS in its forms.
    fits.PrimaryHDU(v16).writeto(os.path.join(out, "bzero.fits"))
    entry("bzero.fits", colour=False, full=float(v16.max()), probe=[12, 40, float(v16[12, 40])])
    scaled = (base * 1000).astype(np.int16)
    hdu = fits.PrimaryHDU(scaled)
    hdu.scale("int16", bscale=2.0, bzero=100.0)
    hdu.writeto(os.path.join(out, "bscale.fit"))
    back = fits.getdata(os.path.join(out, "bscale.fit")).astype(float)
    entry("bscale.fit", colour=False, full=float(max(0.0, back.max())), probe=[12, 40, float(back[12, 40])])
    cube3 = np.stack([v16, (v16 * 0.8).astype(np.uint16), (v16 * 0.5).astype(np.uint16)])
    fits.PrimaryHDU(cube3).writeto(os.path.join(out, "cube3.fts"))
    entry("cube3.fts", colour=True, full=float(cube3.max()), probe=[20, 30, float(cube3[0, 20, 30])])
    cube2 = np.stack([v16, v16 // 2])
    fits.PrimaryHDU(cube2).writeto(os.path.join(out, "cube2.fits"))
    entry("cube2.fits", colour=False, full=float(v16.max()), probe=[20, 30, float(v16[20, 30])])
    bayer = fits.PrimaryHDU(v16)
    bayer.header["BAYERPAT"] = "RGGB"
    bayer.writeto(os.path.join(out, "bayer.fits"))
    entry("bayer.fits", colour=True)
    fits.PrimaryHDU(-1.0 - base.astype(np.float32)).writeto(os.path.join(out, "negative.fits"))
    entry("negative.fits", colour=False, full=0.0)
    with open(os.path.join(out, "files.json"), "w") as f:
        json.dump(listing, f, indent=1)


def write_bigfiles(out):
    """A 6000 x 4000 16-bit Ronchigram frame as TIFF and FITS (benchmarks only)."""
    import tifffile
    from astropy.io import fits

    rng = np.random.default_rng(SEED + 5)
    w, h = 6000, 4000
    size = 1600
    x, y, mask = pupil_grid(size, (size - 1) / 2, (size - 1) / 2, 0.45 * size, 0.0)
    optics = optics_record()
    wmap = np.where(mask, wavefront(x, y, optics, -1.0, [(3, 1, 100.0)]), 0.0)
    disc = render(optics, grating_record(profile=1), wmap, mask, (size - 1) / 2, (size - 1) / 2, 0.45 * size, 0.0, 1.0)
    cols = np.arange(w)[None, :] / w
    frame = 3000 + 2000 * cols + rng.normal(0, 30, (h, w))
    frame[1200 : 1200 + size, 2200 : 2200 + size] += 40000 * disc
    data = np.clip(np.rint(frame), 0, 65535).astype(np.uint16)
    tifffile.imwrite(os.path.join(out, "big.tif"), data)
    fits.PrimaryHDU(data).writeto(os.path.join(out, "big.fits"))


def time_load(folder):
    import tifffile
    from astropy.io import fits

    for name, read in (("big.tif", lambda p: tifffile.imread(p).astype(np.float64)),
                       ("big.fits", lambda p: fits.getdata(p).astype(np.float64))):
        best = math.inf
        for _ in range(3):
            t0 = time.perf_counter()
            read(os.path.join(folder, name))
            best = min(best, time.perf_counter() - t0)
        print(f"{name} into float64: {best * 1e3:.0f} ms")


def hot_pixels_numpy(image, k):
    """The hot-pixel pass of the preprocessing, written from its description."""
    h, w = image.shape
    if h <= 2 or w <= 2:
        return image.copy(), 0
    step = max(1, int(round(float(np.sqrt(np.float32(np.float32(w * h) / np.float32(200000.0)))))))
    d = np.sort([abs(image[r, c + 1] - image[r, c]) for r in range(0, h, step) for c in range(0, w - 1, step)])
    if len(d) <= 15:
        return image.copy(), 0
    sigma = 1.4826 * d[len(d) // 2] / math.sqrt(2)
    if not sigma > 0:
        sigma = 1e-9
    out = image.copy()
    count = 0
    for r in range(h):
        for c in range(w):
            nb = [image[min(max(r + dr, 0), h - 1), min(max(c + dc, 0), w - 1)]
                  for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc]
            if image[r, c] - max(nb) > k * sigma:
                nb.sort()
                out[r, c] = (nb[3] + nb[4]) / 2
                count += 1
    return out, count


def robust_fit_numpy(xs, ys, vs, degree, low, high):
    """The robust polynomial fit of the background unit: numpy least squares on the flagged
    samples, a median-based sigma, re-flagging, at most 10 rounds."""
    terms = [(i - k, k) for i in range(degree + 1) for k in range(i + 1)]
    a = np.stack([xs**p * ys**q for p, q in terms], axis=1)
    flags = np.ones(len(vs), bool)
    coef = None
    for _ in range(10):
        coef, *_ = np.linalg.lstsq(a[flags], vs[flags], rcond=None)
        res = np.sort(np.abs(vs[flags] - a[flags] @ coef))
        sigma = max(1e-9, 1.4826 * res[int(round(0.5 * (len(res) - 1)))])
        r = vs - a @ coef
        new = (-low * sigma < r) & (r < high * sigma)
        changed = bool(np.any(new != flags))
        flags = new
        if not changed:
            break
    return coef, sigma, flags


def write_preprocess(out):
    """A noisy frame with planted hot pixels and the numpy hot-pixel pass; tile-like samples of a
    cubic background with outliers and numpy's robust fit (preprocess.json)."""
    rng = np.random.default_rng(SEED + 6)
    frame = 1000 + rng.normal(0, 10, (48, 64))
    for r, c in ((10, 10), (0, 0), (47, 63), (0, 30), (20, 5), (33, 40)):
        frame[r, c] += 400
    frame[25, 25] += 50
    cleaned, count = hot_pixels_numpy(frame, 8)
    write_plane(os.path.join(out, "hot_in.f64"), frame)
    write_plane(os.path.join(out, "hot_out.f64"), cleaned)
    xs = rng.uniform(-1.5, 1.5, 60)
    ys = rng.uniform(-1.5, 1.5, 60)
    truth = [0.3, 0.02, -0.01, 0.004, 0.003, -0.002, 0.001, 0.0005, -0.0007, 0.0003]
    terms = [(i - k, k) for i in range(4) for k in range(i + 1)]
    vs = sum(t * xs**p * ys**q for t, (p, q) in zip(truth, terms)) + rng.normal(0, 0.001, 60)
    vs[::9] += 0.05
    fits_out = []
    for degree in (1, 2, 3):
        coef, sigma, flags = robust_fit_numpy(xs, ys, vs, degree, 3, 3)
        fits_out.append({"degree": degree, "coefs": coef.tolist(), "sigma": float(sigma),
                         "kept": int(flags.sum())})
    with open(os.path.join(out, "preprocess.json"), "w") as f:
        json.dump({"hot_count": count, "xs": xs.tolist(), "ys": ys.tolist(), "vs": vs.tolist(), "fits": fits_out},
                  f, indent=1)


def gauss_blur_numpy(image, sigma):
    """Rows then columns; at the borders only the weights inside the image, renormalised."""
    r = max(1, math.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)

    def along(a):
        n = a.shape[1]
        out = np.empty_like(a)
        for x in range(n):
            lo, hi = max(-r, -x), min(r, n - 1 - x)
            w = k[lo + r:hi + r + 1]
            out[:, x] = (a[:, x + lo:x + hi + 1] * w).sum(axis=1) / w.sum()
        return out

    return along(along(image).T).T


def disc_footprint(r):
    half = [math.floor(math.sqrt(r * r - dy * dy) + 1e-9) for dy in range(-r, r + 1)]
    fp = np.zeros((2 * r + 1, 2 * r + 1), dtype=bool)
    for i, h in enumerate(half):
        fp[i, r - h:r + h + 1] = True
    return fp


def write_geometry(out):
    from scipy import ndimage
    rng = np.random.default_rng(SEED + 7)
    image = rng.uniform(0, 1, (27, 31))
    write_plane(os.path.join(out, "image.f64"), image)
    entries = {"blur": [], "morph": []}
    for sigma in (0.7, 1.5, 3.0):
        name = f"blur_{sigma}.f64"
        write_plane(os.path.join(out, name), gauss_blur_numpy(image, sigma))
        entries["blur"].append({"sigma": sigma, "file": name})
    for r in (1, 3, 6, 14):
        fp = disc_footprint(r)
        files = {}
        for kind, f in (("dilation", ndimage.grey_dilation), ("erosion", ndimage.grey_erosion),
                        ("closing", ndimage.grey_closing)):
            files[kind] = f"{kind}_{r}.f64"
            write_plane(os.path.join(out, files[kind]), f(image, footprint=fp, mode="nearest"))
        entries["morph"].append({"radius": r, **files})
    entries["resample"] = []
    for i, (n, angle, margin, obstruction) in enumerate(((21, 0.0, 0.05, 0.0), (33, 37.0, 0.05, 0.3), (15, -120.0, 0.1, 0.2))):
        cx, cy, radius, background, bright = 15.3, 12.8, 11.2, 0.2, 0.85
        grid = np.zeros((n, n))
        mask = np.zeros((n, n))
        c = (n - 1) / 2
        inner = obstruction + min(margin, 0.03) if obstruction > 0 else 0.0
        a = math.radians(angle)
        for row in range(n):
            for col in range(n):
                u, v = (col - c) / c, (row - c) / c
                q = u * u + v * v
                if q > (1 - margin) ** 2 or q < inner * inner:
                    continue
                x = cx + (math.cos(a) * u + math.sin(a) * v) * radius
                y = cy + (-math.sin(a) * u + math.cos(a) * v) * radius
                fx, fy = math.floor(x), math.floor(y)
                if fx < 0 or fy < 0 or fx + 1 >= image.shape[1] or fy + 1 >= image.shape[0]:
                    continue
                tx, ty = x - fx, y - fy
                val = ((1 - ty) * ((1 - tx) * image[fy, fx] + tx * image[fy, fx + 1]) +
                       ty * ((1 - tx) * image[fy + 1, fx] + tx * image[fy + 1, fx + 1]))
                grid[row, col] = (val - background) / (bright - background)
                mask[row, col] = 1
        write_plane(os.path.join(out, f"resample_{i}.f64"), grid)
        write_plane(os.path.join(out, f"resample_mask_{i}.f64"), mask)
        entries["resample"].append({"n": n, "angle": angle, "margin": margin, "obstruction": obstruction, "cx": cx,
                                    "cy": cy, "radius": radius, "background": background, "bright": bright,
                                    "file": f"resample_{i}.f64", "mask": f"resample_mask_{i}.f64"})
    with open(os.path.join(out, "geometry.json"), "w") as f:
        json.dump(entries, f, indent=1)


def write_fit(out):
    rng = np.random.default_rng(SEED + 2)
    optics = optics_record()
    size = 49
    truth = np.array(fit_truth())
    images = fit_images(size, rng)
    model = PixelModel(optics, images, DEFAULT_MODES)
    render_model(model, images, truth)
    clean = [im["image"].copy() for im in images]
    noisy = []
    for im in clean:
        noisy.append(im + rng.normal(0.0, 0.01, im.shape) * (images[0]["mask"] > 0))
    cases = {"size": size, "optics": optics, "modes": [list(m) for m in DEFAULT_MODES], "truth": truth.tolist(),
             "images": []}
    for i, im in enumerate(images):
        write_plane(os.path.join(out, f"fit_image{i}.f64"), clean[i])
        write_plane(os.path.join(out, f"fit_noisy{i}.f64"), noisy[i])
        write_plane(os.path.join(out, f"fit_mask{i}.f64"), im["mask"].astype(float))
        cases["images"].append({"image": f"fit_image{i}.f64", "noisy": f"fit_noisy{i}.f64", "mask": f"fit_mask{i}.f64",
                                "pupil": {"CenterX": im["cx"], "CenterY": im["cy"], "Radius": im["radius"]},
                                "grating": im["grating"]})
    # The pixel list of the context, with the clean intensities.
    px = PixelModel(optics, images, DEFAULT_MODES).images
    pixels = np.concatenate([np.stack([p["x"], p["y"], p["u"], p["v"], p["i"]], axis=1) for p in px])
    write_plane(os.path.join(out, "fit_pixels.f64"), pixels)
    slopes = np.concatenate([np.concatenate([p["sx"], p["sy"]], axis=0) for p in px], axis=1)
    write_plane(os.path.join(out, "fit_slopes.f64"), slopes)
    # A point with every parameter away from the truth, gradients and veil not zero, and the
    # priors on: residuals, dense Jacobian, J^T J and J^T r.
    point = truth + rng.normal(0.0, 1.0, truth.shape) * np.abs(truth) * 0.05
    weights = (2.5, 40.0, 9.0)
    prior_model = PixelModel(optics, images, DEFAULT_MODES, weights)
    r, jac = prior_model.residuals_and_jacobian(point)
    write_plane(os.path.join(out, "fit_residuals.f64"), r.reshape(1, -1))
    write_plane(os.path.join(out, "fit_jtj.f64"), jac.T @ jac)
    write_plane(os.path.join(out, "fit_jtr.f64"), (jac.T @ r).reshape(1, -1))
    cases["point"] = point.tolist()
    cases["weights"] = list(weights)
    # scipy's least squares on the noisy images from a start near the truth, the per-image
    # distance and angle corrections fixed at their truth (with two images they trade against
    # the common shift and rotation).
    from scipy.optimize import least_squares

    for i, im in enumerate(images):
        im["image"] = noisy[i]
    noisy_model = PixelModel(optics, images, DEFAULT_MODES)
    fixed = [noisy_model.base(i) + q for i in range(noisy_model.n) for q in (1, 2)]
    free = np.array([q for q in range(noisy_model.p) if q not in fixed])
    start = truth.copy()
    start[: noisy_model.m] += np.array([6.0, -5.0, 4.0, -3.0, 5.0])
    start[noisy_model.m] += 0.004
    for i in range(noisy_model.n):
        b = noisy_model.base(i)
        start[b] += 0.003
        start[b + 8] += 0.02
        start[b + 9] -= 0.03
    lo, hi = fit_bounds(noisy_model)

    def fun(x):
        full = start.copy()
        full[free] = x
        return noisy_model.residuals(full)

    def jac_fun(x):
        full = start.copy()
        full[free] = x
        return noisy_model.residuals_and_jacobian(full)[1][:, free]

    t0 = time.perf_counter()
    fit = least_squares(fun, start[free], jac=jac_fun, bounds=(lo[free], hi[free]), method="trf", x_scale="jac",
                        ftol=1e-15, xtol=1e-15, gtol=1e-15, max_nfev=400)
    seconds = time.perf_counter() - t0
    best = start.copy()
    best[free] = fit.x
    cases["scipy"] = {"start": start.tolist(), "free": free.tolist(), "cost": float(2 * fit.cost),
                      "params": best.tolist(), "seconds": seconds, "nfev": int(fit.nfev)}
    # Mode uncertainties at scipy's solution: the inverse of the normal matrix over the free
    # parameters and s^2 = pixel cost / (pixels - free parameters).
    r, jac = noisy_model.residuals_and_jacobian(best)
    pixels_count = sum(len(im["u"]) for im in noisy_model.images)
    jf = jac[:pixels_count][:, free]
    normal = jf.T @ jf
    inv = np.linalg.inv(normal)
    s2 = float(np.sum(r[:pixels_count] ** 2) / (pixels_count - len(free)))
    sigma = [float(math.sqrt(s2 * abs(inv[q, q]))) for q in range(noisy_model.m)]
    inflation = [float(abs(inv[q, q] * normal[q, q])) for q in range(noisy_model.m)]
    corr = 0.0
    for q in range(noisy_model.m):
        for o in range(len(free)):
            if o != q:
                corr = max(corr, abs(inv[q, o]) / math.sqrt(inv[q, q] * inv[o, o]))
    cases["diagnostics"] = {"sigma": sigma, "inflation": inflation, "max_correlation": corr, "s2": s2}
    # The line-profile correction of image 0 at scipy's solution: per 1/64 of a period, the
    # residual part proportional to the local contrast C = c + G is removed.
    im = noisy_model.images[0]
    b0 = noisy_model.base(0)
    model0, _ = noisy_model.image_model(best, 0)
    r0 = model0 - im["i"]
    o, dzi, dphii, dark, con, gx, gy, gr = best[b0 : b0 + 8]
    z = im["z"] + best[noisy_model.m] + dzi
    phi = im["phi"] + best[noisy_model.m + 1] + dphii
    sx = best[: noisy_model.m] @ im["sx"]
    sy = best[: noisy_model.m] @ im["sy"]
    lever = noisy_model.k * (noisy_model.f + z)
    tx = -(z / noisy_model.f) * im["x"] - lever * sx
    ty = -(z / noisy_model.f) * im["y"] - lever * sy
    phase = (math.cos(phi) * tx + math.sin(phi) * ty - o) * im["nu"]
    contrast = con + gx * im["u"] + gy * im["v"] + gr * (im["u"] ** 2 + im["v"] ** 2 - 0.5)
    bins = np.clip(np.floor((phase - np.floor(phase)) * 64).astype(int), 0, 63)
    sb = np.bincount(bins, weights=r0 * contrast, minlength=64)
    qb = np.bincount(bins, weights=contrast**2, minlength=64)
    pb = np.where(qb > 1e-30, sb / np.where(qb > 1e-30, qb, 1), 0.0)
    cleaned = r0 - contrast * pb[bins]
    write_plane(os.path.join(out, "fit_profile.f64"), np.stack([phase, cleaned], axis=0))
    cases["profile_residual"] = float(np.sqrt(np.mean(cleaned**2)))
    # Order statistics of rank n // 2 by numpy's partition.
    medians = []
    for n in (1, 2, 3, 7, 10, 101, 256):
        values = rng.normal(0.0, 1.0, n).round(3)
        values[: n // 3] = values[0]  # ties
        medians.append({"values": values.tolist(), "median": float(np.partition(values, n // 2)[n // 2])})
    cases["medians"] = medians
    with open(os.path.join(out, "fit.json"), "w") as f:
        json.dump(cases, f, indent=1)


# ---- Case tables ------------------------------------------------------------------------------


def optics_record(aperture=200.0, focal=1000.0, obstruction=0.0, wavelength=555.0, pass_mode=0):
    return {
        "Aperture": aperture,
        "FocalLength": focal,
        "Obstruction": obstruction,
        "Wavelength": wavelength,
        "PassMode": pass_mode,
    }


def grating_record(lines=10.0, normal=0.0, distance=-2.5, offset=0.0, profile=0, blur=0.08):
    return {
        "LinesPerMm": lines,
        "NormalAngle": normal,
        "Distance": distance,
        "Offset": offset,
        "Profile": profile,
        "LineBlur": blur,
    }


def forward_cases(rng):
    astig = (2, 2, float(rng.uniform(30, 50)))
    coma = (3, 1, float(rng.uniform(20, 30)))
    trefoil = (3, -3, float(rng.uniform(5, 15)))
    base = [astig, coma, trefoil]
    size = 81
    cases = [
        ("before_focus", optics_record(), -0.5, base, grating_record(), 0.1, 0.8, None),
        ("behind_focus", optics_record(), -0.5, base, grating_record(distance=2.5), 0.1, 0.8, None),
        ("double_pass", optics_record(pass_mode=1), 0.0, base, grating_record(distance=-3.0), 0.0, 1.0, None),
        ("normal_37_offset", optics_record(), -0.5, base, grating_record(normal=37.0, offset=0.031), 0.05, 0.9, None),
        ("normal_90", optics_record(), -0.5, base, grating_record(normal=90.0), 0.05, 0.9, None),
        ("sine", optics_record(focal=800.0), 0.0, base, grating_record(profile=1, distance=-2.0), 0.2, 0.6, None),
        ("sharp_square", optics_record(), -0.5, base, grating_record(blur=0.0), 0.0, 1.0, None),
        ("blurred_square", optics_record(), -0.5, base, grating_record(blur=0.19, distance=3.1), 0.1, 0.7, None),
        ("fine_blur", optics_record(), 0.0, base, grating_record(blur=0.004), 0.0, 1.0, None),
        ("obstructed", optics_record(obstruction=0.3), -0.5, base, grating_record(), 0.1, 0.8, None),
        ("mask_circle", optics_record(), -0.5, base, grating_record(normal=20.0), 0.0, 1.0, "mask"),
        # Pure coma, sine lines across x: the band through the centre bends to a known side.
        ("coma_before", optics_record(), -1.0, [(3, 1, 800.0)], grating_record(profile=1), 0.0, 1.0, "bend"),
        ("coma_behind", optics_record(), -1.0, [(3, 1, 800.0)], grating_record(profile=1, distance=2.5), 0.0, 1.0,
         "bend"),
    ]
    return size, cases


def write_forward(out):
    rng = np.random.default_rng(SEED)
    size, cases = forward_cases(rng)
    cx = cy = (size - 1) / 2
    radius = 0.48 * size
    truth = {"seed": SEED, "size": size, "cases": []}
    for name, optics, conic, modes, grating, offset, contrast, special in cases:
        x, y, mask = pupil_grid(size, cx, cy, radius, optics["Obstruction"])
        w = np.where(mask, wavefront(x, y, optics, conic, modes), 0.0)
        fitted, rms = fit_modes(x, y, w, mask)
        ccx, ccy, crad = (cx, cy, radius) if special != "mask" else mask_circle(mask)
        image = render(optics, grating, w, mask, ccx, ccy, crad, offset, contrast)
        write_plane(os.path.join(out, name + "_map.f64"), w)
        write_plane(os.path.join(out, name + "_mask.f64"), mask.astype(float))
        write_plane(os.path.join(out, name + "_image.f64"), image)
        case = {
            "name": name,
            "optics": optics,
            "conic": conic,
            "modes": [{"N": n, "M": m, "Value": v} for n, m, v in modes],
            "grating": grating,
            "geometry": {"CenterX": ccx, "CenterY": ccy, "Radius": crad},
            "offset": offset,
            "contrast": contrast,
            "draw": special == "mask",
            "map": name + "_map.f64",
            "mask": name + "_mask.f64",
            "image": name + "_image.f64",
            "fitted_modes": fitted,
            "rms_without_low_terms": rms,
        }
        if special == "bend":
            x0 = central_band_column(optics, conic, modes, grating, 0.0)
            x1 = central_band_column(optics, conic, modes, grating, 0.6)
            case["band"] = {"row_y": 0.6, "x_centre": x0, "x_row": x1, "bend": 1 if x1 > x0 else -1}
        truth["cases"].append(case)
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)


def blurred_square_by_convolution(phases, sigma):
    """The square wave (open where the phase is within 1/4 of an integer) convolved with a
    Gaussian of standard deviation sigma periods, by a midpoint sum on cells of 1/40000 period
    whose boundaries include the wave's edges, so that the wave is exact on every cell."""
    cells = 40000
    h = 1.0 / cells
    reach = int(math.ceil(9 * sigma * cells))
    out = []
    for p in phases:
        start = math.floor(p * cells) - reach
        t = (np.arange(start, start + 2 * reach + 2) + 0.5) * h
        f = t - np.floor(t)
        wave = np.where((f < 0.25) | (f >= 0.75), 1.0, 0.0)
        g = np.exp(-0.5 * ((p - t) / sigma) ** 2) / (sigma * math.sqrt(2 * math.pi))
        out.append(float(np.sum(wave * g) * h))
    return out


def write_transmission(out):
    rng = np.random.default_rng(SEED + 1)
    phases = [0.0, 0.1, 0.2, 0.25, 0.3, 0.5, 0.74, -0.4, 3.27] + [float(v) for v in rng.uniform(-2, 2, 7)]
    table = []
    for sigma in (0.003, 0.01, 0.05, 0.08, 0.2, 0.35):
        table.append({"sigma": sigma, "phases": phases, "values": blurred_square_by_convolution(phases, sigma)})
    with open(os.path.join(out, "transmission.json"), "w") as f:
        json.dump(table, f, indent=1)


def time_rendering(size, repeats):
    optics = optics_record()
    grating = grating_record()
    cx = cy = (size - 1) / 2
    radius = 0.48 * size
    x, y, mask = pupil_grid(size, cx, cy, radius, 0.0)
    w = np.where(mask, wavefront(x, y, optics, -0.5, [(2, 2, 40.0), (3, 1, 25.0)]), 0.0)
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        render(optics, grating, w, mask, cx, cy, radius, 0.1, 0.8)
        best = min(best, time.perf_counter() - t0)
    print(f"numpy rendering {size}x{size}: {best * 1e3:.2f} ms")


def time_fit_model(repeats):
    """The pixel model's residuals, and residuals with the dense Jacobian, for 8 images of 121 x
    121 pupils and 7 modes (the layout of the engine's benchmark)."""
    optics = optics_record()
    size = 121
    cx = cy = (size - 1) / 2
    radius = 0.48 * size
    _, _, mask = pupil_grid(size, cx, cy, radius, 0.0)
    images = [{"mask": mask, "cx": cx, "cy": cy, "radius": radius, "image": np.zeros((size, size)),
               "grating": grating_record(normal=(i % 2) * 90.0, distance=-2.5 if i < 4 else 2.5)} for i in range(8)]
    modes = DEFAULT_MODES + [(3, -3), (3, 3)]
    model = PixelModel(optics, images, modes)
    params = np.zeros(model.p)
    params[:7] = 10.0 + np.arange(7)
    for i in range(8):
        b = model.base(i)
        params[b + 3 : b + 11] = [0.1, 0.8, 0.02, 0.0, 0.0, 0.08, 0.5, 0.1]
    for label, fn in (("residuals", model.residuals), ("residuals and dense Jacobian", model.residuals_and_jacobian)):
        best = math.inf
        for _ in range(repeats):
            t0 = time.perf_counter()
            fn(params)
            best = min(best, time.perf_counter() - t0)
        print(f"numpy {label}, {sum(len(im['u']) for im in model.images)} pixels: {best * 1e3:.1f} ms")


def time_joint(folder):
    """scipy's least_squares on the 4-image set of `folder` (made by the "joint" case set) from
    its lm_start, the per-image distance and angle corrections held: wall time and cost."""
    from scipy.optimize import least_squares

    with open(os.path.join(folder, "joint.json")) as f:
        truth = json.load(f)
    mask = read_plane(os.path.join(folder, "joint_mask.f64")) > 0
    images = []
    for im in truth["images"]:
        images.append({"mask": mask, "cx": im["pupil"]["CenterX"], "cy": im["pupil"]["CenterY"],
                       "radius": im["pupil"]["Radius"], "grating": im["grating"],
                       "image": read_plane(os.path.join(folder, im["image"]))})
    model = PixelModel(truth["optics"], images, DEFAULT_MODES)
    start = np.array(truth["lm_start"])
    fixed = [model.base(i) + q for i in range(model.n) for q in (1, 2, 10)]
    free = np.array([q for q in range(model.p) if q not in fixed])
    lo, hi = fit_bounds(model)

    def full(x):
        p = start.copy()
        p[free] = x
        return p

    t0 = time.perf_counter()
    fit = least_squares(lambda x: model.residuals(full(x)), start[free],
                        jac=lambda x: model.residuals_and_jacobian(full(x))[1][:, free],
                        bounds=(lo[free], hi[free]), method="trf", x_scale="jac", ftol=1e-15, xtol=1e-15,
                        gtol=1e-15, max_nfev=400)
    seconds = time.perf_counter() - t0
    print(f"scipy least_squares, 4 images: {seconds:.2f} s, cost {2 * fit.cost:.9g}, {fit.nfev} evaluations")


def read_plane(path):
    with open(path, "rb") as f:
        h, w = struct.unpack("<II", f.read(8))
        return np.frombuffer(f.read(), dtype="<f8").reshape(h, w)


def time_closing():
    from scipy import ndimage
    y, x = np.mgrid[0:300, 0:300]
    image = ((x * 7919 + y * 104729) % 1000) / 1000.0
    for r in (5, 10, 20, 40, 80):
        fp = disc_footprint(r)
        best = 1e9
        for _ in range(3):
            t = time.perf_counter()
            ndimage.grey_closing(image, footprint=fp, mode="nearest")
            best = min(best, time.perf_counter() - t)
        print(f"scipy grey_closing r {r}: {best * 1000:.1f} ms")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--time-closing":
        time_closing()
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "--time-load":
        time_load(sys.argv[2])
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "--time-joint":
        time_joint(sys.argv[2])
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "--time-fit":
        time_fit_model(int(sys.argv[2]) if len(sys.argv) > 2 else 3)
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "--time":
        time_rendering(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 5)
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, caseset = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    if caseset == "forward":
        write_forward(out)
    elif caseset == "transmission":
        write_transmission(out)
    elif caseset == "fit":
        write_fit(out)
    elif caseset == "joint":
        write_joint(out)
    elif caseset == "trefoil":
        # The joint set with 120 nm of trefoil, which the fitted mode list lacks.
        write_joint(out, "trefoil", [(3, 3, 120.0 * math.cos(0.4)), (3, -3, 120.0 * math.sin(0.4))])
    elif caseset == "ripple":
        # The joint set with a zonal ripple of 4 cycles per radius, small and large.
        write_joint(out, "ripple_small", ripple=(RIPPLE_SMALL, 4.0))
        write_joint(out, "ripple_large", ripple=(RIPPLE_LARGE, 4.0))
    elif caseset == "files":
        write_files(out)
    elif caseset == "bigfiles":
        write_bigfiles(out)
    elif caseset == "preprocess":
        write_preprocess(out)
    elif caseset == "geometry":
        write_geometry(out)
    else:
        sys.exit("unknown case set: " + caseset)


if __name__ == "__main__":
    main()
