"""Raw camera frames and their reference pictures for the system-camera conversion tests.

Usage: make_syscam_fixtures.py FOLDER

ffmpeg draws a test pattern (64 x 48, each colour in 2 x 2 blocks so that 4:2:2 and 4:2:0 chroma
lose nothing) and writes it as the raw layouts that cameras deliver, then converts each YUV frame
back to RGB with its BT.601 limited-range rules: those are the reference pictures. An MJPEG frame
of the pattern (standard Huffman tables), the same frame with its tables stripped as webcams send
it, and djpeg's decoding of the complete file as a binary PPM.
"""
import subprocess
from concurrent.futures import ThreadPoolExecutor
import sys
from pathlib import Path

W, H = 64, 48
FORMATS = ["yuyv422", "uyvy422", "nv12", "gray", "gray16le", "rgb24", "bgr24", "bgr0"]
YUV = ["yuyv422", "uyvy422", "nv12"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def convert(src, fmt, out, flags):
    """The frame in one layout, and ffmpeg's RGB of it for the YUV layouts."""
    frame = out / f"pattern.{fmt}"
    ffmpeg(*raw_in("rgb24", src), *flags, "-f", "rawvideo", "-pix_fmt", fmt, str(frame))
    if fmt in YUV:
        ffmpeg(*raw_in(fmt, frame), *flags, "-f", "rawvideo", "-pix_fmt", "rgb24", str(out / f"ref.{fmt}.rgb24"))


def raw_in(fmt, path):
    return ["-f", "rawvideo", "-pix_fmt", fmt, "-s", f"{W}x{H}", "-i", str(path)]


def strip_dht(data):
    out = bytearray(data[:2])
    p = 2
    while p + 4 <= len(data) and data[p] == 0xFF and data[p + 1] != 0xDA:
        n = 256 * data[p + 2] + data[p + 3] + 2
        if data[p + 1] != 0xC4:
            out += data[p:p + n]
        p += n
    out += data[p:]
    return bytes(out)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    src = out / "source.rgb24"
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={W // 2}x{H // 2}:rate=1", "-frames:v", "1",
           "-vf", f"scale={W}:{H}:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "rgb24", str(src))
    flags = ["-sws_flags", "neighbor+accurate_rnd+bitexact"]
    # The layouts are independent: made side by side, as the ffmpeg runs mostly wait on start-up.
    with ThreadPoolExecutor(max_workers=4) as pool:
        for job in [pool.submit(convert, src, fmt, out, flags) for fmt in FORMATS]:
            job.result()
    jpeg = out / "pattern.jpg"
    ffmpeg(*raw_in("rgb24", src), "-frames:v", "1", "-c:v", "mjpeg", "-huffman", "default", "-q:v", "3",
           "-pix_fmt", "yuvj422p", "-f", "mjpeg", str(jpeg))
    (out / "stripped.jpg").write_bytes(strip_dht(jpeg.read_bytes()))
    subprocess.run(["djpeg", "-pnm", "-outfile", str(out / "pattern.ppm"), str(jpeg)], check=True)


if __name__ == "__main__":
    main()
