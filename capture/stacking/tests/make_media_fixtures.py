#!/usr/bin/python3
"""Media files for the reader tests, with what other tools read from them.

Videos are made by ffmpeg; AVI variants that ffmpeg does not write (bottom-up rows, a grey
palette, dropped frames) are rewritten here from ffmpeg's own files. For every file the
manifest gives the packet count (ffprobe -count_packets), the size, the tolerance of the
comparison and the expected frames as raw RGB24 (ffmpeg's own decode, or derived from it where
ffmpeg reads the variant differently). SER files come from a small writer here, pictures from
PIL, and the damaged files are cut or patched copies. Usage: make_media_fixtures.py FOLDER
"""
import concurrent.futures
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
MANIFEST = []


def path(name):
    return os.path.join(OUT, name)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-nostdin", *args], check=True)


def packets(name):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path(name)], check=True,
                         capture_output=True, text=True).stdout
    return int(out.strip().split(",")[0])


def decode(name):
    """ffmpeg's own decode of every frame, as RGB24, in presentation order, no frame added or dropped."""
    ffmpeg("-i", path(name), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", path(name + ".rgb"))
    return np.fromfile(path(name + ".rgb"), dtype=np.uint8)


def add(name, frames, w, h, tolerance, rgb):
    """One manifest line: the file, its frame count, size, tolerance and expected RGB24 frames."""
    rgb.astype(np.uint8).tofile(path(name + ".expected"))
    MANIFEST.append(f"{name} {frames} {w} {h} {tolerance}")


PENDING = []


def add_decoded(name, w, h, tolerance):
    """A file compared with ffmpeg's decode; decoded later, with the others in parallel."""
    MANIFEST.append(None)
    PENDING.append((len(MANIFEST) - 1, name, w, h, tolerance))


def decode_pending():
    def one(item):
        slot, name, w, h, tolerance = item
        rgb = decode(name)
        n = packets(name)
        assert rgb.size == n * w * h * 3, (name, rgb.size, n)
        rgb.tofile(path(name + ".expected"))
        MANIFEST[slot] = f"{name} {n} {w} {h} {tolerance}"

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, PENDING))
    PENDING.clear()


# ---- RIFF AVI reading and writing (for the variants) -------------------------------------------

def read_avi(name):
    """The strf chunk and the frame chunks ("00dc"/"00db") of a simple one-stream AVI."""
    data = open(path(name), "rb").read()
    strf = None
    frames = []

    def walk(pos, end):
        nonlocal strf
        while pos + 8 <= end:
            code, size = struct.unpack("<4sI", data[pos:pos + 8])
            if code in (b"RIFF", b"LIST"):
                walk(pos + 12, min(pos + 8 + size, end))
            elif code == b"strf" and strf is None:
                strf = data[pos + 8:pos + 8 + size]
            elif code[:2] == b"00" and code[2:] in (b"dc", b"db"):
                frames.append(data[pos + 8:pos + 8 + size])
            pos += 8 + size + (size & 1)

    walk(0, len(data))
    return strf, frames


def chunk(code, body):
    pad = b"\0" if len(body) & 1 else b""
    return code + struct.pack("<I", len(body)) + body + pad


