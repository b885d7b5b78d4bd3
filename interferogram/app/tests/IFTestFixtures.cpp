/*
 * Renders two synthetic inputs, a fringe picture and a small wavefront map, and writes each to the
 * given path, which it hands back.
 */
#include "interferogram/app/tests/IFTestFixtures.h"

#include "framework/image/OrvoWft.h"

#include <QImage>
#include <cmath>

namespace iftest
{

std::string WriteFringeDisc(const std::string& fileName, const TFringeDisc& d)
{
    QImage image(d.Width, d.Height, QImage::Format_Grayscale8);
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x)
        {
            const double r = std::hypot(x - d.CX, y - d.CY);
            double v = 12;
            // (0.8, 0.6) has length 1, so PeriodPx is the true distance between fringes. The
            // values run from 28 to 228, inside uchar and above the ground of 12.
            if (r <= d.R && r >= d.Obstruction * d.R)
                v = 128 + 100 * std::cos(2 * M_PI * (x * 0.8 + y * 0.6) / d.PeriodPx);
            image.scanLine(y)[x] = uchar(std::lround(v));
        }
    image.save(QString::fromStdString(fileName), "PNG");
    return fileName;
}

std::string WriteWavefrontFile(const std::string& fileName)
{
    const int n = 32;
    framework::TDoubleImage map(n, n, 0.0);
    framework::TByteMask mask(n, n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const double u = (x + 0.5) / (n / 2.0) - 1, v = (y + 0.5) / (n / 2.0) - 1;
            if (u * u + v * v <= 1)
            {
                mask.At(y, x) = 1;
                // Runs from about -50 in the centre to +50 at the rim, with zero mean over the
                // full disc.
                map.At(y, x) = 50 * (2 * (u * u + v * v) - 1);
            }
        }
    framework::SaveWft(fileName, map, mask, false, 632.8, 200, 2000, 0, 0, 0);
    return fileName;
}

} // namespace iftest
