#pragma once
// The histogram painter's numbers without a window: the display range (the zoom axis by the
// 99.95 % point with its floor of 16), the log column values of a count array with a channel shift,
// their heights, the transfer curve and the statistics line. The painter only draws these.

#include "capture/pipeline/uStretch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

inline constexpr int32_t kHistTextBand = 18; // free pixels at the top for the statistics line

// The full scale, or with zoom min(full scale, max(16, round(1.25 x i))) at the first level i where
// the running count reaches 99.95 % of the pixels.
int32_t HistogramDisplayRange(const std::vector<uint32_t>& counts, int64_t total, int32_t fullScale, bool zoom);

// ln(1 + sum) of the counts of each of `width` columns over 0..range, shifted right by
// round(shift x fullScale) levels.
std::vector<double> HistogramColumnValues(const std::vector<uint32_t>& counts, double shift, int32_t fullScale,
                                          int32_t range, int32_t width);
// The y of a value in a box of `height` pixels (vmax at least 1).
int32_t HistogramColumnY(double value, double vmax, int32_t height);
// The transfer curve's y per column through an 8-bit table, shifted like the channel.
std::vector<int32_t> TransferCurveY(const TByteLUT& table, double shift, int32_t fullScale, int32_t range,
                                    int32_t width, int32_t height);
// "min %d  max %d  mean %.1f  median %d   (axis 0–%d)", with "R: ", "G: " or "B: " before it for
// one channel (channel 1..3; 0 for all or mono).
std::string HistogramStatsText(const THistogram& histogram, int32_t channel, int32_t range);

} // namespace capture
