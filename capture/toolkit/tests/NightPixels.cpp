/*
 * Applies the night colour rule to each pixel, with a slack of 2 levels per comparison.
 */
#include "capture/toolkit/tests/NightPixels.h"

namespace capture
{

int CountNonNightPixels(const QImage& image)
{
    int bad = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            // Integer arithmetic: for r = 200 the last limit on green is 200 * 7 / 10 + 2 = 142.
            if (g > r + 2 || b > g + 2 || g > r * 7 / 10 + 2)
                ++bad;
        }
    return bad;
}

} // namespace capture
