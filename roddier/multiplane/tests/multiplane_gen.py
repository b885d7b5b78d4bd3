"""Seeded generator of defocused star images at any number of axial planes (focus included), with a
known pupil and wavefront, for the tests of the multi-plane solver (numpy only).

usage: multiplane_gen.py OUTDIR CONFIG_JSON

CONFIG_JSON holds {"cases": [case, ...]}; every case is simulated into OUTDIR/case<K>_plane<J>.bin
(H x W little-endian float64, row 0 at the top) and, when it asks for counts, into
case<K>_plane<J>_counts.bin and case<K>_plane<J>.fits (with EXPTIME). OUTDIR/truth.json repeats
each case with its derived values (pupil pitch and grid scale, FFT steps, pupil energy).

A case: "D", "f" (mm), "lambda" (nm); "M" pupil samples, "N" FFT grid, "S" sub-samples per pixel;
"pupil": {"sub", "obs", "harm" (edge harmonics a2, b2, a3, ...), "off" [x, y], "logamp" [[n, m, c]]};
"terms" [[n, m, nm]] of the wavefront (RMS-normalised Zernike terms, angle atan2(y, x) with y down);
"fresnel" (L = f + z, else L = f), "exact" (exact spherical defocus), "band" [width nm, samples];
"planes": [{"w", "h", "px", "py" (um), "cx", "cy" (axis in px), "rot" (rad), "fx", "fy", "z" (mm),
"lambda" (0: the common one)}]; "mode": "model" or "physical"; optional detector effects
"flux" (electrons in the pupil), "gain" (e-/ADU), "read" (read noise, e-), "sat" (ADU),
"drift" [dx, dy] px over the exposure, "blur" (sigma of a Gaussian blur in px, applied to the
image before the noise), "exptime" (s), "seed"; per plane "terms_add" [[n, m, nm]] adds terms to
the wavefront of that plane only.

- model mode follows the solver's sampling exactly: the pupil field on an M x M grid in the corner
  of an N x N FFT, the FFT step lambda L / (N D / M), |F|^2 interpolated bilinearly at S x S
  sub-samples per pixel and scaled to the fraction of the pupil energy per pixel; a band is the
  mean of its samples w, w + B/K, w - B/K, ...
- physical mode is the diffraction model refined: twice the pupil samples (edge amplitude from
  8 x 8 sub-samples) on twice the FFT grid (the same FFT step, a field twice as wide), 8 x 8
  sub-samples per pixel, the converging spherical wave (L = f + z, exact defocus) and a band of
  7 samples; so a fit of it does not just invert its own model.
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pupil_oracle  # noqa: E402


def grid_scale(harm, off):
    if not harm and tuple(off) == (0.0, 0.0):
        return 1.0
    total = sum(math.hypot(harm[2 * k], harm[2 * k + 1]) for k in range(len(harm) // 2))
    return 1 + total + 0.01


def zernike_map(terms, m, e):
    c, r = (m - 1) / 2.0, m / 2.0
    jj, ii = np.meshgrid(np.arange(m, dtype=float), np.arange(m, dtype=float))
    x, y = (jj - c) / r * e, (ii - c) / r * e
    rho, theta = np.sqrt(x * x + y * y), np.arctan2(y, x)
    out = np.zeros((m, m))
    for n_, m_, cf in terms:
        if cf != 0:
            out = out + cf * pupil_oracle.zernike(int(n_), int(m_), rho, theta)
    return out


def sampled_wavelengths(w, lam0, band):
    width, k = (band or [0, 0])
    base = w if w > 0 else lam0
    if k < 2 or width <= 0:
        return [w]
    out = [w]
    for b in range(1, k):
        sign = 1 if b % 2 else -1
        out.append(base + sign * ((b + 1) // 2) * width / k)
    return out


def simulate(case, plane, lam_s, mask, amp, base_amp, opd, pitch_mm, m, n, s, fresnel, exact, dp):
    f, lam0 = case["f"], case["lambda"]
    z = plane["z"]
    big_l = f + z if fresnel else f
    lam = lam_s if lam_s > 0 else lam0
    c = (m - 1) / 2.0
    jj, ii = np.meshgrid(np.arange(m, dtype=float), np.arange(m, dtype=float))
    r2 = ((jj - c) * pitch_mm) ** 2 + ((ii - c) * pitch_mm) ** 2
    if exact:
        b = r2 / (f * f)
        defocus = z * f / big_l * b / (1 + np.sqrt(np.maximum(0, 1 - b))) * 1e6
    else:
        defocus = z * r2 / (2 * f * big_l) * 1e6
    active = (mask != 0) & (base_amp != 0)
    phase = 2 * math.pi * (opd + defocus) / lam
    field = np.zeros((n, n), complex)
    field[:m, :m] = np.where(active, amp * np.exp(1j * phase), 0)
    inten = np.abs(np.fft.fft2(field)) ** 2
    energy = float(np.sum(np.where(active, base_amp, 0) ** 2))
    dx = lam * 1e-6 * big_l / (n * dp) * 1000
    w, h = plane["w"], plane["h"]
    px, py = plane["px"], plane["py"]
    sub = (np.arange(s) + 0.5) / s
    cols = (np.arange(w)[None, :, None, None] + sub[None, None, None, :] - 0.5 - plane["cx"]) * px
    rows = (np.arange(h)[:, None, None, None] + sub[None, None, :, None] - 0.5 - plane["cy"]) * py
    x = np.broadcast_to(cols, (h, w, s, s)).copy()
    y = np.broadcast_to(rows, (h, w, s, s)).copy()
    if plane.get("fx"):
        x = -x
    if plane.get("fy"):
        y = -y
    rot = plane.get("rot", 0.0)
    if rot != 0:
        u = x * math.cos(rot) - y * math.sin(rot)
        v = x * math.sin(rot) + y * math.cos(rot)
    else:
        u, v = x, y
    fx, fy = -u / dx, -v / dx
    ix, iy = np.floor(fx), np.floor(fy)
    tx, ty = fx - ix, fy - iy
    ix, iy = ix.astype(np.int64), iy.astype(np.int64)
    x0, x1, y0, y1 = ix % n, (ix + 1) % n, iy % n, (iy + 1) % n
    val = ((1 - ty) * ((1 - tx) * inten[y0, x0] + tx * inten[y0, x1])
           + ty * ((1 - tx) * inten[y1, x0] + tx * inten[y1, x1]))
    scale = px * py / dx ** 2 / (n * n * energy)
    return val.sum(axis=(2, 3)) / (s * s) * scale, dx


def gaussian_blur(img, sigma):
    h, w = img.shape
    ny, nx = 2 * h, 2 * w
    pad = np.zeros((ny, nx))
    pad[:h, :w] = img
    fy = np.fft.fftfreq(ny)[:, None]
    fx = np.fft.fftfreq(nx)[None, :]
    t = np.exp(-2 * math.pi ** 2 * sigma * sigma * (fx * fx + fy * fy))
    out = np.real(np.fft.ifft2(np.fft.fft2(pad) * t))
    # The blur is centred: the kernel at the origin spreads to both sides through the wrap.
    return out[:h, :w]


def write_fits(path, data, exptime):
    from astropy.io import fits
    hdu = fits.PrimaryHDU(data.astype(np.float32))
    hdu.header["EXPTIME"] = float(exptime)
    hdu.writeto(path, overwrite=True)


def run_case(k, case, out):
    physical = case.get("mode", "model") == "physical"
    p = case.get("pupil", {})
    harm, off = p.get("harm", []), p.get("off", [0.0, 0.0])
    q = 2 if physical else 1
    m, n = case["M"] * q, case["N"] * q
    s = 8 if physical else case["S"]
    e = grid_scale(harm, off)
    mask, base_amp = pupil_oracle.build(m, 8 if physical else p.get("sub", 4), harm, p.get("obs", 0.0),
                                        tuple(off), [])
    amp = base_amp * np.exp(zernike_map(p.get("logamp", []), m, e))
    opd = np.where(mask != 0, zernike_map(case.get("terms", []), m, e), 0.0)
    pitch_mm = case["D"] * e / m
    dp = case["D"] / m
    fresnel = physical or case.get("fresnel", False)
    exact = physical or case.get("exact", False)
    band = case.get("band")
    if physical and band and band[1] >= 2:
        band = [band[0], 7]
    rng = np.random.default_rng(case.get("seed", 1))
    steps = []
    for j, plane in enumerate(case["planes"]):
        lams = sampled_wavelengths(plane.get("lambda", 0.0), case["lambda"], band)
        drift = case.get("drift", [0.0, 0.0])
        shifts = [(0.0, 0.0)] if drift == [0.0, 0.0] else [
            (drift[0] * (t - 0.5), drift[1] * (t - 0.5)) for t in (np.arange(9) + 0.5) / 9]
        img = 0
        opd_p = opd
        if plane.get("terms_add"):
            opd_p = opd + np.where(mask != 0, zernike_map(plane["terms_add"], m, e), 0.0)
        for lam in lams:
            for sx, sy in shifts:
                pl = dict(plane, cx=plane["cx"] + sx, cy=plane["cy"] + sy)
                one, dx = simulate(case, pl, lam, mask, amp, base_amp, opd_p, pitch_mm, m, n, s, fresnel, exact, dp)
                img = img + one / (len(lams) * len(shifts))
                if (sx, sy) == shifts[0]:
                    steps.append(dx)
        if case.get("blur", 0) > 0:
            img = gaussian_blur(img, case["blur"])
        img.astype("<f8").tofile(os.path.join(out, "case%d_plane%d.bin" % (k, j)))
        if "flux" in case:
            gain = case.get("gain", 1.0)
            electrons = rng.poisson(np.maximum(img, 0) * case["flux"]).astype(float)
            electrons += rng.normal(0, case.get("read", 0.0), electrons.shape)
            adu = electrons / gain
            if "sat" in case:
                adu = np.minimum(adu, case["sat"])
            adu.astype("<f8").tofile(os.path.join(out, "case%d_plane%d_counts.bin" % (k, j)))
            write_fits(os.path.join(out, "case%d_plane%d.fits" % (k, j)), adu, case.get("exptime", 1.0))
    energy = float(np.sum(np.where((mask != 0) & (base_amp != 0), base_amp, 0) ** 2))
    return dict(case, pitch_mm=pitch_mm, grid_scale=e, fft_steps=steps, energy=energy,
                active=int(np.count_nonzero((mask != 0) & (base_amp != 0))))


def main():
    out = sys.argv[1]
    config = json.loads(sys.argv[2])
    truth = [run_case(k, case, out) for k, case in enumerate(config["cases"])]
    with open(os.path.join(out, "truth.json"), "w") as fh:
        json.dump({"cases": truth}, fh, indent=1)


if __name__ == "__main__":
    main()
