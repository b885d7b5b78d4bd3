/*
 * Combines frames of equal size into one image, pixel by pixel, and writes images as 32-bit float
 * FITS files. StackImages checks the sizes, finds an offset or scale per frame, masks trails if
 * asked, and then combines rows in parallel through one shared TStackCtx. The order matters: the
 * trail search compares normalised frames with a median reference, and combining needs the
 * finished masks. NaN marks a missing pixel and is skipped. The rejection methods work on sorted
 * values and only narrow an index range lo..hi, whose mean is the result.
 */
#include "suite/services/OrvoStack.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "suite/services/OrvoParallel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace suite
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMedianSamples = 100000.0;
constexpr int32_t kMinRowChunk = 8;
constexpr int32_t kWinsorSteps = 20;
constexpr double kWinsorClamp = 1.5;
constexpr double kWinsorGain = 1.134;
constexpr double kWinsorConverged = 0.0005;
constexpr int32_t kMaxEsdOutliers = 64;

// The order must match the values of TOrvoStackMethod, because the index is cast to the enum and
// back.
const char* const kMethodTexts[] = {"auto", "mean", "median", "sigma-clip", "winsorized", "esd"};

// Neumaier's compensated sum of v[lo..hi].
double CompensatedSum(const double* v, int32_t lo, int32_t hi)
{
    double sum = 0, c = 0;
    for (int32_t i = lo; i <= hi; ++i)
    {
        const double t = sum + v[i];
        // The term c collects what rounding drops from each addition, and subtracting from the
        // larger operand recovers it. For 1e16, 1, -1e16 a plain sum gives 0; here c holds 1 and
        // the result is 1.
        if (std::abs(sum) >= std::abs(v[i]))
            c += (sum - t) + v[i];
        else
            c += (v[i] - t) + sum;
        sum = t;
    }
    return sum + c;
}

double CompensatedMean(const double* v, int32_t lo, int32_t hi)
{
    return CompensatedSum(v, lo, hi) / double(hi - lo + 1);
}

double PlainMean(const double* v, int32_t lo, int32_t hi)
{
    double sum = 0;
    for (int32_t i = lo; i <= hi; ++i)
        sum += v[i];
    return sum / double(hi - lo + 1);
}

double StdDev(const double* v, int32_t lo, int32_t hi, double mean)
{
    const int32_t n = hi - lo + 1;
    // One value has no spread. The 0 also tells the clipping loops to stop.
    if (n <= 1)
        return 0;
    double sum = 0;
    for (int32_t i = lo; i <= hi; ++i)
        sum += (v[i] - mean) * (v[i] - mean);
    return std::sqrt(sum / double(n - 1));
}

double SortedMedian(const double* v, int32_t lo, int32_t hi)
{
    const int32_t c = hi - lo + 1;
    // The range must be sorted. For lo 2 and hi 5 the count is 4, and the result is the mean of
    // v[3] and v[4].
    if (c % 2 == 1)
        return v[lo + c / 2];
    return (v[lo + c / 2 - 1] + v[lo + c / 2]) / 2;
}

// Moves lo up past values below c - kl s and hi down past values above c + kh s; false when
// nothing moved.
bool ClipRange(const double* v, int32_t& lo, int32_t& hi, double c, double s, const TOrvoStackOptions& o)
{
    int32_t nlo = lo, nhi = hi;
    // Sorted values let each side stop at the first one inside the limit. A value equal to the
    // limit stays, and nlo < nhi makes sure at least one value is left.
    while (nlo < nhi && v[nlo] < c - o.KappaLow * s)
        ++nlo;
    while (nlo < nhi && v[nhi] > c + o.KappaHigh * s)
        --nhi;
    if (nlo == lo && nhi == hi)
        return false;
    lo = nlo;
    hi = nhi;
    return true;
}

void SigmaClip(const double* v, int32_t& lo, int32_t& hi, const TOrvoStackOptions& o)
{
    const int32_t rounds = std::max(1, o.Iterations);
    for (int32_t r = 0; r < rounds && hi - lo + 1 >= 3; ++r)
    {
        // The median is the centre because an outlier hardly moves it. With both kappas at 2, the
        // values 10, 10, 11, 11, 12, 50 have median 11 and s about 16.0, so 50 lies above 43.0 and
        // goes. The next round has s about 0.84 and removes nothing, which ends the loop.
        const double c = SortedMedian(v, lo, hi);
        const double s = StdDev(v, lo, hi, PlainMean(v, lo, hi));
        // Written as !(s > 0) so that a NaN spread ends the loop as well as a zero one.
        if (!(s > 0) || !ClipRange(v, lo, hi, c, s, o))
            return;
    }
}

