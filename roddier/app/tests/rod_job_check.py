#!/usr/bin/python3
"""Sets and checks of the OrvoRoddier job cases (rod_job_controller.sh).

    rod_job_check.py makeset DIR KIND [NUDGE]  a generated pair and its set (DIR/set.txt names the
                                           set); NUDGE, a relative change of the set's
                                           defocus (1e-12 changes the last digits of a job only)
    rod_job_check.py get FILE SECTION KEY  prints a value of an INI file ("" when missing)
    rod_job_check.py recorded OUT DIR RECORDING  the outputs of a job in OUT against a recorded
                                           run by what they mean (testing/recorded.py): times,
                                           elapsed seconds and DIR left out; with ORVO_WRITE_GOLDEN
                                           set the recording is written instead
    rod_job_check.py CHECK ARGS...         one of the checks below or of testing/job_check.py; exit 1
                                           with a message

Set kinds: "reg" (registration on), "noreg" (off), "regfail" (a sub-pixel step of 0 makes the
registration refuse), "noimages" (the images named by the set are missing), "badimage" (an
INTRA file that is no image). The set and its images lie in a folder whose name holds blanks and
non-ASCII letters.
"""

import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import job_check  # noqa: E402
import recorded  # noqa: E402
from job_check import fail, num  # noqa: E402

GENERATOR_ARGS = ["--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--turn-extra"]


def ini(path):
    return job_check.ini(path, strict=False)


def make_set(folder, kind, nudge="0"):
    here = os.path.dirname(os.path.abspath(__file__))
    gen = os.path.join(here, "..", "..", "tests", "roddier_pair_gen.py")
    sets = os.path.join(folder, "Mäßig Messung 1")
    os.makedirs(sets, exist_ok=True)
    subprocess.run([sys.executable, gen, sets] + GENERATOR_ARGS, check=True, stdout=subprocess.DEVNULL)
    truth = json.load(open(os.path.join(sets, "truth.json")))
    intra, extra = os.path.join(sets, "intra.fits"), os.path.join(sets, "extra.fits")
    if kind == "noimages":
        intra, extra = os.path.join(sets, "gone_intra.fits"), os.path.join(sets, "gone_extra.fits")
    if kind == "badimage":
        intra = os.path.join(sets, "bad.fits")
        with open(intra, "w") as f:
            f.write("not an image")
    lines = [
        "[Set]", "Format=OrvoRoddierSet", "Version=1", "Method=pair",
        "[Instrument]", "ApertureMm=200", "FocalLengthMm=1000", "PixelSizeUm=3.76", "WavelengthNm=550",
        "ObstructionPct=0", "Binning=1", "DefocusMm=%r" % (truth["inputs"]["defocus_mm"] * (1 + float(nudge))),
        "DefocusSign=1",
        "DiscDiameterPx=%r" % (2 * truth["radius_px"]),
        "[Registration]", "Enabled=%d" % (0 if kind == "noreg" else 1), "RotateExtra180=1", "MaxShiftPx=10",
        "SubPixelStep=%s" % ("0" if kind == "regfail" else "0.05"),
        "[Solver]", "Mode=0", "SORIterations=4000", "ZernikeOrder=6",
        "[Display]", "KeepTilt=0", "KeepDefocus=0", "KeepComa=1", "KeepAstigmatism=1", "KeepSpherical=1",
        "MapKind=2",
        "[Images]", "Count=2",
        "[Image1]", "File=" + intra, "Side=intra",
        "[Image2]", "File=" + extra, "Side=extra",
    ]
    path = os.path.join(sets, "job set.roddierset")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    rms = math.sqrt(sum(t["nm"] ** 2 for t in truth["terms"]))
    with open(os.path.join(folder, "set.txt"), "w", encoding="utf-8") as f:
        f.write(path)
    with open(os.path.join(folder, "truth_rms.txt"), "w") as f:
        f.write(repr(rms))


