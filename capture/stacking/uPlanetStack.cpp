/*
 * Measures planet frames and adds them, aligned, into a growing stack. MakeGrey turns a frame into
 * the grey buffer that the measuring steps read; FindDisc locates the disc in it and Quality
 * grades its sharpness. SetReference freezes one frame as the template, crop and grid of alignment
 * points, and TemplateMatch then finds the position of that crop in a further frame. LocalAlign
 * refines this per point, LocalSelection weights the points by sharpness, and AddAt resamples the
 * frame into the sums. The steps talk through shared members, so LocalSelection needs the shifts
 * of LocalAlign and the noise figure of Quality from the same frame. Loops over rows, offsets and
 * points run in bands of the pool and write separate elements or merge under a lock.
 */
#include "capture/stacking/uPlanetStack.h"

#include "capture/pipeline/uParallel.h"
#include "framework/image/shared/OrvoMedian.h"
#include "framework/image/shared/OrvoSampling.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capture
{

namespace uplanetstack
{
TResourceString rsplanetarystackstateisnotsaved{"uplanetstack.rsplanetarystackstateisnotsaved",
                                                "Planetary stack state is not saved."};

// The list is built on the first call and holds pointers, so its entries are the string objects
// themselves and not copies of them.
const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsplanetarystackstateisnotsaved};
    return table;
}
} // namespace uplanetstack

namespace
{

// Marks a cost that could not be computed. The minimum searches start from this value and compare
// with a strict less-than, so an offset with this cost is not chosen.
constexpr double kHuge = std::numeric_limits<double>::max();
// Sum of the squared coefficients of the 1-2-1 smoothing followed by the step-2 Laplacian: the
// energy that white noise of unit variance adds to the sharpness sum.
constexpr double kNoiseEnergy = 2.09375;
// Median of |a - b| of two samples of unit-variance Gaussian noise.
constexpr double kMedianAbsDiff = 0.9538870478206527;

using TLanczosTable = std::array<std::array<float, 6>, 1025>;

// Row i holds the six weights for a position i/1024 of the way from tap 2 to tap 3, the taps lying
// at -2 to +3. The 1025th row stands for a fraction of exactly 1, where the weight has moved to
// tap 3; a fraction that rounds up to 1024 therefore needs no carry into the next sample.
TLanczosTable MakeLanczosTable()
{
    TLanczosTable t{};
    for (int32_t i = 0; i <= 1024; ++i)
    {
        const double f = i / 1024.0;
        double w[6], sum = 0;
        for (int32_t j = 0; j < 6; ++j)
        {
            const double x = (j - 2) - f;
            if (std::fabs(x) < 1e-9)
                w[j] = 1;
            else if (std::fabs(x) >= 3)
                w[j] = 0;
            else
                w[j] = 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
            sum += w[j];
        }
        // Six cut-off Lanczos weights do not add up to exactly one. Dividing by their sum keeps a
        // flat area at its level whatever the fraction.
        for (int32_t j = 0; j < 6; ++j)
            t[i][j] = float(w[j] / sum);
    }
    return t;
}

// The table is filled on the first call and then shared; initialisation of a local static is
// thread-safe in C++, so bands of the pool may ask for it at the same time.
const TLanczosTable& Lanczos()
{
    static const TLanczosTable table = MakeLanczosTable();
    return table;
}

// Round to the nearest integer, ties to even (the default floating-point rounding mode).
inline int32_t RoundEven(double v)
{
    return int32_t(std::nearbyint(v));
}

// Offset of the extremum of the parabola through a, b, c at -1, 0 and +1. With 4, 1, 2 the
// curvature d is 4 and the result 0.5 * (4 - 2) / 4 = 0.25, towards the smaller neighbour c. A
// straight or flat triple has no extremum and gives 0; the clamp keeps the answer within half a
// step of the middle sample.
double Vertex(double a, double b, double c)
{
    const double d = a - 2 * b + c;
    if (std::fabs(d) < 1e-12)
        return 0;
    return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

// Extent of a histogram of pixel counts around c: the walk stops after three empty bins in a row.
double Extent(const std::vector<int32_t>& hist, double c)
{
    // The centre is rounded and clamped to a bin first, so a centre near the rim still starts
    // inside the histogram. Gaps of one or two empty bins are bridged, while a detached spot
    // further out does not widen the disc.
    const int32_t last = int32_t(hist.size()) - 1;
    const int32_t s = std::clamp(RoundEven(c), 0, last);
    int32_t left = s, right = s, gap = 0;
    for (int32_t i = s; i >= 0; --i)
    {
        if (hist[i] >= 1)
        {
            left = i;
            gap = 0;
        }
        else if (++gap >= 3)
            break;
    }
    gap = 0;
    for (int32_t i = s; i <= last; ++i)
    {
        if (hist[i] >= 1)
        {
            right = i;
            gap = 0;
        }
        else if (++gap >= 3)
            break;
    }
    // The longer side counts, so a disc with one dark side keeps its full radius there. The half
    // covers the outer half of the last bin: bins 10 to 20 around 15 give 5 + 0.5, half of the 11
    // bins.
    return std::max(c - left, right - c) + 0.5;
}

// Normalised squared difference of a patch of the image against a patch of the template.
struct TMatchSums
{
    double SI = 0, ST = 0, SII = 0, SIT = 0, STT = 0;
    int64_t N = 0;
    void Add(double i, double t)
    {
        SI += i;
        ST += t;
        SII += i * i;
        SIT += i * t;
        STT += t * t;
        ++N;
    }
    // Mean of ((ST / SI) i - t)^2 over the samples; the largest double when there is nothing to scale.
    double Cost() const
    {
        // Without samples or brightness the scale ST / SI does not exist.
        if (N == 0 || SI <= 0)
            return kHuge;
        // Scaling the image patch to the template's total brightness makes the cost blind to a
        // change of exposure: a patch exactly half as bright gets k = 2 and a cost of 0. Rounding
        // can push the expression just below zero, hence the maximum.
        const double k = ST / SI;
        return std::max(0.0, (k * k * SII - 2 * k * SIT + STT) / double(N));
    }
};

// The 6 x 6 Lanczos taps of every plane of one pixel from its top-left sample; a fixed plane count
// lets the plane loops unroll. Adds to Value (P floats) in the order the per-plane loops use.
template <int32_t P>
inline void Lanczos36(const uint16_t* Corner, int32_t W, const std::array<float, 6>& tx, const std::array<float, 6>& ty,
                      float* Value)
{
    // Each row is first reduced along x, then weighted into Value along y. Value is added to and
    // not cleared, so the caller has to pass zeros.
    for (int32_t j = 0; j < 6; ++j)
    {
        const uint16_t* row = Corner + size_t(j) * W * P;
        float acc[P] = {};
        for (int32_t i = 0; i < 6; ++i)
            for (int32_t p = 0; p < P; ++p)
                acc[p] += tx[i] * float(row[i * P + p]);
        for (int32_t p = 0; p < P; ++p)
            Value[p] += ty[j] * acc[p];
    }
}

// Vector lanes (colour planes, or neighbouring search offsets). Each lane does the same operations
// in the same order as a scalar loop would, so the sums are bit for bit those of one lane at a time.
typedef float TFloat4 __attribute__((vector_size(16)));
typedef uint16_t TWord4 __attribute__((vector_size(8)));
typedef double TDouble2 __attribute__((vector_size(16)));

// The four samples from P: the three planes of one pixel and the first plane of the next.
inline TFloat4 Load4(const uint16_t* P)
{
#if defined(__SSE2__)
    // Widening through integer lanes: the generic conversion goes one sample at a time.
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P));
    // The 16-bit samples are interleaved with zeros into 32-bit integers. They stay non-negative
    // there, so the signed conversion to float is exact.
    return TFloat4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(w, _mm_setzero_si128())));
#else
    TWord4 w;
    // P is aligned for 16-bit samples only; copying the bytes avoids reading it through a pointer
    // to a more strictly aligned vector.
    std::memcpy(&w, P, sizeof(w));
    return __builtin_convertvector(w, TFloat4);
