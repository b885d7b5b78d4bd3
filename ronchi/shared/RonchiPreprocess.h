#pragma once
// From a Ronchigram file to the numbers the geometry and the fit work on: FITS files and PNG,
// TIFF, JPEG and BMP pictures become one loaded-image record (8-bit or 16-bit, mono or colour),
// then the image set picks the colour plane, subtracts a dark frame and removes hot pixels, in
// that order. The sampled percentile serves the level estimates and the display stretch.
// Samples stay in the file's units (0..255, 0..65535, or the FITS physical values). Nothing
// raises: every operation reports by its result and an error text.

#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>
#include <string>

namespace ronchi
{

using framework::TDoubleImage;

struct TRonchiRawImage
{
    TDoubleImage Red;   // the red plane, or the only plane of a mono image
    TDoubleImage Green; // colour images only
    TDoubleImage Blue;
    bool IsColour = false;
    // A full (saturated) pixel: 65535 for 16-bit pictures, 255 for 8-bit ones, the largest
    // sample (at least 0) for FITS files.
    double FullScale = 0;
    std::string Info; // one line for the image list
};

enum class TRonchiChannel : int32_t
{
    rcAuto = 0,
    rcLuminance = 1,
    rcRed = 2,
    rcGreen = 3,
    rcBlue = 4
};

bool LoadRonchigram(const std::string& fileName, TRonchiRawImage& image, std::string& error);
// ext: the extension in lower case with its dot.
bool LoadRonchiRaster(const std::string& fileName, const std::string& ext, TRonchiRawImage& image, std::string& error);
bool LoadRonchiFits(const std::string& fileName, TRonchiRawImage& image, std::string& error);

// The plane to analyse and the channel used (a mono image always gives rcLuminance).
bool ExtractRonchiChannel(const TRonchiRawImage& image, TRonchiChannel channel, TDoubleImage& plane,
                          TRonchiChannel& used);
// result = image - dark + the dark's sampled median, 0 where negative; pixels at or above
// 0.995 saturation (when saturation > 0) kept. A dark of another size: false, result a copy of
// the image.
bool SubtractRonchiDark(const TDoubleImage& image, const TDoubleImage& dark, double saturation, TDoubleImage& result,
                        std::string& error);
// Replaces pixels more than k noise sigmas above all 8 neighbours by the median of the eight;
// the number replaced. No copy is made when no pixel is hot.
int32_t RemoveRonchiHotPixels(TDoubleImage& image, double k);

// The sampling step of the percentile and noise estimates: max(1, round(sqrt(W H / 200000)))
// in single precision, rounded half to even.
int32_t RonchiSampleStep(int32_t width, int32_t height);
// The P-th percentile of the grid samples; NaN samples are left out (0 when none is left).
double RonchiPercentile(const TDoubleImage& image, double percent);

} // namespace ronchi
