#!/usr/bin/python3
"""Seeded Shack-Hartmann spot patterns with a known truth.

    spotgen.py OUTDIR SCENE [SCENE ...]

For every scene (the table SCENES below) the generator writes into OUTDIR:

    SCENE.f64   the frame as the sensor digitised it: uint32 height, uint32 width, then
                height x width little-endian doubles, row by row
    SCENE.fits  the same frame as 16-bit FITS through astropy    (scenes with "files")
    SCENE.png   the same frame as a 16-bit grey PNG               (scenes with "files")
    SCENE.tif   the same frame as a 16-bit grey TIFF              (scenes with "files")
    SCENE.json  the truth: lattice, every lenslet's spot, slopes, displacements, the
                Zernike coefficients in the circle basis and in the annular basis of the
                pupil mask, the pupil and the rendering parameters

The model, in the order it is applied:

1. Lenslet lattice: cell (c, r) sits at origin + c * colstep + r * rowstep, where the column
   step is pitch * (1 + skew_x) along the rotation angle and the row step is perpendicular to
   it, tilted by the shear `skew_xy` (a slight affine skew).
2. Pupil on the sensor: centre, radius Rp (pixels) and obstruction ratio e. Pupil
   coordinates of a pixel (X, Y) are x = sx (X - cx) / Rp, y = -sy (Y - cy) / Rp (y upwards;
   sx, sy are -1 for a mirrored camera). A lenslet's coverage is the fraction of its cell
   inside the annulus e^2 <= x^2 + y^2 <= 1, from 16 x 16 sub-samples; lenslets without
   coverage stay dark, edge lenslets are dimmer by their coverage. A scene without a pupil
   lights every lenslet fully (the pupil still sets the scale of the slopes).
3. Slopes: the wavefront is a sum of unit-RMS Zernike terms (ANSI index, nm); the slope of a
   lenslet is the analytic gradient averaged over the sub-samples of its cell inside the
   annulus (the whole cell without a pupil), in nm per unit pupil radius, times the number
   of passes (2 for autocollimation).
4. Displacement in pixels from the slopes, the inverse of the sensor formula
       slope x = sw sx Rs (DX * pix / f) * 1e6,  slope y = -sw sy Rs (DY * pix / f) * 1e6
   with Rs = Rp * pix (mm), pix the pixel size in mm and f the lenslet focal length in mm.
   A centre-of-curvature scene adds the displacements of the null wavefront of a conic
   mirror (exact geometry, below).
5. Spots: pixel-integrated Gaussians of the given sigma and flux (the error function
   integrated over every pixel), a few spots left out (missing) and a few made brighter so
   that they saturate.
6. Background: a constant with gradients in x and y and a small quadratic term, a
   row pattern and a column pattern (Gaussian offsets per row and per column).
7. Noise: Poisson shot noise of the spot light and Gaussian read noise; hot pixels at full
   scale; the result is rounded and clipped to 0 .. saturation (16 bits).

Angles of the Zernike terms follow the suite's pupil convention: theta = atan2(-y, x) with
y upwards. Only numpy is used for the model; astropy, PIL and tifffile write the files.
"""

import json
import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from orvo_optics import ansi_nm, zernike, zernike_slopes_pupil  # noqa: E402

# ---------------------------------------------------------------------------------------------
# Zernike terms, ANSI single index j = (n (n + 2) + m) / 2, unit RMS over the unit disc.


def zernike_value(j, x, y):
    n, m = ansi_nm(j)
    rho = np.hypot(x, y)
    return zernike(n, m, rho, np.arctan2(-y, x))


def zernike_gradient(j, x, y):
    """Analytic d/dx and d/dy of zernike_value."""
    return zernike_slopes_pupil(*ansi_nm(j), x, y)


def wavefront_gradient(coefs, x, y):
    gx = np.zeros_like(np.asarray(x, dtype=float))
    gy = np.zeros_like(gx)
    for j, c in enumerate(coefs):
        if c != 0 and j > 0:
            dx, dy = zernike_gradient(j, x, y)
            gx = gx + c * dx
            gy = gy + c * dy
    return gx, gy


# ---------------------------------------------------------------------------------------------
# Pupil mask and annular basis (the mask of the pupil annulus, Gram-Schmidt of the terms).


def pupil_mask(n, e):
    j = np.arange(n)
    x = (j + 0.5) / n * 2 - 1
    y = 1 - (j + 0.5) / n * 2
    xx, yy = np.meshgrid(x, y)
    r2 = xx * xx + yy * yy
    return ((r2 <= 1) & (r2 >= e * e)).astype(np.uint8)


