#include "framework/image/shared/OrvoImageTools.h"

#include "framework/image/shared/DoublePair.h"
#include "framework/image/shared/OrvoCircleFit.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <cmath>
#include <cstddef>
#include <vector>

namespace framework
{

bool Solve3x3(double a[9], double b[3], double x[3])
{
    // The rows of the row-major 3 x 3 matrix.
    struct TRows
    {
        double* p;
        double* operator[](int32_t r) const { return p + 3 * r; }
    } rows{a};
    return SolveLinearSystem<double>(rows, b, 3, 1e-300, x);
}

namespace
{

// Images from this size on are blurred on several threads.
constexpr int64_t kParallelBoxPixels = 262144;
constexpr int32_t kBoxThreads = 4;

// fn(b0, b1) over [0, n) one item at a time, on up to n threads (the caller working too).
template <class Fn> void EachChunk(size_t n, const Fn& fn)
{
    if (n <= 1)
    {
        fn(size_t(0), n);
        return;
    }
    platform::ParallelChunks(0, int64_t(n) - 1, 1, int32_t(n),
                             [&](int64_t lo, int64_t hi) { fn(size_t(lo), size_t(hi) + 1); });
}

// One pass of a box mean along lines of `n` samples `stride` apart; `replicate` extends the line
// with its edge samples and divides by the full window, otherwise the window is clipped.
void BoxLine(const double* in, double* out, int32_t n, ptrdiff_t stride, int32_t r, bool replicate)
{
    if (replicate)
    {
        const double inv = 1.0 / (2.0 * r + 1.0);
        double sum = 0;
        for (int32_t k = -r; k <= r; ++k)
            sum += in[std::clamp(k, 0, n - 1) * stride];
        for (int32_t i = 0; i < n; ++i)
        {
            out[i * stride] = sum * inv;
            sum += in[std::min(i + r + 1, n - 1) * stride] - in[std::max(i - r, 0) * stride];
        }
        return;
    }
    double sum = 0;
    int32_t lo = 0, hi = -1; // current window [lo, hi]
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t a = std::max(0, i - r), b = std::min(n - 1, i + r);
        while (hi < b)
            sum += in[++hi * stride];
        while (lo < a)
            sum -= in[lo++ * stride];
        out[i * stride] = sum / double(b - a + 1);
    }
}

// sum[x] += sign * row[x] for x < n, with sign +1 or -1 (so the product is exact).
void AddScaledRow(double* sum, const double* row, int32_t n, double sign)
{
    int32_t x = 0;
    const TDouble2 s2 = {sign, sign};
    for (; x + 2 <= n; x += 2)
        Store2(sum + x, Load2(sum + x) + s2 * Load2(row + x));
    for (; x < n; ++x)
        sum[x] += sign * row[x];
}

// out[x] = sum[x] * scale for x < n.
void ScaleRow(double* out, const double* sum, int32_t n, double scale)
{
    int32_t x = 0;
    const TDouble2 s2 = {scale, scale};
    for (; x + 2 <= n; x += 2)
        Store2(out + x, Load2(sum + x) * s2);
    for (; x < n; ++x)
        out[x] = sum[x] * scale;
}

// BoxLine along 2P rows of `n` samples at once, each with the very operations of BoxLine in the
// same order: one row's running sum is a chain of dependent additions, and several of them side
// by side (two to a register, so that two quotients come from one division) keep the processor
// busy while each waits.
template <int P> void BoxRowGroup(const double* const* in, double* const* out, int32_t n, int32_t r, bool replicate)
{
    TDouble2 sum[P];
    const auto at = [&](int p, int32_t i) { return TDouble2{in[2 * p][i], in[2 * p + 1][i]}; };
    const auto put = [&](int p, int32_t i, TDouble2 v)
    {
        out[2 * p][i] = v[0];
        out[2 * p + 1][i] = v[1];
    };
    for (int p = 0; p < P; ++p)
        sum[p] = TDouble2{0.0, 0.0};
    if (replicate)
    {
        const double inv = 1.0 / (2.0 * r + 1.0);
        const TDouble2 inv2 = {inv, inv};
        for (int32_t t = -r; t <= r; ++t)
        {
            const int32_t k = std::clamp(t, 0, n - 1);
            for (int p = 0; p < P; ++p)
                sum[p] += at(p, k);
        }
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t add = std::min(i + r + 1, n - 1), drop = std::max(i - r, 0);
            for (int p = 0; p < P; ++p)
            {
                put(p, i, sum[p] * inv2);
                sum[p] += at(p, add) - at(p, drop);
            }
        }
        return;
    }
    // The clipped window [max(0, i - r), min(n - 1, i + r)]: the first holds samples 0 .. r, then
    // each step adds the sample entering on the right before dropping the one leaving on the left.
    const int32_t first = std::min(n - 1, r);
    for (int32_t t = 0; t <= first; ++t)
        for (int p = 0; p < P; ++p)
            sum[p] += at(p, t);
    for (int32_t i = 0; i < n; ++i)
    {
        if (i > 0 && i + r <= n - 1)
            for (int p = 0; p < P; ++p)
                sum[p] += at(p, i + r);
        if (i - r > 0)
            for (int p = 0; p < P; ++p)
                sum[p] -= at(p, i - r - 1);
        const double count = double(std::min(n - 1, i + r) - std::max(0, i - r) + 1);
        const TDouble2 count2 = {count, count};
        for (int p = 0; p < P; ++p)
            put(p, i, sum[p] / count2);
    }
}

