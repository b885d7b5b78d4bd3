/*
 * Finds the shift, rotation, scale and optional mirroring that carry one star field onto another,
 * and resamples images with it. MatchStars compares triangles of the first stars in both lists,
 * turns the votes into candidate star pairs, tries models fitted to two pairs each, and refines
 * the one that matches the most stars. The resulting transform maps frame coordinates to reference
 * coordinates. WarpImage uses it the other way round, asking for each target pixel where it lies
 * in the source. NaN marks positions without data throughout.
 */
#include "services/OrvoRegister.h"

#include "platform/classlib/FloatText.h"
#include "services/OrvoParallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace suite
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadToDeg = 57.29577951308232;

constexpr int32_t kRegisterStars = 100;
constexpr double kDefaultTolerance = 2.0;
// The number of triangles grows with the cube of this: 25 stars give 25 * 24 * 23 / 6 = 2300 per
// image.
constexpr int32_t kTriangleStars = 25;
constexpr double kMinTriangleSide = 10;
constexpr double kMinSideRatio = 0.05;
constexpr double kMinSideStep = 0.02;
constexpr double kRatioTolerance = 0.006;
constexpr int32_t kMinVotes = 2;
constexpr int32_t kMaxTrials = 400;
// Changing the seed changes which pairs are tried for more than 20 candidates, and so possibly the
// model found.
constexpr uint32_t kTrialSeed = 0x1352955;
constexpr double kMinPairDistance = 10;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 2.0;
constexpr int32_t kRefineRounds = 3;
// Two pairs fit any model made from them, so a third match is the first real evidence.
constexpr int32_t kMinModelMatches = 3;
constexpr int32_t kMinMatched = 4;
constexpr double kMinMatchedPart = 0.3;
constexpr int32_t kWarpMinRows = 8;

// A triangle reduced to what shift, rotation and scale leave unchanged: two side ratios and the
// turning sense. Since vertices are ordered by the side opposite them, I0, I1 and I2 of two
// similar triangles correspond one to one.
struct TTri
{
    int32_t I0, I1, I2; // vertices opposite the shortest, the middle and the longest side
    double R1, R2;      // middle / longest, shortest / longest
    int32_t Orient;
};

using TTris = std::vector<TTri>;

struct TPair
{
    int32_t FrameIndex, RefIndex, Votes;
};

// The generator of the model search: fixed, so that every run and machine tries the same pairs.
class TTrialRandom
{
public:
    int32_t Next(int32_t n)
    {
        // The state wraps modulo 2^32. The low 8 bits are dropped because the low bits of such a
        // generator repeat after short periods. n must be positive.
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int32_t>((state_ >> 8) % uint32_t(n));
    }

private:
    uint32_t state_ = kTrialSeed;
};

double Dist(TOrvoPoint a, TOrvoPoint b)
{
    return std::hypot(a.X - b.X, a.Y - b.Y);
}

TTris BuildTriangles(const TOrvoPoints& p, int32_t n)
{
    TTris tris;
    tris.reserve(size_t(n) * size_t(n - 1) * size_t(n - 2) / 6);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            for (int32_t k = j + 1; k < n; ++k)
            {
                // Each side with the vertex opposite it.
                std::pair<double, int32_t> s[3] = {
                    {Dist(p[size_t(j)], p[size_t(k)]), i},
                    {Dist(p[size_t(i)], p[size_t(k)]), j},
                    {Dist(p[size_t(i)], p[size_t(j)]), k},
                };
                // A NaN side would break the ordering that the sort relies on.
                if (!std::isfinite(s[0].first) || !std::isfinite(s[1].first) || !std::isfinite(s[2].first))
                    continue;
                std::stable_sort(std::begin(s), std::end(s),
                                 [](const auto& x, const auto& y) { return x.first < y.first; });
                const double a = s[0].first, b = s[1].first, c = s[2].first;
                // Small triangles have ratios dominated by centroid errors, and very flat or
                // nearly isosceles ones could swap their vertex order between images. Sides 30, 40
                // and 50 pass: 30 / 50 = 0.6, and both steps of 10 exceed 0.02 * 50 = 1. They give
                // R1 = 0.8 and R2 = 0.6.
                if (c < kMinTriangleSide || a / c < kMinSideRatio || b - a < kMinSideStep * c ||
                    c - b < kMinSideStep * c)
                    continue;
                const TOrvoPoint p0 = p[size_t(s[0].second)], p1 = p[size_t(s[1].second)], p2 = p[size_t(s[2].second)];
                // The sign of the cross product tells which way the ordered vertices turn.
                // Rotation and scaling keep it and mirroring flips it, which is why mirrored
                // frames are negated in y before they get here.
                const double cross = (p1.X - p0.X) * (p2.Y - p0.Y) - (p1.Y - p0.Y) * (p2.X - p0.X);
                tris.push_back({s[0].second, s[1].second, s[2].second, b / c, a / c, cross >= 0 ? 1 : -1});
            }
    return tris;
}

