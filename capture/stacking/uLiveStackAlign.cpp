// The live stacker's alignment of a frame to the reference: the registration of the suite for the
// first guess (AlignFrame), the vote of star pairs under a transform with its chance threshold
// and the least-squares similarity fit of the pairs (AlignFrom), and the refinement on the
// isolated stars (Refine).

#include "capture/stacking/uLiveStackAlign.h"

#include "capture/stacking/uLiveStack.h"
#include "services/OrvoRegister.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace capture
{

namespace
{

using ulivestackalign::Apply;
using ulivestackalign::TPt;

// The vote compares every difference with every other, so its cost grows with the fourth power of
// this number: 40 stars a side give 1600 differences and 2.56 million comparisons.
constexpr int32_t kVoteStars = 40;
// Holds for both isolated lists and again for the pairs of each pass in Refine.
constexpr int32_t kRefineMinStars = 20;

// The smallest k >= 3 with 4800 P(X >= k) < 0.01 for X Poisson with the expected number of chance
// coincidences, at most n + 1.
int32_t ChanceThreshold(int32_t n, int32_t m, double r, double area)
{
    // Without an area or stars there is no chance rate to compute; 3 is also the least number of
    // pairs AlignFrom accepts.
    if (area <= 0 || n <= 0 || m <= 0)
        return 3;
    // Expected chance hits: each of the n reference stars finds one of m frame stars within r with
    // probability m·πr²/area, capped at 1. With n = m = 100, r = 5 and an area of 1000000 this
    // gives 100 · 0.00785 = 0.785.
    const double lambda = n * std::min(1.0, m * M_PI * r * r / area);
    // Each Poisson term follows from the one before by lambda / (k + 1). At the head of both loops
    // cum holds P(X < k), so 1 - cum is P(X >= k).
    double term = std::exp(-lambda);
    double cum = 0;
    int32_t k = 0;
    for (; k < 3; ++k)
    {
        cum += term;
        term *= lambda / (k + 1);
    }
    // With lambda 0.785, 4800 · P(X >= 7) is about 0.089 and 4800 · P(X >= 8) about 0.0086, so the
    // result is 8. If k runs up to n + 1, no set of n pairs can reach it and the alignment is
    // refused.
    while (k < n + 1 && 4800 * (1 - cum) >= 0.01)
    {
        cum += term;
        term *= lambda / (k + 1);
        ++k;
    }
    return std::max(3, std::min(k, n + 1));
}

// One star seen twice: its position in the reference and in the frame.
struct TPair
{
    TPt Ref, Frame;
};

// Least-squares similarity from reference to frame over the pairs.
TStackTransform FitPairs(const std::vector<TPair>& pairs, bool translationOnly, bool scaleAllowed)
{
    // Both point sets are reduced to their centroids first, which separates the rotation and scale
    // from the shift.
    double mx = 0, my = 0, fx = 0, fy = 0;
    for (const TPair& p : pairs)
    {
        mx += p.Ref.X;
        my += p.Ref.Y;
        fx += p.Frame.X;
        fy += p.Frame.Y;
    }
    // The list must not be empty; both callers check their minimum of pairs before the fit.
    const double k = 1.0 / double(pairs.size());
    mx *= k;
    my *= k;
    fx *= k;
    fy *= k;
    // Sums of dot products, of cross products and of squared reference distances from the
    // centroid.
    double sab = 0, sx = 0, saa = 0;
    for (const TPair& p : pairs)
    {
        const double ax = p.Ref.X - mx, ay = p.Ref.Y - my;
        const double bx = p.Frame.X - fx, by = p.Frame.Y - fy;
        sab += ax * bx + ay * by;
        sx += ax * by - ay * bx;
        saa += ax * ax + ay * ay;
    }
    // The angle comes straight from the cross and dot sums: a pair with (1, 0) in the reference
    // and (0, 1) in the frame gives atan2(1, 0), a quarter turn.
    double theta = std::atan2(sx, sab);
    double s = 1;
    if (scaleAllowed && saa > 0)
    {
        s = std::hypot(sab, sx) / saa;
        // A scale more than 1 % away from 1 is dropped, not clamped: 1.004 is kept, 1.012 becomes
        // 1.
        if (std::fabs(s - 1) > 0.01)
            s = 1;
    }
    if (translationOnly)
    {
        theta = 0;
        s = 1;
    }
    TStackTransform t;
    t.A = s * std::cos(theta);
    t.B = s * std::sin(theta);
    // The shift must be computed last, from the final angle and scale, so that the reference
    // centroid lands exactly on the frame centroid.
    t.TX = fx - (t.A * mx - t.B * my);
    t.TY = fy - (t.B * mx + t.A * my);
    return t;
}

// Works on a copy, so the caller's star list keeps its order. The sort is quadratic in the number
// of stars when the input is badly ordered.
suite::TOrvoStarMeasures ToMeasures(const TStarArray& stars)
{
    suite::TOrvoStarMeasures m;
    m.reserve(stars.size());
    for (const TStar& s : stars)
        m.push_back({s.X, s.Y, s.Flux, s.HFR, s.FWHM, 0, s.Peak});
    // Brightest first: insertion sort keeps equal fluxes in their detection order.
    for (size_t i = 1; i < m.size(); ++i)
    {
        const suite::TOrvoStarMeasure t = m[i];
        size_t j = i;
        while (j > 0 && m[j - 1].Flux < t.Flux)
        {
            m[j] = m[j - 1];
            --j;
        }
        m[j] = t;
    }
    return m;
}

// The registration maps frame positions onto the reference; the stacker needs the reverse.
bool ReferenceToFrame(const suite::TOrvoSimilarity& s, TStackTransform& t)
{
    // The squared scale. Dividing by it inverts rotation and scale together: A = 0, B = 2 gives d
    // = 4 and the inverse A = 0, B = -0.5. The negated test below also turns away NaN.
    const double d = s.A * s.A + s.B * s.B;
    if (!(d > 0))
        return false;
    t.A = s.A / d;
    t.B = -s.B / d;
    t.TX = -(t.A * s.Dx - t.B * s.Dy);
    t.TY = -(t.B * s.Dx + t.A * s.Dy);
    return true;
}

} // namespace

// Tries cheap guesses through AlignFrom first and the pattern registration only if all of them
// fail. On failure T is the current transform and matches still reports how far an attempt came.
bool TLiveStacker::AlignFrame(TStackAlign align, const TStarArray& stars, TStackTransform& T, int32_t& matches)
{
    const TStackTransform current = FTransform;
    std::vector<TStackTransform> hyps{current};
    // The identity is a second guess, left out when the current transform already equals it.
    if (!(current == TStackTransform{}))
        hyps.push_back(TStackTransform{});
    // A half turn about the picture centre: x becomes Width - 1 - x, so in a 1000 pixel row column
    // 0 maps to 999.
    if (align == TStackAlign::saRotation)
        hyps.push_back({-1, 0, double(FWork.Width - 1), double(FWork.Height - 1)});

    T = current;
    matches = 0;
    bool any = false;
    // A guess with this many pairs ends the search early: lists of 30 and 24 stars need 12, short
    // lists at least 6.
    const int32_t enough = std::max<int32_t>(6, int32_t(std::min(FRefStars.size(), stars.size()) / 2));
    for (const TStackTransform& h : hyps)
    {
        TStackTransform t;
        int32_t m = 0;
        if (AlignFrom(align, h, stars, t, m))
        {
            // Until the first success, matches may hold the count of a failed guess; !any lets a
            // success replace it even when that count was larger.
            if (!any || m > matches)
            {
                T = t;
                matches = m;
            }
            any = true;
            if (m >= enough)
                break;
        }
        else if (!any && m > matches)
            matches = m;
    }
    if (any)
        return true;

    if (FRefStars.size() < 4 || stars.size() < 4)
        return false;
    suite::TOrvoRegResult r;
    suite::MatchStarsTryBoth(r, ToMeasures(FRefStars), ToMeasures(stars), 2.5);
    TStackTransform h;
    // A TStackTransform holds only rotation, scale and shift, so a mirrored match cannot be
    // expressed.
    if (!r.Ok || r.Transform.Mirrored || !ReferenceToFrame(r.Transform, h))
        return false;
    // The translation fit forces the angle to 0, so a registration turned by more than a degree
    // could not hold in it.
    if (align == TStackAlign::saTranslation && std::fabs(suite::VectorAngleDeg(h.A, h.B)) > 1)
        return false;
    TStackTransform t;
    int32_t m = 0;
    const bool ok = AlignFrom(align, h, stars, t, m);
    matches = m;
    if (ok)
        T = t;
    return ok;
}

// Keeps the rotation and scale of H at first, finds the shift by vote, then pairs and fits four
// times. T and matches are written on failure too, so AlignFrame passes locals.
bool TLiveStacker::AlignFrom(TStackAlign align, const TStackTransform& H, const TStarArray& stars, TStackTransform& T,
                             int32_t& matches) const
{
    const bool translation = align == TStackAlign::saTranslation;
    T = H;
    matches = 0;
    const int32_t nr = std::min<int32_t>(kVoteStars, int32_t(FRefStars.size()));
    const int32_t nf = std::min<int32_t>(kVoteStars, int32_t(stars.size()));
    if (nr < 3 || nf < 3)
        return false;
    const double W = FWork.Width, Hh = FWork.Height;
    // Half width of the voting box, 0.15 % of the diagonal: 4000 × 3000 pixels give 7.5; small
    // frames stay at 3, huge ones at 25.
    const double e = std::clamp(0.0015 * std::sqrt(W * W + Hh * Hh), 3.0, 25.0);

    // True pairs all give nearly the same difference vector, while false pairs scatter.
    std::vector<TPt> d;
    d.reserve(size_t(nr * nf));
    for (int32_t i = 0; i < nr; ++i)
    {
        const TPt p = Apply(H, FRefStars[size_t(i)].X, FRefStars[size_t(i)].Y);
        for (int32_t j = 0; j < nf; ++j)
            d.push_back({stars[size_t(j)].X - p.X, stars[size_t(j)].Y - p.Y});
    }
    int32_t best = -1, bestCount = 0;
    for (size_t a = 0; a < d.size(); ++a)
    {
        int32_t c = 0;
        for (const TPt& b : d)
            if (std::fabs(b.X - d[a].X) <= e && std::fabs(b.Y - d[a].Y) <= e)
                ++c;
        if (c > bestCount)
        {
            bestCount = c;
            best = int32_t(a);
        }
    }
    matches = bestCount;
    if (bestCount < 3)
        return false;
    // The mean over the winning box is a better shift than the single vector at its centre.
    double sx = 0, sy = 0;
    int32_t n = 0;
    for (const TPt& b : d)
        if (std::fabs(b.X - d[size_t(best)].X) <= e && std::fabs(b.Y - d[size_t(best)].Y) <= e)
        {
            sx += b.X;
            sy += b.Y;
            ++n;
        }
    T.TX = H.TX + sx / n;
    T.TY = H.TY + sy / n;

    // The search radius shrinks as the fit improves: with e = 7.5 the passes use 9.5, 3.8, 2.5 and
    // 2.5 pixels.
    double r = e + 2;
    std::vector<uint8_t> used(stars.size());
    std::vector<TPair> pairs;
    for (int32_t pass = 0; pass < 4; ++pass)
    {
        // A frame star serves one pair in a pass; the flags are cleared because the next pass
        // pairs anew under the better transform.
        std::fill(used.begin(), used.end(), 0);
        pairs.clear();
        for (const TStar& ref : FRefStars)
        {
            const TPt p = Apply(T, ref.X, ref.Y);
            int32_t nearest = -1;
            double nearestSq = r * r;
            for (size_t j = 0; j < stars.size(); ++j)
            {
                if (used[j])
                    continue;
                const double dx = stars[j].X - p.X, dy = stars[j].Y - p.Y;
                const double q = dx * dx + dy * dy;
                if (q < nearestSq)
                {
                    nearestSq = q;
                    nearest = int32_t(j);
                }
            }
            if (nearest >= 0)
            {
                used[size_t(nearest)] = 1;
                pairs.push_back({{ref.X, ref.Y}, {stars[size_t(nearest)].X, stars[size_t(nearest)].Y}});
            }
        }
        matches = int32_t(pairs.size());
        if (matches < 3)
            return false;
        // Scale is fitted from 10 pairs on; with fewer it stays 1.
        T = FitPairs(pairs, translation, pairs.size() > 9);
        r = std::max(2.5, r / 2.5);
    }
    // The chance rate is taken at the radius of the first pass, the widest one, which makes the
    // threshold stricter than the last radius would.
    return matches >= ChanceThreshold(int32_t(FRefStars.size()), int32_t(stars.size()), e + 2, W * Hh);
}

// Returns the pairs of the last pass, or 0 with T untouched when either list or either pass has
// fewer than 20.
int32_t TLiveStacker::Refine(TStackAlign align, const TStarArray& isolated, TStackTransform& T) const
{
    if (FRefIsolated.size() < size_t(kRefineMinStars) || isolated.size() < size_t(kRefineMinStars))
        return 0;
    const bool translation = align == TStackAlign::saTranslation;
    // Frame stars bucketed in cells of 4 pixels, so that a pairing looks at a few stars only.
    constexpr double kCell = 4;
    double minX = isolated[0].X, minY = isolated[0].Y, maxX = minX, maxY = minY;
    for (const TStar& s : isolated)
    {
        minX = std::min(minX, s.X);
        maxX = std::max(maxX, s.X);
        minY = std::min(minY, s.Y);
        maxY = std::max(maxY, s.Y);
    }
    // The added cell takes the largest coordinate: an extent of 10 pixels gives 2 + 1 cells, and
    // offset 10 falls in cell 2.
    const int32_t gw = int32_t((maxX - minX) / kCell) + 1, gh = int32_t((maxY - minY) / kCell) + 1;
    std::vector<std::vector<int32_t>> cells(size_t(gw) * size_t(gh));
    for (size_t j = 0; j < isolated.size(); ++j)
        cells[size_t(int32_t((isolated[j].Y - minY) / kCell)) * size_t(gw) +
              size_t(int32_t((isolated[j].X - minX) / kCell))]
            .push_back(int32_t(j));

    TStackTransform t = T;
    int32_t pairsUsed = 0;
    const double radii[2] = {3.0, 1.5};
    for (double r : radii)
    {
        std::vector<TPair> pairs;
        for (const TStar& ref : FRefIsolated)
        {
            const TPt p = Apply(t, ref.X, ref.Y);
            // floor keeps positions left of the grid negative, so the range comes out empty; a
            // plain cast would turn -0.5 into cell 0. A window of 6 pixels touches at most 3 cells
            // a side.
            const int32_t cx0 = int32_t(std::floor((p.X - r - minX) / kCell)),
                          cx1 = int32_t(std::floor((p.X + r - minX) / kCell));
            const int32_t cy0 = int32_t(std::floor((p.Y - r - minY) / kCell)),
                          cy1 = int32_t(std::floor((p.Y + r - minY) / kCell));
            int32_t nearest = -1;
            double nearestSq = r * r;
            for (int32_t cy = std::max(0, cy0); cy <= std::min(gh - 1, cy1); ++cy)
                for (int32_t cx = std::max(0, cx0); cx <= std::min(gw - 1, cx1); ++cx)
                    for (int32_t j : cells[size_t(cy) * size_t(gw) + size_t(cx)])
                    {
                        const double dx = isolated[size_t(j)].X - p.X, dy = isolated[size_t(j)].Y - p.Y;
                        const double q = dx * dx + dy * dy;
                        // The lowest index wins a tie, as a walk over the list in order would choose.
                        if (q < nearestSq || (q == nearestSq && nearest >= 0 && j < nearest && q < r * r))
                        {
                            nearestSq = q;
                            nearest = j;
                        }
                    }
            if (nearest >= 0)
                pairs.push_back({{ref.X, ref.Y}, {isolated[size_t(nearest)].X, isolated[size_t(nearest)].Y}});
        }
        if (int32_t(pairs.size()) < kRefineMinStars)
            return 0;
        t = FitPairs(pairs, translation, true);
        pairsUsed = int32_t(pairs.size());
    }
    T = t;
    return pairsUsed;
}

} // namespace capture
