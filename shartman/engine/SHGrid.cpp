/*
 * Turns a loose set of spot centroids into a square lattice, and a lattice back into spots.
 * FitLensletGrid buckets the spots, measures spacing and direction from close neighbours, spreads
 * integer Col and Row outwards from a central spot, and hands the result to FitGridAffine, which
 * solves for origin and steps by least squares. IdealGridSpots goes the other way, producing one
 * spot for each cell that falls inside an image. GridToImage is the mapping both directions share,
 * and TLatticeCells looks spots up by cell once Col and Row are set.
 */
#include "shartman/engine/SHGrid.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <tuple>

namespace shartman
{

namespace
{

// Marks a spot without a cell; only Col is tested for it. Growth starts at 0 and moves one column
// per step, so a real column does not reach this value.
constexpr int32_t kUnassigned = std::numeric_limits<int32_t>::max();
constexpr double kRadToDeg = 57.29577951308232;

// The bucket grid of the lattice assignment, held sparsely: every spot's bucket column and row,
// and the spot indices sorted by bucket row, bucket column and spot order, so that a bucket is
// one run of that list. The memory follows the spot count whatever the bucket size.
class TBuckets
{
public:
    TBuckets(const TSHSpots& spots, double minX, double minY, double b, double cols, double rows)
        : cols_(cols), rows_(rows)
    {
        const size_t n = spots.size();
        bx_.resize(n);
        by_.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            bx_[i] = Index((spots[i].X - minX) / b, cols);
            by_[i] = Index((spots[i].Y - minY) / b, rows);
        }
        order_.resize(n);
        for (size_t i = 0; i < n; ++i)
            order_[i] = int32_t(i);
        // The spot index as last sort key makes the order total, so the result does not depend on
        // how std::sort treats equal elements.
        std::sort(order_.begin(), order_.end(),
                  [this](int32_t a, int32_t c) {
                      return std::tie(by_[size_t(a)], bx_[size_t(a)], a) < std::tie(by_[size_t(c)], bx_[size_t(c)], c);
                  });
    }

    // Calls f(j) for every other spot j in the 3 x 3 buckets around spot i: bucket row by bucket
    // row, bucket by bucket, within a bucket in spot order.
    template <class F> void ForNeighbours(int32_t i, F&& f) const
    {
        const int64_t cx = bx_[size_t(i)], cy = by_[size_t(i)];
        for (int64_t y = std::max<int64_t>(0, cy - 1); y <= std::min<int64_t>(int64_t(rows_) - 1, cy + 1); ++y)
            for (int64_t x = std::max<int64_t>(0, cx - 1); x <= std::min<int64_t>(int64_t(cols_) - 1, cx + 1); ++x)
            {
                // Finds the first entry at or after bucket (y, x). For an empty bucket that entry
                // belongs to a later bucket or is the end, and the loop below stops at once.
                auto lo = std::lower_bound(order_.begin(), order_.end(), std::pair{y, x},
                                           [this](int32_t k, const std::pair<int64_t, int64_t>& key) {
                                               return std::pair{by_[size_t(k)], bx_[size_t(k)]} < key;
                                           });
                for (; lo != order_.end() && by_[size_t(*lo)] == y && bx_[size_t(*lo)] == x; ++lo)
                    if (*lo != i)
                        f(*lo);
            }
    }

private:
    // trunc(v), kept inside the bucket grid (a far-off spot cannot overflow the index).
    static int64_t Index(double v, double count)
    {
        // The clamp happens while the value is still a double, because converting an out-of-range
        // double to an integer is undefined. The inner max keeps the upper bound from dropping
        // below the lower one.
        return int64_t(std::clamp(std::trunc(v), 0.0, std::max(0.0, count - 1)));
    }

