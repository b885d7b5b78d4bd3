/*
 * Turns solver settings and results into short status phrases and notes, and computes the figures
 * such notes rest on. The nm value from AstigmatismMagnitude suits AstigmatismEllipticityPx, whose
 * pixel value AddReliabilityNotes compares with its limit; NaN passes through that chain and ends
 * in no astigmatism note. DiscCausticRatio stands apart and works on the image itself: background
 * off, smoothing, then a ratio of two quantiles over a ring. NaN is the answer of the measures
 * when the input gives no usable value.
 */
#include "roddier/shared/RoddierSolverTexts.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Compared with the relative residual that PoissonResidual computes, so it has no unit; the limit
// itself still counts as converged.
constexpr double kConvergedLimit = 0.001;

// The element at index round(q (n - 1)) (halves to even) of the sorted values.
double Quantile(std::vector<double> values, double q)
{
    // The values must be free of NaN, which would break the sort order, and not empty, or the
    // clamp below gets an upper bound of -1. The callers filter with isfinite and check the size
    // first.
    std::sort(values.begin(), values.end());
    const int64_t n = int64_t(values.size());
    const int64_t i = std::clamp<int64_t>(platform::Round(q * double(n - 1)), 0, n - 1);
    return values[size_t(i)];
}

} // namespace

std::string ExpText(double value, int32_t digits)
{
    const std::string pattern = "0." + std::string(size_t(std::max(0, digits - 1)), '0') + "E+00";
    // One digit or fewer takes a pattern without the decimal point; 3 digits build 0.00E+00.
    return platform::FormatFloat(digits > 1 ? pattern : "0E+00", value);
}

std::string SorOmegaText(const TRoddierSolverSettings& settings)
{
    // Same precedence as in RunSor: a positive fixed factor wins over the automatic one, and with
    // neither the omega passed by the caller is used.
    if (settings.SorFixedOmega > 0)
        return "fixed " + platform::FormatFixed(settings.SorFixedOmega, 4);
    if (settings.SorAutoOmega)
        return "auto (optimal for the mask, max " + platform::FormatFixed(settings.SorOmegaMax, 2) + ")";
    return "fixed (legacy)";
}

std::string SorConvergenceText(double residual)
{
    // Must come first: NaN fails the comparison below and would be reported as not converged.
    if (std::isnan(residual))
        return "(residual not available)";
    if (residual <= kConvergedLimit)
        return "(converged)";
    return "(NOT converged: residual > " + ExpText(kConvergedLimit, 2) + " - increase the SOR iterations)";
}

std::string SorEdgeModeText(const TRoddierSolverSettings& settings)
{
    // Without folding the robust and inner-edge settings are not mentioned at all.
    if (!settings.SorEdgeFold)
        return "legacy (former edge)";
    std::string text = settings.SorEdgeRobust ? "robust (edge-signal folding, irregular edge sectors replaced)"
                                              : "advanced (edge-signal folding)";
    if (!settings.SorEdgeInner)
        text += ", inner edge off";
    return text;
}

void AddReliabilityNotes(std::string& text, int32_t pairCount, const std::string& prefix, double ellipticityPx,
                         double discPx)
{
    const std::string crlf = "\r\n";
    text.clear();
    // Zero pairs are treated like one; 2 to 4 pairs get the Student t note (3 pairs give 2 degrees
    // of freedom), 5 or more get none.
    if (pairCount <= 1)
        text += prefix +
                "Single pair: no uncertainty and no noise correction - random errors (seeing, noise) raise the RMS "
                "quadratically; measure several pairs (>= 5) and combine them in MultiFrame." +
                crlf;
    else if (pairCount <= 4)
        text += prefix +
                platform::Format("%d pairs: the uncertainty (Student t, %d degrees of freedom) is wide; >= 5 pairs "
                                 "recommended.",
                                 {pairCount, pairCount - 1}) +
                crlf;
    // The Double just above 0.3, so that exactly 0.3 counts as below.
    if (!std::isnan(ellipticityPx) && ellipticityPx < 0.30000000000000004)
        text += prefix +
                platform::Format("Astigmatism = edge ellipticity %.2f px, at the measurability limit (edge "
                                 "systematics ~%.1f px): confirm it with a series with the camera rotated by 90 deg "
                                 "(astigmatism of the optics does not rotate), a longer focal length (Barlow) or a "
                                 "smaller pixel (edge shift ~ F / pixel), or an artificial star without turbulence.",
                                 {ellipticityPx, 0.1}) +
                crlf;
    // A zero, negative or NaN diameter means unknown here and adds no note.
    if (discPx > 0 && discPx < 150)
        text += prefix +
                platform::Format("Disc %.0f px: a larger defocus (disc >= 150 px) samples the pupil with more pixels "
                                 "(the edge shift by astigmatism does not grow with the defocus).",
                                 {discPx}) +
                crlf;
}

double AstigmatismMagnitude(const TZernikeCoefficientArray& coefficients)
{
    double sum = 0;
    bool any = false;
    for (const TZernikeCoefficient& c : coefficients)
        if (c.N == 2 && std::abs(c.M) == 2)
        {
            sum += c.Value * c.Value;
            any = true;
        }
    // The flag separates "no such term" (NaN) from terms that are really zero (0). Values 3 and 4
    // give 5.
    return any ? std::sqrt(sum) : kNaN;
}

