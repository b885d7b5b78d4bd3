#!/usr/bin/python3
"""Checks of the OrvoSHartman job cases (sh_job_controller.sh).

    sh_job_check.py get FILE SECTION KEY      prints a value of an INI file
    sh_job_check.py CHECK ARGS...             one of the checks below or of testing/job_check.py;
                                              exit 1 with a message
"""

import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import job_check  # noqa: E402
from job_check import fail, ini, near, num, printed, protocol_lines, result  # noqa: E402


def check_single(out, expect_file, set_file):
    r = result(out)
    e = ini(expect_file)["Expect"]
    if r["Status"] != "ok" or r["Module"] != "OrvoSHartman":
        fail("Status/Module " + r["Status"] + " " + r["Module"])
    rms, truth = num(r["RmsNm"]), float(e["TruthRmsNm"])
    near(rms, truth, 0.03 * truth + 1, "RmsNm against the generator")
    strehl = num(r["Strehl"])
    near(strehl, math.exp(-(2 * math.pi * rms / 632.8) ** 2), 1e-6, "Strehl from RmsNm")
    if not num(r["RmsUncNm"]) > 0:
        fail("RmsUncNm " + r["RmsUncNm"])
    if r["Reliability"] != e["EngineReliability"]:
        fail("Reliability " + r["Reliability"] + ", engine " + e["EngineReliability"])
    near(rms, float(e["EngineRmsNm"]), 1e-6 * max(1, rms), "RmsNm against the engine in-process")
    files = ini(os.path.join(out, "result.ini"))["Files"]
    if r["Set"] != set_file or files["Wft"] != "wavefront.wft" or files["Protocol"] != "protocol.txt":
        fail("Set/Wft/Protocol " + r["Set"] + " " + files["Wft"] + " " + files["Protocol"])
    for name in ["protocol.txt", "protocol_MAP.png", "protocol_PSF.png", "protocol_MTF.png", "protocol_PROFILE.png",
                 "protocol_ZERNIKE.png", "protocol_SPOTS.png", "protocol_STABILITY.png", "wavefront.wft"]:
        if not os.path.isfile(os.path.join(out, name)):
            fail("missing " + name)


def wft_numbers(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split()


def check_wft(a, b):
    x, y = wft_numbers(a), wft_numbers(b)
    if len(x) != len(y):
        fail(f"{a}: {len(x)} items, {b}: {len(y)}")
    for i, (p, q) in enumerate(zip(x, y)):
        try:
            fp, fq = float(p), float(q)
        except ValueError:
            if p != q:
                fail(f"item {i}: {p} != {q}")
            continue
        # The file's precision: the last digit written.
        digits = len(p.split(".")[1]) if "." in p and "e" not in p.lower() else 12
        if abs(fp - fq) > 1.5 * 10 ** -digits + 1e-12 * abs(fq):
            fail(f"item {i}: {p} != {q}")


def check_window(out, self_dir):
    r = result(out)
    with open(os.path.join(self_dir, "sh_gui_status.txt"), encoding="utf-8", newline="") as f:
        lines = f.read().split("\r\n")
    done = [l for l in lines if l.startswith("Done: wavefront PV")]
    if not done:
        fail("no result line in the self-test status: " + repr(lines))
    line = done[0]
    for label, key, decimals in [("PV", "PvNm", 1), ("RMS", "RmsNm", 1), ("Strehl", "Strehl", 3)]:
        if printed(line, label) != f"{num(r[key]):.{decimals}f}":
            fail(f"{label} {printed(line, label)} against result.ini {r[key]}")
    a = [l for l in protocol_lines(os.path.join(out, "protocol.txt")) if not l.startswith("Date:")]
    b = [l for l in protocol_lines(os.path.join(self_dir, "sh_gui_protocol.txt")) if not l.startswith("Date:")]
    if a != b:
        diff = [(x, y) for x, y in zip(a, b) if x != y][:3]
        fail(f"the self-test protocol differs from the batch protocol: {diff}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail("not a PNG: " + path)
    return struct.unpack(">II", head[16:24])


def check_pictures(out, self_dir):
    """The job's protocol pictures are the window's: the size its pages give the views and the
    same picture as the window's protocol save of the set (which is written with the result
    page shown), not the views' size before any page was laid out."""
    for kind in ["MAP", "PSF", "MTF", "PROFILE", "ZERNIKE", "SPOTS", "STABILITY"]:
        job = os.path.join(out, f"protocol_{kind}.png")
        window = os.path.join(self_dir, f"sh_gui_protocol_{kind}.png")
        a, b = png_size(job), png_size(window)
        if a != b or a == (100, 100):
            fail(f"protocol_{kind}.png is {a[0]} x {a[1]}, the window's {b[0]} x {b[1]}")
        with open(job, "rb") as f, open(window, "rb") as g:
            if f.read() != g.read():
                fail(f"protocol_{kind}.png differs from the window's picture")


def coefficients(path):
    lines = protocol_lines(path)
    start = next(i for i, l in enumerate(lines) if l.startswith("n\tm\tterm\tcoef"))
    coefs = {}
    for l in lines[start + 1:]:
        parts = l.split("\t")
        if len(parts) < 4:
            break
        n, m = int(parts[0]), int(parts[1])
        coefs[(n * (n + 2) + m) // 2] = float(parts[3])
    return coefs


def check_coefficients(path, expect_file, tol):
    e = ini(expect_file)["Expect"]
    coefs = coefficients(path)
    for key, value in e.items():
        if key.startswith("Coef"):
            j = int(key[4:])
            if j in coefs:
                near(coefs[j], float(value), float(tol), f"coefficient {j}")


def check_reason(path, expect_file):
    reason = ini(expect_file)["Expect"]["Reason"]
    if reason not in "\n".join(protocol_lines(path)):
        fail("the protocol does not give the reason: " + reason)


def check_selftest(folder, case, rc):
    rc = int(rc)
    with open(os.path.join(folder, "sh_gui_status.txt"), encoding="utf-8", newline="") as f:
        lines = f.read().split("\r\n")
    for prefix in ["zoom spots: ", "after redraw: zoom ", "zoom map: ", "map after reset: 1.00x",
                   "buttons: protocol True, save calibration True, analyze True"]:
        if not any(l.startswith(prefix) for l in lines):
            fail(f"no line '{prefix}' in {lines}")
    for name in ["sh_gui_setup.png", "sh_gui_images.png", "sh_gui_result.png", "sh_gui_protocol.txt", "sh_gui.wft",
                 "sh_gui_spots_full.png", "sh_gui_spots_view.png", "sh_gui_images_zoom.png", "sh_gui_result_zoom.png"]:
        if not os.path.isfile(os.path.join(folder, name)):
            fail("missing " + name)
    pdf = os.path.join(folder, "sh_gui_protocol_print.pdf")
    if case == "selftestprint":
        if rc != 0 or not os.path.isfile(pdf):
            fail(f"exit {rc}, PDF {os.path.isfile(pdf)}")
        import subprocess
        text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout
        if "OrvoSHartman" not in text or "Wavefront" not in text:
            fail("the printed PDF does not hold the protocol")
    elif case == "selftestbadprinter":
        if rc != 3 or not any(l.startswith("print: ") for l in lines):
            fail(f"exit {rc}, lines {lines}")
    elif rc != 0:
        fail(f"exit {rc}")


if __name__ == "__main__":
    job_check.main(sys.argv, {"single": check_single, "wft": check_wft, "window": check_window,
                              "pictures": check_pictures,
                              "coefficients": check_coefficients, "reason": check_reason, "selftest": check_selftest})
