/*
 * Measures how far the blue and red foci of a telescope lie from the green one, using a colour
 * image taken inside focus and another taken outside it. AnalyzeChromatic drives the work: it
 * measures the discs, checks their geometry, resamples them to one pupil grid, solves a wavefront
 * per channel and searches for the focus with the best weighted Strehl ratio. The steps fill one
 * shared TChromaticResult in turn, so their order matters. Unusable input or geometry ends in a
 * platform::Exception, milder doubts in a note. CheckRgbIndependence stands apart:
 * AnalyzeChromatic does not call it.
 */
#include "roddier/chromatic/ChromaticCore.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/shared/RoddierRegistration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

namespace
{

using platform::Format;

// This order fixes the channel index: the result's channels and the input wavelengths and weights
// are read with the same 0, 1, 2. The index constants below must change together with it.
constexpr TChromaticChannel Channels[ChromaticChannelCount] = {TChromaticChannel::ccBlue, TChromaticChannel::ccGreen,
                                                               TChromaticChannel::ccRed};
constexpr int32_t Blue = 0, Green = 1, Red = 2;

// Nothing here catches the exception, so a failed check ends the whole analysis. Code after a call
// may rely on the check having passed.
[[noreturn]] void Fail(const std::string& message)
{
    throw platform::Exception(message);
}

// The width of the border band of a plane: min(W, H) div 8 clamped to 2 .. 16.
int32_t BorderBand(const TDoubleImage& plane)
{
    // A 100 by 80 plane gives 80 / 8 = 10 pixels; a plane 4000 pixels on its short side is held at
    // 16.
    return std::clamp(std::min(plane.Width(), plane.Height()) / 8, 2, 16);
}

double Sign(double v)
{
    // NaN fails both comparisons and so gives 0.
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

// The RMS of a channel in the common plane at offset z from the green focus.
double CommonPlaneRms(const TChromaticChannelResult& c, double zUm, double fRatio, double obstruction);

void Note(TChromaticResult& r, std::string text)
{
    r.Notes.push_back(std::move(text));
}

} // namespace

std::string ChromaticChannelName(TChromaticChannel channel)
{
    switch (channel)
    {
    case TChromaticChannel::ccBlue:
        return "Blue";
    case TChromaticChannel::ccGreen:
        return "Green";
    default:
        return "Red";
    }
}

// Returns a reference into the image, not a copy, so the image must outlive its use. A value other
// than blue or green selects the red plane.
const TDoubleImage& ChromaticChannelPlane(const TFitsRGBImage& image, TChromaticChannel channel)
{
    switch (channel)
    {
    case TChromaticChannel::ccBlue:
        return image.Blue;
    case TChromaticChannel::ccGreen:
        return image.Green;
    default:
        return image.Red;
    }
}

TChromaticInput DefaultChromaticInput()
{
    return TChromaticInput{};
}

// ---- Colour-plane independence -------------------------------------------------------------

double ChromaticPlaneNoise(const TDoubleImage& plane)
{
    // Uses differences of horizontal neighbours, in which a slow brightness gradient nearly
    // cancels, and takes them from the border band to keep away from a disc in the middle. A
    // result of 0 means that no noise could be estimated or that the pixels show none.
    const int32_t w = plane.Width(), h = plane.Height();
    if (w <= 15 || h <= 15)
        return 0;
    const int32_t b = BorderBand(plane);
    std::vector<double> diffs;
    for (int32_t y = 0; y < h; ++y)
    {
        const double* row = plane[y];
        // Rows in the top and bottom bands contribute their full width. In the other rows both
        // pixels of a pair must lie in the left or the right band: with w = 80 and b = 10, x takes
        // 0 to 8 and 70 to 78.
        const bool fullRow = y < b || y >= h - b;
        for (int32_t x = 0; x + 1 < w; ++x)
            if (fullRow || x + 1 < b || x >= w - b)
                diffs.push_back(std::fabs(row[x + 1] - row[x]));
    }
    if (diffs.size() <= 31)
        return 0;
    // The median keeps a few large jumps, such as those at a star's edge, from raising the
    // estimate. 1.4826 converts the median absolute value of Gaussian noise to its standard
    // deviation, and the division is needed because the difference of two independent pixels is
    // sqrt(2) times as noisy as one pixel.
    return 1.4826 * framework::SelectUpperMedian(diffs.data(), diffs.data() + diffs.size(), 0.0) / std::sqrt(2.0);
}

void CheckRgbIndependence(const TFitsRGBImage& image, const std::string& fileName, const TFitsColorInfo& info)
{
    // Red comes first here, unlike the blue-first channel index used elsewhere. The letters below
    // must keep the same order, since the messages name planes by it.
    const TDoubleImage* planes[3] = {&image.Red, &image.Green, &image.Blue};
    const char* letters[3] = {"R", "G", "B"};
    const int32_t w = image.Red.Width(), h = image.Red.Height();
    const std::string name = platform::ExtractFileName(fileName);
    if (w < 16 || h < 16)
        Fail("The colour image is too small.");
    // Heights are compared before the loop because it reads row y of all three planes, with y
    // running up to the red height.
    if (image.Green.Height() != h || image.Blue.Height() != h)
        Fail("RGB planes must have identical dimensions.");
    if (info.Layout == framework::TFitsColorLayout::fclMono)
        Fail(Format("%s is monochromatic; chromatic analysis requires independent RGB data.", {name}));
    for (int32_t y = 0; y < h; ++y)
    {
        for (const TDoubleImage* p : planes)
            if (p->Width() != w)
                Fail("RGB planes must be rectangular with identical dimensions.");
        // Non-finite values are refused before the sums are built. A sampled NaN would otherwise
        // turn a channel's sums into NaN and surface as the misleading message about missing
        // spatial variation.
        for (const TDoubleImage* p : planes)
            for (double v : p->Row(y))
                if (!std::isfinite(v))
                    Fail("RGB data contain NaN or infinity.");
    }

    // Takes roughly 128 samples along the short side, enough for the statistics at little cost: a
    // 1024 by 2048 image gets s = 8 and 128 by 256 samples. Below 256 pixels on the short side, s
    // is 1 and no pixel is skipped.
    const int32_t s = std::max(1, std::min(w, h) / 128);
    double n = 0, sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, prod[3][3] = {};
    for (int32_t y = 0; y < h; y += s)
        for (int32_t x = 0; x < w; x += s)
        {
            const double v[3] = {(*planes[0])[y][x], (*planes[1])[y][x], (*planes[2])[y][x]};
            n += 1;
            for (int32_t a = 0; a < 3; ++a)
            {
                sum[a] += v[a];
                sq[a] += v[a] * v[a];
                for (int32_t b = a + 1; b < 3; ++b)
                    prod[a][b] += v[a] * v[b];
            }
        }
    double sigma[3];
    for (int32_t a = 0; a < 3; ++a)
        sigma[a] = ChromaticPlaneNoise(*planes[a]);

    // Fits plane b as gain times plane a plus an offset, by least squares, and looks at what the
    // fit leaves over. Separately exposed planes leave at least their own pixel noise; a copied
    // plane leaves almost nothing, whatever its gain and offset.
    for (int32_t a = 0; a < 2; ++a)
        for (int32_t b = a + 1; b < 3; ++b)
        {
            const double saa = std::max(0.0, sq[a] - sum[a] * sum[a] / n);
            const double sbb = std::max(0.0, sq[b] - sum[b] * sum[b] / n);
            // Also keeps saa away from zero before the division that gives the gain.
            if (!(saa > 1e-20) || !(sbb > 1e-20))
                Fail("A colour channel has no measurable spatial variation.");
            const double sab = prod[a][b] - sum[a] * sum[b] / n;
            // Planes that do not brighten together cannot be copies with a positive gain, so the
            // pair needs no further test.
            if (!(sab > 0))
                continue;
            const double g = sab / saa;
            // This is (sbb - sab * sab / saa) / n, the variance of b that a does not explain. With
            // saa = 400, sab = 200, sbb = 101 and n = 100, g is 0.5 and resid is (101 - 100) / 100
            // = 0.01. Rounding can push the difference slightly below zero, hence the max.
            const double resid = std::max(0.0, sbb - sab * g) / n;
            if (resid <= 1e-12 * sbb / n)
                Fail(Format("%s contains duplicate RGB planes (%s and %s are identical up to gain and offset); "
                            "chromatic analysis requires independent colour data.",
                            {name, letters[a], letters[b]}));
            // The variance that independent noise would leave in b - g * a. With both sigmas 2 and
            // g = 0.5 it is 4 + 1 = 5, so a residual variance below 0.5 is refused; as RMS that is
            // about 32% of the expected noise. Where no noise was measured, expected is 0 and the
            // test is skipped.
            const double expected = sigma[b] * sigma[b] + (g * sigma[a]) * (g * sigma[a]);
            if (expected > 0 && resid < 0.1 * expected)
                Fail(Format(
                    "%s contains nearly duplicate RGB planes: the %s-%s difference after gain/offset "
                    "correction is %.3g RMS, below %.0f%% of the independent pixel noise (%.3g RMS). The "
                    "data look like a monochrome image stored as RGB; chromatic analysis requires "
                    "independent colour data.",
                    {name, letters[a], letters[b], std::sqrt(resid), 100 * std::sqrt(0.1), std::sqrt(expected)}));
        }
}

// ---- Discs ---------------------------------------------------------------------------------

TDiscStats MeasureDiscByThreshold(const TDoubleImage& plane, double threshold)
{
    TDiscStats d;
    const int32_t w = plane.Width(), h = plane.Height();
    if (w <= 15 || h <= 15)
        return d;
    const int32_t b = BorderBand(plane);
    double bsum = 0, bsq = 0, bn = 0;
    double peak = -std::numeric_limits<double>::infinity();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double v = plane[y][x];
            peak = std::max(peak, v);
            if (x < b || y < b || x >= w - b || y >= h - b)
            {
                bsum += v;
                bsq += v * v;
                bn += 1;
            }
        }
    d.Background = bsum / bn;
    const double variance = bsq / bn - d.Background * d.Background;
    d.BackgroundSigma = variance > 0 ? std::sqrt(variance) : 0;
    d.Peak = peak;
    const double range = d.Peak - d.Background;
    // A flat plane returns here with background, its sigma and the peak filled in, but without
    // being marked valid.
    if (!(range > 0))
        return d;
    // The level counts from the background, not from zero. With background 100, peak 1100 and
    // threshold 0.2 it is 200, so pixels of 300 and above belong to the disc. The clamp bounds
    // whatever threshold the caller passes.
    const double level = std::clamp(threshold, 0.03, 0.8) * range;
    double wsum = 0, wx = 0, wy = 0;
    std::vector<std::pair<int32_t, int32_t>> disc;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double v = plane[y][x] - d.Background;
            // Flux sums the positive excess over the whole plane, so it is unaffected by the
            // threshold but includes the upper half of the background noise.
            d.Flux += std::max(0.0, v);
            if (v >= level)
            {
                disc.emplace_back(x, y);
                wsum += v;
                wx += v * x;
                wy += v * y;
            }
        }
    if (!(wsum > 0) || disc.size() < 30)
        return d;
    // The centroid is weighted by brightness above the background, so a brighter side of the disc
    // pulls it that way.
    d.CentreX = wx / wsum;
    d.CentreY = wy / wsum;
    std::vector<double> dist;
    dist.reserve(disc.size());
    for (const auto& [x, y] : disc)
        dist.push_back(std::hypot(x - d.CentreX, y - d.CentreY));
    // Only the element at the 0.99 rank of the ascending list is needed.
    const size_t last = dist.size() - 1;
    // Taking the 0.99 rank instead of the farthest pixel stops a few stray bright pixels from
    // inflating the diameter. With 1000 disc pixels, last is 999 and k is 989, so the ten
    // outermost are disregarded.
    const size_t k = std::min(last, size_t(RoundHalfEven(0.99 * double(last))));
    std::nth_element(dist.begin(), dist.begin() + std::ptrdiff_t(k), dist.end());
    d.DiameterPx = 2 * dist[k];
    d.Snr = d.BackgroundSigma > 0 ? range / d.BackgroundSigma : std::numeric_limits<double>::infinity();
    d.Valid = d.DiameterPx > 4;
    return d;
}

