/*
 * Turns a pair of images into a matched, preselected list of field stars. Detection estimates
 * background and noise, flood-fills each bright region and judges it by size, edge distance and
 * neighbours. Matching first estimates the common INTRA to EXTRA shift by voting over star pairs,
 * then gives each INTRA star the nearest free EXTRA star, brightest pairs first in the result.
 * Preselection finally marks stars spread along a line through the field. Rejected detections stay
 * in their lists, so indices remain usable as identities and later steps test Valid. A hashed grid
 * over the detections serves the neighbour searches.
 */
#include "roddier/field/FullFrameUnit.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

namespace
{

// Must equal the mask in DetectionGridBucket plus one, since bucket numbers index Heads directly.
// QueryDetectionGrid also takes a Heads table of any other size for a grid that was not built.
constexpr int32_t GridBuckets = 65536;

// The entry of `grid` whose point lies nearest to (x, y) among the query results that `accept`
// lets through; the lowest index on equal distance. -1 when there is none.
template <class Accept>
int32_t NearestInGrid(const TFullFrameDetectionArray& list, const TDetectionGrid& grid, double x, double y,
                      std::vector<int32_t>& scratch, double& distance, Accept accept)
{
    // The query covers only the 3 x 3 cells around the point, so the nearest entry is certain to
    // be found only within one cell size. Callers therefore build the grid with their tolerance as
    // cell size and test the distance themselves.
    QueryDetectionGrid(scratch, grid, x, y);
    int32_t best = -1;
    double bestD2 = 0;
    for (int32_t j : scratch)
    {
        if (!accept(j))
            continue;
        const double ddx = list[size_t(j)].CentreX - x, ddy = list[size_t(j)].CentreY - y;
        const double d2 = ddx * ddx + ddy * ddy;
        // Chains deliver indices in no useful order, so the tie rule on j makes the result
        // independent of how the grid was filled.
        if (best < 0 || d2 < bestD2 || (d2 == bestD2 && j < best))
        {
            best = j;
            bestD2 = d2;
        }
    }
    // A distance of 0 also stands for "nothing found", so callers must test the index before the
    // distance.
    distance = best < 0 ? 0 : std::sqrt(bestD2);
    return best;
}

// The exchange sort of the selection: for each position p, every later entry whose key is
// smaller than the key now at p is swapped into p.
template <class Key> void ExchangeSort(std::vector<int32_t>& order, Key key)
{
    // Not stable: with keys 3 (A), 3 (B), 1 (C) the first pass swaps A and C, giving C, B, A.
    // Replacing it with a library sort could reorder equal keys and so change which stars
    // PreselectFieldStars picks.
    for (size_t p = 0; p < order.size(); ++p)
        for (size_t q = p + 1; q < order.size(); ++q)
            if (key(order[q]) < key(order[p]))
                std::swap(order[p], order[q]);
}

} // namespace

TFullFrameDetectionOptions DefaultFullFrameDetectionOptions()
{
    return TFullFrameDetectionOptions{};
}

// The level is the median and the noise is 1.4826 times the median absolute deviation, which
// equals the standard deviation for Gaussian noise and is hardly moved by the few bright star
// pixels. Without a finite sample both results are 0; otherwise sigma is at least 1e-12.
void EstimateFieldBackground(const TDoubleImage& image, double& median, double& sigma)
{
    median = 0;
    sigma = 0;
    const int64_t w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0)
        return;
    // Thins large images to roughly 200000 samples by taking every step-th row and column. For
    // 5000 x 1000 pixels the ratio is 25 and step is 5, giving 1000 x 200 samples.
    const int64_t step = std::max<int64_t>(1, platform::Round(std::sqrt(double(w * h) / 200000.0)));
    std::vector<double> samples;
    samples.reserve(size_t(((w + step - 1) / step) * ((h + step - 1) / step)));
    for (int64_t y = 0; y < h; y += step)
    {
        const double* row = image[int32_t(y)];
        for (int64_t x = 0; x < w; x += step)
            if (std::isfinite(row[x]))
                samples.push_back(row[x]);
    }
    if (samples.empty())
        return;
    // The selection may rearrange its input, so it works on a copy; samples is still needed for
    // the deviations and for the fallback below.
    std::vector<double> work = samples;
    median = framework::SelectMedian(work.data(), work.data() + work.size());
    for (size_t i = 0; i < work.size(); ++i)
        work[i] = std::fabs(samples[i] - median);
    sigma = 1.4826 * framework::SelectMedian(work.data(), work.data() + work.size());
    // When more than half the samples equal the median, the median deviation is 0. The root mean
    // square deviation then takes over: nine samples of 0 and one of 10 give sqrt(100 / 9), about
    // 3.33.
    if (sigma <= 1e-12 && samples.size() > 1)
    {
        double s = 0;
        for (double v : samples)
            s += (v - median) * (v - median);
        sigma = std::sqrt(s / double(samples.size() - 1));
    }
    // A perfectly flat image still gets a positive sigma, because DetectFieldStars divides by it
    // for Snr.
    if (sigma <= 1e-12)
        sigma = 1e-12;
}

