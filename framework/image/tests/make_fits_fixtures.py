#!/usr/bin/python3
"""Seeded FITS fixtures of the FitsSimple tests, written into the folder given as the argument.

Valid files are written by astropy from known stored samples; each NAME.fits comes with
- NAME.expect.txt: "reader.Field=value" lines, the header values the plane reader ("plane.")
  and the colour reader ("colour.") must report, or "reader.error=" with the exact message;
- NAME.plane.f64 / NAME.colour.f64: the planes they must return (raw little-endian doubles,
  the colour planes red, green, blue one after another), computed here in float64 from the
  stored samples by the rules of the format (BZERO + BSCALE x stored, BLANK samples 0, rows
  turned over for ROWORDER BOTTOM-UP, bilinear demosaicing of Bayer mosaics).
Damaged and unsupported files are written byte by byte. fixtures.txt lists "NAME VERIFY",
VERIFY 1 for the files that fitsverify must accept.
"""

import os
import sys
import warnings

import numpy as np
from astropy.io import fits

SEED = 1103
OUT = sys.argv[1]
rng = np.random.default_rng(SEED)
listing = []

PLANE_DEFAULTS = {
    "BitPix": 0, "NAxis": 0, "NAxis1": 0, "NAxis2": 0, "NAxis3": 0, "BScale": 1.0, "BZero": 0.0,
    "ObjectName": "", "DateObs": "", "Filter": "", "BayerPat": "", "XBinning": 0, "YBinning": 0,
    "XPixSz": 0.0, "YPixSz": 0.0, "RowOrder": "", "Exposure": 0.0, "HasBlank": 0, "Blank": 0,
}
# The strict reader leaves NAXIS3, the Bayer keys, binning and pixel sizes at their defaults.
STRICT_FIELDS = ["BitPix", "NAxis", "NAxis1", "NAxis2", "BScale", "BZero", "ObjectName", "DateObs", "Filter",
                 "RowOrder", "Exposure", "HasBlank", "Blank", "NAxis3", "BayerPat", "XBinning", "YBinning",
                 "XPixSz", "YPixSz"]
LAYOUT_NAMES = ["fclAuto", "fclMono", "fclRGBPlanes", "fclRGBInterleaved", "fclBayer"]


def path(name, ext):
    return os.path.join(OUT, name + ext)


def write_expect(name, lines):
    with open(path(name, ".expect.txt"), "w") as f:
        for key, value in lines:
            f.write(f"{key}={value}\n")


def save_planes(name, reader, planes):
    np.ascontiguousarray(np.stack(planes), dtype="<f8").tofile(path(name, f".{reader}.f64"))


# --- the rules, in float64 ---

def physical(stored, keys, bitpix):
    if stored.dtype == np.uint16:
        return stored.astype(np.float64)  # astropy stores these with BZERO 32768 itself
    bscale, bzero = float(keys.get("BSCALE", 1.0)), float(keys.get("BZERO", 0.0))
    v = stored.astype(np.float64)
    if not (bscale == 1.0 and bzero == 0.0):
        v = bzero + bscale * v
    if "BLANK" in keys and bitpix > 0:
        v = np.where(v == bzero + bscale * float(keys["BLANK"]), 0.0, v)
    return v


