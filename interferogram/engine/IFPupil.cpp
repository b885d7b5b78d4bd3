#include "interferogram/engine/IFPupil.h"

#include "framework/image/shared/DoublePair.h"
#include "framework/image/shared/OrvoImageTools.h"
#include "framework/image/shared/OrvoMedian.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFFFT.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace interferogram
{

using framework::BinFactor;
using framework::BinImage;
using framework::BoxMeanImage;
using framework::ImagePercentile;

namespace
{

constexpr double kPi = std::numbers::pi;

// A circle whose numbers the ray walks can step through: finite, with a radius and centre within
// ten million pixels (beyond that a step of a quarter pixel would not move a position).
bool PlausibleCircle(double cx, double cy, double r)
{
    return std::isfinite(cx) && std::isfinite(cy) && r > 0 && r < 1e7 && std::fabs(cx) < 1e7 && std::fabs(cy) < 1e7;
}

// std::nearbyint in the default rounding mode (to nearest, ties to even), without its call:
// adding and removing 2^52 leaves the integer part. Larger magnitudes are whole already.
double NearestEven(double v)
{
    constexpr double kShift = 4503599627370496.0; // 2^52
    if (!(std::fabs(v) < kShift))
        return v;
    return v >= 0 ? (v + kShift) - kShift : -((-v + kShift) - kShift);
}

// The integer nearest below v, clamped to lo..hi (NaN gives lo).
int32_t ClampedFloor(double v, int32_t lo, int32_t hi)
{
    return v > lo ? int32_t(std::min(std::floor(v), double(hi))) : lo;
}

bool Inside(const TDoubleImage& img, double x, double y)
{
    return x >= 0 && y >= 0 && x <= img.Width() - 1 && y <= img.Height() - 1;
}

using framework::Load2;
using framework::Store2;
using framework::TDouble2;

// BilinearSample with the image's numbers fetched once: the ray walks read millions of samples,
// and a call per sample that looks up the row pointers twice cost a fifth of the detection.
class TSampler
{
public:
    explicit TSampler(const TDoubleImage& img)
        : data_(img.Data()), w_(img.Width()), h_(img.Height()), xMax_(w_ - 1.000001), yMax_(h_ - 1.000001)
    {
    }
    double operator()(double x, double y) const
    {
        if (w_ == 0 || h_ == 0)
            return 0;
        // Written so that a NaN position reads the first pixel instead of indexing anywhere.
        x = x > 0 ? std::min(x, xMax_) : 0.0;
        y = y > 0 ? std::min(y, yMax_) : 0.0;
        if (x < 0)
            x = 0; // images of one column or row
        if (y < 0)
            y = 0;
        const int32_t x0 = int32_t(x), y0 = int32_t(y);
        const int32_t x1 = std::min(x0 + 1, w_ - 1), y1 = std::min(y0 + 1, h_ - 1);
        const double fx = x - x0, fy = y - y0;
        const double* r0 = data_ + size_t(y0) * size_t(w_);
        const double* r1 = data_ + size_t(y1) * size_t(w_);
        const double top = r0[x0] + fx * (r0[x1] - r0[x0]);
        const double bottom = r1[x0] + fx * (r1[x1] - r1[x0]);
        return top + fy * (bottom - top);
    }
    // The sample along a ray from (cx, cy) in direction (c, s) at distance t.
    double Ray(double cx, double cy, double c, double s, double t) const { return (*this)(cx + t * c, cy + t * s); }
    // Whether (x, y) lies where the clamps of operator() change nothing: above 0 and below the
    // last column and row by more than a millionth, so that the right and lower neighbours exist.
    bool Interior(double x, double y) const { return x > 0 && x <= xMax_ && y > 0 && y <= yMax_; }
    // v[k] = Ray(cx, cy, c, s, t0 + 0.5 k) for k < n, all Interior: two samples at a time.
    void InteriorRay(double cx, double cy, double c, double s, double t0, int32_t n, double* v) const
    {
        typedef int32_t TIntPair __attribute__((vector_size(8)));
        const TDouble2 cx2 = {cx, cx}, cy2 = {cy, cy}, c2 = {c, c}, s2 = {s, s};
        int32_t k = 0;
        for (; k + 2 <= n; k += 2)
        {
            const TDouble2 t = {t0 + 0.5 * k, t0 + 0.5 * (k + 1)};
            const TDouble2 x = cx2 + t * c2, y = cy2 + t * s2;
            const TIntPair xi = __builtin_convertvector(x, TIntPair), yi = __builtin_convertvector(y, TIntPair);
            const TDouble2 fx = x - __builtin_convertvector(xi, TDouble2);
            const TDouble2 fy = y - __builtin_convertvector(yi, TDouble2);
            const double* p = data_ + size_t(yi[0]) * size_t(w_) + xi[0];
            const double* q = data_ + size_t(yi[1]) * size_t(w_) + xi[1];
            const TDouble2 a = {p[0], q[0]}, b = {p[1], q[1]}, d = {p[w_], q[w_]}, e = {p[w_ + 1], q[w_ + 1]};
            const TDouble2 top = a + fx * (b - a);
            const TDouble2 bottom = d + fx * (e - d);
            const TDouble2 r = top + fy * (bottom - top);
            v[k] = r[0];
            v[k + 1] = r[1];
        }
        for (; k < n; ++k)
        {
            const double t = t0 + 0.5 * k;
            v[k] = InteriorAt(cx + t * c, cy + t * s);
        }
    }
    // Operator() at an Interior position, without the clamps.
    double InteriorAt(double x, double y) const
    {
        const int32_t x0 = int32_t(x), y0 = int32_t(y);
        const double fx = x - x0, fy = y - y0;
        const double* r0 = data_ + size_t(y0) * size_t(w_) + x0;
        const double* r1 = r0 + w_;
        const double top = r0[0] + fx * (r0[1] - r0[0]);
        const double bottom = r1[0] + fx * (r1[1] - r1[0]);
        return top + fy * (bottom - top);
    }

private:
    const double* data_;
    int32_t w_, h_;
    double xMax_, yMax_;
};

// The sample along a ray from (cx, cy) in direction (c, s) at distance t.
double RaySample(const TDoubleImage& img, double cx, double cy, double c, double s, double t)
{
    return TSampler(img).Ray(cx, cy, c, s, t);
}

// The pixel indices, in row-major order, of the largest 4-connected region of pixels above
// `level`; of regions of equal size the one whose first pixel comes first in row-major order.
// The regions are joined from the runs of bright pixels along the rows (a run touches the runs
// of the row above that share a column), which visits each pixel once instead of queueing it.
std::vector<int32_t> LargestRegionAbove(const TDoubleImage& img, double level)
{
    struct TRun
    {
        int32_t Y, X0, X1; // columns X0 .. X1 of row Y
    };
    const int32_t w = img.Width(), h = img.Height();
    std::vector<TRun> runs;
    std::vector<int32_t> parent; // of each run; a root is the first run of its region
    const auto root = [&](int32_t k)
    {
        while (parent[size_t(k)] != k)
        {
            parent[size_t(k)] = parent[size_t(parent[size_t(k)])];
            k = parent[size_t(k)];
        }
        return k;
    };
    size_t above = 0; // the first run of the row above
    for (int32_t y = 0; y < h; ++y)
    {
        const double* v = img[y];
        const size_t first = runs.size();
        for (int32_t x = 0; x < w; ++x)
        {
            if (!(v[x] > level))
                continue;
            const int32_t x0 = x;
            while (x + 1 < w && v[x + 1] > level)
                ++x;
            const auto k = int32_t(runs.size());
            runs.push_back({y, x0, x});
            parent.push_back(k);
            // The runs of the row above that share a column with this one.
            while (above < first && runs[above].X1 < x0)
                ++above;
            for (size_t a = above; a < first && runs[a].X0 <= x; ++a)
            {
                if (runs[a].Y != y - 1)
                    continue;
                const int32_t ra = root(int32_t(a)), rk = root(k);
                if (ra != rk)
                    parent[size_t(std::max(ra, rk))] = std::min(ra, rk);
            }
        }
        // The next row looks at the runs of this one only.
        above = first;
    }
    std::vector<size_t> size(runs.size(), 0);
    for (size_t k = 0; k < runs.size(); ++k)
        size[size_t(root(int32_t(k)))] += size_t(runs[k].X1 - runs[k].X0 + 1);
    size_t bestCount = 0;
    int32_t best = -1;
    for (size_t k = 0; k < runs.size(); ++k)
        if (size[k] > bestCount)
        {
            bestCount = size[k];
            best = int32_t(k);
        }
    std::vector<int32_t> region;
    region.reserve(bestCount);
    for (size_t k = 0; k < runs.size() && best >= 0; ++k)
        if (root(int32_t(k)) == best)
            for (int32_t x = runs[k].X0; x <= runs[k].X1; ++x)
                region.push_back(runs[k].Y * w + x);
    return region;
}

// The median of MedianInPlace by selection instead of a full sort (the same value), for the
// large sample sets of the detection; the order of the values afterwards is unspecified.
double SelectMedian(double* first, double* last)
{
    return framework::SelectMedian(first, last);
}

double SelectMedian(TDoubleVector& values)
{
    return SelectMedian(values.data(), values.data() + values.size());
}

} // namespace

// ---- bright disc and circle fitting --------------------------------------------------------

double MedianInPlace(TDoubleVector& values, int32_t count)
{
    count = std::min<int32_t>(count, int32_t(values.size()));
    if (count <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    framework::SortDoubles(values, 0, count - 1);
    if (count % 2 == 1)
        return values[count / 2];
    return 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

namespace
{

// Edge searches from this many ray samples on measure their candidates on several threads.
constexpr int64_t kParallelProfileSamples = 200000;
// Candidate centres whose profiles are kept at once.
constexpr size_t kProfileBlock = 1024;

} // namespace

void BoxMeanReplicate(const TDoubleImage& img, int32_t r, TDoubleImage& res)
{
    framework::BoxMeanReplicate(img, r, res, EngineThreads());
}

void BoxBlur(const TDoubleImage& img, int32_t r, TDoubleImage& res)
{
    framework::BoxBlur(img, r, res, EngineThreads());
}

double BilinearSample(const TDoubleImage& img, double x, double y)
{
    return TSampler(img)(x, y);
}

double OtsuThreshold(const TDoubleImage& img)
{
    return framework::OtsuThreshold(img, EngineThreads());
}

void RemoveBackgroundTilt(TDoubleImage& img, double threshold)
{
    const int32_t w = img.Width(), h = img.Height();
    const int32_t s = int32_t(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * h / 200000.0))));
    const double xc = (w - 1) / 2.0, yc = (h - 1) / 2.0;
    double a[9] = {}, b[3] = {};
    int64_t used = 0;
    for (int32_t y = 0; y < h; y += s)
        for (int32_t x = 0; x < w; x += s)
        {
            const double v = img[y][x];
            if (!(v < threshold))
                continue;
            const double f[3] = {1.0, x - xc, y - yc};
            for (int i = 0; i < 3; ++i)
            {
                for (int k = 0; k < 3; ++k)
                    a[i * 3 + k] += f[i] * f[k];
                b[i] += f[i] * v;
            }
            ++used;
        }
    double coef[3];
    if (used < 100 || !Solve3x3(a, b, coef))
        return;
    ParallelRanges(size_t(h), 0, 64,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                       {
                           double* row = img[y];
                           const double dy = coef[2] * (y - yc);
                           for (int32_t x = 0; x < w; ++x)
                               row[x] -= coef[1] * (x - xc) + dy;
                       }
                   });
}

