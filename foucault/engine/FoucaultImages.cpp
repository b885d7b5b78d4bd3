#include "foucault/engine/FoucaultImages.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoMedian.h"
#include "interferogram/engine/IFPupil.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace foucault
{

using interferogram::Solve3x3;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoOverSqrtPi = 1.1283791671;

int32_t RoundInt(double v)
{
    return int32_t(platform::Round(v));
}

// The median of NaN-free values (the middle value, the mean of the two middle values for an
// even count, as MedianInPlace gives it); the order of `values` is lost.
double FastMedian(TDoubleVector& values, TDoubleVector& scratch)
{
    return framework::SelectMedian(values.data(), values.data() + values.size(), scratch);
}

// The median of a copy.
double MedianOf(TDoubleVector values)
{
    TDoubleVector scratch;
    return FastMedian(values, scratch);
}

// The nearest-rank percentile of a copy of NaN-free values.
double PercentileOf(TDoubleVector values, double percent)
{
    TDoubleVector scratch;
    return framework::SelectPercentile(values.data(), values.data() + values.size(), percent, kNaN, scratch);
}

} // namespace

// --- Knife-edge model and numeric routines -----------------------------------------------------

double Erf(double x)
{
    const double t = 1 / (1 + 0.3275911 * std::abs(x));
    const double y =
        1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                std::exp(-x * x);
    return x > 0 ? y : x < 0 ? -y : 0.0;
}

namespace
{

double ClampErfArgument(double x)
{
    return std::clamp(x, -0.999999, 0.999999);
}

double NewtonStart(double x)
{
    return 0.5 * std::log((1 + x) / (1 - x)) / kTwoOverSqrtPi;
}

// One Newton step towards Erf(y) = x inside the bracket [lo, hi] that holds the root. The
// logarithmic start lies far beyond the root near the clamp (0.999999 starts at 6.4, the root is
// 3.5), where the slope is about 1e-18 and a plain step jumps to -1e12 and on to NaN; a step
// that would leave the bracket is replaced by its midpoint. Steps inside the bracket are the
// plain Newton steps. Returns the step taken.
double SafeNewtonStep(double& y, double x, double& lo, double& hi)
{
    const double f = Erf(y) - x;
    if (f > 0)
        hi = std::min(hi, y);
    else if (f < 0)
        lo = std::max(lo, y);
    double next = y - f / (kTwoOverSqrtPi * std::exp(-y * y));
    if (!std::isfinite(next) || next <= lo || next >= hi)
        next = (lo + hi) / 2;
    const double step = y - next;
    y = next;
    return step;
}

} // namespace

double InverseErfFixed(double x)
{
    if (std::isnan(x))
        return kNaN;
    x = ClampErfArgument(x);
    double y = NewtonStart(x), lo = -6, hi = 6;
    for (int i = 0; i < 30; ++i)
        SafeNewtonStep(y, x, lo, hi);
    return y;
}

double InverseErf(double x)
{
    if (std::isnan(x))
        return kNaN;
    x = ClampErfArgument(x);
    double y = NewtonStart(x), lo = -6, hi = 6;
    for (int i = 0; i < 16; ++i)
        if (std::abs(SafeNewtonStep(y, x, lo, hi)) < 1e-10)
            break;
    return y;
}

double KnifeContrast(double u, double s)
{
    const double e1 = Erf(s + u), e2 = Erf(s - u);
    if (2 + e1 + e2 <= 1e-12)
        return 0;
    return (e1 - e2) / (2 + e1 + e2);
}

double InverseKnifeContrast(double d, double s)
{
    if (std::abs(s) < 1e-12)
        return InverseErfFixed(d);
    double lo = -6, hi = 6;
    for (int i = 0; i < 60; ++i)
    {
        const double m = (lo + hi) / 2;
        if (d > KnifeContrast(m, s))
            lo = m;
        else
            hi = m;
    }
    return (lo + hi) / 2;
}

double AngleDistance(double a, double b)
{
    double d = a - b;
    if (!std::isfinite(d))
        return kNaN;
    constexpr double twoPi = 2 * std::numbers::pi;
    // Far-off angles are first brought near the range in one step.
    if (std::abs(d) > 64 * std::numbers::pi)
        d = std::remainder(d, twoPi);
    while (d > std::numbers::pi)
        d -= twoPi;
    while (d < -std::numbers::pi)
        d += twoPi;
    return std::abs(d);
}

void AppendPixelIndex(std::vector<int32_t>& list, int32_t& count, int32_t value)
{
    if (list.size() <= size_t(count))
        list.resize(2 * size_t(count) + 256);
    list[size_t(count)] = value;
    ++count;
}

bool SolveGaussJordan(std::vector<double>& a, const std::vector<double>& b, int32_t n, std::vector<double>& x)
{
    if (b.size() < size_t(std::max(n, 0)) || !framework::InvertGaussJordan(a, n))
        return false;
    const size_t N = size_t(n);
    x.assign(N, 0.0);
    for (size_t i = 0; i < N; ++i)
        for (size_t c = 0; c < N; ++c)
            x[i] += a[i * N + c] * b[c];
    return true;
}

// --- Foucaultgram records and preparation -----------------------------------------------------

TImageSeriesOptions DefaultImageSeriesOptions()
{
    return TImageSeriesOptions{};
}