TDiscStats MeasureChannelDisc(const TDoubleImage& plane, double threshold)
{
    // The threshold method supplies the brightness figures, while MeasureDefocusedDisk supplies
    // the centre and diameter and decides validity. Whether this first threshold measurement
    // succeeded is not consulted.
    const TDiscStats aux = MeasureDiscByThreshold(plane, threshold);
    TDiscStats d;
    d.Background = aux.Background;
    d.BackgroundSigma = aux.BackgroundSigma;
    d.Peak = aux.Peak;
    d.Flux = aux.Flux;
    d.Snr = aux.Snr;
    TDefocusedDiskMeasurement m;
    d.Valid = MeasureDefocusedDisk(plane, m);
    if (!d.Valid)
        return d;
    d.CentreX = m.CenterX;
    d.CentreY = m.CenterY;
    d.DiameterPx = m.Diameter;
    d.DiameterSigmaPx = m.DiameterSigma;
    d.EdgeSigmaPx = m.EdgeRms;
    d.EdgePoints = m.EdgePoints;
    // Edge scatter averages down with the number of edge points: 0.4 px over 200 points gives 0.4
    // * sqrt(0.01) = 0.04 px. CheckCentreShift builds its tolerance from this value.
    d.CentreSigmaPx = m.EdgePoints > 0 ? m.EdgeRms * std::sqrt(2.0 / m.EdgePoints) : 0;
    // Repeats the measurement with the threshold a quarter lower and a quarter higher, 0.15 and
    // 0.25 for 0.2, to show how much the diameter depends on that choice. The floor and ceiling
    // match the clamp in MeasureDiscByThreshold.
    d.LowThreshold = std::max(0.03, 0.75 * threshold);
    d.HighThreshold = std::min(0.8, 1.25 * threshold);
    const TDiscStats low = MeasureDiscByThreshold(plane, d.LowThreshold);
    const TDiscStats high = MeasureDiscByThreshold(plane, d.HighThreshold);
    // A failed pair leaves the disc itself valid; ComputeLongitudinalMetrics then does without the
    // threshold sensitivities.
    d.ThresholdPairValid = low.Valid && high.Valid;
    if (d.ThresholdPairValid)
    {
        d.DiameterLowPx = low.DiameterPx;
        d.DiameterHighPx = high.DiameterPx;
        d.ThresholdSensitivityPx = 0.5 * std::fabs(d.DiameterLowPx - d.DiameterHighPx);
    }
    return d;
}

