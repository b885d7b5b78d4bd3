#!/usr/bin/python3
"""Seeded fixtures of the image-input tests, written into the folder given as the argument.

Every picture is built from known sample values, and each one's truth is saved beside it as
raw little-endian words (NAME.truth.u16: height, width, planes as three words, then the
samples row by row, planes interleaved), so the C++ tests compare against the generator, not
against our own reader.

RAW: synthetic DNG files (tifffile) with a CFA mosaic or linear RGB data, ExposureTime in the
main IFD and ISOSpeedRatings in an EXIF IFD that we append by hand (tifffile writes no EXIF
IFD), Make and Model. The processed-plane oracle is LibRaw's own dcraw_emu (libraw-bin) with the
settings our decoder uses (linear 16-bit, raw colour, unit white balance).
"""

import base64
import os
import struct
import subprocess
import sys

import zlib

import numpy as np
import tifffile
from astropy.io import fits
from PIL import Image

SEED = 20261221
RAW_W, RAW_H = 48, 32
RAW_WHITE = 4095
CFA_CODES = {"R": 0, "G": 1, "B": 2}


def save_truth(path, planes):
    """planes: a 2-D array (mono) or an H x W x C array."""
    a = np.asarray(planes)
    if a.ndim == 2:
        a = a[:, :, None]
    h, w, c = a.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", h, w, c))
        f.write(a.astype("<u2").tobytes())


# ---------------------------------------------------------------- RAW (DNG)


def append_exif_ifd(path, exposure, iso):
    """Appends an EXIF IFD with ExposureTime and ISOSpeedRatings and points tag 34665 at it."""
    with open(path, "rb") as f:
        raw = f.read()
    order = "<" if raw[:2] == b"II" else ">"
    first = struct.unpack_from(order + "I", raw, 4)[0]
    count = struct.unpack_from(order + "H", raw, first)[0]
    pointer = next(first + 2 + 12 * i + 8 for i in range(count)
                   if struct.unpack_from(order + "H", raw, first + 2 + 12 * i)[0] == 34665)
    with open(path, "r+b") as f:
        f.seek(0, 2)
        if f.tell() % 2:
            f.write(b"\0")
        ifd = f.tell()
        rational_at = ifd + 2 + 2 * 12 + 4
        f.write(struct.pack(order + "H", 2))
        f.write(struct.pack(order + "HHII", 33434, 5, 1, rational_at))
        f.write(struct.pack(order + "HHIHH", 34855, 3, 1, iso, 0))
        f.write(struct.pack(order + "I", 0))
        f.write(struct.pack(order + "II", *exposure))
        f.seek(pointer)
        f.write(struct.pack(order + "I", ifd))


def write_dng(path, data, cfa=None, exposure=(1, 50), iso=400, make="Orvotest", model="Sim CFA"):
    photometric = 32803 if cfa else 34892  # CFA or LinearRaw
    tags = [
        (50706, "B", 4, (1, 4, 0, 0), True),  # DNGVersion
        (50707, "B", 4, (1, 1, 0, 0), True),  # DNGBackwardVersion
        (50708, "s", 0, make + " " + model, True),  # UniqueCameraModel
        (271, "s", 0, make, True),
        (272, "s", 0, model, True),
        (33434, "2I", 1, exposure, True),  # ExposureTime, main IFD
        (34665, "I", 1, 0, True),  # EXIF IFD, patched below
        (50714, "H", 1, 0, True),  # BlackLevel
        (50717, "H", 1, RAW_WHITE, True),  # WhiteLevel
        (50721, "2i", 9, (1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1), True),  # ColorMatrix1
        (50778, "H", 1, 21, True),  # CalibrationIlluminant1: D65
        (50728, "2I", 3, (1, 1, 1, 1, 1, 1), True),  # AsShotNeutral
    ]
    if cfa:
        tags += [
            (33421, "H", 2, (2, 2), True),  # CFARepeatPatternDim
            (33422, "B", 4, tuple(CFA_CODES[ch] for ch in cfa), True),  # CFAPattern
            (50710, "B", 3, (0, 1, 2), True),  # CFAPlaneColor
            (50711, "H", 1, 1, True),  # CFALayout
        ]
    tifffile.imwrite(path, data, photometric=photometric, planarconfig="contig", extratags=tags,
                     subfiletype=0)
    append_exif_ifd(path, exposure, iso)