void Winsorized(const double* v, int32_t& lo, int32_t& hi, const TOrvoStackOptions& o)
{
    const int32_t rounds = std::max(1, o.Iterations);
    std::vector<double> work;
    for (int32_t r = 0; r < rounds && hi - lo + 1 >= 3; ++r)
    {
        double c = SortedMedian(v, lo, hi);
        double s = StdDev(v, lo, hi, PlainMean(v, lo, hi));
        // A negative start makes sure the first step runs, since no real deviation is close to it.
        double previous = -1;
        for (int32_t step = 0; step < kWinsorSteps && s > 0 && std::abs(s - previous) > kWinsorConverged * s; ++step)
        {
            previous = s;
            // Each step starts again from the original values, not from those clamped before, so
            // only the estimates c and s carry over. The input v is never changed.
            work.assign(v + lo, v + hi + 1);
            for (double& x : work)
                x = std::clamp(x, c - kWinsorClamp * s, c + kWinsorClamp * s);
            const int32_t last = int32_t(work.size()) - 1;
            c = PlainMean(work.data(), 0, last);
            // Pulling values in to 1.5 s shrinks the measured spread, and the gain makes up for
            // that. Without it s would shrink from step to step and good values would be clipped.
            s = StdDev(work.data(), 0, last, c) * kWinsorGain;
        }
        if (!(s > 0) || !ClipRange(v, lo, hi, c, s, o))
            return;
    }
}

// Takes out the farthest value step by step and compares its distance with a limit from Student's
// t. It must be entered with lo = 0 and hi = n - 1, as the final range is counted from the ends of
// the whole array.
void GeneralizedEsd(const double* v, int32_t n, int32_t& lo, int32_t& hi, const TOrvoStackOptions& o)
{
    if (n < 4)
        return;
    // A NaN fraction is replaced first, because clamp would let it through and its conversion to
    // an integer is undefined. A fraction of 0.3 with 25 values gives 7 steps; the result stays
    // within 1 and the size of highSide.
    const double fraction = std::isnan(o.EsdMaxFraction) ? 0.0 : o.EsdMaxFraction * n;
    const auto steps = static_cast<int32_t>(std::clamp(std::trunc(fraction), 1.0, double(kMaxEsdOutliers)));
    int32_t outliers = 0;
    bool highSide[kMaxEsdOutliers + 1] = {};
    for (int32_t i = 1; i <= steps && hi - lo + 1 >= 3; ++i)
    {
        const double m = PlainMean(v, lo, hi);
        const double s = StdDev(v, lo, hi, m);
        if (!(s > 0))
            break;
        const double gLow = (m - v[lo]) / s, gHigh = (v[hi] - m) / s;
        // The loop condition keeps n - i + 1 at 3 or more, so the degrees of freedom n - i - 1
        // never fall below 1.
        const double t = StudentTQuantile(o.EsdAlpha / (n - i + 1), n - i - 1);
        const double lambda = (n - i) * t / std::sqrt((n - i - 1 + t * t) * (n - i + 1));
        const bool high = gHigh >= gLow;
        // The last step over its limit counts, even if an earlier one was not: hits at steps 1 and
        // 3 give 3 outliers. This finds outliers that hide each other by widening the spread.
        if ((high ? gHigh : gLow) > lambda)
            outliers = i;
        highSide[i] = high;
        if (high)
            --hi;
        else
            ++lo;
    }
    // The loop may have removed more values than were confirmed, so the range is rebuilt from the
    // recorded sides. With n = 10, removals high, low, high, low and 3 outliers, one low value
    // goes and the range is 1..7.
    int32_t lowRejected = 0;
    for (int32_t i = 1; i <= outliers; ++i)
        lowRejected += highSide[i] ? 0 : 1;
    lo = lowRejected;
    hi = n - 1 - (outliers - lowRejected);
}

