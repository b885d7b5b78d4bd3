/*
 * Turns an image of carrier fringes into wrapped phase, background and contrast over a pupil: one
 * sideband of the spectrum is cut out, moved to zero frequency and transformed back.
 * DemodulateFringes runs the steps in a fixed order over one shared TDemodulation, and a step that
 * fails leaves its reason in result.Error and ends the run before Ok is set. RefineDemodulation is
 * a second stage that needs such a finished result, because it works from the fringes, pupil mask,
 * carrier and window radius stored there. Frequencies are signed steps of an N x N grid, u along
 * columns and v along rows.
 */
#include "interferogram/engine/IFFringeFFT.h"

#include "framework/image/shared/OrvoMedian.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFFFT.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace interferogram
{

namespace
{

constexpr double kPi = std::numbers::pi;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The % operator keeps the sign of i, so a negative remainder is lifted by n. This turns a signed
// frequency back into a grid index: Mod(-3, 256) is 253.
int32_t Mod(int32_t i, int32_t n)
{
    const int32_t r = i % n;
    return r < 0 ? r + n : r;
}

// SidebandTaper from the squared distance, without a root where the weight is 0 or 1.
double TaperSquared(double r2, double radius)
{
    // A radius of zero or less closes the window. It has to be tested by itself, since squaring
    // would turn a negative radius into a valid one.
    if (radius <= 0 || r2 >= radius * radius)
        return 0;
    // 0.5625 is 0.75 squared, the flat part of SidebandTaper. The two limits must change together,
    // or the filters built from squared distances no longer match the windows built from plain
    // ones.
    if (r2 <= 0.5625 * radius * radius)
        return 1;
    return SidebandTaper(std::sqrt(r2), radius);
}

double Squared(double u, double v)
{
    return u * u + v * v;
}

// The weight map of a projection: weight(u, v) at every index of the N x N grid, rows in bands
// over the service's threads.
template <class F> TDoubleImage FrequencyMap(int32_t n, F weight)
{
    // Bands of rows are filled at the same time, so `weight` must depend on u and v alone and must
    // not write shared state.
    TDoubleImage g(n, n);
    ParallelRanges(size_t(n), 0, 64,
                   [&](size_t i0, size_t i1)
                   {
                       for (int32_t i = int32_t(i0); i < int32_t(i1); ++i)
                       {
                           const int32_t v = SignedFrequency(i, n);
                           double* row = g[i];
                           for (int32_t j = 0; j < n; ++j)
                               row[j] = weight(SignedFrequency(j, n), v);
                       }
                   });
    return g;
}

TComplexImage RealField(const TDoubleImage& plane)
{
    TComplexImage c;
    EmbedRealImage(c, plane, plane.Width(), plane.Height(), 0, 0);
    return c;
}

// The carrier: position (a) or (b) of the search with the harmonic test. False without a
// positive score.
bool FindCarrier(const TDoubleImage& p, int32_t n, double dcr, int32_t& cx, int32_t& cy)
{
    // Candidates lie in a ring: outside the DC disc and within a quarter of the grid from zero
    // frequency. When the ring is empty or holds no power, bestS stays 0 and the search reports
    // failure.
    const int32_t limit = n / 4;
    double bestS = 0, bestW = 0, sAtW = 0;
    int32_t au = 0, av = 0, bu = 0, bv = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t v = SignedFrequency(i, n);
        if (std::abs(v) > limit || std::abs(v) >= n / 2 - 1)
            continue;
        for (int32_t j = 0; j < n; ++j)
        {
            const int32_t u = SignedFrequency(j, n);
            // The power spectrum of a real image is symmetric about zero, so a fringe pattern
            // shows two equal peaks. Keeping u > 0, and v < 0 on the axis u = 0, picks one of them
            // and so fixes the sign of the phase.
            if (!(u > 0 || (u == 0 && v < 0)) || std::abs(u) >= n / 2 - 1)
                continue;
            const double q = double(u) * u + double(v) * v;
            if (q <= dcr * dcr || q > double(limit) * limit)
                continue;
            const double s = SpectrumSum3x3(p, n, u, v);
            if (s > bestS)
            {
                bestS = s;
                au = u;
                av = v;
            }
            // Candidate (b) weights the sum by the squared distance, so that slow background near
            // the DC disc does not win by brightness alone. A sum of 100 at q = 16 scores 1600, a
            // sum of 30 at q = 400 scores 12000.
            if (s * q > bestW)
            {
                bestW = s * q;
                sAtW = s;
                bu = u;
                bv = v;
            }
        }
    }
    if (!(bestS > 0))
        return false;
    // Candidate (b) counts only with at least a tenth of the strongest sum; otherwise the weight
    // may have lifted mere noise far out, and (a) is taken.
    if (sAtW >= 0.1 * bestS)
    {
        cx = bu;
        cy = bv;
        // The peak found may be a harmonic, so a third and then a half of its frequency are tried.
        // For (30, 6) these are (10, 2) and (15, 3), each searched one step around because of the
        // rounding. A peak there with at least half the sum replaces the carrier, and the first
        // that passes ends the test.
        for (int32_t k : {3, 2})
        {
            const int32_t ku = int32_t(std::nearbyint(double(bu) / k)), kv = int32_t(std::nearbyint(double(bv) / k));
            if (double(ku) * ku + double(kv) * kv <= dcr * dcr)
                continue;
            double best = 0;
            int32_t pu = 0, pv = 0;
            for (int32_t dv = -1; dv <= 1; ++dv)
                for (int32_t du = -1; du <= 1; ++du)
                {
                    const double s = SpectrumSum3x3(p, n, ku + du, kv + dv);
                    if (s > best)
                    {
                        best = s;
                        pu = ku + du;
                        pv = kv + dv;
                    }
                }
            if (best >= 0.5 * sAtW)
            {
                cx = pu;
                cy = pv;
                break;
            }
        }
    }
    else
    {
        cx = au;
        cy = av;
    }
    return true;
}

double Power(const TDoubleImage& p, int32_t n, int32_t u, int32_t v)
{
    return p[Mod(v, n)][Mod(u, n)];
}

// The parabolic offset of a peak from its neighbours, within half a pixel.
double PeakOffset(double minus, double centre, double plus)
{
    // The curvature is negative only when the centre lies above the mean of its neighbours;
    // otherwise there is no maximum to fit and the offset is 0, which also avoids a division by
    // zero. Neighbours 4 and 6 around 10 give -10 and an offset of 0.1 towards the larger one.
    const double den = minus + plus - 2 * centre;
    return den < 0 ? std::clamp(0.5 * (minus - plus) / den, -0.5, 0.5) : 0.0;
}

} // namespace

