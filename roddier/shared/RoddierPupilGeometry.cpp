/*
 * Finds the bright disc in each of two images, then cuts and scales equal square windows around
 * the two disc centres. MeasureDisc goes from background statistics to a thresholded centre of
 * mass, samples the edge along rays, fits a clipped circle twice and ends with a flux centroid.
 * MapPupilPair measures both images, takes the centres from those measurements, sizes a window
 * that fits in both and fills it with ResamplePupil; gradient correlation instead leaves early
 * with the result of RegisterPair. MeasureDisc reports failure by a false return and an error
 * text, whereas MapPupilPair and ResamplePupil throw. Whole-number coordinates lie at pixel
 * centres.
 */
#include "roddier/shared/RoddierPupilGeometry.h"

#include "framework/image/shared/OrvoCircleFit.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace roddier
{

namespace
{

constexpr double kPi = std::numbers::pi;
constexpr int32_t kRays = 180;

// The value at distance rho on the ray: the middle of the samples at rho - 0.5, rho, rho + 0.5.
bool SampleRay(const TDoubleImage& img, double cx, double cy, double ux, double uy, double rho, double& v)
{
    double a = 0, b = 0, c = 0;
    if (!BilinearAt(img, cx + (rho - 0.5) * ux, cy + (rho - 0.5) * uy, a) ||
        !BilinearAt(img, cx + rho * ux, cy + rho * uy, b) ||
        !BilinearAt(img, cx + (rho + 0.5) * ux, cy + (rho + 0.5) * uy, c))
        return false;
    v = MedianOf3(a, b, c);
    return true;
}

// The edge radius on one ray, or false for a rejected ray.
bool EdgeOnRay(const TDoubleImage& img, double cx, double cy, double r, double f, double level, double ux, double uy,
               double& edge)
{
    // The inward search stops at half the radius, or just outside the central obstruction if that
    // is larger: with f = 0.6 the limit is 0.7 r.
    const double rhoMin = std::max(0.5 * r, (f + 0.1) * r);
    double rho = 1.4 * r, v = 0;
    while (rho > rhoMin && !SampleRay(img, cx, cy, ux, uy, rho, v))
        rho -= 0.25;
    if (!SampleRay(img, cx, cy, ux, uy, rho, v))
        return false;
    // A start that is already at the level can lie inside the disc, when r was estimated too
    // small; the search then first moves outwards, to 3 r at most.
    while (v >= level)
    {
        rho += 0.25;
        if (rho > 3 * r || !SampleRay(img, cx, cy, ux, uy, rho, v))
            return false;
    }
    double vOut = v;
    while (rho > rhoMin)
    {
        rho -= 0.25;
        double vIn = 0, a = 0, b = 0;
        if (!SampleRay(img, cx, cy, ux, uy, rho, vIn))
            return false;
        // Two deeper samples must reach the level as well, so an isolated bright spot outside the
        // disc is not taken for the edge.
        if (vIn >= level && SampleRay(img, cx, cy, ux, uy, rho - 0.5, a) &&
            SampleRay(img, cx, cy, ux, uy, rho - 1.0, b) && a >= level && b >= level)
        {
            // Linear interpolation between this sample and the one 0.25 px further out: level 50,
            // vIn 60 at rho 40 and vOut 40 give 40 + 0.25 * 10 / 20 = 40.125. Equal samples would
            // divide by zero.
            edge = vIn == vOut ? rho : rho + 0.25 * (vIn - level) / (vIn - vOut);
            return true;
        }
        vOut = vIn;
    }
    return false;
}

// Returns false so that a caller can fail in one statement. Fields measured before the failure
// keep their values, so Valid has to be tested first.
bool Fail(TDiscMeasurement& m, const char* text)
{
    m.Error = text;
    m.Valid = false;
    return false;
}

} // namespace

// Both select the elements of the sorted copy (NaN after every number) without sorting it all:
// the same values, in linear time, which matters for the quantile of a whole frame.
double MedianOf(const TDoubleArray& values)
{
    TDoubleArray v(values), scratch;
    return framework::SelectMedianNaNLast(v.data(), v.data() + v.size(), 0.0, scratch);
}

// Takes the element of the nearest rank without interpolation: for 1000 values and q = 0.998,
// round(997.002) = 997, which leaves two values above it. An empty array gives 0.
double QuantileOf(const TDoubleArray& values, double q)
{
    if (values.empty())
        return 0;
    TDoubleArray v(values);
    const int64_t n = int64_t(v.size());
    const int64_t i = std::clamp<int64_t>(platform::Round(q * double(n - 1)), 0, n - 1);
    TDoubleArray scratch;
    return framework::SelectRankNaNLast(v.data(), v.data() + v.size(), size_t(i), scratch);
}

// After the swap a <= b: (5, 1, 3) becomes a = 1, b = 5, and max(1, min(5, 3)) = 3.
double MedianOf3(double a, double b, double c)
{
    if (a > b)
        std::swap(a, b);
    return std::max(a, std::min(b, c));
}

// Needs all four neighbours, so x must be below Width() - 1; the last column itself is refused. On
// false, v is left unchanged.
bool BilinearAt(const TDoubleImage& img, double x, double y, double& v)
{
    const double fxf = std::floor(x), fyf = std::floor(y);
    // The negated form also refuses NaN coordinates.
    if (!(fxf >= 0 && fyf >= 0 && fxf + 1 < img.Width() && fyf + 1 < img.Height()))
        return false;
    const int32_t ix = int32_t(fxf), iy = int32_t(fyf);
    const double fx = x - ix, fy = y - iy;
    v = (1 - fy) * ((1 - fx) * img[iy][ix] + fx * img[iy][ix + 1]) +
        fy * ((1 - fx) * img[iy + 1][ix] + fx * img[iy + 1][ix + 1]);
    return true;
}

bool FitCircleAlgebraic(const TDoubleArray& x, const TDoubleArray& y, const TBoolArray& use, double& cx, double& cy,
                        double& r)
{
    framework::TFittedCircle fit;
    if (!framework::FitCircleAlgebraic(x, y, use, framework::kCircleRuleGaussJordan, fit))
        return false;
    cx = fit.CenterX;
    cy = fit.CenterY;
    r = fit.Radius;
    return true;
}

// Alternates fitting and clipping until the flags settle or maxRounds is reached. maxRounds must
// be at least 1 for the circle and rms to be written. When the rounds run out, `use` holds the
// judgement made after the last fit and can differ from the set that was fitted.
bool FitCircleClipped(const TDoubleArray& x, const TDoubleArray& y, TBoolArray& use, int32_t maxRounds, double& cx,
                      double& cy, double& r, double& rms)
{
    const size_t n = std::min({x.size(), y.size(), use.size()});
    TDoubleArray d(n);
    for (int32_t round = 0; round < maxRounds; ++round)
    {
        if (!FitCircleAlgebraic(x, y, use, cx, cy, r))
            return false;
        double s2 = 0;
        int64_t flagged = 0;
        for (size_t i = 0; i < n; ++i)
        {
            d[i] = std::hypot(x[i] - cx, y[i] - cy) - r;
            if (use[i])
            {
                s2 += d[i] * d[i];
                ++flagged;
            }
        }
        // Three degrees of freedom go to the circle's centre and radius; the lower limit of 1
        // avoids a division by zero with three points. The clip level below is 3 rms but at least
        // 0.15 px, so a very close fit (rms 0.04, 3 rms = 0.12) does not throw out good points.
        rms = std::sqrt(s2 / double(std::max<int64_t>(1, flagged - 3)));
        // Every point is judged again against this fit: one clipped by an earlier, skewed fit
        // comes back once it lies within the level.
        const double clip = std::max(3 * rms, 0.15);
        bool changed = false;
        for (size_t i = 0; i < n; ++i)
        {
            const uint8_t keep = std::abs(d[i]) <= clip ? 1 : 0;
            changed = changed || keep != use[i];
            use[i] = keep;
        }
        if (!changed)
            break;
    }
    return true;
}

bool MeasureDisc(const TDoubleImage& img, TDiscMeasurement& m, double obstruction)
{
    m = TDiscMeasurement{};
    // The clamp keeps 1 - f * f, a divisor below, at 0.19 or more; a NaN obstruction counts as
    // none.
    const double f = std::clamp(std::isnan(obstruction) ? 0.0 : obstruction, 0.0, 0.9);
    const int32_t w = img.Width(), h = img.Height();
    if (w < 16 || h < 16)
        return Fail(m, "image too small");

    const int32_t border = std::max(2, std::min(w, h) / 16);
    TDoubleArray edge;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x < border || x >= w - border || y < border || y >= h - border)
                edge.push_back(img[y][x]);
    m.Background = MedianOf(edge);
    // Reuses the same array for the absolute deviations; 1.4826 turns their median into a standard
    // deviation for Gaussian noise.
    for (double& v : edge)
        v = std::abs(v - m.Background);
    m.Noise = 1.4826 * MedianOf(edge);

    const TDoubleArray all(img.Data(), img.Data() + img.Size());
    // A high quantile instead of the maximum, so a few hot pixels do not set the threshold.
    const double peak = QuantileOf(all, 0.998);
    if (!(peak - m.Background > std::max(5 * m.Noise, 1e-12)))
        return Fail(m, "no disc above background");

    const double t = m.Background + 0.3 * (peak - m.Background);
    double sx = 0, sy = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (img[y][x] >= t)
            {
                sx += x;
                sy += y;
                ++n;
            }
    if (n < 30)
        return Fail(m, "disc too small");
    // A disc with a central hole covers pi r^2 (1 - f^2) pixels, solved here for r: 2356 pixels
    // with f = 0.5 give about 31.6, where a full disc would give 27.4.
    double cx = sx / double(n), cy = sy / double(n), r = std::sqrt(double(n) / (kPi * (1 - f * f)));

    // The second pass repeats the steps with the fitted circle, because the first one places its
    // plateau ring and rays by the cruder threshold estimate.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The ring keeps clear of the hole and of the outer edge: for f = 0.3 it runs from 0.405 r
        // to 0.75 r.
        const double rIn = (f + 0.15 * (1 - f)) * r, rOut = 0.75 * r;
        TDoubleArray plateau;
        const int32_t y0 = std::max(0, int32_t(std::floor(cy - rOut))),
                      y1 = std::min(h - 1, int32_t(std::ceil(cy + rOut)));
        const int32_t x0 = std::max(0, int32_t(std::floor(cx - rOut))),
                      x1 = std::min(w - 1, int32_t(std::ceil(cx + rOut)));
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
            {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (rIn * rIn <= d2 && d2 <= rOut * rOut)
                    plateau.push_back(img[y][x]);
            }
        if (plateau.size() < 20)
            return Fail(m, "plateau region too small");
        m.Plateau = MedianOf(plateau);
        if (!(m.Plateau - m.Background > std::max(3 * m.Noise, 1e-12)))
            return Fail(m, "plateau not above background");
        m.EdgeLevel = m.Background + 0.5 * (m.Plateau - m.Background);
        m.RejectedPoints = 0;

        TDoubleArray ex, ey;
        for (int32_t k = 0; k < kRays; ++k)
        {
            const double a = 2 * kPi * k / kRays, ux = std::cos(a), uy = std::sin(a);
            double rho = 0;
            if (EdgeOnRay(img, cx, cy, r, f, m.EdgeLevel, ux, uy, rho))
            {
                ex.push_back(cx + rho * ux);
                ey.push_back(cy + rho * uy);
            }
            else
                ++m.RejectedPoints;
        }
        if (ex.size() < 30)
            return Fail(m, "too few edge points");

        TBoolArray use(ex.size(), 1);
        double fx = 0, fy = 0, fr = 0, rms = 0;
        if (!FitCircleClipped(ex, ey, use, 5, fx, fy, fr, rms))
            return Fail(m, "circle fit failed");
        cx = fx;
        cy = fy;
        r = fr;
        const int32_t kept = int32_t(std::count(use.begin(), use.end(), uint8_t(1)));
        if (kept < 30)
            return Fail(m, "too few edge points after clipping");
        m.EdgePoints = kept;
        m.RejectedPoints += int32_t(ex.size()) - kept;
        m.EdgeRms = rms;
    }
    m.CenterX = cx;
    m.CenterY = cy;
    m.Radius = r;
    m.Diameter = 2 * r;
    // Error propagation for N evenly spread edge points: the radius has sigma rms / sqrt(N), each
    // centre coordinate sqrt(2) times that. An rms of 0.3 px over 144 points gives 0.05 px for the
    // diameter and about 0.035 px for the centre.
    m.DiameterSigma = 2 * m.EdgeRms / std::sqrt(double(m.EdgePoints));
    m.CenterSigma = m.EdgeRms * std::sqrt(2.0 / m.EdgePoints);

    // Brighter pixels are cut to four times the plateau's height above background, which limits
    // how far a hot pixel can drag the centroid.
    const double clipValue = m.Background + 4 * (m.Plateau - m.Background), r2 = 1.15 * m.Radius;
    const int32_t y0 = std::max(0, int32_t(std::floor(m.CenterY - r2))),
                  y1 = std::min(h - 1, int32_t(std::ceil(m.CenterY + r2)));
    const int32_t x0 = std::max(0, int32_t(std::floor(m.CenterX - r2))),
                  x1 = std::min(w - 1, int32_t(std::ceil(m.CenterX + r2)));
    double s = 0, swx = 0, swy = 0;
    int64_t k = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if ((x - m.CenterX) * (x - m.CenterX) + (y - m.CenterY) * (y - m.CenterY) <= r2 * r2)
            {
                // Pixels below the background get a negative weight, so that noise averages out
                // instead of adding flux.
                const double wgt = std::min(img[y][x], clipValue) - m.Background;
                s += wgt;
                swx += wgt * x;
                swy += wgt * y;
                k += img[y][x] >= m.EdgeLevel ? 1 : 0;
            }
    if (!(s > 0))
        return Fail(m, "no flux in disc");
    m.CentroidX = swx / s;
    m.CentroidY = swy / s;
    double q = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if ((x - m.CenterX) * (x - m.CenterX) + (y - m.CenterY) * (y - m.CenterY) <= r2 * r2)
                q += (x - m.CentroidX) * (x - m.CentroidX) + (y - m.CentroidY) * (y - m.CentroidY);
    // q sums the squared distances in both axes, so half of it stands for one axis; the centroid
    // error is the noise times the root of that sum, over the flux.
    m.CentroidSigma = m.Noise * std::sqrt(0.5 * q) / s;
    m.AreaDiameter = 2 * std::sqrt(double(k) / (kPi * (1 - f * f)));
    m.Valid = true;
    m.Error.clear();
    return true;
}