    double cols_, rows_;
    std::vector<int64_t> bx_, by_;
    std::vector<int32_t> order_;
};

bool AllFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

void GridToImage(const TSHGrid& grid, double c, double r, double& x, double& y)
{
    x = grid.OriginX + c * grid.ColStepX + r * grid.RowStepX;
    y = grid.OriginY + c * grid.ColStepY + r * grid.RowStepY;
}

// Needs Col and Row already set on the spots. X and Y are fitted separately against the same 3 x 3
// normal matrix. With a positive pitchHint only the rotation of the fit is kept. On false, grid is
// left default-constructed, since the result is built in a local and copied last.
bool FitGridAffine(const TSHSpots& spots, TSHGrid& grid, double pitchHint)
{
    grid = TSHGrid{};
    const size_t n = spots.size();
    if (n < 4)
        return false;
    double s1 = 0, sc = 0, sr = 0, scc = 0, scr = 0, srr = 0;
    double sx = 0, scx = 0, srx = 0, sy = 0, scy = 0, sry = 0;
    for (const TSHSpot& s : spots)
    {
        const double c = s.Col, r = s.Row;
        s1 += 1;
        sc += c;
        sr += r;
        scc += c * c;
        scr += c * r;
        srr += r * r;
        sx += s.X;
        scx += c * s.X;
        srx += r * s.X;
        sy += s.Y;
        scy += c * s.Y;
        sry += r * s.Y;
    }
    framework::TDoubleMatrix a(3, 3, 0.0);
    const double m[3][3] = {{s1, sc, sr}, {sc, scc, scr}, {sr, scr, srr}};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            a[i][j] = m[i][j];
    framework::TDoubleVector px, py;
    if (!framework::SolveLinearSystem(a, {sx, scx, srx}, px) || !framework::SolveLinearSystem(a, {sy, scy, sry}, py))
        return false;
    TSHGrid g;
    g.OriginX = px[0];
    g.ColStepX = px[1];
    g.RowStepX = px[2];
    g.OriginY = py[0];
    g.ColStepY = py[1];
    g.RowStepY = py[2];
    // For a pure rotation t with pitch p the steps are (p cos t, p sin t) and (-p sin t, p cos t),
    // so the two arguments are 2p sin t and 2p cos t. With unequal steps this averages the two
    // directions.
    const double theta = std::atan2(g.ColStepY - g.RowStepX, g.ColStepX + g.RowStepY);
    if (pitchHint > 0)
    {
        g.ColStepX = pitchHint * std::cos(theta);
        g.ColStepY = pitchHint * std::sin(theta);
        g.RowStepX = -pitchHint * std::sin(theta);
        g.RowStepY = pitchHint * std::cos(theta);
        // The fitted origin belonged to the replaced steps. With the steps fixed, the
        // least-squares origin is the mean of what remains of each position after its lattice
        // offset is subtracted.
        double ox = 0, oy = 0;
        for (const TSHSpot& s : spots)
        {
            ox += s.X - s.Col * g.ColStepX - s.Row * g.RowStepX;
            oy += s.Y - s.Col * g.ColStepY - s.Row * g.RowStepY;
        }
        g.OriginX = ox / double(n);
        g.OriginY = oy / double(n);
    }
    // Geometric mean of the two step lengths: 30 and 30.6 give about 30.3. With a pitchHint it
    // equals the hint up to rounding.
    g.Pitch = std::sqrt(std::hypot(g.ColStepX, g.ColStepY) * std::hypot(g.RowStepX, g.RowStepY));
    g.RotationDeg = theta * kRadToDeg;
    double ss = 0;
    for (const TSHSpot& s : spots)
    {
        double x, y;
        GridToImage(g, s.Col, s.Row, x, y);
        ss += (s.X - x) * (s.X - x) + (s.Y - y) * (s.Y - y);
    }
    // Root mean square of the two-dimensional distance per spot, so it divides by n and not by 2n.
    g.RmsResidual = std::sqrt(ss / double(n));
    // Positions that are not numbers give no lattice rather than a valid one of NaN.
    if (!AllFinite({g.OriginX, g.OriginY, g.ColStepX, g.ColStepY, g.RowStepX, g.RowStepY, g.Pitch, g.RmsResidual}))
        return false;
    g.Valid = true;
    grid = g;
    return true;
}

// Rewrites spots: those that got no cell and duplicates within a cell are dropped, and the rest
// are reordered. The early failures leave spots untouched, but when the final fit fails they have
// already been thinned out. pitchHint sets the bucket size and constrains the final fit; the
// spacing used for growth is still measured.
bool FitLensletGrid(TSHSpots& spots, TSHGrid& grid, double pitchHint)
{
    grid = TSHGrid{};
    const auto n = int32_t(spots.size());
    if (n < 4)
        return false;
    double minX = spots[0].X, maxX = minX, minY = spots[0].Y, maxY = minY, meanX = 0, meanY = 0;
    for (const TSHSpot& s : spots)
    {
        if (!std::isfinite(s.X) || !std::isfinite(s.Y))
            return false;
        minX = std::min(minX, s.X);
        maxX = std::max(maxX, s.X);
        minY = std::min(minY, s.Y);
        maxY = std::max(maxY, s.Y);
        meanX += s.X;
        meanY += s.Y;
    }
    meanX /= n;
    meanY /= n;
    const double bw = maxX - minX, bh = maxY - minY;
    // Without a hint the cell is estimated from the area per spot: 10 x 10 spots spaced 30 span
    // 270 x 270, giving 27 and buckets of 40.5. The floor of 1.0 keeps the bucket size positive
    // when all spots lie on one horizontal or vertical line.
    const double cell = pitchHint > 0 ? pitchHint : std::sqrt(std::max(1.0, bw * bh) / n);
    // The 3 x 3 search reaches everything within one bucket width, and 1.5 cells covers the
    // diagonal neighbour at 1.41 spacings when cell matches the true spacing.
    const double b = 1.5 * cell;
    const TBuckets buckets(spots, minX, minY, b, std::trunc(bw / b) + 1, std::trunc(bh / b) + 1);

    // Spacing: median nearest-neighbour distance.
    std::vector<double> nearest;
    for (int32_t i = 0; i < n; ++i)
    {
        double best = std::numeric_limits<double>::infinity();
        buckets.ForNeighbours(i,
                              [&](int32_t j)
                              {
                                  best = std::min(best, std::hypot(spots[size_t(j)].X - spots[size_t(i)].X,
                                                                   spots[size_t(j)].Y - spots[size_t(i)].Y));
                              });
        // A spot with nobody in its 3 x 3 buckets keeps an infinite distance and has no say in the
        // median.
        if (std::isfinite(best))
            nearest.push_back(best);
    }
    if (nearest.size() < 3)
        return false;
    const double g = framework::MedianOfDoubles(nearest);
    if (!(g > 0))
        return false;

    // Orientation folded onto one lattice direction.
    double sumS = 0, sumC = 0;
    for (int32_t i = 0; i < n; ++i)
        buckets.ForNeighbours(i,
                              [&](int32_t j)
                              {
                                  const double dx = spots[size_t(j)].X - spots[size_t(i)].X;
                                  const double dy = spots[size_t(j)].Y - spots[size_t(i)].Y;
                                  const double d = std::hypot(dx, dy);
                                  // The window admits direct neighbours and shuts out diagonals at
                                  // 1.41 g, whose angles, 45 degrees off, would cancel the sum.
                                  if (d >= 0.75 * g && d <= 1.3 * g)
                                  {
                                      // Multiplying by four makes the four lattice directions
                                      // agree: 10, 100, -170 and -80 degrees all become 40 modulo
                                      // 360. Summing sines and cosines then averages without a
                                      // wrap-around problem.
                                      const double a = std::atan2(dy, dx);
                                      sumS += std::sin(4 * a);
                                      sumC += std::cos(4 * a);
                                  }
                              });
    // The result lies within 45 degrees either side of zero, so a lattice turned by 50 degrees is
    // read as -40, with columns and rows named accordingly.
    const double theta = std::atan2(sumS, sumC) / 4;
    const double ct = std::cos(theta), st = std::sin(theta);

    // Seed nearest the mean position, then breadth-first growth.
    int32_t seed = 0;
    double bestD = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < n; ++i)
    {
        const double d = std::hypot(spots[size_t(i)].X - meanX, spots[size_t(i)].Y - meanY);
        if (d < bestD)
        {
            bestD = d;
            seed = i;
        }
    }
    for (TSHSpot& s : spots)
        s.Col = s.Row = kUnassigned;
    spots[size_t(seed)].Col = spots[size_t(seed)].Row = 0;
    std::deque<int32_t> queue{seed};
    while (!queue.empty())
    {
        const int32_t cur = queue.front();
        queue.pop_front();
        const TSHSpot& sc = spots[size_t(cur)];
        buckets.ForNeighbours(cur,
                              [&](int32_t j)
                              {
                                  TSHSpot& sj = spots[size_t(j)];
                                  if (sj.Col != kUnassigned)
                                      return;
                                  const double dx = sj.X - sc.X, dy = sj.Y - sc.Y;
                                  // The offset from the current spot in lattice axes and units of
                                  // g. With g = 30 and theta = 0, an offset of (31, -2) gives 1.03
                                  // and -0.07, hence one column on in the same row; (20, 0) gives
                                  // 0.67, which is 0.33 from 1 and is refused.
                                  const double u = (dx * ct + dy * st) / g;
                                  const double v = (-dx * st + dy * ct) / g;
                                  const double e = std::nearbyint(u), f = std::nearbyint(v);
                                  // Offsets are judged from the neighbour and not from the seed,
                                  // so slow distortion across the field does not add up to a
                                  // refusal. A spot refused here stays unassigned and can still be
                                  // reached from another neighbour.
                                  if (std::abs(u - e) > 0.3 || std::abs(v - f) > 0.3 || (e == 0 && f == 0) ||
                                      std::abs(e) > 1 || std::abs(f) > 1)
                                      return;
                                  sj.Col = sc.Col + int32_t(e);
                                  sj.Row = sc.Row + int32_t(f);
                                  queue.push_back(j);
                              });
    }