void ResampleToNormalizedPupil(TDoubleImage& grid, const TDoubleImage& plane, const TDiscStats& disc, int32_t n,
                               double r)
{
    if (!disc.Valid || !(r > 2) || !(disc.DiameterPx > 4))
        Fail("Invalid pupil normalization geometry.");
    // An odd side puts the pupil centre exactly on a pixel, and the limit on r keeps the pupil
    // circle inside the grid.
    if (n < 17 || n % 2 == 0 || !(r < (n - 1) / 2.0))
        Fail("Invalid normalized pupil grid.");
    // k is the number of plane pixels per grid pixel. When the disc shrinks, s by s samples are
    // averaged so that no detail is skipped: a 100 px disc at r = 20 has k = 2.5 and s = 3, hence
    // 9 samples per grid pixel.
    const double k = disc.DiameterPx / (2 * r);
    const int32_t s = std::max(1, int32_t(std::ceil(k)));
    const double c = (n - 1) / 2.0;
    grid.Assign(n, n, disc.Background);
    const double inv = 1.0 / (double(s) * s);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            double acc = 0;
            for (int32_t u = 0; u < s; ++u)
            {
                // The sub-sample offsets lie evenly around the grid pixel's centre, -1/3, 0 and
                // 1/3 for s = 3. The pupil centre therefore maps to the measured disc centre
                // without a bias.
                const double y = disc.CentreY + (i - c + (u + 0.5) / s - 0.5) * k;
                for (int32_t v = 0; v < s; ++v)
                {
                    const double x = disc.CentreX + (j - c + (v + 0.5) / s - 0.5) * k;
                    acc += BilinearSample(plane, x, y, disc.Background);
                }
            }
            grid[i][j] = acc * inv;
        }
}

// ---- Strehl and best focus -----------------------------------------------------------------

namespace
{

double CommonPlaneRms(const TChromaticChannelResult& c, double zUm, double fRatio, double obstruction)
{
    // The channel's own wavefront error and the defocus from not sitting at its own focus add in
    // quadrature: 30 nm and 40 nm give 50 nm. At the channel's own focus the first term alone
    // remains.
    return std::hypot(c.RmsNm, DefocusRmsFromShift(zUm - c.FocusRelGreenUm, fRatio, obstruction));
}

} // namespace

double DefocusRmsFromShift(double dzUm, double fRatio, double obstruction)
{
    if (!std::isfinite(dzUm) || !std::isfinite(fRatio) || !(fRatio > 0) || !std::isfinite(obstruction) ||
        !(obstruction >= 0) || !(obstruction < 1))
        Fail("Invalid defocus RMS geometry.");
    // The factor 1000 turns micrometres into nanometres. A 100 um shift at f/8 without obstruction
    // gives 100000 / (27.7128 * 64), about 56 nm; doubling the f-ratio cuts that to a quarter.
    return std::fabs(dzUm) * 1000 * (1 - obstruction * obstruction) / (27.712812921102035 * fRatio * fRatio);
}

void PolychromaticStrehl(const TChromaticResult& r, double obstruction, double zUm, double& strehl, double& rmsNm)
{
    double wsum = 0, ssum = 0, qsum = 0;
    for (const TChromaticChannelResult& c : r.Channels)
    {
        // Channels not yet marked valid are left out, which is why AnalyzeChromatic sets Valid on
        // them before it starts the focus search.
        if (!c.Valid || !(c.Weight > 0))
            continue;
        const double rms = CommonPlaneRms(c, zUm, r.FRatio, obstruction);
        wsum += c.Weight;
        ssum += c.Weight * StrehlFromRms(rms, c.WavelengthNm);
        qsum += c.Weight * rms * rms;
    }
    if (!(wsum > 0))
    {
        strehl = rmsNm = 0;
        return;
    }
    strehl = ssum / wsum;
    // The RMS is averaged through its squares. Weights 0.25, 0.5, 0.25 with 40, 20 and 40 nm give
    // sqrt(1000), about 31.6 nm, against a plain mean of 30.
    rmsNm = std::sqrt(std::max(0.0, qsum / wsum));
}