// Interpolating cubic of support 2: 1 at 0 and 0 at 1 and 2, so sampling on a pixel returns that
// pixel. Half way between pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which
// add up to 1; the negative ones can overshoot at sharp edges.
double CubicKernel(double t)
{
    t = std::fabs(t);
    if (t <= 1)
        return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2)
        return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

namespace
{

void AppendNote(std::string& notes, const std::string& msg)
{
    if (msg.empty())
        return;
    if (!notes.empty())
        notes += "; ";
    notes += msg;
}

// The largest half size of an output window about (cx, cy) that stays two pixels inside img.
double MaxPupilHalfSize(const TDoubleImage& img, double cx, double cy, double scale)
{
    // The margin is measured in input pixels and then scaled to output pixels: in a 200 x 200
    // image with the centre at (90, 100) and scale 1.1, (90 - 2) * 1.1 = 96.8, from which
    // WindowSize makes 192. A centre near or beyond the border gives a small or negative value,
    // which WindowSize refuses.
    const double w = img.Width(), h = img.Height();
    return (std::min({cx, w - 1 - cx, cy, h - 1 - cy}) - 2) * scale;
}

// 2 floor(half) limited to `limit`, or false when that is below 16.
bool WindowSize(double limit, double half, int32_t& n)
{
    const double size = std::min(limit, 2 * std::floor(half));
    if (!(size >= 16))
        return false;
    n = int32_t(size);
    return true;
}

double BicubicAt(const TDoubleImage& src, double x, double y)
{
    const int32_t w = src.Width(), h = src.Height();
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    double wx[4], wy[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        // Weights follow the true pixel positions while the indices below are clamped, so beyond
        // the border the outermost pixel is repeated.
        wx[k] = CubicKernel(x - (fx + k - 1));
        wy[k] = CubicKernel(y - (fy + k - 1));
    }
    double value = 0;
    for (int32_t k = 0; k < 4; ++k)
    {
        const double* row = src[std::clamp(iy + k - 1, 0, h - 1)];
        double sum = 0;
        for (int32_t m = 0; m < 4; ++m)
            sum += wx[m] * row[std::clamp(ix + m - 1, 0, w - 1)];
        value += wy[k] * sum;
    }
    return value;
}

bool WholeNumber(double v)
{
    return std::fabs(v - std::trunc(v)) < 1e-9;
}

// The fraction of a pixel at which ResamplePupil reads an image whose centre lies `offset` from
// the window's, 0 where it copies.
double ResampleFraction(double offset, double scale)
{
    // This test has to match the copy condition in ResamplePupil. With a scale other than 1 the
    // fraction changes from pixel to pixel, so 0 is reported. An offset of -3.25 gives -3.25 + 4 =
    // 0.75.
    if (std::fabs(scale - 1) >= 1e-12 || WholeNumber(offset))
        return 0;
    return offset - std::floor(offset);
}

void SmoothedGradientMagnitude(TDoubleImage& dst, const TDoubleImage& src)
{
    // Two passes of a 5 x 5 mean damp pixel noise, which differentiation would otherwise amplify.
    TDoubleImage once, twice;
    BoxMeanFilter(once, src, 2);
    BoxMeanFilter(twice, once, 2);
    GradientMagnitude(dst, twice);
}

[[noreturn]] void Raise(const std::string& text)
{
    throw platform::Exception(text);
}

} // namespace

