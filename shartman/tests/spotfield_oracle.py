#!/usr/bin/python3
"""numpy version of the spot field, for the cross-check of the C++ routines.

    spotfield_oracle.py OUTDIR SCENE [SCENE ...] [--KEY=VALUE ...]

For every scene of spotgen.py it writes the generator's frame (SCENE.in.f64) and what the spot
field gives for it, each as uint32 height, uint32 width and little-endian doubles:

    SCENE.level.f64      RobustLevelAndNoise of the frame: 1 x 2 (level, noise)
    SCENE.tiles.f64      TileBackground of the frame with the scene's pitch as tile size
    SCENE.box.f64        BoxSmooth3 of the frame
    SCENE.corrected.f64  the field's Corrected, SCENE.smoothed.f64 its Smoothed, and
    SCENE.stats.f64      1 x 3 (Background, Noise, SmoothNoise)

Written from the description of the routines, with numpy's sorts; it never calls the C++ code.
"""

import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import spotgen  # noqa: E402


def round_half_even(v):
    return int(np.rint(v))


def single_step(area, samples):
    return max(1, round_half_even(float(np.sqrt(np.float32(area) / np.float32(samples)))))


def robust_level_and_noise(img):
    h, w = img.shape
    if h == 0:
        return 0.0, 1e-6
    s = single_step(w * h, 200000)
    vals = []
    for y in range(0, h, s):
        x0 = (y // s) % s
        vals.append(img[y, x0::s])
    v = np.concatenate(vals)
    v = v[np.isfinite(v)]
    n = v.size
    if n < 16:
        return 0.0, 1e-6
    level = np.sort(v)[n // 2]
    dev = np.sort(np.abs(v - level))[n // 2]
    return float(level), max(1e-6, 1.4826 * float(dev))


def tile_background(img, tile):
    h, w = img.shape
    t = max(16.0, float(np.rint(tile)))
    nty = max(1, round_half_even(h / t))
    ntx = max(1, round_half_even(w / t))
    ys = [k * h // nty for k in range(nty + 1)]
    xs = [k * w // ntx for k in range(ntx + 1)]
    cy = [0.5 * (ys[k] + ys[k + 1] - 1) for k in range(nty)]
    cx = [0.5 * (xs[k] + xs[k + 1] - 1) for k in range(ntx)]
    vals = np.zeros((nty, ntx))
    for ty in range(nty):
        for tx in range(ntx):
            block = img[ys[ty]:ys[ty + 1], xs[tx]:xs[tx + 1]]
            step = single_step(block.shape[0] * block.shape[1], 1500)
            s = np.sort(block[::step, ::step].ravel())
            vals[ty, tx] = s[s.size // 2]
    smooth = np.zeros_like(vals)
    for ty in range(nty):
        for tx in range(ntx):
            nb = np.sort(vals[max(0, ty - 1):ty + 2, max(0, tx - 1):tx + 2].ravel())
            n = nb.size
            smooth[ty, tx] = nb[n // 2] if n % 2 == 1 else (nb[n // 2 - 1] + nb[n // 2]) / 2
    out = np.zeros((h, w))

    def segments(centres, size):
        n = len(centres)
        seg = np.zeros(size, dtype=int)
        wt = np.zeros(size)
        i = 0
        for p in range(size):
            if n == 1:
                seg[p], wt[p] = 0, 0.0
                continue
            c = min(max(float(p), centres[0]), centres[-1])
            while i < n - 2 and c > centres[i + 1]:
                i += 1
            seg[p] = i
            wt[p] = (c - centres[i]) / max(1e-9, centres[i + 1] - centres[i])
        return seg, wt

    sx, wx = segments(cx, w)
    sy, wy = segments(cy, h)
    nx = 1 if ntx > 1 else 0
    ny = 1 if nty > 1 else 0
    for y in range(h):
        t0 = smooth[sy[y]]
        t1 = smooth[sy[y] + ny]
        top = (1 - wx) * t0[sx] + wx * t0[sx + nx]
        bottom = (1 - wx) * t1[sx] + wx * t1[sx + nx]
        out[y] = (1 - wy[y]) * top + wy[y] * bottom
    return out


def box_smooth3(img):
    h, w = img.shape
    left = img[:, np.maximum(np.arange(w) - 1, 0)]
    right = img[:, np.minimum(np.arange(w) + 1, w - 1)]
    hor = (left + img + right) / 3
    up = hor[np.maximum(np.arange(h) - 1, 0), :]
    down = hor[np.minimum(np.arange(h) + 1, h - 1), :]
    return (up + hor + down) / 3


def remove_line_pattern(corrected, smoothed, smooth_noise):
    th = 3 * smooth_noise
    bg = smoothed < th
    c = corrected.copy()
    h, w = c.shape
    for x in range(w):
        v = np.sort(c[bg[:, x], x])
        if v.size >= 16:
            c[:, x] -= v[v.size // 2]
    for y in range(h):
        v = np.sort(c[y, bg[y, :]])
        if v.size >= 16:
            c[y, :] -= v[v.size // 2]
    return c


def spot_field(img, pitch):
    b = tile_background(img, pitch)
    background, _ = robust_level_and_noise(b)
    corrected = img - b
    m, noise = robust_level_and_noise(corrected)
    corrected = corrected - m
    background += m
    smoothed = box_smooth3(corrected)
    _, smooth_noise = robust_level_and_noise(smoothed)
    corrected = remove_line_pattern(corrected, smoothed, smooth_noise)
    _, noise = robust_level_and_noise(corrected)
    smoothed = box_smooth3(corrected)
    _, smooth_noise = robust_level_and_noise(smoothed)
    return corrected, smoothed, background, noise, smooth_noise


def write(path, a):
    a = np.atleast_2d(np.asarray(a, dtype=float))
    with open(path, "wb") as f:
        f.write(struct.pack("<II", a.shape[0], a.shape[1]))
        f.write(a.astype("<f8").tobytes())


def main(argv):
    out = argv[1]
    # Arguments starting "--" only key the cache of the test programs.
    for name in [a for a in argv[2:] if not a.startswith("--")]:
        frame, truth = spotgen.make_scene(name)
        pitch = truth["params"]["pitch"]
        write(f"{out}/{name}.in.f64", frame)
        write(f"{out}/{name}.level.f64", [robust_level_and_noise(frame)])
        write(f"{out}/{name}.tiles.f64", tile_background(frame, pitch))
        write(f"{out}/{name}.box.f64", box_smooth3(frame))
        corrected, smoothed, background, noise, smooth_noise = spot_field(frame, pitch)
        write(f"{out}/{name}.corrected.f64", corrected)
        write(f"{out}/{name}.smoothed.f64", smoothed)
        write(f"{out}/{name}.stats.f64", [[background, noise, smooth_noise]])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