double AstigmatismEllipticityPx(double astigmatismNm, double fRatio, double pixelUm)
{
    // Written as !(x > 0) so that NaN is rejected along with zero and negative values.
    if (!(pixelUm > 0) || !(fRatio > 0) || std::isnan(astigmatismNm))
        return kNaN;
    // The factor 0.001 turns nm into um. Example: 10 nm at f/10 with 5 um pixels gives about 0.196
    // px, which is below the 0.3 px limit of AddReliabilityNotes.
    return 4 * std::sqrt(6.0) * std::abs(astigmatismNm) * fRatio * 0.001 / pixelUm;
}

double DiscCausticRatio(const TDoubleImage& image, double cx, double cy, double radius, double obstruction)
{
    const int32_t w = image.Width(), h = image.Height();
    if (!(w > 7 && h > 7 && radius >= 15))
        return kNaN;
    // An obstruction of 0.3 gives a ring from 0.45 R to 0.85 R. At the cap of 0.7 both bounds meet
    // at 0.85 R, so too few samples remain and the result is NaN.
    obstruction = std::clamp(obstruction, 0.0, 0.7);
    const double inner = (obstruction + 0.15) * radius, outer = 0.85 * radius;

    // Non-finite pixels (NaN of a dead or masked pixel) are left out of every step: the
    // background, the smoothing (the weights of the finite taps renormalised) and the samples.
    std::vector<double> outside;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (std::isfinite(image[y][x]) && std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) > 1.15 * radius)
                outside.push_back(image[y][x]);
    // The median keeps a few bright pixels outside the disc from shifting the background; with
    // fewer than 50 pixels there, nothing is subtracted.
    const double background = outside.size() > 49 ? Quantile(std::move(outside), 0.5) : 0.0;

    // The window reaches 4 pixels beyond the ring, the half width of the kernel, so ring pixels
    // are smoothed with real neighbours except at the image border.
    const int32_t x0 = std::max(0, int32_t(std::floor(cx - outer)) - 4);
    const int32_t x1 = std::min(w - 1, int32_t(std::ceil(cx + outer)) + 4);
    const int32_t y0 = std::max(0, int32_t(std::floor(cy - outer)) - 4);
    const int32_t y1 = std::min(h - 1, int32_t(std::ceil(cy + outer)) + 4);
    const int32_t ww = x1 - x0 + 1, wh = y1 - y0 + 1;
    // Also catches a disc lying so far off the image that the clipped window shrinks or turns
    // negative; the arrays below need positive sizes.
    if (!(ww > 7 && wh > 7))
        return kNaN;

    double g[9], gs = 0;
    for (int32_t k = -4; k <= 4; ++k)
        gs += g[k + 4] = std::exp(-0.5 * (k / 1.5) * (k / 1.5));
    for (double& v : g)
        v /= gs;
    // One pass of the kernel over the taps `at(k)`; NaN when none of them is finite. With finite
    // taps only, the weights sum to 1 and the pass is the plain convolution.
    const auto pass = [&g](const auto& at)
    {
        double s = 0, weight = 0;
        for (int32_t k = -4; k <= 4; ++k)
            if (const double v = at(k); std::isfinite(v))
            {
                s += g[k + 4] * v;
                weight += g[k + 4];
            }
        return weight > 0 ? s / weight : kNaN;
    };
    TDoubleImage rows(wh, ww, 0.0), smooth(wh, ww, 0.0);
    // Rows first, then columns: the Gaussian is separable, so two passes of 9 taps replace 81 taps
    // per pixel. Taps beyond the window repeat its border pixel.
    for (int32_t y = 0; y < wh; ++y)
        for (int32_t x = 0; x < ww; ++x)
            rows[y][x] = pass([&](int32_t k) { return image[y0 + y][x0 + std::clamp(x + k, 0, ww - 1)] - background; });
    for (int32_t y = 0; y < wh; ++y)
        for (int32_t x = 0; x < ww; ++x)
            smooth[y][x] = pass([&](int32_t k) { return rows[std::clamp(y + k, 0, wh - 1)][x]; });
    std::vector<double> samples;
    for (int32_t y = 0; y < wh; ++y)
        for (int32_t x = 0; x < ww; ++x)
        {
            // Window indices are shifted back by x0 and y0, since the centre is given in image
            // coordinates.
            const double d = std::sqrt((x0 + x - cx) * (x0 + x - cx) + (y0 + y - cy) * (y0 + y - cy));
            if (inner < d && d < outer && std::isfinite(smooth[y][x]))
                samples.push_back(smooth[y][x]);
        }
    // With the minimum of 200 samples the 0.995 quantile takes index 198 (0.995 x 199 = 198.005),
    // the second highest value and not the maximum.
    if (samples.size() <= 199)
        return kNaN;
    // Passed as a copy because the next call still needs the samples.
    const double med = Quantile(samples, 0.5);
    const double q = Quantile(std::move(samples), 0.995);
    // A median at or below the background would make the ratio meaningless or divide by zero.
    return med > 0 ? q / med : kNaN;
}

} // namespace roddier