std::string RegistrationMethodName(TRegistrationMethod method)
{
    switch (method)
    {
    case TRegistrationMethod::rmDiscCentroid:
        return "disc centroid";
    case TRegistrationMethod::rmDiscEdge:
        return "disc edge fit";
    case TRegistrationMethod::rmGradientCorrelation:
        return "gradient correlation (legacy)";
    }
    return "unknown";
}

TPupilMappingOptions DefaultPupilMappingOptions()
{
    return {};
}

void BoxMeanFilter(TDoubleImage& dst, const TDoubleImage& src, int32_t halfWidth)
{
    const int32_t w = src.Width(), h = src.Height();
    halfWidth = std::max(halfWidth, 0);
    // Separable: rows first, then columns. The result is built apart and moved at the end, so dst
    // may be the same image as src.
    TDoubleImage rows(h, w, 0.0), out(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // The window shrinks at the borders and the sum is divided by the real count: at x = 0
            // with halfWidth 2, three pixels are averaged.
            const int32_t x0 = std::max(0, x - halfWidth), x1 = std::min(w - 1, x + halfWidth);
            double sum = 0;
            for (int32_t k = x0; k <= x1; ++k)
                sum += src[y][k];
            rows[y][x] = sum / (x1 - x0 + 1);
        }
    for (int32_t y = 0; y < h; ++y)
    {
        const int32_t y0 = std::max(0, y - halfWidth), y1 = std::min(h - 1, y + halfWidth);
        for (int32_t x = 0; x < w; ++x)
        {
            double sum = 0;
            for (int32_t k = y0; k <= y1; ++k)
                sum += rows[k][x];
            out[y][x] = sum / (y1 - y0 + 1);
        }
    }
    dst = std::move(out);
}