namespace
{

// The rim crossing of ray k of 720 from (cx, cy) for the bright disc: the distance where the
// ray, walked inwards from the image border or 1.5 r0 + 10, first rises above `te`, then placed
// at the middle level of the edge; NaN when the ray has none.
double BrightDiscRayEdge(const TDoubleImage& s, double cx, double cy, double r0, double te, int32_t k)
{
    const int32_t w = s.Width(), h = s.Height();
    const double angle = k * 2 * kPi / 720, c = std::cos(angle), sn = std::sin(angle);
    double len = 1.5 * r0 + 10;
    if (std::fabs(c) > 1e-9)
        len = std::min(len, c > 0 ? (w - 1 - cx) / c : -cx / c);
    if (std::fabs(sn) > 1e-9)
        len = std::min(len, sn > 0 ? (h - 1 - cy) / sn : -cy / sn);
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    if (!(len >= 0.5 * r0) || RaySample(s, cx, cy, c, sn, len) > te)
        return kNone;
    double j = -1;
    for (double pos = len; pos > 0.4 * r0; pos -= 0.5)
    {
        const double d = RaySample(s, cx, cy, c, sn, pos);
        if (d > te)
        {
            const double out = RaySample(s, cx, cy, c, sn, pos + 0.5);
            j = pos + 0.5 * (d - te) / std::max(d - out, 1e-12);
            break;
        }
    }
    if (j < 0)
        return kNone;
    double a = RaySample(s, cx, cy, c, sn, j - 6);
    if (j - 10 > 0.3 * r0)
        a += 1.5 * (a - RaySample(s, cx, cy, c, sn, j - 10));
    double b = RaySample(s, cx, cy, c, sn, j + 6);
    if (j + 10 < len)
        b += 1.5 * (b - RaySample(s, cx, cy, c, sn, j + 10));
    if (a > b)
    {
        const double mid = (a + b) / 2;
        for (double pos = std::min(j + 6, len); pos > j - 6; pos -= 0.25)
        {
            const double d = RaySample(s, cx, cy, c, sn, pos);
            if (d > mid)
            {
                const double out = RaySample(s, cx, cy, c, sn, pos + 0.25);
                j = pos + 0.25 * (d - mid) / std::max(d - out, 1e-12);
                break;
            }
        }
    }
    return j;
}

} // namespace