def annular_coefficients(mask, coefs):
    """Coefficients of the wavefront in the orthonormal basis of the mask's pixels."""
    terms = len(coefs)
    h, w = mask.shape
    rows, cols = np.nonzero(mask)
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    dx, dy = cols - cx, -(rows - cy)
    scale = np.max(np.hypot(dx, dy))
    px, py = dx / scale, dy / scale
    basis = []
    for t in range(terms):
        v = zernike_value(t, px, py).astype(float) * np.ones_like(px)
        for b in basis:
            v = v - np.mean(v * b) * b
        v = v / math.sqrt(np.mean(v * v))
        basis.append(v)
    fx = (cols + 0.5) / w * 2 - 1
    fy = 1 - (rows + 0.5) / h * 2
    std = [zernike_value(t, fx, fy) * np.ones_like(fx) for t in range(terms)]
    transform = np.array([[np.mean(basis[l] * std[m]) for m in range(terms)] for l in range(terms)])
    return (transform @ np.asarray(coefs, dtype=float)).tolist()


# ---------------------------------------------------------------------------------------------
# The centre-of-curvature null: a conic mirror seen from the centre of curvature of its
# vertex sphere, exact geometry (twice the path difference to the centre of curvature).


def conic_sag(k, r_mm, r):
    return r * r / (r_mm * (1 + np.sqrt(np.maximum(0.0, 1 - (1 + k) * r * r / (r_mm * r_mm)))))


def null_wavefront_nm(k, r_mm, a_mm, rho):
    r = rho * a_mm
    z = conic_sag(k, r_mm, r)
    return -2 * (np.sqrt(r * r + (r_mm - z) ** 2) - r_mm) * 1e6


def null_gradient(k, r_mm, a_mm, x, y):
    """Analytic gradient of null_wavefront_nm over the pupil, by the chain rule."""
    rho = np.hypot(x, y)
    r = rho * a_mm
    q = np.sqrt(np.maximum(1e-300, 1 - (1 + k) * r * r / (r_mm * r_mm)))
    z = r * r / (r_mm * (1 + q))
    # dz/dr of the conic: r / (R q).
    dz = r / (r_mm * q)
    dist = np.sqrt(r * r + (r_mm - z) ** 2)
    dw_dr = -2 * (r - (r_mm - z) * dz) / dist * 1e6
    dw_drho = dw_dr * a_mm
    safe = np.where(rho > 0, rho, 1.0)
    return dw_drho * x / safe, dw_drho * y / safe


# ---------------------------------------------------------------------------------------------
# Scenes.

BASE = {
    "width": 1260, "height": 1260,
    "pitch": 30.0, "rotation_deg": 2.0, "skew_x": 0.0, "skew_xy": 0.0,
    "origin": None,            # None: the lattice centred on the frame
    "cols": 40, "rows": 40,
    "sigma": 1.6, "flux": 20000.0,
    "pupil": None,             # [cx, cy, radius, e] in pixels, or None for full light
    "slope_radius": 600.0,     # pupil radius used for the slope scale without a pupil
    "zernike": {},             # ANSI index -> nm
    "passes": 1, "flip_x": False, "flip_y": False, "sign": 1,
    "coc": None,               # [K, R_mm, D_mm] for a mirror at its centre of curvature
    "pixel_um": 5.5, "lenslet_focal_mm": 6.0, "wavelength_nm": 632.8,
    "background": 300.0, "gradient": [0.05, -0.03], "quadratic": 2e-5,
    "row_pattern": 3.0, "col_pattern": 0.0,
    "read_noise": 4.0, "shot_noise": True,
    "saturation": 65535.0,
    "missing": 0, "saturated": 0, "hot_pixels": 0,
    "shift": [0.0, 0.0],       # a global spot shift in pixels (a tilted set-up), added to all
    "files": False,
    "seed": 1,
}

