// The focus assistant's figures, history and chart geometry.

#include "capture/app/core/uFocusAssistant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace capture
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

void TFocusAssistant::Reset()
{
    stars_.clear();
    history_.clear();
    count_ = 0;
    // NaN stands for "not measured". StatsText and AppendHistory test for it with isfinite,
    // whereas a 0 would show up as a real figure and enter the history.
    hfr_ = kNaN;
    fwhm_ = kNaN;
}

// Replaces the stars and the figures but not the history; the value enters the history only when
// AppendHistory is called afterwards.
void TFocusAssistant::Measure(const TQVFrame& frame)
{
    TStarStats stats;
    stars_ = DetectStars(frame, stats, 100, 6.0);
    count_ = static_cast<int32_t>(stars_.size());
    hfr_ = stats.HFR;
    fwhm_ = stats.FWHM;
}

void TFocusAssistant::SetFigures(int32_t count, double hfr, double fwhm)
{
    count_ = count;
    hfr_ = hfr;
    fwhm_ = fwhm;
}

void TFocusAssistant::AppendHistory()
{
    if (!std::isfinite(hfr_))
        return;
    // Makes room before the new value is added: with 200 values, 200 - 200 + 1 = 1 is dropped from
    // the front.
    if (history_.size() >= kFocusHistoryCap)
        history_.erase(history_.begin(), history_.begin() + static_cast<long>(history_.size() - kFocusHistoryCap + 1));
    history_.push_back(hfr_);
}

std::string TFocusAssistant::StatsText() const
{
    char text[128];
    if (std::isfinite(hfr_))
        std::snprintf(text, sizeof text, "Stars: %d   HFR %.2f px   FWHM %.2f px", count_, hfr_,
                      std::isfinite(fwhm_) ? fwhm_ : 0.0);
    else
        std::snprintf(text, sizeof text, "Stars: %d   HFR: \u2013", count_);
    return text;
}

void TFocusAssistant::ChartRange(double& low, double& high) const
{
    low = 0;
    high = 0;
    if (history_.empty())
        return;
    auto [mn, mx] = std::minmax_element(history_.begin(), history_.end());
    low = *mn;
    high = *mx;
    // Besides giving a flat history some height, this keeps high - low above zero for the division
    // in ChartPoints. Two values of 2.00 give the range 1.95 to 2.05.
    if (high - low < 0.1)
    {
        low -= 0.05;
        high += 0.05;
    }
}

std::vector<TChartPoint> TFocusAssistant::ChartPoints(int32_t boxLeft, int32_t chartTop) const
{
    std::vector<TChartPoint> points;
    const size_t n = history_.size();
    if (n < 2)
        return points;
    double low = 0, high = 0;
    ChartRange(low, high);
    points.reserve(n);
    // Six pixels stay free on each side, which leaves 248 of 260. Five values are then 62 apart,
    // at boxLeft + 6, 68, 130, 192 and 254.
    const double step = static_cast<double>(kFocusBoxWidth - 12) / static_cast<double>(std::max<size_t>(n - 1, 1));
    for (size_t k = 0; k < n; ++k)
    {
        TChartPoint p;
        p.X = boxLeft + 6 + static_cast<int32_t>(std::lround(static_cast<double>(k) * step));
        // Screen y grows downwards, so the lowest HFR lies at chartTop + 64 and the highest at
        // chartTop + 6.
        p.Y = chartTop + kFocusChartHeight - 6 -
              static_cast<int32_t>(std::lround((history_[k] - low) / (high - low) * (kFocusChartHeight - 12)));
        points.push_back(p);
    }
    return points;
}

int32_t FocusStarRadius(double hfr, double scale, int32_t pad)
{
    // An HFR of 2 at scale 0.5 gives 3, is raised to 4 and with a pad of 6 becomes 10. A NaN
    // counts as 0 and so ends at the same minimum, and the cap of 1e6 keeps the rounded result
    // within 32 bits.
    double r = 3 * hfr * scale;
    if (!std::isfinite(r))
        r = 0;
    return static_cast<int32_t>(std::lround(std::min(std::max(r, 4.0), 1e6) + pad));
}

} // namespace capture