def bayer_bilinear(m, pattern, xoff, yoff):
    """The colour reader's own rules: interior by the pixel's letter, border by the clipped 3 x 3 mean."""
    h, w = m.shape
    letter = [[pattern[2 * ((yoff ^ y) & 1) + ((xoff ^ x) & 1)] for x in range(w)] for y in range(h)]
    out = np.zeros((3, h, w))
    index = {"R": 0, "G": 1, "B": 2}
    for y in range(h):
        for x in range(w):
            L, v = letter[y][x], float(m[y, x])
            if 1 <= x <= w - 2 and 1 <= y <= h - 2:
                side = (float(m[y - 1, x]) + float(m[y, x - 1]) + float(m[y, x + 1]) + float(m[y + 1, x])) / 4
                diag = (float(m[y - 1, x - 1]) + float(m[y - 1, x + 1]) + float(m[y + 1, x - 1])
                        + float(m[y + 1, x + 1])) / 4
                horiz = (float(m[y, x - 1]) + float(m[y, x + 1])) / 2
                vert = (float(m[y - 1, x]) + float(m[y + 1, x])) / 2
                if L == "R":
                    rgb = (v, side, diag)
                elif L == "B":
                    rgb = (diag, side, v)
                else:
                    row = 2 * ((yoff ^ y) & 1)
                    other = pattern[row + 1 - ((xoff ^ x) & 1)]
                    rgb = (horiz, v, vert) if other == "R" else (vert, v, horiz)
            else:
                rgb = []
                for colour in "RGB":
                    if L == colour:
                        rgb.append(v)
                        continue
                    vals = [float(m[r, c]) for r in range(max(0, y - 1), min(h, y + 2))
                            for c in range(max(0, x - 1), min(w, x + 2)) if letter[r][c] == colour]
                    rgb.append(sum(vals) / len(vals))
            for colour in "RGB":
                out[index[colour], y, x] = rgb[index[colour]]
    return out


def flip(a):
    return a[::-1, :]


# --- valid files written by astropy ---

def astropy_file(name, stored, keys=(), cards=(), hist=0, verify=True):
    """stored: the samples as they are to be stored (numpy shape planes x rows x columns)."""
    keys = dict(keys)
    hdu = fits.PrimaryHDU(data=stored)
    if "BSCALE" in keys or "BZERO" in keys:
        if stored.dtype == np.uint16 and keys.get("BZERO") == 32768 and "BSCALE" not in keys:
            pass  # astropy writes the unsigned convention itself
        else:
            hdu = fits.PrimaryHDU(data=physical_plain(stored, keys))
            hdu.scale(str(stored.dtype), bscale=keys.get("BSCALE", 1.0), bzero=keys.get("BZERO", 0.0))
    for k, v in keys.items():
        if k not in ("BSCALE", "BZERO"):
            hdu.header[k] = v
    for c in cards:
        hdu.header.append(fits.Card.fromstring(c))
    for _ in range(hist):
        hdu.header.add_history("padding card")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        hdu.writeto(path(name, ".fits"), overwrite=True)
    listing.append(f"{name} {1 if verify else 0}\n")
    return hdu


def physical_plain(stored, keys):
    return float(keys.get("BZERO", 0.0)) + float(keys.get("BSCALE", 1.0)) * stored.astype(np.float64)


def header_values(stored_shape, bitpix, keys, extra):
    """What both readers see from the cards; `extra` holds the values the cards spell differently."""
    naxis = len(stored_shape)
    v = dict(PLANE_DEFAULTS)
    v.update(BitPix=bitpix, NAxis=naxis, NAxis1=stored_shape[-1], NAxis2=stored_shape[-2])
    if naxis == 3:
        v["NAxis3"] = stored_shape[0]
    mapping = {"BSCALE": "BScale", "BZERO": "BZero", "OBJECT": "ObjectName", "DATE-OBS": "DateObs",
               "FILTER": "Filter", "XBINNING": "XBinning", "YBINNING": "YBinning", "XPIXSZ": "XPixSz",
               "YPIXSZ": "YPixSz"}
    for k, field in mapping.items():
        if k in keys:
            v[field] = keys[k]
            if isinstance(keys[k], str):  # trailing blanks of a FITS string are padding
                v[field] = keys[k].rstrip(" ")
    if "BAYERPAT" in keys:
        v["BayerPat"] = keys["BAYERPAT"].strip().upper()
    if "ROWORDER" in keys:
        v["RowOrder"] = keys["ROWORDER"].strip().upper()
    if "BLANK" in keys:
        v["HasBlank"], v["Blank"] = 1, keys["BLANK"]
    v.update(extra)
    return v


