"""Seeded generator of star fields for the field-star tests: one INTRA and one EXTRA full frame with
many defocused discs, with the truth of every disc.

usage: field_gen.py OUTDIR [--option value ...]

Each star is a point source whose beam (aperture D, focal length f) is recorded at -defocus (INTRA)
and +defocus (EXTRA). Its disc is rendered geometrically: the pupil point P whose ray lands at the
image offset x solves x = -(delta / f) P - (f + delta) grad W(P), found by a fixed-point iteration
at 3 x 3 sub-samples per pixel; the intensity is the Jacobian of that mapping. Both discs are
written as the camera records them (EXTRA not turned back). The wavefront of a star at the field
position (X, Y) = ((x - hx) / hx, (y - hy) / hy), h = (size - 1) / 2, is a fixed astigmatism
Z(2,2) plus coma Z(3,1) = coma X and Z(3,-1) = coma Y (nm RMS, the suite's Zernike normalisation,
angle atan2(v, u) with v down). The star's flux scales its disc.

Layout: a jittered grid of stars inside the frame with a free border, plus, on request, a close
pair (two discs nearly touching) and a disc cut by the left border. EXTRA is shifted by
(--shift-x, --shift-y) against INTRA; --spurious adds discs to EXTRA alone. Noise: Gaussian read
noise on a sky level.

Output: intra.bin, extra.bin (H x W little-endian float64), intra.fits, extra.fits (astropy,
float32) and truth.json with the optics and one entry per star: intra and extra centres, radius,
flux, terms, and whether it is a clean disc (not a close pair, not at a border).
"""
import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from orvo_optics import disc_radius_px, write_plane  # noqa: E402


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--width", type=int, default=900)
    p.add_argument("--height", type=int, default=600)
    p.add_argument("--cols", type=int, default=5)
    p.add_argument("--rows", type=int, default=3)
    p.add_argument("--aperture-mm", type=float, default=200)
    p.add_argument("--focal-mm", type=float, default=1000)
    p.add_argument("--pixel-um", type=float, default=3.76)
    p.add_argument("--wavelength-nm", type=float, default=550)
    p.add_argument("--defocus-mm", type=float, default=1.0)
    p.add_argument("--astig-nm", type=float, default=25)
    p.add_argument("--coma-nm", type=float, default=30)
    p.add_argument("--level", type=float, default=1000, help="mean counts inside a disc of flux 1")
    p.add_argument("--sky", type=float, default=100)
    p.add_argument("--noise", type=float, default=3)
    p.add_argument("--shift-x", type=float, default=0)
    p.add_argument("--shift-y", type=float, default=0)
    p.add_argument("--close-pair", action="store_true")
    p.add_argument("--border-disc", action="store_true")
    p.add_argument("--spurious", type=int, default=0)
    p.add_argument("--identical", action="store_true", help="every star gets the wavefront of the centre")
    p.add_argument("--seed", type=int, default=1)
    return p.parse_args()


S6, S8, S5 = math.sqrt(6), math.sqrt(8), math.sqrt(5)


def derivatives(terms, u, v):
    """Gradient and Hessian of W (nm) over unit-disc coordinates for the terms the fields use:
    Z(2,+-2), Z(3,+-1) and Z(4,0) in Cartesian form."""
    gu, gv = np.zeros_like(u), np.zeros_like(u)
    huu, huv, hvv = np.zeros_like(u), np.zeros_like(u), np.zeros_like(u)
    r2 = u * u + v * v
    for n, m, c in terms:
        if (n, m) == (2, 2):
            gu, gv, huu, hvv = gu + c * S6 * 2 * u, gv - c * S6 * 2 * v, huu + c * S6 * 2, hvv - c * S6 * 2
        elif (n, m) == (2, -2):
            gu, gv, huv = gu + c * S6 * 2 * v, gv + c * S6 * 2 * u, huv + c * S6 * 2
        elif (n, m) == (3, 1):
            gu, gv = gu + c * S8 * (9 * u * u + 3 * v * v - 2), gv + c * S8 * 6 * u * v
            huu, huv, hvv = huu + c * S8 * 18 * u, huv + c * S8 * 6 * v, hvv + c * S8 * 6 * u
        elif (n, m) == (3, -1):
            gu, gv = gu + c * S8 * 6 * u * v, gv + c * S8 * (3 * u * u + 9 * v * v - 2)
            huu, huv, hvv = huu + c * S8 * 6 * v, huv + c * S8 * 6 * u, hvv + c * S8 * 18 * v
        elif (n, m) == (4, 0):
            gu, gv = gu + c * S5 * (24 * r2 - 12) * u, gv + c * S5 * (24 * r2 - 12) * v
            huu = huu + c * S5 * (24 * (3 * u * u + v * v) - 12)
            huv = huv + c * S5 * 48 * u * v
            hvv = hvv + c * S5 * (24 * (u * u + 3 * v * v) - 12)
        else:
            raise SystemExit("term %d,%d not supported" % (n, m))
    return gu, gv, huu, huv, hvv


