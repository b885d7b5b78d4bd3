/*
 * Turns a status snapshot and guide samples into display strings and chart pixels, keeping no
 * state. GuideChartScale must run first over the samples to be drawn, because its factor is the k
 * that GuideChartY multiplies each error by.
 */
#include "capture/sequencer/uGuideText.h"

#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>

namespace capture
{

std::string GuideStateText(const TPhd2Status& status)
{
    if (!status.Connected)
        return "not connected";
    const std::string& a = status.AppState;
    std::string text = a;
    if (a == "Stopped")
        text = "stopped";
    else if (a == "Selected")
        text = "star selected";
    else if (a == "Calibrating")
        text = "calibrating\u2026";
    else if (a == "Guiding")
        text = "guiding";
    else if (a == "LostLock")
        text = "star lost!";
    else if (a == "Paused")
        text = "paused";
    else if (a == "Looping")
        text = "looping exposures";
    if (status.Settling)
        text += ", settling\u2026";
    return text;
}

std::string GuideRmsText(const TPhd2Status& status)
{
    // RmsRA speaks for both axes, because ComputeRms makes both NaN together.
    if (std::isnan(status.RmsRA))
        return "\u2013";
    if (status.PixelScale > 0)
        return platform::Format("RA %.2f\u2033, Dec %.2f\u2033",
                                {status.RmsRA * status.PixelScale, status.RmsDec * status.PixelScale});
    return platform::Format("RA %.2f px, Dec %.2f px", {status.RmsRA, status.RmsDec});
}

double GuideChartScale(const TPhd2Samples& samples, int32_t height)
{
    double m = 2;
    for (const TPhd2Sample& s : samples)
    {
        if (std::isfinite(s.RA))
            m = std::max(m, std::fabs(s.RA));
        if (std::isfinite(s.Dec))
            m = std::max(m, std::fabs(s.Dec));
    }
    // Height 100 and a largest error of 4 give (50 - 2) / 4 = 12; the 2 keeps peaks off the
    // border.
    return (height * 0.5 - 2) / m;
}

int32_t GuideChartX(int32_t i, int32_t n, int32_t width)
{
    // With n = 30, sample 0 takes slot 90 of 0..119 and sample 29 the last pixel column.
    return (i - n + 120) * (width - 1) / 119;
}

int32_t GuideChartY(double value, double k, int32_t height)
{
    const int32_t mid = height / 2;
    double v = value * k;
    if (std::isnan(v))
        v = 0;
    // Clamped before rounding, so an infinite value still fits the integer; subtracted because y
    // grows downwards.
    return mid - int32_t(std::lround(std::min(height / 2.0, std::max(v, -height / 2.0))));
}

} // namespace capture
