#include "services/OrvoStack.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "services/OrvoParallel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace suite
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMedianSamples = 100000.0;
constexpr int32_t kMinRowChunk = 8;
// Rows of every frame read and combined at a time when stacking from files: about this many bytes.
constexpr size_t kFileBlockBytes = size_t(4) << 20;
constexpr int32_t kWinsorSteps = 20;
constexpr double kWinsorClamp = 1.5;
constexpr double kWinsorGain = 1.134;
constexpr double kWinsorConverged = 0.0005;
constexpr int32_t kMaxEsdOutliers = 64;
constexpr int32_t kLocalValues = 64;
constexpr int32_t kStripGroups = 32; // groups of four pixels gathered at once

const char* const kMethodTexts[] = {"auto", "mean", "median", "sigma-clip", "winsorized", "esd"};

// Neumaier's compensated sum of v[lo..hi].
double CompensatedSum(const double* v, int32_t lo, int32_t hi)
{
    double sum = 0, c = 0;
    for (int32_t i = lo; i <= hi; ++i)
    {
        const double t = sum + v[i];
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
    if (c % 2 == 1)
        return v[lo + c / 2];
    return (v[lo + c / 2 - 1] + v[lo + c / 2]) / 2;
}

// Moves lo up past values below c - kl s and hi down past values above c + kh s; false when
// nothing moved.
bool ClipRange(const double* v, int32_t& lo, int32_t& hi, double c, double s, const TOrvoStackOptions& o)
{
    int32_t nlo = lo, nhi = hi;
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
        const double c = SortedMedian(v, lo, hi);
        const double s = StdDev(v, lo, hi, PlainMean(v, lo, hi));
        if (!(s > 0) || !ClipRange(v, lo, hi, c, s, o))
            return;
    }
}

void Winsorized(const double* v, int32_t& lo, int32_t& hi, const TOrvoStackOptions& o)
{
    const int32_t rounds = std::max(1, o.Iterations);
    // The clamped copy lives on the stack for the usual frame counts: this runs once per pixel.
    double local[kLocalValues];
    std::vector<double> large;
    double* work = local;
    if (hi - lo + 1 > kLocalValues)
    {
        large.resize(size_t(hi - lo + 1));
        work = large.data();
    }
    for (int32_t r = 0; r < rounds && hi - lo + 1 >= 3; ++r)
    {
        double c = SortedMedian(v, lo, hi);
        double s = StdDev(v, lo, hi, PlainMean(v, lo, hi));
        double previous = -1;
        for (int32_t step = 0; step < kWinsorSteps && s > 0 && std::abs(s - previous) > kWinsorConverged * s; ++step)
        {
            previous = s;
            const int32_t last = hi - lo;
            for (int32_t i = 0; i <= last; ++i)
                work[i] = std::clamp(v[lo + i], c - kWinsorClamp * s, c + kWinsorClamp * s);
            c = PlainMean(work, 0, last);
            s = StdDev(work, 0, last, c) * kWinsorGain;
        }
        if (!(s > 0) || !ClipRange(v, lo, hi, c, s, o))
            return;
    }
}

int32_t EsdSteps(int32_t n, const TOrvoStackOptions& o)
{
    const double fraction = std::isnan(o.EsdMaxFraction) ? 0.0 : o.EsdMaxFraction * n;
    return static_cast<int32_t>(std::clamp(std::trunc(fraction), 1.0, double(kMaxEsdOutliers)));
}

// The critical value of ESD step i (1-based) for n values.
double EsdLambda(int32_t n, int32_t i, const TOrvoStackOptions& o)
{
    const double t = StudentTQuantile(o.EsdAlpha / (n - i + 1), n - i - 1);
    return (n - i) * t / std::sqrt((n - i - 1 + t * t) * (n - i + 1));
}

// Lambdas, when given, holds EsdLambda(n, i) at index i for every step: the quantiles depend only
// on the number of values, so a run over many pixels works them out once.
void GeneralizedEsd(const double* v, int32_t n, int32_t& lo, int32_t& hi, const TOrvoStackOptions& o,
                    const double* lambdas)
{
    if (n < 4)
        return;
    const int32_t steps = EsdSteps(n, o);
    int32_t outliers = 0;
    bool highSide[kMaxEsdOutliers + 1] = {};
    for (int32_t i = 1; i <= steps && hi - lo + 1 >= 3; ++i)
    {
        const double m = PlainMean(v, lo, hi);
        const double s = StdDev(v, lo, hi, m);
        if (!(s > 0))
            break;
        const double gLow = (m - v[lo]) / s, gHigh = (v[hi] - m) / s;
        const double lambda = lambdas ? lambdas[i] : EsdLambda(n, i, o);
        const bool high = gHigh >= gLow;
        if ((high ? gHigh : gLow) > lambda)
            outliers = i;
        highSide[i] = high;
        if (high)
            --hi;
        else
            ++lo;
    }
    int32_t lowRejected = 0;
    for (int32_t i = 1; i <= outliers; ++i)
        lowRejected += highSide[i] ? 0 : 1;
    lo = lowRejected;
    hi = n - 1 - (outliers - lowRejected);
}

