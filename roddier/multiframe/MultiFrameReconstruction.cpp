#include "roddier/multiframe/MultiFrameReconstruction.h"

#include "platform/classlib/Exception.h"
#include "roddier/core/ArtificialStarCorrection.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

double ThresholdDiscDiameter(const TDoubleImage& image)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w < 16 || h < 16)
        return 0;
    const int32_t b = std::clamp(std::min(w, h) / 8, 2, 12);
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x < b || y < b || x >= w - b || y >= h - b)
            {
                sum += image[y][x];
                ++n;
            }
    const double background = sum / double(n);
    double peak = 0;
    for (double v : image.Values())
        peak = std::max(peak, v - background);
    if (!(peak > 0))
        return 0;
    const double threshold = 0.15 * peak;
    double sw = 0, sx = 0, sy = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (const double v = image[y][x] - background; v >= threshold)
            {
                sw += v;
                sx += v * x;
                sy += v * y;
                ++count;
            }
    if (!(sw > 0) || count < 30)
        return 0;
    const double cx = sx / sw, cy = sy / sw;
    double largest = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (image[y][x] - background >= threshold)
                largest = std::max(largest, std::hypot(x - cx, y - cy));
    return 2 * largest;
}

double PairDiscDiameter(const TRoddierFrame& frame, const TDoubleImage& image, double obstruction, double scale,
                        TDiameterSource& source, double& sigma)
{
    source = TDiameterSource::dmsUnknown;
    sigma = 0;
    if (frame.DiscDiameterPx < 0)
        throw platform::Exception("Disc diameter must not be negative.");
    if (frame.DiscDiameterPx > 0)
    {
        if (!(frame.DiscDiameterPx > 4))
            throw platform::Exception("Entered disc diameter must be greater than 4 px.");
        source = TDiameterSource::dmsFrame;
        return frame.DiscDiameterPx * scale;
    }
    double measuredSigma = 0;
    bool fromEdgeFit = false;
    const double measured = MeasurePairDisc(image, measuredSigma, fromEdgeFit, obstruction);
    if (measured > 4)
    {
        source = fromEdgeFit ? TDiameterSource::dmsDiscFit : TDiameterSource::dmsLegacyDiscFit;
        sigma = measuredSigma;
        return measured;
    }
    const double estimate = ThresholdDiscDiameter(image);
    if (estimate > 4)
    {
        source = TDiameterSource::dmsThresholdEstimate;
        return estimate;
    }
    throw platform::Exception("Automatic disc-diameter detection failed (disc fit and threshold estimate). Enter a "
                              "diameter greater than 4 px.");
}

double HarmonicDefocus(double a, double b)
{
    if (a > 0 && b > 0)
        return 2 * a * b / (a + b);
    return std::max(a, b);
}

void BuildCentredPupilMask(const TDoubleImage& image, double diameter, double obstruction, TByteMask& mask,
                           double& radius, double& count)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w < 5 || h < 5)
        throw platform::Exception("Empty or too-small image.");
    radius = diameter / 2;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    if (radius > std::min(cx, cy) - 1)
        throw platform::Exception("The pupil mask does not fit inside the image.");
    MakeAnnularMask(mask, w, h, cx, cy, radius, radius * obstruction);
    count = CountMask(mask);
}

} // namespace roddier
