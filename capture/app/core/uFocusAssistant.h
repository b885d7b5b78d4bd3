#pragma once
// The focus assistant's data without a window: the stars and figures of the last frame measured,
// the HFR history of at most 200 frames, the statistics line and the chart's point positions and
// range. The window detects only while the assistant is on or an autofocus runs.

#include "capture/devices/uFrame.h"
#include "capture/stacking/uStarDetect.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace capture
{

inline constexpr size_t kFocusHistoryCap = 200;

struct TChartPoint
{
    int32_t X = 0;
    int32_t Y = 0;
};

class TFocusAssistant
{
public:
    // Empties the stars and the history and resets the figures (switching on and off).
    void Reset();
    // Detects the stars of a frame (100 stars at 6 sigma) into the list and the figures.
    void Measure(const TQVFrame& frame);
    // Appends the last frame's HFR when it is a number, dropping the oldest beyond 200 values.
    void AppendHistory();

    const TStarArray& Stars() const { return stars_; }
    int32_t Count() const { return count_; }
    double HFR() const { return hfr_; }
    double FWHM() const { return fwhm_; }
    const std::vector<double>& History() const { return history_; }

    // "Stars: %d   HFR %.2f px   FWHM %.2f px", or "Stars: %d   HFR: –" without an HFR.
    std::string StatsText() const;
    // Min and max of the history, widened by 0.05 each side when less than 0.1 apart.
    void ChartRange(double& low, double& high) const;
    // The chart's points in a box at boxLeft whose chart area begins at chartTop (70 high, 260 wide).
    std::vector<TChartPoint> ChartPoints(int32_t boxLeft, int32_t chartTop) const;

    // Test access: a figure set without a detection.
    void SetFigures(int32_t count, double hfr, double fwhm);

private:
    TStarArray stars_;
    int32_t count_ = 0;
    double hfr_ = std::numeric_limits<double>::quiet_NaN();
    double fwhm_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> history_;
};

// The screen radius of a star's circle: round(max(3 x HFR x scale, 4) + pad) (pad = ScalePx(6)).
int32_t FocusStarRadius(double hfr, double scale, int32_t pad);

inline constexpr int32_t kFocusBoxWidth = 260;
inline constexpr int32_t kFocusChartHeight = 70;

} // namespace capture