// The kept range lo..hi of sorted values by a clipping method (sigma clip, winsorized or ESD;
// 3 <= Count); Lambdas as for GeneralizedEsd.
void ClipSorted(const double* Values, int32_t Count, TOrvoStackMethod Method, const TOrvoStackOptions& Options,
                const double* Lambdas, int32_t& lo, int32_t& hi)
{
    lo = 0;
    hi = Count - 1;
    if (Method == TOrvoStackMethod::osmSigmaClip)
        SigmaClip(Values, lo, hi, Options);
    else if (Method == TOrvoStackMethod::osmWinsorized)
        Winsorized(Values, lo, hi, Options);
    else
        GeneralizedEsd(Values, Count, lo, hi, Options, Lambdas);
}

// CombineValues after the sort, for every method but the mean (1 <= Count).
double CombineSorted(const double* Values, int32_t Count, TOrvoStackMethod Method, const TOrvoStackOptions& Options,
                     int32_t& RejectedCount)
{
    RejectedCount = 0;
    if (Method == TOrvoStackMethod::osmMedian)
        return SortedMedian(Values, 0, Count - 1);
    if (Count < 3)
        return CompensatedMean(Values, 0, Count - 1);
    int32_t lo = 0, hi = 0;
    ClipSorted(Values, Count, Method, Options, nullptr, lo, hi);
    RejectedCount = Count - (hi - lo + 1);
    return CompensatedMean(Values, lo, hi);
}

#if defined(__SSE2__)
// The four-at-once path of the stack: SSE2 lanes (every x86-64 processor has them); elsewhere
// every pixel takes the one-pixel path.

// Two lanes of doubles that the compiler keeps in one vector register, and four pixels' values of
// one frame side by side.
using TLanePair = __m128d;
using TLaneMask = __m128d; // all ones or all zeros per lane
struct TFourLanes
{
    TLanePair Lo, Hi;
    double operator[](int32_t l) const { return l < 2 ? Lo[l] : Hi[l - 2]; }
};

// Batcher's odd-even merge network for n values: the compare-exchange pairs (i < j) that sort any
// n values ascending. Built for the next power of two, without the pairs that reach beyond n (as
// if the missing values were +infinity, which never move).
std::vector<std::pair<int32_t, int32_t>> SortingNetwork(int32_t n)
{
    int32_t size = 1;
    while (size < n)
        size *= 2;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t p = 1; p < size; p *= 2)
        for (int32_t k = p; k >= 1; k /= 2)
            for (int32_t j = k % p; j + k < size; j += 2 * k)
                for (int32_t i = 0; i < k && i + j + k < size; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
                        pairs.emplace_back(i + j, i + j + k);
    return pairs;
}

// The smaller and the larger of two lane pairs, lane by lane. Of two equal values the first
// result takes b's and the second a's, so that the set of values stays the same (-0 and +0 too).
inline void MinMax(TLanePair a, TLanePair b, TLanePair& lo, TLanePair& hi)
{
    lo = _mm_min_pd(a, b); // a < b ? a : b
    hi = _mm_max_pd(b, a); // b > a ? b : a
}

// Sorts four sets of values side by side (value f of set l at lanes[f][l]) by the network.
void SortFourLanes(TFourLanes* lanes, const std::vector<std::pair<int32_t, int32_t>>& network)
{
    for (const auto& [i, j] : network)
    {
        TFourLanes& a = lanes[i];
        TFourLanes& b = lanes[j];
        const TLanePair a0 = a.Lo, a1 = a.Hi, b0 = b.Lo, b1 = b.Hi;
        MinMax(a0, b0, a.Lo, b.Lo);
        MinMax(a1, b1, a.Hi, b.Hi);
    }
}

// a where the mask is set, else b (the mask lanes are all ones or all zeros).
inline TLanePair Select(TLaneMask mask, TLanePair a, TLanePair b)
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

inline TLanePair Magnitude(TLanePair x)
{
    return _mm_andnot_pd(_mm_set1_pd(-0.0), x);
}

// std::clamp(v, lo, hi) lane by lane: v < lo ? lo : (hi < v ? hi : v).
inline TLanePair Clamp(TLanePair v, TLanePair lo, TLanePair hi)
{
    return Select(_mm_cmplt_pd(v, lo), lo, Select(_mm_cmplt_pd(hi, v), hi, v));
}

// CompensatedMean of four sets side by side: of values lo[l]..hi[l] of set l (value f of set l at
// lanes[f][l]). The operations of each lane are those of CompensatedMean in the same order, so
// the results are the same to the bit.
void CompensatedMeanFour(const TFourLanes* lanes, const int32_t* lo, const int32_t* hi, double* mean)
{
    const int32_t first = std::min({lo[0], lo[1], lo[2], lo[3]}), last = std::max({hi[0], hi[1], hi[2], hi[3]});
    TLanePair sum[2] = {}, c[2] = {};
    for (int32_t f = first; f <= last; ++f)
    {
        const TLanePair v[2] = {lanes[f].Lo, lanes[f].Hi};
        for (int32_t h = 0; h < 2; ++h)
        {
            const int32_t l0 = 2 * h, l1 = 2 * h + 1;
            const TLaneMask active = _mm_castsi128_pd(
                _mm_set_epi64x(f >= lo[l1] && f <= hi[l1] ? -1LL : 0LL, f >= lo[l0] && f <= hi[l0] ? -1LL : 0LL));
            const TLanePair t = sum[h] + v[h];
            const TLanePair big = (sum[h] - t) + v[h], small = (v[h] - t) + sum[h];
            const TLanePair next = c[h] + Select(_mm_cmpge_pd(Magnitude(sum[h]), Magnitude(v[h])), big, small);
            c[h] = Select(active, next, c[h]);
            sum[h] = Select(active, t, sum[h]);
        }
    }
    for (int32_t l = 0; l < 4; ++l)
        mean[l] = (sum[l / 2][l % 2] + c[l / 2][l % 2]) / double(hi[l] - lo[l] + 1);
}

