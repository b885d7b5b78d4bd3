"""Seeded generator of defocused star pairs (INTRA inside focus, EXTRA outside) with a known truth,
written from the optics of a converging beam, for the tests of the Roddier analyser.

usage: roddier_pair_gen.py OUTDIR [--option value ...]   (see the options below)

Optics. A beam of aperture D converges to the focus at distance f. The pupil wavefront W (nm of
optical path, Zernike terms in nm RMS over the unit disc, the suite's normalisation: sqrt(n + 1) R
for m = 0, sqrt(2 (n + 1)) R cos / sin for m != 0, angle atan2(y, x) with y down in the image)
bends each ray by -grad W. In a plane at the distance delta from the focus (delta < 0 INTRA,
delta > 0 EXTRA) the ray of pupil point P lands at
    x = -(delta / f) P - (f + delta) grad W(P)
(a point source at the finite distance s moves the focus to f' = 1 / (1/f - 1/s)). With this sign
the Poisson problem lap(W) = map scale x S, map scale = -(pixel)^2 / (2 delta), gives W back.
- geometric mode: the intensity is the pupil's uniform intensity over the Jacobian of that ray
  mapping, evaluated at the pupil point of every sub-sample (3 x 3 per pixel) by inverting the
  mapping with a fixed-point iteration; no diffraction.
- diffraction mode: the pupil field exp(-2 pi i (W + Wdefocus) / lambda) is propagated to the
  plane by one FFT (Fresnel number of the converging beam), sampled at half a pixel and integrated
  over each pixel.
Both images are in pupil orientation (EXTRA already turned back); --turn-extra writes EXTRA turned
by 180 degrees as a camera records it. Options add a background level and gradient, seeing blur
(Gaussian, sigma in px), a shift of EXTRA against INTRA, a dark notch or a bright spot at the disc
edge, Gaussian read noise and Poisson noise.

Output in OUTDIR: intra.bin, extra.bin (H x W little-endian float64, row 0 at the top), the same as
intra.fits / extra.fits (astropy), wavefront.bin (W in nm at the pixel centres of the pupil grid of
the images, NaN outside the pupil), laplacian.bin (its discrete 5-point Laplacian in nm per px^2,
NaN where a neighbour is outside), mask.bin (1 byte per pixel: inside the geometric disc), and
truth.json: the terms, the disc centres (x, y) and radii in px of both images, W020 in waves, the
map scale in nm (-(pixel nm)^2 / (2 defocus nm)), the half-level radius and the inputs.

Half-level radius: where the disc's edge falls to half its plateau. In the geometric mode that is
the geometric rim. In the diffraction mode the rim is a Fresnel knife edge of scale sqrt(lambda
defocus) (in the plane of the image, whatever the focal length): its intensity is a quarter of the
plateau at the geometric shadow line and reaches half at v = 0.354 Fresnel units inside it, i.e.
v sqrt(lambda defocus / 2) from the rim (about 2.4 px at 2.4 mm, 550 nm, 3.76 um pixels).
"""
import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from orvo_optics import disc_radius_px, write_plane, zernike  # noqa: E402


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--aperture-mm", type=float, default=200)
    p.add_argument("--focal-mm", type=float, default=1000)
    p.add_argument("--pixel-um", type=float, default=3.76)
    p.add_argument("--binning", type=int, default=1)
    p.add_argument("--wavelength-nm", type=float, default=550)
    p.add_argument("--defocus-mm", type=float, default=1.0)
    p.add_argument("--obstruction", type=float, default=0)
    p.add_argument("--terms", default="", help="n,m,nm;n,m,nm;...")
    p.add_argument("--source-distance-mm", type=float, default=0, help="0: a star at infinity")
    p.add_argument("--mode", choices=["geometric", "diffraction"], default="geometric")
    p.add_argument("--size", type=int, default=160)
    p.add_argument("--level", type=float, default=1000, help="mean counts inside the disc")
    p.add_argument("--background", type=float, default=0)
    p.add_argument("--gradient", type=float, default=0, help="counts per px along x")
    p.add_argument("--gauss-noise", type=float, default=0)
    p.add_argument("--poisson", action="store_true")
    p.add_argument("--seeing-px", type=float, default=0)
    p.add_argument("--shift-x", type=float, default=0)
    p.add_argument("--shift-y", type=float, default=0)
    p.add_argument("--turn-extra", action="store_true")
    p.add_argument("--notch-deg", type=float, default=None, help="dark notch at the EXTRA edge")
    p.add_argument("--spot-deg", type=float, default=None, help="bright spot just outside the EXTRA edge")
    p.add_argument("--seed", type=int, default=1)
    return p.parse_args()


def terms_of(text):
    out = []
    for part in filter(None, text.split(";")):
        n, m, v = part.split(",")
        out.append((int(n), int(m), float(v)))
    return out


def wavefront_nm(terms, u, v):
    """W in nm at unit-disc coordinates (u right, v down)."""
    rho, th = np.hypot(u, v), np.arctan2(v, u)
    w = np.zeros_like(u)
    for n, m, val in terms:
        w = w + val * zernike(n, m, rho, th)
    return w


