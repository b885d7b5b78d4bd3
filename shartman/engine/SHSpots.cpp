/*
 * Measures the spots of a prepared field: candidates are the local maxima of Smoothed, thinned
 * through a grid of buckets, and CentroidSpot turns a candidate into a centre, a flux and a peak.
 * DetectSpots runs that measurement twice over the same candidates. The field carries the outcome
 * of the first pass into the second: WindowRadius and GaussSigma start at 0, are set from the
 * first spots and are then read by CentroidSpot. Two detections must therefore not share a field
 * at the same time, while CentroidSpot only reads it and can run in parallel.
 */
#include "shartman/engine/SHSpots.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shartman
{

namespace
{

// A pixel range [lo, hi] from a real interval, clamped to [first, last]; empty (lo > hi) for a
// non-finite interval. Clamping in doubles first keeps every conversion inside int32.
void PixelRange(double from, double to, int32_t first, int32_t last, int32_t& lo, int32_t& hi)
{
    if (!std::isfinite(from) || !std::isfinite(to))
    {
        lo = 1;
        hi = 0;
        return;
    }
    // The clamp leaves one step beyond either end so that an interval outside the range stays
    // empty. For [0, 9], the interval -8 .. -3 gives lo = 0 and hi = -1; clamping straight to 0
    // would wrongly return pixel 0. An interval 2.3 .. 5.9 gives 3 .. 5.
    lo = int32_t(std::clamp(std::ceil(from), double(first) - 1, double(last) + 1));
    hi = int32_t(std::clamp(std::floor(to), double(first) - 1, double(last) + 1));
    lo = std::max(lo, first);
    hi = std::min(hi, last);
}

// Calls f(x, y, d2) for every pixel of the image within radius w of (cx, cy) (squared distance
// d2 at most w squared), rows and columns clamped to the image, in raster order.
template <class F> void ForEachInDisc(const TDoubleImage& img, double cx, double cy, double w, F&& f)
{
    int32_t x0, x1, y0, y1;
    PixelRange(cx - w, cx + w, 0, img.Width() - 1, x0, x1);
    PixelRange(cy - w, cy + w, 0, img.Height() - 1, y0, y1);
    const double w2 = w * w;
    for (int32_t y = y0; y <= y1; ++y)
    {
        const double dy = y - cy;
        for (int32_t x = x0; x <= x1; ++x)
        {
            const double dx = x - cx;
            const double d2 = dx * dx + dy * dy;
            if (d2 <= w2)
                f(x, y, d2);
        }
    }
}

} // namespace

double MedianOfNumbers(std::vector<double> values)
{
    std::erase_if(values, [](double v) { return std::isnan(v); });
    // The vector came by value, so the selection may reorder it without touching the caller's
    // data. Infinities are still in it and count as values.
    return framework::SelectMedian(values.data(), values.data() + values.size());
}

double MedianSpotFlux(const TSHSpots& spots)
{
    if (spots.empty())
        return 0;
    std::vector<double> f;
    f.reserve(spots.size());
    for (const TSHSpot& s : spots)
        f.push_back(s.Flux);
    const double m = MedianOfNumbers(std::move(f));
    // Without a single number the result is 0, as for an empty list, so a flux limit derived from
    // it stays 0 instead of becoming NaN.
    return std::isnan(m) ? 0 : m;
}

void SortCandidates(std::vector<TCand>& cands)
{
    // Raster order among equal values, so that a run gives the same list every time.
    std::sort(cands.begin(), cands.end(),
              [](const TCand& a, const TCand& b)
              {
                  // The order is only a valid one for std::sort while no Value is NaN; DetectSpots
                  // lets finite values in only.
                  if (a.Value != b.Value)
                      return a.Value > b.Value;
                  return a.Y != b.Y ? a.Y < b.Y : a.X < b.X;
              });
}

// Works from coarse to fine: smoothed maximum in the search box, thresholded centre of gravity
// around it, optional Gaussian refinement, then the sums at the final centre. The outputs get
// their failure values first, so the early returns need no clean-up, and x0 and y0 come by value,
// so a caller may pass the same variables as x and y.
bool CentroidSpot(const TSpotField& field, int32_t iterations, double& x, double& y, double& flux, double& peak,
                  bool& saturated, double x0, double y0, double r)
{
    x = x0;
    y = y0;
    flux = 0;
    peak = 0;
    saturated = false;
    const TDoubleImage& corr = field.Corrected;
    const TDoubleImage& sm = field.Smoothed;
    const TDoubleImage& raw = field.Raw;
    const int32_t h = corr.Height();
    const int32_t w = corr.Width();
    // Indices found in Smoothed are used in Corrected, so both must have one size. The negated
    // test also turns away a NaN radius.
    if (h < 3 || w < 3 || sm.Height() != h || sm.Width() != w || !(r >= 0))
        return false;

    // 1. Search box, one pixel clear of the border.
    int32_t xs, xe, ys, ye;
    // Staying off the border keeps the 3 x 3 block of step 3 inside the image. The box needs three
    // columns and three rows: x0 = 1 with r = 1.8 leaves only columns 1 .. 2 and fails.
    PixelRange(x0 - r, x0 + r, 1, w - 2, xs, xe);
    PixelRange(y0 - r, y0 + r, 1, h - 2, ys, ye);
    if (xe - xs < 2 || ye - ys < 2)
        return false;

    // 2. Smoothed maximum, the first in raster order.
    int32_t mx = -1, my = -1;
    double best = -std::numeric_limits<double>::infinity();
    for (int32_t yy = ys; yy <= ye; ++yy)
    {
        const double* row = sm[yy];
        for (int32_t xx = xs; xx <= xe; ++xx)
            if (row[xx] > best && std::isfinite(row[xx]))
            {
                best = row[xx];
                mx = xx;
                my = yy;
            }
    }
    // mx stays -1 when the box holds no finite pixel. The factor 4.5 lies below the 5 of
    // DetectSpots, so a candidate inside its own box does not fail here.
    if (mx < 0 || !(best >= 4.5 * field.SmoothNoise))
        return false;

    // 3. Peak of Corrected around it.
    double pk = -std::numeric_limits<double>::infinity();
    for (int32_t yy = my - 1; yy <= my + 1; ++yy)
        for (int32_t xx = mx - 1; xx <= mx + 1; ++xx)
            if (std::isfinite(corr[yy][xx]))
                pk = std::max(pk, corr[yy][xx]);
    if (!(pk > 0))
        return false;

    // 4. Window and threshold.
    const double win = (field.WindowRadius > 0 && field.WindowRadius <= r) ? field.WindowRadius : r;
    // The share of the peak rules for bright spots and the noise for faint ones. With noise 5, a
    // peak of 1000 gives t = 120 and a peak of 50 gives t = 10.
    const double t = std::max(2 * field.Noise, 0.12 * pk);

    // 5. Thresholded, iterated centre of gravity.
    double cx = mx, cy = my;
    for (int32_t it = 0; it < std::max(1, iterations); ++it)
    {
        double sw = 0, sx = 0, sy = 0;
        ForEachInDisc(corr, cx, cy, win,
                      [&](int32_t xx, int32_t yy, double)
                      {
                          // The threshold is subtracted and not just compared, so a pixel's weight
                          // falls to 0 as it nears the threshold and does not jump when noise
                          // lifts it across.
                          const double v = corr[yy][xx] - t;
                          if (v > 0 && std::isfinite(v))
                          {
                              sw += v;
                              sx += v * xx;
                              sy += v * yy;
                          }
                      });
        // Happens when the noise term exceeds the peak: noise 5 and peak 8 give t = 10, and no
        // pixel near the maximum has weight left.
        if (!(sw > 0))
            return false;
        cx = sx / sw;
        cy = sy / sw;
    }

    // 6. Gaussian-weighted refinement of faint spots.
    const double s = field.GaussSigma;
    if (s > 0)
    {
        // The thresholded centre stays as the anchor: the drift limit is measured from it, not
        // from the last step, so many small steps cannot walk over to a neighbouring spot.
        const double tx = cx, ty = cy;
        const double r2 = std::min(r, 3 * s);
        const double limit = std::max(2.0, 2 * s);
        double ex = tx, ey = ty;
        bool abandoned = false;
        for (int32_t it = 0; it < 30; ++it)
        {
            double sw = 0, sx = 0, sy = 0;
            ForEachInDisc(corr, ex, ey, r2,
                          [&](int32_t xx, int32_t yy, double d2)
                          {
                              if (!std::isfinite(corr[yy][xx]))
                                  return;
                              // No threshold here: negative pixels count too, so background noise
                              // tends to cancel. That is also why the weight sum can be 0 or less.
                              const double v = corr[yy][xx] * std::exp(-0.5 * d2 / (s * s));
                              sw += v;
                              sx += v * xx;
                              sy += v * yy;
                          });
            if (!(sw > 0))
            {
                abandoned = true;
                break;
            }
            const double nx = sx / sw, ny = sy / sw;
            if (std::hypot(nx - tx, ny - ty) > limit)
            {
                abandoned = true;
                break;
            }
            const double moved = std::hypot(nx - ex, ny - ey);
            ex = nx;
            ey = ny;
            if (moved < 1e-4)
                break;
        }
        // An abandoned refinement is no failure, the thresholded centre simply stands. Running
        // through the 30 rounds without settling below 1e-4 px still takes the last position.
        if (!abandoned)
        {
            cx = ex;
            cy = ey;
        }
    }

    // 7. Flux and saturation over the window at the final centre.
    const double satLevel = 0.995 * field.SaturationLevel;
    // Saturation is judged on Raw, because Corrected has lost its background. With a level of
    // 65535, pixels from about 65207.3 count.
    const bool satTest = field.SaturationLevel > 0 && raw.Height() == h && raw.Width() == w;
    double sum = 0;
    int32_t satCount = 0;
    ForEachInDisc(corr, cx, cy, win,
                  [&](int32_t xx, int32_t yy, double)
                  {
                      if (std::isfinite(corr[yy][xx]))
                          sum += corr[yy][xx];
                      if (satTest && raw[yy][xx] >= satLevel)
                          ++satCount;
                  });
    // The sum has no threshold and can be negative on a poor spot; the floor keeps the flux
    // positive.
    flux = std::max(sum, 1e-9);
    peak = pk;
    saturated = satCount >= 2;
    x = cx;
    y = cy;
    return true;
}

double EstimateSpotRadius(TSpotField& field, const TSHSpots& spots)
{
    const double e = 0.45 * field.Pitch;
    if (spots.empty())
        return e;
    const TDoubleImage& corr = field.Corrected;
    auto sigmaOf = [&](const TSHSpot& s)
    {
        const double half = 0.5 * s.Peak;
        int64_t n = 0;
        ForEachInDisc(corr, s.X, s.Y, e, [&](int32_t xx, int32_t yy, double) { n += corr[yy][xx] > half ? 1 : 0; });
        // The half-maximum area of a Gaussian is 2 pi ln 2 sigma^2.
        return std::sqrt(double(n) / 4.355172180607204);
    };
    std::vector<double> est;
    for (const TSHSpot& s : spots)
        if (s.Peak >= 8 * field.Noise)
            est.push_back(sigmaOf(s));
    // Fewer than ten bright spots are too few for a steady median, so the list is rebuilt from the
    // whole set; clearing it first avoids counting the bright ones twice.
    if (est.size() < 10)
    {
        est.clear();
        for (const TSHSpot& s : spots)
            est.push_back(sigmaOf(s));
    }
    const double med = MedianOfNumbers(std::move(est));
    if (std::isnan(med))
        return e;
    field.SpotSigma = std::max(0.5, med);
    return std::min(e, std::max(3.0, 3 * field.SpotSigma + 2));
}

void DetectSpots(TSHSpots& spots, TSpotField& field, const TSpotOptions& options)
{
    spots.clear();
    const TDoubleImage& sm = field.Smoothed;
    const int32_t h = sm.Height();
    const int32_t w = sm.Width();
    const double p = field.Pitch;
    if (h < 8 || !(p >= 4) || !std::isfinite(p))
        return;
    // Both must be 0 before the first pass, or a field used before would bring its old window and
    // refinement along.
    field.WindowRadius = 0;
    field.GaussSigma = 0;

    // A high percentile instead of the maximum, so that a few hot pixels do not set the level: in
    // a frame of a million pixels about 500 lie above it.
    const double level = framework::ImagePercentile(sm, 99.95);
    if (!(level > 5 * field.SmoothNoise))
        return;
    // With a level of 2000, a smoothed noise of 10 and the default fraction 0.15, th is max(50,
    // 300) = 300.
    const double th = std::max(5 * field.SmoothNoise, options.ThresholdFraction * level);

    // Local maxima: earlier neighbours in raster order strictly below, later ones not above, so
    // that a plateau keeps only its first pixel.
    std::vector<TCand> cands;
    for (int32_t y = 1; y <= h - 2; ++y)
    {
        const double* up = sm[y - 1];
        const double* row = sm[y];
        const double* dn = sm[y + 1];
        for (int32_t x = 1; x <= w - 2; ++x)
        {
            const double v = row[x];
            if (!(v > th) || !std::isfinite(v))
                continue;
            // A NaN neighbour fails its comparison, so a pixel touching one is no candidate.
            if (up[x - 1] < v && up[x] < v && up[x + 1] < v && row[x - 1] < v && row[x + 1] <= v && dn[x - 1] <= v &&
                dn[x] <= v && dn[x + 1] <= v)
            {
                if (cands.size() == cands.capacity())
                    cands.reserve(2 * cands.size() + 256);
                cands.push_back({x, y, v});
            }
        }
    }
    // The thinning below is greedy and needs the brightest first: of two close maxima the one met
    // first stays.
    SortCandidates(cands);

    // Minimum spacing through buckets of the spacing's size.
    const double g = 0.5 * p;
    const double g2 = g * g;
    // A bucket is as wide as the spacing, so a conflicting spot can only lie in the candidate's
    // own bucket or the eight around it. A width of 1260 with g = 15 gives 85 buckets, enough for
    // column 1259 in bucket 83.
    const auto nbx = int32_t(std::min<double>(std::trunc(w / g) + 1, w + 1));
    const auto nby = int32_t(std::min<double>(std::trunc(h / g) + 1, h + 1));
    std::vector<int32_t> head(size_t(nbx) * size_t(nby), -1);
    std::vector<int32_t> next;
    std::vector<TCand> accepted;
    for (const TCand& c : cands)
    {
        const auto bx = int32_t(c.X / g), by = int32_t(c.Y / g);
        bool near = false;
        for (int32_t yy = std::max(0, by - 1); yy <= std::min(nby - 1, by + 1) && !near; ++yy)
            for (int32_t xx = std::max(0, bx - 1); xx <= std::min(nbx - 1, bx + 1) && !near; ++xx)
                for (int32_t k = head[size_t(yy) * size_t(nbx) + size_t(xx)]; k >= 0; k = next[size_t(k)])
                {
                    const double dx = accepted[size_t(k)].X - c.X, dy = accepted[size_t(k)].Y - c.Y;
                    // Strictly less, so two maxima exactly g apart both stay.
                    if (dx * dx + dy * dy < g2)
                    {
                        near = true;
                        break;
                    }
                }
        if (near)
            continue;
        const size_t slot = size_t(by) * size_t(nbx) + size_t(bx);
        // head holds the latest accepted index of a bucket and next the one before it, with -1 as
        // the end. next must grow in step with accepted, and the old head must be saved before it
        // is overwritten.
        next.push_back(head[slot]);
        head[slot] = int32_t(accepted.size());
        accepted.push_back(c);
    }

    // Two centroid passes: the first sizes the window and decides the refinement.
    const double r = 0.45 * p;
    // The candidates are measured side by side on the kept threads, each into its own slot, and
    // the spots kept in the candidates' order.
    auto pass = [&](TSHSpots& out)
    {
        out.clear();
        const auto n = int64_t(accepted.size());
        std::vector<TSHSpot> measured(accepted.size());
        // Bytes and not vector<bool>, whose packed bits would make threads writing neighbouring
        // slots race.
        std::vector<char> found(accepted.size(), 0);
        if (n > 0)
            platform::ParallelChunks(
                0, n - 1, 64, platform::ThreadBudget(platform::ProcessorCount()),
                [&](int64_t lo, int64_t hi)
                {
                    for (int64_t i = lo; i <= hi; ++i)
                    {
                        const TCand& c = accepted[size_t(i)];
                        TSHSpot& s = measured[size_t(i)];
                        found[size_t(i)] =
                            CentroidSpot(field, 3, s.X, s.Y, s.Flux, s.Peak, s.Saturated, c.X, c.Y, r) ? 1 : 0;
                    }
                });
        for (size_t i = 0; i < measured.size(); ++i)
            if (found[i] != 0)
                out.push_back(measured[i]);
    };
    TSHSpots first;
    pass(first);
    // Has to run between the passes: it also sets the SpotSigma that the refinement below takes
    // over.
    field.WindowRadius = EstimateSpotRadius(field, first);
    if (!first.empty())
    {
        std::vector<double> peaks;
        peaks.reserve(first.size());
        for (const TSHSpot& s : first)
            peaks.push_back(s.Peak);
        if (MedianOfNumbers(std::move(peaks)) < 20 * field.Noise)
            field.GaussSigma = std::max(0.7, field.SpotSigma);
    }
    // Starts again from the candidates' pixels, not from the first centres, so a candidate that
    // failed before gets another try with the new window.
    pass(spots);

    // With a median flux of 8000 and the default fraction 0.5, spots below 4000 go and one of
    // exactly 4000 stays.
    const double limit = options.MinFluxFraction * MedianSpotFlux(spots);
    std::erase_if(spots, [limit](const TSHSpot& s) { return s.Flux < limit; });
}

void DetectSpotsInImage(TSHSpots& spots, const TDoubleImage& image, const TSpotOptions& options, double pitch,
                        double saturationLevel)
{
    spots.clear();
    // The same limits as in DetectSpots, tested before the costly field is built; the pitch is
    // also its tile size.
    if (image.Height() < 8 || !(pitch >= 4) || !std::isfinite(pitch))
        return;
    TSpotField field;
    BuildSpotField(field, image, pitch, saturationLevel);
    DetectSpots(spots, field, options);
}

} // namespace shartman