// The same over all Count values of every set.
void CompensatedMeanFour(const TFourLanes* lanes, int32_t count, double* mean)
{
    TLanePair sum[2] = {}, c[2] = {};
    for (int32_t f = 0; f < count; ++f)
    {
        const TLanePair v[2] = {lanes[f].Lo, lanes[f].Hi};
        for (int32_t h = 0; h < 2; ++h)
        {
            const TLanePair t = sum[h] + v[h];
            const TLanePair big = (sum[h] - t) + v[h], small = (v[h] - t) + sum[h];
            c[h] += Select(_mm_cmpge_pd(Magnitude(sum[h]), Magnitude(v[h])), big, small);
            sum[h] = t;
        }
    }
    for (int32_t l = 0; l < 4; ++l)
        mean[l] = (sum[l / 2][l % 2] + c[l / 2][l % 2]) / double(count);
}

// The kept values of four sets side by side, each set's range moved to the front (value k of
// set l's range at v[k][l]), so that the sums of a clipping step run over whole lane pairs; a
// set that takes no part has zeros (or, while every range is whole, whatever it holds).
struct TPackedFour
{
    alignas(16) double own[kLocalValues][4];
    const double (*v)[4] = own; // own, or the sorted lanes themselves while every range is whole
    int32_t n[4];
    int32_t common = 0, longest = 0; // the shortest and the longest range of the sets taking part

    // sorted: the sorted lanes of Count values each, which have this layout already.
    void Pack(const double* const* values, const int32_t* lo, const int32_t* hi, const bool* active,
              const TFourLanes* sorted, int32_t Count)
    {
        bool whole = true;
        for (int32_t l = 0; l < 4; ++l)
            whole = whole && lo[l] == 0 && hi[l] == Count - 1;
        if (whole)
        {
            v = reinterpret_cast<const double(*)[4]>(sorted);
            n[0] = n[1] = n[2] = n[3] = common = longest = Count;
            return;
        }
        v = own;
        common = kLocalValues;
        longest = 0;
        for (int32_t l = 0; l < 4; ++l)
            if (active[l])
            {
                n[l] = hi[l] - lo[l] + 1;
                common = std::min(common, n[l]);
                longest = std::max(longest, n[l]);
            }
        for (int32_t l = 0; l < 4; ++l)
        {
            if (!active[l])
                n[l] = longest;
            for (int32_t k = 0; k < longest; ++k)
                own[k][l] = active[l] && k < n[l] ? values[l][lo[l] + k] : 0.0;
        }
        common = std::min(common, longest);
    }

    // Sums of term(pair h, values) over each set's range, each lane adding in the order of its
    // values as the one-set loops do. Past a set's range a lane adds +0, which leaves its sum as
    // it is (a sum that starts at +0 never becomes -0).
    template <class F> void Sums(F&& term, double* sums) const
    {
        TLanePair sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
        int32_t k = 0;
        for (; k < common; ++k)
        {
            sum[0] += term(0, _mm_load_pd(&v[k][0]));
            sum[1] += term(1, _mm_load_pd(&v[k][2]));
        }
        const TLanePair count[2] = {{double(n[0]), double(n[1])}, {double(n[2]), double(n[3])}};
        for (; k < longest; ++k)
        {
            const TLanePair at = _mm_set1_pd(double(k));
            sum[0] += _mm_and_pd(term(0, _mm_load_pd(&v[k][0])), _mm_cmplt_pd(at, count[0]));
            sum[1] += _mm_and_pd(term(1, _mm_load_pd(&v[k][2])), _mm_cmplt_pd(at, count[1]));
        }
        for (int32_t l = 0; l < 4; ++l)
            sums[l] = sum[l / 2][l % 2];
    }

    // PlainMean of each range, the values clamped first when clamp is given.
    void Means(double* mean, const TLanePair* cl = nullptr, const TLanePair* ch = nullptr) const
    {
        if (cl)
            Sums([&](int32_t h, TLanePair x) { return Clamp(x, cl[h], ch[h]); }, mean);
        else
            Sums([](int32_t, TLanePair x) { return x; }, mean);
        for (int32_t l = 0; l < 4; ++l)
            mean[l] /= double(n[l]);
    }

    // StdDev of each range around mean[l], the values clamped first when clamp is given.
    void StdDevs(const double* mean, double* sd, const TLanePair* cl = nullptr, const TLanePair* ch = nullptr) const
    {
        const TLanePair m[2] = {{mean[0], mean[1]}, {mean[2], mean[3]}};
        if (cl)
            Sums(
                [&](int32_t h, TLanePair x)
                {
                    const TLanePair d = Clamp(x, cl[h], ch[h]) - m[h];
                    return d * d;
                },
                sd);
        else
            Sums(
                [&](int32_t h, TLanePair x)
                {
                    const TLanePair d = x - m[h];
                    return d * d;
                },
                sd);
        for (int32_t l = 0; l < 4; ++l)
            sd[l] = n[l] <= 1 ? 0 : std::sqrt(sd[l] / double(n[l] - 1));
    }
};

