// Pictures of the Ronchi analyser on image controls.

#include "ronchi/ui/RonchiPictures.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "roddier/shared/ResultsPicture.h"
#include "roddier/views/ResultsUnit.h"
#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiOptical.h"
#include "ronchi/shared/RonchiTypes.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <string>

namespace ronchi
{

namespace
{

// Rounds halves to the even neighbour in the default rounding mode: 0.5 gives 0 and 1.5 gives 2.
int32_t Nearest(double v)
{
    return int32_t(std::nearbyint(v));
}

// Accepts a null image, which DrawPsf relies on because it makes no check of its own.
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

// Stretches a window of the values over the whole control in grey, from black at the window's own
// minimum to white at its maximum. Values outside the window do not affect the contrast.
void DrawPsfWindow(const framework::TDoubleImage& values, int32_t x0, int32_t y0, int32_t width, int32_t height,
                   platform::TImage* image, bool logScale)
{
    if (!image)
        return;
    // A window that sticks out of the image is not cropped; the picture is cleared instead.
    if (width < 1 || height < 1 || x0 < 0 || y0 < 0 || x0 + width > values.Width() || y0 + height > values.Height())
        return ClearPicture(image);
    // Negative values count as 0 on the log scale, so the logarithm's argument is at least 1. The
    // range below is taken through the same function, so it matches the scale drawn.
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
    // A flat window would divide by zero below; with a range of 1 it comes out black.
    if (std::abs(hi - lo) <= 1e-30)
        hi = lo + 1;
    const int32_t w = std::max(1, image->width()), h = std::max(1, image->height());
    roddier::TRgbImage rgb = roddier::NewRgbImage(w, h);
    for (int32_t i = 0; i < h; ++i)
    {
        uint8_t* line = roddier::RgbImageLine(rgb, i);
        // Maps the first and last control rows to the first and last window rows: with 5 window
        // rows on 9 control rows, i = 4 gives row 2 and i = 8 gives row 4. The max() covers a
        // control one pixel high.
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

void DrawMtfGraph(const TOpticalAnalysisData& data, platform::TImage* image)
{
    if (!image)
        return;
    // The curves are cut to the shortest of the three vectors, so indexing up to count is valid in
    // each. A line needs at least two points.
    const size_t count = std::min({data.Frequencies.size(), data.MtfTheoretical.size(), data.MtfMeasured.size()});
    if (!data.Valid || data.Frequencies.size() < 2 || count < 2)
        return ClearPicture(image);
    const int32_t w = std::max(1, image->width()), h = std::max(1, image->height());
    roddier::TRgbImage white = roddier::NewRgbImage(w, h);
    roddier::FillRgbImagePlain(white, 0xFFFFFF);
    QImage bitmap;
    roddier::RgbImageToBitmap(white, bitmap);
    {
        // The block ends the painter before the bitmap is handed to the control.
        QPainter p(&bitmap);
        QFont font("Arial");
        font.setPointSize(8);
        p.setFont(font);
        const QFontMetrics fm(font);
        const int32_t left = 48, top = 24;
        // Leaves 48 px on the left and 16 px on the right. At w = 84 both branches give 20, the
        // smallest width.
        const int32_t width = w < 84 ? 20 : w - 64;
        const int32_t t = std::max(1, fm.height());
        // The space below the frame holds the tick labels and the axis title, two text lines of
        // height t. With t = 14 and h = 300 the frame is 300 - 37 - 24 = 239 px high.
        const int32_t height = std::max(20, h - (t < 13 ? 34 : 2 * t + 9) - 24);
        auto xOf = [&](double f) { return left + Nearest(f * width); };
        // Subtracts because y grows downwards, and clamps so that a value above 1 stays on the
        // frame. Frequencies in xOf are not clamped; 1 falls on the right edge.
        auto yOf = [&](double v) { return top + height - Nearest(std::clamp(v, 0.0, 1.0) * height); };
        p.setPen(QPen(QColor(216, 216, 216), 1));
        for (int32_t k = 0; k <= 10; ++k)
        {
            p.drawLine(xOf(k / 10.0), top, xOf(k / 10.0), top + height);
            p.drawLine(left, yOf(k / 10.0), left + width, yOf(k / 10.0));
        }
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(left, top, width, height);
        // Finds how many tenths to step between labels so that they do not overlap. With a span of
        // 200 px and 24 px needed, 1 gives 20 px and is too tight, 2 gives 40 px and is taken. The
        // fallback of 10 labels just 0.0 and 1.0.
        auto step = [](int32_t span, int32_t need)
        {
            for (int32_t s : {1, 2, 5})
                if (span * s / 10.0 >= need)
                    return s;
            return 10;
        };
        const int32_t xStep = step(width, fm.horizontalAdvance("0.0") + 4);
        const int32_t yStep = step(height, t + 2);
        for (int32_t k = 0; k <= 10; ++k)
        {
            const QString label = QString::fromStdString(platform::FormatFixed(k / 10.0, 1));
            const int32_t tw = fm.horizontalAdvance(label);
            // drawText takes the baseline, hence the added ascent, here and in the other labels.
            if (k % xStep == 0)
                p.drawText(xOf(k / 10.0) - tw / 2, top + height + 5 + fm.ascent(), label);
            if (k % yStep == 0)
                p.drawText(left - 6 - tw, yOf(k / 10.0) - t / 2 + fm.ascent(), label);
        }
        const QString axis = "Normalized frequency";
        p.drawText(left + (width - fm.horizontalAdvance(axis)) / 2, top + height + t + 7 + fm.ascent(), axis);
        p.drawText(5, 4 + fm.ascent(), "MTF");
        const QPen theoretical(Qt::blue, 2, Qt::DashLine), measured(Qt::red, 2, Qt::SolidLine);
        auto curve = [&](const TDoubleVector& values, const QPen& pen)
        {
            QPolygon line;
            for (size_t k = 0; k < count; ++k)
                line << QPoint(xOf(data.Frequencies[k]), yOf(values[k]));
            p.setPen(pen);
            p.drawPolyline(line);
        };
        curve(data.MtfTheoretical, theoretical);
        curve(data.MtfMeasured, measured);
        // The legend at the top right, side by side when there is room, else one above the other.
        const QString nameT = "theoretical", nameM = "measured";
        const int32_t wT = fm.horizontalAdvance(nameT), wM = fm.horizontalAdvance(nameM);
        const int32_t ly = top + 4;
        auto entry = [&](int32_t x, int32_t y, int32_t sample, int32_t textGap, const QString& text, QPen pen)
        {
            // The pen is passed by value, so thinning it for the legend leaves the curve's pen
            // alone.
            pen.setWidth(1);
            p.setPen(pen);
            p.drawLine(x, y + t / 2, x + sample, y + t / 2);
            p.setPen(Qt::black);
            p.drawText(x + textGap, y + fm.ascent(), text);
        };
        // The two entries take wT + wM + 90 px: 37 to each text and a gap of 16 between them. The
        // other 8 px are the margin to the frame's right edge.
        int32_t lx = left + width - wM - wT - 98;
        if (lx >= left + 6)
        {
            entry(lx, ly, 32, 37, nameT, theoretical);
            entry(lx + wT + 53, ly, 32, 37, nameM, measured);
        }
        else
        {
            // Stacked entries start their text 20 px in, which leaves 6 px at the right; the max()
            // keeps them inside the left edge.
            lx = std::max(left + 4, left + width - std::max(wT, wM) - 26);
            entry(lx, ly, 16, 20, nameT, theoretical);
            entry(lx, ly + t + 2, 16, 20, nameM, measured);
        }
    }
    image->Picture().Assign(bitmap);
}

// Simulates the ronchigram at the map's own size, then samples it to the control's size. An empty
// map or a failed simulation clears the picture, while a bad focal length throws and leaves the
// previous picture in place.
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
    // Written as a negated comparison so that NaN is refused too. It must come before the clamp of
    // the distance, whose lower bound would exceed the upper one for a negative focal length.
    if (!(focalLength > 0))
        throw platform::Exception("Focal length must be greater than zero for the Ronchigram.");
    TRonchiOptics optics = DefaultRonchiOptics();
    optics.Aperture = std::max(1.0, aperture);
    optics.FocalLength = focalLength;
    // With no obstruction set here, a dark centre in the picture comes from the wavefront's mask.
    optics.Obstruction = 0;
    optics.PassMode = TRonchiPassMode::rpmSinglePass;
    TRonchiGrating grating = DefaultRonchiGrating();
    grating.LinesPerMm = linesPerMm;
    grating.NormalAngle = 0;
    // Keeps the grating within 99% of the focal length on either side of focus: for 1000 mm, from
    // -990 to 990.
    grating.Distance = std::clamp(distance, -0.99 * focalLength, 0.99 * focalLength);
    grating.Offset = 0;
    grating.Profile = TRonchiProfile::rpSquare;
    grating.LineBlur = 0.06;
    framework::TDoubleImage ronchigram;
    std::string error;
    // The size must equal the map's, because the loop below indexes the ronchigram with rows and
    // columns computed from mw and mh.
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
            // The mask may be smaller than the map, so the bounds are tested before it is indexed.
            // Pixels beyond it are drawn black, like those it excludes.
            const bool inside = row < wave.Mask.Height() && col < wave.Mask.Width() && wave.Mask[row][col] != 0;
            roddier::SetGreyPixel(line, j,
                                  inside ? uint8_t(Nearest(255 * std::clamp(ronchigram[row][col], 0.0, 1.0))) : 0);
        }
    }
    Show(image, rgb);
}

std::string OpticalDialogFilter(const std::string& filter)
{
    return framework::PlatformDialogFilter(filter);
}

} // namespace ronchi