def disc(a, terms, delta, cx, cy, shape):
    """The recorded geometric disc of one star (flux 1 -> mean level 1 inside) on the frame."""
    R, f = a.aperture_mm / 2, a.focal_mm
    pix = a.pixel_um * 1e-3
    r_px = disc_radius_px(R, f, delta, pix)
    half = int(math.ceil(1.35 * r_px)) + 3
    x0, y0 = int(math.floor(cx)) - half, int(math.floor(cy)) - half
    size = 2 * half + 2
    yy, xx = np.mgrid[0:size, 0:size].astype(float)
    xx += x0
    yy += y0
    acc = np.zeros((size, size))
    off = (np.arange(3) + 0.5) / 3 - 0.5
    k = -delta / f
    for oy in off:
        for ox in off:
            x = (xx + ox - cx) * pix
            y = (yy + oy - cy) * pix
            pu, pv = -x * f / (delta * R), -y * f / (delta * R)
            for _ in range(12):
                gu, gv, _, _, _ = derivatives(terms, pu, pv)
                pu = -(x + (f + delta) * gu * 1e-6 / R) * f / (delta * R)
                pv = -(y + (f + delta) * gv * 1e-6 / R) * f / (delta * R)
            inside = np.hypot(pu, pv) <= 1
            _, _, huu, huv, hvv = derivatives(terms, pu, pv)
            s = (f + delta) * 1e-6 / (R * R)
            det = np.abs((k - s * huu) * (k - s * hvv) - (s * huv) ** 2)
            with np.errstate(divide="ignore", invalid="ignore"):
                acc += np.where(inside, (k * k) / det, 0.0)
    acc /= 9
    out = np.zeros(shape)
    ys, xs = slice(max(y0, 0), min(y0 + size, shape[0])), slice(max(x0, 0), min(x0 + size, shape[1]))
    out[ys, xs] = acc[ys.start - y0:ys.stop - y0, xs.start - x0:xs.stop - x0]
    return out, r_px


def main():
    a = parse()
    rng = np.random.default_rng(a.seed)
    w, h = a.width, a.height
    hx, hy = max(1.0, (w - 1) / 2), max(1.0, (h - 1) / 2)
    r_px = disc_radius_px(a.aperture_mm / 2, a.focal_mm, a.defocus_mm, a.pixel_um * 1e-3)
    border = 1.6 * r_px + 6 + max(abs(a.shift_x), abs(a.shift_y))
    stars = []
    for j in range(a.rows):
        for i in range(a.cols):
            x = border + (w - 2 * border) * (i + 0.5) / a.cols + rng.uniform(-0.1, 0.1) * r_px
            y = border + (h - 2 * border) * (j + 0.5) / a.rows + rng.uniform(-0.1, 0.1) * r_px
            stars.append({"x": x, "y": y, "flux": float(rng.uniform(0.6, 1.4)), "clean": True})
    # Between the first two rows of the grid: the close pair in the middle, the cut disc at the left.
    mid = border + (h - 2 * border) / a.rows
    if a.close_pair:
        stars.append({"x": w * 0.5 - 1.1 * r_px, "y": mid, "flux": 1.0, "clean": False})
        stars.append({"x": w * 0.5 + 1.1 * r_px, "y": mid, "flux": 1.0, "clean": False})
    if a.border_disc:
        stars.append({"x": 0.5 * r_px, "y": mid, "flux": 1.0, "clean": False})
    intra = np.zeros((h, w))
    extra = np.zeros((h, w))
    truth = []
    for s in stars:
        fx, fy = (0.0, 0.0) if a.identical else ((s["x"] - hx) / hx, (s["y"] - hy) / hy)
        terms = [(2, 2, a.astig_nm), (3, 1, a.coma_nm * fx), (3, -1, a.coma_nm * fy)]
        ex, ey = s["x"] + a.shift_x, s["y"] + a.shift_y
        di, _ = disc(a, terms, -a.defocus_mm, s["x"], s["y"], intra.shape)
        de, _ = disc(a, terms, a.defocus_mm, ex, ey, extra.shape)
        intra += a.level * s["flux"] * di
        extra += a.level * s["flux"] * de
        # The light centroid: the centre moved by the mean gradient of the coma over the pupil.
        R, pix = a.aperture_mm / 2, a.pixel_um * 1e-3

        def centroid(x, y, delta):
            k = -(a.focal_mm + delta) * S8 * 1e-6 / R / pix
            return [x + k * terms[1][2], y + k * terms[2][2]]

        truth.append({"intra": [s["x"], s["y"]], "extra": [ex, ey],
                      "intra_centroid": centroid(s["x"], s["y"], -a.defocus_mm),
                      "extra_centroid": centroid(ex, ey, a.defocus_mm), "radius_px": r_px, "flux": s["flux"],
                      "clean": s["clean"], "terms": [{"n": n, "m": m, "nm": v} for n, m, v in terms]})
    placed = [(t["extra"][0], t["extra"][1]) for t in truth]
    while a.spurious > 0:
        x, y = rng.uniform(border, w - border), rng.uniform(border, h - border)
        if min(math.hypot(x - px, y - py) for px, py in placed) < 4 * r_px:
            continue
        placed.append((x, y))
        de, _ = disc(a, [], a.defocus_mm, x, y, extra.shape)
        extra += a.level * de
        a.spurious -= 1
    intra = intra + a.sky + rng.normal(0, a.noise, intra.shape)
    extra = extra + a.sky + rng.normal(0, a.noise, extra.shape)
    os.makedirs(a.out, exist_ok=True)
    write_plane(os.path.join(a.out, "intra.bin"), intra)
    write_plane(os.path.join(a.out, "extra.bin"), extra)
    from astropy.io import fits
    fits.PrimaryHDU(intra.astype(np.float32)).writeto(os.path.join(a.out, "intra.fits"), overwrite=True)
    fits.PrimaryHDU(extra.astype(np.float32)).writeto(os.path.join(a.out, "extra.fits"), overwrite=True)
    with open(os.path.join(a.out, "truth.json"), "w") as fh:
        json.dump({"width": w, "height": h, "stars": truth, "inputs": vars(a)}, fh, indent=1)


main()