// The row pass of rows y0 .. y1 - 1: BoxLine on each, four rows at a time.
void BoxRows(const TDoubleImage& img, TDoubleImage& rows, int32_t y0, int32_t y1, int32_t r, bool replicate)
{
    constexpr int kGroup = 4;
    const int32_t w = img.Width();
    int32_t y = y0;
    for (; y + kGroup <= y1; y += kGroup)
    {
        const double* in[kGroup];
        double* out[kGroup];
        for (int k = 0; k < kGroup; ++k)
        {
            in[k] = img[y + k];
            out[k] = rows[y + k];
        }
        BoxRowGroup<kGroup / 2>(in, out, w, r, replicate);
    }
    for (; y < y1; ++y)
        BoxLine(img[y], rows[y], w, 1, r, replicate);
}

} // namespace

// Both passes are spread over a team of the engine's threads, started once for both: rows in
// bands of rows, then (after the team's barrier) columns in bands of columns, each band keeping
// the running sums of its own columns. Every output sample is summed in the same order as on one
// thread. A pass is a few milliseconds of memory traffic, so the team is small.
// The row pass writes res, and the column pass runs in place on res: a row's output replaces it
// once the running sums have taken it in, and the last r + 2 rows it replaced are kept in a small
// ring of the band's columns until their sums let them go. So no third image is written, read
// or cleared. Res (allocated when it has another size) must not be img; every sample of it is
// written.
void BoxMeanImage(const TDoubleImage& img, int32_t r, TDoubleImage& res, bool replicate, int32_t threads)
{
    const int32_t w = img.Width(), h = img.Height();
    const int32_t workers =
        int64_t(w) * h >= kParallelBoxPixels ? std::clamp(std::min(threads, kBoxThreads), 1, std::max(1, w / 64)) : 1;
    // Columns: running sums of whole row pieces, so that the walk stays along rows in memory.
    if (res.Height() != h || res.Width() != w)
        res.Assign(h, w);
    const auto width = size_t(w / workers + 1);
    const auto slots = int32_t(std::min<int64_t>(int64_t(r) + 2, int64_t(h) + 1));
    std::vector<std::vector<double>> sums(size_t(workers), std::vector<double>(width, 0.0));
    std::vector<std::vector<double>> rings(size_t(workers), std::vector<double>(width * size_t(slots)));
    const auto columns = [&](int32_t x0, int32_t n, std::vector<double>& sum, std::vector<double>& ring)
    {
        std::fill(sum.begin(), sum.end(), 0.0);
        int32_t written = -1; // rows 0 .. written of res hold output, their input is in the ring
        auto input = [&](int32_t y) -> const double*
        { return y > written ? res[y] + x0 : &ring[size_t(y % slots) * size_t(n)]; };
        auto add = [&](int32_t y, double sign) { AddScaledRow(sum.data(), input(y), n, sign); };
        auto put = [&](int32_t y, double scale)
        {
            double* out = res[y] + x0;
            std::copy(out, out + n, &ring[size_t(y % slots) * size_t(n)]);
            ScaleRow(out, sum.data(), n, scale);
            written = y;
        };
        if (replicate)
        {
            for (int32_t k = -r; k <= r; ++k)
                add(std::clamp(k, 0, h - 1), 1.0);
            const double inv = 1.0 / (2.0 * r + 1.0);
            for (int32_t y = 0; y < h; ++y)
            {
                put(y, inv);
                add(std::min(y + r + 1, h - 1), 1.0);
                add(std::max(y - r, 0), -1.0);
            }
            return;
        }
        int32_t lo = 0, hi = -1;
        for (int32_t y = 0; y < h; ++y)
        {
            const int32_t a = std::max(0, y - r), b = std::min(h - 1, y + r);
            while (hi < b)
                add(++hi, 1.0);
            while (lo < a)
                add(lo++, -1.0);
            put(y, 1.0 / double(b - a + 1));
        }
    };
    platform::RunTeam(workers,
                      [&](int32_t id, std::barrier<>& sync)
                      {
                          const auto y0 = int32_t(int64_t(h) * id / workers),
                                     y1 = int32_t(int64_t(h) * (id + 1) / workers);
                          BoxRows(img, res, y0, y1, r, replicate);
                          sync.arrive_and_wait();
                          const auto x0 = int32_t(int64_t(w) * id / workers),
                                     x1 = int32_t(int64_t(w) * (id + 1) / workers);
                          columns(x0, x1 - x0, sums[size_t(id)], rings[size_t(id)]);
                      });
}