void PrepareFoucaultImage(std::string& error, TFoucaultImageItem& item, TOrvoChannel channel,
                          const TOrvoCalibMasters& masters)
{
    item.Error.clear();
    item.Prepared = false;
    item.Data = TDoubleImage();
    item.Bin = 1;
    error.clear();
    auto fail = [&](std::string text)
    {
        item.Error = text;
        error = std::move(text);
    };
    const std::string name = platform::ExtractFileName(item.FileName);
    framework::TOrvoRawImage raw;
    std::string message;
    if (!framework::LoadImageFile(item.FileName, raw, message))
        return fail(message);
    // The plane is moved out of the loaded image (which is not needed afterwards) rather than
    // copied: a copy's fresh pages cost more than the rest of the preparation.
    const bool colour = raw.IsColour;
    const double saturation = raw.SaturationLevel;
    std::string info = raw.Info;
    TDoubleImage plane;
    TOrvoChannel used = TOrvoChannel::ocAuto;
    if (!framework::ExtractChannel(std::move(raw), channel, plane, used))
        return fail("Cannot select the channel of " + name + ".");
    if (colour)
        info += ", channel " + framework::ChannelName(used);
    const double exposure = framework::CalibFrameExposure(item.FileName);
    if (masters.Valid)
    {
        std::string calibError;
        if (!framework::ApplyCalibration(plane, masters, colour, used, saturation, exposure, calibError))
            return fail("Dark frame: " + calibError + " - " + name + ".");
        if (masters.HasDark && !masters.HasFlat && !masters.HasBias)
            info += ", dark subtracted";
        else
            info += ", calibrated (" + masters.Description + ")";
    }
    const int32_t hot = framework::RemoveHotPixels(plane, 8);
    if (hot > 0)
        info += platform::Format(", %d hot pixels", {hot});
    const int32_t f = framework::BinFactor(plane.Width(), plane.Height(), 1600);
    if (f > 1)
    {
        plane = framework::BinImage(std::move(plane), f);
        info += platform::Format(", binned %dx%d", {f, f});
    }
    item.Data = std::move(plane);
    item.Bin = std::max(1, f);
    item.ChannelUsed = used;
    item.Exposure = exposure;
    item.Info = info;
    item.Error.clear();
    item.Prepared = true;
}

void PrepareFoucaultImage(std::string& error, TFoucaultImageItem& item, TOrvoChannel channel)
{
    PrepareFoucaultImage(error, item, channel, TOrvoCalibMasters{});
}

size_t PreparationsSideBySide(const TFoucaultImageItems& items, size_t threads, int64_t memoryBytes)
{
    int64_t largest = 0;
    for (const TFoucaultImageItem& item : items)
    {
        int64_t w = 0, h = 0;
        std::string unread; // the preparation names the fault
        if (item.Enabled && !item.Prepared && framework::ReadImageSize(item.FileName, w, h, unread))
            largest = std::max(largest, w * h);
    }
    threads = std::max<size_t>(1, threads);
    if (largest == 0)
        return threads;
    const int64_t held = memoryBytes / 2 / kPreparationBytesPerPixel / largest; // no product to overflow
    return size_t(std::clamp<int64_t>(held, 1, int64_t(threads)));
}

void DarkFrameStatus(std::string& status, TFoucaultDarkFrame& dark)
{
    status.clear();
    if (!dark.Enabled)
        return;
    if (!dark.MastersReady)
    {
        dark.Status.clear();
        const TOrvoCalibFiles files = framework::BuildCalibFiles(dark.LegacyFile, dark.Files);
        if (framework::CalibFileCount(files) == 0)
        {
            dark.Masters = TOrvoCalibMasters{};
            dark.Status = "Dark frame: choose the file.";
        }
        else
        {
            std::string message;
            try
            {
                framework::UpdateCalibMasters(files, dark.Masters, message);
            }
            catch (const std::exception& e)
            {
                dark.Status = std::string("Dark frame: ") + e.what();
            }
        }
        dark.MastersReady = true;
    }
    status = dark.Status;
}

void ActiveCalibMasters(TOrvoCalibMasters& masters, TFoucaultDarkFrame& dark)
{
    std::string status;
    DarkFrameStatus(status, dark);
    if (dark.Enabled && status.empty())
        masters = TOrvoCalibMasters(dark.Masters); // a copy: the masters keep no copy assignment
    else
        masters = TOrvoCalibMasters{};
}

void ClearPreparedImages(TFoucaultImageItems& items)
{
    for (TFoucaultImageItem& item : items)
    {
        item.Prepared = false;
        item.Data = TDoubleImage();
    }
}

int32_t SeriesBinFactor(const TFoucaultImageItems& items)
{
    int32_t f = 0;
    for (const TFoucaultImageItem& item : items)
        if (item.Prepared && item.Enabled)
        {
            f = item.Bin;
            break;
        }
    if (f == 0)
        for (const TFoucaultImageItem& item : items)
            if (item.Prepared)
            {
                f = item.Bin;
                break;
            }
    return std::max(1, f);
}

TPupil PupilToBinned(const TPupil& p, int32_t f)
{
    if (f < 2)
        return p;
    return {(p.X - (f - 1) / 2.0) / f, (p.Y - (f - 1) / 2.0) / f, p.R / f, p.Valid};
}

TPupil PupilFromBinned(const TPupil& p, int32_t f)
{
    if (f < 2)
        return p;
    return {p.X * f + (f - 1) / 2.0, p.Y * f + (f - 1) / 2.0, p.R * f, p.Valid};
}