// Weight 1 up to three quarters of the radius, then half a cosine down to 0 at the radius; at
// 0.875 of the radius it is 0.5. The soft edge limits the ringing that a hard cut would leave in
// the phase.
double SidebandTaper(double r, double radius)
{
    if (radius <= 0 || r >= radius)
        return 0;
    if (r <= 0.75 * radius)
        return 1;
    return 0.5 + 0.5 * std::cos(kPi * (r - 0.75 * radius) / (0.25 * radius));
}

int32_t SignedFrequency(int32_t i, int32_t n)
{
    // The upper half of the indices stands for negative frequencies: with n = 8, index 4 stays 4,
    // 5 becomes -3 and 7 becomes -1.
    return i <= n / 2 ? i : i - n;
}

double WrapToPi(double a)
{
    // Differences of two wrapped values lie within (-2 pi, 2 pi): there the rounding gives -1, 0
    // or 1, with the same result as the general form (an exact half, a = +-pi, rounds to 0).
    if (std::fabs(a) <= kPi)
        return a;
    if (std::fabs(a) < 3 * kPi)
        return a > 0 ? a - 2 * kPi : a + 2 * kPi;
    // Values of 3 pi and more in size come here, and also NaN, which fails both comparisons above
    // and stays NaN.
    return a - 2 * kPi * std::nearbyint(a / (2 * kPi));
}

// A carrier between two grid steps spreads its power over neighbouring bins, so peaks are compared
// by the sum of nine. Indices wrap round the grid, so u and v may be negative.
double SpectrumSum3x3(const TDoubleImage& power, int32_t n, int32_t u, int32_t v)
{
    double s = 0;
    for (int32_t dv = -1; dv <= 1; ++dv)
        for (int32_t du = -1; du <= 1; ++du)
            s += Power(power, n, u + du, v + dv);
    return s;
}

// Takes every second row and column, away from the zero-frequency disc of radius rx and from the
// discs of radius rs around the carrier and its mirror image, so that mostly noise is left. The
// median keeps a few stray peaks from raising the level.
double SpectrumNoiseMedian(const TDoubleImage& power, int32_t n, int32_t cx, int32_t cy, double rx, double rs)
{
    TDoubleVector samples;
    for (int32_t i = 0; i < n; i += 2)
    {
        const int32_t v = SignedFrequency(i, n);
        if (std::abs(v) >= n / 2 - 1)
            continue;
        for (int32_t j = 0; j < n; j += 2)
        {
            const int32_t u = SignedFrequency(j, n);
            if (std::abs(u) >= n / 2 - 1)
                continue;
            const double q = double(u) * u + double(v) * v;
            const double dm = double(u - cx) * (u - cx) + double(v - cy) * (v - cy);
            const double dp = double(u + cx) * (u + cx) + double(v + cy) * (v + cy);
            if (q > rx * rx && dm > rs * rs && dp > rs * rs)
                samples.push_back(power[i][j]);
        }
    }
    // Too few samples give 0, which ChooseSidebandWindow reads as no estimate.
    if (samples.size() < 100)
        return 0;
    return framework::SelectUpperMedian(samples.data(), samples.data() + samples.size(), 0.0);
}