struct TMatch
{
    int32_t Count = 0;
    TOrvoPoints From, To;
    double Rms = kNaN;
};

// Pairs greedily: each point of p, in list order, takes the nearest free point of q closer than
// the tolerance, and that point is then used up. Earlier points therefore choose first, and
// swapping p and q can change the result. Without a match, Count is 0 and Rms stays NaN.
TMatch MatchPoints(const TOrvoPoints& p, const TOrvoPoints& q, const TOrvoSimilarity& t, double tolerance,
                   bool keepPairs)
{
    // Squared distances: the same choices as distances, without a root per pair.
    TMatch m;
    std::vector<bool> used(q.size(), false);
    const double tol2 = tolerance * tolerance;
    double sum = 0;
    for (const TOrvoPoint& pp : p)
    {
        const TOrvoPoint tp = SimilarityApply(t, pp);
        int32_t best = -1;
        double bestD2 = 0;
        for (size_t k = 0; k < q.size(); ++k)
        {
            if (used[k])
                continue;
            const double ex = tp.X - q[k].X, ey = tp.Y - q[k].Y;
            const double d2 = ex * ex + ey * ey;
            if (d2 < tol2 && (best < 0 || d2 < bestD2))
            {
                best = static_cast<int32_t>(k);
                bestD2 = d2;
            }
        }
        if (best < 0)
            continue;
        used[size_t(best)] = true;
        ++m.Count;
        sum += bestD2;
        if (keepPairs)
        {
            m.From.push_back(pp);
            m.To.push_back(q[size_t(best)]);
        }
    }
    if (m.Count > 0)
        m.Rms = std::sqrt(sum / m.Count);
    return m;
}

// Negating y here turns a mirrored frame into an ordinary one, so triangles, fits and matching
// need no mirrored case of their own. MatchStars sets the Mirrored flag only at the end, when the
// transform is to be used on raw coordinates.
TOrvoPoints StarPoints(const TOrvoStarMeasures& stars, bool negateY)
{
    TOrvoPoints p;
    p.reserve(stars.size());
    for (const auto& s : stars)
        p.push_back({s.X, negateY ? -s.Y : s.Y});
    return p;
}

bool ScaleAllowed(const TOrvoSimilarity& t)
{
    // A NaN scale fails both comparisons and is refused.
    const double s = SimilarityScale(t);
    return s >= kMinScale && s <= kMaxScale;
}

std::vector<TPair> CandidatePairs(const TTris& tp, TTris& tq, int32_t np, int32_t nq)
{
    // Sorting by R1 lets the search below visit only a narrow band of reference triangles instead
    // of every one for each frame triangle. This reorders the caller's tq.
    std::sort(tq.begin(), tq.end(), [](const TTri& a, const TTri& b) { return a.R1 < b.R1; });
    std::vector<int32_t> votes(size_t(np) * size_t(nq), 0);
    auto vote = [&](int32_t f, int32_t r) { ++votes[size_t(f) * size_t(nq) + size_t(r)]; };
    for (const TTri& t : tp)
    {
        auto it = std::lower_bound(tq.begin(), tq.end(), t.R1 - kRatioTolerance,
                                   [](const TTri& u, double v) { return u.R1 < v; });
        for (; it != tq.end() && it->R1 <= t.R1 + kRatioTolerance; ++it)
        {
            if (std::abs(it->R2 - t.R2) <= kRatioTolerance && it->Orient == t.Orient)
            {
                // Matching triangles give one vote to each of their three corresponding vertex
                // pairs. True pairs collect votes from many triangles, chance matches scatter
                // theirs.
                vote(t.I0, it->I0);
                vote(t.I1, it->I1);
                vote(t.I2, it->I2);
            }
        }
    }
    std::vector<TPair> pairs;
    for (int32_t f = 0; f < np; ++f)
    {
        int32_t best = -1, bestVotes = 0;
        for (int32_t r = 0; r < nq; ++r)
        {
            const int32_t v = votes[size_t(f) * size_t(nq) + size_t(r)];
            // On equal votes the lower reference index stays. Each frame star yields at most one
            // pair, but several may name the same reference star; two such pairs fit a model of
            // scale 0, which ScaleAllowed refuses.
            if (v > bestVotes)
            {
                best = r;
                bestVotes = v;
            }
        }
        if (best >= 0 && bestVotes >= kMinVotes)
            pairs.push_back({f, best, bestVotes});
    }
    return pairs;
}