TIFPupil FindBrightDisc(const TDoubleImage& img)
{
    TIFPupil result;
    const int32_t w = img.Width(), h = img.Height();
    if (w < 16 || h < 16)
        return result;
    TDoubleImage s;
    BoxMeanReplicate(img, 2, s);
    for (int k = 0; k < 2; ++k)
        RemoveBackgroundTilt(s, OtsuThreshold(s));
    const double t = OtsuThreshold(s);

    // The medians of the dark and of the bright samples do not depend on each other: side by side.
    // Each side has room for the whole image from the block cache of the sample planes, so it
    // neither grows by copies nor touches fresh pages.
    using TSamples = std::vector<double, platform::TLargeBlockAllocator<double>>;
    TSamples dark, bright;
    double md = 0, mb = 0;
    const auto sideMedian = [&](TSamples& side, bool above, double& median)
    {
        side.reserve(s.Size());
        for (double v : s.Values())
            if (above ? v > t : v <= t)
                side.push_back(v);
        median = SelectMedian(side.data(), side.data() + side.size());
    };
    RunSideBySide([&] { sideMedian(dark, false, md); }, [&] { sideMedian(bright, true, mb); });
    if (dark.size() < 16 || bright.size() < 50)
        return result;
    if (!(md < mb))
        return result;
    const std::vector<int32_t> region = LargestRegionAbove(s, (md + mb) / 2);
    if (region.size() < 50)
        return result;
    double cx = 0, cy = 0;
    for (int32_t p : region)
    {
        cx += p % w;
        cy += p / w;
    }
    cx /= double(region.size());
    cy /= double(region.size());
    double r0 = std::sqrt(double(region.size()) / kPi);
    const double te = md + 0.25 * (mb - md);

    TDoubleVector xs, ys;
    std::vector<double> edge(720);
    for (int pass = 0; pass < 2; ++pass)
    {
        // The rays are independent: their crossings are found on the engine's threads and
        // gathered in the order of the rays.
        ParallelRanges(edge.size(), 0, 90,
                       [&](size_t k0, size_t k1)
                       {
                           for (size_t k = k0; k < k1; ++k)
                               edge[k] = BrightDiscRayEdge(s, cx, cy, r0, te, int32_t(k));
                       });
        xs.clear();
        ys.clear();
        for (int32_t k = 0; k < 720; ++k)
        {
            const double j = edge[size_t(k)];
            if (std::isnan(j))
                continue;
            const double angle = k * 2 * kPi / 720, c = std::cos(angle), sn = std::sin(angle);
            xs.push_back(cx + j * c);
            ys.push_back(cy + j * sn);
        }
        double fx, fy, fr;
        if (xs.size() < 90 || !RobustCircleFit(xs, ys, fx, fy, fr) || !(fr >= 0.5 * r0 && fr <= 2 * r0))
            return result;
        cx = fx;
        cy = fy;
        r0 = fr;
    }
    result.CX = cx;
    result.CY = cy;
    result.R = r0;
    result.Valid = r0 > 5;
    return result;
}

// ---- edge refinement -----------------------------------------------------------------------