// The state of one stacking run; its range procedures write only their own rows or frames.
class TStackCtx
{
public:
    // Needs at least one frame, since the size is read from frames[0]. Frames and Result are held
    // by reference and must outlive the run. Count is declared before the vectors because their
    // sizes depend on it.
    TStackCtx(const std::vector<TDoubleMatrix>& frames, const TOrvoStackOptions& options, TOrvoStackResult& result)
        : Frames(frames), Count(int32_t(frames.size())), Width(frames[0].Width()), Height(frames[0].Height()),
          Options(options), Offsets(size_t(Count), 0.0), Scales(size_t(Count), 1.0), RowRejected(size_t(Height), 0),
          RowUsed(size_t(Height), 0), RowMasked(size_t(Height), 0), Result(result)
    {
    }

    // The defaults, scale 1 and offset 0, leave a value as it is; StackImages sets at most one of
    // the two for a frame.
    double Normalised(int32_t f, double v) const { return v * Scales[size_t(f)] + Offsets[size_t(f)]; }

    void ReferenceRows(int32_t lo, int32_t hi)
    {
        // Each call has its own buffer, so threads share no scratch memory.
        std::vector<double> values(static_cast<size_t>(Count));
        for (int32_t y = lo; y <= hi; ++y)
        {
            double* out = Reference[y];
            for (int32_t x = 0; x < Width; ++x)
            {
                int32_t n = 0;
                for (int32_t f = 0; f < Count; ++f)
                {
                    const double v = Frames[size_t(f)][y][x];
                    if (!std::isnan(v))
                        values[size_t(n++)] = Normalised(f, v);
                }
                // Leaves the NaN that StackImages filled in, which marks a pixel without data in
                // any frame.
                if (n == 0)
                    continue;
                std::sort(values.begin(), values.begin() + n);
                out[x] = SortedMedian(values.data(), 0, n - 1);
            }
        }
    }

    void FrameTrails(int32_t lo, int32_t hi)
    {
        // One residual image serves all frames of this range; it can be reused because every pixel
        // is written again for each frame.
        TDoubleMatrix residual(Height, Width, kNaN);
        for (int32_t f = lo; f <= hi; ++f)
        {
            const TDoubleMatrix& frame = Frames[size_t(f)];
            for (int32_t y = 0; y < Height; ++y)
            {
                const double* src = frame[y];
                const double* ref = Reference[y];
                double* out = residual[y];
                for (int32_t x = 0; x < Width; ++x)
                    out[x] = std::isnan(src[x]) || std::isnan(ref[x]) ? kNaN : Normalised(f, src[x]) - ref[x];
            }
            TOrvoTrailLines lines;
            DetectTrails(lines, residual, Options.Trails, Masks[size_t(f)], Reference);
            LineCounts[size_t(f)] = int32_t(lines.size());
            // Swapping with an empty mask releases the memory of a frame without trails, and
            // CombineRows takes an empty mask to mean that nothing is masked.
            if (lines.empty())
                TOrvoTrailMask().swap(Masks[size_t(f)]);
        }
    }

    void CombineRows(int32_t lo, int32_t hi)
    {
        std::vector<double> values(static_cast<size_t>(Count));
        const auto fixedMethod = Options.Method;
        for (int32_t y = lo; y <= hi; ++y)
        {
            int64_t rejected = 0, used = 0, masked = 0;
            double* image = Result.Image[y];
            double* rej = Result.Rejected[y];
            double* cov = Result.Coverage[y];
            for (int32_t x = 0; x < Width; ++x)
            {
                int32_t n = 0;
                // The masks are flat, row after row: with Width 100, pixel x = 5 in row y = 2 is
                // element 205.
                const size_t at = size_t(y) * size_t(Width) + size_t(x);
                for (int32_t f = 0; f < Count; ++f)
                {
                    const double v = Frames[size_t(f)][y][x];
                    if (std::isnan(v))
                        continue;
                    // Masks has no elements when the trail search did not run, so it must not be
                    // indexed then.
                    const TOrvoTrailMask& mask = Masks.empty() ? kNoMask : Masks[size_t(f)];
                    if (!mask.empty() && mask[at])
                    {
                        ++masked;
                        continue;
                    }
                    values[size_t(n++)] = Normalised(f, v);
                }
                // Coverage counts the values left after missing and masked ones are skipped, but
                // before any rejection.
                cov[x] = n;
                if (n == 0)
                    continue;
                // The automatic choice is made per pixel from the values present. In a stack of 20
                // frames, a pixel covered by only 4 of them gets the median, not the winsorized
                // mean.
                const TOrvoStackMethod method =
                    fixedMethod != TOrvoStackMethod::osmAuto ? fixedMethod : AutoStackMethod(n);
                int32_t r = 0;
                image[x] = CombineValues(values.data(), n, int32_t(method), Options, r);
                rej[x] = r;
                rejected += r;
                used += n;
            }
            // A row belongs to one chunk only, so these totals need no lock; StackImages adds them
            // up after the loop.
            RowRejected[size_t(y)] = rejected;
            RowUsed[size_t(y)] = used;
            RowMasked[size_t(y)] = masked;
        }
    }