    // One spot per cell, the brightest (the first at equal flux); lattice order.
    std::vector<int32_t> assigned;
    for (int32_t i = 0; i < n; ++i)
        if (spots[size_t(i)].Col != kUnassigned)
            assigned.push_back(i);
    std::sort(assigned.begin(), assigned.end(),
              [&](int32_t a, int32_t c)
              {
                  const TSHSpot &p = spots[size_t(a)], &q = spots[size_t(c)];
                  if (p.Col != q.Col)
                      return p.Col < q.Col;
                  if (p.Row != q.Row)
                      return p.Row < q.Row;
                  if (p.Flux != q.Flux)
                      return p.Flux > q.Flux;
                  return a < c;
              });
    TSHSpots kept;
    for (int32_t i : assigned)
    {
        const TSHSpot& s = spots[size_t(i)];
        // Sorting put spots of one cell side by side with the brightest first, so comparing with
        // the last kept spot is enough: of fluxes 120 and 80 in one cell, 80 is skipped.
        if (!kept.empty() && kept.back().Col == s.Col && kept.back().Row == s.Row)
            continue;
        kept.push_back(s);
    }
    spots = std::move(kept);
    return FitGridAffine(spots, grid, pitchHint);
}

// Leaves spots empty when the grid is invalid or degenerate, or its index range does not fit. The
// output runs by column, then row, the same order FitLensletGrid produces.
void IdealGridSpots(TSHSpots& spots, const TSHGrid& grid, int32_t width, int32_t height)
{
    spots.clear();
    const double det = grid.ColStepX * grid.RowStepY - grid.RowStepX * grid.ColStepY;
    // Written as a negated comparison so that a NaN determinant is refused too. The determinant
    // divides below, and is near zero when the two steps are almost parallel.
    if (!grid.Valid || !(std::abs(det) >= 1e-9))
        return;
    double cmin = std::numeric_limits<double>::infinity(), cmax = -cmin, rmin = cmin, rmax = -cmin;
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {0, double(height)}, {double(width), double(height)}};
    // The inverse mapping is affine, so the extreme column and row over the image occur at its
    // corners, also for a rotated lattice.
    for (const auto& p : corners)
    {
        const double dx = p[0] - grid.OriginX, dy = p[1] - grid.OriginY;
        const double c = (grid.RowStepY * dx - grid.RowStepX * dy) / det;
        const double r = (-grid.ColStepY * dx + grid.ColStepX * dy) / det;
        cmin = std::min(cmin, c);
        cmax = std::max(cmax, c);
        rmin = std::min(rmin, r);
        rmax = std::max(rmax, r);
    }
    const double c0 = std::floor(cmin) - 1, c1 = std::ceil(cmax) + 1;
    const double r0 = std::floor(rmin) - 1, r1 = std::ceil(rmax) + 1;
    // A range beyond the 32-bit lattice indices has no cell that a spot could carry.
    constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (!AllFinite({c0, c1, r0, r1}) || c0 < lo || c1 > hi || r0 < lo || r1 > hi)
        return;
    const double m = 0.3 * grid.Pitch;
    // The 64-bit counters can step past a bound at the 32-bit maximum without overflowing.
    for (int64_t c = int64_t(c0); c <= int64_t(c1); ++c)
        for (int64_t r = int64_t(r0); r <= int64_t(r1); ++r)
        {
            double x, y;
            GridToImage(grid, double(c), double(r), x, y);
            // Keeps centres at least 0.3 pitch inside the border pixels: with width 640 and pitch
            // 30, x runs from 9 to 630.
            if (x >= m && x <= width - 1 - m && y >= m && y <= height - 1 - m)
            {
                TSHSpot s;
                s.X = x;
                s.Y = y;
                s.Col = int32_t(c);
                s.Row = int32_t(r);
                s.Flux = 1;
                spots.push_back(s);
            }
        }
}

