#pragma once
// The two text forms that carry a multi-frame setup in a set file, and the texts of the window's
// unattended runs, Qt-free so that tests and the fuzzer reach them without a window:
//
// - frame lines: "KEYWORD value" statements; an INTRA or EXTRA line starts a frame, the DEFOCUS,
//   PAIR, DISC and DISABLED lines after it modify that frame;
// - option lines: key=value lines of 14 options, numbers with a point;
// - the log of an unattended run, its job error and result notes, and the exception lines.
//
// Keywords and values are split at the first blank; positions in the comments are 1-based as
// the set files' documentation counts them.

#include "roddier/multiframe/MultiFrameUnit.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

// A line of a frame list or a test file split at its first blank (a blank appended first): the
// keyword is the first p - 1 characters, trimmed and upper-cased, the value everything after
// position p, trimmed. A line that begins with a blank has an empty keyword.
struct TScriptLine
{
    std::string Keyword;
    std::string Value;
};
TScriptLine SplitScriptLine(const std::string& line);

// A number of an edit or a frame line: trimmed, every "," and "." made the user's decimal
// separator, then converted; the fallback when that fails. Either separator is thus accepted.
double ParseNumberText(const std::string& text, double fallback);

// DEFOCUS, PAIR, DISC or DISABLED applied to a frame; false (frame unchanged) for any other
// keyword. DEFOCUS: a non-zero number sets SignedDefocusMm and DefocusMm = |number|; PAIR:
// max(0, integer), 0 for a text that is no integer; DISC: stored when greater than 0; DISABLED:
// Use false.
bool ApplyFrameModifier(TRoddierFrame& frame, const TScriptLine& line);

// Adds one frame of the kind from the file; true when the list grew. The window loads the image;
// tests and the fuzzer add frames without one.
using TAddFrameFunc = std::function<bool(TRoddierFrameKind kind, const std::string& path)>;
// The frame lines in order: INTRA and EXTRA through `addFrame`; any other keyword modifies the
// last frame of the list, but only while the frame line before it loaded. Modifier lines before
// the first frame, after a frame that did not load, and unknown keywords are ignored.
void RunFrameLines(const std::vector<std::string>& lines, TRoddierFrameArray& frames, const TAddFrameFunc& addFrame);

// The frame lines of a series as the main window writes them back after a result: per frame in
// table order "INTRA " / "EXTRA " + the file; "DEFOCUS " + SignedDefocusMm when not 0; "PAIR " +
// PairId when above 0; "DISC " + DiscDiameterPx when above 0; "DISABLED" when not used. Numbers
// in the general format with 15 significant digits and a point.
std::vector<std::string> MultiFrameFrameLines(const TRoddierFrameArray& frames);

// The 14 option lines, in this order: Model, UseRegistration, RotateExtra180, UseMedian,
// RobustSigma, MinCorrelation, Pairing, PairToleranceMm, Registration, AutoModel,
// AsymmetryThresholdPct, RejectInconsistent, ResidualWeights, AllGroups. Reals in the general
// format with 12 significant digits and a point, flags 1 or 0.
std::vector<std::string> WriteMultiFrameOptionLines(const TMultiFrameOptions& options);
// Only the keys present change the options (matched in any letter case, the first line of a key
// counts, other keys ignored): a flag is true only for the trimmed value "1"; a real that does
// not convert (point only) and an integer that does not convert keep the option; the values are
// then limited as the options allow (never rejected).
void ReadMultiFrameOptionLines(const std::vector<std::string>& lines, TMultiFrameOptions& options);

// The log lines of an unattended run that name a frame file that did not load begin with this.
inline constexpr const char* kLoadErrorPrefix = "LOAD ERROR";
// "LOAD ERROR " + path + ": " + message.
std::string LoadErrorLine(const std::string& path, const std::string& message);
// "image not loaded:" + the rest of every LOAD ERROR line from its 11th character, joined by " | ".
std::string ResultNotesOfLog(const std::vector<std::string>& log);
// The log's text trimmed, its entries (and any CR LF inside them) joined by " | ";
// "MultiFrame: no result" when nothing remains.
std::string JobErrorOfLog(const std::vector<std::string>& log);
// Format("after REMOVE %d: %d frames, grid rows %d, row 1 file \"%s\"").
std::string AfterRemoveLine(int32_t n, int32_t frames, int32_t gridRows, const std::string& row1File);

// The lines of an exception caught in an unattended run: prefix + the class name + ": " + the
// message, "  at " + the first frame of the call stack at the catch, then "  " + every further
// frame (at most `maxFrames` in all).
std::vector<std::string> ExceptionLogLines(const std::string& prefix, std::exception_ptr exception,
                                           int32_t maxFrames = 16);

} // namespace roddier