// Collects the power around the carrier, less the noise level pm, in 64 rings and returns the
// outer edge of the ring where the running sum reaches `frac` of the total. With wr = 16 and the
// sum reached in ring 31, the result is 32 * 16 / 64 = 8. wr must be above zero.
double SignalEnergyRadius(const TDoubleImage& power, int32_t n, int32_t cx, int32_t cy, double wr, double pm,
                          double frac)
{
    double bins[65] = {};
    const int32_t reach = int32_t(std::floor(wr));
    for (int32_t dy = -reach; dy <= reach; ++dy)
        for (int32_t dx = -reach; dx <= reach; ++dx)
        {
            const double r = std::sqrt(double(dx) * dx + double(dy) * dy);
            if (r > wr)
                continue;
            // A distance of exactly wr gives 64, which is why the array has 65 entries.
            const int32_t bin = std::min(64, int32_t(64 * r / wr));
            bins[bin] += Power(power, n, cx + dx, cy + dy) - pm;
        }
    double total = 0;
    for (double b : bins)
        total += b;
    // With no power left above the noise the full radius is returned, so the window is not
    // narrowed on such data.
    if (!(total > 0))
        return wr;
    double run = 0;
    for (int32_t k = 0; k <= 64; ++k)
    {
        run += bins[k];
        if (run >= frac * total)
            return (k + 1) * wr / 64;
    }
    return wr;
}

// Clears mask samples whose contrast lies below a fraction of the pupil's median contrast. The
// mask is changed in place, so a repeated call starts from the already thinned one unless the
// caller restores MaskBeforeContrast. A limit of zero, below zero or NaN switches the test off.
void RejectLowContrast(TIFPhaseResult& result, const TByteMask& pupilMask, double minContrastRel)
{
    result.LowContrastFraction = 0;
    if (!(minContrastRel > 0))
        return;
    // A mask that does not fit the maps is read only where both exist.
    const int32_t h = std::min(pupilMask.Height(), result.Contrast.Height());
    const int32_t w = std::min(pupilMask.Width(), result.Contrast.Width());
    TDoubleVector values;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (pupilMask[y][x])
                values.push_back(result.Contrast[y][x]);
    if (values.size() < 100)
        return;
    // The limit follows the image: a median of 0.6 with minContrastRel = 0.3 rejects contrast
    // below 0.18. The median is taken over the pupil mask passed in, while the rejected share is
    // counted over result.Mask.
    const double limit =
        minContrastRel * framework::SelectUpperMedian(values.data(), values.data() + values.size(), 0.0);
    const int32_t mh = std::min(result.Mask.Height(), result.Contrast.Height());
    const int32_t mw = std::min(result.Mask.Width(), result.Contrast.Width());
    int64_t counted = 0, removed = 0;
    for (int32_t y = 0; y < mh; ++y)
        for (int32_t x = 0; x < mw; ++x)
            if (result.Mask[y][x])
            {
                ++counted;
                if (result.Contrast[y][x] < limit)
                {
                    result.Mask[y][x] = 0;
                    ++removed;
                }
            }
    result.LowContrastFraction = counted > 0 ? double(removed) / double(counted) : 0.0;
}