TGoldenResult GoldenSectionMaximum(const TStrehlCurve& f, double a, double b)
{
    if (a > b)
        std::swap(a, b);
    // This ratio satisfies q * q = 1 - q, so after the interval shrinks, one of the two inner
    // points falls where the new interval needs it. That lets a step make do with one new call of
    // f.
    const double q = 0.6180339887498949;
    double x1 = b - q * (b - a), x2 = a + q * (b - a);
    double f1, r1, f2, r2;
    f(x1, f1, r1);
    f(x2, f2, r2);
    // Ends at a width of 0.0001 in the units of a and b; the step limit guarantees an end if
    // rounding stops the interval from shrinking. The interval should hold a single peak, because
    // a second one may be missed.
    for (int32_t step = 0; b - a > 1e-4 && step < 200; ++step)
    {
        if (f1 >= f2)
        {
            // The right inner point becomes the new end and the left one takes its place. The
            // values must move before x1 is overwritten. A tie also comes here and keeps the left
            // part.
            b = x2;
            x2 = x1;
            f2 = f1;
            r2 = r1;
            x1 = b - q * (b - a);
            f(x1, f1, r1);
        }
        else
        {
            a = x1;
            x1 = x2;
            f1 = f2;
            r1 = r2;
            x2 = a + q * (b - a);
            f(x2, f2, r2);
        }
    }
    return f1 >= f2 ? TGoldenResult{x1, f1, r1} : TGoldenResult{x2, f2, r2};
}

int32_t BestFocusSampleCount(double fromUm, double toUm, double toleranceUm)
{
    if (!(toleranceUm > 0))
        return 64;
    // Aims at steps of at most an eighth of the tolerance: a 200 um range with a tolerance of 10
    // um gives 200 / 1.25 = 160 intervals. The upper limit bounds the work, and past it the steps
    // grow coarser.
    const double k = std::ceil((toUm - fromUm) / (0.125 * toleranceUm));
    return int32_t(std::clamp(k, 64.0, 20000.0));
}

void FindBestCommonFocus(TChromaticResult& r, const TStrehlCurve& f)
{
    // Green's own offset is 0, so the range from lowest to highest focus includes the green focus.
    double lo = r.Channels[0].FocusRelGreenUm, hi = lo;
    for (const TChromaticChannelResult& c : r.Channels)
    {
        lo = std::min(lo, c.FocusRelGreenUm);
        hi = std::max(hi, c.FocusRelGreenUm);
    }
    // The tolerance widens the range on both sides, so the caller must have set it before. The
    // small floor keeps the range from being empty when the foci coincide.
    const double margin = std::max(r.ToleranceUm, 0.001);
    r.SearchFromUm = lo - margin;
    r.SearchToUm = hi + margin;
    const int32_t count = BestFocusSampleCount(r.SearchFromUm, r.SearchToUm, r.ToleranceUm);
    const double step = (r.SearchToUm - r.SearchFromUm) / count;

    // The green focus is the starting best, so the result cannot come out worse than staying
    // there.
    f(0.0, r.StrehlAtGreen, r.WeightedRmsAtGreenNm);
    r.BestStrehl = r.StrehlAtGreen;
    r.BestFocusUm = 0;
    r.WeightedRmsAtBestNm = r.WeightedRmsAtGreenNm;
    r.LocalMaxima = 0;

    std::vector<double> z(size_t(count) + 1), s(size_t(count) + 1);
    for (int32_t k = 0; k <= count; ++k)
    {
        double rms;
        z[k] = r.SearchFromUm + k * step;
        f(z[k], s[k], rms);
    }
    for (int32_t k = 0; k <= count; ++k)
    {
        // Being strict on the left and loose on the right counts a run of equal samples at most
        // once, at its left end. The ends of the range qualify if their one neighbour does not
        // beat them.
        if (!((k == 0 || s[k] > s[k - 1]) && (k == count || s[k] >= s[k + 1])))
            continue;
        ++r.LocalMaxima;
        // Refines between the two neighbouring samples, clipped at the ends of the range. Several
        // peaks can occur when the channel foci lie far apart, hence a search around each local
        // maximum.
        const TGoldenResult g = GoldenSectionMaximum(f, z[std::max(k - 1, 0)], z[std::min(k + 1, count)]);
        // The small margin keeps rounding noise from moving the focus off green without a real
        // gain.
        if (g.Value > r.BestStrehl + 1e-12)
        {
            r.BestStrehl = g.Value;
            r.BestFocusUm = g.X;
            r.WeightedRmsAtBestNm = g.RmsNm;
        }
    }
    // The exact comparison works because BestFocusUm is set to a literal 0 above and replaced only
    // by a real improvement.
    r.BestAtGreen = r.BestFocusUm == 0;
    r.StrehlGain = r.BestStrehl - r.StrehlAtGreen;
}

// ---- Focus geometry ------------------------------------------------------------------------