void MaxImageOfSeries(TDoubleImage& m, const TFoucaultImageItems& items)
{
    m = TDoubleImage();
    std::vector<const TDoubleImage*> frames;
    for (const TFoucaultImageItem& item : items)
    {
        if (!item.Prepared || !item.Enabled || item.Data.Empty())
            continue;
        if (frames.empty())
            m = TDoubleImage(item.Data.Height(), item.Data.Width(), 0.0);
        if (item.Data.Width() == m.Width() && item.Data.Height() == m.Height())
            frames.push_back(&item.Data);
    }
    // Each row takes the frames in list order, the rows side by side on the kept threads.
    const int32_t threads = std::max(1, platform::ThreadBudget(platform::ProcessorCount()));
    platform::ParallelChunks(0, int64_t(m.Height()) - 1, 16, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int32_t y = int32_t(lo); y <= int32_t(hi); ++y)
                                     for (const TDoubleImage* frame : frames)
                                         for (int32_t x = 0; x < m.Width(); ++x)
                                             // NaN pixels leave the maximum as it was
                                             m[y][x] = std::max(m[y][x], (*frame)[y][x]);
                             });
}

TPupil BrightDiscPupil(const TDoubleImage& image)
{
    if (image.Empty())
        return {};
    const interferogram::TIFPupil disc = interferogram::FindBrightDisc(image);
    return {disc.CX, disc.CY, disc.R, disc.Valid};
}

bool PupilUsable(const TPupil& pupil)
{
    return pupil.Valid && pupil.R > 0 && std::isfinite(pupil.X) && std::isfinite(pupil.Y);
}

TPupil AutoPupilFromImages(const TFoucaultImageItems& items)
{
    TDoubleImage m;
    MaxImageOfSeries(m, items);
    return PupilFromBinned(BrightDiscPupil(m), SeriesBinFactor(items));
}

// --- Background, stray light, stripes and noise ------------------------------------------------

bool DetrendStripeProfile(TDoubleVector& profile, const std::vector<int32_t>& counts, int32_t lo, int32_t hi,
                          double noise)
{
    const int32_t n = int32_t(profile.size());
    double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(profile[size_t(i)]))
        {
            s += 1;
            sx += i;
            sy += profile[size_t(i)];
            sxx += double(i) * i;
            sxy += i * profile[size_t(i)];
        }
    const double det = s * sxx - sx * sx;
    if (s < 32 || std::abs(det) < 1e-12)
        return false;
    const double slope = (s * sxy - sx * sy) / det, intercept = (sy - slope * sx) / s;
    TDoubleVector residual(profile.size());
    for (int32_t i = 0; i < n; ++i)
        residual[size_t(i)] = profile[size_t(i)] - (intercept + slope * i);
    const int32_t a = std::max(lo, 0), b = std::min(hi, n - 1);
    if (b < a)
        return false;
    int32_t finite = 0;
    for (int32_t i = a; i <= b; ++i)
        finite += std::isfinite(residual[size_t(i)]) ? 1 : 0;
    if (finite < 0.9 * (b - a + 1))
        return false;
    TDoubleVector finiteCounts;
    double sumSq = 0;
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(residual[size_t(i)]))
        {
            finiteCounts.push_back(i < int32_t(counts.size()) ? counts[size_t(i)] : 0);
            sumSq += residual[size_t(i)] * residual[size_t(i)];
            ++m;
        }
    const double medianCount = MedianOf(finiteCounts);
    const double limit = 4 * (1.2533 * noise) * (1.2533 * noise) / std::max(1.0, medianCount);
    if (!(sumSq / m > limit))
        return false;
    for (double& v : residual)
        if (!std::isfinite(v))
            v = 0;
    profile = std::move(residual);
    return true;
}

namespace
{

// The state of one background fit: the image and the pupil, the sampling grid, the rings and the
// plane's clip, shared by its steps, and the sample lists its steps fill in turn (the caller's,
// kept from step to step and from fit to fit).
struct TBackgroundFit
{
    const TDoubleImage& Image;
    TImageBackground& Bg;
    int32_t W = 0, H = 0;
    double Xc = 0, Yc = 0, R = 0;
    int32_t Step = 1;        // grid of the ring samples
    double Ri2 = 0;          // inner ring radius, squared
    double Ro2 = 0;          // outer ring radius, squared
    std::vector<TPixelXY>& Ring; // the ring samples' pixels (their offsets and values are taken anew)
    double Sigma = 0, Clip = 1e-12;
    TDoubleVector &Values, &Others; // the samples of a step
    std::vector<int32_t>& Places;   // a place per sample, where a step sorts them
    TDoubleVector &Work, &Scratch;  // a copy to select in, and the selections' scratch

    TBackgroundFit(const TDoubleImage& image, const TPupil& pupil, TImageBackground& bg, TBackgroundWork& work)
        : Image(image), Bg(bg), W(image.Width()), H(image.Height()), Xc(pupil.X), Yc(pupil.Y), R(pupil.R),
          Ring(work.Ring), Values(work.Values), Others(work.Others), Places(work.Places),
          Work(work.Work), Scratch(work.Scratch)
    {
        Step = std::max<int32_t>(1, RoundInt(double(float(std::sqrt(double(W) * H / 400000.0)))));
        const double ri = 1.12 * R + 4, ro = 1.6 * R + 12;
        Ri2 = ri * ri;
        Ro2 = ro * ro;
    }

