#!/usr/bin/python3
"""testing/recorded.py: a run whose last digits differ from the recorded one agrees with it; a
run that says something else (a number beyond its printed precision, a 1 % larger RMS, another
word, a changed picture or map) does not."""

import math
import os
import shutil
import sys
import tempfile
import unittest

import numpy
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import recorded  # noqa: E402

PROTOCOL = [
    "RESULTS",
    "Displayed RMS [nm]: 35.703370",
    "Strehl: 0.846740",
    "SOR: 4000 iterations, relative residual 4.55E-14 (converged), mask 12812 px",
    "  modal map       RMS    35.703 nm  PV   177.461 nm",
    "False\t2\t0\tDefocus\t0.000000",
]
RESULT = ["[Result]", "Status=ok", "WavelengthNm=550", "RmsNm=35.70337018", "Strehl=0.8467400967"]


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def edit_line(path, old, new):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    assert old in text, old
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text.replace(old, new))


def picture():
    """A plot-like picture: a gradient, a curve and a dark label box."""
    y, x = numpy.mgrid[0:120, 0:160]
    rgb = numpy.stack([x * 255 // 159, y * 255 // 119, numpy.full_like(x, 128)], axis=2).astype(numpy.int32)
    curve = (numpy.abs(y - (60 + 40 * numpy.sin(x / 25.0))) < 1.5)
    rgb[curve] = [20, 20, 20]
    rgb[5:15, 5:45] = [0, 0, 0]
    return rgb


def save_picture(path, rgb):
    Image.fromarray(numpy.clip(rgb, 0, 255).astype(numpy.uint8), "RGB").save(path)


def wavefront(scale=1.0, noise=0.0, bump=0.0):
    """A 64 x 64 map in waves (astigmatism and spherical aberration) over a disc, zero outside."""
    n = 64
    y, x = (numpy.mgrid[0:n, 0:n] - (n - 1) / 2) / (n / 2)
    r2 = x * x + y * y
    m = 0.05 * (x * x - y * y) + 0.03 * (6 * r2 * r2 - 6 * r2 + 1)
    m = m * scale * (1 + noise * numpy.random.default_rng(3).standard_normal((n, n)))
    m[40:43, 40:43] += bump
    m[r2 > 1] = 0.0
    return m


def save_wft(path, m):
    lines = [str(m.shape[1]), str(m.shape[0])] + [repr(float(v)) for v in m.ravel()]
    write_lines(path, lines + ["DIAM 200", "ROC 2000", "Lambda 550"])


def map_rms(m):
    pupil = m[m != 0]
    return float(numpy.sqrt(numpy.mean((pupil - pupil.mean()) ** 2)))


def every_pixel_one_level_up(folder):
    save_picture(os.path.join(folder, "plot.png"), picture() + 1)


def label_changed(folder):
    rgb = picture()
    rgb[5:15, 30:34] = [255, 255, 255]  # one digit of the label gone
    save_picture(os.path.join(folder, "plot.png"), rgb)


def curve_moved(folder):
    rgb = picture()
    rgb[numpy.abs(numpy.mgrid[0:120, 0:160][0] - 90) < 1.5] = [20, 20, 20]
    save_picture(os.path.join(folder, "plot.png"), rgb)


CASES = [
    # (what, change of the recorded run's folder, the recording still holds)
    ("the last printed decimal one up", lambda d: edit_line(d + "/protocol.txt", "35.703370", "35.703371"), True),
    ("a minus zero", lambda d: edit_line(d + "/protocol.txt", "\t0.000000", "\t-0.000000"), True),
    ("another leading digit, the blanks shifted", lambda d: edit_line(d + "/protocol.txt", "RMS    35.703", "RMS   135.703"),
     False),
    ("a round-off residual", lambda d: edit_line(d + "/protocol.txt", "4.55E-14", "4.66E-14"), True),
    ("result.ini at a relative 2e-9", lambda d: edit_line(d + "/result.ini", "35.70337018", "35.70337026"), True),
    ("two units of the last printed decimal",
     lambda d: edit_line(d + "/protocol.txt", "35.703370", "35.703372"), False),
    ("a count one up", lambda d: edit_line(d + "/protocol.txt", "12812 px", "12813 px"), False),
    ("a residual that is no round-off", lambda d: edit_line(d + "/protocol.txt", "4.55E-14", "4.55E-09"), False),
    ("another word", lambda d: edit_line(d + "/protocol.txt", "(converged)", "(not converged)"), False),
    ("result.ini 1 % larger", lambda d: edit_line(d + "/result.ini", "35.70337018", "36.06040388"), False),
    ("result.ini at a relative 1e-6", lambda d: edit_line(d + "/result.ini", "35.70337018", "35.70340588"), False),
    ("another status", lambda d: edit_line(d + "/result.ini", "Status=ok", "Status=failed"), False),
    ("every pixel one level up", every_pixel_one_level_up, True),
    ("a digit of a label", label_changed, False),
    ("a curve moved", curve_moved, False),
    ("another picture size", lambda d: save_picture(d + "/plot.png", picture()[:, :150]), False),
    ("map samples at a relative 1e-10", lambda d: save_wft(d + "/wavefront.wft", wavefront(noise=1e-10)), True),
    ("a map 1 % larger", lambda d: save_wft(d + "/wavefront.wft", wavefront(scale=1.01)), False),
    ("a local bump of 1e-4 of the RMS",
     lambda d: save_wft(d + "/wavefront.wft", wavefront(bump=1e-4 * map_rms(wavefront()))), False),
    ("LF for CR LF", lambda d: edit_line(d + "/protocol.txt", "\r\n", "\n"), False),
    ("a file gone", lambda d: os.remove(d + "/plot.png"), False),
    ("a file more", lambda d: write_lines(d + "/extra.txt", ["x"]), False),
]


class RecordedOutputs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.run = os.path.join(self.dir, "run")
        os.makedirs(self.run)
        write_lines(os.path.join(self.run, "protocol.txt"), PROTOCOL)
        write_lines(os.path.join(self.run, "result.ini"), RESULT)
        save_picture(os.path.join(self.run, "plot.png"), picture())
        save_wft(os.path.join(self.run, "wavefront.wft"), wavefront())
        self.recording = recorded.record(self.run)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_the_recording_holds_what_the_run_means(self):
        for what, change, holds in CASES:
            with self.subTest(what):
                folder = os.path.join(self.dir, "case")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(self.run, folder)
                change(folder)
                differences = recorded.compare(self.recording, recorded.record(folder))
                if holds:
                    self.assertEqual(differences, [])
                else:
                    self.assertNotEqual(differences, [])

    def test_a_run_agrees_with_itself_and_masks_its_folders(self):
        self.assertEqual(recorded.compare(self.recording, recorded.record(self.run)), [])
        write_lines(os.path.join(self.run, "protocol.txt"), PROTOCOL + ["INTRA: " + self.run + "/intra.fits"])
        masked = recorded.record(self.run, [("<out>", self.run)])
        self.assertIn("INTRA: <out>/intra.fits", masked)

    def test_map_figures_are_those_of_the_pupil(self):
        lines = recorded.record(self.run, names=["wavefront.wft"]).splitlines()
        self.assertEqual(lines[1], "size 64 64")
        rms = float([line for line in lines if line.startswith("rms ")][0].split()[1])
        self.assertTrue(math.isclose(rms, map_rms(wavefront()), rel_tol=1e-12))
        self.assertEqual(lines[-3:], ["header DIAM 200", "header ROC 2000", "header Lambda 550"])


if __name__ == "__main__":
    unittest.main()
