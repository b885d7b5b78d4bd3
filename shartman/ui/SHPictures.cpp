/*
 * Draws camera images with spot overlays, and bar charts of Zernike terms, into fresh bitmaps that
 * go to PresentChart. For a spot picture, SpotLayout fixes the scale, origin and drawn area first;
 * pixels, crosses, vectors and circles then take their places from that one layout, so they stay
 * aligned under zoom. The grey limits and block size are settled before the pixel loop, and the
 * overlays go on after it. For a bar chart, SHZernikeBarRange both decides whether there is
 * anything to draw and sets the vertical scale.
 */
#include "shartman/ui/SHPictures.h"

#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoMedian.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoCanvas.h"
#include "framework/views/OrvoDraw.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/gui/UserFormat.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace shartman
{

using framework::FloatToFixedStr;
using framework::TCanvas;
using platform::TColor;

namespace
{

// An integer screen coordinate of a value that may be far off the bitmap (or not a number):
// kept within a range the painter handles, so a wild value draws off-picture instead of wrapping.
int32_t ScreenInt(double v)
{
    // Infinities land on the same value as NaN, -536870912. Two results of this function can be
    // added without leaving int32_t (twice that is -1073741824), which the vector ends in
    // DrawSpotPicture rely on.
    if (!std::isfinite(v))
        return std::numeric_limits<int32_t>::min() / 4;
    return int32_t(platform::Round(std::clamp(v, -1e8, 1e8)));
}

TColor BarColor(bool excluded, double value)
{
    // Removal outranks the sign, so a removed negative term is grey too.
    if (excluded)
        return SHRemovedBar;
    return value >= 0 ? SHPositiveBar : SHNegativeBar;
}

} // namespace

TSpotLayout SpotLayout(int32_t bitmapWidth, int32_t bitmapHeight, int32_t imageWidth, int32_t imageHeight, double zoom,
                       double zoomCenterX, double zoomCenterY)
{
    TSpotLayout l;
    const double W = std::max(1, imageWidth), H = std::max(1, imageHeight);
    // Leaves 2 pixels at the left, right and bottom and a 20 pixel title band on top. The smaller
    // ratio keeps the aspect: 604 x 502 with a 120 x 96 image gives min(600 / 120, 480 / 96) = 5.
    double s = std::min((bitmapWidth - 4) / W, (bitmapHeight - 22) / H);
    // A bitmap without room beyond the margins gives a scale of zero or less; a tiny positive one
    // keeps later divisions by Scale defined.
    if (!(s > 0))
        s = 1e-6;
    l.DrawnWidth = std::max<int32_t>(1, int32_t(platform::Round(W * s)));
    l.DrawnHeight = std::max<int32_t>(1, int32_t(platform::Round(H * s)));
    l.Left = (bitmapWidth - l.DrawnWidth) / 2;
    // A NaN or infinite zoom or centre falls back to the plain view instead of reaching the
    // origin.
    l.Zoomed = zoom > 1.0001 && std::isfinite(zoom) && std::isfinite(zoomCenterX) && std::isfinite(zoomCenterY);
    if (l.Zoomed)
    {
        // The zoom centre is a point of the unzoomed picture, in screen pixels, and moves to the
        // middle of the bitmap. With Left 2, centre 302 and zoom 2 in 604 pixels: 302 + (2 - 302)
        // * 2 = -298.
        l.OriginX = 0.5 * bitmapWidth + (l.Left - zoomCenterX) * zoom;
        l.OriginY = 0.5 * bitmapHeight + (20 - zoomCenterY) * zoom;
        s *= zoom;
    }
    else
    {
        l.OriginX = l.Left;
        l.OriginY = 20;
    }
    l.Scale = s;
    // The limits keep the conversions to int32_t below in range when a large zoom or a distant
    // centre throws the origin far out. OriginX and OriginY themselves stay unclamped.
    const double ox = std::clamp(l.OriginX, -1e9, 1e9), oy = std::clamp(l.OriginY, -1e9, 1e9);
    l.X0 = int32_t(std::max(0.0, std::floor(ox)));
    l.Y0 = int32_t(std::max(0.0, std::floor(oy)));
    if (l.Zoomed)
    {
        // Cut to the bitmap. With the image zoomed out of view X1 can be less than X0, even
        // negative, so a caller must compare them before using the difference as a size.
        l.X1 = int32_t(std::min<double>(bitmapWidth, std::ceil(ox + W * s)));
        l.Y1 = int32_t(std::min<double>(bitmapHeight, std::ceil(oy + H * s)));
    }
    else
    {
        l.X1 = l.X0 + l.DrawnWidth;
        l.Y1 = l.Y0 + l.DrawnHeight;
    }
    return l;
}

void SpotScreenPoint(const TSpotLayout& layout, double x, double y, int32_t& sx, int32_t& sy)
{
    sx = ScreenInt(layout.OriginX + x * layout.Scale);
    sy = ScreenInt(layout.OriginY + y * layout.Scale);
}

void SpotGreyRange(const TDoubleImage& image, double& lo, double& hi)
{
    std::vector<double> samples;
    // Thirds rounded up, matching the loops below: 96 rows by 120 columns give 32 * 40 = 1280
    // samples.
    samples.reserve(size_t((image.Height() + 2) / 3) * size_t((image.Width() + 2) / 3));
    // Counts NaN samples as well, so the ranks refer to all sampled pixels and not just to those
    // stored.
    size_t total = 0;
    for (int32_t r = 0; r < image.Height(); r += 3)
    {
        const double* row = image[r];
        for (int32_t c = 0; c < image.Width(); c += 3, ++total)
        {
            const double x = row[c];
            // NaN sorts last: it is left out of the finite samples and stands for the ranks beyond.
            if (std::isnan(x))
                continue;
            samples.push_back(x);
        }
    }
    lo = 0;
    hi = 1;
    if (total > 0)
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // For 1280 samples the ranks are round(63.95) = 64 and round(1277.7) = 1278, counted from
        // zero.
        const size_t iLo = size_t(platform::Round(0.05 * double(total - 1)));
        const size_t iHi = size_t(platform::Round(0.999 * double(total - 1)));
        double* first = samples.data();
        double* last = first + samples.size();
        std::vector<double> scratch;
        // A rank at or past the stored samples falls among the NaN ones, so that limit becomes
        // NaN. Both ranks can come from one buffer because a rank does not depend on the order of
        // the elements.
        lo = iLo < samples.size() ? framework::SelectRank(first, last, iLo, scratch) : nan;
        hi = iHi < samples.size() ? framework::SelectRank(first, last, iHi, scratch) : nan;
    }
    // The negated test also catches NaN: an upper limit of NaN becomes lo + 1. If lo is NaN both
    // limits end as NaN, and SpotGreyLevel then returns 0 for each value.
    if (!(lo < hi))
        hi = lo + 1;
}