    // The median of `values`, which it reorders.
    double MedianInPlace(TDoubleVector& values) { return FastMedian(values, Scratch); }

    // The median of a copy of `values`.
    double MedianOfCopy(const TDoubleVector& values)
    {
        Work.assign(values.begin(), values.end());
        return FastMedian(Work, Scratch);
    }

    // The nearest-rank percentile of a copy of NaN-free values.
    double PercentileOfCopy(const TDoubleVector& values, double percent)
    {
        Work.assign(values.begin(), values.end());
        return framework::SelectPercentile(Work.data(), Work.data() + Work.size(), percent, kNaN, Scratch);
    }

    bool BeyondInner(int32_t x, int32_t y) const
    {
        const double dx = x - Xc, dy = y - Yc;
        return dx * dx + dy * dy > Ri2;
    }

    // The span of columns of row y inside the inner ring radius (first > last: none). It holds
    // exactly the pixels with d^2 <= ri^2; rounding at its ends is checked.
    void InnerSpan(int32_t y, int32_t& first, int32_t& last) const
    {
        const double dy = y - Yc, h2 = Ri2 - dy * dy;
        first = 1;
        last = 0; // empty
        if (h2 < 0)
            return;
        const double h = std::sqrt(h2);
        first = std::max(0, int32_t(std::ceil(Xc - h)));
        last = std::min(W - 1, int32_t(std::floor(Xc + h)));
        while (first <= last && BeyondInner(first, y))
            ++first;
        while (last >= first && BeyondInner(last, y))
            --last;
        while (first > 0 && !BeyondInner(first - 1, y))
            --first;
        while (last < W - 1 && !BeyondInner(last + 1, y))
            ++last;
    }

