/*
 * Resamples an intensity picture by nearest neighbour into a centred square of a 24-bit buffer,
 * which becomes the control's picture in one assignment at the end. RenderInterferogramImage picks
 * the map, has it rendered to intensities and passes these with the same mask to
 * DrawInterferogram. Size checks raise before the control is touched, while a null target returns
 * silently ahead of them.
 */
#include "roddier/views/InterferogramView.h"

#include "platform/classlib/Exception.h"
#include "roddier/views/ResultsUnit.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

void DrawInterferogram(const TDoubleImage& intensity, const TByteMask& mask, platform::TImage* target,
                       bool blackOutside)
{
    if (target == nullptr)
        return;
    const int32_t mw = intensity.Width(), mh = intensity.Height();
    if (mw <= 0 || mh <= 0)
        throw platform::Exception("The interferogram is empty.");
    if (mask.Width() != mw || mask.Height() != mh)
        throw platform::Exception("The mask does not match the interferogram.");
    // An axis without a size takes the map's size, so a control not laid out yet still gets a
    // picture.
    const int32_t cw = target->width() >= 1 ? target->width() : mw;
    const int32_t ch = target->height() >= 1 ? target->height() : mh;
    const int32_t side = std::min(cw, ch);
    const int32_t ox = (cw - side) / 2, oy = (ch - side) / 2;
    auto sample = [side](int32_t i, int32_t n)
    {
        // Maps pixel centres to sample centres: a side of 4 over 8 samples reads 1, 3, 5 and 7.
        // The clamp keeps rounding at the ends inside the map.
        const float v = (float(i) + 0.5f) * float(n) / float(side) - 0.5f;
        return std::clamp(int32_t(std::lround(v)), 0, n - 1);
    };
    std::vector<int32_t> cols(static_cast<size_t>(side)), rows(static_cast<size_t>(side));
    for (int32_t i = 0; i < side; ++i)
    {
        cols[i] = sample(i, mw);
        rows[i] = sample(i, mh);
    }
    TRgbImage buf = NewRgbImage(cw, ch);
    for (int32_t y = 0; y < side; ++y)
    {
        uint8_t* line = RgbImageLine(buf, oy + y);
        for (int32_t x = 0; x < side; ++x)
        {
            const int32_t sx = cols[x], sy = rows[y];
            if (blackOutside && mask[sy][sx] == 0)
                continue;
            const double v = intensity[sy][sx];
            // NaN is caught first because clamp would pass it on and lround has no defined result
            // for it.
            const double level = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0);
            SetGreyPixel(line, ox + x, uint8_t(std::lround(level)));
        }
    }
    QImage bitmap;
    RgbImageToBitmap(buf, bitmap);
    target->Picture().Assign(bitmap);
}

void RenderInterferogramImage(const TWavefrontResult& result, platform::TImage* target,
                              const TInterferogramOptions& options, bool useTermsMap)
{
    const TDoubleImage& map = useTermsMap && result.FilteredMap.Width() > 0 && result.FilteredMap.Height() > 0
                                  ? result.FilteredMap
                                  : result.Wavefront;
    TDoubleImage intensity;
    RenderInterferogram(map, result.Mask, options, intensity);
    DrawInterferogram(intensity, result.Mask, target, options.BlackOutside);
}

} // namespace roddier