def valid(name, stored, bitpix, keys=(), cards=(), hist=0, verify=True, extra=None, strict_extra=None,
          colour=None, options=None):
    """Writes one valid fixture with its plane-reader and colour-reader expectations.

    colour: (layout name, [R, G, B] planes, info dict) or None for a colour decode that must fail
    with the message in options["error"].
    """
    keys = dict(keys)
    astropy_file(name, stored, keys, cards, hist, verify)
    values = header_values(stored.shape, bitpix, keys, extra or {})
    lines = [("plane." + k, v) for k, v in values.items()]
    first = stored if stored.ndim == 2 else stored[0]
    plane = physical(first, keys, bitpix)
    if values["RowOrder"] == "BOTTOM-UP":
        plane = flip(plane)
    save_planes(name, "plane", [plane])

    strict = {k: values[k] for k in STRICT_FIELDS}
    for k in ("ObjectName", "DateObs", "Filter"):
        strict[k] = strict[k].rstrip(" ")
    for k in ("NAxis3", "BayerPat", "XBinning", "YBinning", "XPixSz", "YPixSz"):
        strict[k] = PLANE_DEFAULTS[k]
    strict.update(strict_extra or {})
    opts = options or {}
    lines.append(("colour.options", f"{opts.get('layout', 'fclAuto')},{opts.get('pattern', '')},"
                                    f"{opts.get('xoff', 0)},{opts.get('yoff', 0)}"))
    if "error" in opts:
        lines.append(("colour.error", opts["error"]))
    else:
        layout, planes, info = colour
        strict["NAxis1"], strict["NAxis2"] = planes[0].shape[1], planes[0].shape[0]
        lines += [("colour." + k, v) for k, v in strict.items()]
        full_info = {"Layout": layout, "Width": stored.shape[-1], "Height": stored.shape[-2],
                     "Planes": stored.shape[0] if stored.ndim == 3 else 0, "BayerPattern": "", "CType3": "",
                     "RowOrder": values["RowOrder"], "BayerXOffset": 0, "BayerYOffset": 0}
        full_info.update(info)
        lines += [("info." + k, v) for k, v in full_info.items()]
        if values["RowOrder"] == "BOTTOM-UP":
            planes = [flip(p) for p in planes]
        save_planes(name, "colour", planes)
    write_expect(name, lines)


def mono_colour(plane):
    return ("fclMono", [plane, plane, plane], {})