void CheckFocusBracketing(TChromaticResult& r)
{
    // Clearing the notes here means this check has to run before CheckCentreShift and the solver,
    // which append theirs.
    r.Notes.clear();
    // Defocus distance is f-ratio times disc diameter, so this converts a diameter in pixels to
    // millimetres: f/8 with 5 um pixels gives 0.04 mm per pixel.
    const double mmPerPx = r.FRatio * r.EffectivePixelUm / 1000;
    double half[3], diff[3], sig[3];
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        TChromaticChannelResult& c = r.Channels[i];
        // With the focus between the planes, half the diameter sum gives half the plane
        // separation, equal in all colours, and half the difference gives the focus offset from
        // the middle. Diameters 110 and 90 px give 100 and 10.
        half[i] = (c.IntraDisc.DiameterPx + c.ExtraDisc.DiameterPx) / 2;
        diff[i] = (c.IntraDisc.DiameterPx - c.ExtraDisc.DiameterPx) / 2;
        sig[i] = 0.5 * std::hypot(c.IntraDisc.DiameterSigmaPx, c.ExtraDisc.DiameterSigmaPx);
        c.HalfSeparationSigmaMm = sig[i] * mmPerPx;
        c.BracketRatio = half[i] > 0 ? std::fabs(diff[i]) / half[i] : 1;
    }
    // Refuses a focus too close to either plane. Diameters 195 and 5 px give a half-sum of 100 and
    // a half-difference of 95, and 0.9 * 100 is below 95.
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
        if (0.9 * half[i] <= std::fabs(diff[i]) + 3 * sig[i])
            Fail(Format("%s channel: the focus is not safely bracketed by the INTRA and EXTRA planes "
                        "(|Din-Dex|/(Din+Dex) = %.3f; required below %.2f including a %.0f-sigma margin). One "
                        "plane is nearly in focus or both planes lie on the same side of focus. Acquire INTRA and "
                        "EXTRA clearly on opposite sides of focus with comparable defocus.",
                        {ChromaticChannelName(Channels[i]), r.Channels[i].BracketRatio, 0.9, 3.0}));

    // A focus outside the bracket can only enlarge the half-sum, so the smallest one is the best
    // estimate of the true half separation. Green stays the reference on a tie.
    int32_t ref = Green;
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
        if (half[i] < half[ref])
            ref = i;
    const std::string refName = ChromaticChannelName(Channels[ref]);
    r.ReferenceHalfSeparationMm = half[ref] * mmPerPx;
    double spread = 0, largestTol = 0;
    r.HalfSeparationConsistent = true;
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        const double e = half[i] - half[ref];
        r.Channels[i].HalfSeparationExcessMm = e * mmPerPx;
        spread = std::max(spread, e * mmPerPx);
        // Three combined sigmas plus a floor for systematic error. With sigmas of 0.1 px and a
        // reference of 100 px it is 0.42 + 0.5 = 0.92 px.
        const double tol = 3 * std::hypot(sig[i], sig[ref]) + std::max(0.5, 0.005 * half[ref]);
        largestTol = std::max(largestTol, tol);
        if (i == ref || !(e > tol))
            continue;
        const std::string name = ChromaticChannelName(Channels[i]);
        // Outside the bracket, sum and difference swap roles. If the planes are 200 px apart in
        // diameter terms and a focus lies 30 px beyond EXTRA, the diameters are 230 and 30: the
        // half-sum 130 is too large, while the half-difference is the true 100.
        if (std::fabs(std::fabs(diff[i]) - half[ref]) <= tol)
            Fail(Format("%s channel: its focus lies OUTSIDE the INTRA-EXTRA bracket. Its half-sum of diameters "
                        "exceeds that of the %s channel by %.3f px (tolerance %.3f px) while |Din-Dex|/2 equals "
                        "the %s half-separation. Focus shifts derived from the diameter asymmetry would be wrong; "
                        "increase the INTRA-EXTRA separation.",
                        {name, refName, e, tol, refName}));
        // With both planes on one side of focus, the half-difference is the plane separation and
        // agrees between colours, while the half-sum follows the focus of each colour.
        if (std::fabs(diff[i] - diff[ref]) <= tol)
            Fail(Format("INTRA and EXTRA planes appear to lie on the SAME side of focus: %s and %s have equal "
                        "(Din-Dex)/2 within %.3f px but half-sums differing by %.3f px. Check that the INTRA "
                        "image is inside focus and the EXTRA image outside focus.",
                        {name, refName, tol, e}));
        // Leaves a zone between warning and failure. With tol 0.92 and a reference of 100 px the
        // limit is 2.92 px, so an excess of 2 px is noted and one of 4 px stops the analysis.
        const double limit = tol + std::max(2.0, 0.02 * half[ref]);
        if (e > limit)
            Fail(Format("%s channel: its half-sum of diameters exceeds that of the %s channel by %.3f px (limit "
                        "%.3f px). For planes that bracket every channel focus the half-sums must agree, so the %s "
                        "focus probably lies OUTSIDE the INTRA-EXTRA bracket or its disc was mis-measured "
                        "(saturation, vignetting, clipped disc). Increase the INTRA-EXTRA separation and check "
                        "the images.",
                        {name, refName, e, limit, name}));
        r.HalfSeparationConsistent = false;
        Note(r, Format("WARNING: %s half INTRA-EXTRA separation exceeds %s by %.4f mm (tolerance %.4f mm). Check "
                       "disc segmentation, saturation, vignetting and that all channels come from the same "
                       "exposure pair.",
                       {name, refName, e * mmPerPx, tol * mmPerPx}));
    }
    r.HalfSeparationSpreadMm = spread;
    r.HalfSeparationToleranceMm = largestTol * mmPerPx;
    if (r.HalfSeparationConsistent)
        Note(r, Format("Half INTRA-EXTRA separation is consistent in B/G/R: reference %.4f mm, spread %.4f mm, "
                       "tolerance %.4f mm.",
                       {r.ReferenceHalfSeparationMm, r.HalfSeparationSpreadMm, r.HalfSeparationToleranceMm}));
    Note(r, "Limitation: diameters alone cannot prove bracketing if the B/G/R focus spread is below this "
            "tolerance; INTRA must physically be inside focus and EXTRA outside focus.");
}