namespace
{

// What the steps of one demodulation hand on to the next.
struct TDemodulation
{
    TDoubleImage Binned;                  // the image binned, when it is
    // May point at `Binned` in this same object, so a copied or moved TDemodulation would still
    // refer to the old one. The steps therefore pass it by reference, and the caller's image must
    // outlive it.
    const TDoubleImage* Image = nullptr;  // the image the steps read: `Binned` or the caller's
    int32_t X0 = 0, Y0 = 0, W = 0, H = 0; // the crop in `Image`
    double Rb = 0;                        // the pupil radius in binned pixels
    TByteMask PupilMask;
    // The number of set pixels in PupilMask; MaskPupil lets no run go on with fewer than 200, so
    // later steps can divide by it.
    int64_t Samples = 0;
    double Mean = 0;
    int32_t N = 0; // FFT grid
    TDoubleImage Fringe;
    TComplexImage Spectrum;
    TDoubleImage Power;
    int32_t Cx = 0, Cy = 0; // carrier peak
    double C = 0;           // its distance from zero frequency
    double Dcr = 0;         // DC radius
    double Wr = 0;          // sideband window radius
    TComplexImage Z, Low;   // the sideband at zero frequency and the low-passed background
};

// 1. Binning to at most MaxPupilPx across (never below 64) and the crop around the pupil.
bool CropPupil(TDemodulation& d, TIFPhaseResult& result, const TDoubleImage& image, const TIFPupil& pupil,
               const TIFOptions& options)
{
    // The smallest whole factor that fits the limit: a radius of 700 with MaxPupilPx = 512 gives
    // 1400 / 512 = 2.73, so 3.
    const double fD = std::max(1.0, std::ceil(2 * pupil.R / std::max(options.MaxPupilPx, 64)));
    // The factor is checked while still a double, so a huge radius cannot overflow the cast to
    // int32_t below.
    if (!(fD <= std::max(image.Width(), image.Height())))
    {
        result.Error = "pupil outside the image";
        return false;
    }
    const int32_t f = int32_t(fD);
    if (f >= 2)
        d.Binned = framework::BinImage(image, f);
    d.Image = f >= 2 ? &d.Binned : &image;
    const int32_t w0 = d.Image->Width(), h0 = d.Image->Height();
    // Binned pixel k covers pixels f * k to f * k + f - 1, whose centre is half a pixel group
    // further on, hence the shift by (f - 1) / 2. With f = 3, position 10 becomes 3, the pixel
    // covering 9 to 11.
    const double xb = (pupil.CX - (f - 1) / 2.0) / f, yb = (pupil.CY - (f - 1) / 2.0) / f, rb = pupil.R / f;

    // The crop, computed in doubles so that an outline far outside cannot overflow.
    const double x0d = std::max(0.0, std::floor(xb - rb) - 6), x1d = std::min(w0 - 1.0, std::ceil(xb + rb) + 6);
    const double y0d = std::max(0.0, std::floor(yb - rb) - 6), y1d = std::min(h0 - 1.0, std::ceil(yb + rb) + 6);
    if (!(x1d - x0d + 1 >= 16) || !(y1d - y0d + 1 >= 16))
    {
        result.Error = "pupil outside the image";
        return false;
    }
    d.X0 = int32_t(x0d);
    d.Y0 = int32_t(y0d);
    d.W = int32_t(x1d) - d.X0 + 1;
    d.H = int32_t(y1d) - d.Y0 + 1;
    d.Rb = rb;
    result.Binning = f;
    result.CropX = d.X0;
    result.CropY = d.Y0;
    // From here on the centre is relative to the crop, and the radius is in binned pixels. The
    // masks and maps use the same coordinates.
    result.CenterX = xb - d.X0;
    result.CenterY = yb - d.Y0;
    result.Radius = rb;
    return true;
}

// 2. Masks: a 0.7-pixel margin inside the rim and outside the shadow; the analysis mask leaves out the edge
// bands. Samples that are not numbers are no samples.
bool MaskPupil(TDemodulation& d, TIFPhaseResult& result, const TIFPupil& pupil, const TIFOptics& optics,
               const TIFOptions& options, double saturation)
{
    const double rb = d.Rb;
    const double e = std::clamp(std::max(optics.ObstructionRatio, pupil.Obstruction), 0.0, 0.95);
    const double ox = result.CenterX + pupil.ObsDX * rb, oy = result.CenterY + pupil.ObsDY * rb;
    const double edge = options.EdgeMaskPct / 100;
    const TDoubleImage& img = *d.Image;
    d.PupilMask.Assign(d.H, d.W, 0);
    result.Mask.Assign(d.H, d.W, 0);
    int64_t n = 0, saturated = 0;
    double sum = 0;
    for (int32_t y = 0; y < d.H; ++y)
        for (int32_t x = 0; x < d.W; ++x)
        {
            const double v = img[y + d.Y0][x + d.X0];
            const double rho = std::sqrt(Squared(x - result.CenterX, y - result.CenterY)) / rb;
            const double rhoO = std::sqrt(Squared(x - ox, y - oy)) / rb;
            // The margin is divided by the radius because rho and rhoO are fractions of it. The
            // case e <= 0 needs its own test: without it a pupil with no shadow would lose the
            // samples within 0.7 pixel of the shadow centre.
            const bool outsideShadow = e <= 0 || rhoO >= e + 0.7 / rb;
            if (!(rho <= 1 - 0.7 / rb) || !outsideShadow || !std::isfinite(v))
                continue;
            d.PupilMask[y][x] = 1;
            // With an edge of 2 % and a ratio of 0.3, the analysis mask keeps rho up to 0.98 and
            // rhoO from 0.306. PupilMask keeps the band samples, since the transform and the
            // extrapolation use them.
            result.Mask[y][x] = rho <= 1 - edge && rhoO >= e * (1 + edge);
            ++n;
            sum += v;
            if (saturation > 0 && v >= 0.995 * saturation)
                ++saturated;
        }
    if (n < 200)
    {
        result.Error = "too small pupil";
        return false;
    }
    result.Saturated = double(saturated) / double(n);
    d.Samples = n;
    d.Mean = sum / double(n);
    return true;
}

// 3. The FFT grid and the spectrum of the fringes less their mean.
void TransformFringes(TDemodulation& d, TIFPhaseResult& result)
{
    const int32_t s = std::max(d.W, d.H);
    int32_t fftN;
    // Both paths pad the crop with zeros, to leave room for extrapolation beyond the rim. FFTW is
    // not tied to powers of two, so 1.4 times the side can be asked for directly.
    if (UseFFTW && FFTWAvailable())
        fftN = GoodFFTSize(int32_t(std::ceil(1.4 * s)));
    else
    {
        fftN = CeilPowerOfTwo(s);
        // A power of two may leave almost no padding: a side of 500 gives 512, less than 575, so
        // 1024 is used, while a side of 200 keeps 256.
        if (fftN < 1.15 * s)
            fftN *= 2;
    }
    d.N = fftN;
    result.FFTSize = d.N;

    const TDoubleImage& img = *d.Image;
    // Pixels off the pupil stay 0. Taking the mean off first keeps the bright disc itself from
    // putting a strong peak at zero frequency whose skirts would cover weak carriers.
    d.Fringe = TDoubleImage(d.H, d.W, 0.0);
    for (int32_t y = 0; y < d.H; ++y)
        for (int32_t x = 0; x < d.W; ++x)
            if (d.PupilMask[y][x])
                d.Fringe[y][x] = img[y + d.Y0][x + d.X0] - d.Mean;
    EmbedRealImage(d.Spectrum, d.Fringe, d.N, d.N, 0, 0);
    ComplexFFT2D(d.Spectrum, false);
    PowerSpectrum(d.Power, d.Spectrum);
}

// 4. The carrier: the strongest peak outside the DC disc, refined to a fraction of a frequency step.
bool LocateCarrier(TDemodulation& d, TIFPhaseResult& result, const TIFOptions& options)
{
    const int32_t N = d.N;
    // DCRadius counts fringes across the pupil. One fringe over the diameter lies N / (2 Rb) steps
    // from zero: with N = 512 and Rb = 100 that is 2.56 steps, so DCRadius = 2 gives 5.12.
    d.Dcr = std::max(1.5, options.DCRadius * N / (2 * d.Rb));
    int32_t cx = 0, cy = 0;
    if (!FindCarrier(d.Power, N, d.Dcr, cx, cy))
    {
        result.Error = "no carrier fringes found";
        return false;
    }
    const TDoubleImage& power = d.Power;
    const double p0 = Power(power, N, cx, cy);
    const double dx = PeakOffset(Power(power, N, cx - 1, cy), p0, Power(power, N, cx + 1, cy));
    const double dy = PeakOffset(Power(power, N, cx, cy - 1), p0, Power(power, N, cx, cy + 1));
    result.CarrierX = cx + dx;
    result.CarrierY = cy + dy;
    // The whole-step peak is kept beside the refined one because ShiftSideband can move the
    // spectrum by whole steps only. The fraction left over stays in the phase as a tilt, and
    // RefineDemodulation must use the same whole steps for its carrier.
    result.CarrierIX = cx;
    result.CarrierIY = cy;
    result.CarrierFringes = std::hypot(result.CarrierX, result.CarrierY) * 2 * d.Rb / N;
    result.CarrierAngle = std::atan2(-result.CarrierY, result.CarrierX) * 180 / kPi;
    d.Cx = cx;
    d.Cy = cy;
    return true;
}

// 5. The sideband window and the noise of intensity and phase; a noisy phase narrows the window.
void ChooseSidebandWindow(TDemodulation& d, TIFPhaseResult& result, const TIFOptions& options)
{
    const int32_t N = d.N, cx = d.Cx, cy = d.Cy;
    const double n = double(d.Samples), m = d.Mean;
    const double q = std::clamp(options.FilterRel, 0.1, 0.95);
    d.C = std::hypot(double(cx), double(cy));
    const double c = d.C;
    // The window is a fraction of the carrier distance, at most 0.95, so that it stops short of
    // zero frequency unless the lower limit of 2 steps applies.
    double wr = std::max(2.0, q * c);
    result.IntensityNoise = kNaN;
    result.PhaseNoise = kNaN;
    const double pn = SpectrumNoiseMedian(d.Power, N, cx, cy, std::max(3 * d.Dcr, 0.5 * c), 2 * wr);
    if (pn > 0)
    {
        const double ln2 = std::numbers::ln2;
        // The power of a noise bin is exponentially distributed, with a median of ln 2 times its
        // mean. So pn / ln2 is the mean noise power, and dividing by the number of samples gives
        // the variance of one pixel.
        const double s2 = pn / (ln2 * n);
        double excess = 0;
        const int32_t reach = int32_t(std::floor(wr));
        for (int32_t oy = -reach; oy <= reach; ++oy)
            for (int32_t ox2 = -reach; ox2 <= reach; ++ox2)
                if (double(ox2) * ox2 + double(oy) * oy <= wr * wr)
                    excess += std::max(0.0, Power(d.Power, N, cx + ox2, cy + oy) - pn / ln2);
        // By Parseval's theorem a fringe amplitude a, half of which goes into each sideband, gives
        // a sideband energy of N * N * n * a * a / 4; this line solves that for a.
        const double amplitude = std::sqrt(4 * excess / (double(N) * N * n));
        if (amplitude > 0 && m > 0)
        {
            result.IntensityNoise = std::sqrt(s2) / m;
            // In radians: the window passes pi wr^2 / N^2 of the pixel noise, half of it across
            // the direction of the signal, which is measured against a sideband of half the
            // amplitude.
            result.PhaseNoise = std::sqrt(2 * kPi * wr * wr * s2 / (double(N) * N)) / amplitude;
            if (options.AdaptiveFilter && result.PhaseNoise > 0.05)
            {
                const double r95 = SignalEnergyRadius(d.Power, N, cx, cy, wr, pn / ln2, 0.95);
                // Room is added around the radius holding 95 % of the signal, but the window stays
                // at least 0.35 of the carrier distance. With c = 40, wr = 20 and r95 = 5, the
                // wish is 7.5 and the result 14.
                const double narrowed = std::min(std::max(1.2 * r95 + 1.5, std::max(2.0, 0.35 * c)), wr);
                if (narrowed < 0.95 * wr)
                {
                    // The phase noise grows in proportion to the radius, so it is scaled by the
                    // ratio; this must happen before wr is overwritten.
                    result.PhaseNoise = result.PhaseNoise * narrowed / wr;
                    result.WindowNarrowed = true;
                    wr = narrowed;
                }
            }
        }
    }
    d.Wr = wr;
    result.WindowRadius = wr;
    result.DCRadiusPx = d.Dcr;
}

// 6. Fringes extrapolated beyond the pupil: the sidebands and the DC term are kept.
void ExtrapolateFringes(TDemodulation& d, const TIFOptions& options)
{
    if (options.ExtrapolateIter <= 0)
        return;
    const int32_t N = d.N, cx = d.Cx, cy = d.Cy;
    const double wr = d.Wr;
    // The disc kept at zero frequency must stay clear of the sidebands. For C = 40 and wr = 20 it
    // may reach 12; with wr = 38 the limit is -6, and TaperSquared then gives 0, so no disc is
    // kept.
    const double rd = std::min(d.Dcr, 0.8 * d.C - wr);
    const TDoubleImage g =
        FrequencyMap(N,
                     [&](int32_t u, int32_t v)
                     {
                         // Both sidebands are kept, since the field being extrapolated is real.
                         // The largest of the weights is taken, not their sum, so overlapping
                         // windows never exceed 1.
                         return std::max({TaperSquared(Squared(u + cx, v + cy), wr),
                                          TaperSquared(Squared(u - cx, v - cy), wr), TaperSquared(Squared(u, v), rd)});
                     });
    // The filter keeps three small discs and the known samples fill only the crop, so the
    // iteration runs on those alone unless the GPU was chosen for projections of this grid.
    const bool corner = !(UseGPU && GetShapeState(-N, N, false) == 2);
    if (!corner || !ProjectCornerBandSpectrum(d.Spectrum, g, RealField(d.Fringe), d.PupilMask, options.ExtrapolateIter))
    {
        TComplexImage field;
        EmbedRealImage(field, d.Fringe, N, N, 0, 0);
        BandLimitedProject(field, g, RealField(d.Fringe), d.PupilMask, options.ExtrapolateIter, 1);
        // The projection over the full grid ends in the image plane, so it is transformed again:
        // the following steps expect a spectrum in d.Spectrum whichever way was taken.
        ComplexFFT2D(field, false);
        d.Spectrum = std::move(field);
    }
}

// 7. The display spectrum, zero frequency at the centre.
void DisplaySpectrum(const TDemodulation& d, TIFPhaseResult& result)
{
    const int32_t N = d.N;
    const double norm = std::max<double>(1.0, double(d.Samples));
    result.Spectrum.Assign(N, N);
    ParallelRanges(size_t(N), 0, 64,
                   [&](size_t i0, size_t i1)
                   {
                       for (int32_t i = int32_t(i0); i < int32_t(i1); ++i)
                       {
                           // Shifts rows and columns by half the grid. With N = 8, frequency -3 at
                           // index 5 goes to index 1 and zero frequency to index 4. Each input row
                           // has its own output row, so the bands do not collide.
                           double* row = result.Spectrum[(i + N / 2) % N];
                           const TComplex* in = d.Spectrum[i];
                           for (int32_t j = 0; j < N; ++j)
                               row[(j + N / 2) % N] = std::log1p(std::norm(in[j]) / (norm * norm));
                       }
                   });
}

// 8. The sideband moved to zero frequency, and the low-passed background, back in the image plane.
void ShiftSideband(TDemodulation& d)
{
    const int32_t N = d.N, cx = d.Cx, cy = d.Cy;
    const double wr = d.Wr;
    const TComplexImage& spectrum = d.Spectrum;
    const double rbl = std::max(1.5, std::min(d.Dcr, d.C - wr));
    const int32_t reach = int32_t(std::ceil(std::max(wr, rbl)));
    // Both windows keep the (2 reach + 1)^2 frequencies around zero, and only the crop's samples
    // are read: their inverse transforms are taken there alone when the window fits the grid.
    const int32_t side = 2 * reach + 1;
    TComplexImage zBand(side, side), lowBand(side, side);
    std::vector<int32_t> kept;
    for (int32_t v = -reach; v <= reach; ++v)
    {
        // Lists the grid index of each row of the small bands, in the same order. The windows are
        // square, so one list serves for rows and columns.
        kept.push_back(Mod(v, N));
        for (int32_t u = -reach; u <= reach; ++u)
        {
            const double r = std::hypot(double(u), double(v));
            const int32_t i = Mod(v, N), j = Mod(u, N);
            const double t = SidebandTaper(r, wr);
            // Reading at (u + cx, v + cy) and storing at (u, v) removes the carrier, the same as
            // multiplying the image by exp(-2 pi i (cx x + cy y) / N). What remains is half the
            // fringe amplitude with the wanted phase.
            if (t > 0)
                zBand[v + reach][u + reach] = t * spectrum[Mod(v + cy, N)][Mod(u + cx, N)];
            const double tl = SidebandTaper(r, rbl);
            if (tl > 0)
                lowBand[v + reach][u + reach] = tl * spectrum[i][j];
        }
    }
    TComplexImage& z = d.Z;
    TComplexImage& low = d.Low;
    // If one of the two short transforms cannot be done, both images are rebuilt on the full grid.
    // They are then N x N instead of H x W, which PhaseAndContrast can read alike because it stays
    // within the crop.
    if (side > N || !InverseOnCorner(z, N, kept, kept, zBand, d.H, d.W) ||
        !InverseOnCorner(low, N, kept, kept, lowBand, d.H, d.W))
    {
        z.Assign(N, N);
        low.Assign(N, N);
        for (int32_t v = -reach; v <= reach; ++v)
            for (int32_t u = -reach; u <= reach; ++u)
            {
                const double r = std::hypot(double(u), double(v));
                const int32_t i = Mod(v, N), j = Mod(u, N);
                if (SidebandTaper(r, wr) > 0)
                    z[i][j] = zBand[v + reach][u + reach];
                if (SidebandTaper(r, rbl) > 0)
                    low[i][j] = lowBand[v + reach][u + reach];
            }
        ComplexFFT2D(z, true);
        ComplexFFT2D(low, true);
    }
}

// 9. Phase, background and contrast at every pupil sample.
void PhaseAndContrast(const TDemodulation& d, TIFPhaseResult& result)
{
    const int32_t w = d.W, h = d.H;
    const double m = d.Mean;
    result.Phase.Assign(h, w, 0.0);
    result.Contrast.Assign(h, w, 0.0);
    result.Background.Assign(h, w, 0.0);
    ParallelRanges(size_t(h), 0, 64,
                   [&](size_t y0, size_t y1)
                   {
                       for (int32_t y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < w; ++x)
                           {
                               if (!d.PupilMask[y][x])
                                   continue;
                               const TComplex zv = d.Z[y][x];
                               result.Phase[y][x] = std::atan2(zv.imag(), zv.real());
                               // The mean taken off in TransformFringes is added back here, or the
                               // contrast would be measured against a background near zero.
                               const double background = m + d.Low[y][x].real();
                               result.Background[y][x] = background;
                               // The sideband carries half the fringe amplitude, hence the factor
                               // 2: a modulus of 30 over a background of 100 is a contrast of 0.6.
                               // A background of practically zero gives 0 instead of a division.
                               result.Contrast[y][x] =
                                   background > 1e-12 ? std::clamp(2 * std::sqrt(std::norm(zv)) / background, 0.0, 2.0)
                                                      : 0.0;
                           }
                   });
    double contrastSum = 0;
    for (double v : result.Contrast.Values())
        contrastSum += v;
    // Pixels off the pupil hold 0 and add nothing, so the sum over the whole map can be divided by
    // the number of pupil samples.
    result.MeanContrast = contrastSum / double(d.Samples);
}

} // namespace

