#include "interferogram/engine/IFUnwrap.h"

#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFFringeFFT.h"
#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

namespace interferogram
{

namespace
{

constexpr double kPi = std::numbers::pi;
// Images from this size on get their per-row passes on several threads.
constexpr int64_t kParallelPixels = 65536;

// A max-heap of (quality, pixel index) with the sift rules that fix the order of equal keys. A key
// and its index share one entry, and the two children of a slot are neighbours in memory, so a
// step down the heap costs one cache line: when the fill leaves many poor pixels waiting, the
// heap outgrows the cache.
class TQualityHeap
{
public:
    bool Empty() const { return count_ == 0; }
    // The index that the next Pop returns unless a greater key comes first.
    int32_t Top() const { return entries_[0].Index; }

    void Push(double key, int32_t index)
    {
        if (count_ == entries_.size())
            entries_.resize(std::max<size_t>(1024, 2 * entries_.size()));
        size_t s = count_++;
        while (s > 0)
        {
            const size_t parent = (s - 1) / 2;
            if (!(key > entries_[parent].Key))
                break;
            entries_[s] = entries_[parent];
            s = parent;
        }
        entries_[s] = {key, index};
    }

    int32_t Pop()
    {
        const int32_t top = entries_[0].Index;
        --count_;
        if (count_ == 0)
            return top;
        const TEntry last = entries_[count_];
        size_t s = 0;
        for (;;)
        {
            const size_t left = 2 * s + 1;
            if (left >= count_)
                break;
            // The right child only when strictly greater; chosen without a branch, since the
            // comparison is a coin toss that the processor would mispredict half the time.
            size_t child = left;
            if (left + 1 < count_)
                child += size_t(entries_[left + 1].Key > entries_[left].Key);
            if (last.Key >= entries_[child].Key)
                break;
            entries_[s] = entries_[child];
            s = child;
        }
        entries_[s] = last;
        return top;
    }

private:
    struct TEntry
    {
        double Key;
        int32_t Index;
    };
    std::vector<TEntry> entries_;
    size_t count_ = 0;
};

// Standard deviation of the wrapped differences of the pairs; 0 below two pairs.
struct TRoughness
{
    double sum = 0, sum2 = 0;
    int32_t k = 0;
    void Add(double d)
    {
        sum += d;
        sum2 += d * d;
        ++k;
    }
    double Value() const
    {
        if (k < 2)
            return 0;
        const double mean = sum / k;
        return std::sqrt(std::max(0.0, sum2 / k - mean * mean));
    }
};

// Working memory that every pass writes before it reads, so it is not zeroed first: large
// blocks on huge pages. For trivial element types only.
template <class T> class TScratch
{
public:
    explicit TScratch(size_t count)
        : bytes_(std::max<size_t>(1, count) * sizeof(T)),
          data_(static_cast<T*>(platform::AllocateLargeBlock(bytes_, alignof(T))))
    {
    }
    ~TScratch() { platform::FreeLargeBlock(data_, bytes_, alignof(T)); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    size_t bytes_;
    T* data_;
};

// What the flood fill reads and writes of a pixel.
struct TCell
{
    double Quality;
    double Wrapped;
    double Unwrapped;
};

// Pixel states of the flood fill.
constexpr uint8_t kUntouched = 0, kQueued = 1, kUnwrapped = 2, kOutside = 3;

} // namespace

int32_t CountResidues(const TDoubleImage& wrapped, const TByteMask& mask)
{
    const int32_t h = std::min(wrapped.Height(), mask.Height()), w = std::min(wrapped.Width(), mask.Width());
    if (h < 2 || w < 2)
        return 0;
    const int32_t threads = int64_t(h) * w >= kParallelPixels ? EngineThreads() : 1;
    std::atomic<int32_t> count{0};
    ParallelRanges(size_t(h - 1), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       int32_t band = 0;
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x + 1 < w; ++x)
                           {
                               if (!mask[y][x] || !mask[y][x + 1] || !mask[y + 1][x] || !mask[y + 1][x + 1])
                                   continue;
                               const double a = wrapped[y][x], b = wrapped[y][x + 1], c = wrapped[y + 1][x + 1],
                                            d = wrapped[y + 1][x];
                               const double s = WrapToPi(b - a) + WrapToPi(c - b) + WrapToPi(d - c) + WrapToPi(a - d);
                               band += std::fabs(s) > kPi;
                           }
                       count += band;
                   });
    return count;
}

namespace
{

// Right, left, below, above in the padded frame of width `pw`: the order of every neighbour loop, which fixes
// the ties.
struct TNeighbours
{
    explicit TNeighbours(int32_t pw) : Offsets{1, -1, pw, -pw} {}
    int32_t Offsets[4];
};

// The mask where it overlaps the phase; samples that are not numbers are left out. Returns their count.
int64_t MaskInside(const TDoubleImage& wrapped, const TByteMask& mask, int32_t threads, TByteMask& in)
{
    const int32_t h = wrapped.Height(), w = wrapped.Width();
    in.Assign(h, w, 0);
    std::atomic<int64_t> inside{0};
    ParallelRanges(size_t(std::min(h, mask.Height())), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       int64_t band = 0;
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < std::min(w, mask.Width()); ++x)
                               if (mask[y][x] && std::isfinite(wrapped[y][x]))
                               {
                                   in[y][x] = 1;
                                   ++band;
                               }
                       inside += band;
                   });
    return inside;
}