#endif
}

// Four floats from P as doubles: the first two in Lo, the last two in Hi.
inline void Widen4(const float* P, TDouble2& Lo, TDouble2& Hi)
{
#if defined(__SSE2__)
    const __m128 v = _mm_loadu_ps(P);
    Lo = TDouble2(_mm_cvtps_pd(v));
    // The conversion takes the two low floats, so the high pair is moved down first.
    Hi = TDouble2(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
#else
    Lo = TDouble2{P[0], P[1]};
    Hi = TDouble2{P[2], P[3]};
#endif
}

inline TFloat4 Min4(TFloat4 a, TFloat4 b)
{
    // The comparison and the choice work lane by lane, with the operands in the order std::min
    // uses, so ties come out as in the scalar code.
    return b < a ? b : a;
}

inline TFloat4 Max4(TFloat4 a, TFloat4 b)
{
    return a < b ? b : a;
}

// Lanczos36<3> on three-plane pixels with the planes in vector lanes, clamped like the scalar path
// to the four nearest samples N0 (top left) .. N1 + 3; Value gets the three clamped values. Reads
// one sample past the last tap of each row, so the caller keeps that inside the frame.
inline void Lanczos36Rgb(const uint16_t* Corner, int32_t W, const std::array<float, 6>& tx,
                         const std::array<float, 6>& ty, const uint16_t* N0, const uint16_t* N1, float* Value)
{
    // The fourth lane carries the first plane of the next pixel through the whole sum. It is
    // worked along with the others and dropped at the end.
    TFloat4 value = {0, 0, 0, 0};
    for (int32_t j = 0; j < 6; ++j)
    {
        const uint16_t* row = Corner + size_t(j) * W * 3;
        TFloat4 acc = {0, 0, 0, 0};
        for (int32_t i = 0; i < 6; ++i)
            acc += tx[i] * Load4(row + 3 * i);
        value += ty[j] * acc;
    }
    const TFloat4 a = Load4(N0), b = Load4(N0 + 3), c = Load4(N1), d = Load4(N1 + 3);
    const TFloat4 lo = Min4(Min4(a, b), Min4(c, d)), hi = Max4(Max4(a, b), Max4(c, d));
    // std::clamp: lo when below, hi when above, else the value itself.
    value = value < lo ? lo : (hi < value ? hi : value);
    Value[0] = value[0];
    Value[1] = value[1];
    Value[2] = value[2];
}

// The 1024th nearest to v in [0, 1], ties to even, like RoundEven(v * 1024) without a library call:
// adding and taking away 2^52 rounds a value below 2^52 in the current rounding mode.
inline int32_t Phase(double v)
{
    constexpr double big = 0x1p52;
    // The sum has to be rounded to a double before big is taken away again. Merging the two
    // operations, as relaxed floating-point settings allow, would undo the rounding and leave
    // plain truncation.
    const double t = v * 1024 + big;
    return int32_t(t - big);
}

} // namespace

// Runs body over the inclusive range first to last, in chunks. The callers use the results
// straight after Run, and body may get the whole range in one call on the calling thread, so its
// result must not depend on how the range is cut. For example, 1000 rows on 8 threads give chunks
// of (1000 + 31) / 32 = 32 rows unless minChunk is larger.
void TPlanetBandPool::Run(int32_t first, int32_t last, int32_t minChunk, const TBody& body) const
{
    if (last < first)
        return;
    const int32_t n = last - first + 1, threads = FThreads;
    // Four chunks per thread: a worker slowed by the machine's other load holds up little.
    const int32_t chunk = std::max({1, minChunk, (n + 4 * threads - 1) / (4 * threads)});
    if (threads <= 1 || chunk >= n)
        return body(first, last);
    platform::ParallelChunks(first, last, chunk, threads,
                             [&body](int64_t lo, int64_t hi) { body(int32_t(lo), int32_t(hi)); });
}

namespace
{

// Rows of width W per chunk for the light per-pixel loops: about half a million samples, so that a
// small frame stays on the calling thread and wakes no worker.
int32_t RowChunk(int32_t W)
{
    // A width of 1920 gives 524288 / 1920 = 273 rows per chunk. Very wide rows still go out at
    // least 8 at a time.
    return std::max(8, (1 << 19) / std::max(1, W));
}

// (2 g[x] + g[x - 1] + g[x + 1]) / 4 along rows, then along columns, neighbours clamped; rows in
// bands of the pool, every output sample its own.
void Smooth121(TPlanetBandPool& Pool, const std::vector<float>& in, std::vector<float>& out, std::vector<float>& tmp,
               int32_t w, int32_t h)
{
    // Both buffers are only sized here, as the two passes overwrite each sample. They must be
    // different vectors from in and from each other.
    tmp.resize(size_t(w) * h);
    out.resize(size_t(w) * h);
    Pool.Run(0, h - 1, RowChunk(w),
             [&](int32_t from, int32_t to)
             {
                 for (int32_t y = from; y <= to; ++y)
                 {
                     const float* row = &in[size_t(y) * w];
                     for (int32_t x = 0; x < w; ++x)
                         tmp[size_t(y) * w + x] =
                             (2 * row[x] + row[std::max(0, x - 1)] + row[std::min(w - 1, x + 1)]) / 4;
                 }
             });
    // A separate run, since row y needs the finished rows y - 1 and y + 1 of tmp, which may belong
    // to another band of the first pass.
    Pool.Run(0, h - 1, RowChunk(w),
             [&](int32_t from, int32_t to)
             {
                 for (int32_t y = from; y <= to; ++y)
                 {
                     const float* up = &tmp[size_t(std::max(0, y - 1)) * w];
                     const float* mid = &tmp[size_t(y) * w];
                     const float* down = &tmp[size_t(std::min(h - 1, y + 1)) * w];
                     for (int32_t x = 0; x < w; ++x)
                         out[size_t(y) * w + x] = (2 * mid[x] + up[x] + down[x]) / 4;
                 }
             });
}

} // namespace

// Row for a fraction of i/1024; an index outside 0 to 1024 takes the nearest end row instead of
// reading past the table.
const std::array<float, 6>& LanczosRow(int32_t i)
{
    return Lanczos()[std::clamp(i, 0, 1024)];
}

// Returns the value that the best Percent of Values[0..High] reach, rounding their number up. With
// 100 values and 30 percent, k = 2999 / 100 = 29 and the rank is 70 in ascending order, so ranks
// 70 to 99, thirty values, pass. With 10 values and 25 percent three pass. An empty list gives -1,
// which a non-negative quality passes.
float PercentileThreshold(float* Values, int32_t High, int32_t Percent)
{
    if (High < 0)
        return -1;
    Percent = std::clamp(Percent, 1, 100);
    const int32_t n = High + 1;
    const int32_t k = (n * Percent - 1) / 100;
    const int32_t rank = std::clamp(n - 1 - k, 0, n - 1);
    std::vector<float> scratch;
    return framework::SelectRank(Values, Values + n, size_t(rank), scratch);
}

// Fills the grey buffer: the mean of the planes for three-plane frames, otherwise the first plane.
// It also keeps a pointer to Frame, which SetReference reads later, so the frame must outlive that
// call. Pixels has to hold Width * Height * Planes samples. An empty frame returns false and
// leaves the previous grey picture in place.
bool TPlanetStacker::MakeGrey(const TQVFrame& Frame)
{
    const int64_t n = int64_t(Frame.Width) * Frame.Height;
    if (n <= 0)
        return false;
    if (FGrey.size() != size_t(n))
        FGrey.resize(size_t(n));
    const uint16_t* s = Frame.Pixels.data();
    const int32_t planes = Frame.Planes, W = Frame.Width;
    float* grey = FGrey.data();
    // Rows in bands: every pixel is its own.
    FPool->Run(0, Frame.Height - 1, RowChunk(W),
               [&](int32_t from, int32_t to)
               {
                   const int64_t first = int64_t(from) * W, end = int64_t(to + 1) * W;
                   if (planes == 3)
                       for (int64_t i = first; i < end; ++i)
                           grey[i] = (float(s[3 * i]) + float(s[3 * i + 1]) + float(s[3 * i + 2])) / 3.0f;
                   else
                       for (int64_t i = first; i < end; ++i)
                           grey[i] = s[i * planes];
               });
    FGreyW = Frame.Width;
    FGreyH = Frame.Height;
    FGreyMax = Frame.MaxValue;
    FCurrent = &Frame;
    return true;
}