double TrimmedMean20(TDoubleVector& values, int32_t count)
{
    count = std::min<int32_t>(count, int32_t(values.size()));
    if (count <= 0)
        return 0;
    // Insertion sort: the counts are a few dozen sectors.
    for (int32_t i = 1; i < count; ++i)
    {
        const double v = values[i];
        int32_t j = i - 1;
        while (j >= 0 && values[j] > v)
        {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
    const int32_t k = count / 5;
    double sum = 0;
    for (int32_t i = k; i < count - k; ++i)
        sum += values[i];
    return sum / double(std::max(1, count - 2 * k));
}

namespace
{

constexpr int32_t kSectors = 36;

// The directions of the rays of an edge profile, computed once for all the candidate centres of
// a search.
struct TProfileRays
{
    explicit TProfileRays(int32_t rays) : PerSector(rays / kSectors)
    {
        const int32_t total = kSectors * std::max(PerSector, 0);
        Cos.resize(size_t(total));
        Sin.resize(size_t(total));
        for (int32_t j = 0; j < total; ++j)
        {
            const double angle = 2 * kPi * j / total;
            Cos[size_t(j)] = std::cos(angle);
            Sin[size_t(j)] = std::sin(angle);
        }
    }
    int32_t PerSector;
    std::vector<double> Cos, Sin;
};

bool RadialEdgeProfileOn(const TDoubleImage& img, int32_t samples, int32_t polarity, const TProfileRays& rays,
                         TDoubleVector& profile, double cx, double cy, double rInner)
{
    const int32_t perSector = rays.PerSector;
    if (samples < 7 || perSector < 1)
        return false;
    const int32_t len = samples - 4;
    std::vector<double> sums(size_t(kSectors) * len, 0.0);
    std::vector<int32_t> counts(kSectors, 0);
    std::vector<double> v(static_cast<size_t>(samples));
    const int32_t total = kSectors * perSector;
    const double outer = rInner + (samples - 1) / 2.0;
    const TSampler sample(img);
    const TDouble2 sign = {double(polarity), double(polarity)};
    for (int32_t j = 0; j < total; ++j)
    {
        const double c = rays.Cos[size_t(j)], s = rays.Sin[size_t(j)];
        if (!Inside(img, cx + rInner * c, cy + rInner * s) || !Inside(img, cx + outer * c, cy + outer * s))
            continue;
        // The positions along a ray move monotonically with the distance, rounding included: when
        // both ends are Interior, every sample between is.
        const double tLast = rInner + 0.5 * (samples - 1);
        if (sample.Interior(cx + rInner * c, cy + rInner * s) && sample.Interior(cx + tLast * c, cy + tLast * s))
            sample.InteriorRay(cx, cy, c, s, rInner, samples, v.data());
        else
            for (int32_t k = 0; k < samples; ++k)
                v[k] = sample.Ray(cx, cy, c, s, rInner + 0.5 * k);
        const int32_t sector = j / perSector;
        counts[sector]++;
        double* acc = &sums[size_t(sector) * len];
        int32_t l = 0;
        for (; l + 2 <= len; l += 2)
            Store2(acc + l, Load2(acc + l) + sign * (Load2(&v[size_t(l)]) - Load2(&v[size_t(l) + 4])));
        for (; l < len; ++l)
            acc[l] += polarity * (v[l] - v[l + 4]);
    }
    std::vector<int32_t> valid;
    for (int32_t s = 0; s < kSectors; ++s)
        if (counts[s] > 0 && counts[s] >= perSector / 2)
            valid.push_back(s);
    if (valid.size() < 18)
        return false;
    profile.assign(size_t(len), 0.0);
    TDoubleVector values(valid.size());
    for (int32_t l = 0; l < len; ++l)
    {
        for (size_t i = 0; i < valid.size(); ++i)
            values[i] = sums[size_t(valid[i]) * len + l] / counts[valid[i]];
        profile[l] = TrimmedMean20(values, int32_t(values.size()));
    }
    return true;
}

} // namespace

bool RadialEdgeProfile(const TDoubleImage& img, int32_t samples, int32_t polarity, int32_t rays, TDoubleVector& profile,
                       double cx, double cy, double rInner)
{
    return RadialEdgeProfileOn(img, samples, polarity, TProfileRays(rays), profile, cx, cy, rInner);
}

TPupilEdgeFit EdgeSearch(const TDoubleImage& img, int32_t polarity, int32_t rays, double x0, double y0, double rMin,
                         double rMax, double range, double step)
{
    TPupilEdgeFit fit;
    if (!(rMax > rMin))
        return fit;
    const double g = std::max(0.5, rMin - 1.5);
    const double samplesD = std::ceil(2 * (rMax + 1.5 - g)) + 1;
    if (!(samplesD < 1e6)) // a radius beyond any image
        return fit;
    const int32_t samples = int32_t(samplesD);
    const double mD = std::max(0.0, std::nearbyint(range / std::max(step, 1e-6)));
    const int32_t m = int32_t(std::min(mD, 1000.0));
    // The profiles of the candidate centres are independent: they are measured on the engine's
    // threads in blocks of candidates, then scanned in the search order, so the choice is the
    // same as one by one.
    const int32_t side = 2 * m + 1;
    const size_t candidates = size_t(side) * size_t(side);
    const size_t block = std::min<size_t>(candidates, kProfileBlock);
    std::vector<TDoubleVector> profiles(block);
    std::vector<uint8_t> measured(block, 0);
    const int32_t threads = int64_t(block) * rays * samples >= kParallelProfileSamples ? EngineThreads() : 1;
    TDoubleVector absolute;
    const TProfileRays directions(rays);
    for (size_t first = 0; first < candidates; first += block)
    {
        const size_t count = std::min(block, candidates - first);
        ParallelRanges(count, threads, 1,
                       [&](size_t c0, size_t c1)
                       {
                           for (size_t c = c0; c < c1; ++c)
                           {
                               const auto i = int32_t((first + c) / size_t(side)) - m;
                               const auto j = int32_t((first + c) % size_t(side)) - m;
                               measured[c] = RadialEdgeProfileOn(img, samples, polarity, directions, profiles[c],
                                                                 x0 + j * step, y0 + i * step, g);
                           }
                       });
        for (size_t c = 0; c < count; ++c)
        {
            const auto i = int32_t((first + c) / size_t(side)) - m;
            const auto j = int32_t((first + c) % size_t(side)) - m;
            const double cx = x0 + j * step, cy = y0 + i * step;
            if (!measured[c])
                continue;
            const TDoubleVector& profile = profiles[c];
            const int32_t n = int32_t(profile.size());
            bool improved = false;
            for (int32_t k = 1; k <= n - 2; ++k)
            {
                const double v = g + 0.5 * (k + 2);
                if (v < rMin || v > rMax || !(profile[k] > fit.Score))
                    continue;
                fit.Score = profile[k];
                fit.X = cx;
                fit.Y = cy;
                const double den = profile[k - 1] - 2 * profile[k] + profile[k + 1];
                const double e = den < 0 ? std::clamp(0.5 * (profile[k - 1] - profile[k + 1]) / den, -0.5, 0.5) : 0.0;
                fit.R = v + 0.5 * e;
                fit.Found = true;
                improved = true;
            }
            if (improved)
            {
                absolute.resize(profile.size());
                for (size_t k = 0; k < profile.size(); ++k)
                    absolute[k] = std::fabs(profile[k]);
                fit.Prominence = fit.Score / std::max(SelectMedian(absolute), 1e-12);
            }
        }
    }
    return fit;
}

namespace
{

// The score of the one centre (x, y) over the radii rMin .. rMax.
TPupilEdgeFit ScoreAt(const TDoubleImage& img, int32_t polarity, double x, double y, double rMin, double rMax)
{
    return EdgeSearch(img, polarity, 720, x, y, rMin, rMax, 0, 1);
}

// The parabola vertex of three equally spaced scores, in steps from the middle one; 0 unless
// the middle one is a maximum.
double ParabolaOffset(double minus, double middle, double plus)
{
    const double d = minus - 2 * middle + plus;
    if (!(d < 0))
        return 0;
    return std::clamp(0.5 * (minus - plus) / d, -0.5, 0.5);
}

// The finest search leaves the centre on a lattice of `step` pixels: one full-resolution pixel
// when the image is refined at half size. The scores of the lattice neighbours on each axis
// place the centre between the lattice points (a parabola through three scores), and the radius
// is measured again around that centre. Nothing changes unless every score is found.
void SubGridCentre(const TDoubleImage& img, int32_t polarity, double rMin, double rMax, double step, TPupilEdgeFit& fit)
{
    const double lo = std::max(rMin, fit.R - 2), hi = std::min(rMax, fit.R + 2);
    const TPupilEdgeFit mid = ScoreAt(img, polarity, fit.X, fit.Y, lo, hi);
    const TPupilEdgeFit left = ScoreAt(img, polarity, fit.X - step, fit.Y, lo, hi);
    const TPupilEdgeFit right = ScoreAt(img, polarity, fit.X + step, fit.Y, lo, hi);
    const TPupilEdgeFit up = ScoreAt(img, polarity, fit.X, fit.Y - step, lo, hi);
    const TPupilEdgeFit down = ScoreAt(img, polarity, fit.X, fit.Y + step, lo, hi);
    if (!mid.Found || !left.Found || !right.Found || !up.Found || !down.Found)
        return;
    const double x = fit.X + step * ParabolaOffset(left.Score, mid.Score, right.Score);
    const double y = fit.Y + step * ParabolaOffset(up.Score, mid.Score, down.Score);
    const TPupilEdgeFit at = ScoreAt(img, polarity, x, y, lo, hi);
    if (!at.Found)
        return;
    fit.X = x;
    fit.Y = y;
    fit.R = at.R;
    fit.Score = at.Score;
}

} // namespace

TPupilEdgeFit EdgeSearchMultiScale(const TDoubleImage& img, const TDoubleImage& half, int32_t polarity, double x0,
                                   double y0, double rMin, double rMax, double range)
{
    TPupilEdgeFit fit;
    double g;
    if (!half.Empty())
    {
        g = std::clamp(range / 8, 1.0, 8.0);
        fit = EdgeSearch(half, polarity, 360, (x0 - 0.5) / 2, (y0 - 0.5) / 2, rMin / 2, rMax / 2, range / 2, g);
        if (!fit.Found)
            return fit;
        fit.X = 2 * fit.X + 0.5;
        fit.Y = 2 * fit.Y + 0.5;
        fit.R = 2 * fit.R;
        g = 2 * g;
    }
    else
    {
        g = std::clamp(range / 5, 1.0, 8.0);
        fit = EdgeSearch(img, polarity, 720, x0, y0, rMin, rMax, range, g);
        if (!fit.Found)
            return fit;
    }
    while (g > 0.5)
    {
        const double h = fit.R, l = std::max(2.0, 1.5 * g), next = std::max(0.5, g / 3);
        const TPupilEdgeFit finer =
            EdgeSearch(img, polarity, 720, fit.X, fit.Y, std::max(rMin, h - l), std::min(rMax, h + l), g, next);
        if (!finer.Found)
            return fit;
        fit.X = finer.X;
        fit.Y = finer.Y;
        fit.R = finer.R;
        fit.Score = finer.Score;
        g = next;
    }
    SubGridCentre(img, polarity, rMin, rMax, g, fit);
    return fit;
}

namespace
{

bool EdgeAccepted(const TPupilEdgeFit& fit, double interior)
{
    return fit.Found && fit.Prominence >= 2.5 && fit.Score >= 0.04 * interior;
}

} // namespace

namespace
{

// The smoothed image the edges are measured on, and its half-size copy: they depend on the image
// alone, so pupil detection makes them while it looks for the outline.
struct TEdgeImages
{
    int32_t F = 1; // bin factor of S against the image
    TDoubleImage S, Half;
};

TEdgeImages MakeEdgeImages(const TDoubleImage& img)
{
    TEdgeImages e;
    e.F = BinFactor(img.Width(), img.Height(), 1600);
    TDoubleImage binned = e.F < 2 ? TDoubleImage() : BinImage(img, e.F);
    const TDoubleImage& work = e.F < 2 ? img : binned;
    TDoubleImage once;
    BoxBlur(work, 1, once);
    BoxBlur(once, 1, e.S);
    if (e.S.Width() >= 400 && e.S.Height() >= 400)
        e.Half = BinImage(e.S, 2);
    return e;
}

TIFPupil RefineEdgesOn(const TEdgeImages& images, const TIFPupil& pupil, double obstructionHint);

} // namespace

TIFPupil RefineEdges(const TDoubleImage& img, const TIFPupil& pupil, double obstructionHint)
{
    if (!pupil.Valid || img.Empty() || !PlausibleCircle(pupil.CX, pupil.CY, pupil.R))
        return pupil;
    return RefineEdgesOn(MakeEdgeImages(img), pupil, obstructionHint);
}

namespace
{

TIFPupil RefineEdgesOn(const TEdgeImages& images, const TIFPupil& pupil, double obstructionHint)
{
    TIFPupil result = pupil;
    if (!pupil.Valid || images.S.Empty() || !PlausibleCircle(pupil.CX, pupil.CY, pupil.R))
        return result;
    const int32_t f = images.F;
    const TDoubleImage& s = images.S;
    const TDoubleImage& half = images.Half;

    const double u = (f - 1) / 2.0;
    double cx = (pupil.CX - u) / f, cy = (pupil.CY - u) / f, t = pupil.R / f;
    if (!(t >= 20))
        return result;
    TDoubleVector interior;
    for (int32_t k = 0; k < 360; ++k)
    {
        const double a = k * kPi / 180, x = cx + 0.75 * t * std::cos(a), y = cy + 0.75 * t * std::sin(a);
        if (Inside(s, x, y))
            interior.push_back(BilinearSample(s, x, y));
    }
    if (interior.size() < 60)
        return result;
    const double level = std::max(MedianInPlace(interior, int32_t(interior.size())), 1e-12);

    const TPupilEdgeFit rim = EdgeSearchMultiScale(s, half, +1, cx, cy, 0.85 * t, 1.05 * t, 0.05 * t);
    if (EdgeAccepted(rim, level))
    {
        cx = rim.X;
        cy = rim.Y;
        t = rim.R;
    }
    double e = pupil.Obstruction;
    if (e <= 0 && obstructionHint >= 0.05)
        e = obstructionHint;
    if (e > 0)
    {
        const TPupilEdgeFit shadow = EdgeSearchMultiScale(s, half, -1, cx, cy, std::max(0.04, 0.8 * e) * t,
                                                          std::min(0.85, 1.15 * e + 0.02) * t, 0.08 * t);
        if (EdgeAccepted(shadow, level))
        {
            result.Obstruction = shadow.R / t;
            result.ObsDX = (shadow.X - cx) / t;
            result.ObsDY = (shadow.Y - cy) / t;
        }
    }
    result.CX = cx * f + u;
    result.CY = cy * f + u;
    result.R = t * f;
    return result;
}

} // namespace

// ---- detection -----------------------------------------------------------------------------

void BoxBlur3(const TDoubleImage& img, int32_t r, TDoubleImage& res)
{
    r = std::max(1, r);
    if (img.Empty())
    {
        res.Clear();
        return;
    }
    // Two buffers for the three passes: the first result takes the third.
    TDoubleImage a, b;
    BoxMeanImage(img, r, a, false, EngineThreads());
    BoxMeanImage(a, r, b, false, EngineThreads());
    BoxMeanImage(b, r, a, false, EngineThreads());
    res = std::move(a);
}

void FringeBandPass(const TDoubleImage& i, const TDoubleImage& s, int32_t r, TDoubleImage& res)
{
    TDoubleImage d(i.Height(), i.Width());
    const size_t n = std::min(i.Size(), s.Size());
    ParallelRanges(n, 0, 65536,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           d.Data()[k] = i.Data()[k] - s.Data()[k];
                   });
    if (r > 2)
        BoxBlur(d, r / 3, res);
    else
        res = std::move(d);
}

void LocalRmsMap(const TDoubleImage& m, int32_t r, TDoubleImage& res)
{
    TDoubleImage sq(m.Height(), m.Width());
    ParallelRanges(m.Size(), 0, 65536,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           sq.Data()[k] = m.Data()[k] * m.Data()[k];
                   });
    // BoxBlur3 with sq, which is not needed after the first pass, as the second buffer: one
    // plane fewer to allocate and clear.
    const int32_t radius = std::max(4, r);
    if (sq.Empty())
        res.Clear();
    else
    {
        BoxMeanImage(sq, radius, res, false, EngineThreads());
        BoxMeanImage(res, radius, sq, false, EngineThreads());
        BoxMeanImage(sq, radius, res, false, EngineThreads());
    }
    ParallelRanges(res.Size(), 0, 65536,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           res.Data()[k] = std::sqrt(std::max(res.Data()[k], 0.0));
                   });
    const double clip = 1.5 * ImagePercentile(res, 95);
    if (clip > 0)
        ParallelRanges(res.Size(), 0, 65536,
                       [&](size_t k0, size_t k1)
                       {
                           for (size_t k = k0; k < k1; ++k)
                               res.Data()[k] = std::min(res.Data()[k], clip);
                       });
}