std::string Fixed(double v, int digits)
{
    return platform::FormatFixed(v, digits);
}

// Cubic convolution weight for a sample at distance t. Halfway between pixels the four weights are
// -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1; at whole distances they are 1 at 0 and 0
// elsewhere, so pixel centres are reproduced.
double CubicWeight(double t)
{
    const double s = std::abs(t);
    if (s < 1)
        return (1.5 * s - 2.5) * s * s + 1;
    if (s < 2)
        return ((-0.5 * s + 2.5) * s - 4) * s + 2;
    return 0;
}

// The state of one warp; WarpRows writes only the target rows of its own sub-range.
class TWarpCtx
{
public:
    TWarpCtx(const TDoubleMatrix& source, TDoubleMatrix& target, const TOrvoSimilarity& transform, int32_t width)
        : Source(source), Target(target), Transform(transform), Width(width)
    {
    }

    void WarpRows(int32_t lo, int32_t hi)
    {
        for (int32_t y = lo; y <= hi; ++y)
        {
            double* row = Target[y];
            for (int32_t x = 0; x < Width; ++x)
            {
                const TOrvoPoint s = SimilarityInverse(Transform, {double(x), double(y)});
                row[x] = SampleBicubic(Source, s.X, s.Y);
            }
        }
    }

private:
    const TDoubleMatrix& Source;
    TDoubleMatrix& Target;
    const TOrvoSimilarity Transform;
    const int32_t Width;
};

} // namespace

std::vector<std::pair<int32_t, int32_t>> ModelTrialPairs(int32_t n)
{
    std::vector<std::pair<int32_t, int32_t>> trials;
    if (n < 2)
        return trials;
    const int64_t all = int64_t(n) * n;
    // Up to 20 candidates every pair with i < j is listed once, 190 for 20. Above that 400 random
    // draws are made; pairs may repeat or come in both orders, and draws with i = j are lost, so
    // fewer than 400 may result.
    if (all <= kMaxTrials)
    {
        for (int32_t t = 0; t < int32_t(all); ++t)
        {
            if (t / n < t % n)
                trials.emplace_back(t / n, t % n);
        }
        return trials;
    }
    TTrialRandom random;
    for (int32_t t = 0; t < kMaxTrials; ++t)
    {
        const int32_t i = random.Next(n);
        const int32_t j = random.Next(n);
        if (i != j)
            trials.emplace_back(i, j);
    }
    return trials;
}

TOrvoPoint SimilarityApply(const TOrvoSimilarity& T, TOrvoPoint P)
{
    // Mirroring comes before rotation and scaling, so SimilarityInverse must undo it last.
    const double y = T.Mirrored ? -P.Y : P.Y;
    return {T.A * P.X - T.B * y + T.Dx, T.B * P.X + T.A * y + T.Dy};
}

TOrvoPoint SimilarityInverse(const TOrvoSimilarity& T, TOrvoPoint P)
{
    const double u = P.X - T.Dx, v = P.Y - T.Dy;
    const double s = T.A * T.A + T.B * T.B;
    // Written as a negation so that a NaN scale is caught along with zero. The NaN point returned
    // makes SampleBicubic return NaN in turn.
    if (!(s > 0))
        return {kNaN, kNaN};
    const double y = (-T.B * u + T.A * v) / s;
    return {(T.A * u + T.B * v) / s, T.Mirrored ? -y : y};
}

double SimilarityScale(const TOrvoSimilarity& T)
{
    return std::sqrt(T.A * T.A + T.B * T.B);
}

double VectorAngleDeg(double X, double Y)
{
    return std::atan2(Y, X) * kRadToDeg;
}

