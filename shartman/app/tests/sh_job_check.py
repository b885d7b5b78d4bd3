#!/usr/bin/python3
"""Checks of the OrvoSHartman job cases (sh_job_controller.sh).

    sh_job_check.py get FILE SECTION KEY      prints a value of an INI file
    sh_job_check.py CHECK ARGS...             one of the checks below; exit 1 with a message
"""

import configparser
import math
import os
import re
import sys


def fail(text):
    print("check failed: " + text, file=sys.stderr)
    sys.exit(1)


def ini(path):
    p = configparser.ConfigParser(interpolation=None)
    p.optionxform = str
    with open(path, encoding="utf-8") as f:
        p.read_string(f.read())
    return p


def num(text):
    return float(text) if text.strip() else float("nan")


def result(out):
    return ini(os.path.join(out, "result.ini"))["Result"]


def near(a, b, tol, what):
    if not abs(a - b) <= tol:
        fail(f"{what}: {a}, expected {b} +- {tol}")


def protocol_lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().split("\r\n")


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


def printed(text, label):
    m = re.search(label + r" ([-0-9.]+)", text)
    if not m:
        fail(f"no '{label}' in: {text}")
    return m.group(1)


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


def check_conic(path, target, tol):
    text = "\r\n".join(protocol_lines(path))
    near(float(printed(text, "Best fit conic constant:")), float(target), float(tol), "best-fit conic")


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


def check_phases(path, *expected):
    with open(path, encoding="utf-8") as f:
        seen = [l.strip() for l in f if l.strip()]
    it = iter(seen)
    for phase in expected:
        if not any(s == phase for s in it):
            fail(f"phase '{phase}' missing or out of order in {seen}")


def check_saved(set_file):
    # The set saved into the job when the window closed: written by the program, readable.
    p = ini(set_file)
    if not p.sections():
        fail("the job's set is empty")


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


def golden_text(path, roots):
    """A text output without what differs from run to run: the folders of the run and the time."""
    with open(path, "rb") as f:
        data = f.read()
    for token, root in roots:
        data = data.replace(root.encode("utf-8"), token.encode("utf-8"))
    data = re.sub(rb"(?m)^(Date: |Time=).*?(\r?)$", rb"\1<time>\2", data)
    return data


def check_golden(golden, binary_dir, work, *folders):
    """Every file of the folders (by name) against the digests recorded in `golden`; with
    ORVO_WRITE_GOLDEN set the digests are recorded instead."""
    import hashlib

    roots = [("<work>", work), ("<build>", binary_dir)]
    digests = {}
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name == "status.ini" or name.endswith("_status.txt") or not os.path.isfile(path):
                continue
            text = name.endswith((".ini", ".txt"))
            data = golden_text(path, roots) if text else open(path, "rb").read()
            digests[os.path.basename(folder) + "/" + name] = hashlib.sha256(data).hexdigest()
    lines = "".join(f"{d}  {n}\n" for n, d in sorted(digests.items()))
    if os.environ.get("ORVO_WRITE_GOLDEN"):
        with open(golden, "w", encoding="utf-8") as f:
            f.write(lines)
        return
    with open(golden, encoding="utf-8") as f:
        recorded = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines() if line)
    recorded = {n: d for n, d in recorded.items()}
    changed = [n for n in sorted(set(recorded) | set(digests)) if recorded.get(n) != digests.get(n)]
    if changed:
        fail("outputs differ from the recorded ones: " + ", ".join(changed))


def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == "get":
        try:
            print(ini(args[0])[args[1]][args[2]])
        except (KeyError, FileNotFoundError, configparser.Error):
            print("")
    elif cmd == "single":
        check_single(*args)
    elif cmd == "wft":
        check_wft(*args)
    elif cmd == "window":
        check_window(*args)
    elif cmd == "conic":
        check_conic(*args)
    elif cmd == "coefficients":
        check_coefficients(*args)
    elif cmd == "reason":
        check_reason(*args)
    elif cmd == "phases":
        check_phases(*args)
    elif cmd == "saved":
        check_saved(*args)
    elif cmd == "selftest":
        check_selftest(*args)
    elif cmd == "golden":
        check_golden(*args)
    elif cmd == "absent":
        if os.path.exists(args[0]):
            fail("exists: " + args[0])
    elif cmd == "exists":
        if not os.path.isfile(args[0]):
            fail("missing: " + args[0])
    elif cmd == "startswith":
        if not args[0].startswith(args[1]):
            fail(f"'{args[0]}' does not start with '{args[1]}'")
    else:
        fail("unknown check " + cmd)


if __name__ == "__main__":
    main(sys.argv)