// Takes the sky level from the frame's border and the disc level from the brightest block, then
// measures the pixels above a threshold between the two. It needs the grey buffer of MakeGrey.
// Disc is written only on success.
bool TPlanetStacker::FindDisc(TPlanetDisc& Disc) const
{
    const int32_t W = FGreyW, H = FGreyH;
    if (W < 16 || H < 16)
        return false;
    const float* g = FGrey.data();
    double border = 0;
    for (int32_t x = 0; x < W; ++x)
        border += g[x] + g[size_t(H - 1) * W + x];
    for (int32_t y = 0; y < H; ++y)
        border += g[size_t(y) * W] + g[size_t(y) * W + W - 1];
    // The corners enter twice, once in a row and once in a column, which matches the divisor of 2W
    // + 2H.
    const double B = border / (2.0 * W + 2.0 * H);
    // The brightest 4 x 4 block, in bands of block rows: each block sums its own 16 samples, and
    // the maximum does not depend on the order of the bands.
    std::mutex merge;
    double P = -kHuge;
    FPool->Run(0, H / 4 - 1, RowChunk(4 * W),
               [&](int32_t from, int32_t to)
               {
                   double bandMax = -kHuge;
                   for (int32_t by = 4 * from; by <= 4 * to; by += 4)
                       for (int32_t bx = 0; bx + 4 <= W; bx += 4)
                       {
                           // Averaging 16 samples keeps a single hot pixel from setting the peak,
                           // as it counts for only a sixteenth of its height.
                           double s = 0;
                           for (int32_t y = by; y < by + 4; ++y)
                               for (int32_t x = bx; x < bx + 4; ++x)
                                   s += g[size_t(y) * W + x];
                           bandMax = std::max(bandMax, s / 16);
                       }
                   std::lock_guard<std::mutex> lock(merge);
                   P = std::max(P, bandMax);
               });
    // A contrast below 2 percent of full scale is taken as no disc: at a maximum of 65535 the peak
    // must stand about 1311 above the border.
    if (P - B < 0.02 * FGreyMax)
        return false;
    // The threshold lies a quarter of the way up from sky to peak: with 1000 and 41000 it is
    // 11000. A low cut keeps the dimmer rim of the disc.
    const double T = B + 0.25 * (P - B);
    std::vector<int32_t> cols(W, 0), rows(H, 0);
    // The pixels above the threshold, in bands of rows. The coordinate sums add whole numbers far
    // below 2^53, so they are exact whatever the order the bands are merged in.
    int64_t count = 0;
    double sx = 0, sy = 0;
    FPool->Run(0, H - 1, RowChunk(W),
               [&](int32_t from, int32_t to)
               {
                   // Bands share columns, so each counts into its own copy and adds it under the
                   // lock. A row belongs to one band, which is why rows is written directly below.
                   std::vector<int32_t> bandCols(W, 0);
                   int64_t bandCount = 0;
                   double bandX = 0, bandY = 0;
                   for (int32_t y = from; y <= to; ++y)
                   {
                       int32_t inRow = 0;
                       for (int32_t x = 0; x < W; ++x)
                           if (g[size_t(y) * W + x] >= T)
                           {
                               ++inRow;
                               bandX += x;
                               ++bandCols[x];
                           }
                       rows[y] = inRow;
                       bandCount += inRow;
                       bandY += double(y) * inRow;
                   }
                   std::lock_guard<std::mutex> lock(merge);
                   count += bandCount;
                   sx += bandX;
                   sy += bandY;
                   for (int32_t x = 0; x < W; ++x)
                       cols[x] += bandCols[x];
               });
    if (count < 16)
        return false;
    // The centre is the mean position of the counted pixels without weighting by brightness, so
    // bright markings on the disc do not pull it.
    Disc.X = sx / double(count);
    Disc.Y = sy / double(count);
    Disc.RX = Extent(cols, Disc.X);
    Disc.RY = Extent(rows, Disc.Y);
    Disc.Threshold = T;
    return true;
}

// Grades sharpness as the mean squared step-2 Laplacian of the smoothed disc, less the share of
// noise, over the squared mean brightness. It works on a box around the disc, and a box under 8
// samples in width or height grades 0. It also sets FNoiseVar, which LocalQualityOf subtracts
// later, so it has to run on a frame before the local selection.
double TPlanetStacker::Quality(const TPlanetDisc& d)
{
    const int32_t W = FGreyW, H = FGreyH;
    // The box reaches 1.2 radii plus 3 samples from the centre, so the limb lies inside it with
    // room for the Laplacian, and is then cut at the frame.
    const int32_t x0 = std::max(0, int32_t(d.X - 1.2 * d.RX - 3)), x1 = std::min(W - 1, int32_t(d.X + 1.2 * d.RX + 3));
    const int32_t y0 = std::max(0, int32_t(d.Y - 1.2 * d.RY - 3)), y1 = std::min(H - 1, int32_t(d.Y + 1.2 * d.RY + 3));
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    if (bw < 8 || bh < 8)
        return 0;
    std::vector<float>& box = FBox;
    std::vector<float>& S = FBoxSmooth;
    box.resize(size_t(bw) * bh);
    for (int32_t y = 0; y < bh; ++y)
        std::memcpy(&box[size_t(y) * bw], &FGrey[size_t(y0 + y) * W + x0], sizeof(float) * bw);
    Smooth121(*FPool, box, S, FScratch, bw, bh);
    const float T = float(d.Threshold);
    // Noise from the differences of horizontal neighbours on the disc, at most about 40,000 of them.
    const int64_t total = int64_t(bw) * bh;
    // A box of 400 x 400 has 160000 samples and gives a step of 4, so 40000 positions are looked
    // at.
    const int64_t step = std::max<int64_t>(1, total / 40000);
    std::vector<float> diffs;
    for (int64_t k = 0; k < total - 1; k += step)
    {
        const int32_t x = int32_t(k % bw), y = int32_t(k / bw);
        // The right neighbour of the last column would be the first sample of the next row.
        if (x == bw - 1)
            continue;
        const float a = box[size_t(y) * bw + x], b = box[size_t(y) * bw + x + 1];
        if (a >= T && b >= T)
            diffs.push_back(std::fabs(a - b));
    }
    if (diffs.size() >= 21)
    {
        // The median ignores the few large differences at real edges, so detail on the disc hardly
        // raises the noise estimate. Under 21 differences the noise is taken as zero.
        const double sigma =
            framework::SelectUpperMedian(diffs.data(), diffs.data() + diffs.size(), 0.0f) / kMedianAbsDiff;
        FNoiseVar = sigma * sigma;
    }
    else
        FNoiseVar = 0;
    double sumL2 = 0, sumS = 0;
    int64_t m = 0;
    // The Laplacian reaches two samples to each side, hence the margin of two.
    for (int32_t y = 2; y <= bh - 3; ++y)
        for (int32_t x = 2; x <= bw - 3; ++x)
        {
            if (box[size_t(y) * bw + x] < T)
                continue;
            const size_t i = size_t(y) * bw + x;
            const double L = 4.0 * S[i] - S[i - 2] - S[i + 2] - S[i - 2 * size_t(bw)] - S[i + 2 * size_t(bw)];
            sumL2 += L * L;
            sumS += S[i];
            ++m;
        }
    if (m == 0 || sumS <= 0)
        return 0;
    // On a soft, noisy disc the expected noise energy can exceed the measured sum; the result is
    // then 0 and not negative.
    const double e = std::max(0.0f, float(sumL2 / double(m) - kNoiseEnergy * FNoiseVar));
    const double mean = sumS / double(m);
    // Dividing by the squared mean removes the exposure: doubling the samples makes both e and
    // mean * mean four times as large.
    return e / (mean * mean);
}