double EstimateFringePeriod(const TDoubleImage& img)
{
    if (img.Width() < 32 || img.Height() < 32)
        return 0;
    const int32_t c = std::max<int32_t>(1, int32_t(std::ceil(std::max(img.Width(), img.Height()) / 512.0)));
    const TDoubleImage b = BinImage(img, c);
    const int32_t bw = b.Width(), bh = b.Height();
    double mean = 0;
    for (double v : b.Values())
        mean += v;
    mean /= double(b.Size());
    const int32_t n = CeilPowerOfTwo(std::max(bw, bh));
    TComplexImage f;
    ComplexImageCreate(f, n, n);
    auto hann = [](int32_t i, int32_t len) { return 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / len); };
    std::vector<double> wx(static_cast<size_t>(bw)), wy(static_cast<size_t>(bh));
    for (int32_t k = 0; k < bw; ++k)
        wx[k] = hann(k, bw);
    for (int32_t j = 0; j < bh; ++j)
        wy[j] = hann(j, bh);
    for (int32_t j = 0; j < bh; ++j)
        for (int32_t k = 0; k < bw; ++k)
            f.Re(j, k) = (b[j][k] - mean) * wx[k] * wy[j];
    ComplexFFT2D(f, false);
    double best = 0;
    int32_t bl = 0, bd = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t d = k > n / 2 ? k - n : k;
        for (int32_t l = 0; l <= n / 2; ++l)
        {
            const double q = double(l) * l + double(d) * d;
            if (q < 9)
                continue;
            const double score = std::norm(f[k][l]) * q;
            if (score > best)
            {
                best = score;
                bl = l;
                bd = d;
            }
        }
    }
    if (!(best > 0))
        return 0;
    const double period = double(n) * c / std::max(std::abs(bl), std::abs(bd));
    return period > 0.25 * std::min(img.Width(), img.Height()) ? 0 : period;
}

