// Pictures of the Ronchi analyser on image controls.

#include "ronchi/ui/RonchiPictures.h"

#include "platform/classlib/Exception.h"
#include "roddier/shared/ResultsPicture.h"
#include "roddier/views/ResultsUnit.h"
#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiOptical.h"
#include "ronchi/shared/RonchiTypes.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <string>

namespace ronchi
{

namespace
{

int32_t Nearest(double v)
{
    return int32_t(std::nearbyint(v));
}

void ClearPicture(platform::TImage* image)
{
    if (image)
        image->Picture().Clear();
}

void Show(platform::TImage* image, const roddier::TRgbImage& rgb)
{
    QImage bitmap;
    roddier::RgbImageToBitmap(rgb, bitmap);
    image->Picture().Assign(bitmap);
}

} // namespace

void DrawPsfWindow(const framework::TDoubleImage& values, int32_t x0, int32_t y0, int32_t width, int32_t height,
                   platform::TImage* image, bool logScale)
{
    if (!image)
        return;
    if (width < 1 || height < 1 || x0 < 0 || y0 < 0 || x0 + width > values.Width() || y0 + height > values.Height())
        return ClearPicture(image);
    auto value = [&](int32_t y, int32_t x)
    {
        const double v = values[y][x];
        return logScale ? std::log(1 + std::max(v, 0.0)) : v;
    };
    double lo = value(y0, x0), hi = lo;
    for (int32_t y = y0; y < y0 + height; ++y)
        for (int32_t x = x0; x < x0 + width; ++x)
        {
            lo = std::min(lo, value(y, x));
            hi = std::max(hi, value(y, x));
        }
    if (std::abs(hi - lo) <= 1e-30)
        hi = lo + 1;
    const int32_t w = std::max(1, image->width()), h = std::max(1, image->height());
    roddier::TRgbImage rgb = roddier::NewRgbImage(w, h);
    for (int32_t i = 0; i < h; ++i)
    {
        uint8_t* line = roddier::RgbImageLine(rgb, i);
        const int32_t row = y0 + Nearest(double(height - 1) * i / std::max(1, h - 1));
        for (int32_t j = 0; j < w; ++j)
        {
            const int32_t col = x0 + Nearest(double(width - 1) * j / std::max(1, w - 1));
            const double t = std::clamp((value(row, col) - lo) / (hi - lo), 0.0, 1.0);
            roddier::SetGreyPixel(line, j, uint8_t(Nearest(255 * t)));
        }
    }
    Show(image, rgb);
}

void DrawPsf(const framework::TDoubleImage& psf, platform::TImage* image, int32_t zoom)
{
    int32_t x0 = 0, y0 = 0, size = 0;
    if (PsfDisplayWindow(psf, zoom, x0, y0, size))
        DrawPsfWindow(psf, x0, y0, size, size, image, true);
    else
        ClearPicture(image);
}

void DrawRonchigramPicture(const roddier::TWavefrontResult& wave, bool useThird, double linesPerMm,
                           platform::TImage* image, double aperture, double focalLength, double distance)
{
    if (!image)
        return;
    const framework::TDoubleImage& map = SelectWavefrontMap(wave, useThird);
    const int32_t mw = map.Width(), mh = map.Height();
    if (mw < 1 || mh < 1)
        return ClearPicture(image);
    linesPerMm = std::max(linesPerMm, 1.0);
    if (!(focalLength > 0))
        throw platform::Exception("Focal length must be greater than zero for the Ronchigram.");
    TRonchiOptics optics = DefaultRonchiOptics();
    optics.Aperture = std::max(1.0, aperture);
    optics.FocalLength = focalLength;
    optics.Obstruction = 0;
    optics.PassMode = TRonchiPassMode::rpmSinglePass;
    TRonchiGrating grating = DefaultRonchiGrating();
    grating.LinesPerMm = linesPerMm;
    grating.NormalAngle = 0;
    grating.Distance = std::clamp(distance, -0.99 * focalLength, 0.99 * focalLength);
    grating.Offset = 0;
    grating.Profile = TRonchiProfile::rpSquare;
    grating.LineBlur = 0.06;
    framework::TDoubleImage ronchigram;
    std::string error;
    if (!DrawRonchigramFromMap(optics, grating, map, wave.Mask, ronchigram, error) || ronchigram.Width() != mw ||
        ronchigram.Height() != mh)
        return ClearPicture(image);
    const int32_t w = std::max(1, image->width()), h = std::max(1, image->height());
    roddier::TRgbImage rgb = roddier::NewRgbImage(w, h);
    for (int32_t i = 0; i < h; ++i)
    {
        uint8_t* line = roddier::RgbImageLine(rgb, i);
        const int32_t row = Nearest(double(i) * (mh - 1) / std::max(1, h - 1));
        for (int32_t j = 0; j < w; ++j)
        {
            const int32_t col = Nearest(double(j) * (mw - 1) / std::max(1, w - 1));
            const bool inside = row < wave.Mask.Height() && col < wave.Mask.Width() && wave.Mask[row][col] != 0;
            roddier::SetGreyPixel(line, j,
                                  inside ? uint8_t(Nearest(255 * std::clamp(ronchigram[row][col], 0.0, 1.0))) : 0);
        }
    }
    Show(image, rgb);
}

} // namespace ronchi