// Quality that the best bestPercent of the recent frames reach. Below kMinRing frames it returns
// -1, which lets a non-negative quality through. With 50 entries and 20 percent, k = 999 / 100 = 9
// and the entry at index 40 is returned, leaving ten at or above it.
float TPlanetStacker::RingThreshold(int32_t bestPercent) const
{
    if (FQualityCount < kMinRing)
        return -1;
    const int32_t n = std::min(FQualityCount, kRingSize);
    // Sorting a copy leaves the ring in its order of arrival; where the oldest entry sits does not
    // matter for the threshold.
    std::vector<float> sorted(FQualityRing.begin(), FQualityRing.begin() + n);
    std::sort(sorted.begin(), sorted.end());
    const int32_t k = (n * bestPercent - 1) / 100;
    if (k >= n)
        return sorted[0];
    return sorted[std::max(0, std::min(n - 1, n - k - 1))];
}

// Makes the frame last given to MakeGrey the reference. It fixes the crop around the disc, copies
// the template from the grey buffer, clears the sums and lays the grid of points. The sums start
// from zero, so whatever had been stacked before is lost.
void TPlanetStacker::SetReference(const TPlanetDisc& Disc)
{
    const TQVFrame& f = *FCurrent;
    FRefWidth = f.Width;
    FRefHeight = f.Height;
    FRefPlanes = f.Planes;
    FRefMax = f.MaxValue < 2 ? 1 : f.MaxValue;
    FDiscX = Disc.X;
    FDiscY = Disc.Y;
    FDiscRX = Disc.RX;
    FDiscRY = Disc.RY;
    auto cropSide = [](int32_t side, double r)
    {
        // Sides are even so that half a side is a whole number. The crop spans about 3.2 radii
        // plus 8, at least 64 where the frame allows: a radius of 100 gives 328, a radius of 10
        // gives 64, and a radius of 700 in a 1920 frame gives the full 1920.
        const int32_t e = side & ~1;
        const int32_t c = int32_t(std::ceil(3.2 * r + 8)) & ~1;
        return std::min(e, std::max(std::min(64, e), c));
    };
    FCropW = cropSide(FRefWidth, FDiscRX);
    FCropH = cropSide(FRefHeight, FDiscRY);
    // The clamp keeps the crop inside the frame even when the disc stands near an edge, so the
    // template copy below needs no bounds tests.
    FCropX = std::clamp(RoundEven(FDiscX), FCropW / 2, FRefWidth - FCropW / 2);
    FCropY = std::clamp(RoundEven(FDiscY), FCropH / 2, FRefHeight - FCropH / 2);
    // Remembers how far the clamp moved the crop away from the disc. In a frame 640 wide with a
    // crop of 328, a disc at 100 gets its crop centre at 164 and an offset of 64; for a later disc
    // at 103, TemplateMatch starts its search at 167.
    FCropDX = FCropX - RoundEven(FDiscX);
    FCropDY = FCropY - RoundEven(FDiscY);
    FTemplate.resize(size_t(FCropW) * FCropH);
    for (int32_t y = 0; y < FCropH; ++y)
        for (int32_t x = 0; x < FCropW; ++x)
            FTemplate[size_t(y) * FCropW + x] =
                FGrey[size_t(FCropY - FCropH / 2 + y) * FGreyW + (FCropX - FCropW / 2 + x)];
    // The sums have an entry per plane, the weights one per pixel, since the planes of a pixel
    // share the same weight.
    FSum.assign(size_t(FCropW) * FCropH * FRefPlanes, 0.0);
    FWeight.assign(size_t(FCropW) * FCropH, 0.0f);
    FStackedCount = 0;
    FRefInfo.SetSize(1, 1, 1);
    FRefInfo.AssignInfo(f);
    // BuildGrid compares the template with this threshold, so both must be in place before it is
    // called.
    FRefThreshold = FCandThreshold;
    int32_t pointSize;
    {
        // The lock is held just for reading the setting, not while the grid is built.
        std::lock_guard<std::mutex> g(FFrameLock);
        pointSize = FSettings.PointSize;
    }
    BuildGrid(pointSize);
    FRefSet = true;
}

// Finds the crop centre in the current frame to a fraction of a pixel, starting from the measured
// disc. x and y are the centre of the crop, which differs from the disc centre when the reference
// crop was clamped. They are written only when the result is true.
bool TPlanetStacker::TemplateMatch(const TPlanetDisc& Disc, double& x, double& y) const
{
    const int32_t px = RoundEven(Disc.X) + FCropDX, py = RoundEven(Disc.Y) + FCropDY;
    // Larger crops are sampled more thinly to bound the work: a crop of 328 is read at every
    // second row and column, one of 640 at every fifth.
    const int32_t s = std::max(1, std::max(FCropW, FCropH) / 128);
    const int32_t W = FGreyW, H = FGreyH;
    double cost[9][9];
    // The 81 offsets are independent: they are handed out in small chunks of the flat index.
    FPool->Run(0, 80, 2,
               [&](int32_t from, int32_t to)
               {
                   for (int32_t k = from; k <= to; ++k)
                   {
                       const int32_t dy = k / 9 - 4, dx = k % 9 - 4;
                       TMatchSums m;
                       const int32_t ox = px + dx - FCropW / 2, oy = py + dy - FCropH / 2;
                       // The template columns whose image column lies inside the frame, on the sampling grid.
                       int32_t tx0 = std::max(0, -ox);
                       // Rounds the first column up to the sampling grid: with s = 2 and ox = -3,
                       // column 3 becomes 4. Offsets that hang over the left edge thus use the
                       // same template columns as the others, so their costs stay comparable.
                       tx0 = (tx0 + s - 1) / s * s;
                       const int32_t tx1 = std::min(FCropW, W - ox); // exclusive
                       for (int32_t ty = 0; ty < FCropH; ty += s)
                       {
                           const int32_t iy = oy + ty;
                           if (iy < 0 || iy >= H)
                               continue;
                           const float* row = FGrey.data() + size_t(iy) * W + ox;
                           const float* trow = FTemplate.data() + size_t(ty) * FCropW;
                           double si = 0, st = 0, sii = 0, sit = 0, stt = 0;
                           int64_t n = 0;
                           for (int32_t tx = tx0; tx < tx1; tx += s)
                           {
                               const double i = row[tx], t = trow[tx];
                               si += i;
                               st += t;
                               sii += i * i;
                               sit += i * t;
                               stt += t * t;
                               ++n;
                           }
                           m.SI += si;
                           m.ST += st;
                           m.SII += sii;
                           m.SIT += sit;
                           m.STT += stt;
                           m.N += n;
                       }
                       cost[dy + 4][dx + 4] = m.Cost();
                   }
               });
    int32_t bx = 0, by = 0;
    double best = kHuge;
    bool found = false;
    // The outermost ring of the 9 x 9 costs is not a candidate. It is there so that the best
    // offset has a neighbour on either side for the parabola.
    for (int32_t dy = -3; dy <= 3; ++dy)
        for (int32_t dx = -3; dx <= 3; ++dx)
            if (cost[dy + 4][dx + 4] < best)
            {
                best = cost[dy + 4][dx + 4];
                bx = dx;
                by = dy;
                found = true;
            }
    if (!found)
        return false;
    const double c = cost[by + 4][bx + 4];
    x = px + bx + Vertex(cost[by + 4][bx + 3], c, cost[by + 4][bx + 5]);
    y = py + by + Vertex(cost[by + 3][bx + 4], c, cost[by + 5][bx + 4]);
    return true;
}

