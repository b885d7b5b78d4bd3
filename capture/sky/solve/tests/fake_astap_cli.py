#!/usr/bin/python3
# A stand-in for the plate solver in tests: takes the solver's arguments (-f, -fov, -ra, -spd, -r,
# -z, -update, -o), records each call and acts out a scripted case.
#
# Every call appends one JSON line {"argv", "cwd", "pid"} to $FAKE_ASTAP_LOG when set. The case is
# the JSON object in "<image file>.case" when that exists, else in $FAKE_ASTAP_CASE, else a plain
# solved result. Keys of a case (all optional):
#   "output": console text written first; "output_bytes": that many more bytes of console lines;
#   "sleep": seconds to wait before the result; "ini": the .ini text to write (null: none);
#   "wcs": write a .wcs file too; "exit": the exit code; "daemon": leave a helper process that
#   keeps the console open for 2 s (in the solver's process group) and writes its pid to "<base>.daemon".
import json
import os
import sys
import time

SOLVED = "PLTSOLVD=T\nCRPIX1=50.5\nCRPIX2=40.5\nCRVAL1=83.822\nCRVAL2=-5.391\n" \
         "CD1_1=-2.5E-4\nCD1_2=0\nCD2_1=0\nCD2_2=2.5E-4\n"


def main():
    args = sys.argv[1:]
    log = os.environ.get("FAKE_ASTAP_LOG")
    if log:
        with open(log, "a") as f:
            f.write(json.dumps({"argv": args, "cwd": os.getcwd(), "pid": os.getpid()}) + "\n")
    image = args[args.index("-f") + 1] if "-f" in args else ""
    base = args[args.index("-o") + 1] if "-o" in args else os.path.splitext(image)[0]
    case = {}
    if image and os.path.exists(image + ".case"):
        with open(image + ".case") as f:
            case = json.load(f)
    elif os.environ.get("FAKE_ASTAP_CASE"):
        case = json.loads(os.environ["FAKE_ASTAP_CASE"])

    out = sys.stdout
    out.write(case.get("output", "ASTAP fake\n"))
    left = int(case.get("output_bytes", 0))
    line = "x" * 99 + "\n"
    while left > 0:
        out.write(line[:left])
        left -= len(line)
    out.flush()
    if case.get("daemon"):
        pid = os.fork()
        if pid == 0:
            time.sleep(2)
            os._exit(0)
        with open(base + ".daemon", "w") as f:
            f.write(str(pid))
    time.sleep(float(case.get("sleep", 0)))
    ini = case.get("ini", SOLVED)
    if ini is not None:
        with open(base + ".ini", "w", newline="") as f:
            f.write(ini)
    if case.get("wcs", True) and ini is not None:
        with open(base + ".wcs", "w") as f:
            f.write("SIMPLE  =                    T\n")
    out.write(case.get("tail", "solved\n"))
    out.flush()
    return int(case.get("exit", 0))


if __name__ == "__main__":
    sys.exit(main())