    // Calls take(x, y, residual) for every pixel beyond the inner ring radius whose residual from
    // the background so far lies within the clip, row by row; each row skips the span of columns
    // inside the inner radius at once.
    template <class F> void ForEachClippedResidual(F&& take) const
    {
        for (int32_t y = 0; y < H; ++y)
        {
            int32_t first, last;
            InnerSpan(y, first, last);
            const double* row = Image[y];
            for (int32_t x = 0; x < W; ++x)
            {
                if (x == first && first <= last)
                {
                    x = last;
                    continue;
                }
                const double res = row[x] - BackgroundAt(Bg, x, y);
                if (std::abs(res) <= Clip)
                    take(x, y, res);
            }
        }
    }
};

// 1. Ring samples on the grid, from the ring between the inner and the outer radius, or from
// everything beyond the inner radius when the ring holds too few; pixels that are no number take
// no part. False when even that gives fewer than 300.
bool CollectRingSamples(TBackgroundFit& f)
{
    // Room for every grid point: pages that the samples do not reach are never touched.
    f.Ring.reserve(size_t((f.H + f.Step - 1) / f.Step) * size_t((f.W + f.Step - 1) / f.Step));
    for (int pass = 0; pass < 2; ++pass)
    {
        f.Ring.clear();
        for (int32_t y = 0; y < f.H; y += f.Step)
            for (int32_t x = 0; x < f.W; x += f.Step)
            {
                const double dx = x - f.Xc, dy = y - f.Yc, d2 = dx * dx + dy * dy;
                const double v = f.Image[y][x];
                if (d2 > f.Ri2 && (pass == 1 || d2 < f.Ro2) && std::isfinite(v))
                    f.Ring.push_back({x, y});
            }
        if (f.Ring.size() >= 300)
            return true;
    }
    return false;
}

// 2. A plane through the ring samples, refitted four times to the samples within 3.5 sigma of
// the last one (sigma from the median absolute residual); the median level without a gradient
// when the normal equations are singular.
void FitRobustPlane(TBackgroundFit& f)
{
    const size_t n = f.Ring.size();
    f.Bg.RingSamples = int32_t(n);
    std::vector<uint8_t> inlier(n, 1);
    double c = 0, gx = 0, gy = 0;
    TDoubleVector& residual = f.Values;
    residual.resize(n);
    for (int iteration = 0; iteration < 4; ++iteration)
    {
        // The sums of the normal equations in registers, each in sample order (the symmetric
        // entries are the same sums).
        double s1 = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sv = 0, sxv = 0, syv = 0;
        for (size_t i = 0; i < n; ++i)
            if (inlier[i])
            {
                const TPixelXY p = f.Ring[i];
                const double dx = p.X - f.Xc, dy = p.Y - f.Yc, v = f.Image[p.Y][p.X];
                s1 += 1.0;
                sx += dx;
                sy += dy;
                sxx += dx * dx;
                sxy += dx * dy;
                syy += dy * dy;
                sv += v;
                sxv += dx * v;
                syv += dy * v;
            }
        double a[9] = {s1, sx, sy, sx, sxx, sxy, sy, sxy, syy}, b[3] = {sv, sxv, syv}, x[3];
        const bool solved = Solve3x3(a, b, x);
        if (solved)
        {
            c = x[0];
            gx = x[1];
            gy = x[2];
        }
        else
        {
            f.Work.clear();
            for (const TPixelXY p : f.Ring)
                f.Work.push_back(f.Image[p.Y][p.X]);
            c = f.MedianInPlace(f.Work);
            gx = gy = 0;
        }
        for (size_t i = 0; i < n; ++i)
        {
            const TPixelXY p = f.Ring[i];
            const double dx = p.X - f.Xc, dy = p.Y - f.Yc;
            residual[i] = std::abs(f.Image[p.Y][p.X] - (c + gx * dx + gy * dy));
        }
        f.Sigma = 1.4826 * f.MedianOfCopy(residual);
        f.Clip = std::max(3.5 * f.Sigma, 1e-12);
        if (!solved)
            break;
        for (size_t i = 0; i < n; ++i)
            inlier[i] = residual[i] <= f.Clip ? 1 : 0;
    }
    f.Bg.Level = c;
    f.Bg.GradX = gx;
    f.Bg.GradY = gy;
}

// The median of every group of at least 16 values (NaN for a shorter one) and the group sizes,
// then the detrended profile when it is significant across the pupil's span lo..hi. Group i holds
// values[start[i] .. start[i + 1]) in the order of the scan through the rows, as lists filled
// on the way would hold them.
bool StripeProfile(TBackgroundFit& f, TDoubleVector& values, const std::vector<int32_t>& start, int32_t lo,
                   int32_t hi, TDoubleVector& profile)
{
    const size_t groups = start.size() - 1;
    profile.assign(groups, kNaN);
    std::vector<int32_t> counts(groups, 0);
    for (size_t i = 0; i < groups; ++i)
    {
        counts[i] = start[i + 1] - start[i];
        if (counts[i] >= 16)
            profile[i] = framework::SelectMedian(values.data() + start[i], values.data() + start[i + 1], f.Scratch);
    }
    return DetrendStripeProfile(profile, counts, lo, hi, f.Sigma);
}

// The group starts from the group sizes (start holds the sizes at [1..], and 0 at [0]).
void StartsFromCounts(std::vector<int32_t>& start)
{
    for (size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
}

// 3. Column stripes from every clipped residual beyond the inner ring radius: the residuals are
// gathered on the way through the rows with their columns, then put in column order (a stable
// counting sort, so that each column keeps the order of the rows).
void FitColumnStripes(TBackgroundFit& f)
{
    TDoubleVector& scan = f.Values;
    std::vector<int32_t>& column = f.Places;
    scan.clear();
    column.clear();
    std::vector<int32_t> start(size_t(f.W) + 1, 0);
    f.ForEachClippedResidual(
        [&](int32_t x, int32_t, double res)
        {
            scan.push_back(res);
            column.push_back(x);
            ++start[size_t(x) + 1];
        });
    StartsFromCounts(start);
    TDoubleVector& grouped = f.Others;
    grouped.resize(scan.size());
    std::vector<int32_t> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < scan.size(); ++i)
        grouped[size_t(next[size_t(column[i])]++)] = scan[i];
    TDoubleVector profile;
    if (StripeProfile(f, grouped, start, int32_t(std::floor(f.Xc - f.R)), int32_t(std::ceil(f.Xc + f.R)), profile))
    {
        f.Bg.ColumnProfile = std::move(profile);
        f.Bg.StripesRemoved = true;
    }
}

// 4. Row stripes likewise, from the residuals that include the column profile; the scan through
// the rows leaves them grouped by row already.
void FitRowStripes(TBackgroundFit& f)
{
    TDoubleVector& scan = f.Values;
    scan.clear();
    std::vector<int32_t> start(size_t(f.H) + 1, 0);
    f.ForEachClippedResidual(
        [&](int32_t, int32_t y, double res)
        {
            scan.push_back(res);
            ++start[size_t(y) + 1];
        });
    StartsFromCounts(start);
    TDoubleVector profile;
    if (StripeProfile(f, scan, start, int32_t(std::floor(f.Yc - f.R)), int32_t(std::ceil(f.Yc + f.R)), profile))
    {
        f.Bg.RowProfile = std::move(profile);
        f.Bg.StripesRemoved = true;
    }
}

// 5. Pixel noise from horizontal pairs of the ring (as many as there were ring samples); the
// plane's sigma when fewer than 50 pairs are numbers.
void EstimatePixelNoise(TBackgroundFit& f)
{
    const size_t n = f.Ring.size();
    TDoubleVector& d = f.Values;
    d.clear();
    for (int32_t y = 0; y < f.H && d.size() < n; y += f.Step)
        for (int32_t x = 0; x < f.W - 1 && d.size() < n; x += f.Step)
        {
            if (!f.BeyondInner(x, y) || !f.BeyondInner(x + 1, y))
                continue;
            const double v =
                (f.Image[y][x + 1] - BackgroundAt(f.Bg, x + 1, y)) - (f.Image[y][x] - BackgroundAt(f.Bg, x, y));
            if (std::isfinite(v))
                d.push_back(std::abs(v));
        }
    if (d.size() >= 50)
        f.Bg.Noise = std::max(1e-9, 1.4826 * f.MedianInPlace(d) / std::sqrt(2.0));
    else
        f.Bg.Noise = std::max(1e-9, f.Sigma);
}

// 6. Signal-dependent noise (the gain) from pairs inside the pupil. Every pair is taken: a cap
// estimated from the disc area could drop the last pairs in scan order and bias the median.
void EstimateGain(TBackgroundFit& f)
{
    TImageBackground& bg = f.Bg;
    const double rd = 0.9 * f.R, rd2 = rd * rd;
    const int32_t s2 = std::max<int32_t>(1, RoundInt(std::sqrt(f.R * f.R * std::numbers::pi / 100000)));
    const int32_t y0 = std::max(0, int32_t(std::floor(f.Yc - rd))),
                  y1 = std::min(f.H - 1, int32_t(std::ceil(f.Yc + rd)));
    const int32_t x0 = std::max(0, int32_t(std::floor(f.Xc - rd)));
    const int32_t x1 = std::min(f.W - 2, int32_t(std::ceil(f.Xc + rd)) - 1);
    TDoubleVector& means = f.Values;
    TDoubleVector& diffs = f.Others;
    means.clear();
    diffs.clear();
    for (int32_t y = y0; y <= y1; y += s2)
        for (int32_t x = x0; x <= x1; x += s2)
        {
            const double dx = x - f.Xc, dy = y - f.Yc;
            if (dx * dx + dy * dy >= rd2)
                continue;
            const double a = f.Image[y][x] - BackgroundAt(bg, x, y);
            const double b = f.Image[y][x + 1] - BackgroundAt(bg, x + 1, y);
            if (!std::isfinite(a) || !std::isfinite(b))
                continue;
            means.push_back((a + b) / 2);
            diffs.push_back(b - a);
        }
    if (means.size() <= 99)
        return;
    const double L = f.PercentileOfCopy(means, 75);
    if (!(L > 8 * bg.Noise))
        return;
    // The pairs of the brighter part, kept in place and in order.
    size_t kept = 0;
    for (size_t i = 0; i < means.size(); ++i)
        if (means[i] >= L / 2)
        {
            means[kept] = means[i];
            diffs[kept] = std::abs(diffs[i]);
            ++kept;
        }
    means.resize(kept);
    diffs.resize(kept);
    if (kept < 50)
        return;
    const double sp = 1.4826 * f.MedianInPlace(diffs) / std::sqrt(2.0);
    const double P = f.MedianInPlace(means);
    if (P > 0)
        bg.Gain = std::max(0.0, (sp * sp - bg.Noise * bg.Noise) / P);
}

} // namespace