SCENES = {
    # The detection and lattice tests: 40 x 40 lenslets, pitch 30 px, rotated 2 degrees, a
    # slight skew, bright spots on a gradient with a row pattern.
    "lattice40": {"skew_x": 0.002, "skew_xy": 0.003, "seed": 11},
    # The same lattice with faint spots (median peak below 20 noise units).
    "faint40": {"flux": 1500.0, "read_noise": 6.0, "row_pattern": 1.0, "seed": 12},
    # A lattice rotated beyond 45 degrees (its columns and rows exchange in the assignment).
    "rot60": {"rotation_deg": 60.0, "cols": 24, "rows": 24, "width": 900, "height": 900, "seed": 13},
    # A pupil with an obstruction: dark lenslets outside, dimmer ones at the rim, missing,
    # saturated spots and hot pixels; written as FITS, PNG and TIFF too.
    "pupil": {"pupil": [630.0, 625.0, 540.0, 0.3], "zernike": {3: 120.0, 7: 60.0, 9: 40.0, 12: 50.0},
              "missing": 6, "saturated": 3, "hot_pixels": 20, "col_pattern": 2.0, "files": True,
              "seed": 14},
    # A small frame for the numpy cross-check of the spot field (odd sizes, both patterns).
    "field": {"width": 331, "height": 287, "cols": 10, "rows": 9, "pitch": 29.0, "rotation_deg": 3.5,
              "col_pattern": 2.5, "seed": 15},
    # Measurement against a reference: a bright reference lattice, the same lattice shifted by
    # 0.4 pitch with small aberrations, one whose displacements grow across the pupil (strong
    # defocus and astigmatism), and a shifted one with missing spots.
    "ref40": {"flux": 500000.0, "sigma": 2.2, "read_noise": 3.0, "seed": 21},
    "shift40": {"flux": 500000.0, "sigma": 2.2, "read_noise": 3.0, "shift": [9.6, -7.2], "zernike": {3: 300.0, 7: 150.0},
                "seed": 22},
    "grow40": {"flux": 500000.0, "sigma": 2.2, "read_noise": 3.0, "zernike": {3: 1000.0, 4: 4000.0}, "seed": 23},
    "missing40": {"flux": 500000.0, "sigma": 2.2, "read_noise": 3.0, "shift": [-6.0, 4.0], "missing": 40, "seed": 24},
    # The benchmark frame: 5000 x 4000 pixels with about a thousand lenslets.
    # The set result: a reference and three images of a pupil 40 lenslets across with an
    # obstruction, with astigmatism, coma, trefoil and spherical aberration and a different tilt
    # in each image; and a mirrored image.
    "sref": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
             "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 31, "files": True},
    "simg1": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
              "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 32, "files": True,
              "zernike": {1: 300.0, 2: -200.0, 3: 60.0, 5: -40.0, 6: 25.0, 7: 50.0, 8: -30.0, 9: 20.0, 12: 35.0}},
    "simg2": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
              "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 33, "files": True,
              "zernike": {1: -150.0, 2: 250.0, 3: 60.0, 5: -40.0, 6: 25.0, 7: 50.0, 8: -30.0, 9: 20.0, 12: 35.0}},
    "simg3": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
              "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 34, "files": True,
              "zernike": {1: 50.0, 2: 100.0, 3: 60.0, 5: -40.0, 6: 25.0, 7: 50.0, 8: -30.0, 9: 20.0, 12: 35.0}},
    # "simg1" seen by a mirrored camera: x mirrored, y mirrored.
    "sflipx": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
               "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 37, "flip_x": True,
               "zernike": {1: 300.0, 2: -200.0, 3: 60.0, 5: -40.0, 6: 25.0, 7: 50.0, 8: -30.0, 9: 20.0, 12: 35.0}},
    "sflipy": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
               "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 38, "flip_y": True,
               "zernike": {1: 300.0, 2: -200.0, 3: 60.0, 5: -40.0, 6: 25.0, 7: 50.0, 8: -30.0, 9: 20.0, 12: 35.0}},
    # A paraboloid and a mirror of K = -0.8 seen from the centre of curvature (R 2400 mm, D 200 mm),
    # with astigmatism and coma; the same lattice and pupil as "sref".
    "cocp": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
             "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 35, "coc": [-1.0, 2400.0, 200.0],
             "zernike": {3: 60.0, 7: 50.0}},
    "coc8": {"width": 1380, "height": 1380, "cols": 44, "rows": 44, "sigma": 2.2, "flux": 500000.0,
             "read_noise": 3.0, "pupil": [689.5, 689.5, 600.0, 0.25], "seed": 36, "coc": [-0.8, 2400.0, 200.0],
             "zernike": {3: 60.0, 7: 50.0}},
    # The measurement benchmark: 40 x 40 lenslets (pitch 50 px) on a 2448 x 2048 frame.
    "bench2448": {"width": 2448, "height": 2048, "pitch": 50.0, "sigma": 2.0, "flux": 100000.0,
                  "zernike": {3: 400.0, 4: 800.0}, "slope_radius": 1000.0, "seed": 17, "files": True},
    "bench": {"width": 5000, "height": 4000, "pitch": 130.0, "cols": 38, "rows": 30, "sigma": 2.5,
              "flux": 60000.0, "seed": 16},
}