void DemodulateFringes(TIFPhaseResult& result, const TDoubleImage& image, const TIFPupil& pupil,
                       const TIFOptics& optics, const TIFOptions& options, double saturation)
{
    // Everything from an earlier run is dropped first, so a failure cannot leave old maps beside a
    // new error text.
    result = TIFPhaseResult();
    // The comparison is written as a negation so that a NaN radius is refused too.
    if (!pupil.Valid || !(pupil.R >= 10) || !std::isfinite(pupil.CX) || !std::isfinite(pupil.CY) ||
        !std::isfinite(pupil.R))
    {
        result.Error = "no pupil";
        return;
    }
    TDemodulation d;
    if (!CropPupil(d, result, image, pupil, options) || !MaskPupil(d, result, pupil, optics, options, saturation))
        return;
    TransformFringes(d, result);
    if (!LocateCarrier(d, result, options))
        return;
    ChooseSidebandWindow(d, result, options);
    ExtrapolateFringes(d, options);
    DisplaySpectrum(d, result);
    ShiftSideband(d);
    PhaseAndContrast(d, result);

    // 10. The mask without the low-contrast samples, and what later refinement reads.
    result.MaskBeforeContrast = result.Mask.Clone();
    RejectLowContrast(result, d.PupilMask, options.MinContrastRel);
    // The fringes and the pupil mask are moved out only now, because the steps above and
    // RejectLowContrast still read them from d.
    result.FringeImage = std::move(d.Fringe);
    result.PupilMask = std::move(d.PupilMask);
    result.MeanIntensity = d.Mean;
    result.Ok = true;
}

