/*
 * Paints the analyser's pictures: the zone mask, the foucaultgram with its measuring windows and
 * the slope map with a colour scale. Each drawing function takes a bitmap from NewChartBitmap,
 * paints on it and hands it to PresentChart, also when there is nothing to draw. The painters live
 * in inner blocks or helpers so that they have let go of the bitmap before it is presented.
 * TPlacement carries the scale and offset from image to bitmap pixels, so the overlays land on the
 * scaled picture.
 */
#include "foucault/app/FoucaultDraw.h"

#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoDraw.h"
#include "platform/classlib/FloatText.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace foucault
{

using platform::RGBToColor;
using platform::TColor;

// Indexed by zone number modulo 10 in both the mask and the foucaultgram, so a zone has the same
// colour in both; the eleventh zone starts again with the first colour.
const std::array<TColor, 10> ZoneColours = {RGBToColor(208, 0, 0),   RGBToColor(0, 160, 0),   RGBToColor(0, 96, 208),
                                            RGBToColor(208, 160, 0), RGBToColor(160, 0, 160), RGBToColor(0, 128, 128),
                                            RGBToColor(255, 96, 0),  RGBToColor(96, 96, 96),  RGBToColor(0, 160, 208),
                                            RGBToColor(128, 64, 0)};

namespace
{

int32_t Nearest(double x)
{
    return int32_t(platform::Round(x));
}

QColor C(TColor colour)
{
    return platform::ColorToQColor(colour);
}

// The class library's rectangle and ellipse: the right and bottom bounds lie outside the shape.
QRect Bounds(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // A one-pixel outline in Qt reaches one pixel past the rectangle's width and height. Bounds of
    // 10 and 20 therefore give a width of 9 and paint columns 10 to 19.
    return QRect(x1, y1, std::max(x2 - x1 - 1, 0), std::max(y2 - y1 - 1, 0));
}

void TextAt(QPainter& p, int32_t x, int32_t y, const std::string& text)
{
    // Gives the text's top left corner, not its baseline; the box is merely large enough not to
    // cut the text off.
    p.drawText(QRect(x, y, 4000, 400), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text));
}

void SetFont(QPainter& p, int32_t size, bool bold, bool arial)
{
    // Starts from the painter's current font, so a family once set to Arial stays for later calls
    // on that painter.
    QFont f = p.font();
    if (arial)
        f.setFamily("Arial");
    f.setPointSize(size);
    f.setBold(bold);
    p.setFont(f);
}

void GreyTitle(QImage& b, const std::string& title)
{
    QPainter p(&b);
    p.setPen(QColor(128, 128, 128));
    TextAt(p, 8, 8, title);
}

// The picture geometry of an image of w x h drawn at (ox, oy) with the scale s.
struct TPlacement
{
    double S = 1;
    int32_t X0 = 0;
    // Leaves a strip for the title above the picture. The colour scale of DrawSlopeMap uses the
    // same 20 as a literal, so the two must change together.
    int32_t Y0 = 20;
    int32_t X(double x) const { return X0 + Nearest(x * S); }
    int32_t Y(double y) const { return Y0 + Nearest(y * S); }
};

void DrawPupilAndAxis(QPainter& p, const TPlacement& at, const TPupil& pupil, double axisDeg, const QColor& circle,
                      const QColor& axis)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(circle, 1));
    p.drawEllipse(
        Bounds(at.X(pupil.X - pupil.R), at.Y(pupil.Y - pupil.R), at.X(pupil.X + pupil.R), at.Y(pupil.Y + pupil.R)));
    const double theta = axisDeg * std::numbers::pi / 180;
    const double dx = 1.05 * pupil.R * std::cos(theta), dy = 1.05 * pupil.R * std::sin(theta);
    p.setPen(QPen(axis, 1, Qt::DashLine));
    // Image rows grow downwards, so the sine is subtracted to make angles run counter-clockwise:
    // at 90 degrees the line goes from below the pupil to above it. It overshoots the circle by 5
    // % at both ends.
    p.drawLine(at.X(pupil.X - dx), at.Y(pupil.Y + dy), at.X(pupil.X + dx), at.Y(pupil.Y - dy));
    p.setPen(QPen(axis, 1, Qt::SolidLine));
}

