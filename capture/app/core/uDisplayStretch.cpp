// The display stretch state, its undo text, the automatic levels and the preview render.

#include "capture/app/core/uDisplayStretch.h"

#include "capture/pipeline/uDebayer.h"
#include "services/OrvoUndo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace capture
{

namespace
{

std::string ParamsText(const TStretchParams& p)
{
    char text[128];
    // At %.10g a number takes at most 17 characters, as in -1.234567891e-308, so four of them and
    // three separators need 71 and fit the buffer.
    std::snprintf(text, sizeof text, "%.10g;%.10g;%.10g;%.10g", p.Black, p.Midtone, p.White, p.Offset);
    return text;
}

// Four finite numbers separated by ';' (with a point as decimal separator), else the default.
TStretchParams ParseParams(const std::string& text)
{
    double v[4] = {};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i)
    {
        size_t end = text.find(';', pos);
        std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        char* stop = nullptr;
        v[i] = std::strtod(part.c_str(), &stop);
        // strtod stops at the first character it can't use, so "0.5x" is caught by *stop and "x"
        // by stop still being at the start. It also accepts "nan" and "inf", which isfinite turns
        // away. One bad number discards all four, so a stretch is never half restored.
        if (part.empty() || stop == part.c_str() || *stop != '\0' || !std::isfinite(v[i]))
            return DefaultStretchParams();
        if (i < 3 && end == std::string::npos)
            return DefaultStretchParams();
        // After a fourth number without a separator, end is npos and pos wraps to 0, but the loop
        // is over and pos isn't read again. Text after a fourth separator is ignored:
        // "0;0.5;1;0;9" gives the first four numbers.
        pos = end + 1;
    }
    TStretchParams p;
    p.Black = v[0];
    p.Midtone = v[1];
    p.White = v[2];
    p.Offset = v[3];
    return p;
}

bool AnyShift(const TColorLevels& levels)
{
    return std::any_of(levels.begin(), levels.end(), [](const TStretchParams& p) { return p.Offset != 0; });
}

} // namespace

// EditedChannel isn't part of the text, so restoring a state leaves the choice of the edited
// channel alone.
std::string ViewStateText(const TDisplayState& state)
{
    // Names and values are paired by index. A new entry needs the same place in both lists and a
    // matching read in RestoreViewState.
    std::vector<std::string> names = {"s", "l0", "l1", "l2", "auto", "bal", "balm"};
    std::vector<std::string> values = {ParamsText(state.Master),         ParamsText(state.Levels[0]),
                                       ParamsText(state.Levels[1]),      ParamsText(state.Levels[2]),
                                       state.Auto ? "1" : "0",           state.Balance ? "1" : "0",
                                       std::to_string(state.BalanceMode)};
    if (!state.Enh.empty())
    {
        names.push_back("enh");
        values.push_back(state.Enh);
    }
    std::string text;
    suite::EncodeViewState(text, names, values);
    return text;
}

void RestoreViewState(const std::string& text, TDisplayState& state)
{
    std::string value;
    suite::ViewStateValue(value, text, "s");
    state.Master = ParseParams(value);
    for (int c = 0; c < 3; ++c)
    {
        suite::ViewStateValue(value, text, "l" + std::to_string(c));
        state.Levels[c] = ParseParams(value);
    }
    suite::ViewStateValue(value, text, "auto");
    state.Auto = value == "1";
    suite::ViewStateValue(value, text, "bal");
    state.Balance = value == "1";
    suite::ViewStateValue(value, text, "balm");
    char* stop = nullptr;
    long mode = std::strtol(value.c_str(), &stop, 10);
    // Text that isn't a whole number gives bmStar, while a number out of range moves to the
    // nearest mode: "7" becomes 2 (bmOff) and "-1" becomes 0 (bmBackground).
    state.BalanceMode = value.empty() || *stop != '\0' ? bmStar : static_cast<int32_t>(std::clamp(mode, 0L, 2L));
    suite::ViewStateValue(state.Enh, text, "enh");
}

