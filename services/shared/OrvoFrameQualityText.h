#pragma once
// The quality of one job image and the uses of a job image, with the text forms that the job
// file stores. Kept apart from the measurement so that the job model can hold them.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace suite
{

struct TOrvoFrameQuality
{
    bool Valid = false; // measured, or read from a text that held a quality
    int32_t Stars = 0;
    double Hfr = std::numeric_limits<double>::quiet_NaN();   // median half-flux radius, pixels
    double Fwhm = std::numeric_limits<double>::quiet_NaN();  // median FWHM, pixels
    double Ecc = std::numeric_limits<double>::quiet_NaN();   // median eccentricity, 0..1
    double Sharp = std::numeric_limits<double>::quiet_NaN(); // sharpness measure
    double Bg = std::numeric_limits<double>::quiet_NaN();
    double Noise = std::numeric_limits<double>::quiet_NaN(); // standard deviation of one pixel
    double Peak = std::numeric_limits<double>::quiet_NaN();
    double Sat = std::numeric_limits<double>::quiet_NaN();   // fraction of saturated pixels
    double Score = std::numeric_limits<double>::quiet_NaN(); // relative score within a group
};

using TOrvoFrameQualities = std::vector<TOrvoFrameQuality>;

TOrvoFrameQuality DefaultFrameQuality();

// "Stars=%d;Hfr=...;...;Score=..." with 7 significant digits; empty for a quality not Valid.
std::string FrameQualityToText(const TOrvoFrameQuality& Quality);
// Reads what FrameQualityToText writes; unknown keys are ignored, unreadable values are NaN.
TOrvoFrameQuality FrameQualityFromText(std::string_view Text);

enum class TOrvoImageUse
{
    oiuUsed,
    oiuReference,
    oiuRejectedQuality,
    oiuRejectedManual,
    oiuStacked
};

std::string ImageUseText(TOrvoImageUse Use);
// Case-blind; anything unknown is oiuUsed.
TOrvoImageUse ImageUseFromText(std::string_view Text);

} // namespace suite