bool FitImageBackground(const TDoubleImage& image, const TPupil& pupil, TImageBackground& bg)
{
    TBackgroundWork work;
    return FitImageBackground(image, pupil, bg, work);
}

bool FitImageBackground(const TDoubleImage& image, const TPupil& pupil, TImageBackground& bg, TBackgroundWork& work)
{
    bg = TImageBackground{};
    bg.Gain = kNaN;
    bg.X0 = pupil.X;
    bg.Y0 = pupil.Y;
    TBackgroundFit f(image, pupil, bg, work);
    if (!CollectRingSamples(f))
    {
        bg.Level = framework::ImagePercentile(image, 2);
        bg.Noise = kNaN;
        return false;
    }
    FitRobustPlane(f);
    FitColumnStripes(f);
    FitRowStripes(f);
    EstimatePixelNoise(f);
    EstimateGain(f);
    return true;
}

// --- Fully lit level ---------------------------------------------------------------------------

double LitModelAt(const TLitModel& model, double u, double v)
{
    double p = model.Coef[0];
    if (model.Terms >= 3)
        p += model.Coef[1] * u + model.Coef[2] * v;
    if (model.Terms >= 6)
        p += model.Coef[3] * u * u + model.Coef[4] * u * v + model.Coef[5] * v * v;
    return p;
}

