#!/usr/bin/python3
"""Checks of the OrvoRonchi job cases (ronchi_job_controller.sh).

    ronchi_job_check.py get FILE SECTION KEY      prints a value of an INI file ('' when missing)
    ronchi_job_check.py CHECK ARGS...             one of the checks below or of testing/job_check.py;
                                                  exit 1 with a message
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import job_check  # noqa: E402
from job_check import fail, ini, num, text  # noqa: E402


def check_accept(out, expect_file, set_file, reliability):
    """A finished batch job against the generator's truth."""
    cfg = ini(os.path.join(out, "result.ini"))
    r, files = cfg["Result"], cfg["Files"]
    e = ini(expect_file)["Truth"]
    if r["Status"] != "ok" or r["Module"] != "OrvoRonchi":
        fail("Status/Module " + r["Status"] + " " + r["Module"])
    rms, truth, lam = num(r["RmsNm"]), float(e["RmsNm"]), float(e["WavelengthNm"])
    if not abs(rms - truth) <= 5:
        fail(f"RmsNm {rms}, the generator's {truth} +- 5")
    strehl = math.exp(-(2 * math.pi * rms / lam) ** 2)
    if not abs(num(r["Strehl"]) - strehl) <= 1e-6:
        fail(f"Strehl {r['Strehl']}, StrehlFromRms {strehl}")
    if r["Reliability"] != reliability:
        fail("Reliability " + r["Reliability"] + ", expected " + reliability)
    if r["Set"] != set_file or files["Wft"] != "wavefront.wft" or files["Protocol"] != "protocol.txt":
        fail("Set/Wft/Protocol " + r["Set"] + " " + files["Wft"] + " " + files["Protocol"])
    for name in ["protocol.txt", "protocol_MAP.png", "protocol_PSF.png", "protocol_MTF.png", "protocol_FITS.png",
                 "protocol_INPUT.png", "protocol_GEOMETRY.png", "protocol_FIT.png", "protocol_RESULT.png"]:
        if not os.path.isfile(os.path.join(out, name)):
            fail("missing " + name)
    # The map of wavefront.wft (waves, 0 outside the pupil) is the fitted quality map.
    t = text(os.path.join(out, "wavefront.wft")).split()
    w, h = int(t[0]), int(t[1])
    values = [float(v) * lam for v in t[2:2 + w * h]]
    inside = [v for v in values if v != 0.0]
    mean = sum(inside) / len(inside)
    file_rms = math.sqrt(sum((v - mean) ** 2 for v in inside) / len(inside))
    if not abs(file_rms - rms) <= 1e-6 * lam + 1e-6 * rms:
        fail(f"RMS of wavefront.wft {file_rms}, RmsNm {rms}")


def check_sides(protocol, *sides):
    """The image table of the protocol lists the sides in order; the sides were chosen by the fit."""
    lines = text(protocol).split("\n")
    head = next(i for i, l in enumerate(lines) if l.startswith("#\tImage\t"))
    got = [lines[head + 1 + k].split("\t")[4] for k in range(len(sides))]
    if got != list(sides):
        fail(f"sides {got}, expected {list(sides)}")
    if "Side of focus: chosen automatically" not in text(protocol):
        fail("the protocol does not say the sides were chosen automatically")


def check_images(protocol, *names):
    """The image table of the protocol lists exactly these images with their sides, in order
    ("NAME SIDE")."""
    lines = text(protocol).split("\n")
    head = next(i for i, l in enumerate(lines) if l.startswith("#\tImage\t"))
    got = []
    for line in lines[head + 1:]:
        cells = line.split("\t")
        if len(cells) < 5:
            break
        got.append(f"{cells[1]} {cells[4]}")
    if got != list(names):
        fail(f"images {got}, expected {list(names)}")


def check_window(out, selftest):
    """The window shows result.ini's numbers at its printed decimals; the protocols agree but for the time."""
    r = ini(os.path.join(out, "result.ini"))["Result"]
    rms, pv, strehl = num(r["RmsNm"]), num(r["PvNm"]), num(r["Strehl"])
    summary = text(os.path.join(selftest, "ronchi_gui_summary.txt")).splitlines()
    expected = f"RMS {rms:.1f} nm"
    memo = summary[1]
    if not memo.startswith(expected) or f"PV {pv:.1f} nm" not in memo or f"Strehl {strehl:.3f}" not in memo:
        fail(f"summary line '{memo}' against RMS {rms} PV {pv} Strehl {strehl}")
    if not summary[0].startswith("Done in "):
        fail("status line " + summary[0])
    a = [l for l in text(os.path.join(out, "protocol.txt")).split("\n") if not l.startswith("Result time: ")]
    b = [l for l in text(os.path.join(selftest, "ronchi_gui_protocol.txt")).split("\n")
         if not l.startswith("Result time: ")]
    if a != b:
        diff = [(x, y) for x, y in zip(a, b) if x != y][:3]
        fail(f"the protocols differ: {diff} ({len(a)} / {len(b)} lines)")


def check_selftest(folder, kind, rc):
    rc = int(rc)
    names = ["ronchi_gui_input.png", "ronchi_gui_geometry.png", "ronchi_gui_progress.txt"]
    if kind in ("selftest", "selftestprint", "selftestbadprinter"):
        names += ["ronchi_gui_fit.png", "ronchi_gui_result.png", "ronchi_gui_summary.txt", "ronchi_gui_protocol.txt",
                  "ronchi_gui_wavefront.wft"]
    for name in names:
        if not os.path.isfile(os.path.join(folder, name)):
            fail("missing " + name)
    want = {"selftest": 0, "selftestprint": 0, "selftestbadprinter": 3, "selftestbad": 1}[kind]
    if rc != want:
        fail(f"exit code {rc}, expected {want}")
    if kind == "selftestprint" and not os.path.isfile(os.path.join(folder, "ronchi_gui_protocol_print.pdf")):
        fail("no print PDF")
    if kind == "selftestbadprinter" and 'Print: Printer "No Such Printer" not found.' not in text(
            os.path.join(folder, "ronchi_gui_summary.txt")):
        fail("no print failure in the summary")


if __name__ == "__main__":
    job_check.main(sys.argv, {"accept": check_accept, "sides": check_sides, "images": check_images,
                              "window": check_window, "selftest": check_selftest})