// Lays overlapping square patches over the template and marks those worth aligning. The counts are
// cleared first, so a return without a grid makes LocalAlign do nothing and AddAt use the single
// frame shift.
void TPlanetStacker::BuildGrid(int32_t pointSize)
{
    FPointsX = FPointsY = 0;
    FUsablePoints = 0;
    FPointSize = FPointStep = FSearchRadius = 0;
    // The crop must hold two patches side by side. With half-overlapping patches this gives at
    // least three points along each axis, so the interpolation finds a next point to the right and
    // below.
    if (pointSize < 16 || 2 * int64_t(pointSize) > std::min(FCropW, FCropH))
        return;
    // An even size makes the step exactly half a patch. A setting of 50 gives a step of 25 and a
    // radius of 6, and a crop of 328 then holds (328 - 50) / 25 + 1 = 12 points, the last one
    // ending at 325.
    FPointSize = pointSize & ~1;
    FPointStep = FPointSize / 2;
    FSearchRadius = FPointSize / 8 < 3 ? 3 : FPointSize / 8;
    FPointsX = (FCropW - FPointSize) / FPointStep + 1;
    FPointsY = (FCropH - FPointSize) / FPointStep + 1;
    const size_t n = size_t(FPointsX) * FPointsY;
    FPointUsable.assign(n, 0);
    FShiftValid.assign(n, 0);
    FShiftX.assign(n, 0);
    FShiftY.assign(n, 0);
    FLocalQuality.assign(n, -1);
    FPointWeight.assign(n, 1);
    // Figures of an earlier grid belong to other points. LocalSelection allocates the history
    // again when its size does not fit.
    FPointHistory.clear();
    FPointHistoryCount = 0;
    int32_t usable = 0;
    const int64_t area = int64_t(FPointSize) * FPointSize;
    for (int32_t j = 0; j < FPointsY; ++j)
        for (int32_t i = 0; i < FPointsX; ++i)
        {
            int64_t onDisc = 0;
            double sum = 0, sum2 = 0;
            for (int32_t y = 0; y < FPointSize; ++y)
                for (int32_t x = 0; x < FPointSize; ++x)
                {
                    const double v = FTemplate[size_t(j * FPointStep + y) * FCropW + i * FPointStep + x];
                    onDisc += v >= FRefThreshold;
                    sum += v;
                    sum2 += v * v;
                }
            const double mean = sum / double(area);
            const double sd = std::sqrt(std::max(0.0f, float(sum2 / double(area) - mean * mean)));
            // A usable patch lies at least 95 percent on the disc, 2375 of 2500 samples for a size
            // of 50, and varies by at least 0.3 percent of its mean. A patch on the limb would
            // follow the outline, and a flat one has no distinct best position.
            if (double(onDisc) >= 0.95 * double(area) && mean > 0 && sd >= 0.003 * mean)
            {
                FPointUsable[i + size_t(j) * FPointsX] = 1;
                ++usable;
            }
        }
    FUsablePoints = usable;
    // With no usable point the grid counts as absent, and the later steps test the point counts.
    if (usable == 0)
        FPointsX = FPointsY = 0;
}

// Measures for each usable point how far its patch lies from where the frame shift x, y puts it,
// replaces outliers and fills the gaps. It needs the grey buffer of the same frame. FLocalDone
// tells AddAt whether the shifts may be used.
void TPlanetStacker::LocalAlign(double x, double y)
{
    FLocalDone = false;
    if (FPointsX * FPointsY == 0)
        return;
    // Patches are compared at whole pixels around the rounded position. The rounded-off part is
    // kept and subtracted again below: for x = 100.3 a patch found 1.1 beyond the rounded origin
    // gets a shift of 0.8.
    FOriginX = RoundEven(x) - FCropW / 2;
    FOriginY = RoundEven(y) - FCropH / 2;
    FFracX = x - std::nearbyint(x);
    FFracY = y - std::nearbyint(y);
    const int32_t n = FPointsX * FPointsY, R = FSearchRadius, ps = FPointSize;
    const int32_t W = FGreyW, H = FGreyH;
    const int32_t s = std::max(2, ps / 16);
    FPool->Run(0, n - 1, 4,
               [&](int32_t from, int32_t to)
               {
                   // Costs cover one offset more than the search radius on each side, as
                   // neighbours for the parabola: a radius of 6 gives 15 x 15 costs.
                   const int32_t side = 2 * R + 3;
                   std::vector<double> cost(size_t(side) * side);
                   for (int32_t p = from; p <= to; ++p)
                   {
                       FShiftValid[p] = 0;
                       FShiftX[p] = FShiftY[p] = 0;
                       if (!FPointUsable[p])
                           continue;
                       const int32_t ax = (p % FPointsX) * FPointStep, ay = (p / FPointsX) * FPointStep;
                       const int32_t fx = ax + FOriginX, fy = ay + FOriginY;
                       // The patch has to stay inside the frame at the outermost offsets, so the
                       // sampling loops need no tests; the four-wide reads end within the same
                       // limit. A point that fails this has no shift yet and is filled from its
                       // neighbours.
                       if (fx - R - 1 < 0 || fy - R - 1 < 0 || fx + ps + R + 1 > W || fy + ps + R + 1 > H)
                           continue;
                       TMatchSums tsums;
                       for (int32_t ty = 0; ty < ps; ty += s)
                       {
                           const float* trow = &FTemplate[size_t(ay + ty) * FCropW + ax];
                           for (int32_t tx = 0; tx < ps; tx += s)
                               tsums.Add(trow[tx], trow[tx]);
                       }
                       // Only the template's own sums and the sample count are kept; the image
                       // sums are put in for each offset.
                       tsums.SI = tsums.SII = tsums.SIT = 0;
                       // Four neighbouring offsets at a time, one per vector lane; the last group
                       // is moved back to end at the last offset and works some of them twice.
                       for (int32_t dy = -(R + 1); dy <= R + 1; ++dy)
                           for (int32_t dx0 = -(R + 1);; dx0 += 4)
                           {
                               // For a radius of 6 the groups start at -7, -3, 1 and 4. The last
                               // would start at 5 and run past offset 7, so it moves back, and
                               // offset 4 is written twice with the same value.
                               dx0 = std::min(dx0, R + 1 - 3);
                               // Every offset samples the whole patch: the template's own sums
                               // are the same for all of them and come from tsums.
                               // Lanes 0, 1 and lanes 2, 3 in two register pairs of doubles.
                               TDouble2 si0 = {0, 0}, sii0 = si0, sit0 = si0, si1 = si0, sii1 = si0, sit1 = si0;
                               for (int32_t ty = 0; ty < ps; ty += s)
                               {
                                   const float* row = &FGrey[size_t(fy + dy + ty) * W + fx + dx0];
                                   const float* trow = &FTemplate[size_t(ay + ty) * FCropW + ax];
                                   for (int32_t tx = 0; tx < ps; tx += s)
                                   {
                                       TDouble2 i0, i1;
                                       Widen4(row + tx, i0, i1);
                                       const double t = trow[tx];
                                       si0 += i0;
                                       sii0 += i0 * i0;
                                       sit0 += i0 * t;
                                       si1 += i1;
                                       sii1 += i1 * i1;
                                       sit1 += i1 * t;
                                   }
                               }
                               const double si[4] = {si0[0], si0[1], si1[0], si1[1]};
                               const double sii[4] = {sii0[0], sii0[1], sii1[0], sii1[1]};
                               const double sit[4] = {sit0[0], sit0[1], sit1[0], sit1[1]};
                               for (int32_t k = 0; k < 4; ++k)
                               {
                                   TMatchSums m = tsums;
                                   m.SI = si[k];
                                   m.SII = sii[k];
                                   m.SIT = sit[k];
                                   cost[size_t(dy + R + 1) * side + dx0 + k + R + 1] = m.Cost();
                               }
                               if (dx0 == R + 1 - 3)
                                   break;
                           }
                       auto at = [&](int32_t dx, int32_t dy) { return cost[size_t(dy + R + 1) * side + dx + R + 1]; };
                       double best = kHuge;
                       int32_t bx = 0, by = 0;
                       bool found = false;
                       for (int32_t dy = -R; dy <= R; ++dy)
                           for (int32_t dx = -R; dx <= R; ++dx)
                               if (at(dx, dy) < best)
                               {
                                   best = at(dx, dy);
                                   bx = dx;
                                   by = dy;
                                   found = true;
                               }
                       // A minimum on the rim of the search range may just be the slope towards a
                       // better position outside it, so it is not trusted.
                       if (!found || std::abs(bx) == R || std::abs(by) == R)
                           continue;
                       // The costs must curve upwards along x and, below, along y. On a flat or
                       // ridge-like surface the position would be arbitrary. The negated test also
                       // rejects a value that is not a number.
                       const double dxx = at(bx - 1, by) - 2 * best + at(bx + 1, by);
                       if (!(dxx > 0))
                           continue;
                       const double dyy = at(bx, by - 1) - 2 * best + at(bx, by + 1);
                       if (!(dyy > 0))
                           continue;
                       const double ox = std::clamp(0.5 * (at(bx - 1, by) - at(bx + 1, by)) / dxx, -0.5, 0.5);
                       const double oy = std::clamp(0.5 * (at(bx, by - 1) - at(bx, by + 1)) / dyy, -0.5, 0.5);
                       FShiftX[p] = float(bx + ox - FFracX);
                       FShiftY[p] = float(by + oy - FFracY);
                       FShiftValid[p] = 1;
                   }
               });
    // Outliers: a shift far from the median of its valid neighbours takes that median.
    const std::vector<float> sx = FShiftX, sy = FShiftY;
    // The outlier test reads these copies, so a replaced shift does not affect the verdict on the
    // points after it.
    const std::vector<uint8_t> valid = FShiftValid;
    auto neighbours = [&](int32_t p, auto&& visit)
    {
        const int32_t i = p % FPointsX, j = p / FPointsX;
        for (int32_t dj = -1; dj <= 1; ++dj)
            for (int32_t di = -1; di <= 1; ++di)
            {
                const int32_t ii = i + di, jj = j + dj;
                if ((di || dj) && ii >= 0 && jj >= 0 && ii < FPointsX && jj < FPointsY)
                    visit(ii + jj * FPointsX);
            }
    };
    std::vector<float> nx, ny;
    for (int32_t p = 0; p < n; ++p)
    {
        if (!valid[p])
            continue;
        nx.clear();
        ny.clear();
        neighbours(p,
                   [&](int32_t q)
                   {
                       if (valid[q])
                       {
                           nx.push_back(sx[q]);
                           ny.push_back(sy[q]);
                       }
                   });
        // Under three valid neighbours a median says little, so the measured shift stands.
        if (nx.size() < 3)
            continue;
        const float mx = framework::SelectUpperMedian(nx.data(), nx.data() + nx.size(), 0.0f);
        const float my = framework::SelectUpperMedian(ny.data(), ny.data() + ny.size(), 0.0f);
        // More than 1.5 pixels from the neighbours' medians is taken as a false match, since the
        // distortion by the air changes smoothly from point to point.
        if (std::hypot(double(sx[p]) - mx, double(sy[p]) - my) > 1.5)
        {
            FShiftX[p] = mx;
            FShiftY[p] = my;
        }
    }
    // Counted before the filling, so the statistics and FAlignedPoints cover measured points and
    // not the borrowed shifts.
    int32_t aligned = 0;
    double sum = 0;
    for (int32_t p = 0; p < n; ++p)
        if (FShiftValid[p])
        {
            sum += std::hypot(double(FShiftX[p]), double(FShiftY[p]));
            ++aligned;
        }
    FShiftSum = FShiftSum.load() + sum;
    FShiftSamples += aligned;
    // Filling: points without a shift take the mean of their neighbours that have one.
    const int32_t passes = std::max(FPointsX, FPointsY);
    // A pass extends the filled area by one point in all directions, so as many passes as the
    // longer side has points reach the whole grid from a single valid point.
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        // Points filled in this pass do not serve as sources until the next one, so the result
        // does not depend on the scan order.
        const std::vector<uint8_t> snap = FShiftValid;
        bool filled = false;
        for (int32_t p = 0; p < n; ++p)
        {
            if (snap[p])
                continue;
            double ax = 0, ay = 0;
            int32_t c = 0;
            neighbours(p,
                       [&](int32_t q)
                       {
                           if (snap[q])
                           {
                               ax += FShiftX[q];
                               ay += FShiftY[q];
                               ++c;
                           }
                       });
            if (c > 0)
            {
                FShiftX[p] = float(ax / c);
                FShiftY[p] = float(ay / c);
                FShiftValid[p] = 1;
                filled = true;
            }
        }
        if (!filled)
            break;
    }
    // Without a single measured point the shifts are all zero, and AddAt takes its faster path
    // with one shift for the frame.
    FLocalDone = aligned > 0;
    FAlignedPoints = aligned;
}