namespace
{

int64_t CellKey(int32_t c, int32_t r)
{
    // The row goes through uint32_t so that a negative one does not sign-extend over the column
    // half: (2, -1) becomes 0x00000002FFFFFFFF.
    return (int64_t(c) << 32) | int64_t(uint32_t(r));
}

} // namespace

// Stores positions in the given list, so the index holds only while that list keeps its order and
// its cells. The stable sort leaves spots sharing a cell in list order, which Find relies on.
TLatticeCells::TLatticeCells(const TSHSpots& spots)
{
    cells_.reserve(spots.size());
    for (size_t i = 0; i < spots.size(); ++i)
        cells_.push_back({CellKey(spots[i].Col, spots[i].Row), int32_t(i)});
    std::stable_sort(cells_.begin(), cells_.end(), [](const TCell& a, const TCell& b) { return a.Key < b.Key; });
}

// Returns the spot index, or -1 for a vacant cell; when several spots share the cell, the last in
// list order wins, as upper_bound lands just past them. The range check comes first because
// narrowing a larger value would wrap onto a different cell.
int32_t TLatticeCells::Find(int64_t c, int64_t r) const
{
    constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (c < lo || c > hi || r < lo || r > hi)
        return -1;
    const int64_t key = CellKey(int32_t(c), int32_t(r));
    auto it =
        std::upper_bound(cells_.begin(), cells_.end(), key, [](int64_t k, const TCell& cell) { return k < cell.Key; });
    if (it == cells_.begin() || (it - 1)->Key != key)
        return -1;
    return (it - 1)->Index;
}

} // namespace shartman