// SigmaClip and Winsorized of four sorted sets side by side, values[l] the sorted values of set
// l. Every set takes the steps of the one-set routine with the same operations, so the ranges
// come out the same.
void SigmaClipFour(const TFourLanes* sorted, int32_t Count, const double* const* values, int32_t* lo, int32_t* hi,
                   const TOrvoStackOptions& o)
{
    const int32_t rounds = std::max(1, o.Iterations);
    bool active[4] = {true, true, true, true};
    TPackedFour packed;
    for (int32_t r = 0; r < rounds; ++r)
    {
        bool any = false;
        for (int32_t l = 0; l < 4; ++l)
            any |= active[l] = active[l] && hi[l] - lo[l] + 1 >= 3;
        if (!any)
            return;
        packed.Pack(values, lo, hi, active, sorted, Count);
        double mean[4], s[4];
        packed.Means(mean);
        packed.StdDevs(mean, s);
        for (int32_t l = 0; l < 4; ++l)
            if (active[l])
            {
                const double c = SortedMedian(values[l], lo[l], hi[l]);
                active[l] = s[l] > 0 && ClipRange(values[l], lo[l], hi[l], c, s[l], o);
            }
    }
}

void WinsorizedFour(const TFourLanes* sorted, int32_t Count, const double* const* values, int32_t* lo, int32_t* hi,
                    const TOrvoStackOptions& o)
{
    const int32_t rounds = std::max(1, o.Iterations);
    bool active[4] = {true, true, true, true};
    TPackedFour packed;
    for (int32_t r = 0; r < rounds; ++r)
    {
        bool any = false;
        for (int32_t l = 0; l < 4; ++l)
            any |= active[l] = active[l] && hi[l] - lo[l] + 1 >= 3;
        if (!any)
            return;
        packed.Pack(values, lo, hi, active, sorted, Count);
        double c[4], s[4], mean[4], previous[4] = {-1, -1, -1, -1};
        packed.Means(mean);
        packed.StdDevs(mean, s);
        bool inner[4];
        for (int32_t l = 0; l < 4; ++l)
        {
            c[l] = active[l] ? SortedMedian(values[l], lo[l], hi[l]) : 0.0;
            inner[l] = active[l];
        }
        for (int32_t step = 0; step < kWinsorSteps; ++step)
        {
            bool stepping = false;
            double low[4], high[4];
            for (int32_t l = 0; l < 4; ++l)
            {
                stepping |= inner[l] = inner[l] && s[l] > 0 && std::abs(s[l] - previous[l]) > kWinsorConverged * s[l];
                if (inner[l])
                    previous[l] = s[l];
                low[l] = inner[l] ? c[l] - kWinsorClamp * s[l] : 0.0;
                high[l] = inner[l] ? c[l] + kWinsorClamp * s[l] : 0.0;
            }
            if (!stepping)
                break;
            const TLanePair cl[2] = {{low[0], low[1]}, {low[2], low[3]}};
            const TLanePair ch[2] = {{high[0], high[1]}, {high[2], high[3]}};
            double nc[4], ns[4];
            packed.Means(nc, cl, ch);
            packed.StdDevs(nc, ns, cl, ch);
            for (int32_t l = 0; l < 4; ++l)
                if (inner[l])
                {
                    c[l] = nc[l];
                    s[l] = ns[l] * kWinsorGain;
                }
        }
        for (int32_t l = 0; l < 4; ++l)
            if (active[l])
                active[l] = s[l] > 0 && ClipRange(values[l], lo[l], hi[l], c[l], s[l], o);
    }
}

#endif

// The state of one stacking run; its range procedures write only their own rows or frames.
class TStackCtx
{
public:
    // Frames: the whole planes when they are in memory (trail masking needs them), else null.
    TStackCtx(int32_t count, int32_t width, int32_t height, const std::vector<TDoubleMatrix>* frames,
              const TOrvoStackOptions& options, TOrvoStackResult& result)
        : Frames(frames), Count(count), Width(width), Height(height), Options(options), Offsets(size_t(Count), 0.0),
          Scales(size_t(Count), 1.0), RowRejected(size_t(Height), 0), RowUsed(size_t(Height), 0),
          RowMasked(size_t(Height), 0), Result(result)
    {
    }

    double Normalised(int32_t f, double v) const { return v * Scales[size_t(f)] + Offsets[size_t(f)]; }

    void ReferenceRows(int32_t lo, int32_t hi)
    {
        std::vector<double> values(static_cast<size_t>(Count));
        for (int32_t y = lo; y <= hi; ++y)
        {
            double* out = Reference[y];
            for (int32_t x = 0; x < Width; ++x)
            {
                int32_t n = 0;
                for (int32_t f = 0; f < Count; ++f)
                {
                    const double v = (*Frames)[size_t(f)][y][x];
                    if (!std::isnan(v))
                        values[size_t(n++)] = Normalised(f, v);
                }
                if (n == 0)
                    continue;
                std::sort(values.begin(), values.begin() + n);
                out[x] = SortedMedian(values.data(), 0, n - 1);
            }
        }
    }

    void FrameTrails(int32_t lo, int32_t hi)
    {
        TDoubleMatrix residual(Height, Width, kNaN);
        for (int32_t f = lo; f <= hi; ++f)
        {
            const TDoubleMatrix& frame = (*Frames)[size_t(f)];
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
            if (lines.empty())
                TOrvoTrailMask().swap(Masks[size_t(f)]);
        }
    }