TIFPupil FindFringeDisc(const TDoubleImage& m)
{
    TIFPupil result;
    const int32_t w = m.Width(), h = m.Height();
    if (w < 16 || h < 16)
        return result;
    const double d = OtsuThreshold(m);
    const std::vector<int32_t> region = LargestRegionAbove(m, d);
    if (region.size() < 200)
        return result;
    std::vector<uint8_t> member(m.Size(), 0);
    double cx = 0, cy = 0;
    for (int32_t p : region)
    {
        member[size_t(p)] = 1;
        cx += p % w;
        cy += p / w;
    }
    cx /= double(region.size());
    cy /= double(region.size());
    auto pixel = [&](double x, double y, int32_t& ix, int32_t& iy)
    {
        const double rx = NearestEven(x), ry = NearestEven(y);
        if (!(rx >= 0 && ry >= 0 && rx < w && ry < h))
            return false;
        ix = int32_t(rx);
        iy = int32_t(ry);
        return true;
    };
    const double reach = std::sqrt(double(w) * w + double(h) * h);
    // The crossing of ray k: the last pixel of the region along it, placed where the amplitude
    // passes the threshold; NaN for none.
    const auto rayEdge = [&](int32_t k)
    {
        const double angle = k * 2 * kPi / 720, c = std::cos(angle), s = std::sin(angle);
        double a = 0;
        int32_t ix, iy;
        for (double t = 0; t <= reach; t += 0.5)
        {
            if (!pixel(cx + t * c, cy + t * s, ix, iy))
                break;
            if (member[size_t(iy) * w + ix])
                a = t;
        }
        if (a <= 0 || !pixel(cx + (a + 1) * c, cy + (a + 1) * s, ix, iy))
            return std::numeric_limits<double>::quiet_NaN();
        double edge = a;
        double previous = RaySample(m, cx, cy, c, s, a + 1.75);
        for (double f = a + 1.5; f > a - 2; f -= 0.25)
        {
            const double v = RaySample(m, cx, cy, c, s, f);
            if (v > d)
            {
                edge = f + 0.25 * (v - d) / std::max(v - previous, 1e-12);
                break;
            }
            previous = v;
        }
        return edge;
    };
    // The rays are independent: walked on the engine's threads, gathered in their order.
    std::vector<double> edges(720);
    ParallelRanges(edges.size(), 0, 90,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           edges[k] = rayEdge(int32_t(k));
                   });
    TDoubleVector xs, ys;
    for (int32_t k = 0; k < 720; ++k)
    {
        const double edge = edges[size_t(k)];
        if (std::isnan(edge))
            continue;
        const double angle = k * 2 * kPi / 720, c = std::cos(angle), s = std::sin(angle);
        xs.push_back(cx + edge * c);
        ys.push_back(cy + edge * s);
    }
    double fx, fy, fr;
    if (xs.size() < 180 || !RobustCircleFit(xs, ys, fx, fy, fr))
        return result;
    result.CX = fx;
    result.CY = fy;
    result.R = fr;
    result.Valid = fr > 5;
    return result;
}

namespace
{

// What one ray of RefineRimOnBrightness finds: the contrast across the rim where the ray lies
// inside the image, and the rim crossing where the inside is the brighter.
struct TRimRay
{
    bool Contrast = false;
    double ContrastValue = 0;
    bool Edge = false;
    double X = 0, Y = 0;
};

TRimRay RimRayOnBrightness(const TDoubleImage& s, double cx, double cy, double r, double band, int32_t k,
                           bool extrapolate, double hint)
{
    TRimRay ray;
    const double angle = k * 2 * kPi / 720, c = std::cos(angle), sn = std::sin(angle);
    const double e = r + band, in = r - band;
    if (!Inside(s, cx + e * c, cy + e * sn) || in < 0.3 * r)
        return ray;
    double a = RaySample(s, cx, cy, c, sn, in);
    const double q = hint > 0 ? std::min(0.5 * band, in - std::max(0.2 * r, hint * r + 1.1 * band))
                              : std::min(0.5 * band, in - 0.2 * r);
    if (extrapolate && q > 0.15 * band)
        a += (a - RaySample(s, cx, cy, c, sn, in - q)) * band / q;
    double b = RaySample(s, cx, cy, c, sn, e);
    const double far = r + 1.5 * band;
    if (extrapolate && Inside(s, cx + far * c, cy + far * sn))
        b += 2 * (b - RaySample(s, cx, cy, c, sn, far));
    ray.Contrast = true;
    ray.ContrastValue = a > 1e-12 ? std::max(0.0, (a - b) / a) : 0.0;
    if (!(a > b))
        return ray;
    const double mid = (a + b) / 2;
    double previous = b;
    for (double pos = e; pos > in; pos -= 0.25)
    {
        const double v = RaySample(s, cx, cy, c, sn, pos);
        if (v >= mid)
        {
            const double edge = pos + 0.25 * (v - mid) / std::max(v - previous, 1e-12);
            ray.Edge = true;
            ray.X = cx + edge * c;
            ray.Y = cy + edge * sn;
            return ray;
        }
        previous = v;
    }
    return ray;
}

} // namespace

TIFPupil RefineRimOnBrightness(const TDoubleImage& s, const TIFPupil& start, double p, double& edgeContrast,
                               bool extrapolate, double hint)
{
    edgeContrast = 0;
    const double band = 3 * p + 4;
    double cx = start.CX, cy = start.CY, r = start.R;
    if (!PlausibleCircle(cx, cy, r) || !(band < 1e6))
        return start;
    TDoubleVector xs, ys, contrasts;
    std::vector<TRimRay> found(720);
    for (int pass = 0; pass < 2; ++pass)
    {
        // The rays are independent: measured on the engine's threads, gathered in their order.
        ParallelRanges(found.size(), 0, 90,
                       [&](size_t k0, size_t k1)
                       {
                           for (size_t k = k0; k < k1; ++k)
                               found[k] = RimRayOnBrightness(s, cx, cy, r, band, int32_t(k), extrapolate, hint);
                       });
        xs.clear();
        ys.clear();
        contrasts.clear();
        for (const TRimRay& ray : found)
        {
            if (ray.Contrast)
                contrasts.push_back(ray.ContrastValue);
            if (ray.Edge)
            {
                xs.push_back(ray.X);
                ys.push_back(ray.Y);
            }
        }
        edgeContrast = contrasts.empty() ? 0.0 : SelectMedian(contrasts);
        double fx, fy, fr;
        if (xs.size() < 90 || !RobustCircleFit(xs, ys, fx, fy, fr) || !(std::fabs(fr - r) <= 0.2 * r))
            return start;
        cx = fx;
        cy = fy;
        r = fr;
    }
    TIFPupil result = start;
    result.CX = cx;
    result.CY = cy;
    result.R = r;
    return result;
}

bool SameCircle(const TIFPupil& a, const TIFPupil& b, double tol)
{
    const double m = std::max(a.R, b.R);
    return a.Valid && b.Valid && std::fabs(a.R - b.R) <= tol * m && std::hypot(a.CX - b.CX, a.CY - b.CY) <= tol * m;
}