// Least-squares fit over the pairs with equal index; surplus points of the longer list are
// ignored. Working from the centroids separates the shift from A and B. For (0,0), (10,0) going to
// (5,5), (5,25): s = 50, sa = 0, sb = 100, so A = 0, B = 2 and the shift is (5, 5), a quarter turn
// at scale 2. On failure T holds its defaults.
bool FitSimilarity(const TOrvoPoints& From, const TOrvoPoints& To, TOrvoSimilarity& T)
{
    T = TOrvoSimilarity{};
    const size_t n = std::min(From.size(), To.size());
    if (n < 2)
        return false;
    double mx = 0, my = 0, ux = 0, uy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        mx += From[i].X;
        my += From[i].Y;
        ux += To[i].X;
        uy += To[i].Y;
    }
    mx /= double(n);
    my /= double(n);
    ux /= double(n);
    uy /= double(n);
    double s = 0, sa = 0, sb = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double dx = From[i].X - mx, dy = From[i].Y - my;
        const double ex = To[i].X - ux, ey = To[i].Y - uy;
        s += dx * dx + dy * dy;
        sa += dx * ex + dy * ey;
        sb += dx * ey - dy * ex;
    }
    // All From points coincide or a coordinate is NaN, so no rotation or scale can be derived.
    if (!(s > 0))
        return false;
    T.A = sa / s;
    T.B = sb / s;
    T.Dx = ux - (T.A * mx - T.B * my);
    T.Dy = uy - (T.B * mx + T.A * my);
    return true;
}

void MatchStars(TOrvoRegResult& Result, const TOrvoStarMeasures& RefStars, const TOrvoStarMeasures& FrameStars,
                bool Mirrored, double Tolerance)
{
    Result = TOrvoRegResult{};
    const TOrvoPoints p = StarPoints(FrameStars, Mirrored);
    const TOrvoPoints q = StarPoints(RefStars, false);
    // Only the first stars of each list form triangles, so both lists should come brightest first,
    // as FindStars delivers them. The later matching uses all stars.
    const int32_t np = static_cast<int32_t>(std::min<size_t>(p.size(), kTriangleStars));
    const int32_t nq = static_cast<int32_t>(std::min<size_t>(q.size(), kTriangleStars));
    if (np < 3 || nq < 3)
    {
        Result.Message =
            "too few stars (frame " + std::to_string(p.size()) + ", reference " + std::to_string(q.size()) + ")";
        return;
    }
    const TTris tp = BuildTriangles(p, np);
    TTris tq = BuildTriangles(q, nq);
    if (tp.empty() || tq.empty())
    {
        Result.Message = "no usable triangles";
        return;
    }
    const std::vector<TPair> pairs = CandidatePairs(tp, tq, np, nq);
    if (pairs.size() < 2)
    {
        Result.Message = "no matching triangles";
        return;
    }

    const int32_t n = static_cast<int32_t>(pairs.size());
    TOrvoSimilarity best;
    int32_t bestCount = 0;
    for (const auto& [i, j] : ModelTrialPairs(n))
    {
        const TOrvoPoint fi = p[size_t(pairs[size_t(i)].FrameIndex)], fj = p[size_t(pairs[size_t(j)].FrameIndex)];
        // Over a short distance small centroid errors turn into large errors of rotation and
        // scale. The negated test also drops NaN distances.
        if (!(Dist(fi, fj) >= kMinPairDistance))
            continue;
        TOrvoSimilarity model;
        if (!FitSimilarity({fi, fj}, {q[size_t(pairs[size_t(i)].RefIndex)], q[size_t(pairs[size_t(j)].RefIndex)]},
                           model) ||
            !ScaleAllowed(model))
            continue;
        const int32_t count = MatchPoints(p, q, model, Tolerance, false).Count;
        // Only a higher count replaces the best model, so the earliest of equal trials stays and
        // the fixed trial order keeps the result repeatable.
        if (count > bestCount)
        {
            bestCount = count;
            best = model;
        }
    }
    if (bestCount < kMinModelMatches)
    {
        Result.Message = "no consistent model (" + std::to_string(n) + " candidate pairs)";
        return;
    }

    TOrvoSimilarity model = best;
    // Each round matches with the current model and refits to all matched stars, not just the two
    // it began with. A better model can bring in more stars for the next round.
    for (int32_t round = 0; round < kRefineRounds; ++round)
    {
        const TMatch m = MatchPoints(p, q, model, Tolerance, true);
        if (m.Count < kMinModelMatches)
            break;
        TOrvoSimilarity refined;
        if (FitSimilarity(m.From, m.To, refined))
            model = refined;
    }
    // The last fit changed the model, so count and rms are taken again to describe the transform
    // actually returned.
    const TMatch last = MatchPoints(p, q, model, Tolerance, false);
    Result.Matched = last.Count;
    Result.Rms = last.Rms;
    Result.Transform = model;
    Result.Transform.Mirrored = Mirrored;

    const size_t fewer = std::min(RefStars.size(), FrameStars.size());
    // The share is taken of the shorter list: with 40 and 100 stars, 0.3 * 40 = 12 matches are
    // needed. For up to 13 stars the minimum of 4 decides. The transform is filled in even when Ok
    // is false.
    Result.Ok = Result.Matched >= kMinMatched && Result.Matched >= kMinMatchedPart * double(fewer) &&
                ScaleAllowed(Result.Transform);
    if (Result.Ok)
        Result.Message = std::to_string(Result.Matched) + " stars, rms " + Fixed(Result.Rms, 2) + " px, scale " +
                         Fixed(SimilarityScale(model), 4) + ", rotation " + Fixed(VectorAngleDeg(model.A, model.B), 2) +
                         " deg, shift " + Fixed(model.Dx, 1) + ", " + Fixed(model.Dy, 1) + " px" +
                         (Mirrored ? ", mirrored" : "");
    else
        Result.Message = "only " + std::to_string(Result.Matched) + " of " + std::to_string(fewer) + " stars matched";
}