    const std::vector<TDoubleMatrix>& Frames;
    const int32_t Count, Width, Height;
    const TOrvoStackOptions Options;
    std::vector<double> Offsets, Scales;
    TDoubleMatrix Reference;
    std::vector<TOrvoTrailMask> Masks;
    std::vector<int32_t> LineCounts;
    std::vector<int64_t> RowRejected, RowUsed, RowMasked;
    TOrvoStackResult& Result;

private:
    inline static const TOrvoTrailMask kNoMask{};
};

std::string RightAligned(int64_t v, size_t width)
{
    std::string s = std::to_string(v);
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

} // namespace

TOrvoStackOptions DefaultStackOptions()
{
    return TOrvoStackOptions{};
}

// Never returns osmAuto, so callers can use the result without resolving it again.
TOrvoStackMethod AutoStackMethod(int32_t Count)
{
    if (Count <= 2)
        return TOrvoStackMethod::osmMean;
    if (Count <= 5)
        return TOrvoStackMethod::osmMedian;
    if (Count <= 14)
        return TOrvoStackMethod::osmSigmaClip;
    if (Count <= 24)
        return TOrvoStackMethod::osmWinsorized;
    return TOrvoStackMethod::osmESD;
}

std::string StackMethodText(TOrvoStackMethod Method)
{
    // A negative value turns into a very large index here, so it fails the range check too and
    // reads as auto.
    const auto i = static_cast<size_t>(Method);
    return i < std::size(kMethodTexts) ? kMethodTexts[i] : kMethodTexts[0];
}

TOrvoStackMethod StackMethodFromText(std::string_view Text)
{
    for (size_t i = 0; i < std::size(kMethodTexts); ++i)
    {
        if (platform::SameText(Text, kMethodTexts[i]))
            return static_cast<TOrvoStackMethod>(i);
    }
    // An unknown text is not an error; it selects the automatic choice.
    return TOrvoStackMethod::osmAuto;
}