TLitModel FitLitModel(const std::vector<const TDoubleImage*>& frames, int32_t lastFrame,
                      const std::vector<TImageBackground>& backgrounds, const TPupil& pupil, double gain)
{
    TLitModel model;
    const int32_t n = std::min<int32_t>(lastFrame + 1, int32_t(std::min(frames.size(), backgrounds.size())));
    if (n <= 0 || !(pupil.R > 0))
        return model;
    const double xc = pupil.X, yc = pupil.Y, r = pupil.R;
    const int32_t s = std::max<int32_t>(1, RoundInt(std::sqrt(r * r * std::numbers::pi * n / 300000)));
    const double r95 = 0.95 * r;
    TDoubleVector us, vs, values;
    for (int32_t k = 0; k < n; ++k)
    {
        const TDoubleImage& img = *frames[size_t(k)];
        const int32_t y0 = std::max(0, int32_t(std::floor(yc - r))),
                      y1 = std::min(img.Height() - 1, int32_t(std::ceil(yc + r)));
        const int32_t x0 = std::max(0, int32_t(std::floor(xc - r))),
                      x1 = std::min(img.Width() - 1, int32_t(std::ceil(xc + r)));
        for (int32_t y = y0; y <= y1; y += s)
            for (int32_t x = x0; x <= x1; x += s)
            {
                const double dx = x - xc, dy = y - yc;
                if (dx * dx + dy * dy > r95 * r95)
                    continue;
                const double v = img[y][x] - BackgroundAt(backgrounds[size_t(k)], x, y);
                if (!std::isfinite(v))
                    continue;
                us.push_back(dx / r);
                vs.push_back(-dy / r);
                values.push_back(v);
            }
    }
    const size_t N = values.size();
    if (N < 100)
        return model;
    const double p98 = PercentileOf(values, 98);
    if (!(p98 > 0))
        return model;
    const double sn = std::isnan(backgrounds[0].Noise) ? 0.01 * p98 : backgrounds[0].Noise;
    std::vector<bool> lit(N);
    for (size_t i = 0; i < N; ++i)
        lit[i] = values[i] > 0.85 * p98 && values[i] < 1.2 * p98;

    // The pupil cell of every sample: 16 sectors times 3 rings.
    std::vector<uint8_t> cellOf(N);
    for (size_t i = 0; i < N; ++i)
    {
        const int32_t sector =
            std::min(15, int32_t((std::atan2(vs[i], us[i]) + std::numbers::pi) / (2 * std::numbers::pi) * 16));
        const int32_t ring = std::min(2, int32_t(3 * (us[i] * us[i] + vs[i] * vs[i]) / 0.9025));
        cellOf[i] = uint8_t(ring * 16 + sector);
    }
    auto countLit = [&]
    {
        size_t c = 0;
        for (bool l : lit)
            c += l ? 1 : 0;
        return c;
    };
    for (int pass = 1; pass <= 8; ++pass)
    {
        const size_t litCount = countLit();
        model.LitFraction = double(litCount) / double(N);
        if (litCount <= 29)
            return model; // not valid
        int32_t cells[48] = {};
        for (size_t i = 0; i < N; ++i)
            if (lit[i])
                ++cells[cellOf[i]];
        int32_t covered = 0;
        for (int32_t cell : cells)
            covered += cell > 2 ? 1 : 0;
        model.Coverage = covered / 48.0;
        model.Terms = model.Coverage >= 0.45 ? 6 : model.Coverage >= 0.2 ? 3 : 1;
        const int32_t T = model.Terms;
        std::vector<double> a(size_t(T * T), 0.0), b(size_t(T), 0.0), x;
        for (size_t i = 0; i < N; ++i)
            if (lit[i])
            {
                const double f[6] = {1, us[i], vs[i], us[i] * us[i], us[i] * vs[i], vs[i] * vs[i]};
                for (int32_t p = 0; p < T; ++p)
                {
                    for (int32_t q = 0; q < T; ++q)
                        a[size_t(p * T + q)] += f[p] * f[q];
                    b[size_t(p)] += f[p] * values[i];
                }
            }
        if (!SolveGaussJordan(a, b, T, x))
        {
            model.Valid = false;
            return model;
        }
        model.Coef = {};
        for (int32_t p = 0; p < T; ++p)
            model.Coef[size_t(p)] = x[size_t(p)];
        TDoubleVector ratios;
        for (size_t i = 0; i < N; ++i)
            if (lit[i])
            {
                const double P = LitModelAt(model, us[i], vs[i]);
                if (P > 0 && values[i] > P)
                    ratios.push_back((values[i] - P) / P);
            }
        const double delta = ratios.size() >= 20 ? 1.4826 * MedianOf(std::move(ratios)) : kNaN;
        for (size_t i = 0; i < N; ++i)
        {
            const double P = LitModelAt(model, us[i], vs[i]);
            const double v = values[i];
            if (!(P > 0))
                lit[i] = false;
            else if (pass <= 2 || std::isnan(delta))
            {
                const double rho = std::sqrt(sn * sn + (std::isfinite(gain) ? gain * std::max(0.0, P) : 0.0));
                lit[i] = P - std::max(0.03 * P, 3 * rho) < v && v < P + std::max(0.1 * P, 4 * rho);
            }
            else
                lit[i] = P * (1 - std::max(2.5 * delta, 0.003)) < v && v < P * (1 + std::max(4 * delta, 0.01));
        }
    }
    model.LitFraction = double(countLit()) / double(N);
    model.Valid = model.Coverage >= 0.06 && model.Coef[0] > 0;
    return model;
}

// --- Synthetic Foucaultgrams -------------------------------------------------------------------

namespace
{

// The renderer's two generators: 32-bit linear congruential steps, values in single precision.
struct TSynthRandom
{
    uint32_t State1 = 0;
    uint32_t State2 = 0;

    double Uniform()
    {
        State1 = State1 * 1664525u + 1013904223u;
        return double((float(State1 >> 8) + 0.5f) * 0x1p-24f);
    }
    double Uniform2()
    {
        State2 = State2 * 22695477u + 1u;
        return double((float(State2 >> 8) + 0.5f) * 0x1p-24f);
    }
    double Gauss()
    {
        const double u1 = Uniform2(), u2 = Uniform2();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    }
};

// The radial position at the knife plane zk of the ray from (rho, z) with surface slope m.
double KnifePlanePosition(double rho, double z, double m, double zs, double zk, double& rz)
{
    double rx;
    ReflectRay(rho, z, m, zs, rx, rz);
    if (std::abs(rz) < 1e-12)
        return 0;
    return rho + (zk - z) / rz * rx;
}

} // namespace

TSynthMirror DefaultSynthMirror()
{
    return TSynthMirror{};
}

double SynthFigureError(const TSynthMirror& s, double rho)
{
    const double R = s.Mirror.RocMm, a = s.Mirror.DiameterMm / 2;
    double e = ConicSag(rho, R, s.ActualConic) - ConicSag(rho, R, s.Mirror.ConicTarget);
    if (s.BumpNm != 0)
    {
        const double t = (rho / a - s.BumpCentre) / std::max(0.001, s.BumpWidth);
        e += s.BumpNm * 1e-6 * std::exp(-t * t);
    }
    if (s.EdgeNm != 0)
    {
        const double x = (rho / a - 0.8) / 0.2;
        if (x > 0)
            e -= s.EdgeNm * 1e-6 * x * x * x;
    }
    return e;
}

void SynthSurface(const TSynthMirror& s, double rho, double& z, double& slope)
{
    auto height = [&](double r) { return ConicSag(r, s.Mirror.RocMm, s.Mirror.ConicTarget) + SynthFigureError(s, r); };
    z = height(rho);
    const double h = 1e-5 * s.Mirror.DiameterMm;
    const double lo = std::max(0.0, rho - h), hi = rho + h;
    slope = (height(hi) - height(lo)) / (hi - lo);
}

