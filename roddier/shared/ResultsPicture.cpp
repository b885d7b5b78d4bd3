/*
 * Holds the pixel writers for a packed 24-bit buffer, the false-colour scale and the figures of
 * the map on show. The writers all end in SetRgbPixel, the one place that fixes the byte order.
 * The statistics pick their map through ShownMap, so figures and picture agree when both pass the
 * same flag.
 */
#include "roddier/shared/ResultsPicture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

TRgbImage NewRgbImage(int32_t width, int32_t height)
{
    TRgbImage img;
    img.Width = std::max(width, 1);
    img.Height = std::max(height, 1);
    // The size_t casts come before the multiplication, so a large picture does not overflow 32
    // bits. Rows are packed without padding: at width 10, row 2 starts at byte 60.
    img.Bytes.assign(size_t(img.Width) * size_t(img.Height) * 3, 0);
    return img;
}

uint8_t* RgbImageLine(TRgbImage& img, int32_t row)
{
    return img.Bytes.data() + size_t(row) * size_t(img.Width) * 3;
}

const uint8_t* RgbImageLine(const TRgbImage& img, int32_t row)
{
    return img.Bytes.data() + size_t(row) * size_t(img.Width) * 3;
}

void SetRgbPixel(uint8_t* line, int32_t x, uint8_t red, uint8_t green, uint8_t blue)
{
    uint8_t* p = line + size_t(x) * 3;
    p[0] = blue;
    p[1] = green;
    p[2] = red;
}

void SetColorPixel(uint8_t* line, int32_t x, TRgbColor colour)
{
    // For 0xFF8000 this passes red 0, green 128 and blue 255; bits above the low 24 are ignored.
    SetRgbPixel(line, x, uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF));
}

void SetGreyPixel(uint8_t* line, int32_t x, uint8_t level)
{
    SetRgbPixel(line, x, level, level, level);
}

void FillRgbImagePlain(TRgbImage& img, TRgbColor colour)
{
    for (int32_t y = 0; y < img.Height; ++y)
    {
        uint8_t* line = RgbImageLine(img, y);
        for (int32_t x = 0; x < img.Width; ++x)
            SetColorPixel(line, x, colour);
    }
}

TRgbColor RainbowColor(double value)
{
    // NaN is caught first because clamp would let it through to lround; it is painted as 0, blue.
    const double t = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    // Four ramps, each moving one channel: 0.3 gives a = 1.2, hence red 0, green 255, blue 204,
    // packed as 0xCCFF00.
    const double a = 4 * t;
    double r, g, b;
    if (a < 1)
        r = 0, g = 255 * a, b = 255;
    else if (a < 2)
        r = 0, g = 255, b = 255 * (2 - a);
    else if (a < 3)
        r = 255 * (a - 2), g = 255, b = 0;
    else
        r = 255, g = 255 * (4 - a), b = 0;
    auto byte = [](double v) { return TRgbColor(std::lround(std::clamp(v, 0.0, 255.0))); };
    return byte(r) | (byte(g) << 8) | (byte(b) << 16);
}

// The reference points into `result`, which must outlive it; a temporary must not be passed.
const TDoubleImage& ShownMap(const TWavefrontResult& result, bool useTermsMap)
{
    const TDoubleImage& terms = result.FilteredMap;
    if (useTermsMap && terms.Width() > 0 && terms.Width() == result.Wavefront.Width() &&
        terms.Height() == result.Wavefront.Height())
        return terms;
    return result.Wavefront;
}

bool MapStatistics(const TWavefrontResult& result, bool useTermsMap, double& rms, double& pv, int32_t& badCount,
                   int32_t& validCount)
{
    rms = pv = 0;
    badCount = validCount = 0;
    const TDoubleImage& map = ShownMap(result, useTermsMap);
    const int32_t w = map.Width(), h = map.Height();
    if (w <= 0 || h <= 0 || result.Mask.Height() != h || result.Mask.Width() != w)
        return false;
    double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (result.Mask[y][x] == 0)
                continue;
            const double v = map[y][x];
            if (!std::isfinite(v))
            {
                ++badCount;
                continue;
            }
            ++validCount;
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // Also avoids dividing by zero. badCount keeps its value here, so a caller can tell a map of
    // bad values from a mismatched mask, which leaves it 0.
    if (validCount == 0)
        return false;
    // The mean needs a full first pass. Values 1 and 3 give mean 2, RMS 1 and peak-to-valley 2.
    const double mean = sum / validCount;
    double sq = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (result.Mask[y][x] != 0 && std::isfinite(map[y][x]))
                sq += (map[y][x] - mean) * (map[y][x] - mean);
    rms = std::sqrt(sq / validCount);
    pv = hi - lo;
    return true;
}

bool MapRmsPv(const TWavefrontResult& result, bool useTermsMap, double& rms, double& pv)
{
    int32_t bad = 0, valid = 0;
    return MapStatistics(result, useTermsMap, rms, pv, bad, valid);
}

} // namespace roddier
