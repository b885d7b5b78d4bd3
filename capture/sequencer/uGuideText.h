#pragma once
// The guide panel's texts and chart geometry, Qt-free: the state shown for the guider's
// application state, the RMS text in pixels or arc seconds, and where a guide step goes on the
// chart.

#include "capture/sequencer/uPhd2Client.h"

#include <cstdint>
#include <string>

namespace capture
{

// "not connected" while disconnected; else the display text of AppState (unknown states as they
// stand), with ", settling…" while settling.
std::string GuideStateText(const TPhd2Status& status);
// An en dash while the RMS is unknown; "RA %.2f″, Dec %.2f″" with a known pixel scale, else
// "RA %.2f px, Dec %.2f px".
std::string GuideRmsText(const TPhd2Status& status);

// The chart: sample i of n (the newest at the right edge) on a box of width w and height h,
// with the scale k of the largest error among the samples (at least 2 pixels).
double GuideChartScale(const TPhd2Samples& samples, int32_t height);
int32_t GuideChartX(int32_t i, int32_t n, int32_t width);
int32_t GuideChartY(double value, double k, int32_t height);

} // namespace capture