def write_raw_fixtures(out, rng):
    for pattern in ("RGGB", "BGGR", "GRBG", "GBRG"):
        mosaic = rng.integers(100, 4000, size=(RAW_H, RAW_W), dtype=np.uint16)
        name = os.path.join(out, "bayer_%s.dng" % pattern.lower())
        write_dng(name, mosaic, cfa=pattern)
        save_truth(name + ".truth.u16", mosaic)
    mosaic = rng.integers(100, 4000, size=(RAW_H, RAW_W), dtype=np.uint16)
    write_dng(os.path.join(out, "no_shutter.dng"), mosaic, cfa="RGGB", exposure=(0, 1), iso=0,
              make="  Orvotest ", model="Dark  ")
    rgb = rng.integers(100, 4000, size=(RAW_H, RAW_W, 3), dtype=np.uint16)
    linear = os.path.join(out, "linear_rgb.dng")
    write_dng(linear, rgb, exposure=(30, 1), iso=1600, model="Linear")
    # LibRaw's own processing with our decoder's settings is the oracle of the processed planes.
    subprocess.run(["dcraw_emu", "-4", "-o", "0", "-r", "1", "1", "1", "1", "-Z",
                    linear + ".oracle.ppm", linear], check=True, stdout=subprocess.DEVNULL)
    small = rng.integers(100, 4000, size=(8, 12), dtype=np.uint16)
    write_dng(os.path.join(out, "tiny_rggb.dng"), small, cfa="RGGB")
    open(os.path.join(out, "empty.cr2"), "wb").close()
    with open(os.path.join(out, "text.nef"), "w") as f:
        f.write("this is a text file, not a camera RAW file\n" * 20)


# ---------------------------------------------------------------- pictures