int32_t SpotGreyLevel(double value, double lo, double hi)
{
    double t = (value - lo) / (hi - lo);
    // Written as a negation so that NaN goes to black together with values at or below lo; the
    // square root never sees a negative number.
    if (!(t > 0))
        t = 0;
    t = std::min(t, 1.0);
    return int32_t(std::clamp<int64_t>(platform::Round(255 * std::sqrt(t)), 0, 255));
}

int32_t SpotBlockSize(double scale)
{
    if (!(scale > 0))
        return 3;
    // Scale 0.4 gives 2 and 0.25 gives 3, the cap that holds the work to nine reads per screen
    // pixel. Scales above 1 give 0, which DrawSpotPicture treats like 1.
    return int32_t(std::min(3.0, std::floor(1 / scale)));
}

void SpotVectorGain(const TSHMeasSpots& spots, double pitch, double& gain, double& meanX, double& meanY)
{
    meanX = 0;
    meanY = 0;
    int32_t n = 0;
    for (const TSHMeasSpot& s : spots)
        if (s.Valid)
        {
            meanX += s.DX;
            meanY += s.DY;
            ++n;
        }
    if (n > 0)
    {
        meanX /= n;
        meanY /= n;
    }
    // The longest deviation from the mean sets the gain, so a shift common to all spots does not
    // shrink the vectors.
    double d = 0;
    for (const TSHMeasSpot& s : spots)
        if (s.Valid)
            d = std::max(d, std::hypot(s.DX - meanX, s.DY - meanY));
    // The longest vector is drawn 0.8 of a pitch long and so ends short of the neighbouring
    // lattice point. Deviations of practically zero keep a gain of 1 instead of dividing by them.
    gain = d > 1e-6 ? 0.8 * pitch / d : 1;
}

