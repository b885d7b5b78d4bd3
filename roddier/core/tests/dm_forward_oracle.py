"""Independent numpy model of the two defocused images of a Roddier pair, for the forward-model
tests: a pupil sampled on an N x N grid, each sample's amplitude the share of its grid cell inside
the annulus of the aperture (counted on 8 x 8 points of the cell where the cell meets a rim; only
samples whose nearest map pixel is in the mask or next to it), the map's optical path read bilinearly at
each pupil sample from a cell of mask pixels (extended linearly past the cell at the rim), the
defocus path of each plane added, one forward FFT (numpy's sign -1, as FFTW), and the intensity
read bilinearly on the periodic grid at the detector positions of the map pixels, S x S
sub-samples per pixel averaged; the plane before focus is turned by 180 degrees. A plane at the
distance l = f + sign z from the pupil is the transform at f of the pupil with the defocus z f / l,
read at the plane's points scaled by f / l. A plane whose image was resampled at the fraction
(fx, fy) of a pixel is read at the pixels of the loaded image, (W + 3) x (H + 3) of them with the
map's pixel (0, 0) at (1 + fx, 1 + fy), and resampled by the cubic convolution (a = -0.5) there.

usage: dm_forward_oracle.py FOLDER   (FOLDER/params.json, map.bin, mask.bin, intra.bin, extra.bin;
writes FOLDER/out.json and FOLDER/model0.bin, model1.bin)
"""
import json
import math
import os
import sys

import numpy as np


def aperture_share(x, y, cell, obstruction, points=8):
    """Share of the square cell of side `cell` about each (x, y) inside obstruction <= rho <= 1."""
    offsets = (np.arange(points) + 0.5) / points - 0.5
    inside = np.zeros(x.shape)
    for a in offsets:
        for b in offsets:
            rho2 = (x + cell * a) ** 2 + (y + cell * b) ** 2
            inside += (rho2 <= 1) & (rho2 >= obstruction ** 2)
    share = inside / points ** 2
    r, reach = np.hypot(x, y), cell * math.sqrt(2) / 2
    inner = obstruction if obstruction > 0 else -1
    share[(r + reach <= 1) & (r - reach >= inner)] = 1
    share[(r - reach > 1) | (r + reach < inner)] = 0
    return share


def cubic(t):
    t = np.abs(t)
    return np.where(t <= 1, (1.5 * t - 2.5) * t * t + 1, np.where(t < 2, ((-0.5 * t + 2.5) * t - 4) * t + 2, 0.0))


def resample(lattice, w, h, fraction):
    """The W x H image that the cubic convolution reads from the lattice at the fraction."""
    wx, wy = cubic(fraction[0] - (np.arange(4) - 1)), cubic(fraction[1] - (np.arange(4) - 1))
    rows = sum(wy[a] * lattice[a:a + h, :] for a in range(4))
    return sum(wx[a] * rows[:, a:a + w] for a in range(4))