namespace
{

// The ring trunc(100 |(dx, dy)| / r) of a pixel, 100 or more (at most 255) outside the circle.
// The square root of the sum of squares is a few times faster than std::hypot and within a few
// units of the last place of it: only where the ring's number is that close to a whole number,
// hypot decides.
size_t RingOf(double dx, double dy, double r)
{
    double q = 100 * std::sqrt(dx * dx + dy * dy) / r;
    if (!(q < 255))
        return 255;
    // q >= 0: the conversion truncates like std::trunc, without its call.
    const double f = q - double(int32_t(q));
    if (f < 1e-9 || f > 1 - 1e-9)
        q = 100 * std::hypot(dx, dy) / r;
    return q < 255 ? size_t(int32_t(q)) : 255;
}

} // namespace

double DarkObstructionFromProfile(const TDoubleImage& s, const TIFPupil& p, double blur, double& outerLevel,
                                  double ratio)
{
    outerLevel = 0;
    if (!p.Valid || !(p.R >= 20) || !PlausibleCircle(p.CX, p.CY, p.R))
        return 0;
    const int32_t w = s.Width(), h = s.Height();
    const int32_t x0 = ClampedFloor(p.CX - p.R, 0, w - 1), x1 = ClampedFloor(std::ceil(p.CX + p.R), -1, w - 1);
    const int32_t y0 = ClampedFloor(p.CY - p.R, 0, h - 1), y1 = ClampedFloor(std::ceil(p.CY + p.R), -1, h - 1);
    // The median of each ring does not depend on the order of its samples. The rows are binned
    // in bands on the engine's threads: first the ring of every pixel and the count of each ring,
    // then the samples are placed ring by ring into one array, and the rings' medians are taken
    // on the threads too.
    constexpr size_t kRings = 100;
    std::vector<double> prof(kRings, 0.0);
    std::vector<uint8_t> defined(kRings, 0);
    if (y1 >= y0 && x1 >= x0)
    {
        const auto rows = size_t(y1 - y0 + 1), cols = size_t(x1 - x0 + 1);
        const size_t bands = std::min(rows, size_t(std::max(EngineThreads(), 1)));
        const size_t bandRows = (rows + bands - 1) / bands;
        std::vector<uint8_t> ring(rows * cols);
        std::vector<size_t> counts(bands * kRings, 0); // [band][ring], then the band's first place
        const auto bandRange = [&](size_t b, int32_t& ya, int32_t& yb)
        {
            ya = int32_t(std::min(size_t(y1) + 1, size_t(y0) + b * bandRows));
            yb = int32_t(std::min(size_t(y1) + 1, size_t(ya) + bandRows));
        };
        ParallelRanges(bands, int32_t(bands), 1,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t b = begin; b < end; ++b)
                           {
                               int32_t ya, yb;
                               bandRange(b, ya, yb);
                               size_t* count = &counts[b * kRings];
                               for (int32_t y = ya; y < yb; ++y)
                               {
                                   uint8_t* out = &ring[size_t(y - y0) * cols];
                                   for (int32_t x = x0; x <= x1; ++x)
                                   {
                                       const size_t k = RingOf(x - p.CX, y - p.CY, p.R);
                                       out[x - x0] = uint8_t(k);
                                       if (k < kRings)
                                           ++count[k];
                                   }
                               }
                           }
                       });
        std::vector<size_t> ringStart(kRings + 1, 0);
        size_t place = 0;
        for (size_t k = 0; k < kRings; ++k)
        {
            ringStart[k] = place;
            for (size_t b = 0; b < bands; ++b)
            {
                const size_t n = counts[b * kRings + k];
                counts[b * kRings + k] = place;
                place += n;
            }
        }
        ringStart[kRings] = place;
        std::vector<double> values(place);
        ParallelRanges(bands, int32_t(bands), 1,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t b = begin; b < end; ++b)
                           {
                               int32_t ya, yb;
                               bandRange(b, ya, yb);
                               size_t* next = &counts[b * kRings];
                               for (int32_t y = ya; y < yb; ++y)
                               {
                                   const uint8_t* in = &ring[size_t(y - y0) * cols];
                                   const double* row = s[y];
                                   for (int32_t x = x0; x <= x1; ++x)
                                       if (in[x - x0] < kRings)
                                           values[next[in[x - x0]]++] = row[x];
                               }
                           }
                       });
        ParallelRanges(kRings, 0, 8,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t k = begin; k < end; ++k)
                               if (ringStart[k + 1] > ringStart[k])
                               {
                                   prof[k] =
                                       SelectMedian(values.data() + ringStart[k], values.data() + ringStart[k + 1]);
                                   defined[k] = 1;
                               }
                       });
    }
    auto medianOf = [&](int32_t from, int32_t to, size_t least, double& value)
    {
        TDoubleVector v;
        for (int32_t k = from; k <= to; ++k)
            if (defined[k])
                v.push_back(prof[k]);
        if (v.size() < least)
            return false;
        value = MedianInPlace(v, int32_t(v.size()));
        return true;
    };
    double outer, g;
    if (!medianOf(60, 89, 10, outer))
        return 0;
    outerLevel = outer;
    if (!medianOf(0, 5, 2, g) || outer <= 0 || g > ratio * outer)
        return 0;

    double result = 0, ref = outer;
    for (int round = 0; round < 2; ++round)
    {
        const double mid = (g + ref) / 2;
        double e = 0;
        for (int32_t k = 1; k <= 74; ++k)
        {
            if (!defined[k] || !defined[k - 1] || prof[k] < mid)
                continue;
            int32_t above = 0;
            for (int32_t i = k; i <= std::min(99, k + 5); ++i)
                above += defined[i] && prof[i] >= mid;
            if (above < 5)
                continue;
            e = (k - 0.5 + (mid - prof[k - 1]) / std::max(prof[k] - prof[k - 1], 1e-12)) / 100;
            break;
        }
        if (e < 0.06 || e > 0.75)
            return result;
        result = e;
        const double o = std::nearbyint(100 * (e + (3 * blur + 2) / p.R));
        if (o > 89 || o < 0 || !defined[size_t(o)] || !(prof[size_t(o)] > g))
            return result;
        ref = prof[size_t(o)];
    }
    return result;
}

double BlurredDiscRadius(double p, double x)
{
    const double nD = std::ceil(x + 6 * p + 8);
    if (!(nD >= 1 && nD <= 20000))
        return x;
    const int32_t n = int32_t(nD);
    const int32_t side = 2 * n + 1;
    TDoubleImage disc(side, side);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t k = 0; k < side; ++k)
            disc[y][k] = std::clamp(std::hypot(k - n, y - n) - x + 0.5, 0.0, 1.0);
    TDoubleImage blurred;
    BoxBlur3(disc, int32_t(std::nearbyint(p)), blurred);
    std::vector<double> prof(size_t(n) + 1);
    for (int32_t j = 0; j <= n; ++j)
        prof[j] = (blurred[n][n + j] + blurred[n][n - j] + blurred[n + j][n] + blurred[n - j][n]) / 4;
    const double b = prof[0];
    double c = 1;
    for (int round = 0; round < 2; ++round)
    {
        const double half = (b + c) / 2;
        for (int32_t j = 1; j <= n; ++j)
            if (prof[j] >= half)
            {
                x = j - 1 + (half - prof[j - 1]) / std::max(prof[j] - prof[j - 1], 1e-12);
                break;
            }
        const double at = std::clamp(std::nearbyint(x + 3 * p + 2), 0.0, double(n));
        c = prof[size_t(at)];
    }
    return x;
}