void DrawSpotPicture(platform::TImage* control, const TDoubleImage& image, const TSHReference& ref,
                     const TSHMeasSpots& spots, const TSHPupil& pupil, const std::string& title, double obstruction,
                     double zoom, double zoomCenterX, double zoomCenterY)
{
    QImage b = framework::NewChartBitmap(control);
    const int32_t W = image.Width(), H = image.Height();
    if (W <= 0 || H <= 0)
    {
        {
            // The canvas lives in its own block so that it is gone before the bitmap is handed
            // over.
            TCanvas c(b);
            c.DefaultFont();
            c.TextOut(8, 8, title, SHGreyText);
        }
        framework::PresentChart(control, b, false);
        return;
    }
    const TSpotLayout l = SpotLayout(b.width(), b.height(), W, H, zoom, zoomCenterX, zoomCenterY);
    double lo = 0, hi = 1;
    SpotGreyRange(image, lo, hi);
    const int32_t block = SpotBlockSize(l.Scale);
    // False when the zoom has moved the image out of the bitmap; the title and overlays are still
    // drawn.
    if (l.X1 > l.X0 && l.Y1 > l.Y0)
    {
        QImage area(l.X1 - l.X0, l.Y1 - l.Y0, QImage::Format_RGB32);
        std::vector<int32_t> cols(size_t(area.width()));
        for (int32_t i = 0; i < area.width(); ++i)
        {
            // Inverse of SpotScreenPoint. With origin 2 and scale 5, screen columns 187 to 191
            // show image column 37. Rounding of the drawn size can reach just past the image,
            // hence the clamp. The columns are the same for each line, so they are worked out
            // once.
            const double c = std::floor((l.X0 + i - l.OriginX) / l.Scale);
            cols[size_t(i)] = int32_t(std::clamp(c, 0.0, double(W - 1)));
        }
        for (int32_t j = 0; j < area.height(); ++j)
        {
            const double rr = std::floor((l.Y0 + j - l.OriginY) / l.Scale);
            const int32_t r = int32_t(std::clamp(rr, 0.0, double(H - 1)));
            auto* line = reinterpret_cast<QRgb*>(area.scanLine(j));
            for (int32_t i = 0; i < area.width(); ++i)
            {
                const int32_t c = cols[size_t(i)];
                double v = image[r][c];
                // Taking the maximum keeps a small bright spot visible when several image pixels
                // share a screen pixel. The block grows right and down from the mapped pixel and
                // stops at the image's edge.
                if (block >= 2)
                    for (int32_t dr = 0; dr < block; ++dr)
                    {
                        const double* row = image[std::min(H - 1, r + dr)];
                        for (int32_t dc = 0; dc < block; ++dc)
                            v = std::max(v, row[std::min(W - 1, c + dc)]);
                    }
                const int32_t g = SpotGreyLevel(v, lo, hi);
                line[i] = qRgb(g, g, g);
            }
        }
        // This painter must end before the canvas below opens its own: Qt allows one active
        // painter per image.
        QPainter p(&b);
        p.drawImage(l.X0, l.Y0, area);
    }
    TCanvas c(b);
    c.Painter().setClipRect(0, 0, b.width(), b.height());
    if (ref.Valid && spots.empty())
    {
        c.Pen(SHCrossColor);
        for (const TSHSpot& s : ref.Spots)
        {
            int32_t x = 0, y = 0;
            SpotScreenPoint(l, s.X, s.Y, x, y);
            // The end point is left out, so the arm covers x - 2 to x + 2.
            c.LineShortOfEnd(x - 2, y, x + 3, y);
            c.LineShortOfEnd(x, y - 2, x, y + 3);
        }
    }
    else if (ref.Valid && spots.size() == ref.Spots.size())
    {
        // Measured and reference spots are paired by index, which is why the lists must be equally
        // long. With any other non-empty length neither crosses nor vectors appear.
        double g = 1, mx = 0, my = 0;
        SpotVectorGain(spots, ref.Grid.Pitch, g, mx, my);
        for (size_t k = 0; k < spots.size(); ++k)
        {
            const TSHMeasSpot& s = spots[k];
            if (!s.Valid)
                continue;
            int32_t x = 0, y = 0;
            SpotScreenPoint(l, ref.Spots[k].X, ref.Spots[k].Y, x, y);
            c.Pen(SHVectorColor);
            // The vector starts at the reference position, not at the measured one, and is
            // magnified by both the gain and the scale.
            c.LineShortOfEnd(x, y, x + ScreenInt((s.DX - mx) * g * l.Scale), y + ScreenInt((s.DY - my) * g * l.Scale));
            c.Pen(s.Saturated ? SHSaturatedColor : SHSpotColor);
            c.FrameRect(x - 1, y - 1, x + 2, y + 2);
        }
        c.SetFont(7, false);
        const std::string legend =
            platform::Format("vectors x %s, relative to the mean shift (%s, %s px)",
                             {FloatToFixedStr(g, 1), FloatToFixedStr(mx, 2), FloatToFixedStr(my, 2)});
        c.TextOut(l.X0 < 1 ? 4 : l.X0 + 4, std::min(b.height(), l.Y1) - 14, legend, SHVectorColor);
    }
    if (pupil.Valid)
    {
        c.Pen(SHVectorColor);
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        SpotScreenPoint(l, pupil.CenterX - pupil.Radius, pupil.CenterY - pupil.Radius, x1, y1);
        SpotScreenPoint(l, pupil.CenterX + pupil.Radius, pupil.CenterY + pupil.Radius, x2, y2);
        c.EllipseInRect(x1, y1, x2, y2);
        if (obstruction > 0)
        {
            // The obstruction is a fraction of the pupil radius: 0.25 with radius 40 draws a
            // circle of radius 10 image pixels.
            const double r = obstruction * pupil.Radius;
            SpotScreenPoint(l, pupil.CenterX - r, pupil.CenterY - r, x1, y1);
            SpotScreenPoint(l, pupil.CenterX + r, pupil.CenterY + r, x2, y2);
            c.EllipseInRect(x1, y1, x2, y2);
        }
    }
    c.SetFont(8, false);
    std::string text = title;
    if (l.Zoomed)
    {
        text += "  [zoom " + platform::FormatUserFixed(zoom, 1).toStdString() +
                "x, 1 camera px = " + platform::FormatUserFixed(l.Scale, 1).toStdString() + " screen px]";
        // A zoomed image may run under the title band, so the text gets its own white ground.
        c.FillRect(0, 0, c.TextWidth(text) + 8, 18, platform::clWhite);
    }
    c.TextOut(4, 3, text, platform::clBlack);
    // Painting has to be finished before the bitmap is passed on.
    c.Painter().end();
    framework::PresentChart(control, b, l.Zoomed);
}