void ReflectRay(double rho, double z, double slope, double zs, double& rx, double& rz)
{
    const double len = std::hypot(rho, z - zs);
    const double dx = len > 0 ? rho / len : 0, dz = len > 0 ? (z - zs) / len : 0;
    const double nn = std::sqrt(1 + slope * slope);
    const double nx = -slope / nn, nz = 1 / nn;
    const double dot = dx * nx + dz * nz;
    rx = dx - 2 * dot * nx;
    rz = dz - 2 * dot * nz;
}

double SynthZoneReading(const TSynthMirror& s, double rho)
{
    const double R = s.Mirror.RocMm, a = s.Mirror.DiameterMm / 2;
    double z, m;
    SynthSurface(s, rho, z, m);
    if (s.AstigNm != 0)
        m += s.AstigNm * 2e-6 * rho / (a * a) * std::cos(2 * (s.AxisDeg - s.AstigAngleDeg) * std::numbers::pi / 180);
    if (s.Mirror.Source == TFoucaultSource::fsFixed)
    {
        double rx, rz;
        ReflectRay(rho, z, m, R, rx, rz);
        if (std::abs(rx) < 1e-15)
            return z - R;
        return z + (-rho / rx) * rz - R;
    }
    return z + rho / m - R;
}

void RenderSynthFoucaultgram(TDoubleImage& image, const TSynthMirror& s, double knifeMm, double lateralMm)
{
    const int32_t N = std::max<int32_t>(0, s.ImageSize);
    image = TDoubleImage(N, N, 0.0);
    if (N == 0)
        return;
    const double R = s.Mirror.RocMm, D = s.Mirror.DiameterMm, a = D / 2;
    const double zk = R + knifeMm;
    const double zs = s.Mirror.Source == TFoucaultSource::fsFixed ? R : zk;
    const double lit = s.LitLevel > 0 ? s.LitLevel : 0.9;
    const double deg = std::numbers::pi / 180;
    TSynthRandom rng;
    TDoubleVector stripe(size_t(N), 0.0);
    if (s.StripeAmp > 0)
    {
        rng.State2 = uint32_t(s.Seed) * 7919u + 17u;
        for (double& v : stripe)
            v = s.StripeAmp * rng.Gauss();
    }
    const uint32_t n = uint32_t(platform::Round(std::abs(knifeMm) * 1000));
    rng.State1 = n + uint32_t(s.Seed) * 2654435761u;
    rng.State2 = uint32_t(s.Seed) * 40503u + 7u * n + 3u;
    const double c = (N - 1) / 2.0;
    const double width = std::max(1e-6, s.ShadowWidthMm);
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < N; ++j)
        {
            const double u1 = rng.Uniform(), u2 = rng.Uniform();
            const double g = s.NoiseSigma * std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
            const double A = j - (c + s.OffsetX), B = i - (c + s.OffsetY);
            const double rho = std::sqrt(A * A + B * B) / s.PupilRadiusPx * a;
            const double b =
                0.02 + s.BackgroundLevel + s.BackgroundSlope * (A + 0.5 * B) / s.PupilRadiusPx + stripe[size_t(j)];
            double value;
            if (rho > a)
                value = b + 0.3 * g;
            else
            {
                const double theta = std::atan2(-B, A) - s.AxisDeg * deg;
                double p = 0, q = 0;
                if (rho >= 1e-6)
                {
                    double z, m;
                    SynthSurface(s, rho, z, m);
                    double t = 0;
                    if (s.AstigNm != 0)
                    {
                        const double psi = std::atan2(-B, A) - s.AstigAngleDeg * deg;
                        const double k = s.AstigNm * 2e-6 * rho / (a * a);
                        m += k * std::cos(2 * psi);
                        t = -k * std::sin(2 * psi);
                    }
                    double rz;
                    p = KnifePlanePosition(rho, z, m, zs, zk, rz);
                    if (t != 0)
                    {
                        double rz2;
                        const double p2 = KnifePlanePosition(rho, z, m + 1e-6, zs, zk, rz2);
                        q = std::abs(rz2) < 1e-12 ? 0 : (p2 - p) / 1e-6 * t;
                    }
                }
                const double P = p * std::cos(theta) - q * std::sin(theta);
                const double F = 0.5 * (1 + Erf((P - lateralMm) / width));
                const double v = 1 - 0.15 * (rho / a) * (rho / a);
                value = b + lit * v * F + g;
            }
            if (s.ReadNoise > 0 || s.ShotNoise > 0)
            {
                value += s.ReadNoise * rng.Gauss();
                value += s.ShotNoise * std::sqrt(std::max(0.0, value)) * rng.Gauss();
            }
            image[i][j] = std::max(0.0, value);
        }
    if (s.HotPixels > 0)
    {
        rng.State2 = uint32_t(s.Seed) * 104729u + 5u;
        for (int32_t h = 0; h < s.HotPixels; ++h)
        {
            const double u1 = rng.Uniform2(), u2 = rng.Uniform2(), u3 = rng.Uniform2();
            const int32_t row = std::min(N - 1, int32_t(u2 * N)), col = std::min(N - 1, int32_t(u1 * N));
            image[row][col] = std::min(1.08, image[row][col] + 0.5 + 0.5 * u3);
        }
    }
}

} // namespace foucault