def main():
    folder = sys.argv[1]
    p = json.load(open(os.path.join(folder, "params.json")))
    w, h, n, s = p["w"], p["h"], p["n"], p["s"]
    wmap = np.fromfile(os.path.join(folder, "map.bin"), "<f8").reshape(h, w)
    mask = np.fromfile(os.path.join(folder, "mask.bin"), np.uint8).reshape(h, w)
    obs = [np.fromfile(os.path.join(folder, name), "<f8").reshape(h, w) for name in ("intra.bin", "extra.bin")]
    aperture, focal, lam, step = p["aperture_mm"], p["focal_mm"], p["wavelength_nm"], p["step_mm"]
    radius_px, obstruction = p["disc_radius_px"], p["obstruction"]

    # Pupil samples: grid position relative to the centre sample N/2, in units of the aperture radius.
    idx = np.arange(n) - n // 2
    yy, xx = np.meshgrid(idx * step / (aperture / 2), idx * step / (aperture / 2), indexing="ij")
    rho2 = xx ** 2 + yy ** 2
    mx = (w - 1) / 2 + xx * radius_px
    my = (h - 1) / 2 + yy * radius_px
    px, py = np.rint(mx).astype(int), np.rint(my).astype(int)  # rint: halves to even
    inside_map = (px >= 0) & (px < w) & (py >= 0) & (py < h)
    share = aperture_share(xx, yy, step / (aperture / 2), obstruction)
    keep = (share > 0) & inside_map
    padded = np.pad(mask != 0, 1)
    near = np.zeros((h, w), bool)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            near |= padded[dy:dy + h, dx:dx + w]
    keep[inside_map] &= near[py[inside_map], px[inside_map]]
    # Map path: bilinear inside the interior of the map, 0 elsewhere.
    interior = (mx >= 0) & (my >= 0) & (mx < w - 1) & (my < h - 1)
    x0 = np.where(interior, np.floor(mx), 0).astype(int)
    y0 = np.where(interior, np.floor(my), 0).astype(int)
    fx, fy = mx - x0, my - y0
    # The map is known on the mask only: a sample whose cell reaches outside reads the bilinear
    # patch, extended, of the cell of the 3 x 3 around it that lies wholly inside the mask and
    # nearest to it, else its nearest pixel.
    def cell_in(cx, cy):
        return (0 <= cx < w - 1 and 0 <= cy < h - 1 and mask[cy, cx] and mask[cy, cx + 1]
                and mask[cy + 1, cx] and mask[cy + 1, cx + 1])

    for j, k in zip(*np.nonzero(keep & interior)):
        if cell_in(x0[j, k], y0[j, k]):
            continue
        best = None
        for cy in range(y0[j, k] - 1, y0[j, k] + 2):
            for cx in range(x0[j, k] - 1, x0[j, k] + 2):
                if cell_in(cx, cy):
                    qx, qy = min(max(mx[j, k], cx), cx + 1), min(max(my[j, k], cy), cy + 1)
                    d = (qx - mx[j, k]) ** 2 + (qy - my[j, k]) ** 2
                    if best is None or d < best[0]:
                        best = (d, cx, cy, mx[j, k] - cx, my[j, k] - cy)
        if best is None:
            cx, cy = (px[j, k] if px[j, k] + 1 < w else px[j, k] - 1), (py[j, k] if py[j, k] + 1 < h else py[j, k] - 1)
            best = (0, cx, cy, px[j, k] - cx, py[j, k] - cy)
        _, x0[j, k], y0[j, k], fx[j, k], fy[j, k] = best
    wpath = np.where(interior, (1 - fy) * ((1 - fx) * wmap[y0, x0] + fx * wmap[y0, np.minimum(x0 + 1, w - 1)])
                     + fy * ((1 - fx) * wmap[np.minimum(y0 + 1, h - 1), x0]
                             + fx * wmap[np.minimum(y0 + 1, h - 1), np.minimum(x0 + 1, w - 1)]), 0.0)

    out = {"samples": int(keep.sum()), "total": [], "objective": []}
    for plane, (sign, defocus, scale) in enumerate(((-p["sign"], p["intra_defocus_mm"], p["intra_scale"]),
                                                    (p["sign"], p["extra_defocus_mm"], p["extra_scale"]))):
        distance = focal + sign * defocus
        # Defocus of the plane as optical path: sign x z f / l x (rho R)^2 / (2 f^2), in nm.
        defocus_nm = sign * defocus * focal / distance * 1e6 * (aperture / 2) ** 2 / (2 * focal ** 2) * rho2
        field = np.where(keep, share * np.exp(1j * 2 * math.pi * (wpath + defocus_nm) / lam), 0)
        intensity = np.abs(np.fft.fft2(field)) ** 2
        # Detector step of the grid (um) and the positions of the sub-samples in grid samples.
        q = lam * 1e-6 * focal / (n * step) * 1000
        per_pixel = p["pixel_um"] * scale * focal / distance / q
        fraction = p.get("resample", [0, 0, 0, 0])[2 * plane:2 * plane + 2]
        lattice = any(f != 0 for f in fraction)
        rw, rh = (w + 3, h + 3) if lattice else (w, h)
        x0, y0 = (-1 - fraction[0], -1 - fraction[1]) if lattice else (0, 0)
        sub = (np.arange(s) + 0.5) / s - 0.5
        cols = (x0 + np.arange(rw)[:, None] + sub[None, :]).ravel() - (w - 1) / 2
        rows = (y0 + np.arange(rh)[:, None] + sub[None, :]).ravel() - (h - 1) / 2
        v, u = np.meshgrid(rows * per_pixel, cols * per_pixel, indexing="ij")
        if sign < 0:
            u, v = -u, -v
        iu, iv = np.floor(u).astype(int), np.floor(v).astype(int)
        fu, fv = u - iu, v - iv
        val = ((1 - fv) * ((1 - fu) * intensity[iv % n, iu % n] + fu * intensity[iv % n, (iu + 1) % n])
               + fv * ((1 - fu) * intensity[(iv + 1) % n, iu % n] + fu * intensity[(iv + 1) % n, (iu + 1) % n]))
        model = val.reshape(rh, s, rw, s).mean(axis=(1, 3))
        if lattice:
            model = resample(model, w, h, fraction)
        total = model.sum()
        model.astype("<f8").tofile(os.path.join(folder, "model%d.bin" % plane))
        out["total"].append(total)
        out["objective"].append(float(((model / total - obs[plane]) ** 2).sum()))
    json.dump(out, open(os.path.join(folder, "out.json"), "w"))


main()