// The wrapped differences of every vertical and horizontal pair inside the mask, once. Every element is
// written.
void WrappedDifferences(const TDoubleImage& wrapped, const TByteMask& in, int32_t threads, TScratch<double>& dv,
                        TScratch<double>& dh, TScratch<uint8_t>& okV, TScratch<uint8_t>& okH)
{
    const int32_t h = wrapped.Height(), w = wrapped.Width();
    ParallelRanges(size_t(h), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < w; ++x)
                           {
                               const size_t i = size_t(y) * w + x;
                               okV[i] = y + 1 < h && in[y][x] && in[y + 1][x];
                               dv[i] = okV[i] ? WrapToPi(wrapped[y + 1][x] - wrapped[y][x]) : 0.0;
                               okH[i] = x + 1 < w && in[y][x] && in[y][x + 1];
                               dh[i] = okH[i] ? WrapToPi(wrapped[y][x + 1] - wrapped[y][x]) : 0.0;
                           }
                   });
}

// The padded frame's cells: the wrapped value, and a quality that the roughness of the pixel's 3 x 3
// neighbourhood lowers; the frame's border and the pixels outside the mask are "outside".
void FillCells(const TDoubleImage& wrapped, const TDoubleImage& quality, const TByteMask& in, int32_t threads,
               TScratch<TCell>& cells, TScratch<uint8_t>& state)
{
    const int32_t h = wrapped.Height(), w = wrapped.Width();
    const int32_t pw = w + 2;
    const size_t padded = size_t(pw) * (h + 2);
    const size_t size = size_t(h) * w;
    TScratch<double> dv(size), dh(size);
    TScratch<uint8_t> okV(size), okH(size);
    WrappedDifferences(wrapped, in, threads, dv, dh, okV, okH);
    std::fill_n(&state[0], size_t(pw), kOutside);
    std::fill_n(&state[padded - size_t(pw)], size_t(pw), kOutside);
    ParallelRanges(size_t(h), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                       {
                           const size_t row = size_t(y + 1) * pw;
                           state[row] = state[row + pw - 1] = kOutside;
                           for (int32_t x = 0; x < w; ++x)
                           {
                               TCell& cell = cells[row + 1 + x];
                               cell.Wrapped = wrapped[y][x];
                               cell.Unwrapped = 0;
                               if (!in[y][x])
                               {
                                   state[row + 1 + x] = kOutside;
                                   cell.Quality = 0;
                                   continue;
                               }
                               state[row + 1 + x] = kUntouched;
                               TRoughness sv, sh;
                               for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 2, y + 1); ++yy)
                                   for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
                                   {
                                       const size_t i = size_t(yy) * w + xx;
                                       if (okV[i])
                                           sv.Add(dv[i]);
                                   }
                               for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                                   for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 2, x + 1); ++xx)
                                   {
                                       const size_t i = size_t(yy) * w + xx;
                                       if (okH[i])
                                           sh.Add(dh[i]);
                                   }
                               const double source = y < quality.Height() && x < quality.Width() ? quality[y][x] : 0.0;
                               // NaN contrast counts as none.
                               cell.Quality = std::max(std::isnan(source) ? 0.0 : source, 1e-6) /
                                              (1 + 3 * (sv.Value() + sh.Value()));
                           }
                       }
                   });
}

