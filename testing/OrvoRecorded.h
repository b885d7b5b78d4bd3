#pragma once
// Outputs of a run compared with a recorded run by what they mean. The last digits of a floating
// result differ between processors, libraries and FFT plans, so a recording is compared line by
// line: the words must be the same (runs of blanks count as one, as a wider number shifts the
// columns), and every number must agree within the precision it carries. testing/recorded.py
// holds the same rules for the job checkers.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::testing
{

// The ways in which this run's text differs in meaning from the recorded one (none when they
// agree). A number agrees within one unit of its last printed decimal (an integer exactly); with
// `relative`, also within that part of the largest number of its line (full-precision figures; a
// figure and its uncertainty share a line, so that an uncertainty at round-off level, as of
// noise-free data, is judged against its figure). On a line whose key holds "/RMS" the numbers
// are in units of a map's RMS, and `relative` is of that unit.
// Numbers below 1e-10 in both texts are round-off figures (a residual, a mean that should be
// zero) and agree.
std::vector<std::string> RecordedDifferences(const std::string& recorded, const std::string& now,
                                             double relative = 0.0);

// A line whose key holds "(within X)" compares its numbers within X instead (pictures).

// A number at full precision (17 significant digits) for a recording.
std::string RecordedNumber(double v);

// The figures of a map (row-major samples, zero or NaN outside the pupil) for a recording, one per line
// and each line beginning with `name`: its size, the count of pupil samples, their RMS and PV,
// and the means over a grid of 16 x 16 blocks in units of the RMS, the samples outside the pupil
// counted as zero ("NAME blocks/RMS=...").
// Compared with RecordedDifferences and a relative 1e-7, every block mean agrees within 1e-7 of
// the RMS, as it does when every sample does; a changed region moves the mean of its block.
std::string MapRecord(const std::string& name, const double* samples, int32_t width, int32_t height);

// The figures of a picture (pixels 0xAARRGGBB row by row; alpha is left out, as a picture on
// screen is opaque) for a recording: its size and the means of its red, green and blue over a grid
// of 16 x 16 blocks, written to 0.1 ("NAME R block means (within 1.1)=..."). Every mean agrees
// within one level, as it does when every pixel does; a changed label, bar or curve moves the
// means of its blocks by far more.
std::string PictureRecord(const std::string& name, const uint32_t* pixels, int32_t width, int32_t height);

// The figures of a plain .wft text (width, height, the samples row by row, then its header lines)
// for a recording: MapRecord's lines, then each header line after "NAME header: ". A text that is
// no plain .wft gives one line that says so.
std::string WftRecord(const std::string& name, const std::string& wftText);

// RecordedDifferences over a recording of several files, each headed by a line "== NAME": the
// sections of .ini and .wft files (full precision) within a relative 1e-7, the others at their
// printed precision; a section missing or added is a difference too.
std::vector<std::string> RecordedFileDifferences(const std::string& recorded, const std::string& now);

} // namespace orvo::testing
