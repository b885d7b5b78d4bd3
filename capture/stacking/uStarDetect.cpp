/*
 * Finds the stars in a frame and measures their position, brightness and width. The frame becomes
 * one float plane, whose sampled background and noise set the threshold for a parallel search for
 * local peaks. The peaks are sorted brightest first and feed two lists: a main list that only
 * keeps stars apart, and an isolated list of unsaturated stars with clear surroundings, preferred
 * for the focus figures. The steps share one job object and each reads what the earlier ones
 * stored there, so their order is fixed.
 */
#include "capture/stacking/uStarDetect.h"

#include "capture/pipeline/uParallel.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace capture
{

namespace
{

// The square of 16 pixels, counted in the detection image, so 32 frame pixels for a Bayer frame.
constexpr int32_t kMinSeparationSq = 256;
constexpr int32_t kCellSize = 16;
constexpr int32_t kMaxAperture = 40;
// Bounds the memory a band can take on a frame full of noise peaks; the band stops searching once
// it goes past this.
constexpr int32_t kBandCandidateLimit = 200000;
constexpr int64_t kStatsSamples = 50000;
// Turns a median absolute deviation into the standard deviation of Gaussian noise.
constexpr double kSigmaFactor = 1.4826;
constexpr double kSpikeLimit = 0.15;
// The ratio of full width at half maximum to sigma for a Gaussian, 2 * sqrt(2 * ln 2).
constexpr double kGaussFactor = 2.3548;
constexpr double kMinHfr = 0.3;
constexpr int32_t kIsolatedStatsStars = 40;

// Peak is the raw pixel value. Key is only for sorting and differs from Peak when the star is
// saturated.
struct TCand
{
    int32_t X = 0;
    int32_t Y = 0;
    float Peak = 0;
    float Key = 0;
};

using TCandArray = std::vector<TCand>;

// The detection image comes from the large-block allocator: huge pages spare the page faults of a
// fresh 100 MB plane on every frame.
struct TLargeFree
{
    // The free call needs the block's size, so the deleter carries it along with the pointer.
    size_t Bytes = 0;
    void operator()(float* p) const noexcept { platform::FreeLargeBlock(p, Bytes, alignof(float)); }
};

// The shared state of one detection, read by the band callbacks.
struct TDetectJob
{
    const TQVFrame* FFrame = nullptr;
    std::unique_ptr<float[], TLargeFree> FImage;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBorder = kDetectBorder;
    double FThreshold = 0;
    double FBackground = 0;
    double FSatLevel = 0;
    std::vector<TCandArray> FBandCands;
    std::vector<int32_t> FBandCounts;
    int32_t FRadius = kDetectRadius;
    int32_t FBin = 1;
    double FNoise = 0;
    TCandArray FCands;
    std::vector<int32_t> FIsoList;
    std::unique_ptr<std::atomic<bool>[]> FDone;
    // Bytes and not bool: vector<bool> packs neighbours into shared words, and the bands write
    // neighbouring entries at the same time.
    std::vector<uint8_t> FValid;
    TStarArray FIsoStars;

    float At(int32_t x, int32_t y) const { return FImage[size_t(y) * size_t(FWidth) + size_t(x)]; }
};

// Gives about 250000 pixels' worth of rows: 62 at width 4000. At width 20000 it would be 12, which
// is raised to 16.
int32_t RowsPerBand(int32_t width)
{
    return std::max(16, 250000 / std::max(1, width));
}

// Rows from and to are both included. The bands write separate rows, so they need no lock.
void FillDetectImage(TDetectJob& job, int32_t from, int32_t to)
{
    const TQVFrame& f = *job.FFrame;
    const uint16_t* px = f.Pixels.data();
    const size_t fw = size_t(f.Width);
    for (int32_t y = from; y <= to; ++y)
    {
        float* out = job.FImage.get() + size_t(y) * size_t(job.FWidth);
        // Averaging each 2x2 Bayer cell puts all its colours in one value, so the mosaic pattern
        // does not show up as peaks. An odd last row or column is left out.
        if (job.FBin == 2)
        {
            const uint16_t* r0 = px + size_t(2 * y) * fw;
            const uint16_t* r1 = r0 + fw;
            for (int32_t x = 0; x < job.FWidth; ++x)
                out[x] = float(int32_t(r0[2 * x]) + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) * 0.25f;
        }
        else if (f.Planes == 3)
        {
            const uint16_t* row = px + size_t(y) * fw * 3;
            for (int32_t x = 0; x < job.FWidth; ++x)
                out[x] = float(int32_t(row[3 * x]) + row[3 * x + 1] + row[3 * x + 2]) / 3.0f;
        }
        else
        {
            const size_t p = size_t(std::max(1, f.Planes));
            const uint16_t* row = px + size_t(y) * fw * p;
            for (int32_t x = 0; x < job.FWidth; ++x)
                out[x] = float(row[size_t(x) * p]);
        }
    }
}

// Reads one row above and below, and up to 3 pixels around a saturated peak, so FBorder has to be
// at least 3.
void FindCandidates(TDetectJob& job, int32_t from, int32_t to, int32_t band)
{
    TCandArray& list = job.FBandCands[size_t(band)];
    const float thr = float(job.FThreshold);
    const double bg = job.FBackground;
    const int32_t w = job.FWidth;
    for (int32_t y = from; y <= to && int32_t(list.size()) <= kBandCandidateLimit; ++y)
    {
        const float* up = job.FImage.get() + size_t(y - 1) * size_t(w);
        const float* row = up + w;
        const float* dn = row + w;
        for (int32_t x = job.FBorder; x <= w - job.FBorder - 1; ++x)
        {
            const float v = row[x];
            if (!(v > thr))
                continue;
            if (up[x - 1] > v || up[x] > v || up[x + 1] > v || row[x - 1] > v || row[x + 1] > v || dn[x - 1] > v ||
                dn[x] > v || dn[x + 1] > v)
                continue;
            // Of two equal neighbours only the left or upper one survives: in a row 900 900, the
            // right pixel sees its equal on the left and is dropped.
            if (row[x - 1] == v || up[x] == v)
                continue;
            // A star spreads into its neighbours, a hot pixel does not. With background 100 and
            // peak 1100 the limit is 150, so the peak is dropped if all four direct neighbours are
            // below 250.
            const double lim = kSpikeLimit * (double(v) - bg);
            if (double(row[x - 1]) - bg < lim && double(row[x + 1]) - bg < lim && double(up[x]) - bg < lim &&
                double(dn[x]) - bg < lim)
                continue;
            TCand c;
            c.X = x;
            c.Y = y;
            c.Peak = v;
            c.Key = v;
            if (double(v) >= job.FSatLevel)
            {
                double sum = 0;
                for (int32_t j = -3; j <= 3; ++j)
                    for (int32_t i = -3; i <= 3; ++i)
                        sum += job.At(x + i, y + j);
                // Saturated peaks are all about equally high, so they are ranked by their 7x7
                // mean, which favours the larger star. The 65536 puts them ahead of every
                // unsaturated peak, as those are at most 65535.
                c.Key = float(65536.0 + sum / 49.0);
            }
            if (list.size() == list.capacity())
                list.reserve(std::max<size_t>(256, list.capacity() * 2));
            list.push_back(c);
            if (int32_t(list.size()) > kBandCandidateLimit)
                break;
        }
    }
    job.FBandCounts[size_t(band)] = int32_t(list.size());
}

// Descending by Key; the gap sequence n/2, n/4, ..., 1 fixes the order of equal keys.
void ShellSortByKey(TCandArray& a)
{
    const size_t n = a.size();
    for (size_t gap = n / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < n; ++i)
        {
            const TCand t = a[i];
            size_t j = i;
            // The strict comparison never moves an element past one of equal key within a gap
            // pass.
            while (j >= gap && a[j - gap].Key < t.Key)
            {
                a[j] = a[j - gap];
                j -= gap;
            }
            a[j] = t;
        }
}

// The disc sums of the centroid around (x0, y0); false when no positive value lies in it.
bool CentroidPass(const TDetectJob& job, int32_t x0, int32_t y0, double& cx, double& cy)
{
    // Only values above the background count, and pixels outside the image are skipped. With 30 at
    // the centre and 10 one pixel to the right, cx is x0 + 10 / 40, or x0 + 0.25.
    const int32_t r = job.FRadius;
    double s = 0, sx = 0, sy = 0;
    for (int32_t j = -r; j <= r; ++j)
    {
        const int32_t y = y0 + j;
        if (y < 0 || y >= job.FHeight)
            continue;
        for (int32_t i = -r; i <= r; ++i)
        {
            const int32_t x = x0 + i;
            if (i * i + j * j > r * r || x < 0 || x >= job.FWidth)
                continue;
            const double d = double(job.At(x, y)) - job.FBackground;
            if (d > 0)
            {
                s += d;
                sx += d * i;
                sy += d * j;
            }
        }
    }
    if (!(s > 0))
        return false;
    cx = x0 + sx / s;
    cy = y0 + sy / s;
    return true;
}

struct TApertureSums
{
    double F = 0, Fr = 0, Fq = 0, A = 0;
    int64_t N = 0;
};

// Distances are taken from the exact centre (cx, cy), while the scanned square is laid around the
// whole pixel (x0, y0) and cut at the image edge.
TApertureSums ApertureSums(const TDetectJob& job, int32_t x0, int32_t y0, double cx, double cy, int32_t R)
{
    TApertureSums s;
    const double rr = double(R) * R;
    const double annulus = (0.7 * R) * (0.7 * R);
    const int32_t ya = std::max(0, y0 - R), yb = std::min(job.FHeight - 1, y0 + R);
    const int32_t xa = std::max(0, x0 - R), xb = std::min(job.FWidth - 1, x0 + R);
    for (int32_t y = ya; y <= yb; ++y)
    {
        const double dy = y - cy;
        const float* row = job.FImage.get() + size_t(y) * size_t(job.FWidth);
        for (int32_t x = xa; x <= xb; ++x)
        {
            const double dx = x - cx;
            const double q = dx * dx + dy * dy;
            if (q > rr)
                continue;
            const double d = double(row[x]) - job.FBackground;
            // The outer ring sums negative values as well, unlike the flux below, so plain noise
            // averages out near 0 and only real light there raises the mean.
            if (q >= annulus)
            {
                ++s.N;
                s.A += d;
            }
            if (d > 0)
            {
                s.F += d;
                s.Fr += d * std::sqrt(q);
                s.Fq += d * q;
            }
        }
    }
    return s;
}

bool MeasureStar(const TDetectJob& job, int32_t index, TStar& star)
{
    const TCand& c = job.FCands[size_t(index)];
    const int32_t r = job.FRadius;
    double cx = 0, cy = 0;
    if (!CentroidPass(job, c.X, c.Y, cx, cy))
        return false;
    int32_t x0 = int32_t(platform::Round(cx));
    int32_t y0 = int32_t(platform::Round(cy));
    // Keeps the disc inside the image where it fits. The inner max keeps the upper limit from
    // falling below r, for which std::clamp is undefined.
    x0 = std::clamp(x0, r, std::max(r, job.FWidth - r - 1));
    y0 = std::clamp(y0, r, std::max(r, job.FHeight - r - 1));
    // The second pass centres the disc on the first result, so a star whose peak pixel is off
    // centre is no longer cut on one side.
    if (!CentroidPass(job, x0, y0, cx, cy))
        return false;

    int32_t R = r;
    TApertureSums s = ApertureSums(job, x0, y0, cx, cy, R);
    // The aperture grows while the light reaches far out and the outer ring is clearly above the
    // background, that is over 3 standard errors: with noise 10 and 100 ring pixels the limit is
    // 3. A start radius of 10 would go 15, 22, 33, 40.
    while (s.F > 0 && R < kMaxAperture && s.Fr / s.F > 0.4 * R && s.N > 0 &&
           s.A / double(s.N) > 3.0 * job.FNoise / std::sqrt(double(s.N)))
    {
        R = std::min(kMaxAperture, (3 * R) / 2);
        s = ApertureSums(job, x0, y0, cx, cy, R);
    }
    if (!(s.F > 0))
        return false;
    star = TStar{};
    // Converts between pixel centres: binned pixel 0 covers frame pixels 0 and 1, whose centre is
    // (0 + 0.5) * 2 - 0.5 = 0.5. Without binning the value is unchanged.
    star.X = (cx + 0.5) * job.FBin - 0.5;
    star.Y = (cy + 0.5) * job.FBin - 0.5;
    star.Peak = double(c.Peak) - job.FBackground;
    star.Flux = s.F;
    // The mean distance from the centre, weighted by flux.
    star.HFR = s.Fr / s.F * job.FBin;
    // For a round Gaussian the mean squared radius is twice sigma squared. Fq / F of 8 thus gives
    // sigma 2 and a width of about 4.71.
    star.FWHM = kGaussFactor * std::sqrt(s.Fq / s.F / 2.0) * job.FBin;
    star.Saturated = double(c.Peak) >= job.FSatLevel;
    // Light held almost wholly in one pixel is too narrow for a star and is refused here.
    return star.HFR >= kMinHfr;
}

void MeasureBatch(TDetectJob& job, int32_t from, int32_t to)
{
    for (int32_t k = from; k <= to; ++k)
    {
        // The exchange claims the entry, so each star is measured once, whichever thread comes
        // first.
        if (job.FDone[size_t(k)].exchange(true))
            continue;
        TStar s;
        job.FValid[size_t(k)] = MeasureStar(job, job.FIsoList[size_t(k)], s) ? 1 : 0;
        job.FIsoStars[size_t(k)] = s;
    }
}

bool NearAcceptedStar(const TDetectJob& job, int32_t cx, int32_t cy, const TStarArray& stars)
{
    for (const TStar& s : stars)
    {
        // Star positions are in frame pixels and candidates in detection pixels, hence the
        // division. A distance of exactly 16 is far enough.
        const double dx = s.X / job.FBin - cx;
        const double dy = s.Y / job.FBin - cy;
        if (dx * dx + dy * dy < kMinSeparationSq)
            return true;
    }
    return false;
}

void MeasureStatistics(TDetectJob& job, TStarStats& stats, double sigma)
{
    const int64_t n = int64_t(job.FWidth) * job.FHeight;
    // Takes about 50000 evenly spread pixels: 4000 x 3000 gives a step of 240. Small images use
    // every pixel.
    const int64_t step = std::max<int64_t>(1, n / kStatsSamples);
    std::vector<float> samples;
    samples.reserve(size_t(n / step + 1));
    for (int64_t i = 0; i < n; i += step)
        samples.push_back(job.FImage[size_t(i)]);
    const int64_t count = int64_t(samples.size());
    const float bg = MedianOfSingles(samples.data(), count);
    // The samples are overwritten with their distances from the median; their order no longer
    // matters.
    for (float& v : samples)
        v = std::fabs(v - bg);
    const float mad = MedianOfSingles(samples.data(), count);
    job.FBackground = bg;
    // The floor keeps a perfectly flat image from giving zero noise and a threshold equal to the
    // background. With background 1000, deviation 10 and sigma 5, the noise is 14.826 and the
    // threshold about 1074.
    job.FNoise = std::max(kSigmaFactor * mad, 0.5);
    stats.Background = job.FBackground;
    stats.Noise = job.FNoise;
    job.FThreshold = job.FBackground + sigma * job.FNoise;
}

void CollectCandidates(TDetectJob& job, TStarStats& stats)
{
    const size_t bands = size_t(std::max(1, MaxBandThreads()));
    job.FBandCands.assign(bands, {});
    job.FBandCounts.assign(bands, 0);
    const int32_t first = job.FBorder, last = job.FHeight - job.FBorder - 1;
    if (last >= first && job.FWidth - job.FBorder - 1 >= job.FBorder)
        ParallelForBands(
            first, last, [&job](int32_t a, int32_t b, int32_t band) { FindCandidates(job, a, b, band); },
            RowsPerBand(job.FWidth));
    size_t total = 0;
    for (const TCandArray& l : job.FBandCands)
        total += l.size();
    job.FCands.reserve(std::min<size_t>(total, kDetectCandidateCap));
    // Lists are joined by band index, not by which thread finished first.
    for (TCandArray& l : job.FBandCands)
    {
        for (const TCand& c : l)
        {
            if (job.FCands.size() >= size_t(kDetectCandidateCap))
                break;
            job.FCands.push_back(c);
        }
        // Swapping with an empty vector gives the memory back at once; clear() would keep it.
        TCandArray().swap(l);
    }
    stats.Candidates = int32_t(job.FCands.size());
    ShellSortByKey(job.FCands);
}

// Brighter candidates come first, so of two close ones the brighter stays. A candidate that fails
// its measurement is not added and does not block its neighbours.
TStarArray MainList(const TDetectJob& job, int32_t maxStars)
{
    TStarArray stars;
    for (size_t i = 0; i < job.FCands.size() && int32_t(stars.size()) < maxStars; ++i)
    {
        const TCand& c = job.FCands[i];
        if (NearAcceptedStar(job, c.X, c.Y, stars))
            continue;
        TStar s;
        if (MeasureStar(job, int32_t(i), s))
            stars.push_back(s);
    }
    return stars;
}

// A coarse map that answers "is anything near" without looking through the stars. Two stars that
// pass are at least two cells apart on one axis, which means 17 pixels or more; a star up to 31
// pixels away may still block.
class TCellGrid
{
public:
    // The extra cell takes the partial one at the edge: width 100 has 7 cells, and x = 99 falls in
    // cell 6.
    TCellGrid(int32_t w, int32_t h) : gw_(w / kCellSize + 1), gh_(h / kCellSize + 1), cells_(size_t(gw_) * gh_, 0) {}
    void Mark(int32_t x, int32_t y) { cells_[Index(x / kCellSize, y / kCellSize)] = 1; }
    // The cell of (x, y) and its eight neighbours inside the grid are all unmarked.
    bool Free(int32_t x, int32_t y) const
    {
        const int32_t cx = x / kCellSize, cy = y / kCellSize;
        for (int32_t j = std::max(0, cy - 1); j <= std::min(gh_ - 1, cy + 1); ++j)
            for (int32_t i = std::max(0, cx - 1); i <= std::min(gw_ - 1, cx + 1); ++i)
                if (cells_[Index(i, j)])
                    return false;
        return true;
    }

private:
    size_t Index(int32_t i, int32_t j) const { return size_t(j) * size_t(gw_) + size_t(i); }
    int32_t gw_, gh_;
    std::vector<uint8_t> cells_;
};

TStarArray IsolatedList(TDetectJob& job, int32_t maxIsolated)
{
    // At least 40 stars are sought even if the caller wants fewer, so that the focus medians have
    // enough to work on.
    const int32_t limit = std::max(kIsolatedStatsStars, maxIsolated);
    TCellGrid grid(job.FWidth, job.FHeight);
    // All saturated stars are marked before any candidate is tested, so none of their neighbours
    // can pass as isolated.
    for (const TCand& c : job.FCands)
        if (double(c.Peak) >= job.FSatLevel)
            grid.Mark(c.X, c.Y);
    for (size_t i = 0; i < job.FCands.size(); ++i)
    {
        const TCand& c = job.FCands[i];
        if (double(c.Peak) < job.FSatLevel && grid.Free(c.X, c.Y))
            job.FIsoList.push_back(int32_t(i));
    }
    const int32_t n = int32_t(job.FIsoList.size());
    // An array, because atomics can be neither copied nor moved, as a resizable vector would need.
    job.FDone.reset(new std::atomic<bool>[size_t(n)]);
    for (int32_t k = 0; k < n; ++k)
        job.FDone[size_t(k)] = false;
    job.FValid.assign(size_t(n), 0);
    job.FIsoStars.assign(size_t(n), TStar{});

    TStarArray stars;
    // Measuring runs ahead in parallel, but stars are accepted here one by one in order of
    // brightness, so the result does not depend on the threads.
    for (int32_t k = 0; k < n && int32_t(stars.size()) < limit; ++k)
    {
        const TCand& c = job.FCands[size_t(job.FIsoList[size_t(k)])];
        if (!grid.Free(c.X, c.Y))
            continue;
        if (!job.FDone[size_t(k)])
        {
            // Four candidates are measured for each star still missing, within 64 to 8192: with 40
            // missing that is 160.
            const int32_t batch = std::max(64, std::min(8192, 4 * (limit - int32_t(stars.size()))));
            const int32_t last = std::min(n - 1, k + batch - 1);
            ParallelForBands(
                k, last, [&job](int32_t a, int32_t b, int32_t) { MeasureBatch(job, a, b); }, 16);
        }
        // Only accepted stars mark the grid, so a failed measurement leaves room for a fainter
        // neighbour.
        if (job.FValid[size_t(k)])
        {
            stars.push_back(job.FIsoStars[size_t(k)]);
            grid.Mark(c.X, c.Y);
        }
    }
    return stars;
}

void FocusStatistics(const TStarArray& main, const TStarArray& isolated, TStarStats& stats)
{
    // Fewer than 3 isolated stars are too few for a median, so the main list is used then.
    const bool useIso = isolated.size() >= 3;
    const TStarArray& src = useIso ? isolated : main;
    const size_t n = useIso ? std::min<size_t>(kIsolatedStatsStars, src.size()) : src.size();
    // With no star at all, HFR and FWHM keep the NaN set by DetectStarLists.
    if (n == 0)
        return;
    std::vector<float> hfr(n), fwhm(n);
    for (size_t i = 0; i < n; ++i)
    {
        hfr[i] = float(src[i].HFR);
        fwhm[i] = float(src[i].FWHM);
    }
    stats.HFR = MedianOfSingles(hfr.data(), int64_t(n));
    stats.FWHM = MedianOfSingles(fwhm.data(), int64_t(n));
}

} // namespace

// Values is working space that may be reordered. A negative Count is taken as an empty range.
float MedianOfSingles(float* Values, int64_t Count)
{
    return framework::SelectUpperMedian(Values, Values + std::max<int64_t>(Count, 0), 0.0f);
}

TStarArray DetectStarLists(const TQVFrame& Frame, TStarStats& Stats, int32_t MaxStars, int32_t MaxIsolated,
                           TStarArray& Isolated, double Sigma)
{
    Isolated.clear();
    Stats = TStarStats{};
    // NaN tells "no star measured" apart from a real width; a frame too small to search also
    // returns with it.
    Stats.HFR = std::numeric_limits<double>::quiet_NaN();
    Stats.FWHM = Stats.HFR;
    if (Frame.Width <= 15 || Frame.Height <= 15)
        return {};

    TDetectJob job;
    job.FFrame = &Frame;
    job.FBin = Frame.IsBayer() ? 2 : 1;
    job.FWidth = Frame.Width / job.FBin;
    job.FHeight = Frame.Height / job.FBin;
    const size_t bytes = size_t(job.FWidth) * size_t(job.FHeight) * sizeof(float);
    job.FImage = std::unique_ptr<float[], TLargeFree>(
        static_cast<float*>(platform::AllocateLargeBlock(bytes, alignof(float))), TLargeFree{bytes});
    // This pass writes every pixel of the new block and must be complete before the statistics
    // read it.
    ParallelForBands(
        0, job.FHeight - 1, [&job](int32_t a, int32_t b, int32_t) { FillDetectImage(job, a, b); },
        RowsPerBand(job.FWidth));
    job.FSatLevel = kDetectSaturation * Frame.MaxValue;
    MeasureStatistics(job, Stats, Sigma);
    CollectCandidates(job, Stats);

    TStarArray main = MainList(job, MaxStars);
    Isolated = IsolatedList(job, MaxIsolated);
    if (!main.empty())
        Stats.BrightestPeak = main.front().Peak;
    FocusStatistics(main, Isolated, Stats);
    // Cut only after FocusStatistics has used the longer list; a negative MaxIsolated gives an
    // empty one.
    Isolated.resize(size_t(std::clamp<int64_t>(MaxIsolated, 0, int64_t(Isolated.size()))));
    return main;
}

TStarArray DetectStars(const TQVFrame& Frame, TStarStats& Stats, int32_t MaxStars, double Sigma)
{
    TStarArray isolated;
    // Asking for 0 isolated stars still runs that search, so Stats is the same as from
    // DetectStarLists.
    return DetectStarLists(Frame, Stats, MaxStars, 0, isolated, Sigma);
}

} // namespace capture