bool SHZernikeBarRange(const TSHResult& result, double& lo, double& hi)
{
    // Starting both limits at zero keeps the zero line inside the chart, even when the terms share
    // one sign.
    lo = 0;
    hi = 0;
    if (!result.Valid || result.ModeCount <= 3 || int32_t(result.Annular.size()) < result.ModeCount)
        return false;
    // The first three modes, piston and the two tilts in ANSI order, have no bar.
    for (int32_t k = 3; k < result.ModeCount; ++k)
    {
        // Removed terms do not stretch the scale; DrawSHZernikeBars clamps their bars instead. A
        // mode beyond the end of the list counts as not removed.
        if (k < int32_t(result.Excluded.size()) && result.Excluded[size_t(k)])
            continue;
        const double a = result.Annular[size_t(k)];
        const double s = k < int32_t(result.AnnularSigma.size()) ? result.AnnularSigma[size_t(k)] : 0;
        const double sigma = std::isfinite(s) ? s : 0;
        if (!std::isfinite(a))
            continue;
        lo = std::min(lo, a - sigma);
        hi = std::max(hi, a + sigma);
    }
    // A lone 0.2 gives 0 to 0.2, widened to -0.5 to 0.7 and then by the margin of 0.096 to -0.596
    // to 0.796. The span thus never ends near zero, and the chart can divide by it.
    if (hi - lo < 1)
    {
        hi += 0.5;
        lo -= 0.5;
    }
    const double margin = 0.08 * (hi - lo);
    lo -= margin;
    hi += margin;
    return true;
}

int32_t SHZernikeBarCentre(int32_t k, int32_t modeCount, int32_t left, int32_t right)
{
    const float count = float(modeCount - 3);
    // The offset is (k - 3) + 0.5 slots. With 15 modes between 100 and 700 a slot is 50 pixels and
    // bar 3 is centred at 125. The mode count must exceed 3.
    const float centre = (float(k) - 2.5f) * float(right - left) / count;
    return left + int32_t(platform::Round(double(centre)));
}

