/*
 * Translates between plain text lines and the frames and options of a multi-frame run, and builds
 * the texts that report errors. Frame scripts pass through SplitScriptLine into RunFrameLines,
 * which has a callback add each frame and then lets ApplyFrameModifier change the newest one;
 * MultiFrameFrameLines writes the same keywords back. Options travel as Key=Value lines whose
 * names and units must agree between the writer and the reader. The log functions depend on each
 * other too, since ResultNotesOfLog recognises lines by the prefix that LoadErrorLine puts in
 * front.
 */
#include "roddier/multiframe/MultiFrameLines.h"

#include "framework/runtime/OrvoBatchGuard.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"

#include <algorithm>
#include <cmath>
#include <execinfo.h>
#include <limits>

namespace roddier
{

TScriptLine SplitScriptLine(const std::string& line)
{
    // The added space guarantees that find succeeds, so a bare keyword such as DISABLED yields an
    // empty value. Only the first space separates, which lets file names contain spaces.
    const std::string padded = line + ' ';
    const size_t p = padded.find(' '); // 0-based: the keyword is the p characters before it
    TScriptLine s;
    s.Keyword = platform::UpperCase(platform::Trim(padded.substr(0, p)));
    s.Value = platform::Trim(padded.substr(p + 1));
    return s;
}

// Comma and point both count as the decimal separator, whatever the user's setting: "1,5" and
// "1.5" both give 1.5. Thousands separators are therefore not supported, and "1,234" reads as
// 1.234.
double ParseNumberText(const std::string& text, double fallback)
{
    const char sep = platform::UserDecimalSeparator();
    std::string t = platform::Trim(text);
    for (char& c : t)
        if (c == ',' || c == '.')
            c = sep;
    // The converter of the process's number format: the separator in force is its point.
    for (char& c : t)
        if (c == sep)
            c = '.';
    double v = 0;
    return platform::TryStrToFloat(t, v) ? v : fallback;
}

namespace
{

// A decimal integer after trimming, the fallback otherwise.
int32_t IntegerOr(const std::string& text, int32_t fallback)
{
    int32_t v = 0;
    return platform::TryStrToInt(platform::Trim(text), v) ? v : fallback;
}

} // namespace

// Expects the keyword in upper case, as SplitScriptLine delivers it. The result says whether the
// keyword is known, not whether the frame changed: an unreadable DISC value returns true and
// leaves the diameter alone.
bool ApplyFrameModifier(TRoddierFrame& frame, const TScriptLine& line)
{
    if (line.Keyword == "DEFOCUS")
    {
        const double v = ParseNumberText(line.Value, 0);
        // Zero doubles as the fallback for unreadable text, so neither overwrites a defocus
        // already set. A value of -1.5 is stored as -1.5 signed and 1.5 as magnitude.
        if (v != 0)
        {
            frame.SignedDefocusMm = v;
            frame.DefocusMm = std::abs(v);
        }
    }
    else if (line.Keyword == "PAIR")
        frame.PairId = std::max(0, IntegerOr(line.Value, 0));
    else if (line.Keyword == "DISC")
    {
        const double v = ParseNumberText(line.Value, 0);
        if (v > 0)
            frame.DiscDiameterPx = v;
    }
    else if (line.Keyword == "DISABLED")
        frame.Use = false;
    else
        return false;
    return true;
}

void RunFrameLines(const std::vector<std::string>& lines, TRoddierFrameArray& frames, const TAddFrameFunc& addFrame)
{
    // Starts false so that modifiers ahead of the first INTRA or EXTRA line cannot alter frames
    // that were in the array before the call.
    bool current = false;
    for (const std::string& text : lines)
    {
        const TScriptLine line = SplitScriptLine(text);
        if (line.Keyword == "INTRA" || line.Keyword == "EXTRA")
        {
            const size_t before = frames.size();
            addFrame(line.Keyword == "INTRA" ? TRoddierFrameKind::rfkIntra : TRoddierFrameKind::rfkExtra, line.Value);
            // Growth of the array is the sign that the frame was added, so addFrame has to append
            // to this same array. If the second of two frames fails to load, its DEFOCUS line is
            // skipped instead of landing on the first frame.
            current = frames.size() > before;
        }
        else if (current && !frames.empty())
            ApplyFrameModifier(frames.back(), line);
    }
}

// The INTRA or EXTRA line has to come first, because the modifiers after it apply to the latest
// frame. Unset values, meaning zero or a pair number not above 0, get no line.
std::vector<std::string> MultiFrameFrameLines(const TRoddierFrameArray& frames)
{
    std::vector<std::string> lines;
    for (const TRoddierFrame& f : frames)
    {
        lines.push_back((f.Kind == TRoddierFrameKind::rfkIntra ? "INTRA " : "EXTRA ") + f.FileName);
        if (f.SignedDefocusMm != 0)
            lines.push_back("DEFOCUS " + platform::FloatToStr(f.SignedDefocusMm));
        if (f.PairId > 0)
            lines.push_back("PAIR " + std::to_string(f.PairId));
        if (f.DiscDiameterPx > 0)
            lines.push_back("DISC " + platform::FloatToStr(f.DiscDiameterPx));
        if (!f.Use)
            lines.push_back("DISABLED");
    }
    return lines;
}

namespace
{

std::string Real(double v)
{
    return platform::FormatGeneral(v, 12);
}

std::string Flag(bool b)
{
    return b ? "1" : "0";
}

} // namespace

std::vector<std::string> WriteMultiFrameOptionLines(const TMultiFrameOptions& o)
{
    // Pairing and Registration are written as the numeric enum values, so reordering those enums
    // would change the meaning of lines already stored. The asymmetry threshold is a fraction in
    // the options but a percentage here: 0.05 is written as 5.
    return {std::string("Model=") + (o.Model == TMultiFrameModel::mfmDiffraction ? "DM" : "SOR"),
            "UseRegistration=" + Flag(o.UseRegistration),
            "RotateExtra180=" + Flag(o.RotateExtra180),
            "UseMedian=" + Flag(o.UseMedian),
            "RobustSigma=" + Real(o.RobustSigmaLimit),
            "MinCorrelation=" + Real(o.MinCorrelation),
            "Pairing=" + std::to_string(int32_t(o.PairingMode)),
            "PairToleranceMm=" + Real(o.PairingToleranceMm),
            "Registration=" + std::to_string(int32_t(o.RegistrationMethod)),
            "AutoModel=" + Flag(o.AutoModelByAsymmetry),
            "AsymmetryThresholdPct=" + Real(100 * o.AsymmetryThreshold),
            "RejectInconsistent=" + Flag(o.RejectInconsistentPairs),
            "ResidualWeights=" + Flag(o.CombineWeighting == TCombineWeighting::cwResidual),
            "AllGroups=" + Flag(o.GroupCombination == TGroupCombination::gcAllGroups)};
}

// Applies the lines on top of the options passed in, so a partial list changes only what it names.
// Unknown keys are ignored.
void ReadMultiFrameOptionLines(const std::vector<std::string>& lines, TMultiFrameOptions& o)
{
    // The value of the first line of the key, like the class library's Values[].
    const auto value = [&lines](const char* key, std::string& v)
    {
        for (const std::string& line : lines)
        {
            const size_t eq = line.find('=');
            // The key matches in any case, but the text before the equals sign is not trimmed, so
            // a space there prevents the match.
            if (eq != std::string::npos && platform::SameText(line.substr(0, eq), key))
            {
                v = platform::Trim(line.substr(eq + 1));
                return true;
            }
        }
        return false;
    };
    const auto flag = [&value](const char* key, bool& target)
    {
        std::string v;
        if (value(key, v))
            target = v == "1";
    };
    // A real or an integer is limited only when its key is present: an absent key keeps the
    // current option as it is.
    const auto real = [&value](const char* key, double& target, double lo, double hi)
    {
        std::string v;
        // An unreadable number leaves the option untouched, while a readable one is pulled into
        // the range: a MinCorrelation of 3 becomes 1.
        double d = 0;
        if (value(key, v) && platform::TryStrToFloat(v, d))
            target = std::clamp(d, lo, hi);
    };
    const auto integer = [&value](const char* key, int32_t current, int32_t lo, int32_t hi)
    {
        std::string v;
        // The limits keep the casts to the enums below within 0 to 2. A value of 7 becomes 2, and
        // unreadable text falls back to the current value.
        return value(key, v) ? std::clamp(IntegerOr(v, current), lo, hi) : current;
    };
    constexpr double kHuge = std::numeric_limits<double>::max();
    std::string v;
    if (value("Model", v))
        o.Model = platform::SameText(v, "DM") ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR;
    flag("UseRegistration", o.UseRegistration);
    flag("RotateExtra180", o.RotateExtra180);
    flag("UseMedian", o.UseMedian);
    real("RobustSigma", o.RobustSigmaLimit, 0.1, kHuge);
    real("MinCorrelation", o.MinCorrelation, -1.0, 1.0);
    o.PairingMode = TPairingMode(integer("Pairing", int32_t(o.PairingMode), 0, 2));
    real("PairToleranceMm", o.PairingToleranceMm, 0.0, kHuge);
    o.RegistrationMethod = TRegistrationMethod(integer("Registration", int32_t(o.RegistrationMethod), 0, 2));
    flag("AutoModel", o.AutoModelByAsymmetry);
    double pct = 100 * o.AsymmetryThreshold;
    // Turns the percentage back into a fraction, so 5 becomes 0.05 and a negative entry becomes 0.
    if (value("AsymmetryThresholdPct", v) && platform::TryStrToFloat(v, pct))
        o.AsymmetryThreshold = std::max(0.0, pct / 100);
    flag("RejectInconsistent", o.RejectInconsistentPairs);
    if (value("ResidualWeights", v))
        o.CombineWeighting = v == "1" ? TCombineWeighting::cwResidual : TCombineWeighting::cwEqual;
    if (value("AllGroups", v))
        o.GroupCombination = v == "1" ? TGroupCombination::gcAllGroups : TGroupCombination::gcConsistentGroupsOnly;
}

std::string LoadErrorLine(const std::string& path, const std::string& message)
{
    return std::string(kLoadErrorPrefix) + " " + path + ": " + message;
}

std::string ResultNotesOfLog(const std::vector<std::string>& log)
{
    std::string notes;
    for (const std::string& line : log)
        if (line.compare(0, 10, kLoadErrorPrefix) == 0)
        {
            if (!notes.empty())
                notes += " | ";
            notes += "image not loaded:" + line.substr(10); // from the 11th character on
        }
    return notes;
}

// Joins the whole log into one line. An empty entry in the middle still gets its separator, so
// "a", "" and "b" become "a |  | b".
std::string JobErrorOfLog(const std::vector<std::string>& log)
{
    // The list's text as the Windows build reads it: every entry ended by CR LF.
    std::string text;
    for (const std::string& line : log)
        text += line + "\r\n";
    // Trimming first removes the final line end, so the result has no trailing separator, and a
    // log of blank lines counts as empty.
    text = platform::Trim(text);
    if (text.empty())
        return "MultiFrame: no result";
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i)
        if (text.compare(i, 2, "\r\n") == 0)
        {
            joined += " | ";
            // Skips the LF of the pair just replaced.
            ++i;
        }
        else
            joined += text[i];
    return joined;
}