def scene_params(name):
    p = dict(BASE)
    p.update(SCENES[name])
    return p


def lattice(p):
    th = math.radians(p["rotation_deg"])
    pitch = p["pitch"]
    col = np.array([math.cos(th), math.sin(th)]) * pitch * (1 + p["skew_x"])
    row = np.array([-math.sin(th), math.cos(th)]) * pitch + p["skew_xy"] * pitch * np.array(
        [math.cos(th), math.sin(th)])
    if p["origin"] is None:
        centre = np.array([(p["width"] - 1) / 2.0, (p["height"] - 1) / 2.0])
        origin = centre - (p["cols"] - 1) / 2.0 * col - (p["rows"] - 1) / 2.0 * row
    else:
        origin = np.array(p["origin"], dtype=float)
    return origin, col, row


def render_spot(img, x, y, sigma, flux):
    h, w = img.shape
    rad = int(math.ceil(5 * sigma + 2))
    x0, x1 = max(0, int(math.floor(x)) - rad), min(w - 1, int(math.floor(x)) + rad)
    y0, y1 = max(0, int(math.floor(y)) - rad), min(h - 1, int(math.floor(y)) + rad)
    if x1 < x0 or y1 < y0:
        return
    s2 = sigma * math.sqrt(2.0)
    ex = np.array([0.5 * (1 + math.erf((k - 0.5 - x) / s2)) for k in range(x0, x1 + 2)])
    ey = np.array([0.5 * (1 + math.erf((k - 0.5 - y) / s2)) for k in range(y0, y1 + 2)])
    img[y0:y1 + 1, x0:x1 + 1] += flux * np.outer(np.diff(ey), np.diff(ex))