double InverseNormal(double P)
{
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01, -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    constexpr double low = 0.02425, high = 0.97575;
    if (std::isnan(P))
        return kNaN;
    if (P <= 0)
        return -std::numeric_limits<double>::infinity();
    if (P >= 1)
        return std::numeric_limits<double>::infinity();
    auto tail = [&](double q)
    {
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    };
    if (P < low)
        return tail(std::sqrt(-2 * std::log(P)));
    if (P > high)
        return -tail(std::sqrt(-2 * std::log(1 - P)));
    const double q = P - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

// P is the probability of both tails together, so the result is positive: P = 0.05 with Nu = 10
// gives about 2.23. One and two degrees of freedom have exact formulas; for P = 0.5 they give 1
// and about 0.816. Other values use a series approximation.
double StudentTQuantile(double P, double Nu)
{
    if (!(Nu > 0) || std::isnan(P))
        return kNaN;
    const double n = Nu;
    if (n == 1)
    {
        const double h = P * M_PI / 2;
        return std::cos(h) / std::sin(h);
    }
    if (n == 2)
        return std::sqrt(2 / (P * (2 - P)) - 2);
    const double a = 1 / (n - 0.5);
    const double b = 48 / (a * a);
    double c = ((20700 * a / b - 98) * a - 16) * a + 96.36;
    const double d = ((94.5 / (b + c) - 3) / b + 1) * std::sqrt(a * M_PI / 2) * n;
    double x = d * P;
    double y = std::pow(x, 2 / n);
    if (y > 0.05 + a)
    {
        // Half of P is one tail, so x is negative for P below 1. The sign does not matter in the
        // end, because y is squared below.
        x = InverseNormal(0.5 * P);
        y = x * x;
        if (n < 5)
            c += 0.3 * (n - 4.5) * (x + 0.6);
        c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c;
        y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x;
        y = a * y * y;
        // For small y, exp(y) - 1 would lose digits by cancellation, so the first two terms of its
        // series are used.
        y = y > 0.002 ? std::exp(y) - 1 : 0.5 * y * y + y;
    }
    else
        y = ((1 / (((n + 6) / (n * y) - 0.089 * d - 0.822) * (n + 2) * 3) + 0.5 / (n + 4)) * y - 1) * (n + 1) /
                (n + 2) +
            1 / y;
    return std::sqrt(n * y);
}

// Except for the mean, the methods sort Values in place, so the caller must not rely on its order
// afterwards. CombineRows refills the buffer for each pixel. RejectedCount is set on every path.
double CombineValues(double* Values, int32_t Count, int32_t Method, const TOrvoStackOptions& Options,
                     int32_t& RejectedCount)
{
    RejectedCount = 0;
    if (Count <= 0)
        return kNaN;
    // Numbers outside the enum are pulled to its ends: below 0 means auto, above 5 means ESD.
    auto method = static_cast<TOrvoStackMethod>(std::clamp(Method, 0, 5));
    if (method == TOrvoStackMethod::osmAuto)
        method = AutoStackMethod(Count);
    if (method == TOrvoStackMethod::osmMean)
        return CompensatedMean(Values, 0, Count - 1);
    std::sort(Values, Values + Count);
    if (method == TOrvoStackMethod::osmMedian)
        return SortedMedian(Values, 0, Count - 1);
    // Two values cannot show which of them is the outlier, so both are kept.
    if (Count < 3)
        return CompensatedMean(Values, 0, Count - 1);
    int32_t lo = 0, hi = Count - 1;
    if (method == TOrvoStackMethod::osmSigmaClip)
        SigmaClip(Values, lo, hi, Options);
    else if (method == TOrvoStackMethod::osmWinsorized)
        Winsorized(Values, lo, hi, Options);
    else
        GeneralizedEsd(Values, Count, lo, hi, Options);
    RejectedCount = Count - (hi - lo + 1);
    return CompensatedMean(Values, lo, hi);
}

double ImageMedian(const TDoubleMatrix& Image)
{
    const int32_t w = Image.Width(), h = Image.Height();
    // Large images are sampled on a grid of roughly 100000 points. For 4000 x 3000 the root of 120
    // rounds to step 11, which reads 364 x 273 = 99372 pixels. Small images get step 1 and are
    // read in full.
    const auto step =
        static_cast<int32_t>(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * double(h) / kMedianSamples))));
    std::vector<double> samples;
    for (int32_t y = 0; y < h; y += step)
    {
        const double* row = Image[y];
        for (int32_t x = 0; x < w; x += step)
        {
            if (!std::isnan(row[x]))
                samples.push_back(row[x]);
        }
    }
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return SortedMedian(samples.data(), 0, int32_t(samples.size()) - 1);
}

