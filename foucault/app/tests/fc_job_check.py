#!/usr/bin/python3
"""Checks of the OrvoFoucault job cases (fc_job_controller.sh).

    fc_job_check.py get FILE SECTION KEY      prints a value of an INI file
    fc_job_check.py CHECK ARGS...             one of the checks below; exit 1 with a message

The checks every job controller shares (INI reading, phases, files) come from testing/job_check.py.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import job_check  # noqa: E402
from job_check import fail, ini, near, num, printed, protocol_lines, result  # noqa: E402


def check_typed(out, expect_file, set_file):
    r = result(out)
    e = ini(expect_file)["Expect"]
    if r["Status"] != "ok" or r["Module"] != "OrvoFoucault" or r["Set"] != set_file:
        fail("Status/Module/Set " + r["Status"] + " " + r["Module"] + " " + r["Set"])
    # The totals with the astigmatism, as the engine gives them in-process.
    for key in ["RmsNm", "PvNm", "Strehl", "RmsUncNm"]:
        want = float(e["Engine" + key])
        near(num(r[key]), want, 1e-6 * max(1, abs(want)), key + " against the engine")
    # Against the generator: the figure's RMS and the astigmatism of the two radii of curvature
    # (wavefront 2 * sagitta difference / 2 as rho^2 cos 2 phi, RMS of that over the disc 1 / sqrt 6).
    a = float(e["DiameterMm"]) / 2
    amp = a * a / 2 * abs(1 / float(e["RocMm"]) - 1 / float(e["Roc90Mm"])) * 1e6
    truth = math.hypot(float(e["TruthRmsNm"]), amp / math.sqrt(6))
    near(num(r["RmsNm"]), truth, 0.05 * truth, "RmsNm against the generator")
    if "RMS, PV and Strehl include the astigmatism" not in r["Warnings"]:
        fail("Warnings: " + r["Warnings"])
    files = ini(os.path.join(out, "result.ini"))["Files"]
    if files["Wft"] != "wavefront.wft" or files["Protocol"] != "protocol.txt":
        fail("Wft/Protocol " + files["Wft"] + " " + files["Protocol"])
    for name in ["protocol.txt", "wavefront.wft", "protocol_MAP.png", "protocol_PSF.png", "protocol_MTF.png",
                 "protocol_PROFILE.png", "protocol_TA.png", "protocol_ZERNIKE.png", "protocol_READINGS.png"]:
        if not os.path.isfile(os.path.join(out, name)):
            fail("missing " + name)


def check_window(out, self_dir):
    r = result(out)
    with open(os.path.join(self_dir, "foucault_gui_status.txt"), encoding="utf-8", newline="") as f:
        text = f.read()
    done = [l for l in text.splitlines() if l.startswith("Done: wavefront PV")]
    if not done:
        fail("no result line in the self-test status: " + repr(text))
    # With the astigmatism the line ends in the totals that result.ini carries.
    line = done[0]
    tail = line.split("With the astigmatism")[-1].split("):", 1)[-1]
    for label, key in [("RMS", "RmsNm"), ("Strehl", "Strehl")]:
        shown = printed(tail, label)
        decimals = len(shown.rstrip(".").split(".")[1]) if "." in shown.rstrip(".") else 0
        if shown.rstrip(".") != f"{num(r[key]):.{decimals}f}":
            fail(f"{label} {shown} against result.ini {r[key]} in: {line}")
    a = [l for l in protocol_lines(os.path.join(out, "protocol.txt")) if not l.startswith("Date")]
    b = [l for l in protocol_lines(os.path.join(self_dir, "foucault_gui_protocol.txt")) if not l.startswith("Date")]
    if a != b:
        fail(f"the self-test protocol differs from the batch protocol: {[(x, y) for x, y in zip(a, b) if x != y][:3]}")


def check_zones(path, expect_file, tol):
    # The table of the single Foucaultgram: zone, reading, sigma, note.
    e = ini(expect_file)["Expect"]
    lines = protocol_lines(path)
    start = next((i for i, l in enumerate(lines) if l.startswith("Shadow width (calibration): ")), None)
    if start is None:
        fail("no single Foucaultgram in the protocol")
    readings = {}
    for l in lines[start + 1:]:
        parts = l.split("\t")
        if len(parts) < 3 or not parts[0].isdigit():
            continue
        readings.setdefault(int(parts[0]), float(parts[1]))
    for key, value in e.items():
        z = int(key[4:])
        if z not in readings:
            fail(f"zone {z} missing in the protocol")
        near(readings[z], float(value), float(tol), f"zone {z}")


if __name__ == "__main__":
    job_check.main(sys.argv, {"typed": check_typed, "window": check_window, "zones": check_zones})