// Pixel numbers y * width + x are kept in int32_t, so the product is formed in 64 bits and checked
// before anyone narrows it. 46340 x 46340 passes, 46341 x 46341 throws.
void CheckFieldPixelIndexing(int64_t width, int64_t height)
{
    if (width > 0 && height > 0 && width * height > int64_t(std::numeric_limits<int32_t>::max()))
        throw platform::Exception("Image too large for 32-bit pixel indexing.");
}

// Scans row by row and grows an 8-connected region from each unvisited pixel above the threshold,
// summing its moments on the way. Regions that fail a test are still appended, with Valid false
// and a Reason. Images under 16 pixels on either side give an empty list.
void DetectFieldStars(const TDoubleImage& image, const TFullFrameDetectionOptions& options,
                      TFullFrameDetectionArray& detections)
{
    detections.clear();
    const int32_t w = image.Width(), h = image.Height();
    if (w < 16 || h < 16)
        return;
    CheckFieldPixelIndexing(w, h);
    const int32_t total = w * h;
    double median = 0, sigma = 0;
    EstimateFieldBackground(image, median, sigma);
    // The factor is never taken below 1. With median 100, sigma 4 and a factor of 5, only pixels
    // strictly above 120 count.
    const double threshold = median + std::max(1.0, options.ThresholdSigma) * sigma;
    const auto above = [threshold](double v) { return v > threshold && std::isfinite(v); };

    std::vector<uint8_t> visited(size_t(total), 0);
    int32_t capacity = std::min(total, 4096);
    // One queue serves all regions and is rewound for each seed. It doubles when full and is
    // capped at the pixel count, which suffices because a pixel enters at most once.
    std::vector<int32_t> queue(static_cast<size_t>(capacity));
    static constexpr int32_t offX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    static constexpr int32_t offY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    const int32_t m = options.EdgeMarginPx;

    for (int32_t sy = 0; sy < h; ++sy)
    {
        const double* seedRow = image[sy];
        for (int32_t sx = 0; sx < w; ++sx)
        {
            const int32_t seed = sy * w + sx;
            if (visited[size_t(seed)] != 0 || !above(seedRow[sx]))
                continue;
            visited[size_t(seed)] = 1;
            int32_t head = 0, tail = 0;
            queue[size_t(tail++)] = seed;
            int32_t k = 0, minX = sx, maxX = sx, minY = sy, maxY = sy;
            // The second-moment sums use offsets from the seed instead of image coordinates, so
            // that subtracting the squared mean below does not cancel large, nearly equal numbers.
            double sw = 0, swx = 0, swy = 0, swdx = 0, swdy = 0, swr2 = 0;
            double peak = -std::numeric_limits<double>::infinity();
            while (head < tail)
            {
                const int32_t p = queue[size_t(head++)];
                const int32_t px = p % w, py = p / w;
                const double v = image[py][px];
                const double wt = std::max(0.0, v - median);
                const double dx = px - sx, dy = py - sy;
                ++k;
                sw += wt;
                swx += wt * px;
                swy += wt * py;
                swdx += wt * dx;
                swdy += wt * dy;
                swr2 += wt * (dx * dx + dy * dy);
                peak = std::max(peak, v);
                minX = std::min(minX, px);
                maxX = std::max(maxX, px);
                minY = std::min(minY, py);
                maxY = std::max(maxY, py);
                for (int32_t n = 0; n < 8; ++n)
                {
                    const int32_t nx = px + offX[n], ny = py + offY[n];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const int32_t q = ny * w + nx;
                    if (visited[size_t(q)] != 0 || !above(image[ny][nx]))
                        continue;
                    // Marked when queued, not when processed; otherwise several neighbours could
                    // queue the same pixel, count it twice and overrun the capacity cap.
                    visited[size_t(q)] = 1;
                    if (tail == capacity)
                    {
                        capacity = int32_t(std::min<int64_t>(int64_t(capacity) * 2, total));
                        queue.resize(size_t(capacity));
                    }
                    queue[size_t(tail++)] = q;
                }
            }
            if (sw <= 0)
                continue;
            TFullFrameDetection d;
            d.CentreX = swx / sw;
            d.CentreY = swy / sw;
            const double mx = swdx / sw, my = swdy / sw;
            // Mean squared distance from the centroid, obtained by shifting the seed-based moment.
            // Rounding can push it slightly below 0, which would make the square root NaN.
            const double m2 = std::max(0.0, swr2 / sw - mx * mx - my * my);
            // A uniform disc of radius R has a mean squared distance of R² / 2, so sqrt(2 * m2)
            // returns R. The radius of a circle of equal area is the lower bound: a single pixel
            // has m2 = 0 but still gets about 0.56.
            d.RadiusPx = std::max(std::sqrt(2 * m2), std::sqrt(k / M_PI));
            d.DiameterPx = 2 * d.RadiusPx;
            d.Flux = sw;
            d.Peak = peak;
            d.PixelCount = k;
            d.Snr = sw / (sigma * std::sqrt(std::max(1.0, double(k))));
            d.Valid = true;
            // The first failed test supplies the Reason. A maximum of 0 or less switches that
            // limit off. The edge test uses the region's bounding box, so with a margin of 2 a
            // region reaching column 2 or column w - 3 is rejected.
            if (k < options.MinPixels)
                d.Reason = "too small";
            else if (options.MaxPixels > 0 && k > options.MaxPixels)
                d.Reason = "too large";
            else if (d.RadiusPx < options.MinRadiusPx)
                d.Reason = "radius too small";
            else if (options.MaxRadiusPx > 0 && d.RadiusPx > options.MaxRadiusPx)
                d.Reason = "radius too large";
            else if (minX <= m || minY <= m || maxX >= w - 1 - m || maxY >= h - 1 - m)
                d.Reason = "touches image edge";
            d.Valid = d.Reason.empty();
            detections.push_back(std::move(d));
        }
    }

    // Runs after the scan because it needs all radii. With Separation 1.35 and two radii of 10,
    // centres closer than 27 pixels reject both stars. Detections rejected earlier, for whatever
    // reason, no longer count against others.
    for (size_t a = 0; a < detections.size(); ++a)
    {
        if (!detections[a].Valid)
            continue;
        bool overlapped = false;
        for (size_t b = a + 1; b < detections.size(); ++b)
        {
            TFullFrameDetection& db = detections[b];
            if (!db.Valid)
                continue;
            const double ddx = db.CentreX - detections[a].CentreX, ddy = db.CentreY - detections[a].CentreY;
            if (std::sqrt(ddx * ddx + ddy * ddy) < options.Separation * (detections[a].RadiusPx + db.RadiusPx))
            {
                db.Valid = false;
                db.Reason = "overlapping star";
                overlapped = true;
            }
        }
        // Star a is rejected only after the inner loop, so that it is compared with all later
        // stars and not just the first one it overlaps.
        if (overlapped)
        {
            detections[a].Valid = false;
            detections[a].Reason = "overlapping star";
        }
    }
}