// Pearson correlation of the smoothed gradient magnitudes, over all pixels but the outermost
// frame. Images of different size, below 3 px or without gradient variation return 0, which a
// caller cannot tell from uncorrelated ones.
double GradientCorrelation(const TDoubleImage& a, const TDoubleImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Width() < 3)
        return 0;
    const int32_t w = a.Width(), h = a.Height();
    if (h < 3)
        return 0;
    TDoubleImage ga, gb;
    SmoothedGradientMagnitude(ga, a);
    SmoothedGradientMagnitude(gb, b);
    double ma = 0, mb = 0;
    const double count = double(w - 2) * double(h - 2);
    for (int32_t y = 1; y <= h - 2; ++y)
        for (int32_t x = 1; x <= w - 2; ++x)
        {
            ma += ga[y][x];
            mb += gb[y][x];
        }
    ma /= count;
    mb /= count;
    double sab = 0, saa = 0, sbb = 0;
    for (int32_t y = 1; y <= h - 2; ++y)
        for (int32_t x = 1; x <= w - 2; ++x)
        {
            const double da = ga[y][x] - ma, db = gb[y][x] - mb;
            sab += da * db;
            saa += da * da;
            sbb += db * db;
        }
    if (!(saa > 0) || !(sbb > 0))
        return 0;
    return sab / std::sqrt(saa * sbb);
}