void DrawSHZernikeBars(platform::TImage* control, const TSHResult& result, const std::string& title)
{
    QImage b = framework::NewChartBitmap(control);
    double lo = 0, hi = 0;
    {
        TCanvas c(b);
        c.SetFont(8, false);
        if (!SHZernikeBarRange(result, lo, hi))
        {
            c.TextOut(8, 8, title + ": no data", SHGreyText);
        }
        else
        {
            // The left margin fits a wide axis label; the 32 pixels below hold the mode labels and
            // the caption.
            const int32_t left = c.TextWidth("-0000.0") + 12, right = b.width() - 8, top = 22, bottom = b.height() - 32;
            // Screen rows grow downwards, so lo maps to bottom and hi to top.
            auto y = [&](double v) { return bottom - ScreenInt((v - lo) / (hi - lo) * (bottom - top)); };
            c.SetFont(8, true);
            c.TextOut(left, 4, title, platform::clBlack);
            c.SetFont(8, false);
            const double step = framework::NiceStep(hi - lo, std::max(2, (bottom - top) / 40));
            for (double t : framework::TickValues(lo, hi, step))
            {
                const int32_t ty = y(t);
                c.Pen(SHGridColor);
                c.LineShortOfEnd(left, ty, right, ty);
                const std::string label = framework::FormatTick(t, step);
                c.TextOut(left - 4 - c.TextWidth(label), ty - 7, label, SHGreyText);
            }
            // Drawn after the grid, whose lines start on the frame's left edge and would otherwise
            // cut into it.
            c.Pen(SHGreyText);
            c.FrameRect(left, top, right + 1, bottom + 1);
            c.LineShortOfEnd(left, y(0), right, y(0));
            const int32_t G = result.ModeCount - 3;
            const int32_t width = std::max<int32_t>(2, int32_t(platform::Round(double(right - left) / G * 0.7)));
            // Bars stay inside the frame: a term clamped to the range (a removed defocus far beyond the
            // others) ends below the frame line instead of running over it.
            c.Painter().save();
            c.Painter().setClipRect(left + 1, top + 1, right - left - 1, bottom - top - 1);
            for (int32_t k = 3; k < result.ModeCount; ++k)
            {
                const double a = result.Annular[size_t(k)];
                if (!std::isfinite(a))
                    continue;
                const bool excluded = k < int32_t(result.Excluded.size()) && result.Excluded[size_t(k)];
                const int32_t cx = SHZernikeBarCentre(k, result.ModeCount, left, right);
                const int32_t y0 = y(0), ya = y(std::clamp(a, lo, hi));
                // A bar that rounds to no height is skipped, leaving the zero line unbroken.
                if (y0 != ya)
                {
                    const TColor colour = BarColor(excluded, a);
                    const int32_t x1 = cx - width / 2;
                    c.FillRect(x1, std::min(y0, ya), x1 + width, std::max(y0, ya), colour);
                    c.Pen(colour);
                    c.FrameRect(x1, std::min(y0, ya), x1 + width, std::max(y0, ya));
                }
                const double sigma = k < int32_t(result.AnnularSigma.size()) ? result.AnnularSigma[size_t(k)] : 0;
                if (sigma > 0 && std::isfinite(sigma) && !excluded)
                {
                    c.Pen(platform::clBlack);
                    // The line leaves out its end point, so one pixel more is needed upwards to
                    // reach y(a + sigma).
                    c.LineShortOfEnd(cx, y(a - sigma), cx, y(a + sigma) - 1);
                }
            }
            c.Painter().restore();
            c.SetFont(7, false);
            const double slot = double(right - left) / G;
            // A second loop, run after the clip is lifted, because the labels lie below the frame.
            for (int32_t k = 3; k < result.ModeCount; ++k)
            {
                int32_t n = 0, m = 0;
                framework::AnsiZernikeNM(k, n, m);
                const std::string label = std::to_string(n) + "," + std::to_string(m);
                const int32_t tw = c.TextWidth(label);
                // In narrow slots just the m = 0 labels remain, such as 2,0 for mode 4 and 4,0 for
                // mode 12.
                if (tw + 2 <= slot || m == 0)
                    c.TextOut(SHZernikeBarCentre(k, result.ModeCount, left, right) - tw / 2, bottom + 3, label,
                              SHGreyText);
            }
            c.SetFont(8, false);
            const std::string caption = "Zernike mode n,m (ANSI order, as Roddier; grey = removed)";
            c.TextOut((left + right - c.TextWidth(caption)) / 2, bottom + 16, caption, platform::clBlack);
            c.TextOut(right - c.TextWidth("nm RMS"), 4, "nm RMS", SHGreyText);
        }
    }
    framework::PresentChart(control, b, false);
}

std::string SHDialogFilter(const std::string& filter)
{
    return framework::PlatformDialogFilter(filter);
}

} // namespace shartman
