/*
 * Builds the texts and refusal decisions of the window's tools from plain records, without
 * touching a window. The three collimation readouts take one analysis result, fold it into the
 * caller's TCollimSmoothing and format the averaged values. They share its Count, and the Bahtinov
 * and defocus readouts also share Pair[0], so values of one kind blend into another unless Count
 * is 0 at the switch. Master names avoid locale-dependent number formatting, while the readouts go
 * through Printf, which follows the C locale.
 */
#include "capture/app/core/uMainTools.h"

#include "platform/classlib/Paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace capture
{

namespace
{

const char* const kCrLf = "\r\n";

// The format may hold at most three conversions, all for doubles; unused arguments are ignored.
// Text beyond 159 characters is cut.
std::string Printf(const char* format, double a, double b = 0, double c = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// Up to three decimals without trailing zeros, always with a point whatever the locale says.
std::string ExposureText(double seconds)
{
    // Rounding to whole thousandths first lets the rest work on integers: 2.5 gives 2500, hence
    // "2" and "5".
    const long long thousandths = std::llround(std::fabs(seconds) * 1000.0);
    std::string text = (seconds < 0 && thousandths != 0 ? "-" : "") + std::to_string(thousandths / 1000);
    long long fraction = thousandths % 1000;
    if (fraction != 0)
    {
        char digits[4];
        // The zero padding keeps the place value: 0.05 s leaves a fraction of 50, printed as "050"
        // and trimmed to "05", so the result is "0.05" and not "0.5".
        std::snprintf(digits, sizeof digits, "%03lld", fraction);
        std::string f = digits;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return text;
}

} // namespace

std::string MasterFileName(const TMasterName& m)
{
    std::string name = std::string("master_") + (m.Flat ? "flat" : "dark") + "_" + ExposureText(m.Exposure) + "s_g" +
                       std::to_string(m.Gain) + "_bin" + std::to_string(m.Binning) + "_" + std::to_string(m.Width) +
                       "x" + std::to_string(m.Height) + "_" + m.Stamp;
    if (!std::isnan(m.Temperature))
    {
        // A whole number of degrees: no decimal separator whatever the locale is.
        const long long t = std::llround(m.Temperature);
        // Rounding to an integer loses the sign just below zero, so it is put back by hand: -0.4
        // becomes "-0C". Other negatives bring their own minus.
        name += "_" + std::string(t == 0 && m.Temperature < 0 ? "-" : "") + std::to_string(t) + "C";
    }
    return name + ".fits";
}

std::string MasterFilePath(const std::string& captureFolder, const TMasterName& m)
{
    return platform::IncludeTrailingPathDelimiter(captureFolder) + "Masters/" + MasterFileName(m);
}

std::string SignedText(double value)
{
    return (value >= 0 ? "+" : "") + Printf("%.2f", value);
}

std::string FocusDirectionText(double error)
{
    if (std::fabs(error) < 0.1)
        return "in focus";
    return error > 0 ? "focuser to a higher position" : "focuser to a lower position";
}

std::string BahtinovReadout(const TBahtinovResult& r, double sign, TCollimSmoothing& s)
{
    if (!r.Ok)
    {
        // Resetting Count is enough: Smooth ignores the old average while the count is 0, so the
        // next good sample replaces it.
        s.Count = 0;
        return "Not measuring: " + r.Msg;
    }
    // The sign is applied before averaging, so a change of sign during a run is blended in
    // gradually. Errors of 2.0 and then 4.0 average to 2.5.
    const double e = sign * r.FocusError;
    s.Pair[0] = TCollimSmoothing::Smooth(s.Pair[0], e, s.Count);
    ++s.Count;
    return "Focus error " + SignedText(e) + " px" + kCrLf + "average " + SignedText(s.Pair[0]) + " px \u2192 " +
           FocusDirectionText(s.Pair[0]) + kCrLf + Printf("spike spread %.1f\u00b0", r.Spread);
}

std::string TriBahtinovReadout(const TTriBahtinovResult& r, double sign, TCollimSmoothing& s)
{
    if (!r.Ok)
    {
        s.Count = 0;
        return "Not measuring: " + r.Msg;
    }
    for (size_t i = 0; i < 3; ++i)
        s.Sets[i] = TCollimSmoothing::Smooth(s.Sets[i], sign * r.Sets[i].FocusError, s.Count);
    ++s.Count;
    // The mean of the three sets is the focus error; what each set deviates from it is the
    // collimation error. Sets of 1.0, 1.3 and 0.4 give a mean of 0.9 and deviations of +0.1, +0.4
    // and -0.5, so C is named.
    const double t = (s.Sets[0] + s.Sets[1] + s.Sets[2]) / 3.0;
    static const char* const kLetters[3] = {"A", "B", "C"};
    std::string text =
        "Focus (average of sets) " + SignedText(t) + " px \u2192 " + FocusDirectionText(t) + kCrLf + "Sets";
    size_t most = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        text += std::string(" ") + kLetters[i] + " " + SignedText(s.Sets[i] - t);
        // The strict comparison keeps the earlier set on a tie.
        if (std::fabs(s.Sets[i] - t) > std::fabs(s.Sets[most] - t))
            most = i;
    }
    text += std::string(" px") + kCrLf;
    if (std::fabs(s.Sets[most] - t) < 0.15)
        text += "Collimation: the sets match";
    else
        text += std::string("Collimation: set ") + kLetters[most] + " differs the most (" +
                SignedText(s.Sets[most] - t) + " px)";
    return text + kCrLf +
           Printf("spread %.1f / %.1f / %.1f\u00b0", r.Sets[0].Spread, r.Sets[1].Spread, r.Sets[2].Spread);
}

std::string DefocusReadout(const TDefocusResult& r, TCollimSmoothing& s)
{
    if (!r.Ok)
    {
        s.Count = 0;
        return "Not measuring: " + r.Msg;
    }
    s.Pair[0] = TCollimSmoothing::Smooth(s.Pair[0], r.DX, s.Count);
    s.Pair[1] = TCollimSmoothing::Smooth(s.Pair[1], r.DY, s.Count);
    ++s.Count;
    // X and Y are averaged separately and the length is taken afterwards, so scatter in opposite
    // directions cancels out.
    const double o = std::hypot(s.Pair[0], s.Pair[1]);
    // The averaged offset is set against the radius of the current frame; a radius of 0 gives 0 %
    // instead of a division by zero.
    const double pct = r.Outer.R > 0 ? 100.0 * o / r.Outer.R : 0.0;
    return Printf("Shadow offset %.1f px (%.1f %% of radius)", o, pct) + kCrLf + "direction X " +
           SignedText(s.Pair[0]) + ", Y " + SignedText(s.Pair[1]) + " px" + kCrLf +
           Printf("ring r %.1f px, shadow %.0f %%", r.Outer.R, 100.0 * r.Ratio);
}

std::string SensorStartRefusal(const TSensorStartState& s)
{
    if (!s.CameraConnected)
        return "Connect a camera.";
    if (s.VideoStream)
        return "Turn off the video stream in the Imaging section.";
    if (s.Capturing)
        return "Capture is running \u2013 stop it first.";
    if (s.Sequence)
        return "A sequence is running \u2013 stop it first.";
    if (s.Stacking)
        return "Live stack is running \u2013 stop it first.";
    if (s.Calibrating)
        return "Turn off dark/flat calibration: raw data are measured.";
    return {};
}

std::string FilterOffsetLogLine(int32_t steps)
{
    // Unlike SignedText, zero gets no plus here.
    return "Filter focus offset: focuser " + std::string(steps > 0 ? "+" : "") + std::to_string(steps) + " steps";
}

} // namespace capture