std::string AfterRemoveLine(int32_t n, int32_t frames, int32_t gridRows, const std::string& row1File)
{
    return platform::Format("after REMOVE %d: %d frames, grid rows %d, row 1 file \"%s\"",
                            {n, frames, gridRows, row1File});
}

// Returns the message line followed by at least one stack line. The stack is that of this call,
// not of the throw, so it is meant to be called where the exception is caught.
std::vector<std::string> ExceptionLogLines(const std::string& prefix, std::exception_ptr exception, int32_t maxFrames)
{
    std::string message = framework::ExceptionMessageLine(exception);
    const std::string lead = "unexpected error: ";
    // Drops the general lead so that the caller's own prefix is followed directly by the message.
    if (message.compare(0, lead.size(), lead) == 0)
        message.erase(0, lead.size());
    std::vector<std::string> lines{prefix + message};
    void* frames[64];
    const int n = backtrace(frames, 64);
    // Frame 0 is this function; the caller's frame is where the exception was caught.
    for (int i = 1; i < n && int32_t(lines.size()) <= std::max(1, maxFrames); ++i)
    {
        const std::string frame = framework::BackTraceLine(uintptr_t(frames[i]));
        lines.push_back((i == 1 ? "  at " : "  ") + platform::Trim(frame));
    }
    // Keeps the shape of message plus stack line when backtrace supplies no caller.
    if (lines.size() == 1)
        lines.push_back("  at $0000000000000000");
    return lines;
}

} // namespace roddier
