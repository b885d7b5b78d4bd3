#!/usr/bin/python3
"""1080p media files for the reader benchmarks: H.264 MP4, MJPEG AVI and raw AVI made by
ffmpeg, and a 16-bit mono SER. Usage: make_media_bench.py FOLDER"""
import os
import struct
import subprocess
import sys

import numpy as np

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
SRC = ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-nostdin", *args], check=True)


ffmpeg(*SRC, "-frames:v", "100", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
       os.path.join(OUT, "h264.mp4"))
ffmpeg(*SRC, "-frames:v", "50", "-c:v", "mjpeg", "-q:v", "3", os.path.join(OUT, "mjpeg.avi"))
ffmpeg(*SRC, "-frames:v", "20", "-c:v", "rawvideo", "-pix_fmt", "bgr24", os.path.join(OUT, "raw.avi"))

W, H, N = 1920, 1080, 20
header = b"LUCAM-RECORDER" + struct.pack("<iiiiiii", 0, 0, 0, W, H, 16, N) + bytes(120) + struct.pack("<qq", 0, 0)
rng = np.random.default_rng(1)
with open(os.path.join(OUT, "mono16.ser"), "wb") as f:
    f.write(header)
    frame = rng.integers(0, 65536, (H, W), dtype="<u2").tobytes()
    for _ in range(N):
        f.write(frame)
    f.write(b"".join(struct.pack("<q", 638000000000000000 + i * 400000) for i in range(N)))