void BoxMeanReplicate(const TDoubleImage& img, int32_t r, TDoubleImage& res, int32_t threads)
{
    if (r < 0)
    {
        res.Assign(img.Height(), img.Width(), 0.0);
        return;
    }
    if (img.Empty())
    {
        res.Clear();
        return;
    }
    BoxMeanImage(img, r, res, true, threads);
}

void BoxBlur(const TDoubleImage& img, int32_t r, TDoubleImage& res, int32_t threads)
{
    if (img.Empty())
    {
        res.Clear();
        return;
    }
    BoxMeanImage(img, std::max(r, 0), res, false, threads);
}

double OtsuThreshold(const TDoubleImage& img, int32_t threads)
{
    double lo = 0, hi = 0;
    platform::RunSideBySide([&] { lo = ImagePercentile(img, 0.5); }, [&] { hi = ImagePercentile(img, 99.9); }, threads);
    if (lo >= hi)
        return hi;
    const int32_t w = img.Width(), h = img.Height();
    const int32_t s = int32_t(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * h / 400000.0))));
    // The counts are whole numbers, exact in any order: the rows are counted in bands on the
    // engine's threads and the bands added.
    const auto lines = size_t((h + s - 1) / s);
    const size_t bands = std::clamp<size_t>(size_t(std::max(threads, 1)), 1, std::max<size_t>(1, lines / 64));
    std::vector<std::array<double, 256>> counts(bands);
    EachChunk(bands,
              [&](size_t b0, size_t b1)
              {
                  for (size_t b = b0; b < b1; ++b)
                  {
                      std::array<double, 256>& own = counts[b];
                      own.fill(0.0);
                      for (size_t line = lines * b / bands; line < lines * (b + 1) / bands; ++line)
                      {
                          const double* row = img[int32_t(line) * s];
                          for (int32_t x = 0; x < w; x += s)
                          {
                              const double v = row[x];
                              if (!std::isfinite(v))
                                  continue;
                              // The bin trunc(t) clamped to 0 .. 255, without the call of
                              // std::trunc.
                              const double t = 256.0 * (v - lo) / (hi - lo);
                              own[size_t(t >= 255 ? 255 : t > 0 ? int32_t(t) : 0)] += 1;
                          }
                      }
                  }
              });
    double count[256] = {};
    for (const auto& own : counts)
        for (size_t b = 0; b < 256; ++b)
            count[b] += own[b];
    double n = 0;
    for (double c : count)
        n += c;
    double m = 0;
    for (int32_t b = 0; b < 256; ++b)
        m += b * count[b];
    double w0 = 0, m0 = 0, best = -1;
    int32_t bestJ = -1;
    for (int32_t j = 0; j <= 254; ++j)
    {
        w0 += count[j];
        m0 += j * count[j];
        if (w0 <= 0 || w0 >= n)
            continue;
        const double d = m0 / w0 - (m - m0) / (n - w0);
        const double score = w0 * (n - w0) * d * d;
        if (bestJ < 0 || score > best)
        {
            best = score;
            bestJ = j;
        }
    }
    if (bestJ < 0)
        return 0.5 * (lo + hi);
    return lo + (bestJ + 1) * (hi - lo) / 256.0;
}