    // One pixel as the rule states it: the frames' values that are neither NaN nor masked,
    // normalised, then CombineValues.
    void CombinePixel(int32_t y, int32_t x, const double* const* rows, double* values, int64_t& rejected, int64_t& used,
                      int64_t& masked)
    {
        int32_t n = 0;
        const size_t at = size_t(y) * size_t(Width) + size_t(x);
        for (int32_t f = 0; f < Count; ++f)
        {
            const double v = rows[f][x];
            if (std::isnan(v))
                continue;
            const TOrvoTrailMask& mask = Masks.empty() ? kNoMask : Masks[size_t(f)];
            if (!mask.empty() && mask[at])
            {
                ++masked;
                continue;
            }
            values[n++] = Normalised(f, v);
        }
        Result.Coverage[y][x] = n;
        if (n == 0)
            return;
        const TOrvoStackMethod method =
            Options.Method != TOrvoStackMethod::osmAuto ? Options.Method : AutoStackMethod(n);
        int32_t r = 0;
        Result.Image[y][x] = CombineValues(values, n, int32_t(method), Options, r);
        Result.Rejected[y][x] = r;
        rejected += r;
        used += n;
    }

#if defined(__SSE2__)
    // A strip of up to kStripGroups groups of four neighbouring pixels from x on, frame by frame
    // (each frame's row read in order): group g's values normalised into lanes[g * Count + f].
    // Full[g] tells whether every frame has a value at all four pixels, none of them masked.
    void GatherStrip(int32_t y, int32_t x, int32_t groups, const double* const* rows, TFourLanes* lanes, bool* full)
    {
        TLaneMask nan[kStripGroups];
        for (int32_t g = 0; g < groups; ++g)
            nan[g] = _mm_setzero_pd();
        for (int32_t f = 0; f < Count; ++f)
        {
            const double* src = rows[f] + x;
            const TLanePair scale = {Scales[size_t(f)], Scales[size_t(f)]};
            const TLanePair offset = {Offsets[size_t(f)], Offsets[size_t(f)]};
            for (int32_t g = 0; g < groups; ++g, src += 4)
            {
                const TLanePair a = _mm_loadu_pd(src), b = _mm_loadu_pd(src + 2);
                nan[g] = _mm_or_pd(nan[g], _mm_or_pd(_mm_cmpunord_pd(a, a), _mm_cmpunord_pd(b, b)));
                TFourLanes& to = lanes[size_t(g) * size_t(Count) + size_t(f)];
                to.Lo = a * scale + offset;
                to.Hi = b * scale + offset;
            }
        }
        for (int32_t g = 0; g < groups; ++g)
            full[g] = _mm_movemask_pd(nan[g]) == 0;
        if (Masks.empty())
            return;
        const size_t at = size_t(y) * size_t(Width) + size_t(x);
        for (const TOrvoTrailMask& mask : Masks)
            if (!mask.empty())
                for (int32_t g = 0; g < groups; ++g)
                {
                    const size_t i = at + 4 * size_t(g);
                    full[g] = full[g] && !(mask[i] || mask[i + 1] || mask[i + 2] || mask[i + 3]);
                }
    }

    // Four neighbouring pixels at once, with a value from every frame in lanes (as GatherStrip
    // leaves them): sorted side by side by the sorting network (the order a sort gives), each
    // pixel's range narrowed as CombineValues does after its sort, and the means of the kept
    // values taken side by side.
    void CombineFour(int32_t y, int32_t x, TFourLanes* lanes, double* values, int64_t& rejected)
    {
        double* image = Result.Image[y] + x;
        double* rej = Result.Rejected[y] + x;
        double* cov = Result.Coverage[y] + x;
        for (int32_t l = 0; l < 4; ++l)
        {
            cov[l] = Count;
            rej[l] = 0;
        }
        if (Method == TOrvoStackMethod::osmMean)
        {
            CompensatedMeanFour(lanes, Count, image);
            return;
        }
        SortFourLanes(lanes, Network);
        if (Method == TOrvoStackMethod::osmMedian)
        {
            for (int32_t l = 0; l < 4; ++l)
                image[l] = Count % 2 == 1 ? lanes[Count / 2][l] : (lanes[Count / 2 - 1][l] + lanes[Count / 2][l]) / 2;
            return;
        }
        int32_t keptLo[4] = {0, 0, 0, 0}, keptHi[4] = {Count - 1, Count - 1, Count - 1, Count - 1};
        if (Count >= 3)
        {
            const double* sets[4] = {values, values + Count, values + 2 * Count, values + 3 * Count};
            for (int32_t l = 0; l < 4; ++l)
                for (int32_t f = 0; f < Count; ++f)
                    values[l * Count + f] = lanes[f][l];
            if (Method == TOrvoStackMethod::osmSigmaClip)
                SigmaClipFour(lanes, Count, sets, keptLo, keptHi, Options);
            else if (Method == TOrvoStackMethod::osmWinsorized)
                WinsorizedFour(lanes, Count, sets, keptLo, keptHi, Options);
            else
                for (int32_t l = 0; l < 4; ++l)
                    ClipSorted(sets[l], Count, Method, Options, EsdLambdas.empty() ? nullptr : EsdLambdas.data(),
                               keptLo[l], keptHi[l]);
            for (int32_t l = 0; l < 4; ++l)
            {
                rej[l] = Count - (keptHi[l] - keptLo[l] + 1);
                rejected += Count - (keptHi[l] - keptLo[l] + 1);
            }
        }
        CompensatedMeanFour(lanes, keptLo, keptHi, image);
    }

#endif