def make_valid():
    # Every supported BITPIX, each with header keywords the readers keep.
    u8 = rng.integers(0, 256, size=(5, 7), dtype=np.uint8)
    valid("bitpix8", u8, 8, {"OBJECT": "M 42", "EXPTIME": 2.5}, extra={"Exposure": 2.5},
          strict_extra={"Exposure": 2.5}, colour=mono_colour(u8.astype(float)))
    i16 = rng.integers(-32768, 32768, size=(6, 9)).astype(np.int16)
    i16[0, 0], i16[0, 1] = -32768, 32767
    valid("bitpix16", i16, 16, {"DATE-OBS": "2026-12-21T11:00:00", "FILTER": "Ha", "EXPOSURE": 30.0,
                                "EXPTIME": 10.0, "CCD-TEMP": -10.5, "INSTRUME": "unknown keywords"},
          extra={"Exposure": 10.0}, strict_extra={"Exposure": 10.0}, colour=mono_colour(i16.astype(float)))
    i32 = rng.integers(-2**31, 2**31, size=(4, 5), dtype=np.int64).astype(np.int32)
    i32[0, 0], i32[0, 1] = -2**31, 2**31 - 1
    valid("bitpix32", i32, 32, {"EXPTIME": 10.0, "EXPOSURE": 30.0},
          extra={"Exposure": 10.0}, strict_extra={"Exposure": 10.0}, colour=mono_colour(i32.astype(float)))
    f32 = (rng.standard_normal((5, 6)) * 1e4).astype(np.float32)
    f32[0, 0], f32[0, 1] = np.float32(1e-38), np.float32(-3.4e38)
    valid("bitpix-32", f32, -32, {"EXPTIME": 0.0, "EXPOSURE": 30.0},
          cards=["XPIXSZ  =               3.76D0 / Fortran exponent"],
          extra={"Exposure": 30.0, "XPixSz": 3.76}, strict_extra={"Exposure": 30.0},
          colour=mono_colour(f32.astype(float)))
    f64 = rng.standard_normal((3, 4)) * 1e-300
    f64[0, 0] = 1.2345678901234567e300
    valid("bitpix-64", f64, -64, {"OBJECT": "it's", "XBINNING": 2, "YBINNING": 1, "XPIXSZ": 7.52, "YPIXSZ": 3.76},
          colour=mono_colour(f64))

    # Scaling and blank samples.
    u16 = rng.integers(0, 65536, size=(4, 6), dtype=np.int64).astype(np.uint16)
    u16[0, 0], u16[0, 1] = 0, 65535
    valid("uint16", u16, 16, {"BZERO": 32768}, extra={"BZero": 32768.0},
          colour=mono_colour(u16.astype(float)))
    s16 = rng.integers(-5, 50, size=(4, 5)).astype(np.int16)
    s16[1, 1] = s16[2, 3] = -1
    keys = {"BSCALE": 2.0, "BZERO": 100.0, "BLANK": -1}
    valid("scaled-blank", s16, 16, keys, colour=mono_colour(physical(s16, keys, 16)))
    b16 = s16.copy()
    valid("blank16", b16, 16, {"BLANK": -1}, colour=mono_colour(physical(b16, {"BLANK": -1}, 16)))
    bf = np.array([[-1.0, 2.0], [3.0, -1.0]], dtype=np.float32)
    valid("blank-float", bf, -32, {"BLANK": -1}, verify=False, colour=mono_colour(bf.astype(float)))

    # Planes: NAXIS3 of 1, 2 and 3, planar and interleaved colour.
    p1 = rng.integers(0, 1000, size=(1, 4, 5)).astype(np.int16)
    valid("naxis3-1", p1, 16, colour=mono_colour(p1[0].astype(float)))
    p2 = rng.integers(0, 1000, size=(2, 4, 5)).astype(np.int16)
    valid("naxis3-2", p2, 16, colour=mono_colour(p2[0].astype(float)))
    p3 = rng.integers(0, 60000, size=(3, 5, 4)).astype(np.uint16)
    valid("planar-rgb", p3, 16, {"BZERO": 32768, "CTYPE3": " rgb "}, extra={"BZero": 32768.0},
          colour=("fclRGBPlanes", [p3[c].astype(float) for c in range(3)], {"CType3": "RGB"}))
    p4 = rng.integers(0, 255, size=(4, 3, 3)).astype(np.uint8)
    valid("planar-4", p4, 8, colour=("fclRGBPlanes", [p4[c].astype(float) for c in range(3)], {}))
    inter = rng.integers(-1000, 1000, size=(4, 5, 3)).astype(np.int16)  # height x width x RGB
    valid("interleaved", inter, 16, options={"layout": "fclRGBInterleaved"},
          colour=("fclRGBInterleaved", [inter[:, :, c].astype(float) for c in range(3)], {}))
    # NAXIS1 = 3 alone never chooses interleaving: three planes of 3 x 4 here.
    valid("interleaved-auto", inter[:3], 16,
          colour=("fclRGBPlanes", [inter[c].astype(float) for c in range(3)], {}))

    # Row order.
    bu = rng.integers(0, 30000, size=(5, 4)).astype(np.int16)
    valid("bottom-up", bu, 16, {"ROWORDER": "BOTTOM-UP"}, colour=mono_colour(bu.astype(float)))
    valid("top-down", bu, 16, {"ROWORDER": "TOP-DOWN"}, colour=mono_colour(bu.astype(float)))

    # Bayer mosaics: pattern in either case, offsets, flipped after demosaicing.
    for name, pat, xo, yo, extra_keys in [("bayer-rggb", "RGGB", 0, 0, {}),
                                          ("bayer-lower-xoff", "rggb", 1, 0, {}),
                                          ("bayer-gbrg-xyoff", "GBRG", 1, 1, {}),
                                          ("bayer-bottom-up", "bggr", 0, 1, {"ROWORDER": "bottom-up"})]:
        m = rng.integers(0, 4096, size=(6, 8)).astype(np.int16)
        keys = {"BAYERPAT": pat, "XBAYROFF": xo, "YBAYROFF": yo, **extra_keys}
        valid(name, m, 16, keys,
              colour=("fclBayer", list(bayer_bilinear(m.astype(float), pat.upper(), xo, yo)),
                      {"BayerPattern": pat.upper(), "BayerXOffset": xo, "BayerYOffset": yo}))
    m = rng.integers(0, 255, size=(2, 2)).astype(np.uint8)
    valid("bayer-2x2", m, 8, {"BAYERPAT": "GRBG"},
          colour=("fclBayer", list(bayer_bilinear(m.astype(float), "GRBG", 0, 0)), {"BayerPattern": "GRBG"}))
    m = rng.integers(0, 255, size=(4, 4)).astype(np.uint8)
    valid("bayer-rgbg", m, 8, {"BAYERPAT": "RGBG"}, options={"error": "Missing or unsupported Bayer pattern."})
    m = rng.integers(0, 255, size=(1, 6)).astype(np.uint8)
    valid("bayer-1-row", m, 8, {"BAYERPAT": "RGGB"}, options={"error": "Bayer image must be at least 2x2 pixels."})

    # Headers of exactly one block (36 cards with END: no padding) and of 37 cards (2800 bytes).
    h36 = rng.integers(0, 255, size=(3, 3)).astype(np.uint8)
    base = len(fits.PrimaryHDU(data=h36).header)
    for cards in (36, 37):
        valid(f"header-{cards}", h36, 8, hist=cards - 1 - base, colour=mono_colour(h36.astype(float)))
        size = os.path.getsize(path(f"header-{cards}", ".fits"))
        assert size == (2880 if cards == 36 else 5760) + 2880, (cards, size)