// Demodulates again with the carrier and a model of the phase taken out first, so the filter has
// to pass only what the model misses. Phase then holds the remainder relative to the model, not
// the whole phase. Each call starts from FringeImage, so results of repeated calls do not add up.
// Mask and LowContrastFraction keep their values from DemodulateFringes.
void RefineDemodulation(TIFPhaseResult& result, const TDoubleImage& modelPhase, const TIFOptions& options)
{
    if (!result.Ok || result.FringeImage.Empty())
        return;
    const int32_t N = result.FFTSize, h = result.FringeImage.Height(), w = result.FringeImage.Width();
    const double wr = result.WindowRadius;
    const TByteMask& mask = result.PupilMask;
    const TDoubleImage g = FrequencyMap(N, [&](int32_t u, int32_t v) { return TaperSquared(Squared(u, v), wr); });
    const int32_t k = std::max(1, options.ExtrapolateIter);
    // The low-pass keeps a small disc of frequencies and only the crop's samples are read, so the
    // projection runs on those alone, unless the GPU was chosen for projections of this grid.
    const bool corner = !(UseGPU && GetShapeState(-N, N, false) == 2) && h <= N && w <= N;
    // exp(-i Phi) once per pupil pixel, Phi the carrier plus the model; exp(-2 i Phi) is its
    // square. Every pixel on its own: rows in bands on the engine's threads, here and below.
    TComplexImage turn(h, w);
    ParallelRanges(size_t(h), 0, 16,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < w; ++x)
                           {
                               if (!mask[y][x])
                                   continue;
                               // Where the model is smaller than the crop or not finite, 0 is used
                               // and the pixel is turned by the carrier alone.
                               const double model =
                                   y < modelPhase.Height() && x < modelPhase.Width() ? modelPhase[y][x] : 0.0;
                               // The carrier's part is in whole turns per grid: with CarrierIX =
                               // 32 and N = 512, 16 pixels along a row make 2 pi.
                               const double phi =
                                   2 * kPi * (double(result.CarrierIY) * y + double(result.CarrierIX) * x) / N +
                                   (std::isfinite(model) ? model : 0.0);
                               turn[y][x] = TComplex(std::cos(phi), -std::sin(phi));
                           }
                   });
    TComplexImage z(h, w);
    for (int pass = 0; pass < 3; ++pass)
    {
        TComplexImage d(h, w);
        ParallelRanges(size_t(h), 0, 16,
                       [&](size_t y0, size_t y1)
                       {
                           for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                               for (int32_t x = 0; x < w; ++x)
                               {
                                   if (!mask[y][x])
                                       continue;
                                   const TComplex t = turn[y][x];
                                   // A fringe is the wanted term plus its conjugate. After the
                                   // turn the wanted term is z, and the conjugate becomes conj(z)
                                   // turned twice, which can leak into the low-pass. Each pass
                                   // subtracts it using the estimate of the pass before, so the
                                   // estimate improves from pass to pass.
                                   d[y][x] = result.FringeImage[y][x] * t - std::conj(z[y][x]) * (t * t);
                               }
                       });
        TComplexImage filtered;
        // If the short projection is ruled out or returns false, the same pass is done on the full
        // grid. z is then N x N instead of h x w, but only its first h rows and w columns are
        // read.
        if (corner && ProjectCornerBand(filtered, g, d, mask, k + 1))
        {
            z = std::move(filtered);
            continue;
        }
        TComplexImage full(N, N);
        for (int32_t y = 0; y < h; ++y)
            std::copy_n(d[y], w, full[y]);
        TComplexImage projected = full.Clone();
        BandLimitedProject(projected, g, full, mask, k + 1, 2);
        z = std::move(projected);
    }
    ParallelRanges(size_t(h), 0, 16,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < w; ++x)
                           {
                               if (!mask[y][x])
                               {
                                   result.Phase[y][x] = 0;
                                   continue;
                               }
                               const TComplex zv = z[y][x];
                               result.Phase[y][x] = std::atan2(zv.imag(), zv.real());
                               // With no usable background the contrast of the first demodulation
                               // is left as it was.
                               if (!result.Background.Empty() && result.Background[y][x] > 1e-12)
                                   result.Contrast[y][x] =
                                       std::clamp(2 * std::abs(zv) / result.Background[y][x], 0.0, 2.0);
                           }
                   });
    // The mean in one pass, in the order of the pixels.
    double contrastSum = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x])
            {
                contrastSum += result.Contrast[y][x];
                ++count;
            }
    if (count > 0)
        result.MeanContrast = contrastSum / double(count);
    result.Refined = true;
}

} // namespace interferogram
