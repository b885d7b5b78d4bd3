"""The checks every job controller's checks script shares (testing/job_controller.sh runs the
script as `check` and `value`): INI reading, numbers, the phases seen, files and texts, and the
command line of a checks script.

A script imports it with its own folder's path to testing/ put first on sys.path and ends in
    job_check.main(sys.argv, {"name": check_function, ...})
which adds its own checks to the shared ones below:

    SCRIPT get FILE SECTION KEY      prints a value of an INI file ("" when missing)
    SCRIPT phases FILE PHASE...      the phases seen contain these, in this order
    SCRIPT absent PATH               nothing at PATH
    SCRIPT exists PATH               a file at PATH
    SCRIPT contains FILE TEXT        the file holds the text
    SCRIPT startswith VALUE PREFIX   the value begins with the prefix
    SCRIPT saved SET                 the set saved into the job is readable and not empty
    SCRIPT conic PROTOCOL K TOL      the protocol's best-fit conic constant within TOL of K
    SCRIPT golden RECORDING BUILD WORK FOLDER... every file of the folders against a recorded run,
                                     by what it means (testing/recorded.py)

A failed check prints "check failed: ..." and exits 1.
"""

import configparser
import os
import re
import sys

import recorded


def fail(text):
    print("check failed: " + text, file=sys.stderr)
    sys.exit(1)


def ini(path, strict=True):
    """An INI file with its keys as written; `strict` refuses repeated sections and keys."""
    p = configparser.ConfigParser(interpolation=None, strict=strict)
    p.optionxform = str
    with open(path, encoding="utf-8") as f:
        p.read_string(f.read())
    return p


def result(out):
    """The [Result] section of OUT/result.ini."""
    return ini(os.path.join(out, "result.ini"))["Result"]


def num(text):
    return float(text) if text.strip() else float("nan")


def near(a, b, tol, what):
    if not abs(a - b) <= tol:
        fail(f"{what}: {a}, expected {b} +- {tol}")


def text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def protocol_lines(path):
    """The lines of a protocol written with CR LF."""
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().split("\r\n")


def printed(text, label):
    """The number printed after `label` and a blank."""
    m = re.search(label + r" ([-0-9.]+)", text)
    if not m:
        fail(f"no '{label}' in: {text}")
    return m.group(1)


def check_phases(path, *expected):
    """The phases seen, in order, contain the expected ones in this order."""
    with open(path, encoding="utf-8") as f:
        seen = [line.strip() for line in f if line.strip()]
    it = iter(seen)
    for phase in expected:
        if not any(s == phase for s in it):
            fail(f"phase '{phase}' missing or out of order in {seen}")


def check_absent(path):
    if os.path.exists(path):
        fail("exists: " + path)


def check_exists(path):
    if not os.path.isfile(path):
        fail("missing: " + path)


def check_contains(path, needle):
    if needle not in text(path):
        fail(f"{path} does not contain '{needle}'")


def check_startswith(value, prefix):
    if not value.startswith(prefix):
        fail(f"'{value}' does not start with '{prefix}'")


def check_saved(set_file):
    """The set saved into the job when the window closed: written by the program, readable."""
    if not ini(set_file).sections():
        fail("the job's set is empty")


def check_conic(path, target, tol):
    all_text = "\r\n".join(protocol_lines(path))
    near(float(printed(all_text, "Best fit conic constant:")), float(target), float(tol), "best-fit conic")


def golden_edit(line):
    """A line of a text output without what differs from run to run: the time and the
    generator's hash in a fixture's folder."""
    line = re.sub(r"^(Date: |Time=).*$", r"\1<time>", line)
    # A generated fixture's folder is named by a hash of its generator's text.
    return re.sub(r"(<build>/fixtures/[A-Za-z0-9_]+-)[0-9a-f]{16}\b", r"\1<hash>", line)


def check_golden(golden, binary_dir, work, *folders):
    """Every file of the folders (by folder and name) against the recorded run in `golden`, texts
    with the run's folders masked; with ORVO_WRITE_GOLDEN set the recording is written instead."""
    roots = [("<work>", work), ("<build>", binary_dir)]
    now = ""
    for folder in folders:
        names = [n for n in os.listdir(folder) if n != "status.ini" and not n.endswith("_status.txt")]
        now += recorded.record(folder, roots, golden_edit, names, os.path.basename(folder) + "/")
    if os.environ.get("ORVO_WRITE_GOLDEN"):
        with open(golden, "w", encoding="utf-8") as f:
            f.write(now)
        return
    with open(golden, encoding="utf-8") as f:
        differences = recorded.compare(f.read(), now)
    if differences:
        fail("outputs differ from the recorded ones:\n" + "\n".join(differences))


SHARED = {"phases": check_phases, "absent": check_absent, "exists": check_exists, "contains": check_contains,
          "startswith": check_startswith, "saved": check_saved, "conic": check_conic, "golden": check_golden}


def main(argv, own, strict=True):
    """The command line of a checks script: `get`, then the script's own checks (`own`, by name;
    one of them may stand in for a shared one of its name), then the shared ones."""
    cmd, args = argv[1], argv[2:]
    if cmd == "get":
        try:
            print(ini(args[0], strict)[args[1]][args[2]])
        except (OSError, KeyError, configparser.Error):
            print("")
        return
    checks = dict(SHARED, **own)
    if cmd not in checks:
        fail("unknown check " + cmd)
    checks[cmd](*args)