// Symmetric in a and b, with the limit itself allowed: 10 and 25 pass a limit of 2.5. A radius of
// 0 or less, or NaN, fails, and limits below 1.01 are raised to it.
bool RadiusRatioWithin(double a, double b, double limit)
{
    return a > 0 && b > 0 && std::max(a / b, b / a) <= std::max(limit, 1.01);
}

// Different cells can share a bucket, so whoever walks a chain must also compare the stored cell
// coordinates.
int32_t DetectionGridBucket(int32_t cx, int32_t cy)
{
    // Unsigned arithmetic wraps around as the 32-bit hash needs; signed overflow would not.
    const uint32_t hx = uint32_t(cx) * 73856093u, hy = uint32_t(cy) * 19349663u;
    return int32_t((hx ^ hy) & 65535u);
}

// Rounds down rather than towards zero: -3.5 with size 10 belongs to cell -1, whereas a plain cast
// would merge it into cell 0. Values beyond the int32_t range saturate, since converting them
// would be undefined.
int32_t DetectionGridCell(double v, double size)
{
    const double c = std::floor(v / size);
    // Written as a negated comparison so that NaN also ends here.
    if (!(c > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (c >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(c);
}

// Heads holds the first detection index of each bucket and Next the following one, with -1 as the
// end. Only detections valid at this moment are linked. The grid stores indices, not positions, so
// it must be rebuilt when the list is reordered or its centres change.
void BuildDetectionGrid(const TFullFrameDetectionArray& detections, TDetectionGrid& grid, double cellSize)
{
    grid.CellSize = std::max(1.0, cellSize);
    grid.Heads.assign(GridBuckets, -1);
    grid.Next.assign(detections.size(), -1);
    grid.CellX.assign(detections.size(), 0);
    grid.CellY.assign(detections.size(), 0);
    for (size_t i = 0; i < detections.size(); ++i)
    {
        if (!detections[i].Valid)
            continue;
        const int32_t cx = DetectionGridCell(detections[i].CentreX, grid.CellSize);
        const int32_t cy = DetectionGridCell(detections[i].CentreY, grid.CellSize);
        grid.CellX[i] = cx;
        grid.CellY[i] = cy;
        const int32_t b = DetectionGridBucket(cx, cy);
        grid.Next[i] = grid.Heads[size_t(b)];
        grid.Heads[size_t(b)] = int32_t(i);
    }
}

// Returns the entries of the 3 x 3 cells around the point, without a distance test. Everything
// within one cell size is included, along with some entries further away in the corners.
void QueryDetectionGrid(std::vector<int32_t>& indices, const TDetectionGrid& grid, double x, double y)
{
    indices.clear();
    indices.reserve(16);
    if (grid.Heads.size() != size_t(GridBuckets))
        return;
    // Held in 64 bits because a saturated cell plus or minus 1 would overflow int32_t; neighbours
    // outside that range are skipped below.
    const int64_t cx = DetectionGridCell(x, grid.CellSize), cy = DetectionGridCell(y, grid.CellSize);
    for (int64_t ix = cx - 1; ix <= cx + 1; ++ix)
        for (int64_t iy = cy - 1; iy <= cy + 1; ++iy)
        {
            if (ix < std::numeric_limits<int32_t>::min() || ix > std::numeric_limits<int32_t>::max() ||
                iy < std::numeric_limits<int32_t>::min() || iy > std::numeric_limits<int32_t>::max())
                continue;
            // The cell comparison drops strangers sharing the bucket. It also keeps an entry from
            // appearing twice when two of the nine cells hash to the same bucket, as its stored
            // cell matches just one of them.
            for (int32_t e = grid.Heads[size_t(DetectionGridBucket(int32_t(ix), int32_t(iy)))]; e >= 0;
                 e = grid.Next[size_t(e)])
                if (grid.CellX[size_t(e)] == ix && grid.CellY[size_t(e)] == iy)
                    indices.push_back(e);
        }
}

// Every valid pair of similar radius votes for its displacement. The true shift recurs once per
// common star while false pairs scatter, so the largest cluster wins and is then refined with
// nearest neighbours. Without any usable pair the shift stays (0, 0).
void EstimateFieldShift(const TFullFrameDetectionArray& intra, const TFullFrameDetectionArray& extra, double& dx,
                        double& dy, double tolerance)
{
    dx = 0;
    dy = 0;
    struct TCluster
    {
        double Mx, My;
        int32_t Count;
        int32_t Cx, Cy;
    };
    // Serves both as the cluster's half width and as the cell size, which is why searching the
    // adjacent cells is enough. A tolerance of 35 gives about 11.7 pixels.
    const double c = std::max(2.0, tolerance / 3);
    std::vector<TCluster> clusters;
    // The grid's hash over a table that grows with the possible cluster count (every pair may
    // start one), so that the chains stay short; which clusters a lookup finds does not depend
    // on the table size.
    int64_t validPairs = 0, validIntra = 0, validExtra = 0;
    for (const TFullFrameDetection& d : intra)
        validIntra += d.Valid;
    for (const TFullFrameDetection& d : extra)
        validExtra += d.Valid;
    validPairs = validIntra * validExtra;
    uint32_t buckets = GridBuckets;
    // The size must stay a power of two for the mask to work. 300 x 300 valid stars make 90000
    // pairs and 131072 buckets; growth stops at 4194304.
    while (buckets < (1u << 22) && int64_t(buckets) < validPairs)
        buckets *= 2;
    const uint32_t bucketMask = buckets - 1;
    const auto bucketOf = [bucketMask](int32_t cx, int32_t cy)
    { return size_t((uint32_t(cx) * 73856093u ^ uint32_t(cy) * 19349663u) & bucketMask); };
    std::vector<int32_t> heads(buckets, -1), next;
    const auto enter = [&](int32_t i)
    {
        const size_t b = bucketOf(clusters[size_t(i)].Cx, clusters[size_t(i)].Cy);
        next[size_t(i)] = heads[b];
        heads[b] = i;
    };
    // Finds the chain through the stored Cx and Cy, so it must run before these change. Following
    // the address of each link lets the chain head be removed like any other entry.
    const auto leave = [&](int32_t i)
    {
        int32_t* link = &heads[bucketOf(clusters[size_t(i)].Cx, clusters[size_t(i)].Cy)];
        while (*link >= 0 && *link != i)
            link = &next[size_t(*link)];
        if (*link == i)
            *link = next[size_t(i)];
    };
    for (const TFullFrameDetection& di : intra)
    {
        if (!di.Valid)
            continue;
        for (const TFullFrameDetection& dj : extra)
        {
            if (!dj.Valid || !RadiusRatioWithin(di.RadiusPx, dj.RadiusPx, 2.5))
                continue;
            const double ddx = dj.CentreX - di.CentreX, ddy = dj.CentreY - di.CentreY;
            const int64_t cx = DetectionGridCell(ddx, c), cy = DetectionGridCell(ddy, c);
            int32_t found = -1;
            for (int64_t ix = cx - 1; ix <= cx + 1; ++ix)
                for (int64_t iy = cy - 1; iy <= cy + 1; ++iy)
                {
                    if (ix < std::numeric_limits<int32_t>::min() || ix > std::numeric_limits<int32_t>::max() ||
                        iy < std::numeric_limits<int32_t>::min() || iy > std::numeric_limits<int32_t>::max())
                        continue;
                    // Taking the lowest matching index, not the first one met, keeps the result
                    // independent of chain order, which changes as clusters move between cells.
                    for (int32_t e = heads[bucketOf(int32_t(ix), int32_t(iy))]; e >= 0; e = next[size_t(e)])
                    {
                        const TCluster& k = clusters[size_t(e)];
                        if (k.Cx == ix && k.Cy == iy && std::fabs(k.Mx - ddx) <= c && std::fabs(k.My - ddy) <= c &&
                            (found < 0 || e < found))
                            found = e;
                    }
                }
            if (found < 0)
            {
                clusters.push_back({ddx, ddy, 1, DetectionGridCell(ddx, c), DetectionGridCell(ddy, c)});
                next.push_back(-1);
                enter(int32_t(clusters.size() - 1));
                continue;
            }
            TCluster& k = clusters[size_t(found)];
            // The count goes up first, so the new value enters the running mean with weight 1 /
            // Count: a mean of 10 from one vote followed by 13 becomes 10 + 3 / 2 = 11.5.
            ++k.Count;
            k.Mx += (ddx - k.Mx) / k.Count;
            k.My += (ddy - k.My) / k.Count;
            // The drifting mean may cross a cell border. The cluster must then be filed again, or
            // lookups around its new position would miss it.
            const int32_t ncx = DetectionGridCell(k.Mx, c), ncy = DetectionGridCell(k.My, c);
            if (ncx != k.Cx || ncy != k.Cy)
            {
                leave(found);
                k.Cx = ncx;
                k.Cy = ncy;
                enter(found);
            }
        }
    }
    if (clusters.empty())
        return;
    // The strict comparison keeps the earliest cluster when counts are equal.
    size_t win = 0;
    for (size_t i = 1; i < clusters.size(); ++i)
        if (clusters[i].Count > clusters[win].Count)
            win = i;
    const double mx = clusters[win].Mx, my = clusters[win].My;

    // Refinement: each INTRA star, moved by the winning mean, looks for its nearest EXTRA star.
    // Neither radius nor prior use is tested here, so two stars may share a partner; the medians
    // below tolerate a minority of wrong partners.
    TDetectionGrid grid;
    BuildDetectionGrid(extra, grid, tolerance);
    std::vector<double> rx, ry;
    std::vector<int32_t> scratch;
    for (const TFullFrameDetection& di : intra)
    {
        if (!di.Valid)
            continue;
        double dist = 0;
        const int32_t j = NearestInGrid(extra, grid, di.CentreX + mx, di.CentreY + my, scratch, dist,
                                        [&](int32_t e) { return extra[size_t(e)].Valid; });
        if (j >= 0 && dist <= tolerance)
        {
            rx.push_back(extra[size_t(j)].CentreX - di.CentreX);
            ry.push_back(extra[size_t(j)].CentreY - di.CentreY);
        }
    }
    // No star found a partner within the tolerance, so the cluster mean is the best estimate left.
    if (rx.empty())
    {
        dx = mx;
        dy = my;
        return;
    }
    dx = framework::SelectMedian(rx.data(), rx.data() + rx.size());
    dy = framework::SelectMedian(ry.data(), ry.data() + ry.size());
}

// Pairs greedily in the order of the INTRA list, so an earlier star has first claim on a contested
// partner. dx and dy return the estimated shift that was used. Stars without a partner are left
// out.
void MatchFieldStars(const TFullFrameDetectionArray& intra, const TFullFrameDetectionArray& extra, int32_t width,
                     int32_t height, const TFullFrameDetectionOptions& options, TFullFrameStarArray& stars, double& dx,
                     double& dy)
{
    stars.clear();
    std::vector<uint8_t> taken(extra.size(), 0);
    const double t = options.MatchTolerancePx;
    EstimateFieldShift(intra, extra, dx, dy, t);
    TDetectionGrid grid;
    BuildDetectionGrid(extra, grid, t);
    // Half the pixel span of each axis, which is also the centre coordinate. With a width of 1001
    // it is 500, so a star at x = 750 gets FieldX 0.5. The floor of 1 avoids a division by zero.
    const double hx = std::max(1.0, (width - 1) / 2.0), hy = std::max(1.0, (height - 1) / 2.0);
    std::vector<int32_t> scratch;
    std::vector<double> flux;
    for (size_t i = 0; i < intra.size(); ++i)
    {
        const TFullFrameDetection& di = intra[i];
        if (!di.Valid)
            continue;
        double dist = 0;
        // Used and unsuitable stars are refused inside the search, so the nearest remaining
        // candidate is found instead of the star going unmatched.
        const int32_t j = NearestInGrid(extra, grid, di.CentreX + dx, di.CentreY + dy, scratch, dist,
                                        [&](int32_t e)
                                        {
                                            const TFullFrameDetection& de = extra[size_t(e)];
                                            return de.Valid && taken[size_t(e)] == 0 &&
                                                   RadiusRatioWithin(di.RadiusPx, de.RadiusPx, options.MaxRadiusRatio);
                                        });
        // The searched cells reach beyond the tolerance, so the distance still has to be checked.
        if (j < 0 || dist > t)
            continue;
        taken[size_t(j)] = 1;
        const TFullFrameDetection& dj = extra[size_t(j)];
        TFullFrameStar s;
        s.IntraIndex = int32_t(i);
        s.ExtraIndex = j;
        s.IntraX = di.CentreX;
        s.IntraY = di.CentreY;
        s.ExtraX = dj.CentreX;
        s.ExtraY = dj.CentreY;
        s.IntraRadius = di.RadiusPx;
        s.ExtraRadius = dj.RadiusPx;
        s.FieldX = (di.CentreX - hx) / hx;
        s.FieldY = (di.CentreY - hy) / hy;
        s.FieldR = std::sqrt(s.FieldX * s.FieldX + s.FieldY * s.FieldY);
        s.Status = TFullFrameStarStatus::ffsCandidate;
        s.Message = "candidate";
        stars.push_back(std::move(s));
    }
    // Sorts by INTRA flux, with equal fluxes keeping detection order. This comes last because the
    // matching above follows the INTRA list; IntraIndex still points into the unsorted list.
    std::stable_sort(stars.begin(), stars.end(),
                     [&](const TFullFrameStar& a, const TFullFrameStar& b)
                     { return intra[size_t(a.IntraIndex)].Flux > intra[size_t(b.IntraIndex)].Flux; });
}

// Recomputed from the INTRA centroid for the given image size and clamped. Each axis is scaled by
// its own length, so -1 and 1 are the image borders even when the image is not square.
double StarFieldX(const TFullFrameStar& star, int32_t width, int32_t height)
{
    if (width <= 1 || height <= 1)
        return star.FieldX;
    const double h = (width - 1) / 2.0;
    return std::clamp((star.IntraX - h) / h, -1.0, 1.0);
}

double StarFieldY(const TFullFrameStar& star, int32_t width, int32_t height)
{
    if (width <= 1 || height <= 1)
        return 0;
    const double h = (height - 1) / 2.0;
    return std::clamp((star.IntraY - h) / h, -1.0, 1.0);
}

// Picks a star near the centre of the chosen line, then one opposite it, then fills the widest
// gaps. Earlier selections are cleared first and every status except rejected returns to
// candidate, so repeated calls do not accumulate.
void PreselectFieldStars(TFullFrameStarArray& stars, int32_t maxStars, int32_t direction, int32_t width, int32_t height)
{
    for (TFullFrameStar& s : stars)
    {
        s.Selected = false;
        if (s.Status != TFullFrameStarStatus::ffsRejected)
        {
            s.Status = TFullFrameStarStatus::ffsCandidate;
            s.Message = "candidate";
        }
    }
    std::vector<double> along(stars.size()), across(stars.size()), score(stars.size());
    std::vector<int32_t> order;
    for (size_t i = 0; i < stars.size(); ++i)
    {
        if (stars[i].Status != TFullFrameStarStatus::ffsCandidate)
            continue;
        const double x = StarFieldX(stars[i], width, height), y = StarFieldY(stars[i], width, height);
        // a is the position along the chosen line and b the signed offset from it. For direction
        // 2, x = 0.6 and y = 0.4 give a = 0.5 and b = -0.14. The factor 0.5 keeps a within -1 to 1
        // on the diagonals, as the gap limits below assume.
        double a = x, b = y;
        switch (direction)
        {
        case 1:
            a = y;
            b = x;
            break;
        case 2:
            a = 0.5 * (x + y);
            b = (y - x) / std::sqrt(2.0);
            break;
        case 3:
            a = 0.5 * (x - y);
            b = (x + y) / std::sqrt(2.0);
            break;
        default:
            break;
        }
        along[i] = a;
        across[i] = b;
        // Distance from the line weighs far more than distance from the centre: a star at a = 0.8,
        // b = 0 scores 0.28 and beats one at a = 0, b = 0.1 with 0.30.
        score[i] = 3 * std::fabs(b) + 0.35 * std::fabs(a);
        order.push_back(int32_t(i));
    }
    if (order.empty())
        return;
    ExchangeSort(order, [&](int32_t i) { return score[size_t(i)]; });
    // At least one star is picked even for a limit of 0 or less, and never more than there are
    // candidates.
    const int32_t n = std::min<int32_t>(std::max(1, maxStars), int32_t(order.size()));
    std::vector<uint8_t> picked(stars.size(), 0);
    std::vector<int32_t> picks{order[0]};
    picked[size_t(order[0])] = 1;
    if (n >= 2)
    {
        const double aFirst = along[size_t(order[0])];
        double best = 1e300;
        int32_t bestI = -1;
        for (int32_t i : order)
        {
            if (picked[size_t(i)] != 0)
                continue;
            // Lowest for a star on the line at the mirrored position: if the first pick lies at a
            // = 0.1, a star at a = -0.1 and b = 0 costs nothing.
            const double cost = 2 * std::fabs(across[size_t(i)]) + std::fabs(along[size_t(i)] + aFirst);
            if (cost < best)
            {
                best = cost;
                bestI = i;
            }
        }
        if (bestI >= 0)
        {
            picks.push_back(bestI);
            picked[size_t(bestI)] = 1;
        }
    }
    // The spacing if n stars were spread evenly over -1 to 1; 5 stars give 0.5.
    const double step = 2.0 / std::max(1, n - 1);
    while (int32_t(picks.size()) < n)
    {
        ExchangeSort(picks, [&](int32_t i) { return along[size_t(i)]; });
        double best = 1e300;
        int32_t bestI = -1;
        for (int32_t i : order)
        {
            if (picked[size_t(i)] != 0)
                continue;
            const double ai = along[size_t(i)];
            // Finds the picked neighbours on either side of this star. A missing neighbour is
            // replaced by the field limit -1 or 1 when measuring the gap.
            bool hasLower = false, hasUpper = false;
            double lower = 0, upper = 0;
            for (int32_t p : picks)
            {
                const double ap = along[size_t(p)];
                if (ap < ai && (!hasLower || ap > lower))
                {
                    lower = ap;
                    hasLower = true;
                }
                if (ap > ai && (!hasUpper || ap < upper))
                {
                    upper = ap;
                    hasUpper = true;
                }
            }
            const double lo = hasLower ? lower : -1.0, hi = hasUpper ? upper : 1.0;
            const double gap = hi - lo;
            // Between two picks the ideal place is the middle; outside the outermost pick it is
            // one step further out. With picks at -0.1 and 0.1 and a step of 0.5, a star at 0.5
            // has target 0.6 and gap 0.9.
            const double target = hasLower && hasUpper ? (lo + hi) / 2 : hasLower ? lo + step : hi - step;
            // The gap is subtracted, so wide gaps attract picks and costs may be negative.
            // Continuing that example with stars on the line, the one at 0.5 costs about -1.28 and
            // one at 0 costs -0.32, so the outer one wins.
            const double cost =
                0.85 * std::fabs(ai - target) + 3.2 * std::fabs(across[size_t(i)]) - 1.6 * gap + 0.15 * std::fabs(ai);
            if (cost < best)
            {
                best = cost;
                bestI = i;
            }
        }
        // Without this exit, a round in which no cost beats the start value would repeat forever.
        if (bestI < 0)
            break;
        picks.push_back(bestI);
        picked[size_t(bestI)] = 1;
    }
    // Marks are written only once the picks are final; candidates that were not picked keep the
    // state set at the top.
    for (int32_t i : picks)
    {
        stars[size_t(i)].Selected = true;
        stars[size_t(i)].Status = TFullFrameStarStatus::ffsSelected;
        stars[size_t(i)].Message = "selected";
    }
    if (int32_t(picks.size()) > n)
        throw platform::Exception(platform::Format("Internal selection error: selected %d stars, maximum is %d.",
                                                   {int32_t(picks.size()), n}));
}

} // namespace roddier