void ResamplePupil(TDoubleImage& dst, const TDoubleImage& src, int32_t n, bool conserveFlux, double cx, double cy,
                   double scale)
{
    if (!(scale > 0) || n < 8 || src.Empty())
        Raise("Invalid resampling parameters.");
    const int32_t w = src.Width(), h = src.Height();
    // Centre of the window in pixel indices: 49.5 for n = 100. Output pixel (i, j) reads the
    // source at (cx + (j - c) / scale, cy + (i - c) / scale), so a scale above 1 enlarges.
    // MapPupilPair must use the same centre formula for its fractions.
    const double c = 0.5 * (n - 1);
    // Enlarging by 2 spreads each source pixel over four output pixels, so a gain of 1/4 keeps the
    // total flux.
    const double gain = conserveFlux ? 1 / (scale * scale) : 1.0;
    TDoubleImage out(n, n, 0.0);
    // Without scaling and with whole-pixel offsets the pixels are copied, which avoids
    // interpolation. For n = 100 this needs half-integer centres: cx = 60.5 gives the offset 11.
    if (std::fabs(scale - 1) < 1e-12 && WholeNumber(cx - c) && WholeNumber(cy - c))
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t sy = int32_t(std::clamp(std::round(cy + i - c), 0.0, double(h - 1)));
            for (int32_t j = 0; j < n; ++j)
            {
                const int32_t sx = int32_t(std::clamp(std::round(cx + j - c), 0.0, double(w - 1)));
                out[i][j] = src[sy][sx] * gain;
            }
        }
    }
    else
    {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                out[i][j] = BicubicAt(src, cx + (j - c) / scale, cy + (i - c) / scale) * gain;
    }
    dst = std::move(out);
}