def make_scene(name):
    p = scene_params(name)
    rng = np.random.default_rng(p["seed"])
    w, h = p["width"], p["height"]
    origin, col, row = lattice(p)
    sx = -1.0 if p["flip_x"] else 1.0
    sy = -1.0 if p["flip_y"] else 1.0
    sw = float(p["sign"])
    pix_mm = p["pixel_um"] * 1e-3
    if p["pupil"] is not None:
        pcx, pcy, rp, e = p["pupil"]
    else:
        pcx, pcy, rp, e = (w - 1) / 2.0, (h - 1) / 2.0, p["slope_radius"], 0.0
    rs_mm = rp * pix_mm
    nterms = max([int(j) for j in p["zernike"]] + [0]) + 1
    coefs = [0.0] * max(nterms, 1)
    for j, v in p["zernike"].items():
        coefs[int(j)] = float(v)

    # Sub-samples of a cell: 16 x 16 points, in pupil coordinates.
    sub = (np.arange(16) + 0.5) / 16 - 0.5
    uu, vv = np.meshgrid(sub, sub, indexing="ij")
    uu, vv = uu.ravel(), vv.ravel()

    lenslets = []
    for c in range(p["cols"]):
        for r in range(p["rows"]):
            pos = origin + c * col + r * row
            X = pos[0] + uu * col[0] + vv * row[0]
            Y = pos[1] + uu * col[1] + vv * row[1]
            x = sx * (X - pcx) / rp
            y = -sy * (Y - pcy) / rp
            r2 = x * x + y * y
            if p["pupil"] is not None:
                inside = (r2 <= 1) & (r2 >= e * e)
            else:
                inside = np.ones_like(r2, dtype=bool)
            coverage = float(np.mean(inside))
            gx = gy = 0.0
            if coverage > 0:
                gxs, gys = wavefront_gradient(coefs, x[inside], y[inside])
                gx, gy = float(np.mean(gxs)), float(np.mean(gys))
                if p["coc"] is not None:
                    k, r_mm, d_mm = p["coc"]
                    nx, ny = null_gradient(k, r_mm, d_mm / 2.0, x[inside], y[inside])
                    gx += float(np.mean(nx))
                    gy += float(np.mean(ny))
            slope_x, slope_y = p["passes"] * gx, p["passes"] * gy
            scale = p["lenslet_focal_mm"] / (rs_mm * pix_mm * 1e6)
            dx = slope_x * scale * sw * sx
            dy = -slope_y * scale * sw * sy
            lenslets.append({"col": c, "row": r, "ref_x": float(pos[0]), "ref_y": float(pos[1]),
                             "coverage": coverage, "slope_x": slope_x, "slope_y": slope_y,
                             "dx": dx + p["shift"][0], "dy": dy + p["shift"][1],
                             "x": float(pos[0] + dx + p["shift"][0]), "y": float(pos[1] + dy + p["shift"][1])})

    lit = [i for i, l in enumerate(lenslets) if l["coverage"] > 0]
    missing = set(rng.choice(lit, size=min(p["missing"], len(lit)), replace=False).tolist()) if p["missing"] else set()
    rest = [i for i in lit if i not in missing and lenslets[i]["coverage"] == 1.0]
    bright = set(rng.choice(rest, size=min(p["saturated"], len(rest)), replace=False).tolist()) if p["saturated"] else set()

    spots = np.zeros((h, w))
    for i, l in enumerate(lenslets):
        flux = p["flux"] * l["coverage"]
        if i in bright:
            flux *= 150.0
        l["flux"] = flux
        l["missing"] = i in missing
        l["bright"] = i in bright
        l["visible"] = bool(flux > 0 and i not in missing)
        if l["visible"]:
            render_spot(spots, l["x"], l["y"], p["sigma"], flux)

    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    bg = (p["background"] + p["gradient"][0] * xx + p["gradient"][1] * yy +
          p["quadratic"] * ((xx - w / 2.0) ** 2 + (yy - h / 2.0) ** 2))
    if p["row_pattern"] > 0:
        bg += rng.normal(0.0, p["row_pattern"], size=(h, 1))
    if p["col_pattern"] > 0:
        bg += rng.normal(0.0, p["col_pattern"], size=(1, w))
    light = spots
    if p["shot_noise"]:
        light = rng.poisson(np.maximum(spots, 0.0)).astype(float)
    frame = bg + light + rng.normal(0.0, p["read_noise"], size=(h, w))
    if p["hot_pixels"]:
        hy = rng.integers(0, h, size=p["hot_pixels"])
        hx = rng.integers(0, w, size=p["hot_pixels"])
        frame[hy, hx] = p["saturation"]
    frame = np.clip(np.rint(frame), 0, p["saturation"])
    for l in lenslets:
        ix, iy = int(round(l["x"])), int(round(l["y"]))
        l["saturated"] = bool(l["visible"] and 0 <= ix < w and 0 <= iy < h and
                              np.sum(frame[max(0, iy - 3):iy + 4, max(0, ix - 3):ix + 4] >= 0.995 * p["saturation"]) >= 2)

    truth = {
        "scene": name, "params": p,
        "lattice": {"origin_x": float(origin[0]), "origin_y": float(origin[1]),
                    "col_step_x": float(col[0]), "col_step_y": float(col[1]),
                    "row_step_x": float(row[0]), "row_step_y": float(row[1]),
                    "pitch": math.sqrt(math.hypot(*col) * math.hypot(*row)),
                    "rotation_deg": math.degrees(math.atan2(col[1] - row[0], col[0] + row[1]))},
        "pupil": {"center_x": pcx, "center_y": pcy, "radius": rp, "obstruction": e,
                  "lit": p["pupil"] is not None},
        "coefficients": coefs,
        "annular_coefficients": annular_coefficients(pupil_mask(256, e), coefs) if any(coefs) else coefs,
        "lenslets": lenslets,
    }
    return frame, truth


def write_scene(outdir, name):
    frame, truth = make_scene(name)
    h, w = frame.shape
    with open(f"{outdir}/{name}.f64", "wb") as f:
        f.write(struct.pack("<II", h, w))
        f.write(frame.astype("<f8").tobytes())
    with open(f"{outdir}/{name}.json", "w") as f:
        json.dump(truth, f, indent=1)
    if truth["params"]["files"]:
        from astropy.io import fits
        from PIL import Image
        import tifffile
        data = frame.astype(np.uint16)
        fits.PrimaryHDU(data).writeto(f"{outdir}/{name}.fits", overwrite=True)
        Image.fromarray(data, mode="I;16").save(f"{outdir}/{name}.png")
        tifffile.imwrite(f"{outdir}/{name}.tif", data)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    for name in argv[2:]:
        if name not in SCENES:
            sys.stderr.write(f"unknown scene {name}\n")
            return 2
        write_scene(argv[1], name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
