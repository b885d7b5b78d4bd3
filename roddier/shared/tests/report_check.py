"""Independent checks of the Roddier report.

  report_check.py xref FILE            the file's layout: header, every offset at its "n 0 obj"
                                       line, the table's count and /Size; prints the page-1 texts
                                       as JSON lines [font, size, x, y, text]
  report_check.py oracle DIR           numpy's report pictures and curves from DIR/map.f64,
                                       DIR/mask.u8 and DIR/dims.txt (height width lambda), compared
                                       with ours in DIR/map.rgb, fringes.rgb, mtf.f64, profile.f64
Exit 0 when everything agrees; otherwise the differences are printed.
"""
import json
import re
import sys

import numpy as np


def fail(msg):
    print(msg)
    sys.exit(1)


def xref(path):
    data = open(path, "rb").read()
    if not data.startswith(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"):
        fail("header")
    start = int(re.search(rb"startxref\n(\d+)\n%%EOF\n$", data).group(1))
    table = data[start:]
    m = re.match(rb"xref\n0 (\d+)\n", table)
    if not m:
        fail("no xref at startxref")
    count = int(m.group(1))
    entries = table[m.end():m.end() + 20 * count]
    if entries[:20] != b"0000000000 65535 f\r\n":
        fail("free entry %r" % entries[:20])
    objects = {}
    for n in range(1, count):
        e = entries[20 * n:20 * n + 20]
        if not re.fullmatch(rb"\d{10} 00000 n\r\n", e):
            fail("entry %d: %r" % (n, e))
        off = int(e[:10])
        head = b"%d 0 obj\n" % n
        if data[off:off + len(head)] != head:
            fail("object %d not at %d" % (n, off))
        end = data.index(b"\nendobj\n", off)
        objects[n] = data[off + len(head):end]
    size = int(re.search(rb"/Size (\d+)", table).group(1))
    if size != count:
        fail("/Size %d, table %d" % (size, count))
    body = objects[8]
    stream = body[body.index(b"stream\n") + 7:body.rindex(b"\nendstream")]
    length = int(re.search(rb"/Length (\d+)", body).group(1))
    if length != len(stream):
        fail("page 1 /Length %d, stream %d" % (length, len(stream)))
    for line in stream.decode("ascii").split("\n"):
        t = re.fullmatch(r"BT /(F[12]) ([-\d.]+) Tf ([-\d.]+) ([-\d.]+) Td \((.*)\) Tj ET", line)
        if t:
            print(json.dumps([t.group(1), float(t.group(2)), float(t.group(3)), float(t.group(4)),
                              re.sub(r"\\(.)", r"\1", t.group(5))]))


def colour(t):
    t = np.clip(t, 0.0, 1.0)
    a = 4 * t
    r = np.where(a < 1, 0, np.where(a < 2, 0, np.where(a < 3, np.rint(255 * (a - 2)), 255)))
    g = np.where(a < 1, np.rint(255 * a), np.where(a < 3, 255, np.rint(255 * (4 - a))))
    b = np.where(a < 1, 255, np.where(a < 2, np.rint(255 * (2 - a)), 0))
    return np.stack([r, g, b], axis=-1).astype(np.uint8)


def oracle(folder):
    h, w, lam = open(folder + "/dims.txt").read().split()
    h, w, lam = int(h), int(w), float(lam)
    W = np.fromfile(folder + "/map.f64", dtype="<f8").reshape(h, w)
    pupil = (np.fromfile(folder + "/mask.u8", dtype=np.uint8).reshape(h, w) != 0) & np.isfinite(W)
    lo, hi = W[pupil].min(), W[pupil].max()
    if abs(hi - lo) <= 1e-30:
        lo, hi = lo - 0.5, hi + 0.5
    rgb = np.zeros((h, w, 3), np.uint8)
    rgb[pupil] = colour((W[pupil] - lo) / (hi - lo))
    ours = np.fromfile(folder + "/map.rgb", dtype=np.uint8).reshape(h, w, 3)
    if not np.array_equal(ours, rgb[::-1]):
        fail("map picture: %d pixels differ" % int((ours != rgb[::-1]).any(axis=2).sum()))

    ys, xs = np.nonzero(pupil)
    cx, cy = (w - 1) / 2, (h - 1) / 2
    R = np.hypot(xs - cx, ys - cy).max()
    X = np.arange(w)[None, :].repeat(h, 0)
    phase = (X - cx) / (2 * R) * 10 * np.pi + 2 * np.pi * np.where(pupil, W, 0) / lam
    grey = np.where(pupil, np.rint(255 * np.clip(0.5 * (1 + 0.95 * np.cos(phase)), 0, 1)), 0).astype(np.uint8)
    ours = np.fromfile(folder + "/fringes.rgb", dtype=np.uint8).reshape(h, w, 3)
    if not np.array_equal(ours, np.repeat(grey[::-1, :, None], 3, axis=2)):
        fail("interferogram differs")

    D = max(xs.max() - xs.min(), ys.max() - ys.min())
    N = pupil.sum()
    Wz = np.where(pupil, W, 0)
    ideal, meas = [1.0], [1.0]
    for k in range(1, 101):
        s = int(np.rint(float(np.float32(k) / np.float32(100)) * D))
        hp = vp = 0
        hsum = vsum = 0j
        if s < w:
            both = pupil[:, :w - s] & pupil[:, s:]
            hp = both.sum()
            hsum = np.exp(1j * 2 * np.pi * (Wz[:, :w - s] - Wz[:, s:]) / lam)[both].sum()
        if s < h:
            both = pupil[:h - s, :] & pupil[s:, :]
            vp = both.sum()
            vsum = np.exp(1j * 2 * np.pi * (Wz[:h - s, :] - Wz[s:, :]) / lam)[both].sum()
        ideal.append(min(max(0.5 * (hp + vp) / N, 0), 1))
        meas.append(min(max(0.5 * (abs(hsum) + abs(vsum)) / N, 0), 1))
    ours = np.fromfile(folder + "/mtf.f64", dtype="<f8").reshape(2, 101)
    if np.abs(ours[0] - ideal).max() > 1e-12 or np.abs(ours[1] - meas).max() > 1e-12:
        fail("MTF differs by %g / %g" % (np.abs(ours[0] - ideal).max(), np.abs(ours[1] - meas).max()))

    c = int(np.rint(np.float32(h - 1) / np.float32(2)))
    rows = list(range(max(0, c - 3), min(h - 1, c + 3) + 1))
    counts = [pupil[r].sum() for r in rows]
    row = rows[int(np.argmax(counts))]
    cols = np.nonzero(pupil[row])[0]
    x0, x1 = cols.min(), cols.max()
    values = np.where(pupil[row, x0:x1 + 1], W[row, x0:x1 + 1], np.nan)
    positions = (np.arange(x0, x1 + 1) - (x0 + x1) / 2) / ((x1 - x0) / 2)
    ours = np.fromfile(folder + "/profile.f64", dtype="<f8").reshape(2, -1)
    if ours.shape[1] != len(values) or np.abs(ours[0] - positions).max() > 1e-12:
        fail("profile positions differ")
    if not np.array_equal(np.isnan(ours[1]), np.isnan(values)) or \
            np.nanmax(np.abs(ours[1] - values)) > 1e-12:
        fail("profile values differ")


if __name__ == "__main__":
    {"xref": xref, "oracle": oracle}[sys.argv[1]](sys.argv[2])