def write_avi(name, strf, frames, w, h, fourcc=b"\0\0\0\0", rate=5):
    """A minimal AVI 1.0 file: avih, one video stream, the frames in movi and an idx1 index."""
    avih = struct.pack("<10I4I", 1000000 // rate, 0, 0, 0x10, len(frames), 0, 1, 0, w, h, 0, 0, 0, 0)
    strh = b"vids" + fourcc + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, rate, 0, len(frames), 0, 0xFFFFFFFF, 0,
                                          0, 0, w, h)
    strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = chunk(b"LIST", b"hdrl" + chunk(b"avih", avih) + strl)
    movi_body = b"movi"
    index = b""
    for f in frames:
        index += b"00dc" + struct.pack("<III", 0x10 if f else 0, len(movi_body), len(f))
        movi_body += chunk(b"00dc", f)
    body = b"AVI " + hdrl + chunk(b"LIST", movi_body) + chunk(b"idx1", index)
    open(path(name), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def flip_rows(frame, row_bytes, h):
    rows = [frame[i * row_bytes:(i + 1) * row_bytes] for i in range(h)]
    return b"".join(reversed(rows))


def with_height(strf, h):
    return strf[:8] + struct.pack("<i", h) + strf[12:]


# ---- AVI files ---------------------------------------------------------------------------------

W, H = 33, 17  # odd width: 24-bit rows are padded to 100 bytes, 8-bit ones to 36
SRC = ["-f", "lavfi", "-i", f"testsrc=size={W}x{H}:rate=5", "-frames:v", "6"]
for fmt, bits in (("bgr24", 24), ("bgra", 32)):
    td = f"raw_{fmt}_td.avi"
    ffmpeg(*SRC, "-c:v", "rawvideo", "-pix_fmt", fmt, path(td))  # ffmpeg stores rows top row first
    add_decoded(td, W, H, 0)
    strf, frames = read_avi(td)
    row = (W * bits + 31) // 32 * 4
    bu = f"raw_{fmt}_bu.avi"
    write_avi(bu, with_height(strf, H), [flip_rows(f, row, H) for f in frames], W, H)
    add_decoded(bu, W, H, 0)

ffmpeg(*SRC, "-c:v", "rawvideo", "-pix_fmt", "gray", path("y800.avi"))
add_decoded("y800.avi", W, H, 0)
ffmpeg(*SRC, "-c:v", "rawvideo", "-pix_fmt", "pal8", path("pal8_colour.avi"))
add_decoded("pal8_colour.avi", W, H, 0)

# A grey palette (a falling ramp, so that indexes and values differ), rows bottom up.
strf, frames = read_avi("pal8_colour.avi")
grey_palette = b"".join(bytes((255 - i, 255 - i, 255 - i, 0)) for i in range(256))
row8 = (W + 3) // 4 * 4
idx = [bytes(((x * 7 + y * 3 + f * 11) % 256 for y in range(H) for x in range(row8))) for f in range(4)]
write_avi("pal8_grey.avi", with_height(strf[:40], H)[:32] + struct.pack("<II", 256, 0) + grey_palette, idx, W, H)
add_decoded("pal8_grey.avi", W, H, 0)

decode_pending()

# Dropped frames: chunks of size 0 at the start and in the middle. The previous frame with data
# stands for a dropped one (the first one with data at the start).
strf, frames = read_avi("raw_bgr24_td.avi")
dropped = [b"", frames[1], frames[2], b"", frames[4], b""]
write_avi("dropped.avi", strf, dropped, W, H)
plain = np.fromfile(path("raw_bgr24_td.avi.expected"), dtype=np.uint8).reshape(6, H, W, 3)
add("dropped.avi", 6, W, H, 0, plain[[1, 1, 2, 2, 4, 4]])

# A grey 24-bit file: three planes that are equal become one.
ffmpeg(*SRC, "-vf", "format=gray,format=bgr24", "-c:v", "rawvideo", "-pix_fmt", "bgr24", path("grey_bgr24.avi"))
add_decoded("grey_bgr24.avi", W, H, 0)

# Compressed files: decoded by FFmpeg here as there; pixels after the colour conversion may differ
# by the rounding of the two conversions.
VW, VH = 96, 64
ffmpeg("-f", "lavfi", "-i", f"testsrc=size={VW}x{VH}:rate=25", "-frames:v", "12", "-c:v", "mjpeg", "-q:v", "3",
       path("mjpeg.avi"))
add_decoded("mjpeg.avi", VW, VH, 2)
LONG = ["-f", "lavfi", "-i", f"testsrc=size={VW}x{VH}:rate=25", "-frames:v", "90", "-c:v", "libx264", "-preset",
        "veryfast", "-g", "24", "-bf", "2", "-pix_fmt", "yuv420p"]
ffmpeg(*LONG, path("h264.mp4"))
add_decoded("h264.mp4", VW, VH, 2)
ffmpeg(*LONG, path("h264.mkv"))
add_decoded("h264.mkv", VW, VH, 2)
ffmpeg("-f", "lavfi", "-i", f"testsrc=size={VW}x{VH}:rate=25", "-frames:v", "20", "-vf",
       "setpts='if(lt(N,10),N*0.04,0.4+(N-10)*0.12)/TB'", "-fps_mode", "vfr", "-c:v", "libx264", "-preset",
       "veryfast", "-pix_fmt", "yuv420p", path("vfr.mkv"))
add_decoded("vfr.mkv", VW, VH, 2)
ffmpeg("-f", "lavfi", "-i", f"testsrc=size={VW}x{VH}:rate=30000/1001", "-frames:v", "10", "-vf", "format=gray",
       "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path("grey.mp4"))
add_decoded("grey.mp4", VW, VH, 2)

decode_pending()
open(path("manifest.txt"), "w").write("\n".join(MANIFEST) + "\n")

# ---- SER files ---------------------------------------------------------------------------------


def ser_value(x, y, f, c, depth):
    """The sample every SER fixture holds; the tests compute the same."""
    return (x * 7 + y * 13 + f * 31 + c * 5) % (1 << depth) if depth <= 8 else \
        (x * 977 + y * 131 + f * 4099 + c * 17) % (1 << depth)


def write_ser(name, color, w, h, depth, frames, trailer=True, cut=None, value_depth=None):
    planes = 3 if color >= 100 else 1
    header = b"LUCAM-RECORDER" + struct.pack("<iiiiiii", 0, color, 0, w, h, depth, frames)
    header += b"observer".ljust(40, b"\0") + b"instrument".ljust(40, b"\0") + b"telescope".ljust(40, b"\0")
    header += struct.pack("<qq", 0, 0)
    assert len(header) == 178
    dtype = "<u1" if depth <= 8 else "<u2"
    body = b""
    for f in range(frames):
        a = np.array([[[ser_value(x, y, f, c, value_depth or depth) for c in range(planes)] for x in range(w)] for y in range(h)],
                     dtype=dtype)
        body += a.tobytes()
    data = header + body
    if trailer:
        # 100-ns ticks since the year 1: 2025-01-02 03:04:05 UTC plus one second per frame.
        base = (739252 * 86400 + 3 * 3600 + 4 * 60 + 5) * 10000000
        data += b"".join(struct.pack("<q", base + f * 10000000) for f in range(frames))
    if cut is not None:
        data = data[:cut]
    open(path(name), "wb").write(data)


write_ser("mono8.ser", 0, 7, 5, 8, 4)
write_ser("mono16.ser", 0, 7, 5, 16, 3)
write_ser("mono12.ser", 0, 7, 5, 12, 3)
write_ser("mono12_over.ser", 0, 7, 5, 12, 3, value_depth=16)  # samples above the declared depth
for color in (8, 9, 10, 11):
    write_ser(f"bayer{color}.ser", color, 6, 4, 8, 2, trailer=False)
write_ser("rgb8.ser", 100, 5, 3, 8, 2)
write_ser("bgr16.ser", 101, 5, 3, 16, 2)
# Cut in the middle of frame 10 (index 10): ten whole frames remain.
write_ser("cut.ser", 0, 7, 5, 8, 12, trailer=False, cut=178 + 35 * 10 + 17)
write_ser("header_only.ser", 0, 7, 5, 8, 0, trailer=False)

# ---- pictures ----------------------------------------------------------------------------------

rng = np.random.default_rng(36)
grey8 = rng.integers(0, 256, (19, 23), dtype=np.uint8)
grey16 = rng.integers(0, 65536, (19, 23), dtype=np.uint16)
rgb8 = rng.integers(0, 256, (19, 23, 3), dtype=np.uint8)
Image.fromarray(grey8, "L").save(path("grey8.png"))
Image.fromarray(grey16).save(path("grey16.png"))
Image.fromarray(rgb8, "RGB").save(path("rgb8.png"))
Image.fromarray(rgb8, "RGB").save(path("rgb8.bmp"))
Image.fromarray(rgb8, "RGB").save(path("rgb8.tif"))
Image.fromarray(grey16).save(path("grey16.tif"))
Image.fromarray(rgb8, "RGB").save(path("photo.JPEG"), quality=90)
Image.fromarray(grey8, "L").save(path("grey.jpg"), quality=90)
# What PIL decodes, as the expected samples (16-bit words, pixel-interleaved).
for name in ("grey8.png", "grey16.png", "rgb8.png", "rgb8.bmp", "rgb8.tif", "grey16.tif", "photo.JPEG", "grey.jpg"):
    np.asarray(Image.open(path(name))).astype("<u2").tofile(path(name + ".expected"))

# ---- damaged files -----------------------------------------------------------------------------

good = open(path("raw_bgr24_td.avi"), "rb").read()
open(path("short.avi"), "wb").write(good[:10])
open(path("notriff.avi"), "wb").write(good[:8] + b"WAVE" + good[12:])
# Every LIST and RIFF size set beyond the file.
big = bytearray(good)
for code in (b"RIFF", b"LIST"):
    pos = big.find(code)
    while pos >= 0:
        big[pos + 4:pos + 8] = struct.pack("<I", 0xFFFFFFF0)
        pos = big.find(code, pos + 4)
open(path("huge_lists.avi"), "wb").write(bytes(big))
# Zero and odd sizes in place of the frame chunks' sizes.
zero = bytearray(good)
pos = zero.find(b"00dc", zero.find(b"movi"))
zero[pos + 4:pos + 8] = struct.pack("<I", 3)
open(path("odd_sizes.avi"), "wb").write(bytes(zero))
# 10,000 nested LISTs.
nested = b"".join(b"LIST" + struct.pack("<I", 12 * (10000 - i)) + b"rec " for i in range(10000))
body = b"AVI " + nested
open(path("nested.avi"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
# A strf shorter than 40 bytes.
strf, frames = read_avi("raw_bgr24_td.avi")
write_avi("short_strf.avi", strf[:36], frames, W, H)
# A palette count far beyond the chunk.
strf, frames = read_avi("pal8_colour.avi")
write_avi("palette_count.avi", strf[:32] + struct.pack("<II", 100000, 0) + strf[40:48], frames, W, H)
# An H.264 file whose data is overwritten in the middle, and one cut in the middle.
mp4 = bytearray(open(path("h264.mp4"), "rb").read())
mdat = mp4.find(b"mdat")
mid = mdat + struct.unpack(">I", mp4[mdat - 4:mdat])[0] // 2
mp4[mid:mid + 600] = rng.integers(0, 256, 600, dtype=np.uint8).tobytes()
open(path("damaged.mp4"), "wb").write(bytes(mp4))
mkv = open(path("h264.mkv"), "rb").read()
open(path("cut.mkv"), "wb").write(mkv[:len(mkv) // 2])
open(path("garbage.mp4"), "wb").write(rng.integers(0, 256, 5000, dtype=np.uint8).tobytes())