    // Rows lo..hi, frame f's row y at rowOf(f, y).
    template <class RowOf> void CombineRows(int32_t lo, int32_t hi, RowOf rowOf)
    {
        std::vector<double> values(4 * static_cast<size_t>(Count));
        std::vector<const double*> rows(static_cast<size_t>(Count));
#if defined(__SSE2__)
        const bool fourAtOnce = Count >= 2 && Count <= kLocalValues;
        std::vector<TFourLanes> lanes(fourAtOnce ? size_t(Count) * kStripGroups : 0);
        bool full[kStripGroups];
#endif
        for (int32_t y = lo; y <= hi; ++y)
        {
            int64_t rejected = 0, used = 0, masked = 0;
            for (int32_t f = 0; f < Count; ++f)
                rows[size_t(f)] = rowOf(f, y);
            int32_t x = 0;
#if defined(__SSE2__)
            if (fourAtOnce)
                while (x + 4 <= Width)
                {
                    const int32_t groups = std::min(kStripGroups, (Width - x) / 4);
                    GatherStrip(y, x, groups, rows.data(), lanes.data(), full);
                    for (int32_t g = 0; g < groups; ++g, x += 4)
                        if (full[g])
                        {
                            CombineFour(y, x, lanes.data() + size_t(g) * size_t(Count), values.data(), rejected);
                            used += 4 * Count;
                        }
                        else
                            for (int32_t i = 0; i < 4; ++i)
                                CombinePixel(y, x + i, rows.data(), values.data(), rejected, used, masked);
                }
#endif
            for (; x < Width; ++x)
                CombinePixel(y, x, rows.data(), values.data(), rejected, used, masked);
            RowRejected[size_t(y)] = rejected;
            RowUsed[size_t(y)] = used;
            RowMasked[size_t(y)] = masked;
        }
    }

    // The method of a pixel that has a value from every frame, and what the four-at-once path
    // needs for it.
    void PrepareFullPixels()
    {
        const int32_t m = std::clamp(int32_t(Options.Method), 0, 5);
        Method = m == 0 ? AutoStackMethod(Count) : static_cast<TOrvoStackMethod>(m);
        if (Method != TOrvoStackMethod::osmMean && Count >= 2 && Count <= kLocalValues)
            Network = SortingNetwork(Count);
        if (Method == TOrvoStackMethod::osmESD && Count >= 4)
        {
            const int32_t steps = EsdSteps(Count, Options);
            EsdLambdas.assign(size_t(steps) + 1, 0.0);
            for (int32_t i = 1; i <= steps; ++i)
                EsdLambdas[size_t(i)] = EsdLambda(Count, i, Options);
        }
    }

    const std::vector<TDoubleMatrix>* Frames;
    const int32_t Count, Width, Height;
    const TOrvoStackOptions Options;
    TOrvoStackMethod Method = TOrvoStackMethod::osmMean; // of a pixel with a value from every frame
    std::vector<std::pair<int32_t, int32_t>> Network;
    std::vector<double> EsdLambdas;
    std::vector<double> Offsets, Scales;
    TDoubleMatrix Reference;
    std::vector<TOrvoTrailMask> Masks;
    std::vector<int32_t> LineCounts;
    std::vector<int64_t> RowRejected, RowUsed, RowMasked;
    TOrvoStackResult& Result;

private:
    inline static const TOrvoTrailMask kNoMask{};
};

} // namespace

TOrvoStackOptions DefaultStackOptions()
{
    return TOrvoStackOptions{};
}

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
        x = InverseNormal(0.5 * P);
        y = x * x;
        if (n < 5)
            c += 0.3 * (n - 4.5) * (x + 0.6);
        c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c;
        y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x;
        y = a * y * y;
        y = y > 0.002 ? std::exp(y) - 1 : 0.5 * y * y + y;
    }
    else
        y = ((1 / (((n + 6) / (n * y) - 0.089 * d - 0.822) * (n + 2) * 3) + 0.5 / (n + 4)) * y - 1) * (n + 1) /
                (n + 2) +
            1 / y;
    return std::sqrt(n * y);
}

double CombineValues(double* Values, int32_t Count, int32_t Method, const TOrvoStackOptions& Options,
                     int32_t& RejectedCount)
{
    RejectedCount = 0;
    if (Count <= 0)
        return kNaN;
    auto method = static_cast<TOrvoStackMethod>(std::clamp(Method, 0, 5));
    if (method == TOrvoStackMethod::osmAuto)
        method = AutoStackMethod(Count);
    if (method == TOrvoStackMethod::osmMean)
        return CompensatedMean(Values, 0, Count - 1);
    std::sort(Values, Values + Count);
    return CombineSorted(Values, Count, method, Options, RejectedCount);
}

namespace
{

// The median of a regular sample of the non-NaN pixels of a w x h plane whose row y is rowAt(y);
// 0 when there is none.
template <class RowAt> double SampledMedian(int32_t w, int32_t h, RowAt rowAt)
{
    const auto step =
        static_cast<int32_t>(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * double(h) / kMedianSamples))));
    std::vector<double> samples;
    for (int32_t y = 0; y < h; y += step)
    {
        const double* row = rowAt(y);
        for (int32_t x = 0; x < w; x += step)
        {
            if (!std::isnan(row[x]))
                samples.push_back(row[x]);
        }
    }
    return samples.empty() ? 0 : framework::SelectMedian(samples.data(), samples.data() + samples.size());
}