void CheckCentreShift(TChromaticResult& r)
{
    // Findings here become notes and never stop the analysis. The shifts of all channels are
    // computed first because blue and red are compared with green.
    r.CentreShiftConsistent = true;
    for (TChromaticChannelResult& c : r.Channels)
    {
        c.CentreShiftX = c.ExtraDisc.CentreX - c.IntraDisc.CentreX;
        c.CentreShiftY = c.ExtraDisc.CentreY - c.IntraDisc.CentreY;
    }
    const TChromaticChannelResult& g = r.Channels[Green];
    r.Channels[Green].CentreShiftDeviationPx = 0;
    r.Channels[Green].CentreShiftTolerancePx = 0;
    double largest = 0;
    for (int32_t i : {Blue, Red})
    {
        TChromaticChannelResult& c = r.Channels[i];
        const double sc = c.IntraDisc.CentreSigmaPx, se = c.ExtraDisc.CentreSigmaPx;
        const double gi = g.IntraDisc.CentreSigmaPx, ge = g.ExtraDisc.CentreSigmaPx;
        // The deviation depends on four measured centres, so their four sigmas combine, plus half
        // a pixel of slack. With 0.04 px each the tolerance is 3 * 0.08 + 0.5 = 0.74 px.
        c.CentreShiftTolerancePx = 3 * std::sqrt(sc * sc + se * se + gi * gi + ge * ge) + 0.5;
        c.CentreShiftDeviationPx = std::hypot(c.CentreShiftX - g.CentreShiftX, c.CentreShiftY - g.CentreShiftY);
        largest = std::max(largest, c.CentreShiftDeviationPx);
        if (c.CentreShiftDeviationPx > c.CentreShiftTolerancePx)
        {
            r.CentreShiftConsistent = false;
            Note(r, Format("WARNING: %s INTRA->EXTRA disc-centre shift (%.2f, %.2f) px differs from green (%.2f, "
                           "%.2f) px by %.3f px (tolerance %.3f px). Check disc segmentation (saturation, "
                           "vignetting, clipped disc) and that all channels come from the same exposure pair.",
                           {ChromaticChannelName(Channels[i]), c.CentreShiftX, c.CentreShiftY, g.CentreShiftX,
                            g.CentreShiftY, c.CentreShiftDeviationPx, c.CentreShiftTolerancePx}));
        }
    }
    if (r.CentreShiftConsistent)
        Note(r, Format("INTRA->EXTRA disc-centre shift is consistent in B/G/R (largest deviation from green %.3f "
                       "px).",
                       {largest}));
    const double m = std::hypot(g.CentreShiftX, g.CentreShiftY);
    const double radius = (g.IntraDisc.DiameterPx + g.ExtraDisc.DiameterPx) / 4;
    if (radius > 0 && m > 0.25 * radius)
        Note(r, Format("Note: the star moved %.1f px (%.0f%% of the disc radius) between INTRA and EXTRA. This "
                       "does not affect the analysis (each disc is centred separately), but check for "
                       "field-dependent aberrations.",
                       {m, 100 * m / radius}));
}

void ComputeLongitudinalMetrics(TChromaticResult& r)
{
    // The tolerance and the channel focus offsets with their sigmas must be set before this call.
    // Without a positive tolerance the metrics keep their initial values.
    const double t = r.ToleranceUm;
    if (!(t > 0))
        return;
    const auto& ch = r.Channels;
    const double zB = ch[Blue].FocusRelGreenUm, zR = ch[Red].FocusRelGreenUm;
    const double uB = ch[Blue].FocusShiftSigmaUm, uR = ch[Red].FocusShiftSigmaUm, uG = ch[Green].FocusShiftSigmaUm;
    const double sB = std::hypot(uB, uG), sR = std::hypot(uR, uG);
    r.RC = (std::fabs(zB) + std::fabs(zR)) / (2 * t);
    // Green's error enters both offsets. With blue and red on the same side of green it counts
    // twice, on opposite sides it cancels in the sum of absolute values. If either offset is
    // within its own sigma its side is uncertain, and the larger factor 2 is used.
    const double k = (std::fabs(zB) > sB && std::fabs(zR) > sR) ? std::fabs(Sign(zB) + Sign(zR)) : 2.0;
    r.RCSigma = std::sqrt(uB * uB + uR * uR + (k * uG) * (k * uG)) / (2 * t);
    r.DominantChannel = std::fabs(zB) >= std::fabs(zR) ? TChromaticChannel::ccBlue : TChromaticChannel::ccRed;
    r.RCMaxGreen = std::max(std::fabs(zB), std::fabs(zR)) / t;
    // When the difference between the two offsets is within its uncertainty, either colour could
    // be the dominant one, so the larger of the two sigmas is reported.
    r.DominantAmbiguous = std::sqrt(uB * uB + uR * uR + 4 * uG * uG) >= std::fabs(std::fabs(zB) - std::fabs(zR));
    if (r.DominantAmbiguous)
        r.RCMaxGreenSigma = std::max(sB, sR) / t;
    else
        r.RCMaxGreenSigma = (r.DominantChannel == TChromaticChannel::ccBlue ? sB : sR) / t;

    // The sensitivity needs the low and high diameters of all six discs; one missing pair drops it
    // but keeps the metrics above.
    for (const TChromaticChannelResult& c : ch)
        if (!c.IntraDisc.ThresholdPairValid || !c.ExtraDisc.ThresholdPairValid)
        {
            r.ThresholdSensitivityValid = false;
            return;
        }
    const double scale = 0.5 * r.FRatio * r.EffectivePixelUm;
    double dLow[3], dHigh[3];
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        dLow[i] = scale * (ch[i].IntraDisc.DiameterLowPx - ch[i].ExtraDisc.DiameterLowPx);
        dHigh[i] = scale * (ch[i].IntraDisc.DiameterHighPx - ch[i].ExtraDisc.DiameterHighPx);
    }
    // Green's values are saved first because the loop reduces green's own entry to zero before it
    // reaches red.
    const double gLow = dLow[Green], gHigh = dHigh[Green];
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        dLow[i] -= gLow;
        dHigh[i] -= gHigh;
        r.Channels[i].FocusThresholdSensitivityUm = 0.5 * std::fabs(dHigh[i] - dLow[i]);
    }
    const double rcLow = (std::fabs(dLow[Blue]) + std::fabs(dLow[Red])) / (2 * t);
    const double rcHigh = (std::fabs(dHigh[Blue]) + std::fabs(dHigh[Red])) / (2 * t);
    const double maxLow = std::max(std::fabs(dLow[Red]), std::fabs(dLow[Blue])) / t;
    const double maxHigh = std::max(std::fabs(dHigh[Red]), std::fabs(dHigh[Blue])) / t;
    r.RCThresholdSensitivity = 0.5 * std::fabs(rcHigh - rcLow);
    r.RCMaxGreenThresholdSensitivity = 0.5 * std::fabs(maxHigh - maxLow);
    r.ThresholdSensitivityValid = true;
}

