"""Builds the expected header of a camera frame and of a stack from the card tables of the
writer, independently of the C++ code, and reads our files back with astropy.

  fits_header_reference.py header frame|stack JSON OUT   writes the expected header bytes
  fits_header_reference.py read FILE...                  prints shape, sums and cards, a line a file
"""
import json
import sys

FOLD_FROM = "áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ"
FOLD_TO = "acdeeinorstuuyzACDEEINORSTUUYZ"


def ascii_fold(text):
    for a, b in zip(FOLD_FROM, FOLD_TO):
        text = text.replace(a, b)
    return "".join(c if 32 <= b <= 126 else "_" for c in text for b in c.encode("utf-8"))


def key(k):
    return k.upper()[:8].ljust(8) + "= "


def comment(c):
    return " / " + c if c else ""


def card(text):
    return text[:80].ljust(80)


def c_bool(k, v, c=""):
    return card(key(k) + " " * 19 + ("T" if v else "F") + comment(c))


def c_int(k, v, c=""):
    return card(key(k) + str(v).rjust(20) + comment(c))


def c_float(k, v, c=""):
    t = "%.12G" % v
    if "." not in t and "E" not in t:
        t += ".0"
    return card(key(k) + t.rjust(20) + comment(c))


def c_str(k, v, c=""):
    v = ascii_fold(v).replace("'", "''")
    v = v.ljust(8)
    if len(v) > 68:
        v = v[:68]
        n = len(v) - len(v.rstrip("'"))
        if n % 2 == 1:
            v = v[:-1]
    return card(key(k) + "'" + v + "'" + comment(ascii_fold(c) if c else ""))


def header(kind, p):
    cards = [c_bool("SIMPLE", True, "file conforms to FITS standard")]
    planes = p["planes"]
    if kind == "frame":
        eight = p["max"] <= 255
        cards.append(c_int("BITPIX", 8 if eight else 16, "unsigned 8-bit" if eight else "16-bit, unsigned via BZERO"))
    else:
        cards.append(c_int("BITPIX", -32, "IEEE single precision float"))
    cards.append(c_int("NAXIS", 3 if planes == 3 else 2))
    cards.append(c_int("NAXIS1", p["width"], "width"))
    cards.append(c_int("NAXIS2", p["height"], "height"))
    if planes == 3:
        cards.append(c_int("NAXIS3", 3, "RGB planes"))
    cards.append(c_bool("EXTEND", True))
    if kind == "frame" and not eight:
        cards.append(c_int("BZERO", 32768, "offset data range to that of unsigned short"))
        cards.append(c_int("BSCALE", 1))
    cards.append(c_str("ROWORDER", "TOP-DOWN", "order of the rows in the image array"))
    if p.get("date"):
        cards.append(c_str("DATE-OBS", p["date"], "UTC start of exposure" if kind == "frame" else "UTC start of first exposure"))
    if kind == "frame":
        cards.append(c_float("EXPTIME", p["exposure"], "[s] exposure time"))
        cards.append(c_float("EXPOSURE", p["exposure"], "[s] exposure time"))
        if p.get("temp") is not None:
            cards.append(c_float("CCD-TEMP", round(p["temp"], 2), "[C] sensor temperature"))
    else:
        cards.append(c_float("EXPTIME", p["exposure"], "[s] single sub exposure"))
        cards.append(c_int("STACKCNT", p["count"], "number of stacked frames"))
        cards.append(c_float("TOTALEXP", round(p["total"], 3), "[s] total integration"))
    cards.append(c_int("XBINNING", p["bin"]))
    cards.append(c_int("YBINNING", p["bin"]))
    px = "[um] pixel size incl. binning" if kind == "frame" else "[um]"
    cards.append(c_float("XPIXSZ", round(p["pixel"] * p["bin"], 4), px))
    cards.append(c_float("YPIXSZ", round(p["pixel"] * p["bin"], 4), px))
    cards.append(c_float("FOCALLEN", round(p["focal"], 1), "[mm] telescope focal length"))
    if kind == "frame":
        cards.append(c_int("XORGSUBF", 0, "subframe origin X"))
        cards.append(c_int("YORGSUBF", 0, "subframe origin Y"))
        cards.append(c_int("GAIN", p["gain"], "camera gain setting"))
        cards.append(c_int("OFFSET", p["offset"], "camera offset setting"))
        if p.get("bayer"):
            cards.append(c_str("BAYERPAT", p["bayer"], "CFA pattern at (0,0)"))
            cards.append(c_int("XBAYROFF", 0))
            cards.append(c_int("YBAYROFF", 0))
        cards.append(c_str("IMAGETYP", "Light Frame"))
    else:
        cards.append(c_int("GAIN", p["gain"]))
        cards.append(c_int("OFFSET", p["offset"]))
        cards.append(c_str("IMAGETYP", "Light Frame"))
    cards.append(c_str("OBJECT", p["object"]))
    cards.append(c_str("FILTER", p["filter"], "filter"))
    cards.append(c_float("RA", round(p["ra"] * 15, 5), "[deg] telescope RA (JNow)"))
    cards.append(c_float("DEC", round(p["dec"], 5), "[deg] telescope Dec (JNow)"))
    cards.append(c_str("OBJCTRA", p["ra_text"], "[h m s] telescope RA"))
    cards.append(c_str("OBJCTDEC", p["dec_text"], "[d m s] telescope Dec"))
    cards.append(c_float("SITELAT", round(p["lat"], 5), "[deg] site latitude"))
    cards.append(c_float("SITELONG", round(p["lon"], 5), "[deg] site longitude, east positive"))
    cards.append(c_int("FOCUSPOS", p["focus"], "[step] focuser position"))
    cards.append(c_float("FOCTEMP", round(p["foctemp"], 2), "[degC] focuser temperature"))
    cards.append(c_str("INSTRUME", p["camera"], "camera"))
    if kind == "frame":
        cards.append(c_str("TELESCOP", p["telescope"]))
        cards.append(c_str("OBSERVER", p["observer"]))
        cards.append(c_int("FRAMENO", p["frameno"], "frame number in session"))
        for extra in p.get("extra", []):
            cards.append(card(extra))
        cards.append(c_str("SWCREATE", "OrvoCapture", "software"))
    else:
        cards.append(c_str("SWCREATE", "OrvoCapture live stack", "software"))
    cards.append(card("END"))
    text = "".join(cards)
    text += " " * (-len(text) % 2880)
    return text.encode("ascii")


def read(path):
    from astropy.io import fits
    import numpy as np
    with fits.open(path) as f:
        h = f[0].header
        d = f[0].data
        out = {"shape": list(d.shape), "dtype": str(d.dtype),
               "sums": [float(np.sum(d[i].astype(np.float64))) for i in range(d.shape[0])] if d.ndim == 3
               else [float(np.sum(d.astype(np.float64)))],
               "first": float(d.flat[0]), "last": float(d.flat[-1]),
               "cards": {k: h[k] for k in h.keys() if k not in ("COMMENT", "HISTORY", "")}}
    print(json.dumps(out, sort_keys=True))


if sys.argv[1] == "header":
    with open(sys.argv[4], "wb") as out:
        out.write(header(sys.argv[2], json.loads(sys.argv[3])))
else:
    for name in sys.argv[2:]:
        read(name)
