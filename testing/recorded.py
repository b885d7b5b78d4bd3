"""Outputs of a run compared with a recorded run by what they mean, not by their bytes.

The last digits of a floating result differ between processors, libraries and FFT plans, so a
recording holds what a reader of the outputs sees:

- text files (.txt, .ini, any other text) as their line ends and lines: the words must be the
  same (runs of blanks count as one, as a wider number shifts the columns), every number within the
  precision it was printed with (one unit of its last printed decimal; numbers of result.ini and
  other .ini files, which carry full precision, within a relative 1e-7); a number below 1e-10 in
  both runs is a round-off figure (a residual, a mean that should be zero) and stands for zero;
- pictures (.png, .bmp, .jpg) as their size and the mean of every channel over a grid of
  blocks (channels with the same means on one line, an opaque alpha channel as "A opaque"): each
  mean within one level of the recorded one, as it is when every pixel is; a changed label,
  curve or colour moves the means of its blocks by far more;
- maps (.wft) as their size, header, count of pupil samples, RMS, PV and the mean over a grid of
  blocks, each within 1e-7 of the map's RMS of the recorded value.

    recorded.py record FOLDER [TOKEN=PATH...]      prints the recording of the files in FOLDER
    recorded.py compare RECORDING FOLDER [TOKEN=PATH...]
                                                    exit 1 with the differences
The TOKEN=PATH pairs replace the run's folders in texts (for example "<dir>=/tmp/x").
"""

import os
import re
import sys

GRID = 16  # blocks across and down of a picture or a map
PICTURE_LEVELS = 1.0
MAP_RELATIVE = 1e-7
INI_RELATIVE = 1e-7
ROUND_OFF = 1e-10

NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")
PICTURES = (".png", ".bmp", ".jpg", ".jpeg")


# ---- recording ---------------------------------------------------------------------------------

def _line_ends(text):
    """The line ends of a text, part of its format: "CR LF", "LF", "CR", "mixed" or "none"."""
    crlf = text.count("\r\n")
    lf, cr = text.count("\n") - crlf, text.count("\r") - crlf
    kinds = [name for name, count in (("CR LF", crlf), ("LF", lf), ("CR", cr)) if count]
    return kinds[0] if len(kinds) == 1 else ("mixed" if kinds else "none")


def _text_lines(path, roots, edit):
    """The line ends of a text and its lines, the run's folders replaced by their tokens."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise SystemExit(f"{path}: no text, picture or map: nothing to compare it by")
    for token, root in roots:
        text = text.replace(root, token)
    lines = [edit(line) if edit else line for line in text.splitlines()]
    return _line_ends(text), [line for line in lines if line is not None]


def _picture_lines(path):
    from PIL import Image  # the oracle's picture reader (python3-pil)
    import numpy

    image = Image.open(path).convert("RGBA")
    pixels = numpy.asarray(image, dtype=numpy.float64)
    height, width = pixels.shape[:2]
    lines = [f"size {width} {height}"]
    channels = {}
    for channel, name in enumerate("RGBA"):
        plane = pixels[:, :, channel]
        if name == "A" and (plane == 255).all():
            lines.append("A opaque")
            continue
        values = " ".join(f"{v:.1f}" for v in _block_means(plane, numpy))
        channels.setdefault(values, []).append(name)
    # Channels with the same means (grey pictures) share one line.
    lines += ["".join(names) + " " + values for values, names in channels.items()]
    return lines


def _block_means(plane, numpy):
    """The means over GRID x GRID blocks (the last row and column of blocks take the rest)."""
    height, width = plane.shape
    rows = numpy.linspace(0, height, min(GRID, height) + 1).astype(int)
    cols = numpy.linspace(0, width, min(GRID, width) + 1).astype(int)
    return [plane[rows[i]:rows[i + 1], cols[j]:cols[j + 1]].mean()
            for i in range(len(rows) - 1) for j in range(len(cols) - 1)]


def read_wft(path):
    """The samples (W x H, row by row) and the header lines after them of a plain .wft file."""
    with open(path, encoding="utf-8") as f:
        items = f.read().splitlines()
    width, height = int(items[0]), int(items[1])
    samples = [float(v) for v in items[2:2 + width * height]]
    return width, height, samples, [line for line in items[2 + width * height:] if line.strip()]


def _map_lines(path):
    import numpy

    width, height, samples, header = read_wft(path)
    plane = numpy.array(samples, dtype=numpy.float64).reshape(height, width)
    plane[~numpy.isfinite(plane)] = 0.0  # outside the pupil, as zero is
    pupil = plane[plane != 0.0]
    rms = float(numpy.sqrt(numpy.mean((pupil - pupil.mean()) ** 2))) if pupil.size else 0.0
    pv = float(pupil.max() - pupil.min()) if pupil.size else 0.0
    lines = [f"size {width} {height}", f"pupil samples {pupil.size}", f"rms {rms:.12e}", f"pv {pv:.12e}"]
    # Ten digits hold a mean well within the 1e-7 of the RMS it is compared at.
    lines.append("blocks " + " ".join(f"{v:.10g}" for v in _block_means(plane, numpy)))
    return lines + ["header " + line for line in header]


def record(folder, roots=(), edit=None, names=None, prefix=""):
    """The recording of the files of `folder` (or of `names` in it), sorted by name and each
    headed by `prefix` and its name. `roots` are (token, path) pairs replaced in texts;
    `edit(line)` gives the line to keep of a text (what varies from run to run masked) or None to
    leave it out."""
    out = []
    for name in sorted(names if names is not None else os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        lower = name.lower()
        if lower.endswith(PICTURES):
            out.append(f"== {prefix}{name} picture")
            out += _picture_lines(path)
        elif lower.endswith(".wft"):
            out.append(f"== {prefix}{name} map")
            out += _map_lines(path)
        else:
            ends, lines = _text_lines(path, roots, edit)
            out.append(f"== {prefix}{name} ({ends})")
            out += lines
    return "\n".join(out) + "\n"


# ---- comparison --------------------------------------------------------------------------------

def _unit(token):
    """One unit of the last printed decimal of a number's text; 0 for an integer."""
    mantissa, _, exponent = token.lower().partition("e")
    places = len(mantissa.split(".")[1]) if "." in mantissa else 0
    if not places and not exponent:
        return 0.0
    return 10.0 ** (-places + (int(exponent) if exponent else 0))