// The error of the first of `count` frames whose size (sizeOf(i): width, height) is not the
// first one's; empty when all agree.
template <class SizeOf> std::string OtherSizeError(size_t count, SizeOf sizeOf)
{
    const auto [w, h] = sizeOf(0);
    for (size_t i = 1; i < count; ++i)
    {
        const auto [wi, hi] = sizeOf(i);
        if (wi != w || hi != h)
            return "frame " + std::to_string(i + 1) + " has another size (" + std::to_string(wi) + "x" +
                   std::to_string(hi) + ", the first " + std::to_string(w) + "x" + std::to_string(h) + ")";
    }
    return std::string();
}

// The normalisation of every frame to the first one's level (levels: the frames' medians) and the
// result planes, before any combination.
void PrepareRun(TStackCtx& ctx, const std::vector<double>& levels)
{
    const TOrvoStackOptions& o = ctx.Options;
    if (o.Norm != TOrvoStackNorm::osnNone)
    {
        const double l0 = levels[0];
        for (int32_t f = 0; f < ctx.Count; ++f)
        {
            const double lf = levels[size_t(f)];
            if (o.Norm == TOrvoStackNorm::osnAdditive)
                ctx.Offsets[size_t(f)] = l0 - lf;
            else if (lf > 0 && l0 > 0)
                ctx.Scales[size_t(f)] = l0 / lf;
        }
    }
    TOrvoStackResult& r = ctx.Result;
    r.Method = o.Method == TOrvoStackMethod::osmAuto ? AutoStackMethod(ctx.Count) : o.Method;
    r.Frames = ctx.Count;
    r.Image.Assign(ctx.Height, ctx.Width, kNaN);
    r.Rejected.Assign(ctx.Height, ctx.Width, 0.0);
    r.Coverage.Assign(ctx.Height, ctx.Width, 0.0);
    r.TrailCounts.assign(size_t(ctx.Count), 0);
}

void FinishRun(TStackCtx& ctx)
{
    int64_t rejected = 0, used = 0, masked = 0;
    for (int32_t y = 0; y < ctx.Height; ++y)
    {
        rejected += ctx.RowRejected[size_t(y)];
        used += ctx.RowUsed[size_t(y)];
        masked += ctx.RowMasked[size_t(y)];
    }
    ctx.Result.MaskedValues = static_cast<int32_t>(std::min<int64_t>(masked, INT32_MAX));
    ctx.Result.RejectedFraction = used > 0 ? double(rejected) / double(used) : 0.0;
}

// The rows of every frame that one worker combines at a time, kept for the next worker: fresh
// memory costs more here than reading the rows.
struct TRowBlock
{
    std::vector<double> Values;
    std::vector<uint8_t> Bytes;
};

class TRowBlockPool
{
public:
    std::unique_ptr<TRowBlock> Take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (free_.empty())
            return std::make_unique<TRowBlock>();
        std::unique_ptr<TRowBlock> b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void Give(std::unique_ptr<TRowBlock> b)
    {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(std::move(b));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<TRowBlock>> free_;
};

} // namespace

double ImageMedian(const TDoubleMatrix& Image)
{
    return SampledMedian(Image.Width(), Image.Height(), [&Image](int32_t y) { return Image[y]; });
}

bool StackImages(const std::vector<TDoubleMatrix>& Frames, const TOrvoStackOptions& Options, TOrvoStackResult& Result,
                 std::string& Error)
{
    Result = TOrvoStackResult{};
    Error.clear();
    if (Frames.empty())
    {
        Error = "no frames";
        return false;
    }
    Error = OtherSizeError(Frames.size(), [&](size_t i) { return std::pair(Frames[i].Width(), Frames[i].Height()); });
    if (!Error.empty())
        return false;
    const int32_t w = Frames[0].Width(), h = Frames[0].Height();

    TStackCtx ctx(int32_t(Frames.size()), w, h, &Frames, Options, Result);
    std::vector<double> levels(Frames.size(), 0.0);
    if (Options.Norm != TOrvoStackNorm::osnNone)
        for (size_t f = 0; f < Frames.size(); ++f)
            levels[f] = ImageMedian(Frames[f]);
    PrepareRun(ctx, levels);
    if (h == 0)
        return true;

    if (Options.MaskTrails && ctx.Count > 2)
    {
        ctx.Reference.Assign(h, w, kNaN);
        OrvoParallelFor(
            0, h - 1, [&ctx](int32_t lo, int32_t hi) { ctx.ReferenceRows(lo, hi); }, kMinRowChunk);
        ctx.Masks.resize(size_t(ctx.Count));
        ctx.LineCounts.assign(size_t(ctx.Count), 0);
        OrvoParallelFor(
            0, ctx.Count - 1, [&ctx](int32_t lo, int32_t hi) { ctx.FrameTrails(lo, hi); }, 1);
        Result.TrailCounts = ctx.LineCounts;
        for (const int32_t n : ctx.LineCounts)
            Result.Trails += n;
        ctx.Reference.Clear();
    }

    ctx.PrepareFullPixels();
    OrvoParallelFor(
        0, h - 1,
        [&ctx, &Frames](int32_t lo, int32_t hi)
        { ctx.CombineRows(lo, hi, [&Frames](int32_t f, int32_t y) { return Frames[size_t(f)][y]; }); },
        kMinRowChunk);
    FinishRun(ctx);
    return true;
}