TPlanetStacker::TGridPos TPlanetStacker::GridPos(double v, int32_t count) const
{
    // Point i has its centre at i * step + size / 2. With size 50 and step 25, crop column 110
    // gives (110 - 25) / 25 = 3.4, cell 3 and fraction 0.4. Before the first and beyond the last
    // centre the value of the edge point holds.
    const double g = std::clamp((v - FPointSize * 0.5) / FPointStep, 0.0, double(count - 1));
    TGridPos pos;
    // The cell is at most count - 2 so that its right or lower neighbour exists. The last centre
    // is then reached with a fraction of 1.
    pos.I = std::max(0, std::min(int32_t(g), count - 2));
    pos.F = g - pos.I;
    return pos;
}

inline float TPlanetStacker::Interpolate(const std::vector<float>& grid, const TGridPos& col, const TGridPos& row) const
{
    if (FPointsX == 1)
        return grid[0];
    const double fx = col.F, fy = row.F;
    const size_t k = size_t(col.I) + size_t(row.I) * FPointsX;
    return float(framework::BilinearBlend(grid[k], grid[k + 1], grid[k + FPointsX], grid[k + FPointsX + 1], fx, fy));
}

// Smooths the crop area of the current frame, with a margin, and grades each point on it. It
// starts from the whole-pixel origin and the shifts that LocalAlign left for this frame.
void TPlanetStacker::LocalQuality()
{
    // The margin has room for a patch moved by the search radius and for the two samples the
    // Laplacian reaches beyond it.
    const int32_t g = FSearchRadius + 4;
    const int32_t bw = FCropW + 2 * g, bh = FCropH + 2 * g;
    const int32_t W = FGreyW, H = FGreyH;
    // Quality uses the same scratch buffer for its smoothing, so its contents do not last from one
    // step to the next.
    std::vector<float>& raw = FScratch;
    raw.resize(size_t(bw) * bh);
    // Every sample of both smoothing passes and every point's figure is its own: bands of rows,
    // then chunks of points.
    FPool->Run(0, bh - 1, RowChunk(bw),
               [&](int32_t from, int32_t to)
               {
                   for (int32_t y = from; y <= to; ++y)
                   {
                       // Where the margin hangs over the frame, the edge row is repeated. Columns
                       // are held between 1 and W - 2 so that both neighbours exist.
                       const float* row = &FGrey[size_t(std::clamp(FOriginY - g + y, 0, H - 1)) * W];
                       for (int32_t x = 0; x < bw; ++x)
                       {
                           const int32_t c = std::clamp(FOriginX - g + x, 1, W - 2);
                           raw[size_t(y) * bw + x] = (2 * row[c] + row[c - 1] + row[c + 1]) / 4;
                       }
                   }
               });
    FSmooth.resize(raw.size());
    FPool->Run(0, bh - 1, RowChunk(bw),
               [&](int32_t from, int32_t to)
               {
                   for (int32_t y = from; y <= to; ++y)
                   {
                       const float* up = &raw[size_t(std::max(0, y - 1)) * bw];
                       const float* mid = &raw[size_t(y) * bw];
                       const float* down = &raw[size_t(std::min(bh - 1, y + 1)) * bw];
                       for (int32_t x = 0; x < bw; ++x)
                           FSmooth[size_t(y) * bw + x] = (2 * mid[x] + up[x] + down[x]) / 4;
                   }
               });
    const int32_t n = FPointsX * FPointsY;
    FPool->Run(0, n - 1, 8,
               [&](int32_t from, int32_t to)
               {
                   for (int32_t p = from; p <= to; ++p)
                       LocalQualityOf(p, g, bw, bh);
               });
}