# --- damaged and unsupported files, byte by byte ---

def card(text):
    return text.ljust(80)[:80].encode("ascii")


def header_bytes(cards, pad=True):
    raw = b"".join(card(c) for c in cards) + card("END")
    if pad:
        raw += b" " * ((2880 - len(raw) % 2880) % 2880)
    return raw


def std_cards(bitpix=16, naxis=2, dims=(4, 3), extra=()):
    cards = ["SIMPLE  =                    T", f"BITPIX  = {bitpix:20d}", f"NAXIS   = {naxis:20d}"]
    cards += [f"NAXIS{i + 1}  = {d:20d}" for i, d in enumerate(dims)]
    return cards + list(extra)


def damaged(name, raw, plane_error, colour_error, sparse_size=0, layout="fclAuto"):
    with open(path(name, ".fits"), "wb") as f:
        f.write(raw)
        if sparse_size:
            f.truncate(sparse_size)  # a hole: the size checks must fire before any byte is read
    write_expect(name, [("plane.error", plane_error), ("colour.options", f"{layout},,0,0"),
                        ("colour.error", colour_error)])
    listing.append(f"{name} 0\n")


def make_damaged():
    no_image = "The file does not contain a supported FITS header or image data."
    data_end = "Unexpected end of FITS data."
    header_end = "Unexpected end of FITS header."
    good = header_bytes(std_cards()) + b"\0" * 2880
    damaged("truncated-data", good[:2880 + 23], data_end, data_end)
    damaged("truncated-header", good[:300], no_image, header_end)
    damaged("no-padding", header_bytes(std_cards(), pad=False), data_end, "Truncated FITS header padding.")
    damaged("no-end", b"".join(card(c) for c in std_cards()) * 40, no_image, header_end)
    damaged("empty", b"", no_image, header_end)
    damaged("not-fits", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 12, no_image,
            "Only an uncompressed primary FITS image is supported.")
    damaged("xtension", header_bytes(["XTENSION= 'IMAGE   '"] + std_cards()[1:]) + b"\0" * 2880, "",
            "Only an uncompressed primary FITS image is supported.")
    damaged("simple-false", header_bytes(["SIMPLE  =                    F"] + std_cards()[1:]) + b"\0" * 2880, "",
            "Only an uncompressed primary FITS image is supported.")
    damaged("bitpix64", header_bytes(std_cards(bitpix=64)) + b"\0" * 2880, no_image, "Unsupported FITS BITPIX.")
    damaged("naxis1", header_bytes(std_cards(naxis=1, dims=(12,))) + b"\0" * 2880, no_image,
            "Missing mandatory FITS image keywords.")
    damaged("naxis1-of-2", header_bytes(std_cards(naxis=1, dims=(4, 3))) + b"\0" * 2880,
            "The FITS file does not contain a 2D image (NAXIS < 2).", "Color API supports only NAXIS=2 or NAXIS=3.")
    damaged("naxis4", header_bytes(std_cards(naxis=4, dims=(4, 3, 1, 1))) + b"\0" * 2880, "",
            "Color API supports only NAXIS=2 or NAXIS=3.")
    damaged("naxis3-missing", header_bytes(std_cards(naxis=3)) + b"\0" * 2880, "", "Invalid NAXIS3.")
    damaged("naxis3-zero", header_bytes(std_cards(naxis=3, dims=(4, 3, 0))) + b"\0" * 2880, "", "Invalid NAXIS3.")
    damaged("zero-width", header_bytes(std_cards(dims=(0, 3))) + b"\0" * 2880, no_image, "Invalid FITS dimensions.")
    damaged("negative-height", header_bytes(std_cards(dims=(4, -3))) + b"\0" * 2880, no_image,
            "Invalid FITS dimensions.")
    damaged("bad-integer", header_bytes(std_cards(extra=["NAXIS1  = 'four'"])) + b"\0" * 2880, "",
            "Invalid FITS integer: NAXIS1")
    damaged("wide-integer", header_bytes(std_cards(dims=(4294967300, 1))) + b"\0" * 2880, no_image,
            "Invalid FITS integer: NAXIS1")
    damaged("bad-bayer-offset", header_bytes(std_cards(extra=["XBAYROFF= 1.5"])) + b"\0" * 2880, "",
            "Invalid FITS integer: XBAYROFF")
    damaged("bad-bscale", header_bytes(std_cards(extra=["BSCALE  = 'two'"])) + b"\0" * 2880, "",
            "Invalid FITS number: BSCALE")
    damaged("unterminated", header_bytes(std_cards(extra=["OBJECT  = 'M 42"])) + b"\0" * 2880, "",
            "Unterminated FITS string.")
    # Headers that lie about the size: two 16-bit dimensions whose 32-bit product wraps to 0, a size
    # far beyond the file, and rows too long for a plane (sparse files: the size is there, the bytes
    # are never read).
    damaged("wrapping-size", header_bytes(std_cards(dims=(65536, 65536))) + b"\0" * 2880,
            "The FITS image is too large for this application.",
            "The FITS color image is too large for this application.")
    damaged("huge-claim", header_bytes(std_cards(dims=(100000, 4000))) + b"\0" * 2880, data_end, data_end)
    damaged("planar-too-large", header_bytes(std_cards(naxis=3, dims=(20000, 10000, 3))) + b"\0" * 2880, data_end,
            "The FITS color image is too large for this application.")
    row = header_bytes(std_cards(bitpix=-64, dims=(40000000, 1)))
    damaged("row-too-long", row, "The FITS image row is too long for this application.",
            "The FITS image row is too long for this application.", sparse_size=len(row) + 40000000 * 8)
    row = header_bytes(std_cards(bitpix=-64, naxis=3, dims=(3, 11200000, 1)))
    damaged("interleaved-row-too-long", row, "skip", "The FITS image row is too long for this application.",
            sparse_size=len(row) + 3 * 11200000 * 8, layout="fclRGBInterleaved")


def main():
    os.makedirs(OUT, exist_ok=True)
    make_valid()
    make_damaged()
    with open(os.path.join(OUT, "fixtures.txt"), "w") as f:
        f.writelines(listing)


if __name__ == "__main__":
    main()
