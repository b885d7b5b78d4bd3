#pragma once
// The Qt-free half of the result pictures: the 24-bit picture buffer that every picture of the
// Roddier analyser is painted into before it becomes a bitmap (bytes blue, green, red, rows top
// to bottom), the false-colour scale of the wavefront maps and the statistics of the shown map.

#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <vector>

namespace roddier
{

// 0xBBGGRR, the colour value of the class library (red in the low byte).
using TRgbColor = uint32_t;

struct TRgbImage
{
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bytes; // Height rows of 3 * Width bytes
};

// A buffer of at least 1 x 1 pixels, all black.
TRgbImage NewRgbImage(int32_t width, int32_t height);
// Start of a row; pixel x of the row starts at byte 3x. The row must exist.
uint8_t* RgbImageLine(TRgbImage& img, int32_t row);
const uint8_t* RgbImageLine(const TRgbImage& img, int32_t row);
void SetRgbPixel(uint8_t* line, int32_t x, uint8_t red, uint8_t green, uint8_t blue);
// `colour` must be a plain 0xBBGGRR value (system colours are resolved by the caller).
void SetColorPixel(uint8_t* line, int32_t x, TRgbColor colour);
void SetGreyPixel(uint8_t* line, int32_t x, uint8_t level);
// Every pixel in one plain colour.
void FillRgbImagePlain(TRgbImage& img, TRgbColor colour);

// The false-colour scale: 0 blue, 0.25 cyan, 0.5 green, 0.75 yellow, 1 red (clamped).
TRgbColor RainbowColor(double value);

// The map a result shows: the map of the used terms when asked for and of the SOR map's size,
// else the SOR map.
const TDoubleImage& ShownMap(const TWavefrontResult& result, bool useTermsMap);

// RMS about the mean and peak-to-valley of the shown map over the mask. NaN and infinite
// values count as bad. False (outputs 0) when the mask does not fit the map or no value is valid.
bool MapStatistics(const TWavefrontResult& result, bool useTermsMap, double& rms, double& pv, int32_t& badCount,
                   int32_t& validCount);
bool MapRmsPv(const TWavefrontResult& result, bool useTermsMap, double& rms, double& pv);

} // namespace roddier