// The annular sector about phi with half opening psi between ra and rb (image pixels).
void DrawZoneWindow(QPainter& p, const TPlacement& at, const TPupil& pupil, double phi, double psi, double ra,
                    double rb)
{
    // Thirteen points for each arc. The outer one fills 0 to 12 forwards and the inner one 25 to
    // 13 backwards, so the outline closes without crossing itself. A half opening of 30 degrees
    // gives steps of 5.
    QPolygon polygon(26);
    for (int32_t k = 0; k <= 12; ++k)
    {
        const double e = phi - psi + 2 * psi * k / 12;
        polygon[k] = QPoint(at.X(pupil.X + rb * std::cos(e)), at.Y(pupil.Y - rb * std::sin(e)));
        polygon[25 - k] = QPoint(at.X(pupil.X + ra * std::cos(e)), at.Y(pupil.Y - ra * std::sin(e)));
    }
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(polygon);
}

} // namespace

void DrawCouderMask(platform::TImage* image, const TFoucaultMirror& mirror, const TCouderZones& zones)
{
    QImage b = framework::NewChartBitmap(image);
    const int32_t W = b.width(), H = b.height();
    // The mirror's radius in pixels, with room kept for the title. A bitmap of 200 x 200 gives 176
    // / 2 - 8 = 80, centred at height 108, so the disc spans 28 to 188.
    const int32_t g = std::min(W, H - 24) / 2 - 8;
    const int32_t cx = W / 2, cy = H / 2 + 8;
    // Written as a negation so that a NaN diameter also ends here, before the division by it.
    if (g < 10 || !(mirror.DiameterMm > 0))
    {
        framework::PresentChart(image, b, false);
        return;
    }
    {
        QPainter p(&b);
        // Pixels per millimetre: a radius of 80 for a 200 mm mirror gives 0.8, which puts a zone
        // from 50 to 70 mm at 40 to 56 pixels from the centre.
        const double s = g / (mirror.DiameterMm / 2);
        p.setPen(QColor(128, 128, 128));
        p.setBrush(QColor(224, 224, 224));
        p.drawEllipse(Bounds(cx - g, cy - g, cx + g, cy + g));
        const int32_t wh = std::max(Nearest(0.35 * g), 4), hh = wh / 2;
        SetFont(p, 7, false, false);
        for (size_t i = 0; i < zones.size(); ++i)
        {
            const int32_t p1 = Nearest(zones[i].InnerMm * s), p2 = Nearest(zones[i].OuterMm * s);
            const QColor pen = C(ZoneColours[i % 10]);
            p.setPen(pen);
            p.setBrush(i % 2 == 0 ? QColor(208, 240, 255) : QColor(255, 240, 208));
            // Each zone appears as two windows mirrored about the centre; only the right one is
            // numbered, from 1.
            p.drawRect(Bounds(cx + p1, cy - hh, cx + p2, cy + hh));
            p.drawRect(Bounds(cx - p2, cy - hh, cx - p1, cy + hh));
            p.setBrush(Qt::NoBrush);
            TextAt(p, cx + (p1 + p2) / 2 - 3, cy + hh + 2, std::to_string(i + 1));
        }
        // Drawn after the zones, so that the obstruction covers whatever part of them lies behind
        // it. The field is a diameter, hence the half.
        if (mirror.ObstructionMm > 0)
        {
            const int32_t u = Nearest(mirror.ObstructionMm * 0.5 * s);
            p.setPen(QColor(128, 128, 128));
            p.setBrush(QColor(160, 160, 160));
            p.drawEllipse(Bounds(cx - u, cy - u, cx + u, cy + u));
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        SetFont(p, 8, true, false);
        TextAt(p, 6, 4, "Couder mask");
    }
    framework::PresentChart(image, b, false);
}

void DrawFoucaultgram(platform::TImage* image, const TDoubleImage& data, const TPupil& pupil,
                      const TFoucaultMirror& mirror, const TCouderZones& zones, const TImageSeriesOptions& options,
                      const std::string& title)
{
    QImage b = framework::NewChartBitmap(image);
    const int32_t W = b.width(), H = b.height(), w = data.Width(), h = data.Height();
    if (w == 0 || h == 0)
    {
        GreyTitle(b, title);
        framework::PresentChart(image, b, false);
        return;
    }
    TPlacement at;
    at.S = std::min(double(H - 22) / h, double(W - 4) / w);
    const double s = at.S;
    const int32_t dw = std::max(Nearest(w * s), 1), dh = std::max(Nearest(h * s), 1);
    at.X0 = (W - dw) / 2;
    // Black and white are set at percentiles and not at the extremes, so a few stray pixels cannot
    // flatten the contrast.
    const double lo = framework::ImagePercentile(data, 0.5);
    double hi = framework::ImagePercentile(data, 99.8);
    // A uniform image would otherwise divide by zero below.
    if (hi <= lo)
        hi = lo + 1;
    QImage picture(dw, dh, QImage::Format_RGB32);
    auto index = [&](int32_t pixel, int32_t limit) { return std::min(limit - 1, int32_t(pixel / s)); };
    for (int32_t y = 0; y < dh; ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // When shrinking, an output row covers source rows ya to yb: at scale 0.5, row 3 covers 6
        // to 7. The limit h + 1 lets the end reach h before 1 is taken off. When enlarging, one
        // source row is simply repeated.
        const int32_t ya = index(y, h), yb = s >= 1 ? ya : std::max(ya, index(y + 1, h + 1) - 1);
        for (int32_t x = 0; x < dw; ++x)
        {
            const int32_t xa = index(x, w);
            double v = 0;
            if (s >= 1)
                v = data[ya][xa];
            else
            {
                const int32_t xb = std::max(xa, std::min(w - 1, int32_t((x + 1) / s) - 1));
                const int32_t yEnd = std::min(yb, h - 1);
                double sum = 0;
                for (int32_t r = ya; r <= yEnd; ++r)
                    for (int32_t c = xa; c <= xb; ++c)
                        sum += data[r][c];
                // The mean over the covered block, so that shrinking does not skip any detail
                // between sample points.
                v = sum / ((yEnd - ya + 1) * (xb - xa + 1));
            }
            const double level = (v - lo) / (hi - lo) * 255;
            // A value that is not finite turns black; when shrinking, one such pixel blackens its
            // whole block.
            const int32_t grey = std::isfinite(level) ? std::clamp(Nearest(level), 0, 255) : 0;
            line[x] = qRgb(grey, grey, grey);
        }
    }
    {
        QPainter p(&b);
        p.drawImage(at.X0, at.Y0, picture);
        if (pupil.Valid)
        {
            DrawPupilAndAxis(p, at, pupil, options.AxisDeg, QColor(255, 0, 0), QColor(255, 255, 0));
            const double theta = options.AxisDeg * std::numbers::pi / 180;
            // The clamp keeps the window open at the low end and, at 85 degrees, keeps the two
            // opposite windows from meeting.
            const double psi = std::clamp(options.HalfAngleDeg, 3.0, 85.0) * std::numbers::pi / 180;
            const double halfD = mirror.DiameterMm / 2;
            for (size_t i = 0; i < zones.size(); ++i)
            {
                double a = zones[i].InnerMm, bb = zones[i].OuterMm;
                if (options.BandRel > 0)
                {
                    // Narrows the window to a band around the zone's centre, at least one image
                    // pixel to each side and cut at the zone's edges. With a half diameter of 100
                    // mm, a pupil radius of 200 pixels and BandRel 0.02, the half width is 2 mm,
                    // so a centre at 70 gives 68 to 72.
                    const double wm = std::max(options.BandRel * halfD, halfD / pupil.R);
                    const double hz = ZoneCentre(mirror, zones[i]);
                    a = std::max(zones[i].InnerMm, hz - wm);
                    bb = std::min(zones[i].OuterMm, hz + wm);
                }
                p.setPen(QPen(C(ZoneColours[i % 10]), 1));
                for (double phi : {theta, theta + std::numbers::pi})
                    DrawZoneWindow(p, at, pupil, phi, psi, a / halfD * pupil.R, bb / halfD * pupil.R);
            }
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        SetFont(p, 8, false, true);
        TextAt(p, 4, 3, title);
    }
    framework::PresentChart(image, b, false);
}

// White at 0, full red at 1 and full blue at -1, paler in between: 0.2 gives (255, 204, 204).
// Values outside the range saturate, and NaN counts as 0.
TColor SlopeColour(double x)
{
    x = std::isnan(x) ? 0 : std::clamp(x, -1.0, 1.0);
    if (x >= 0)
    {
        const auto c = uint8_t(Nearest((1 - x) * 255));
        return RGBToColor(255, c, c);
    }
    const auto c = uint8_t(Nearest((1 + x) * 255));
    return RGBToColor(c, c, 255);
}

void DrawSlopeMap(platform::TImage* image, const TDoubleImage& slopeMap, const TPupil& pupil, const std::string& title,
                  double axisDeg)
{
    QImage b = framework::NewChartBitmap(image);
    const int32_t W = b.width(), H = b.height(), w = slopeMap.Width(), h = slopeMap.Height();
    if (w == 0 || h == 0)
    {
        GreyTitle(b, title);
        framework::PresentChart(image, b, false);
        return;
    }
    std::vector<double> magnitudes;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (std::isfinite(slopeMap[r][c]))
                magnitudes.push_back(std::fabs(slopeMap[r][c]));
    double a = 1;
    if (!magnitudes.empty())
    {
        std::sort(magnitudes.begin(), magnitudes.end());
        const size_t n = magnitudes.size();
        // Full colour stands for the 98th percentile of the magnitudes, so a few outliers saturate
        // instead of paling the rest; of 101 values, the one at index 98 is taken. The floor keeps
        // a flat map from dividing by zero.
        a = std::max(magnitudes[std::min(n - 1, size_t(Nearest(0.98 * double(n - 1))))], 0.001);
    }
    TPlacement at;
    // The 60 pixels kept free in width hold the colour scale and its labels to the right of the
    // picture.
    at.S = std::min(double(H - 22) / h, double(W - 60) / w);
    at.X0 = 4;
    const double s = at.S;
    const int32_t dw = std::max(Nearest(w * s), 1), dh = std::max(Nearest(h * s), 1);
    QImage picture(dw, dh, QImage::Format_RGB32);
    for (int32_t y = 0; y < dh; ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const int32_t row = std::min(h - 1, int32_t(y / s));
        for (int32_t x = 0; x < dw; ++x)
        {
            // Takes a single source value for each output pixel, without the averaging of
            // DrawFoucaultgram.
            const double v = slopeMap[row][std::min(w - 1, int32_t(x / s))];
            // NaN gets its own grey, because SlopeColour would show it as white like a zero slope.
            line[x] = std::isnan(v) ? qRgb(200, 200, 200) : C(SlopeColour(v / a)).rgb();
        }
    }
    {
        QPainter p(&b);
        p.drawImage(at.X0, at.Y0, picture);
        if (pupil.Valid)
            DrawPupilAndAxis(p, at, pupil, axisDeg, Qt::black, Qt::black);
        const int32_t xb = dw + 12;
        for (int32_t k = 0; k < dh; ++k)
        {
            // Runs from 1 in the top row to -1 in the bottom one: with 101 rows, row 50 is 0. The
            // maximum guards against a picture only one row high.
            p.setPen(C(SlopeColour(1 - 2.0 * k / std::max(dh - 1, 1))));
            p.drawLine(xb, 20 + k, xb + 11, 20 + k);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        SetFont(p, 7, false, true);
        // The labels give the slope at full colour; larger values on the map look the same as this
        // one.
        TextAt(p, xb + 14, 18, "+" + framework::FloatToFixedStr(a, 1));
        TextAt(p, xb + 14, 20 + dh / 2 - 6, "0");
        TextAt(p, xb + 14, 20 + dh - 12, "-" + framework::FloatToFixedStr(a, 1));
        TextAt(p, xb + 14, 20 + dh + 2, "um");
        SetFont(p, 8, false, true);
        TextAt(p, 4, 3, title);
    }
    framework::PresentChart(image, b, false);
}

std::string ImageDialogFilter(const std::string& filter)
{
    return framework::PlatformDialogFilter(filter);
}

} // namespace foucault