double ObstructionOnRays(const TDoubleImage& bp, const TIFPupil& p, double e, double level)
{
    if (!(e > 0) || !(level > 0) || !PlausibleCircle(p.CX, p.CY, p.R) || !(e < 100))
        return 0;
    const double limit = std::min(0.85, 1.6 * e + 0.05) * p.R, threshold = 0.848528137423857 * level;
    TDoubleVector found;
    const TSampler sample(bp);
    for (int32_t k = 0; k < 360; ++k)
    {
        const double a = k * kPi / 180, c = std::cos(a), s = std::sin(a);
        for (double t = 0.5 * e * p.R; t < limit; t += 0.5)
        {
            const double x = p.CX + t * c, y = p.CY + t * s;
            if (!Inside(bp, x, y))
                break;
            if (std::fabs(sample(x, y)) >= threshold)
            {
                found.push_back(t / p.R);
                break;
            }
        }
    }
    if (found.size() < 120)
        return 0;
    return MedianInPlace(found, int32_t(found.size()));
}

namespace
{

// NaN and infinite samples read as 0 (no light), so that they cannot spread through the box means.
const TDoubleImage& FiniteImage(const TDoubleImage& img, TDoubleImage& holder)
{
    const auto values = img.Values();
    if (std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        return img;
    holder = img.Clone();
    for (double& v : holder.Values())
        if (!std::isfinite(v))
            v = 0;
    return holder;
}

} // namespace

namespace
{

// The outline before its edges are measured on the full image: the bright disc, the disc of the
// fringes, and the obstruction from the radial profile; not Valid when none was found.
TIFPupil FindOutline(const TDoubleImage& img, double obstructionHint)
{
    const int32_t bin = BinFactor(img.Width(), img.Height(), 1200);
    TDoubleImage binned = bin < 2 ? TDoubleImage() : BinImage(img, bin);
    const TDoubleImage& i = bin < 2 ? img : binned;

    const double period = EstimateFringePeriod(i);
    const int32_t p = period <= 0 ? 3
                                  : std::min(std::max(2, std::min(i.Width(), i.Height()) / 8),
                                             std::max<int32_t>(2, int32_t(platform::Round((period - 1) / 2))));
    TDoubleImage s;
    BoxBlur3(i, p, s);
    // The bright disc and the disc of the fringes are found independently from the blurred image:
    // side by side.
    TIFPupil pupil, fringe;
    double contrast = 0;
    TDoubleImage bp, amplitude;
    RunSideBySide(
        [&]
        {
            pupil = FindBrightDisc(s);
            if (pupil.Valid)
                pupil = RefineRimOnBrightness(s, pupil, p, contrast, true, obstructionHint);
        },
        [&]
        {
            if (period <= 0)
                return;
            FringeBandPass(i, s, p, bp);
            LocalRmsMap(bp, p, amplitude);
            fringe = FindFringeDisc(amplitude);
        });

    if (period > 0)
    {
        if (fringe.Valid &&
            (!pupil.Valid ||
             std::hypot(pupil.CX - fringe.CX, pupil.CY - fringe.CY) + pupil.R - fringe.R > 0.04 * fringe.R))
        {
            double c1 = 0, c2 = 0;
            const TIFPupil q = RefineRimOnBrightness(s, fringe, 2 * p + 1, c1, true, obstructionHint);
            if (c1 >= 0.15 && SameCircle(q, fringe, 0.12))
                pupil = RefineRimOnBrightness(s, q, p, c2, true, obstructionHint);
            else
                pupil = RefineRimOnBrightness(amplitude, fringe, p, c2, false, obstructionHint);
        }
    }
    if (!pupil.Valid)
        return TIFPupil();

    if (period > 0)
    {
        double level = 0;
        const double d = DarkObstructionFromProfile(s, pupil, p, level, 0.5);
        pupil.Obstruction = d;
        if (d > 0)
        {
            const double d0 = d * pupil.R;
            double radius = d0;
            for (int k = 0; k < 3; ++k)
                radius = radius + d0 - BlurredDiscRadius(p, radius);
            if (radius > 0 && radius < 0.8 * pupil.R)
                pupil.Obstruction = radius / pupil.R;
        }
        else
        {
            const double e = DarkObstructionFromProfile(amplitude, pupil, std::max(p, 4), level, 0.35);
            pupil.Obstruction = e;
            if (e > 0)
            {
                const double e2 = ObstructionOnRays(bp, pupil, e, level);
                if (e < e2 && e2 < 1.3 * e)
                    pupil.Obstruction = e2;
            }
        }
    }
    if (bin > 1)
    {
        pupil.CX = pupil.CX * bin + (bin - 1) / 2.0;
        pupil.CY = pupil.CY * bin + (bin - 1) / 2.0;
        pupil.R = pupil.R * bin;
    }
    return pupil;
}

} // namespace

TIFPupil DetectPupil(const TDoubleImage& image, double obstructionHint)
{
    if (image.Width() <= 15 || image.Height() <= 15)
        return TIFPupil();
    TDoubleImage finite;
    const TDoubleImage& img = FiniteImage(image, finite);
    if (!std::isfinite(obstructionHint))
        obstructionHint = 0;
    // The images the edges are measured on depend on the image alone: made while the outline
    // is searched.
    TIFPupil pupil;
    TEdgeImages edges;
    RunSideBySide([&] { pupil = FindOutline(img, obstructionHint); }, [&] { edges = MakeEdgeImages(img); });
    if (!pupil.Valid)
        return TIFPupil();
    return RefineEdgesOn(edges, pupil, obstructionHint);
}

TIFPupil TrackPupilInFrame(const TDoubleImage& image, const TIFPupil& pupil)
{
    if (!pupil.Valid || image.Empty())
        return TIFPupil();
    TDoubleImage finite, s;
    const TDoubleImage& img = FiniteImage(image, finite);
    BoxBlur3(img, 1, s);
    double contrast = 0;
    TIFPupil q = RefineRimOnBrightness(s, pupil, 4, contrast, true, pupil.Obstruction);
    q.Valid = contrast >= 0.1 && (q.CX != pupil.CX || q.CY != pupil.CY || q.R != pupil.R);
    if (!q.Valid)
        return q;
    // The rim crossings of single rays are pulled by the fringes inside; the sector-averaged
    // edge search that ends the detection places the re-found circle to a fraction of a pixel.
    // Only the rim is taken from it: the frame's shadow is the common outline's.
    TIFPupil rim = q;
    rim.Obstruction = 0;
    const TIFPupil edge = RefineEdges(img, rim, 0);
    q.CX = edge.CX;
    q.CY = edge.CY;
    q.R = edge.R;
    q.Valid = q.CX != pupil.CX || q.CY != pupil.CY || q.R != pupil.R;
    return q;
}

} // namespace interferogram
