#include "interferogram/engine/IFUnwrap.h"

#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFFringeFFT.h"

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

// A max-heap of (quality, pixel index) with the sift rules that fix the order of equal keys.
class TQualityHeap
{
public:
    bool Empty() const { return count_ == 0; }

    void Push(double key, int32_t index)
    {
        if (count_ == keys_.size())
        {
            const size_t capacity = std::max<size_t>(1024, 2 * keys_.size());
            keys_.resize(capacity);
            indices_.resize(capacity);
        }
        size_t s = count_++;
        while (s > 0)
        {
            const size_t parent = (s - 1) / 2;
            if (!(key > keys_[parent]))
                break;
            keys_[s] = keys_[parent];
            indices_[s] = indices_[parent];
            s = parent;
        }
        keys_[s] = key;
        indices_[s] = index;
    }

    int32_t Pop()
    {
        const int32_t top = indices_[0];
        --count_;
        if (count_ == 0)
            return top;
        const double key = keys_[count_];
        const int32_t index = indices_[count_];
        size_t s = 0;
        for (;;)
        {
            const size_t left = 2 * s + 1;
            if (left >= count_)
                break;
            size_t child = left;
            if (left + 1 < count_ && keys_[left + 1] > keys_[left])
                child = left + 1;
            if (key >= keys_[child])
                break;
            keys_[s] = keys_[child];
            indices_[s] = indices_[child];
            s = child;
        }
        keys_[s] = key;
        indices_[s] = index;
        return top;
    }

private:
    std::vector<double> keys_;
    std::vector<int32_t> indices_;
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

    // The mask where it overlaps the phase; samples that are not numbers are left out.
    TByteMask in(h, w, 0);
    int64_t n = 0;
    for (int32_t y = 0; y < std::min(h, mask.Height()); ++y)
        for (int32_t x = 0; x < std::min(w, mask.Width()); ++x)
            if (mask[y][x] && std::isfinite(wrapped[y][x]))
            {
                in[y][x] = 1;
                ++n;
            }
    if (n == 0)
        return false;

    // The wrapped differences of every vertical and horizontal pair inside the mask, once; the
    // roughness of a pixel gathers those of its 3 x 3 neighbourhood.
    std::vector<double> dv(size_t(h) * w, 0.0), dh(size_t(h) * w, 0.0);
    std::vector<uint8_t> okV(size_t(h) * w, 0), okH(size_t(h) * w, 0);
    // The passes before the flood fill treat each row on its own: rows in bands on the engine's
    // threads (the flood fill itself is sequential).
    const int32_t threads = int64_t(h) * w >= kParallelPixels ? EngineThreads() : 1;
    ParallelRanges(size_t(h), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < w; ++x)
                           {
                               const size_t i = size_t(y) * w + x;
                               if (y + 1 < h && in[y][x] && in[y + 1][x])
                               {
                                   okV[i] = 1;
                                   dv[i] = WrapToPi(wrapped[y + 1][x] - wrapped[y][x]);
                               }
                               if (x + 1 < w && in[y][x] && in[y][x + 1])
                               {
                                   okH[i] = 1;
                                   dh[i] = WrapToPi(wrapped[y][x + 1] - wrapped[y][x]);
                               }
                           }
                   });
    TDoubleImage q(h, w, 0.0);
    ParallelRanges(size_t(h), threads, 16,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                           for (int32_t x = 0; x < w; ++x)
                           {
                               if (!in[y][x])
                                   continue;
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
                               q[y][x] = std::max(std::isnan(source) ? 0.0 : source, 1e-6) /
                                         (1 + 3 * (sv.Value() + sh.Value()));
                           }
                   });
    const double* qv = q.Data();

    // The flood fill visits pixels in quality order, all over the image: what it reads of a pixel
    // sits together in one cell, so that a visit costs one cache line instead of four.
    struct TCell
    {
        double Quality;
        double Wrapped;
        double Unwrapped;
        uint8_t State; // 0 untouched, 1 queued, 2 unwrapped, 3 outside the mask
    };
    std::vector<TCell> cells(size_t(h) * w);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = {qv[i], wrapped.Data()[i], 0.0, uint8_t(in.Data()[i] ? 0 : 3)};
    // The seed of a region: the untouched mask pixel of highest quality, the first of equal ones
    // in rows from the top. The first regions take one scan each; when there are many (a ragged
    // mask), the pixels left are sorted once by falling quality (ties by position), so that each
    // further seed is found without scanning the whole image again.
    std::vector<int32_t> order;
    size_t nextSeed = 0;
    auto findSeed = [&]() -> int32_t
    {
        if (regions < 16)
        {
            int32_t best = -1;
            for (int32_t i = 0; i < h * w; ++i)
                if (cells[size_t(i)].State == 0 && (best < 0 || qv[i] > qv[best]))
                    best = i;
            return best;
        }
        if (order.empty())
        {
            for (int32_t i = 0; i < h * w; ++i)
                if (cells[size_t(i)].State == 0)
                    order.push_back(i);
            std::stable_sort(order.begin(), order.end(), [qv](int32_t a, int32_t b) { return qv[a] > qv[b]; });
        }
        while (nextSeed < order.size() && cells[size_t(order[nextSeed])].State != 0)
            ++nextSeed;
        return nextSeed < order.size() ? order[nextSeed] : -1;
    };

    TQualityHeap heap;
    int64_t done = 0;
    while (done < n)
    {
        const int32_t seed = findSeed();
        if (seed < 0)
            break;
        ++regions;
        cells[size_t(seed)].State = 1;
        heap.Push(cells[size_t(seed)].Quality, seed);
        while (!heap.Empty())
        {
            const int32_t p = heap.Pop();
            const int32_t y = p / w, x = p - y * w;
            int32_t nb[4];
            int32_t count = 0;
            if (x + 1 < w)
                nb[count++] = p + 1;
            if (x > 0)
                nb[count++] = p - 1;
            if (y + 1 < h)
                nb[count++] = p + w;
            if (y > 0)
                nb[count++] = p - w;
            TCell& cell = cells[size_t(p)];
            const TCell* best = nullptr;
            for (int32_t k = 0; k < count; ++k)
            {
                const TCell& q = cells[size_t(nb[k])];
                if (q.State == 2 && (!best || q.Quality > best->Quality))
                    best = &q;
            }
            cell.Unwrapped = best ? best->Unwrapped + WrapToPi(cell.Wrapped - best->Wrapped) : cell.Wrapped;
            cell.State = 2;
            ++done;
            for (int32_t k = 0; k < count; ++k)
            {
                TCell& q = cells[size_t(nb[k])];
                if (q.State == 0)
                {
                    q.State = 1;
                    heap.Push(q.Quality, nb[k]);
                }
            }
        }
    }
    double* uv = unwrapped.Data();
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i].State == 2)
            uv[i] = cells[i].Unwrapped;

    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (!in[y][x])
                continue;
            if (x + 1 < w && in[y][x + 1] && std::fabs(unwrapped[y][x + 1] - unwrapped[y][x]) > kPi)
                errorMask[y][x] = errorMask[y][x + 1] = 1;
            if (y + 1 < h && in[y + 1][x] && std::fabs(unwrapped[y + 1][x] - unwrapped[y][x]) > kPi)
                errorMask[y][x] = errorMask[y + 1][x] = 1;
        }
    for (uint8_t v : errorMask.Values())
        errorCount += v;
    residues = CountResidues(wrapped, in);
    return true;
}

} // namespace interferogram