def write_png(path, a, bits):
    """A PNG of grey (H x W) or RGB (H x W x 3) samples in 8 or 16 bits, written by hand: PIL has
    no 16-bit RGB PNG writer."""
    a = np.asarray(a)
    colour = a.ndim == 3
    h, w = a.shape[:2]
    samples = a.astype(">u2" if bits == 16 else "u1")
    rows = b"".join(b"\0" + samples[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", w, h, bits, 2 if colour else 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) +
                chunk(b"IEND", b""))


def write_picture_fixtures(out, rng):
    w, h = 40, 30
    rgb8 = rng.integers(0, 256, size=(h, w, 3), dtype=np.uint8)
    Image.fromarray(rgb8, "RGB").save(os.path.join(out, "rgb8.png"))
    save_truth(os.path.join(out, "rgb8.png.truth.u16"), rgb8)
    Image.fromarray(rgb8, "RGB").save(os.path.join(out, "upper.PNG"))

    grey16 = rng.integers(0, 65536, size=(h, w), dtype=np.uint16)
    write_png(os.path.join(out, "grey16.png"), grey16, 16)
    save_truth(os.path.join(out, "grey16.png.truth.u16"), grey16)

    rgb16 = rng.integers(0, 65536, size=(h, w, 3), dtype=np.uint16)
    write_png(os.path.join(out, "rgb16.png"), rgb16, 16)
    save_truth(os.path.join(out, "rgb16.png.truth.u16"), rgb16)

    # 8-bit samples stored in a 16-bit container (every word a multiple of 257).
    in16 = rng.integers(0, 256, size=(h, w, 3), dtype=np.uint16)
    write_png(os.path.join(out, "eight_in_16.png"), in16 * 257, 16)
    save_truth(os.path.join(out, "eight_in_16.png.truth.u16"), in16)

    palette = [(0, 0, 0), (255, 0, 0), (0, 128, 255), (200, 200, 200)]
    indices = rng.integers(0, len(palette), size=(h, w), dtype=np.uint8)
    pic = Image.fromarray(indices, "P")
    pic.putpalette([v for colour in palette for v in colour])
    pic.save(os.path.join(out, "palette.png"))
    save_truth(os.path.join(out, "palette.png.truth.u16"), np.array(palette, dtype=np.uint16)[indices])

    tif16 = rng.integers(0, 65536, size=(h, w, 3), dtype=np.uint16)
    tifffile.imwrite(os.path.join(out, "rgb16.tif"), tif16, photometric="rgb")
    save_truth(os.path.join(out, "rgb16.tif.truth.u16"), tif16)
    tifgrey = rng.integers(0, 65536, size=(h, w), dtype=np.uint16)
    tifffile.imwrite(os.path.join(out, "grey16.tiff"), tifgrey, photometric="minisblack", compression="zlib")
    save_truth(os.path.join(out, "grey16.tiff.truth.u16"), tifgrey)
    # Tiled layouts, with partial tiles at the right and bottom edges.
    tifffile.imwrite(os.path.join(out, "tiled16.tif"), tifgrey, photometric="minisblack", tile=(16, 16))
    save_truth(os.path.join(out, "tiled16.tif.truth.u16"), tifgrey)
    tifffile.imwrite(os.path.join(out, "tiled_planar16.tif"), np.moveaxis(tif16, 2, 0), photometric="rgb",
                     planarconfig="separate", tile=(16, 16))
    # Stored bottom-right first (orientation 3): the picture is the stored rows and columns turned.
    tifffile.imwrite(os.path.join(out, "bottom_right16.tif"), tifgrey, photometric="minisblack",
                     extratags=[(274, "H", 1, 3, True)])
    save_truth(os.path.join(out, "bottom_right16.tif.truth.u16"), tifgrey[::-1, ::-1].copy())

    # 32-bit samples, common astronomical exports: floats 0..1 (clamped) become round(v x 65535),
    # integers keep their upper 16 bits (signed ones: 15 bits above 0, negatives 0).
    tiffloat = rng.uniform(-0.05, 1.05, size=(h, w)).astype(np.float32)
    tiffloat[0, 0], tiffloat[0, 1] = np.nan, 0.5 / 65535
    tifffile.imwrite(os.path.join(out, "float32.tif"), tiffloat, photometric="minisblack")
    words = np.rint(np.clip(np.nan_to_num(tiffloat.astype(np.float64), nan=0.0), 0, 1) * 65535)
    save_truth(os.path.join(out, "float32.tif.truth.u16"), words.astype(np.uint16))
    tifrgbf = rng.uniform(0, 1, size=(h, w, 3)).astype(np.float32)
    tifffile.imwrite(os.path.join(out, "rgbfloat32.tif"), tifrgbf, photometric="rgb", compression="zlib")
    save_truth(os.path.join(out, "rgbfloat32.tif.truth.u16"),
               np.rint(tifrgbf.astype(np.float64) * 65535).astype(np.uint16))
    tifu32 = rng.integers(0, 2**32, size=(h, w), dtype=np.uint32)
    tifffile.imwrite(os.path.join(out, "uint32.tif"), tifu32, photometric="minisblack", tile=(16, 16))
    save_truth(os.path.join(out, "uint32.tif.truth.u16"), (tifu32 >> 16).astype(np.uint16))
    tifi32 = rng.integers(-2**31, 2**31, size=(h, w), dtype=np.int32)
    tifffile.imwrite(os.path.join(out, "int32.tif"), tifi32, photometric="minisblack")
    save_truth(os.path.join(out, "int32.tif.truth.u16"), (np.maximum(tifi32, 0) >> 15).astype(np.uint16))

    # JPEG is lossy: the truth is what libjpeg (through PIL) decodes from the written file.
    grey = np.clip(rng.normal(120, 30, size=(h, w)), 0, 255).astype(np.uint8)
    Image.fromarray(grey, "L").save(os.path.join(out, "grey.jpg"), quality=90)
    save_truth(os.path.join(out, "grey.jpg.truth.u16"), np.asarray(Image.open(os.path.join(out, "grey.jpg"))))
    one = np.repeat(grey[:, :, None], 3, axis=2)
    one[10, 20] = (250, 20, 20)
    Image.fromarray(one, "RGB").save(os.path.join(out, "one_red_pixel.jpeg"), quality=95)
    save_truth(os.path.join(out, "one_red_pixel.jpeg.truth.u16"),
               np.asarray(Image.open(os.path.join(out, "one_red_pixel.jpeg")).convert("RGB")))

    Image.fromarray(rgb8, "RGB").save(os.path.join(out, "rgb.bmp"))
    save_truth(os.path.join(out, "rgb.bmp.truth.u16"), rgb8)
    pic.save(os.path.join(out, "palette.bmp"))
    save_truth(os.path.join(out, "palette.bmp.truth.u16"), np.array(palette, dtype=np.uint16)[indices])

    Image.fromarray(rgb8[:, :15].copy(), "RGB").resize((15, 200)).save(os.path.join(out, "narrow.png"))
    Image.fromarray(rgb8[:1, :15].copy(), "RGB").save(os.path.join(out, "flat.png"))
    # Files that are not what their names say.
    Image.fromarray(rgb8, "RGB").save(os.path.join(out, "png_named.jpg"), format="PNG")
    Image.fromarray(rgb8, "RGB").save(os.path.join(out, "png_named.bmp"), format="PNG")
    # Headers that claim more pixels than their few bytes can hold.
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(os.path.join(out, "huge.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
    with open(os.path.join(out, "tall.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 5000, 20000, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
    for name in ("text.png", "text.tif", "text.fits", "text.xisf", "picture.webp"):
        with open(os.path.join(out, name), "w") as f:
            f.write("plain text, not a picture\n" * 200)


# ---------------------------------------------------------------- FITS


def write_fits(path, data, bzero_uint16=False, **cards):
    hdu = fits.PrimaryHDU(data)
    for key, value in cards.items():
        hdu.header[key.replace("_", "-")] = value
    if bzero_uint16:
        hdu.scale("int16", bzero=32768)
    hdu.writeto(path, overwrite=True)


def write_fits_fixtures(out, rng):
    w, h = 40, 30
    mono = rng.integers(0, 65536, size=(h, w), dtype=np.uint16)
    write_fits(os.path.join(out, "mono16.fits"), mono.astype(np.float64), bzero_uint16=True, EXPTIME=12.5,
               OBJECT="M 42")
    save_truth(os.path.join(out, "mono16.fits.truth.u16"), mono)
    write_fits(os.path.join(out, "float.fit"), rng.normal(100, 5, size=(h, w)).astype(np.float32),
               EXPTIME=0.0, EXPOSURE=30.0)
    bayer = rng.integers(100, 4000, size=(h, w), dtype=np.int16)
    write_fits(os.path.join(out, "bayer_rggb.fits"), bayer, BAYERPAT="rggb", EXPTIME=2.0)
    save_truth(os.path.join(out, "bayer_rggb.fits.truth.u16"), bayer.astype(np.uint16))
    write_fits(os.path.join(out, "bottom_up.fits"), bayer, BAYERPAT="RGGB", ROWORDER="BOTTOM-UP", XBAYROFF=1,
               YBAYROFF=0)
    write_fits(os.path.join(out, "bottom_up_far.fits"), bayer, BAYERPAT="RGGB", ROWORDER="BOTTOM-UP", XBAYROFF=0,
               YBAYROFF=2147483647)
    planes = rng.integers(0, 256, size=(3, h, w), dtype=np.uint8)
    write_fits(os.path.join(out, "rgb_planes.fts"), planes)
    save_truth(os.path.join(out, "rgb_planes.fts.truth.u16"), np.moveaxis(planes, 0, 2))
    two = rng.integers(0, 256, size=(2, h, w), dtype=np.uint8)
    write_fits(os.path.join(out, "two_planes.fits"), two)
    save_truth(os.path.join(out, "two_planes.fits.truth.u16"), two[0])
    write_fits(os.path.join(out, "small.fits"), rng.integers(0, 100, size=(10, 40), dtype=np.int16))


# ---------------------------------------------------------------- XISF


def write_xisf(path, planes, keywords=(), cfa=None, sample="UInt16"):
    """A monolithic XISF 1.0 file with one uncompressed planar attachment, written by hand."""
    planes = np.asarray(planes)
    if planes.ndim == 2:
        planes = planes[None]
    c, h, w = planes.shape
    dtype = {"UInt16": "<u2", "UInt8": "u1", "Float32": "<f4"}[sample]
    data = planes.astype(dtype).tobytes()
    space = "RGB" if c >= 3 else "Gray"

    def header(position):
        extra = "".join('<FITSKeyword name="%s" value="%s" comment=""/>' % kv for kv in keywords)
        if cfa:
            extra += '<ColorFilterArray pattern="%s" width="2" height="2"/>' % cfa
        return ('<?xml version="1.0" encoding="UTF-8"?>'
                '<xisf version="1.0" xmlns="http://www.pixinsight.com/xisf">'
                '<Image geometry="%d:%d:%d" sampleFormat="%s" colorSpace="%s" location="attachment:%d:%d">'
                '%s</Image></xisf>' % (w, h, c, sample, space, position, len(data), extra)).encode()

    size = len(header(10 ** 9))  # room for the longest position
    text = header(16 + size).ljust(size, b" ")
    with open(path, "wb") as f:
        f.write(b"XISF0100" + struct.pack("<II", len(text), 0) + text + data)


def write_xisf_fixtures(out, rng):
    w, h = 40, 30
    mono = rng.integers(0, 65536, size=(h, w), dtype=np.uint16)
    write_xisf(os.path.join(out, "mono.xisf"), mono, keywords=[("EXPTIME", "15"), ("NAXIS1", "999")])
    save_truth(os.path.join(out, "mono.xisf.truth.u16"), mono)
    rgb = rng.integers(0, 65536, size=(3, h, w), dtype=np.uint16)
    write_xisf(os.path.join(out, "rgb.xisf"), rgb)
    save_truth(os.path.join(out, "rgb.xisf.truth.u16"), np.moveaxis(rgb, 0, 2))
    cfa = rng.integers(0, 4096, size=(h, w), dtype=np.uint16)
    write_xisf(os.path.join(out, "cfa.xisf"), cfa, cfa="GRBG")
    # An XISF file behind a FITS name: the signature decides.
    write_xisf(os.path.join(out, "xisf_named.fits"), mono)


# ---------------------------------------------------------------- hostile and damaged pictures


def tiff_bytes(entries, data):
    """A little-endian TIFF with one IFD of (tag, type, values) entries; values longer than four
    bytes go after the IFD, then `data`, whose offset the value "data" stands for."""
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    extra = b""
    fields = []
    arrays = {}
    for tag, kind, values in sorted(entries):
        fmt = {3: "H", 4: "I"}[kind]
        size = struct.calcsize("<%d%s" % (len(values), fmt))
        if size > 4:
            arrays[tag] = len(extra)
            extra += b"\0" * size
        fields.append((tag, kind, values, fmt, size))
    data_at = extra_at + len(extra)
    out = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries))
    for tag, kind, values, fmt, size in fields:
        values = [data_at if v == "data" else v for v in values]
        packed = struct.pack("<%d%s" % (len(values), fmt), *values)
        if size > 4:
            at = arrays[tag]
            extra = extra[:at] + packed + extra[at + size:]
            field = struct.pack("<I", extra_at + at)
        else:
            field = packed.ljust(4, b"\0")
        out += struct.pack("<HHI", tag, kind, len(values)) + field
    return out + b"\0\0\0\0" + extra + data


def bmp_bytes(width, height, rows):
    """A 24-bit BMP; a negative height stores the rows top-down. `rows`: the stored pixel bytes."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + info + rows


def write_hostile_fixtures(out, rng):
    # TIFF: one 8192 x 8192 tile of three 16-bit samples (402 MB) declared by a 300-byte file.
    tile = zlib.compress(b"\0" * 16)
    with open(os.path.join(out, "huge_tile.tif"), "wb") as f:
        f.write(tiff_bytes([(256, 4, [4096]), (257, 4, [4096]), (258, 3, [16, 16, 16]), (259, 3, [8]),
                            (262, 3, [2]), (277, 3, [3]), (284, 3, [1]), (322, 4, [8192]), (323, 4, [8192]),
                            (324, 4, ["data"]), (325, 4, [len(tile)])], tile))
    # TIFF: 4000 x 4000 uncompressed 16-bit samples (32 MB) in a 200-byte file.
    with open(os.path.join(out, "short_strips.tif"), "wb") as f:
        f.write(tiff_bytes([(256, 4, [4000]), (257, 4, [4000]), (258, 3, [16]), (259, 3, [1]), (262, 3, [1]),
                            (273, 4, ["data"]), (277, 3, [1]), (278, 4, [4000]), (279, 4, [32000000])],
                           b"\0" * 16))
    # JPEG: a 4096 x 4096 picture cut after its first scan bytes; a 200 x 150 one cut halfway.
    big = Image.new("L", (4096, 4096), 128)
    big.save(os.path.join(out, "full.tmp.jpg"), quality=50)
    with open(os.path.join(out, "full.tmp.jpg"), "rb") as f:
        data = f.read()
    sos = data.index(b"\xff\xda")
    with open(os.path.join(out, "cut_huge.jpg"), "wb") as f:
        f.write(data[:sos + 40])
    small = Image.fromarray(rng.integers(0, 256, size=(150, 200), dtype=np.uint8), "L")
    small.save(os.path.join(out, "full.tmp.jpg"), quality=90)
    with open(os.path.join(out, "full.tmp.jpg"), "rb") as f:
        data = f.read()
    with open(os.path.join(out, "cut_half.jpg"), "wb") as f:
        f.write(data[:len(data) // 2])
    # JPEG: a progressive 12000 x 12000 picture in a few hundred bytes.
    Image.new("L", (12000, 12000), 0).save(os.path.join(out, "full.tmp.jpg"), quality=10, progressive=True)
    with open(os.path.join(out, "full.tmp.jpg"), "rb") as f:
        data = f.read()
    with open(os.path.join(out, "progressive_huge.jpg"), "wb") as f:
        f.write(data[:data.index(b"\xff\xda") + 60])
    os.remove(os.path.join(out, "full.tmp.jpg"))
    # PNG: 4000 x 4000 16-bit RGB (96 MB of rows) from a 100-byte file.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(os.path.join(out, "deep.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4000, 4000, 16, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
    # BMP: a header whose sizes overflow 64 bits when multiplied (found by the loader's fuzzer).
    with open(os.path.join(out, "overflow.bmp"), "wb") as f:
        f.write(base64.b64decode(
            "Qk3//////////wAEAAAAAARTSU1QTEUgID0gICAgAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAnAABAAAAAAAAAAAAA"
            "AAAAAAAAAAAAAP//////////9gQAAAAAAABGAAAAKAAAACgAAAAeAAAAAQAnAAAAAACwBAAAxCYOAADEDgAABAAAAAQAAwAAAAAA"
            "AAAAAAAAAAAAAAAAAAAAACAgICADAwIAAQMDAgMAAwIAAgMDAAICASMAAAICAQAAAwEBAgABAwADAgEAAQECAwEBAAMCAwACAwEA"
            "AAAgICAgICDoICAgAgNCU0NBTEUBAQA="))
    # BMP: a valid top-down picture, a 54-byte header of 4096 x 4096 and a picture missing rows.
    rgb = rng.integers(0, 256, size=(30, 40, 3), dtype=np.uint8)
    stored = b"".join(rgb[y, :, ::-1].tobytes() for y in range(30))  # 120 bytes a row: no padding
    with open(os.path.join(out, "top_down.bmp"), "wb") as f:
        f.write(bmp_bytes(40, -30, stored))
    save_truth(os.path.join(out, "top_down.bmp.truth.u16"), rgb)
    with open(os.path.join(out, "header_only.bmp"), "wb") as f:
        f.write(bmp_bytes(4096, 4096, b"")[:54])
    with open(os.path.join(out, "missing_rows.bmp"), "wb") as f:
        f.write(bmp_bytes(40, 30, stored)[:54 + 120 * 20])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(SEED)
    write_raw_fixtures(out, rng)
    write_picture_fixtures(out, rng)
    write_hostile_fixtures(out, rng)
    write_fits_fixtures(out, rng)
    write_xisf_fixtures(out, rng)


if __name__ == "__main__":
    main()
