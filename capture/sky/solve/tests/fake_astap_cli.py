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
# A solved result is written as the solver does: the .wcs file holds the solution as FITS header
# cards, and with -update the same cards replace those of the image's primary header (only when
# the image is a FITS file; anything else is left alone).
import json
import os
import sys
import time

SOLVED = "PLTSOLVD=T\nCRPIX1=50.5\nCRPIX2=40.5\nCRVAL1=83.822\nCRVAL2=-5.391\n" \
         "CD1_1=-2.5E-4\nCD1_2=0\nCD2_1=0\nCD2_2=2.5E-4\n"


WCS_KEYS = ("CRPIX1", "CRPIX2", "CRVAL1", "CRVAL2", "CD1_1", "CD1_2", "CD2_1", "CD2_2")


def card(key, value, comment=""):
    if isinstance(value, bool):
        text = ("T" if value else "F").rjust(20)
    elif isinstance(value, str):
        text = ("'" + value.replace("'", "''").ljust(8) + "'").ljust(20)
    else:
        text = "%.15G" % value
        if "." not in text and "E" not in text:
            text += "."  # a real, not an integer
        text = text.rjust(20)
    line = "%-8s= %s" % (key, text)
    if comment:
        line += " / " + comment
    return line.ljust(80)[:80]


def solution_cards(ini):
    """The TAN solution of a solved .ini text as header cards, or None."""
    values = {}
    for line in ini.splitlines():
        if "=" in line:
            key, _, value = line.partition("=")
            values[key.strip().upper()] = value.strip()
    if values.get("PLTSOLVD", "").upper() != "T":
        return None
    try:
        numbers = {k: float(values[k]) for k in WCS_KEYS}
    except (KeyError, ValueError):
        return None
    cards = [card("CTYPE1", "RA---TAN", "first parameter RA, projection TANgential"),
             card("CTYPE2", "DEC--TAN", "second parameter DEC, projection TANgential"),
             card("CUNIT1", "deg", "unit of coordinates"), card("CUNIT2", "deg", "unit of coordinates"),
             card("EQUINOX", 2000.0, "equinox of coordinates")]
    cards += [card(k, numbers[k]) for k in WCS_KEYS]
    cards.append(card("PLTSOLVD", True, "plate solved"))
    return cards


def header_blob(cards):
    blob = "".join(cards) + "END".ljust(80)
    return (blob + " " * (-len(blob) % 2880)).encode("ascii")


def update_fits_header(image, cards):
    """Replaces the solution cards of the primary header, keeping the data as it stands."""
    with open(image, "rb") as f:
        data = f.read()
    if not data.startswith(b"SIMPLE  ="):
        return
    kept, pos, ended = [], 0, False
    while pos + 80 <= len(data):
        c = data[pos:pos + 80]
        pos += 80
        if c[:8] == b"END     ":
            ended = True
            break
        kept.append(c.decode("ascii"))
    if not ended:
        return
    body = data[pos + (-pos % 2880):]
    keys = {c[:8].strip() for c in cards}
    kept = [c for c in kept if c[:8].strip() not in keys]
    tmp = image + ".fake-astap"
    with open(tmp, "wb") as f:
        f.write(header_blob(kept + cards) + body)
    os.replace(tmp, image)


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
    cards = solution_cards(ini) if ini is not None else None
    if case.get("wcs", True) and ini is not None:
        with open(base + ".wcs", "wb") as f:
            f.write(header_blob([card("SIMPLE", True)] + (cards or [])))
    if cards and "-update" in args and image:
        update_fits_header(image, cards)
    out.write(case.get("tail", "solved\n"))
    out.flush()
    return int(case.get("exit", 0))


if __name__ == "__main__":
    sys.exit(main())