bool StackImages(const std::vector<TDoubleMatrix>& Frames, const TOrvoStackOptions& Options, TOrvoStackResult& Result,
                 std::string& Error)
{
    // Cleared before the checks, so a failed call leaves no earlier result behind.
    Result = TOrvoStackResult{};
    Error.clear();
    if (Frames.empty())
    {
        Error = "no frames";
        return false;
    }
    const int32_t w = Frames[0].Width(), h = Frames[0].Height();
    for (size_t i = 1; i < Frames.size(); ++i)
    {
        if (Frames[i].Width() != w || Frames[i].Height() != h)
        {
            Error = "frame " + std::to_string(i + 1) + " has another size (" + std::to_string(Frames[i].Width()) + "x" +
                    std::to_string(Frames[i].Height()) + ", the first " + std::to_string(w) + "x" + std::to_string(h) +
                    ")";
            return false;
        }
    }

    TStackCtx ctx(Frames, Options, Result);
    if (Options.Norm != TOrvoStackNorm::osnNone)
    {
        // The first frame sets the level. With medians 100 for it and 80 for another, that frame
        // gets the offset +20 or the scale 1.25. A median of zero or less leaves the scale at 1,
        // which avoids a division by zero or a flipped sign.
        const double l0 = ImageMedian(Frames[0]);
        for (int32_t f = 0; f < ctx.Count; ++f)
        {
            const double lf = ImageMedian(Frames[size_t(f)]);
            if (Options.Norm == TOrvoStackNorm::osnAdditive)
                ctx.Offsets[size_t(f)] = l0 - lf;
            else if (lf > 0 && l0 > 0)
                ctx.Scales[size_t(f)] = l0 / lf;
        }
    }
    // This is the choice for the full frame count; with auto, pixels with fewer values may have
    // used another method.
    Result.Method = Options.Method == TOrvoStackMethod::osmAuto ? AutoStackMethod(ctx.Count) : Options.Method;
    Result.Frames = ctx.Count;
    Result.Image.Assign(h, w, kNaN);
    Result.Rejected.Assign(h, w, 0.0);
    Result.Coverage.Assign(h, w, 0.0);
    Result.TrailCounts.assign(size_t(ctx.Count), 0);
    if (h == 0)
        return true;

    // Needs three frames, because the median of two is their mean and would carry half of any
    // trail into the reference.
    if (Options.MaskTrails && ctx.Count > 2)
    {
        ctx.Reference.Assign(h, w, kNaN);
        // The loop returns only when all rows are done, so the trail search below reads a complete
        // reference.
        OrvoParallelFor(
            0, h - 1, [&ctx](int32_t lo, int32_t hi) { ctx.ReferenceRows(lo, hi); }, kMinRowChunk);
        // Sized before the threads start, so each one writes only the elements of its own frames
        // and nothing is moved under it.
        ctx.Masks.resize(size_t(ctx.Count));
        ctx.LineCounts.assign(size_t(ctx.Count), 0);
        OrvoParallelFor(
            0, ctx.Count - 1, [&ctx](int32_t lo, int32_t hi) { ctx.FrameTrails(lo, hi); }, 1);
        Result.TrailCounts = ctx.LineCounts;
        for (const int32_t n : ctx.LineCounts)
            Result.Trails += n;
        ctx.Reference.Clear();
    }

    OrvoParallelFor(
        0, h - 1, [&ctx](int32_t lo, int32_t hi) { ctx.CombineRows(lo, hi); }, kMinRowChunk);
    int64_t rejected = 0, used = 0, masked = 0;
    for (int32_t y = 0; y < h; ++y)
    {
        rejected += ctx.RowRejected[size_t(y)];
        used += ctx.RowUsed[size_t(y)];
        masked += ctx.RowMasked[size_t(y)];
    }
    // The 64-bit total is capped because the result field is narrower; a very large stack reports
    // INT32_MAX instead of wrapping.
    Result.MaskedValues = static_cast<int32_t>(std::min<int64_t>(masked, INT32_MAX));
    // Masked values are in neither number, so 5 rejected out of 1000 combined values give 0.005
    // however many were masked.
    Result.RejectedFraction = used > 0 ? double(rejected) / double(used) : 0.0;
    return true;
}

void SaveFloatFits(const std::string& FileName, const TDoubleMatrix& Image, const std::vector<std::string>& Cards)
{
    using framework::FitsCard;
    // FITS requires these cards first and in this order. The ten characters up to the value plus a
    // width of 20 end the numbers in column 30, as the fixed format demands.
    std::string header = FitsCard("SIMPLE  =                    T / OrvoStack (OrvoAnalyser)") +
                         FitsCard("BITPIX  =                  -32") + FitsCard("NAXIS   =                    2") +
                         FitsCard("NAXIS1  = " + RightAligned(Image.Width(), 20)) +
                         FitsCard("NAXIS2  = " + RightAligned(Image.Height(), 20));
    for (const std::string& card : Cards)
        header += FitsCard(card);
    header += FitsCard("END");
    // A FITS header fills whole blocks of 2880 bytes and is padded with spaces, so the data starts
    // on a block boundary.
    framework::PadFitsBlock(header, ' ');

    const double* src = Image.Data();
    const std::string data = framework::FitsDataFloat(1, Image.Size(), [src](size_t, size_t i) { return src[i]; });

    platform::TDurableFile file(FileName);
    // The steps run left to right and stop at the first failure, so Commit is reached only after
    // header and data are written. A failure is thrown, not returned.
    if (!file.IsOpen() || !file.Write(header) || !file.Write(data) || !file.Commit())
        throw platform::EInOutError(file.Error());
}

} // namespace suite