bool RobustCircleFit(const TDoubleVector& xs, const TDoubleVector& ys, double& cx, double& cy, double& r)
{
    const size_t n = std::min(xs.size(), ys.size());
    if (n < 12)
        return false;
    std::vector<uint8_t> inlier(n, 1);
    double xm = 0, ym = 0;
    for (size_t i = 0; i < n; ++i)
    {
        xm += xs[i];
        ym += ys[i];
    }
    xm /= double(n);
    ym /= double(n);
    // The algebraic start of each round is fitted relative to the points' mean.
    TDoubleVector us(n), vs(n);
    for (size_t i = 0; i < n; ++i)
    {
        us[i] = xs[i] - xm;
        vs[i] = ys[i] - ym;
    }
    TDoubleVector residuals;
    residuals.reserve(n);
    size_t inliers = n;
    for (int round = 0; round < 4; ++round)
    {
        TFittedCircle start;
        if (inliers < 12 || !FitCircleAlgebraic(us, vs, inlier, kCircleRuleRobustStart, start))
            return false;
        cx = xm + start.CenterX;
        cy = ym + start.CenterY;
        r = start.Radius;

        for (int step = 0; step < 5; ++step)
        {
            double m[9] = {}, g[3] = {};
            for (size_t i = 0; i < n; ++i)
            {
                if (!inlier[i])
                    continue;
                const double dx = xs[i] - cx, dy = ys[i] - cy, d = std::sqrt(dx * dx + dy * dy);
                if (d < 1e-9)
                    continue;
                const double j[3] = {-dx / d, -dy / d, -1.0};
                const double res = d - r;
                for (int p = 0; p < 3; ++p)
                {
                    for (int k = 0; k < 3; ++k)
                        m[p * 3 + k] += j[p] * j[k];
                    g[p] -= j[p] * res;
                }
            }
            double delta[3];
            if (!Solve3x3(m, g, delta))
                break;
            cx += delta[0];
            cy += delta[1];
            r += delta[2];
        }

        residuals.clear();
        for (size_t i = 0; i < n; ++i)
            if (inlier[i])
                residuals.push_back(std::fabs(std::hypot(xs[i] - cx, ys[i] - cy) - r));
        const double med = SelectMedian(residuals.data(), residuals.data() + residuals.size());
        const double limit = std::max(0.7, 4.4478 * med);
        inliers = 0;
        for (size_t i = 0; i < n; ++i)
        {
            inlier[i] = std::fabs(std::hypot(xs[i] - cx, ys[i] - cy) - r) <= limit;
            inliers += inlier[i];
        }
    }
    return inliers >= 12 && r > 0;
}

} // namespace framework