def _numbers_agree(a, b, relative):
    x, y = float(a), float(b)
    if x == y or (abs(x) < ROUND_OFF and abs(y) < ROUND_OFF):
        return True
    unit = max(_unit(a), _unit(b))
    if unit == 0.0:
        return False  # integers are counts: exactly
    tol = unit * (1 + 1e-9) + relative * max(abs(x), abs(y))
    return abs(x - y) <= tol


def _split(line):
    """A line as its words (blanks collapsed, numbers replaced by "#") and its numbers."""
    numbers = NUMBER.findall(line)
    words = " ".join(NUMBER.sub("#", line).split())
    return words, numbers


def compare_text_line(want, got, relative=0.0):
    """"" when the lines say the same, else why not."""
    want_words, want_numbers = _split(want)
    got_words, got_numbers = _split(got)
    if want_words != got_words or len(want_numbers) != len(got_numbers):
        return "text differs"
    for a, b in zip(want_numbers, got_numbers):
        if not _numbers_agree(a, b, relative):
            return f"{b} for {a}"
    return ""


def _values(line):
    head, _, rest = line.partition(" ")
    return head, [float(v) for v in rest.split()]


def _compare_values(want, got, tol):
    if want == got:
        return ""
    try:
        wh, wv = _values(want)
        gh, gv = _values(got)
    except ValueError:
        return "differs"
    if wh != gh or len(wv) != len(gv):
        return "differs"
    worst = max((abs(a - b) for a, b in zip(wv, gv)), default=0.0)
    return "" if worst <= tol else f"off by {worst:.6g} (allowed {tol:.6g})"


def _compare_picture(want, got):
    if want[:1] != got[:1]:
        return [f"{got[0] if got else 'no size'} for {want[0] if want else 'no size'}"]
    errors = []
    for w, g in zip(want[1:], got[1:]):
        why = _compare_values(w, g, PICTURE_LEVELS + 0.1)  # the means are written to 0.1
        if why:
            errors.append(f"channel {w.split(' ')[0]}: {why if why == 'differs' else 'a block mean ' + why + ' levels'}")
    return errors


def _compare_map(want, got):
    fields = {line.split(" ")[0]: line for line in want}
    rms = float(fields["rms"].split()[1]) if "rms" in fields else 0.0
    tol = MAP_RELATIVE * rms + 1e-12 * max(1.0, rms)
    errors = []
    for w, g in zip(want, got):
        key = w.split(" ")[0]
        if key in ("rms", "pv", "blocks"):
            why = _compare_values(w, g, tol)
        elif key == "header":
            why = compare_text_line(w, g)
        else:
            why = "" if w == g else f"'{g}'"
        if why:
            errors.append(f"{key}: {why}")
    return errors


def _sections(text):
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("== "):
            current = line[3:]
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def compare(recorded, actual):
    """The differences in meaning between two recordings, as texts (none when they agree)."""
    want, got = _sections(recorded), _sections(actual)
    errors = [f"{name}: missing" for name in want if name not in got]
    errors += [f"{name}: not recorded" for name in got if name not in want]
    for name in [n for n in want if n in got]:
        w, g = want[name], got[name]
        if len(w) != len(g):
            errors.append(f"{name}: {len(g)} lines for {len(w)}")
            continue
        if name.endswith(" picture"):
            errors += [f"{name}: {e}" for e in _compare_picture(w, g)]
        elif name.endswith(" map"):
            errors += [f"{name}: {e}" for e in _compare_map(w, g)]
        else:
            relative = INI_RELATIVE if name.lower().split(" (")[0].endswith(".ini") else 0.0
            for k, (a, b) in enumerate(zip(w, g)):
                why = compare_text_line(a, b, relative)
                if why:
                    errors.append(f"{name} line {k + 1}: {why}\n    recorded: {a}\n    now:      {b}")
    return errors


def _roots(pairs):
    return [tuple(p.split("=", 1)) for p in pairs]


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "record":
        sys.stdout.write(record(sys.argv[2], _roots(sys.argv[3:])))
    elif len(sys.argv) >= 4 and sys.argv[1] == "compare":
        with open(sys.argv[2], encoding="utf-8") as f:
            found = compare(f.read(), record(sys.argv[3], _roots(sys.argv[4:])))
        for e in found:
            print(e)
        sys.exit(1 if found else 0)
    else:
        sys.exit(__doc__)