def blur(img, sigma):
    if sigma <= 0:
        return img
    k = int(math.ceil(4 * sigma))
    x = np.arange(-k, k + 1)
    g = np.exp(-0.5 * (x / sigma) ** 2)
    g /= g.sum()
    img = np.apply_along_axis(lambda r: np.convolve(r, g, mode="same"), 1, img)
    return np.apply_along_axis(lambda c: np.convolve(c, g, mode="same"), 0, img)


def main():
    a = parse()
    rng = np.random.default_rng(a.seed)
    terms = terms_of(a.terms)
    pix_mm = a.pixel_um * 1e-3 * a.binning
    R = a.aperture_mm / 2
    f = a.focal_mm
    if a.source_distance_mm > 0:
        f = 1 / (1 / f - 1 / a.source_distance_mm)
    lam_mm = a.wavelength_nm * 1e-6
    size = a.size
    c0 = (size - 1) / 2

    def grad_w(pu, pv):
        # grad of W in mm per mm of pupil, by central differences in unit-disc coordinates.
        h = 1e-5
        wu = (wavefront_nm(terms, pu + h, pv) - wavefront_nm(terms, pu - h, pv)) / (2 * h)
        wv = (wavefront_nm(terms, pu, pv + h) - wavefront_nm(terms, pu, pv - h)) / (2 * h)
        return wu * 1e-6 / R, wv * 1e-6 / R

    def geometric(delta, cx, cy):
        os_ = 3
        off = (np.arange(os_) + 0.5) / os_ - 0.5
        yy, xx = np.mgrid[0:size, 0:size].astype(float)
        acc = np.zeros((size, size))
        for oy in off:
            for ox in off:
                # Beyond focus the beam is turned: the pupil-oriented pixel d shows the recorded
                # position -d.
                turn = -1.0 if delta > 0 else 1.0
                x = turn * (xx + ox - cx) * pix_mm
                y = turn * (yy + oy - cy) * pix_mm
                # Pupil point whose ray lands at (x, y): x = -(delta/f) P - (f + delta) grad W(P).
                pu = -x * f / (delta * R)
                pv = -y * f / (delta * R)
                for _ in range(12):
                    gu, gv = grad_w(pu, pv)
                    pu = -(x + (f + delta) * gu) * f / (delta * R)
                    pv = -(y + (f + delta) * gv) * f / (delta * R)
                rho = np.hypot(pu, pv)
                inside = (rho <= 1) & (rho >= a.obstruction)
                # Jacobian of the mapping in pupil mm.
                h = 1e-4
                gu_pu, gv_pu = grad_w(pu + h, pv)
                gu_mu, gv_mu = grad_w(pu - h, pv)
                gu_pv, gv_pv = grad_w(pu, pv + h)
                gu_mv, gv_mv = grad_w(pu, pv - h)
                huu = (gu_pu - gu_mu) / (2 * h * R)
                hvu = (gv_pu - gv_mu) / (2 * h * R)
                huv = (gu_pv - gu_mv) / (2 * h * R)
                hvv = (gv_pv - gv_mv) / (2 * h * R)
                k = -delta / f
                j11, j12 = k - (f + delta) * huu, -(f + delta) * huv
                j21, j22 = -(f + delta) * hvu, k - (f + delta) * hvv
                det = np.abs(j11 * j22 - j12 * j21)
                with np.errstate(divide="ignore", invalid="ignore"):
                    acc += np.where(inside, (k * k) / det, 0.0)
        return acc / (os_ * os_)

    def diffraction(delta, cx, cy):
        os_ = 2
        dx_img = pix_mm / os_
        disc_r_px = disc_radius_px(R, f, delta, pix_mm)
        # Pupil samples: enough for the defocus phase; FFT length from the image sampling.
        w020_waves = abs(delta) * R * R / (2 * f * f) / lam_mm
        m_pupil = int(max(64, 8 * w020_waves + 64))
        dp = 2 * R / m_pupil
        n_fft = int(2 ** math.ceil(math.log2(max(lam_mm * f / (dp * dx_img), os_ * size * 1.2))))
        dp = lam_mm * f / (n_fft * dx_img)  # the pupil step that gives exactly dx_img
        coords = (np.arange(n_fft) - n_fft / 2) * dp
        pv, pu = np.meshgrid(coords, coords, indexing="ij")
        u, v = pu / R, pv / R
        rho = np.hypot(u, v)
        pupil = (rho <= 1) & (rho >= a.obstruction)
        # The defocus of the plane as optical path; the phase sign makes a positive W bend the rays
        # by -grad W, as in the geometric mode.
        wdef_mm = delta * (pu * pu + pv * pv) / (2 * f * f)
        phase = -2 * np.pi * (wavefront_nm(terms, u, v) * 1e-6 + wdef_mm) / lam_mm
        field = np.where(pupil, np.exp(1j * phase), 0)
        img = np.abs(np.fft.fftshift(np.fft.fft2(np.fft.ifftshift(field)))) ** 2
        # Image sample (i, j) at ((j - n/2) dx, (i - n/2) dx); the beam beyond focus is turned.
        if delta > 0:
            img = img[::-1, ::-1]
            img = np.roll(np.roll(img, 1, 0), 1, 1)
        out = np.zeros((size, size))
        cfine = n_fft / 2
        for oy in range(os_):
            for ox in range(os_):
                ys = np.round((np.arange(size) - cy) * os_ + oy - (os_ - 1) / 2 + cfine).astype(int)
                xs = np.round((np.arange(size) - cx) * os_ + ox - (os_ - 1) / 2 + cfine).astype(int)
                ys = np.clip(ys, 0, n_fft - 1)
                xs = np.clip(xs, 0, n_fft - 1)
                out += img[np.ix_(ys, xs)]
        out /= out.sum()
        return out * (math.pi * disc_r_px ** 2 * (1 - a.obstruction ** 2))

    render = geometric if a.mode == "geometric" else diffraction
    cxi, cyi = c0, c0
    cxe, cye = c0 + a.shift_x, c0 + a.shift_y
    intra = render(-a.defocus_mm, cxi, cyi)
    extra = render(+a.defocus_mm, cxe, cye)
    disc_r = disc_radius_px(R, f, a.defocus_mm, pix_mm)
    half_r = disc_r
    if a.mode == "diffraction":
        from scipy.optimize import brentq
        from scipy.special import fresnel

        def knife_edge(v):  # intensity of a knife edge v Fresnel units inside the lit side
            s, c = fresnel(v)
            return 0.5 * ((c + 0.5) ** 2 + (s + 0.5) ** 2)

        v_half = brentq(lambda v: knife_edge(v) - 0.5, 0, 2)
        half_r = disc_r - v_half * math.sqrt(lam_mm * a.defocus_mm / 2) / pix_mm

    yy, xx = np.mgrid[0:size, 0:size].astype(float)
    th = np.arctan2(yy - cye, xx - cxe)
    rr = np.hypot(xx - cxe, yy - cye)
    if a.notch_deg is not None:
        d = np.angle(np.exp(1j * (th - math.radians(a.notch_deg))))
        extra = np.where((np.abs(d) < 0.08) & (rr > disc_r - 4), extra * 0.2, extra)
    if a.spot_deg is not None:
        t = math.radians(a.spot_deg)
        sx, sy = cxe + (disc_r + 2) * math.cos(t), cye + (disc_r + 2) * math.sin(t)
        extra = extra + 3.0 * np.exp(-((xx - sx) ** 2 + (yy - sy) ** 2) / 2.0)

    def finish(img):
        img = blur(img, a.seeing_px) * a.level
        img = img + a.background + a.gradient * (xx - c0)
        if a.poisson:
            img = rng.poisson(np.maximum(img, 0)).astype(float)
        if a.gauss_noise > 0:
            img = img + rng.normal(0, a.gauss_noise, img.shape)
        return img

    intra, extra = finish(intra), finish(extra)
    if a.turn_extra:
        extra = extra[::-1, ::-1]

    # The truth on the pupil grid of the images (INTRA's): W at the pupil point of each pixel.
    u = (xx - cxi) / disc_r
    v = (yy - cyi) / disc_r
    inside = (np.hypot(u, v) <= 1) & (np.hypot(u, v) >= a.obstruction)
    w = np.where(inside, wavefront_nm(terms, u, v), np.nan)
    lap = np.full_like(w, np.nan)
    lap[1:-1, 1:-1] = w[1:-1, 2:] + w[1:-1, :-2] + w[2:, 1:-1] + w[:-2, 1:-1] - 4 * w[1:-1, 1:-1]

    os.makedirs(a.out, exist_ok=True)
    for name, data in (("intra", intra), ("extra", extra), ("wavefront", w), ("laplacian", lap)):
        write_plane(os.path.join(a.out, name + ".bin"), data)
    inside.astype(np.uint8).tofile(os.path.join(a.out, "mask.bin"))
    try:
        from astropy.io import fits
        for name, data in (("intra", intra), ("extra", extra)):
            fits.PrimaryHDU(data.astype(np.float32)).writeto(os.path.join(a.out, name + ".fits"), overwrite=True)
    except ImportError:
        pass
    pixel_nm = a.pixel_um * a.binning * 1000
    truth = {
        "terms": [{"n": n, "m": m, "nm": val} for n, m, val in terms],
        "intra_centre": [cxi, cyi],
        "extra_centre": [cxe if not a.turn_extra else size - 1 - cxe, cye if not a.turn_extra else size - 1 - cye],
        "radius_px": disc_r,
        "half_level_radius_px": half_r,
        "w020_waves": a.defocus_mm * R * R / (2 * f * f) / lam_mm,
        "map_scale_nm": -(pixel_nm ** 2) / (2 * a.defocus_mm * 1e6),
        "size": size,
        "inputs": vars(a),
    }
    with open(os.path.join(a.out, "truth.json"), "w") as fh:
        json.dump(truth, fh, indent=1)


main()