// The sharpness figure of point p on the smoothed buffer (bw x bh, margin g).
void TPlanetStacker::LocalQualityOf(int32_t p, int32_t g, int32_t bw, int32_t bh)
{
    const int32_t ps = FPointSize;
    if (!FPointUsable[p])
    {
        FLocalQuality[p] = -1;
        return;
    }
    const int32_t i = p % FPointsX, j = p / FPointsX;
    // Adding the fraction back gives the offset from the whole-pixel origin, so the figure is
    // taken where the patch really lies in this frame. The limits leave two samples on each side
    // for the Laplacian.
    const int32_t bx = std::clamp(RoundEven(FFracX + FShiftX[p]) + g + i * FPointStep, 2, bw - ps - 2);
    const int32_t by = std::clamp(RoundEven(FFracY + FShiftY[p]) + g + j * FPointStep, 2, bh - ps - 2);
    double sumL2 = 0, sumS = 0;
    for (int32_t y = by; y < by + ps; ++y)
        for (int32_t x = bx; x < bx + ps; ++x)
        {
            const size_t k = size_t(y) * bw + x;
            const double L = 4.0 * FSmooth[k] - FSmooth[k - 2] - FSmooth[k + 2] - FSmooth[k - 2 * size_t(bw)] -
                             FSmooth[k + 2 * size_t(bw)];
            sumL2 += L * L;
            sumS += FSmooth[k];
        }
    // The figure is formed as in Quality, with the noise variance measured there on the whole
    // disc, but over the full patch without a threshold.
    const double m = double(ps) * ps;
    if (m == 0 || sumS <= 0)
    {
        FLocalQuality[p] = 0;
        return;
    }
    const double e = std::max(0.0f, float(sumL2 / m - kNoiseEnergy * FNoiseVar));
    const double mean = sumS / m;
    FLocalQuality[p] = float(e / (mean * mean));
}

// Gives each usable point a weight of 1 or 0 for this frame, by its sharpness against a fixed
// threshold or against its own recent history. It returns false when there are usable points and
// none of them passes, that is, when the frame has nothing to add at a usable point.
bool TPlanetStacker::LocalSelection(int32_t percent)
{
    LocalQuality();
    const int32_t n = FPointsX * FPointsY;
    if (!FFixedThresholds)
    {
        if (FPointHistory.size() != size_t(n) * kRingSize)
        {
            FPointHistory.assign(size_t(n) * kRingSize, 0);
            FPointHistoryCount = 0;
        }
        // The oldest frame is overwritten once the ring is full. The values of one point lie
        // together, which lets them be copied in one piece below.
        const int32_t slot = FPointHistoryCount % kRingSize;
        for (int32_t p = 0; p < n; ++p)
            FPointHistory[size_t(p) * kRingSize + slot] = FLocalQuality[p];
        ++FPointHistoryCount;
    }
    // Unusable points keep a weight of 1, so areas without a grade take their share from each
    // frame that is added.
    std::fill(FPointWeight.begin(), FPointWeight.end(), 1.0f);
    int32_t usable = 0, selected = 0;
    const int32_t count = std::min(FPointHistoryCount, kRingSize);
    std::vector<float> copy(count);
    for (int32_t p = 0; p < n; ++p)
    {
        if (!FPointUsable[p])
            continue;
        ++usable;
        float threshold;
        if (FFixedThresholds)
            threshold = FPointThreshold[p];
        else if (FPointHistoryCount < kMinRing)
            threshold = -1;
        else
        {
            std::copy_n(&FPointHistory[size_t(p) * kRingSize], count, copy.begin());
            // The history already contains the current frame, so the frame is ranked among its
            // predecessors and itself. The copy protects the order of the ring from the selection.
            threshold = PercentileThreshold(copy.data(), count - 1, percent);
        }
        if (FLocalQuality[p] < threshold)
            FPointWeight[p] = 0;
        else
            ++selected;
    }
    if (usable > 0)
    {
        // Adds up the share of usable points selected in this frame; with FSelectionCount this
        // gives the mean share over the frames.
        FSelectionSum += double(selected) / usable;
        FSelectionCount += 1;
    }
    return !(usable > 0 && selected == 0);
}