def wft_map(path):
    """The map of a .wft file in nm over its pupil (the samples the writer did not zero)."""
    with open(path, encoding="utf-8") as f:
        items = f.read().split("\n")
    w, h = int(items[0]), int(items[1])
    values = [float(v) for v in items[2:2 + w * h]]
    header = {}
    for line in items[2 + w * h:]:
        parts = line.strip().split(" ")
        if parts and parts[0] in ("DIAM", "ROC", "Lambda"):
            header[parts[0]] = float(parts[1])
    lam = header["Lambda"]
    return [v * lam for v in values if v != 0.0], header


def check_good(out, set_file, truth_file):
    p = ini(os.path.join(out, "result.ini"))
    r, files = p["Result"], p["Files"]
    if r.get("Contract") != "1":
        fail("Contract " + repr(r.get("Contract")))
    for key, want in [("Module", "OrvoRoddier"), ("Status", "ok"), ("Set", set_file)]:
        if r.get(key) != want:
            fail(f"{key} {r.get(key)!r}, expected {want!r}")
    if not r.get("Version"):
        fail("no Version")
    if r.get("Reliability") not in ("LOW", "LIMITED", "NORMAL", "HIGH"):
        fail("Reliability " + repr(r.get("Reliability")))
    if num(r["WavelengthNm"]) != 550 or num(r["DiameterMm"]) != 200:
        fail("WavelengthNm / DiameterMm " + r["WavelengthNm"] + " " + r["DiameterMm"])
    if files.get("Wft") != "wavefront.wft" or files.get("Protocol") != "protocol.txt":
        fail("Files " + repr(dict(files)))
    rms, pv, strehl = num(r["RmsNm"]), num(r["PvNm"]), num(r["Strehl"])
    values, header = wft_map(os.path.join(out, "wavefront.wft"))
    mean = sum(values) / len(values)
    wft_rms = math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))
    if abs(wft_rms - rms) > 0.01 or abs((max(values) - min(values)) - pv) > 0.01:
        fail(f"RmsNm {rms} PvNm {pv} against the .wft map {wft_rms} {max(values) - min(values)}")
    if header["DIAM"] != 200 or header["ROC"] != 2000 or header["Lambda"] != 550:
        fail("wft header " + repr(header))
    if abs(strehl - math.exp(-(2 * math.pi * rms / 550) ** 2)) > 1e-8:
        fail(f"Strehl {strehl} from RmsNm {rms}")
    truth = float(open(truth_file).read())
    if abs(rms - truth) > max(5.0, 0.1 * truth):
        fail(f"RmsNm {rms} against the generator's {truth}")
    for name in ["protocol.txt", "protocol_WAVEFRONT.png", "protocol_PSF.png", "protocol_MTF.png"]:
        if not os.path.isfile(os.path.join(out, name)):
            fail("missing " + name)
    with open(os.path.join(out, "protocol.txt"), encoding="utf-8", newline="") as f:
        text = f.read()
    if not text.startswith("ORVORODDIER - RESULT EXPORT\r\n"):
        fail("protocol.txt begins " + repr(text[:40]))


def without_run(line):
    """Times, elapsed seconds and the version vary from run to run; nothing else may."""
    if re.match(r"^(Time=|Result time: |Program version: |Version=)", line):
        return None
    return re.sub(r"\((\d+\.\d) s\)$", "(s)", line)


def check_recorded(out, folder, recording):
    now = recorded.record(out, [("<dir>", folder), ("<out>", out)], without_run)
    if os.environ.get("ORVO_WRITE_GOLDEN"):
        with open(recording, "w", encoding="utf-8") as f:
            f.write(now)
        return
    with open(recording, encoding="utf-8") as f:
        differences = recorded.compare(f.read(), now)
    if differences:
        fail("the outputs differ from the recorded run:\n" + "\n".join(differences))


def check_saved(set_file):
    p = ini(set_file)
    if not p["Set"].get("Program", "").startswith("OrvoRoddier "):
        fail("the job's set was not saved by the window: " + repr(dict(p["Set"])))


if __name__ == "__main__":
    job_check.main(sys.argv, {"makeset": make_set, "recorded": check_recorded, "good": check_good, "saved": check_saved},
                   strict=False)