// ---- Analysis ------------------------------------------------------------------------------

void AnalyzeChromatic(const TFitsRGBImage& intra, const TFitsRGBImage& extra, const TChromaticInput& input,
                      TChromaticResult& result, const TChromaticProgress& progress)
{
    // Starts from a fresh result, and the overall Valid flag is set as the very last step. After
    // an exception the result may be partly filled but is not marked valid.
    result = TChromaticResult{};
    TChromaticResult& r = result;
    const TChromaticSolverOptions solver = input.Solver;
    ValidateChromaticOptions(solver);
    // Written as negated comparisons so that NaN is refused too.
    if (!(input.ApertureMm > 0) || !(input.FocalLengthMm > 0) || !(input.PixelSizeUm > 0) || !(input.Binning > 0))
        Fail("Aperture, focal length, pixel size and binning must be positive.");
    const double eps = input.Obstruction;
    if (!(eps >= 0) || !(eps < 0.95))
        Fail("Central obstruction must be from 0 to less than 95%.");
    if (intra.Red.Width() != extra.Red.Width() || intra.Red.Height() != extra.Red.Height())
        Fail("INTRA and EXTRA images must have identical dimensions.");
    const auto report = [&](const char* text)
    {
        if (progress)
            progress(text);
    };

    r.Solver = solver;
    const double n = input.FocalLengthMm / input.ApertureMm;
    const double p = input.PixelSizeUm * input.Binning;
    r.FRatio = n;
    r.EffectivePixelUm = p;
    double weightSum = 0;
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        r.Channels[i].WavelengthNm = input.WavelengthNm[i];
        r.Channels[i].Weight = input.Weight[i];
        if (!(input.WavelengthNm[i] > 0))
            Fail("All wavelengths must be positive.");
        if (!(input.Weight[i] >= 0))
            Fail("Spectral weights must not be negative.");
        weightSum += input.Weight[i];
    }
    if (!(weightSum > 0))
        Fail("At least one spectral weight must be positive.");
    // Weights are scaled to sum to 1, so 1, 2, 1 become 0.25, 0.5, 0.25 and their absolute size
    // does not matter.
    for (TChromaticChannelResult& c : r.Channels)
        c.Weight /= weightSum;

    report("Measuring colour-channel discs...");
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        TChromaticChannelResult& c = r.Channels[i];
        const std::string name = ChromaticChannelName(Channels[i]);
        c.IntraDisc = MeasureChannelDisc(ChromaticChannelPlane(intra, Channels[i]), input.DiscThreshold);
        c.ExtraDisc = MeasureChannelDisc(ChromaticChannelPlane(extra, Channels[i]), input.DiscThreshold);
        if (!c.IntraDisc.Valid || !c.ExtraDisc.Valid)
            Fail(Format("%s channel: the defocused disc could not be measured.", {name}));
        const double din = c.IntraDisc.DiameterPx, dex = c.ExtraDisc.DiameterPx;
        // Half the difference of the two defocus distances, in micrometres from the middle between
        // the planes. At f/8 with 5 um pixels, diameters 110 and 90 px give 4.4 and 3.6 mm and a
        // shift of 400 um towards EXTRA.
        c.FocusShiftUm = 0.5 * n * p * (din - dex);
        c.FocusShiftSigmaUm = 0.5 * n * p * std::hypot(c.IntraDisc.DiameterSigmaPx, c.ExtraDisc.DiameterSigmaPx);
        c.IntraDefocusMm = n * p * din / 1000;
        c.ExtraDefocusMm = n * p * dex / 1000;
        if (!std::isfinite(c.IntraDefocusMm) || !std::isfinite(c.ExtraDefocusMm) || !(c.IntraDefocusMm > 0) ||
            !(c.ExtraDefocusMm > 0))
            Fail(Format("%s channel: invalid measured defocus distances.", {name}));
        c.HalfSeparationMm = (c.IntraDefocusMm + c.ExtraDefocusMm) / 2;
    }

    report("Validating INTRA/EXTRA focus geometry...");
    CheckFocusBracketing(r);
    CheckCentreShift(r);
    const TChromaticChannelResult& green = r.Channels[Green];
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        TChromaticChannelResult& c = r.Channels[i];
        // Green is the zero point by definition, so it gets an exact 0 and no uncertainty, while
        // the others inherit green's.
        c.FocusRelGreenUm = i == Green ? 0 : c.FocusShiftUm - green.FocusShiftUm;
        c.FocusRelGreenSigmaUm = i == Green ? 0 : std::hypot(c.FocusShiftSigmaUm, green.FocusShiftSigmaUm);
    }

    // The smallest of the six disc radii sets the common grid. Other discs are reduced to it and
    // none is enlarged, and one mask then fits all channels.
    double radius = std::numeric_limits<double>::infinity();
    for (const TChromaticChannelResult& c : r.Channels)
        radius = std::min(radius, std::min(c.IntraDisc.DiameterPx, c.ExtraDisc.DiameterPx) / 2);
    // Leaves a margin around the pupil and makes the side odd, as ResampleToNormalizedPupil
    // demands: radius 45 gives 140, raised to 141.
    int32_t side = std::max(65, int32_t(std::ceil(3.1 * radius)));
    if (side % 2 == 0)
        ++side;
    r.GridRadiusPx = radius;
    r.GridSize = side;
    const double centre = (side - 1) / 2.0;
    TByteMask mask;
    MakeAnnularMask(mask, side, side, centre, centre, radius, radius * eps);
    const double maskSize = CountMask(mask);

    report("Reconstructing wavefront separately in B, G and R...");
    for (int32_t i = 0; i < ChromaticChannelCount; ++i)
    {
        TChromaticChannelResult& c = r.Channels[i];
        const std::string name = ChromaticChannelName(Channels[i]);
        const double din = c.IntraDisc.DiameterPx, dex = c.ExtraDisc.DiameterPx;
        c.GridRadiusPx = radius;
        c.IntraScale = din / (2 * radius);
        c.ExtraScale = dex / (2 * radius);
        // The sensor distance one grid pixel covers at the channel's mean disc size. Diameters 110
        // and 90 px on a grid radius of 45 with 5 um pixels give 5 * 50 / 45, about 5.56 um.
        c.GridPixelUm = p * ((din + dex) / 4) / radius;

        const TDoubleImage& intraPlane = ChromaticChannelPlane(intra, Channels[i]);
        const TDoubleImage& extraPlane = ChromaticChannelPlane(extra, Channels[i]);
        TDoubleImage gridIntra, gridExtra;
        ResampleToNormalizedPupil(gridIntra, intraPlane, c.IntraDisc, side, radius);
        ResampleToNormalizedPupil(gridExtra, extraPlane, c.ExtraDisc, side, radius);
        // Turning happens after resampling, when the disc is centred on an odd grid, so the centre
        // stays in place. The raw planes passed to the advanced solver are not turned here.
        if (solver.RotateExtra)
        {
            TDoubleImage turned;
            Rotate180(turned, gridExtra);
            gridExtra = std::move(turned);
        }

        TRoddierInstrument instrument;
        instrument.ApertureMm = input.ApertureMm;
        instrument.FocalLengthMm = input.FocalLengthMm;
        // The instrument holds pixel size and binning separately, so binning is divided out to
        // make their product equal the grid pixel.
        instrument.PixelSizeUm = c.GridPixelUm / input.Binning;
        instrument.Binning = input.Binning;
        instrument.WavelengthNm = c.WavelengthNm;
        instrument.DefocusMm = c.HalfSeparationMm;
        std::string error;
        if (!BuildRoddierCalibration(instrument, solver.DefocusSign, c.Calibration, error, radius, maskSize, eps))
            Fail(Format("%s channel calibration: %s", {name, error}));

        if (solver.UseAdvancedSolver)
        {
            TAdvancedOptions a = ChromaticToSolverOptions(solver);
            a.IntraDefocusMm = c.IntraDefocusMm;
            a.ExtraDefocusMm = c.ExtraDefocusMm;
            // These scales refer to the channel's own mean radius, not the common grid radius
            // stored in c. Diameters 110 and 90 px give 1.1 and 0.9.
            const double halfRadius = (din + dex) / 4;
            a.IntraScale = din / (2 * halfRadius);
            a.ExtraScale = dex / (2 * halfRadius);
            const TPairRawImages raw =
                MakePairRawImages(intraPlane, extraPlane, c.IntraDisc.CentreX, c.IntraDisc.CentreY, c.ExtraDisc.CentreX,
                                  c.ExtraDisc.CentreY, p);
            TAdvancedDiagnostics diagnostics;
            SolvePairKernel(c.Wavefront, gridIntra, gridExtra, mask, instrument, c.Calibration, a, raw, diagnostics);
            if (!diagnostics.KernelText.empty())
                Note(r, name + " multi-plane kernel: " + diagnostics.KernelText);
            if (diagnostics.FastFallback)
                r.FastProfileChannels += (r.FastProfileChannels.empty() ? "" : ", ") + name;
        }
        else
            c.Wavefront = SolvePair(gridIntra, gridExtra, mask, c.Calibration.MapScaleNm, solver.SorIterations, 1.65,
                                    solver.ZernikeOrder, solver.RemoveTilt, solver.RemoveDefocus, solver.RemoveComa,
                                    solver.RemoveAstigmatism, solver.RemoveSpherical, solver.Autocollimation);

        c.RmsNm = c.Wavefront.FilteredRms;
        c.PvNm = c.Wavefront.FilteredPv;
        // Stays 0 if the fit contains no term with N = 4 and M = 0.
        c.SphericalNm = 0;
        for (const TZernikeCoefficient& z : c.Wavefront.Coefficients)
            if (z.N == 4 && z.M == 0)
            {
                c.SphericalNm = z.Value;
                break;
            }
        c.StrehlOwnFocus = StrehlFromRms(c.RmsNm, c.WavelengthNm);
        c.Valid = true;
    }

    // Must precede the metrics and the focus search, which both read it. At 550 nm and f/8 it is 2
    // * 0.55 * 64 = 70.4 um.
    r.ToleranceUm = 2 * (green.WavelengthNm / 1000) * n * n;
    ComputeLongitudinalMetrics(r);
    const double zB = r.Channels[Blue].FocusRelGreenUm, zR = r.Channels[Red].FocusRelGreenUm;
    r.BlueRedFocusUm = zB - zR;
    // Zero stands for green. With blue at 40 and red at 60 um the span is 60, although blue and
    // red are just 20 apart.
    const double lo = std::min({zB, 0.0, zR}), hi = std::max({zB, 0.0, zR});
    r.FocalSpanUm = hi - lo;
    r.RelativeSecondarySpectrum = std::fabs(0.5 * r.BlueRedFocusUm) / (1000 * input.FocalLengthMm);

    FindBestCommonFocus(r, [&](double z, double& s, double& rms) { PolychromaticStrehl(r, eps, z, s, rms); });
    // Has to follow the search, since it needs the best focus found there.
    for (TChromaticChannelResult& c : r.Channels)
        c.StrehlCommonFocus = StrehlFromRms(CommonPlaneRms(c, r.BestFocusUm, n, eps), c.WavelengthNm);

    double sMin = r.Channels[0].SphericalNm, sMax = sMin;
    for (const TChromaticChannelResult& c : r.Channels)
    {
        sMin = std::min(sMin, c.SphericalNm);
        sMax = std::max(sMax, c.SphericalNm);
    }
    r.SpherochromatismNm = sMax - sMin;
    // Keeps the largest distance of a channel's disc centre from green's in the same image, over
    // both INTRA and EXTRA; green itself adds 0.
    for (const TChromaticChannelResult& c : r.Channels)
        r.LateralShiftPx = std::max(
            {r.LateralShiftPx,
             std::hypot(c.IntraDisc.CentreX - green.IntraDisc.CentreX, c.IntraDisc.CentreY - green.IntraDisc.CentreY),
             std::hypot(c.ExtraDisc.CentreX - green.ExtraDisc.CentreX, c.ExtraDisc.CentreY - green.ExtraDisc.CentreY)});
    r.Valid = true;
}

} // namespace roddier