bool StackFitsFiles(const std::vector<std::string>& Files, const TOrvoStackOptions& Options, TOrvoStackResult& Result,
                    std::string& Error)
{
    Result = TOrvoStackResult{};
    Error.clear();
    if (Files.empty())
    {
        Error = "no frames";
        return false;
    }
    std::vector<std::unique_ptr<framework::TFitsPlaneRows>> readers;
    size_t current = 0;
    try
    {
        for (; current < Files.size(); ++current)
            readers.push_back(std::make_unique<framework::TFitsPlaneRows>(Files[current]));
    }
    catch (const std::exception& e)
    {
        Error = "cannot read " + Files[current] + ": " + e.what();
        return false;
    }
    const int32_t count = int32_t(readers.size());
    Error =
        OtherSizeError(readers.size(), [&](size_t i) { return std::pair(readers[i]->Width(), readers[i]->Height()); });
    if (!Error.empty())
        return false;
    const int32_t w = readers[0]->Width(), h = readers[0]->Height();
    // Rows of frame f into rows of w values; a failure names the file.
    const auto ReadFileRows = [&](int32_t first, int32_t n, int32_t f, double* to, std::vector<uint8_t>& bytes)
    {
        try
        {
            readers[size_t(f)]->ReadRows(first, n, to, size_t(w), bytes);
        }
        catch (const std::exception& e)
        {
            throw platform::Exception("cannot read " + Files[size_t(f)] + ": " + e.what());
        }
    };
    if (Options.MaskTrails && count > 2)
    {
        // Trails are found on whole frames.
        std::vector<TDoubleMatrix> frames(static_cast<size_t>(count));
        try
        {
            std::vector<uint8_t> bytes;
            for (int32_t f = 0; f < count; ++f)
            {
                frames[size_t(f)].Assign(h, w, 0.0);
                ReadFileRows(0, h, f, frames[size_t(f)].Data(), bytes);
            }
        }
        catch (const std::exception& e)
        {
            Error = e.what();
            return false;
        }
        readers.clear();
        return StackImages(frames, Options, Result, Error);
    }

    try
    {
        TStackCtx ctx(count, w, h, nullptr, Options, Result);
        std::vector<double> levels(size_t(count), 0.0);
        if (Options.Norm != TOrvoStackNorm::osnNone)
            OrvoParallelFor(
                0, count - 1,
                [&](int32_t lo, int32_t hi)
                {
                    std::vector<double> row(static_cast<size_t>(w));
                    std::vector<uint8_t> bytes;
                    for (int32_t f = lo; f <= hi; ++f)
                        levels[size_t(f)] = SampledMedian(w, h,
                                                          [&](int32_t y)
                                                          {
                                                              ReadFileRows(y, 1, f, row.data(), bytes);
                                                              return row.data();
                                                          });
                },
                1);
        PrepareRun(ctx, levels);
        ctx.PrepareFullPixels();

        // Each worker reads a block of rows of every frame, combines it and goes on with the next:
        // a few blocks in memory instead of every frame, and reading on some threads while others
        // combine.
        const size_t rowValues = size_t(count) * size_t(w);
        const int32_t blockRows =
            std::clamp(int32_t(kFileBlockBytes / (rowValues * sizeof(double))), 1, std::max(1, h));
        TRowBlockPool pool;
        OrvoParallelFor(
            0, h - 1,
            [&](int32_t lo, int32_t hi)
            {
                std::unique_ptr<TRowBlock> block = pool.Take();
                block->Values.resize(rowValues * size_t(blockRows));
                double* values = block->Values.data();
                for (int32_t y0 = lo; y0 <= hi; y0 += blockRows)
                {
                    const int32_t n = std::min(blockRows, hi - y0 + 1);
                    for (int32_t f = 0; f < count; ++f)
                        ReadFileRows(y0, n, f, values + size_t(f) * size_t(blockRows) * size_t(w), block->Bytes);
                    ctx.CombineRows(y0, y0 + n - 1,
                                    [&](int32_t f, int32_t y)
                                    { return values + (size_t(f) * size_t(blockRows) + size_t(y - y0)) * size_t(w); });
                }
                pool.Give(std::move(block));
            },
            std::max(kMinRowChunk, blockRows));
        FinishRun(ctx);
    }
    catch (const std::exception& e)
    {
        Result = TOrvoStackResult{};
        Error = e.what();
        return false;
    }
    return true;
}

void SaveFloatFits(const std::string& FileName, const TDoubleMatrix& Image, const std::vector<std::string>& Cards)
{
    framework::TFitsCardWriter header;
    header.AddBool("SIMPLE", true, "OrvoStack (OrvoAnalyser)");
    header.AddInt("BITPIX", -32, "");
    header.AddInt("NAXIS", 2, "");
    header.AddInt("NAXIS1", Image.Width(), "");
    header.AddInt("NAXIS2", Image.Height(), "");
    for (const std::string& card : Cards)
        header.AddRaw(card);
    header.Finish();
    const double* src = Image.Data();
    framework::WriteFitsImage(FileName, header.Text(), -32, 1, Image.Size(),
                              [src](size_t, size_t i) { return src[i]; });
}

} // namespace suite