void MapPupilPair(TPupilMappingResult& r, const TDoubleImage& intra, const TDoubleImage& extra,
                  const TPupilMappingOptions& options)
{
    // Cleared first, so intra and extra must not be images held by r.
    r = TPupilMappingResult{};
    r.IntraScale = options.IntraScale > 0 ? options.IntraScale : 1.0;
    r.ExtraScale = options.ExtraScale > 0 ? options.ExtraScale : 1.0;
    r.Method = options.Method;
    // Both discs are measured even for gradient correlation, where a failure is kept in the result
    // but stops nothing.
    const bool intraOk = MeasureDisc(intra, r.IntraDisc, options.Obstruction);
    const bool extraOk = MeasureDisc(extra, r.ExtraDisc, options.Obstruction);

    if (options.Register && options.Method == TRegistrationMethod::rmGradientCorrelation)
    {
        RegisterPair(r.Registration, intra, extra, options.MaxShiftPx, std::max(0, options.SubPixelRadiusPx), -1,
                     options.SubPixelStep);
        const TRegistrationResult& g = r.Registration;
        r.Registered = true;
        r.ShiftX = g.ShiftX;
        r.ShiftY = g.ShiftY;
        r.Correlation = g.Correlation;
        r.CenterDiscrepancy = g.CenterDiscrepancy;
        r.IntraCenterX = g.IntraCenterX;
        r.IntraCenterY = g.IntraCenterY;
        r.ExtraCenterX = g.ExtraCenterX;
        r.ExtraCenterY = g.ExtraCenterY;
        if (std::fabs(r.IntraScale - 1) < 1e-12 && std::fabs(r.ExtraScale - 1) < 1e-12)
        {
            r.Intra = g.Intra.Clone();
            r.Extra = g.Extra.Clone();
        }
        else
        {
            const int32_t s = g.Intra.Width();
            const double mid = 0.5 * (s - 1);
            int32_t n = 0;
            if (!WindowSize(s,
                            std::min(MaxPupilHalfSize(g.Extra, mid, mid, r.ExtraScale),
                                     MaxPupilHalfSize(g.Intra, mid, mid, r.IntraScale)),
                            n))
                Raise("Pupil scaling leaves too small an image.");
            ResamplePupil(r.Intra, g.Intra, n, true, mid, mid, r.IntraScale);
            ResamplePupil(r.Extra, g.Extra, n, true, mid, mid, r.ExtraScale);
            AppendNote(r.Notes, "correlation registration: pupil scaling applied as a second resampling");
        }
        AppendNote(r.Notes, "gradient-correlation registration is biased on aberrated discs");
        return;
    }

    if (!intraOk)
        Raise("INTRA disc measurement failed: " + r.IntraDisc.Error);
    if (!extraOk)
        Raise("EXTRA disc measurement failed: " + r.ExtraDisc.Error);
    const TDiscMeasurement &di = r.IntraDisc, &de = r.ExtraDisc;
    // How far the shift between the centroids differs from the shift between the circle centres:
    // 3.2 px against 3.0 px, in x alone, gives 0.2.
    r.CenterDiscrepancy = std::hypot((di.CentroidX - de.CentroidX) - (di.CenterX - de.CenterX),
                                     (di.CentroidY - de.CentroidY) - (di.CenterY - de.CenterY));
    if (options.Register)
    {
        r.Registered = true;
        const bool edge = options.Method == TRegistrationMethod::rmDiscEdge;
        r.IntraCenterX = edge ? di.CenterX : di.CentroidX;
        r.IntraCenterY = edge ? di.CenterY : di.CentroidY;
        r.ExtraCenterX = edge ? de.CenterX : de.CentroidX;
        r.ExtraCenterY = edge ? de.CenterY : de.CentroidY;
    }
    else
    {
        if (intra.Width() != extra.Width() || intra.Height() != extra.Height())
            Raise("Without registration, paired images must have identical dimensions.");
        // One common centre for both images, halfway between their centroids, so the shift below
        // is 0 and their relative position is untouched.
        r.IntraCenterX = r.ExtraCenterX = 0.5 * (di.CentroidX + de.CentroidX);
        r.IntraCenterY = r.ExtraCenterY = 0.5 * (di.CentroidY + de.CentroidY);
    }
    r.ShiftX = r.IntraCenterX - r.ExtraCenterX;
    r.ShiftY = r.IntraCenterY - r.ExtraCenterY;
    const double offset = std::hypot(r.ShiftX, r.ShiftY);
    // Too large an offset is only noted, not refused; a MaxShiftPx below 1 turns the check off.
    if (options.Register && options.MaxShiftPx >= 1 && offset > options.MaxShiftPx)
        AppendNote(r.Notes, "disc offset " + platform::FormatFixed(offset, 1) + " px exceeds max shift " +
                                std::to_string(options.MaxShiftPx) + " px");
    int32_t n = 0;
    // Both windows get the same n, set by the tighter image, because the correlation at the end
    // needs equal sizes.
    if (!WindowSize(std::min(intra.Width(), intra.Height()),
                    std::min(MaxPupilHalfSize(extra, r.ExtraCenterX, r.ExtraCenterY, r.ExtraScale),
                             MaxPupilHalfSize(intra, r.IntraCenterX, r.IntraCenterY, r.IntraScale)),
                    n))
        Raise("The disc is too close to the image border for centring.");
    ResamplePupil(r.Intra, intra, n, true, r.IntraCenterX, r.IntraCenterY, r.IntraScale);
    ResamplePupil(r.Extra, extra, n, true, r.ExtraCenterX, r.ExtraCenterY, r.ExtraScale);
    const double mid = 0.5 * (n - 1);
    r.IntraFractionX = ResampleFraction(r.IntraCenterX - mid, r.IntraScale);
    r.IntraFractionY = ResampleFraction(r.IntraCenterY - mid, r.IntraScale);
    r.ExtraFractionX = ResampleFraction(r.ExtraCenterX - mid, r.ExtraScale);
    r.ExtraFractionY = ResampleFraction(r.ExtraCenterY - mid, r.ExtraScale);
    r.Correlation = GradientCorrelation(r.Intra, r.Extra);
}

} // namespace roddier