// Resamples the frame onto the reference crop and adds it to the sums. x and y are where the crop
// centre lies in this frame, as TemplateMatch returns it. The frame must have as many planes as
// the reference, because the reference's count is used to address its pixels.
void TPlanetStacker::AddAt(const TQVFrame& F, double x, double y)
{
    const int32_t W = F.Width, H = F.Height, P = FRefPlanes, cw = FCropW, ch = FCropH;
    const uint16_t* src = F.Pixels.data();
    const TLanczosTable& lz = Lanczos();
    FSrcX0 = x - cw / 2;
    FSrcY0 = y - ch / 2;
    FSrcIX = int32_t(std::floor(FSrcX0));
    FSrcIY = int32_t(std::floor(FSrcY0));
    // A start at 12.25 gives sample 12 and phase 256. A fraction just under 1 may round to 1024,
    // which the last row of the table covers.
    FPhaseX = RoundEven((FSrcX0 - FSrcIX) * 1024);
    FPhaseY = RoundEven((FSrcY0 - FSrcIY) * 1024);
    // With one shift for the whole frame, all pixels share the same fractions. The rows can then
    // be resampled once and combined vertically, six taps twice instead of 36 per pixel.
    FSeparable = !FLocalDone;
    auto sample = [&](int32_t ix, int32_t iy, int32_t p) { return float(src[(size_t(iy) * W + ix) * P + p]); };
    if (FSeparable)
    {
        // An output row needs the source rows from two above to three below it, hence five rows
        // more than the crop has.
        const size_t need = size_t(ch + 5) * cw * P;
        if (FRowBuffer.size() < need)
            FRowBuffer.resize(need);
        const auto& wx = lz[FPhaseX];
        FPool->Run(0, ch + 4, 16,
                   [&](int32_t from, int32_t to)
                   {
                       for (int32_t r = from; r <= to; ++r)
                       {
                           // Row r of the buffer holds source row FSrcIY + r - 2, so output row r
                           // finds its six taps in buffer rows r to r + 5. Rows outside the frame
                           // repeat the edge row.
                           const int32_t sy = std::clamp(FSrcIY + r - 2, 0, H - 1);
                           float* out = &FRowBuffer[size_t(r) * cw * P];
                           for (int32_t c = 0; c < cw; ++c)
                           {
                               const int32_t sc = FSrcIX + c;
                               const bool edge = sc < 2 || sc + 3 >= W;
                               for (int32_t p = 0; p < P; ++p)
                               {
                                   float acc = 0;
                                   for (int32_t j = 0; j < 6; ++j)
                                   {
                                       const int32_t ix = edge ? std::clamp(sc - 2 + j, 0, W - 1) : sc - 2 + j;
                                       acc += wx[j] * sample(ix, sy, p);
                                   }
                                   out[size_t(c) * P + p] = acc;
                               }
                           }
                       }
                   });
    }
    const auto& wy = lz[FPhaseY];
    const bool separable = FSeparable, local = FLocalDone;
    const double x0 = FSrcX0, y0 = FSrcY0;
    const int32_t srcIX = FSrcIX, srcIY = FSrcIY;
    // Without local shifts or weights a whole row that maps inside the frame needs no per-pixel
    // tests: its value is the vertical pass over the row buffer, clamped to the nearest samples.
    const bool fast = separable && !FUseWeights && x0 >= 0 && x0 + cw - 1 <= W - 1.001;
    // The grid cell of every crop column and row, once per frame instead of once per pixel.
    if (local || FUseWeights)
    {
        FColPos.resize(size_t(cw));
        FRowPos.resize(size_t(ch));
        for (int32_t c = 0; c < cw; ++c)
            FColPos[c] = GridPos(c, FPointsX);
        for (int32_t r = 0; r < ch; ++r)
            FRowPos[r] = GridPos(r, FPointsY);
    }
    FPool->Run(0, ch - 1, 16,
               [&](int32_t from, int32_t to)
               {
                   for (int32_t r = from; r <= to; ++r)
                   {
                       const double py0 = y0 + r;
                       // The limit of 1.001 below the frame's size leaves a further sample below
                       // and to the right: in 640 rows the last position is 638.999, whose
                       // neighbours are rows 638 and 639.
                       if (fast && py0 >= 0 && py0 <= H - 1.001)
                       {
                           const float* rb = FRowBuffer.data() + size_t(r) * cw * P;
                           const size_t stride = size_t(cw) * P;
                           const uint16_t* s0 = src + (size_t(srcIY + r) * W + srcIX) * P;
                           const uint16_t* s1 = s0 + size_t(W) * P;
                           float* weight = FWeight.data() + size_t(r) * cw;
                           double* sum = FSum.data() + size_t(r) * cw * P;
                           for (int32_t c = 0; c < cw; ++c)
                           {
                               weight[c] += 1.0f;
                               for (int32_t p = 0; p < P; ++p)
                               {
                                   const size_t q = size_t(c) * P + p;
                                   float value = wy[0] * rb[q] + wy[1] * rb[q + stride] + wy[2] * rb[q + 2 * stride] +
                                                 wy[3] * rb[q + 3 * stride] + wy[4] * rb[q + 4 * stride] +
                                                 wy[5] * rb[q + 5 * stride];
                                   const float a = s0[q], b = s0[q + P], c2 = s1[q], d = s1[q + P];
                                   // Lanczos has negative weights and overshoots at sharp edges.
                                   // Holding the value between the four samples around the
                                   // position keeps dark or bright rims off the limb.
                                   value = std::clamp(value, std::min(std::min(a, b), std::min(c2, d)),
                                                      std::max(std::max(a, b), std::max(c2, d)));
                                   sum[q] += double(value);
                               }
                           }
                           continue;
                       }
                       for (int32_t c = 0; c < cw; ++c)
                       {
                           double px = x0 + c, py = py0;
                           if (local)
                           {
                               px += Interpolate(FShiftX, FColPos[c], FRowPos[r]);
                               py += Interpolate(FShiftY, FColPos[c], FRowPos[r]);
                           }
                           // A position more than half a pixel outside the frame adds neither
                           // value nor weight, so the crop pixel's weighted mean is not darkened
                           // by it.
                           if (px < -0.5 || px > W - 0.5 || py < -0.5 || py > H - 0.5)
                               continue;
                           const float w = FUseWeights ? Interpolate(FPointWeight, FColPos[c], FRowPos[r]) : 1.0f;
                           // Between a selected and a rejected point the weight falls off
                           // smoothly; pixels with practically none are skipped before the costly
                           // resampling.
                           if (w < 0.001f)
                               continue;
                           const size_t k = size_t(r) * cw + c;
                           // Added once per pixel, before the planes, since each branch below adds
                           // the planes' values with this same w.
                           FWeight[k] += w;
                           const bool inside = px >= 0 && px <= W - 1.001 && py >= 0 && py <= H - 1.001;
                           if (!(separable && inside) && P <= 3)
                           {
                               // Away from the frame's edges all planes go through the 36 taps together.
                               const double cx = std::clamp(px, 0.0, W - 1.001), cy = std::clamp(py, 0.0, H - 1.001);
                               // Positions up to half a pixel outside are first pulled to the
                               // frame's edge, so the whole part and its next sample are valid.
                               const int32_t ix = int32_t(cx), iy = int32_t(cy);
                               if (ix >= 2 && ix + 3 < W && iy >= 2 && iy + 3 < H)
                               {
                                   const auto& tx = lz[Phase(cx - ix)];
                                   const auto& ty = lz[Phase(cy - iy)];
                                   float value[3] = {0, 0, 0};
                                   const uint16_t* corner = src + (size_t(iy - 2) * W + (ix - 2)) * P;
                                   // The vector version loads the first plane of the pixel after
                                   // the last tap, so that pixel, ix + 4, must still be in the
                                   // row. The column just before this limit goes through the
                                   // scalar version, with the same result.
                                   if (P == 3 && ix + 4 < W)
                                   {
                                       const uint16_t* n0 = src + (size_t(iy) * W + ix) * 3;
                                       Lanczos36Rgb(corner, W, tx, ty, n0, n0 + size_t(W) * 3, value);
                                       for (int32_t p = 0; p < 3; ++p)
                                           FSum[k * 3 + p] += double(w) * value[p];
                                       continue;
                                   }
                                   if (P == 1)
                                       Lanczos36<1>(corner, W, tx, ty, value);
                                   else if (P == 2)
                                       Lanczos36<2>(corner, W, tx, ty, value);
                                   else
                                       Lanczos36<3>(corner, W, tx, ty, value);
                                   const uint16_t* n0 = src + (size_t(iy) * W + ix) * P;
                                   const uint16_t* n1 = n0 + size_t(W) * P;
                                   for (int32_t p = 0; p < P; ++p)
                                   {
                                       const float a = n0[p], b = n0[P + p], c2 = n1[p], d = n1[P + p];
                                       const float v = std::clamp(value[p], std::min(std::min(a, b), std::min(c2, d)),
                                                                  std::max(std::max(a, b), std::max(c2, d)));
                                       FSum[k * P + p] += double(w) * v;
                                   }
                                   continue;
                               }
                           }
                           for (int32_t p = 0; p < P; ++p)
                           {
                               float value;
                               int32_t ix, iy;
                               if (separable && inside)
                               {
                                   value = 0;
                                   // The horizontal pass is already in the row buffer, so six
                                   // vertical taps are left. This is reached when point weights
                                   // are in use without local shifts, or in rows or columns that
                                   // partly leave the frame.
                                   for (int32_t j = 0; j < 6; ++j)
                                       value += wy[j] * FRowBuffer[(size_t(r + j) * cw + c) * P + p];
                                   ix = srcIX + c;
                                   iy = srcIY + r;
                               }
                               else
                               {
                                   const double cx = std::clamp(px, 0.0, W - 1.001),
                                                cy = std::clamp(py, 0.0, H - 1.001);
                                   ix = int32_t(cx);
                                   iy = int32_t(cy);
                                   const auto& tx = lz[Phase(cx - ix)];
                                   const auto& ty = lz[Phase(cy - iy)];
                                   // Near the edges the taps are clamped one by one, repeating the
                                   // outermost samples; elsewhere the indices are used as they
                                   // are.
                                   const bool edge = ix < 2 || ix + 3 >= W || iy < 2 || iy + 3 >= H;
                                   value = 0;
                                   for (int32_t j = 0; j < 6; ++j)
                                   {
                                       const int32_t sy = edge ? std::clamp(iy - 2 + j, 0, H - 1) : iy - 2 + j;
                                       float acc = 0;
                                       for (int32_t i = 0; i < 6; ++i)
                                       {
                                           const int32_t sx = edge ? std::clamp(ix - 2 + i, 0, W - 1) : ix - 2 + i;
                                           acc += tx[i] * sample(sx, sy, p);
                                       }
                                       value += ty[j] * acc;
                                   }
                               }
                               // No ringing beyond the four nearest samples.
                               const float a = sample(ix, iy, p), b = sample(ix + 1, iy, p), c2 = sample(ix, iy + 1, p),
                                           d = sample(ix + 1, iy + 1, p);
                               value = std::clamp(value, std::min(std::min(a, b), std::min(c2, d)),
                                                  std::max(std::max(a, b), std::max(c2, d)));
                               FSum[k * P + p] += double(w) * value;
                           }
                       }
                   }
               });
    // Counts frames and not pixels: a pixel that was outside this frame or had no weight shows
    // this only in FWeight.
    ++FStackedCount;
}

} // namespace capture