void MatchStarsTryBoth(TOrvoRegResult& Result, const TOrvoStarMeasures& RefStars, const TOrvoStarMeasures& FrameStars,
                       double Tolerance)
{
    if (!(Tolerance > 0))
        Tolerance = kDefaultTolerance;
    // The unmirrored match comes first and ends the search when it succeeds. If both fail, its
    // result and message are the ones kept.
    MatchStars(Result, RefStars, FrameStars, false, Tolerance);
    if (Result.Ok)
        return;
    TOrvoRegResult mirrored;
    MatchStars(mirrored, RefStars, FrameStars, true, Tolerance);
    if (mirrored.Ok)
        Result = mirrored;
}

void RegisterImages(TOrvoRegResult& Result, const TDoubleMatrix& Ref, const TDoubleMatrix& Image, double Tolerance)
{
    TOrvoStarMeasures refStars, imageStars;
    double bg, noise;
    // Background and noise are outputs FindStars requires; they are not used here. Saturation 0
    // means no saturation level.
    FindStars(refStars, Ref, kRegisterStars, bg, noise, 0);
    FindStars(imageStars, Image, kRegisterStars, bg, noise, 0);
    MatchStarsTryBoth(Result, refStars, imageStars, Tolerance);
}

double SampleBicubic(const TDoubleMatrix& Img, double X, double Y)
{
    const int32_t w = Img.Width(), h = Img.Height();
    // Pixels are taken to reach half a unit beyond their centres, hence the limits -0.5 and w -
    // 0.5. The test must precede the casts below, since converting NaN or a huge value to an
    // integer is undefined.
    if (std::isnan(X) || std::isnan(Y) || X < -0.5 || Y < -0.5 || X > w - 0.5 || Y > h - 0.5)
        return kNaN;
    const int32_t ix = static_cast<int32_t>(std::floor(X));
    const int32_t iy = static_cast<int32_t>(std::floor(Y));
    double wx[4], wy[4];
    int32_t cols[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        wx[i] = CubicWeight(X - (ix - 1 + i));
        wy[i] = CubicWeight(Y - (iy - 1 + i));
        // Columns outside the image repeat the edge pixel. At X = 0.25 the columns -1, 0, 1, 2
        // become 0, 0, 1, 2, while the weights keep their true distances.
        cols[i] = std::clamp(ix - 1 + i, 0, w - 1);
    }
    double sum = 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        const double* row = Img[std::clamp(iy - 1 + i, 0, h - 1)];
        double rowSum = 0;
        for (int32_t j = 0; j < 4; ++j)
            rowSum += wx[j] * row[cols[j]];
        // A NaN among the 16 pixels makes the whole sum NaN, even where its weight is 0.
        sum += wy[i] * rowSum;
    }
    return sum;
}

void WarpImage(TDoubleMatrix& Target, const TDoubleMatrix& Source, const TOrvoSimilarity& Transform, int32_t Width,
               int32_t Height)
{
    // Built in a local matrix and moved at the end, so Target may be the same object as Source.
    TDoubleMatrix target(Height, Width, kNaN);
    if (!target.Empty())
    {
        TWarpCtx ctx(Source, target, Transform, target.Width());
        OrvoParallelFor(
            0, target.Height() - 1, [&ctx](int32_t lo, int32_t hi) { ctx.WarpRows(lo, hi); }, kWarpMinRows);
    }
    Target = std::move(target);
}

} // namespace suite
