/*
 * Turns the figures and options of live and file stacks into status lines, log lines and file
 * names, and makes the small decisions that go with them. The functions keep no state and work
 * from their arguments. File names are joined from an object part, a stack part and a time, with
 * SanitizeFileName applied to the finished name. PlanColorSequence maps wheel slots to colour
 * channels, and EnhanceSettingsOf turns raw control positions into limited settings.
 */
#include "capture/app/core/uStackTexts.h"

#include "capture/pipeline/uCaptureSession.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>

namespace capture
{

using platform::Format;

namespace
{

std::string ColorsLine(const TRGBShift& s)
{
    return Format("Colors: R %.1f, %.1f / B %.1f, %.1f px", {s.RX, s.RY, s.BX, s.BY});
}

// A finite value inside lo..hi; NaN becomes lo's side nearest zero.
double Clamped(double v, double lo, double hi)
{
    // Infinities take this way too, so +inf ends at 0 in the range -10..10 and not at 10.
    // std::clamp alone would pass NaN through, since its comparisons with NaN are false.
    if (!std::isfinite(v))
        return std::clamp(0.0, lo, hi);
    return std::clamp(v, lo, hi);
}

} // namespace

std::vector<std::string> RunningStackLines(const TStackStatusInput& in)
{
    const TStackStatus& s = in.Status;
    std::vector<std::string> lines;
    lines.push_back(Format("Frames %d (%.1f s)", {s.Stacked, s.TotalExposure}));
    lines.push_back(Format("rejected %d, dropped %d", {s.Rejected, s.Dropped}));
    const bool frames = s.Stacked > 0;
    if (in.Planet)
    {
        if (frames)
        {
            // Weight is treated as a fraction here, 0.85 showing as 85 %; the other branch below
            // prints the same field as a plain factor.
            lines.push_back(Format("quality of the last %.0f %% of the best", {100.0 * s.Weight}));
            lines.push_back(Format("shift %.1f, %.1f px", {s.TX, s.TY}));
        }
        else
            lines.push_back("selecting the reference\u2026");
        if (frames && in.Points > 0)
            lines.push_back(Format("AP: %d of %d points, local shift %.2f px", {s.Pairs, in.Points, in.MeanShift}));
        if (in.Shift.Ok)
            lines.push_back(ColorsLine(in.Shift));
        // The planetary list ends here; Status.Text and the lines on rotation, FWHM, clipping,
        // background and gradient appear only for the other stack.
        return lines;
    }
    if (frames)
    {
        lines.push_back(Format("shift %.1f, %.1f  rot %.2f\u00b0", {s.TX, s.TY, s.Rotation}));
        lines.push_back(Format("FWHM %.2f (ref %.2f)", {s.Fwhm, s.RefFwhm}));
        if (in.Weighting != 0)
            lines.push_back(Format("weight of the last frame %.2f", {s.Weight}));
        // The line stays after clipping is switched off as long as the total already counts
        // rejected pixels.
        if (in.SigmaClip || s.RejectedPixelsTotal > 0)
            lines.push_back(Format("\u03c3-clip: %d px (%.2f %%), total %d",
                                   {s.RejectedPixels, s.RejectedPercent, s.RejectedPixelsTotal}));
        // A smaller offset would print as 0 ADU.
        if (std::fabs(s.BackgroundOffset) >= 0.5)
            lines.push_back(Format("background vs. reference: %.0f ADU", {s.BackgroundOffset}) +
                            (in.Normalize ? " (matched)" : ""));
        if (in.GradientDegree > 0)
            lines.push_back(Format("gradient: range %.0f ADU (tiles %d)", {s.GradientRange, s.GradientTiles}));
    }
    if (in.Shift.Ok)
        lines.push_back(ColorsLine(in.Shift));
    if (!s.Text.empty())
        lines.push_back(s.Text);
    return lines;
}

std::string IdleStackText(bool hasFileResult, const std::string& title, int32_t width, int32_t height)
{
    std::string text = "Stack not running.";
    if (hasFileResult)
        text += "\r\n" + Format("%s %d \u00d7 %d: can be saved, exported and solved.", {title, width, height});
    return text;
}

std::string PlanetStartLine(int32_t keepPct, bool pointsOn, int32_t pointSize, int32_t bestPerPoint)
{
    std::string points;
    // With 48 px and 100 % per point the line ends in "multi-point alignment of 48 px."; the
    // selection part is added only below 100.
    if (pointsOn)
        points = Format(", multi-point alignment of %d px", {pointSize}) +
                 (bestPerPoint < 100 ? Format(", in each point the best %d %% (selection per AP)", {bestPerPoint})
                                     : std::string());
    return Format("Planet stack started: best %d %% of frames, reference from the first ten%s.", {keepPct, points});
}

std::string ExposureNamePart(double seconds)
{
    // 2.5 becomes "2.5s" and 10 becomes "10s"; NaN and infinities are written as "0s".
    return platform::FormatFloat("0.###", std::isfinite(seconds) ? seconds : 0.0) + "s";
}

std::string ObjectNamePart(const std::string& object)
{
    return object.empty() ? std::string("Capture") : object;
}

std::string LiveStackFileName(const std::string& object, int32_t frames, double exposure, const std::string& time)
{
    // The joined name is sanitized as a whole, so characters from the object and the time are
    // covered as well. M42 with 20 frames of 2.5 s and the time T gives "M42_stack_20x2.5s_T".
    return SanitizeFileName(
        Format("%s_stack_%dx%s_%s", {ObjectNamePart(object), frames, ExposureNamePart(exposure), time}));
}

std::string LiveStackExportName(const std::string& object, int32_t frames, const std::string& time)
{
    return SanitizeFileName(Format("%s_stack_%dx_%s", {ObjectNamePart(object), frames, time}));
}

std::string FileStackFileName(const std::string& object, const std::string& base, const std::string& time)
{
    return SanitizeFileName(Format("%s_%s_%s", {ObjectNamePart(object), base, time}));
}

std::string FileStackTitle(TFileStackMode mode)
{
    switch (mode)
    {
    case TFileStackMode::fmMono:
        return "Mono stack from files";
    case TFileStackMode::fmPlanet:
        return "Planetary stack from files";
    case TFileStackMode::fmColor:
        break;
    }
    return "Color from files";
}

std::string FileStackBaseName(TFileStackMode mode, const std::string& name)
{
    switch (mode)
    {
    case TFileStackMode::fmColor:
        return "LRGB";
    case TFileStackMode::fmPlanet:
        return "planet";
    case TFileStackMode::fmMono:
        break;
    }
    // A mono stack named Ha gives "Ha_stack".
    return name.empty() ? std::string("stack") : name + "_stack";
}

std::string FileStackFilter(TFileStackMode mode, const std::string& name)
{
    if (mode == TFileStackMode::fmColor)
        return "LRGB";
    return mode == TFileStackMode::fmMono ? name : std::string();
}

TColorSequence PlanColorSequence(const std::vector<std::string>& filterNames)
{
    // Indexed by channel, with L, R, G, B as 0..3; -1 marks a channel without a slot.
    std::array<int32_t, 4> slotOf{-1, -1, -1, -1};
    // From the last slot to the first, so that the lowest matching slot wins.
    for (int32_t slot = int32_t(filterNames.size()) - 1; slot >= 0; --slot)
    {
        TColorChannel channel;
        if (ChannelOfFilterName(filterNames[size_t(slot)], channel))
            slotOf[size_t(channel)] = slot;
    }
    TColorSequence seq;
    // L (index 0) is optional, and without it the sequence is RGB. If one of the others is
    // missing, the record goes back with Ok false and empty lists.
    if (slotOf[1] < 0 || slotOf[2] < 0 || slotOf[3] < 0)
        return seq;
    seq.Ok = true;
    // Walking the channels and not the wheel fixes the order, and pushing to both lists together
    // keeps Slots[i] paired with Channels[i]. A wheel with R, G, B and L in slots 0 to 3 gives the
    // slots 3, 0, 1, 2 and the name "LRGB".
    for (TColorChannel channel : kColorChannels)
    {
        const int32_t slot = slotOf[size_t(channel)];
        if (slot < 0)
            continue;
        seq.Slots.push_back(slot);
        seq.Channels.push_back(channel);
        seq.Set.set(size_t(channel));
        seq.Name += ColorStackChannelName(channel);
    }
    return seq;
}

std::string ColorCountsText(const std::array<int32_t, 4>& counts)
{
    std::string text;
    for (TColorChannel channel : kColorChannels)
        text += Format("%s %d   ", {ColorStackChannelName(channel), counts[size_t(channel)]});
    return platform::Trim(text);
}

int32_t NextPromptChannel(int32_t index)
{
    // The remainder leads B (3) back to R (1), and L (0) also goes to 1, so L is never the answer.
    // Values outside 0..3 count as the nearest end.
    return (std::clamp(index, 0, 3) % 3) + 1;
}

std::string EnhanceStateValue(const std::array<int32_t, 3>& sharpen, int32_t halo, bool align, double rx, double ry,
                              double bx, double by)
{
    // The raw control values in a fixed order of nine fields; limits are applied only in
    // EnhanceSettingsOf.
    return Format("%d;%d;%d;%d;%d;%g;%g;%g;%g",
                  {sharpen[0], sharpen[1], sharpen[2], halo, align ? 1 : 0, rx, ry, bx, by});
}

TEnhanceSettings EnhanceSettingsOf(const std::array<int32_t, 3>& sharpen, int32_t halo, bool align, double rx,
                                   double ry, double bx, double by)
{
    TEnhanceSettings s;
    // Positions 0..100 become strengths 0.0..10.0: 35 gives 3.5, while 140 is first cut to 100 and
    // gives 10.
    for (size_t i = 0; i < 3; ++i)
        s.Sharpen[i] = std::clamp(sharpen[i], 0, 100) / 10.0;
    s.AutoAlign = align;
    s.HaloPct = std::clamp(halo, 0, 100);
    // Shifts are limited to 10 either way, and a NaN shift becomes 0.
    s.ShiftRX = Clamped(rx, -10, 10);
    s.ShiftRY = Clamped(ry, -10, 10);
    s.ShiftBX = Clamped(bx, -10, 10);
    s.ShiftBY = Clamped(by, -10, 10);
    return s;
}

std::string ExportExtension(int32_t filterIndex)
{
    // The entry number alone decides: 2 and 5 give TIFF, and other values, also those outside the
    // list, give PNG.
    return filterIndex == 2 || filterIndex == 5 ? ".tif" : ".png";
}

std::string ReplaceExtension(const std::string& fileName, const std::string& extension)
{
    return platform::ChangeFileExt(fileName, extension);
}

std::string StackStoppedLine(const TStackStatus& status)
{
    return Format("Live stack stopped: %d frames (%.1f s), rejected %d, dropped %d",
                  {status.Stacked, status.TotalExposure, status.Rejected, status.Dropped});
}

} // namespace capture