TStretchParams ComputeAutoStretch(const TDisplayState& state, const THistogram& histogram)
{
    // A balance check that is on counts only while the mode isn't bmOff. A shift in any channel
    // counts by itself, even with the balance off.
    if (histogram.Channels == 3 && ((state.Balance && state.BalanceMode != bmOff) || AnyShift(state.Levels)))
    {
        // Channel 1 is green. Its shift moves black and white by the same amount and leaves the
        // midtone, so the width of the stretch is kept: with a shift of 0.02, black 0.10 and white
        // 0.60 become 0.12 and 0.62.
        TStretchParams p = AutoStretchChannel(histogram, 1, 0.25, -2.8);
        p.Black += state.Levels[1].Offset;
        p.White += state.Levels[1].Offset;
        return p;
    }
    return AutoStretch(histogram, 0.25, -2.8);
}

TColorLevels ComputeColorLevels(const TDisplayState& state, const TQVFrame* frame, const THistogram& histogram)
{
    // Tested before the frame, so that bmOff clears the levels even when there is no frame yet.
    if (state.BalanceMode == bmOff)
        return DefaultColorLevels();
    // Without a frame or three channels there is nothing to measure, and the levels already set
    // are returned unchanged.
    if (!frame || histogram.Channels != 3)
        return state.Levels;
    if (state.BalanceMode == bmBackground)
        return ChannelOffsetsFromHistogram(histogram, DefaultColorLevels());
    return AutoWhiteBalance(*frame, histogram);
}

TStretchParams EditedStretch(const TDisplayState& state)
{
    // Channel 1 is Levels[0], and a value outside 1..3 falls back to the master. SetEditedStretch
    // must keep the same mapping, or an edit would be written to a different stretch than the one
    // shown.
    if (state.EditedChannel >= 1 && state.EditedChannel <= 3)
        return state.Levels[state.EditedChannel - 1];
    return state.Master;
}

void SetEditedStretch(TDisplayState& state, const TStretchParams& params)
{
    if (state.EditedChannel >= 1 && state.EditedChannel <= 3)
        state.Levels[state.EditedChannel - 1] = params;
    else
        state.Master = params;
}

std::string StretchLabelText(const TDisplayState& state)
{
    const TStretchParams p = EditedStretch(state);
    char text[96];
    std::snprintf(text, sizeof text, "B %.4f  M %.4f  W %.3f", p.Black, p.Midtone, p.White);
    return text;
}

std::string ShiftLabelText(const TDisplayState& state, const THistogram& histogram)
{
    // The shift is a fraction of full scale: 0.01 with a MaxADU of 65535 is 655.35 and shows as
    // 655.
    auto adu = [&](int c) { return static_cast<int>(std::lround(state.Levels[c].Offset * histogram.MaxADU)); };
    char text[96];
    std::snprintf(text, sizeof text, "Shift R %d  G %d  B %d ADU", adu(0), adu(1), adu(2));
    return text;
}

bool RenderPreviewBitmap(const TQVFrame& frame, const TDisplayState& state, const THistogram& histogram,
                         const TRenderOptions& options, TQVFrame& work, TRgbLUT& luts, TBitmap32& bitmap)
{
    // Checked before work, luts or the bitmap are written, so a refused frame leaves the last
    // picture in place.
    if (frame.Width <= 0 || frame.Height <= 0)
        return false;
    const TColorLevels levels = histogram.Channels == 3 ? state.Levels : DefaultColorLevels();
    // The lower limit of 1 keeps a frame with a MaxValue of 0 from building its table over an
    // empty range.
    BuildRgbLut(state.Master, levels, std::max(1, frame.MaxValue), luts);
    if (options.Debayer && options.Bilinear && frame.IsBayer())
    {
        // The interpolated colour frame goes into work, so the render below is told not to debayer
        // again. In the other branch RenderFrame gets the raw frame and does the fast debayer
        // itself if asked.
        DebayerBilinear(frame, work);
        RenderFrame(work, luts, false, bitmap);
    }
    else
        RenderFrame(frame, luts, options.Debayer, bitmap);
    // Runs last because it changes the finished bitmap; the stretch tables and the frame keep
    // their colours.
    if (options.NightRed)
        DesaturateBitmap(bitmap);
    return true;
}

} // namespace capture