// The flood fill from the seeds of highest quality: each pixel is unwrapped from its unwrapped neighbour of
// highest quality. Returns the number of regions.
int32_t FloodFill(TScratch<TCell>& cells, TScratch<uint8_t>& state, int32_t pw, size_t padded, int64_t n)
{
    int32_t regions = 0;
    std::vector<int32_t> order;
    size_t nextSeed = 0;
    auto findSeed = [&]() -> int32_t
    {
        if (regions < 16)
        {
            int32_t best = -1;
            double bestQuality = 0;
            for (auto i = int32_t(pw); i < int32_t(padded) - pw; ++i)
                if (state[size_t(i)] == kUntouched && (best < 0 || cells[size_t(i)].Quality > bestQuality))
                {
                    best = i;
                    bestQuality = cells[size_t(i)].Quality;
                }
            return best;
        }
        if (order.empty())
        {
            for (auto i = int32_t(pw); i < int32_t(padded) - pw; ++i)
                if (state[size_t(i)] == kUntouched)
                    order.push_back(i);
            std::stable_sort(order.begin(), order.end(),
                             [&cells](int32_t a, int32_t b)
                             { return cells[size_t(a)].Quality > cells[size_t(b)].Quality; });
        }
        while (nextSeed < order.size() && state[size_t(order[nextSeed])] != kUntouched)
            ++nextSeed;
        return nextSeed < order.size() ? order[nextSeed] : -1;
    };

    const TNeighbours neighbours(pw);
    const int32_t(&offsets)[4] = neighbours.Offsets;
    TQualityHeap heap;
    int64_t done = 0;
    while (done < n)
    {
        const int32_t seed = findSeed();
        if (seed < 0)
            break;
        ++regions;
        state[size_t(seed)] = kQueued;
        heap.Push(cells[size_t(seed)].Quality, seed);
        while (!heap.Empty())
        {
            const int32_t p = heap.Pop();
            // The next pixel is most likely the heap's new top: its cells are fetched while this
            // one is unwrapped, so that the visits all over the image do not wait on memory.
            if (!heap.Empty())
            {
                const size_t next = size_t(heap.Top());
                for (const int32_t offset : offsets)
                {
                    __builtin_prefetch(&state[next + offset]);
                    __builtin_prefetch(&cells[next + offset]);
                }
            }
            TCell& cell = cells[size_t(p)];
            const TCell* best = nullptr;
            for (const int32_t offset : offsets)
            {
                const size_t q = size_t(p + offset);
                if (state[q] == kUnwrapped && (!best || cells[q].Quality > best->Quality))
                    best = &cells[q];
            }
            cell.Unwrapped = best ? best->Unwrapped + WrapToPi(cell.Wrapped - best->Wrapped) : cell.Wrapped;
            state[size_t(p)] = kUnwrapped;
            ++done;
            for (const int32_t offset : offsets)
            {
                const size_t q = size_t(p + offset);
                if (state[q] == kUntouched)
                {
                    state[q] = kQueued;
                    heap.Push(cells[q].Quality, int32_t(q));
                }
            }
        }
    }
    return regions;
}

// The result, and the pixels of the pairs that still jump by more than pi: read from the padded frame, where
// every mask pixel is unwrapped, each pixel is marked from its own four pairs, so that every band of rows
// writes only its own rows. Returns the number of marked pixels.
int32_t WriteUnwrapped(const TScratch<TCell>& cells, const TScratch<uint8_t>& state, int32_t h, int32_t w,
                       int32_t threads, TDoubleImage& unwrapped, TByteMask& errorMask)
{
    const int32_t pw = w + 2;
    const TNeighbours neighbours(pw);
    const int32_t(&offsets)[4] = neighbours.Offsets;
    std::atomic<int32_t> marked{0};
    ParallelRanges(size_t(h), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       int32_t band = 0;
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                       {
                           const size_t row = size_t(y + 1) * pw + 1;
                           for (int32_t x = 0; x < w; ++x)
                           {
                               const size_t i = row + x;
                               if (state[i] != kUnwrapped)
                                   continue;
                               const double u = cells[i].Unwrapped;
                               unwrapped[y][x] = u;
                               bool jump = false;
                               for (const int32_t offset : offsets)
                               {
                                   const size_t j = size_t(int64_t(i) + offset);
                                   jump = jump || (state[j] == kUnwrapped && std::fabs(cells[j].Unwrapped - u) > kPi);
                               }
                               errorMask[y][x] = jump;
                               band += jump;
                           }
                       }
                       marked += band;
                   });
    return marked;
}

} // namespace

bool UnwrapPhase(const TDoubleImage& wrapped, const TDoubleImage& quality, const TByteMask& mask,
                 TDoubleImage& unwrapped, TByteMask& errorMask, int32_t& errorCount, int32_t& residues,
                 int32_t& regions)
{
    unwrapped.Clear();
    errorMask.Clear();
    errorCount = residues = regions = 0;
    const int32_t h = wrapped.Height(), w = wrapped.Width();
    if (wrapped.Empty())
        return false;
    unwrapped.Assign(h, w, 0.0);
    errorMask.Assign(h, w, 0);
    // The passes before and after the flood fill treat each row on its own: rows in bands on the
    // engine's threads (the flood fill itself is sequential).
    const int32_t threads = int64_t(h) * w >= kParallelPixels ? EngineThreads() : 1;
    TByteMask in;
    const int64_t n = MaskInside(wrapped, mask, threads, in);
    if (n == 0)
        return false;

    // The flood fill runs in a frame padded by one pixel of "outside" all round, so that the four
    // neighbours of a pixel are fixed offsets without bounds checks. The states sit in a byte
    // array of their own, small enough to stay in the cache; what the fill reads of a pixel's
    // values sits together in one cell on huge pages, since it visits pixels all over the image.
    const int32_t pw = w + 2;
    const size_t padded = size_t(pw) * (h + 2);
    TScratch<TCell> cells(padded);
    TScratch<uint8_t> state(padded);
    FillCells(wrapped, quality, in, threads, cells, state);
    regions = FloodFill(cells, state, pw, padded, n);
    errorCount = WriteUnwrapped(cells, state, h, w, threads, unwrapped, errorMask);
    residues = CountResidues(wrapped, in);
    return true;
}

} // namespace interferogram
