// The shared algebraic circle fit against the fits it replaced, the Ronchi pupil's, the Roddier
// disc edge's, the collimation rings' and the start of the robust fit's rounds (their code kept
// here as it was): the same circles to the last bit, the same refusals, on random edge point sets.

#include "framework/image/shared/OrvoCircleFit.h"

#include "framework/image/shared/OrvoImageTools.h"
#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoMedian.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace framework
{
namespace
{

// The Ronchi pupil's former fit: elimination, 8 points, pivots of at least 1e-30.
bool RonchiFitBefore(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<uint8_t>& flags,
                     TFittedCircle& circle)
{
    // Normal equations for D, E and F in x² + y² + D·x + E·y + F = 0, which is linear in the
    // unknowns. Each used point adds the row (x, y, 1) with right side -(x² + y²). Sums and solve
    // must keep their order of operations, since the test compares results to the last bit.
    double a[3][3] = {};
    double b[3] = {};
    int32_t used = 0;
    for (size_t i = 0; i < xs.size() && i < ys.size() && i < flags.size(); ++i)
    {
        if (!flags[i])
            continue;
        ++used;
        const double t[3] = {xs[i], ys[i], 1.0};
        const double v = -(xs[i] * xs[i] + ys[i] * ys[i]);
        for (int32_t p = 0; p < 3; ++p)
        {
            for (int32_t q = 0; q < 3; ++q)
                a[p][q] += t[p] * t[q];
            b[p] += t[p] * v;
        }
    }
    if (used < 8)
        return false;
    double x[3] = {};
    if (!SolveLinearSystem<double>(a, b, 3, 1e-30, x))
        return false;
    // Completing the square gives the centre (-D/2, -E/2) and r² = cx² + cy² - F. For example D =
    // -4, E = -6, F = -12 gives the centre (2, 3) and r² = 4 + 9 + 12 = 25, so a radius of 5.
    const double cx = -x[0] / 2, cy = -x[1] / 2;
    const double r2 = cx * cx + cy * cy - x[2];
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values.
    if (!(r2 > 0))
        return false;
    circle = {cx, cy, std::sqrt(r2)};
    return true;
}

// The Roddier disc edge's former fit: Gauss-Jordan, 6 points, pivots of at least 1e-12.
bool RoddierFitBefore(const std::vector<double>& x, const std::vector<double>& y, const std::vector<uint8_t>& use,
                      TFittedCircle& circle)
{
    // The same equations as in the elimination fit, but with the matrix flat and row by row:
    // element (p, q) is at p * 3 + q.
    std::vector<double> a(9, 0.0), b(3, 0.0);
    int32_t count = 0;
    for (size_t i = 0; i < x.size() && i < y.size() && i < use.size(); ++i)
    {
        if (!use[i])
            continue;
        const double row[3] = {x[i], y[i], 1.0};
        const double rhs = -(x[i] * x[i] + y[i] * y[i]);
        for (int32_t p = 0; p < 3; ++p)
        {
            for (int32_t q = 0; q < 3; ++q)
                a[size_t(p * 3 + q)] += row[p] * row[q];
            b[size_t(p)] += row[p] * rhs;
        }
        ++count;
    }
    // The count is tested first, so too few points never reach the solve. The solve works on b in
    // place, and b then holds D, E and F.
    if (count < 6 || !InvertGaussJordan(a, 3, &b, 1e-12))
        return false;
    const double cx = -b[0] / 2, cy = -b[1] / 2;
    const double r2 = cx * cx + cy * cy - b[2];
    if (!(r2 > 0))
        return false;
    circle = {cx, cy, std::sqrt(r2)};
    return true;
}

// The collimation rings' former fit: relative to a reference point, every point used, with its
// own sums of the normal equations; Gauss-Jordan, 6 points, pivots of at least 1e-12.
bool CollimationFitBefore(const std::vector<double>& xs, const std::vector<double>& ys, double refX, double refY,
                          TFittedCircle& circle)
{
    // The count comes from xs alone, so ys must be at least as long.
    const int32_t n = int32_t(xs.size());
    if (n < 6)
        return false;
    double suu = 0, suv = 0, svv = 0, su = 0, sv = 0, suz = 0, svz = 0, sz = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        // From here on all sums are in offsets from the reference point, so the solved centre is
        // an offset too.
        const double u = xs[size_t(i)] - refX, v = ys[size_t(i)] - refY, z = u * u + v * v;
        suu += u * u;
        suv += u * v;
        svv += v * v;
        su += u;
        sv += v;
        suz += u * z;
        svz += v * z;
        sz += z;
    }
    // The right side is negated after summing instead of term by term. Rounding to nearest is
    // symmetric in sign, so the values are the same either way.
    std::vector<double> m = {suu, suv, su, suv, svv, sv, su, sv, double(n)}, rhs = {-suz, -svz, -sz};
    if (!InvertGaussJordan(m, 3, &rhs, 1e-12))
        return false;
    const double cx = -rhs[0] / 2, cy = -rhs[1] / 2;
    const double r2 = cx * cx + cy * cy - rhs[2];
    if (!(r2 > 0))
        return false;
    // Only the centre moves back by the reference point; a shift of the origin leaves the radius
    // as it is.
    circle = {cx + refX, cy + refY, std::sqrt(r2)};
    return true;
}

// The collimation's call: the shared fit of the points relative to the reference point.
bool CollimationFitNow(const std::vector<double>& xs, const std::vector<double>& ys, double refX, double refY,
                       TFittedCircle& circle)
{
    std::vector<double> us, vs;
    for (size_t i = 0; i < xs.size(); ++i)
    {
        us.push_back(xs[i] - refX);
        vs.push_back(ys[i] - refY);
    }
    TFittedCircle c;
    // This fit has no flags of its own, so every point is marked as used. The result goes to a
    // local first, because the caller's circle must stay untouched on a refusal.
    if (!FitCircleAlgebraic(us, vs, std::vector<uint8_t>(xs.size(), 1), kCircleRuleGaussJordan, c))
        return false;
    circle = {c.CenterX + refX, c.CenterY + refY, c.Radius};
    return true;
}

// The robust fit as it was, with its own sums for the algebraic start of each round.
bool RobustCircleFitBefore(const TDoubleVector& xs, const TDoubleVector& ys, double& cx, double& cy, double& r)
{
    const size_t n = std::min(xs.size(), ys.size());
    if (n < 12)
        return false;
    std::vector<uint8_t> inlier(n, 1);
    // The mean of all points is the origin of the algebraic start in every round. It is not
    // recomputed when points are dropped.
    double xm = 0, ym = 0;
    for (size_t i = 0; i < n; ++i)
    {
        xm += xs[i];
        ym += ys[i];
    }
    xm /= double(n);
    ym /= double(n);
    TDoubleVector residuals;
    residuals.reserve(n);
    size_t inliers = n;
    // Each round makes an algebraic start from the current inliers, refines it by up to five
    // steps, then chooses the inliers of the next round.
    for (int round = 0; round < 4; ++round)
    {
        if (inliers < 12)
            return false;
        double a[9] = {}, b[3] = {};
        for (size_t i = 0; i < n; ++i)
        {
            if (!inlier[i])
                continue;
            const double u = xs[i] - xm, v = ys[i] - ym, q = u * u + v * v;
            a[0] += u * u;
            a[1] += u * v;
            a[2] += u;
            a[4] += v * v;
            a[5] += v;
            a[8] += 1;
            b[0] -= u * q;
            b[1] -= v * q;
            b[2] -= q;
        }
        // Only the upper triangle was summed; the matrix is symmetric, so the rest is copied.
        a[3] = a[1];
        a[6] = a[2];
        a[7] = a[5];
        double def[3];
        if (!Solve3x3(a, b, def))
            return false;
        cx = xm - def[0] / 2;
        cy = ym - def[1] / 2;
        const double r2 = def[0] * def[0] / 4 + def[1] * def[1] / 4 - def[2];
        // cx and cy are already overwritten here, and a refusal in a later round leaves the values
        // of an earlier one. The outputs therefore mean something only when the function returns
        // true.
        if (!(r2 > 0))
            return false;
        r = std::sqrt(r2);

        for (int step = 0; step < 5; ++step)
        {
            // One Gauss-Newton step on the sum of (d - r)², with d the distance of a point from
            // the centre: m collects JᵀJ and g collects -Jᵀ·res.
            double m[9] = {}, g[3] = {};
            for (size_t i = 0; i < n; ++i)
            {
                if (!inlier[i])
                    continue;
                const double dx = xs[i] - cx, dy = ys[i] - cy, d = std::sqrt(dx * dx + dy * dy);
                // A point on the centre has no direction to it, and the division by d below would
                // fail.
                if (d < 1e-9)
                    continue;
                // Derivatives of d - r with respect to cx, cy and r.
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
            // This leaves only the refinement; the round goes on to choose inliers with the circle
            // reached so far.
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
        // The list cannot be empty, since the round began with at least 12 inliers.
        const double med = SelectMedian(residuals.data(), residuals.data() + residuals.size());
        // The floor keeps a very good fit from rejecting points for tiny deviations: a median of
        // 0.1 would give about 0.44 and is raised to 0.7, while a median of 1 gives 4.4478.
        const double limit = std::max(0.7, 4.4478 * med);
        inliers = 0;
        // All points are tested again, not just the current inliers, so a point dropped in one
        // round can return in a later one.
        for (size_t i = 0; i < n; ++i)
        {
            inlier[i] = std::fabs(std::hypot(xs[i] - cx, ys[i] - cy) - r) <= limit;
            inliers += inlier[i];
        }
    }
    // The count chosen by the last round has not been checked by the loop, and the refinement
    // steps can move r to zero or below.
    return inliers >= 12 && r > 0;
}

// Compares bytes, not values: 0.0 and -0.0 differ here, while a NaN equals an identical NaN.
bool SameBits(const TFittedCircle& a, const TFittedCircle& b)
{
    return std::memcmp(&a.CenterX, &b.CenterX, 8) == 0 && std::memcmp(&a.CenterY, &b.CenterY, 8) == 0 &&
           std::memcmp(&a.Radius, &b.Radius, 8) == 0;
}

// Noisy arcs of random pupils (some with outliers, collinear or too few points, flags dropping
// points), a point set shared by both rules.
struct TEdgeSet
{
    // Parallel lists, one entry per point; a flag of 0 leaves the point out.
    std::vector<double> Xs, Ys;
    std::vector<uint8_t> Flags;
};

// The caller's generator is advanced by each set, so adding or removing a draw here changes all
// later sets of a run.
TEdgeSet RandomEdgeSet(std::mt19937_64& gen)
{
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> noise;
    TEdgeSet s;
    // 3 to 402 points, so some sets fall below the fits' minimum counts.
    const int32_t n = int32_t(3 + u(gen) * 400);
    const double cx = 2000 * u(gen) - 500, cy = 2000 * u(gen) - 500, r = 1 + 800 * u(gen);
    // One set in five covers only 0.3 radians, where centre and radius are poorly determined and
    // the solve is sensitive to rounding.
    const double arc = u(gen) < 0.2 ? 0.3 : 2 * M_PI, start = 2 * M_PI * u(gen);
    const double sigma = u(gen) < 0.1 ? 0 : 3 * u(gen);
    const bool line = u(gen) < 0.05;
    for (int32_t i = 0; i < n; ++i)
    {
        const double t = start + arc * u(gen);
        const double rho = r + sigma * noise(gen) + (u(gen) < 0.05 ? 50 * noise(gen) : 0);
        // A line set has the exact points (cx + i, cy + 2i), without noise, and no circle passes
        // through them.
        s.Xs.push_back(line ? cx + i : cx + rho * std::cos(t));
        s.Ys.push_back(line ? cy + 2.0 * i : cy + rho * std::sin(t));
        s.Flags.push_back(u(gen) < 0.85 ? 1 : 0);
    }
    return s;
}

TEST(OrvoCircleFit, EachRuleGivesTheBitsOfTheFitItReplaced)
{
    std::mt19937_64 gen(156);
    int32_t fitted = 0, refused = 0, rulesDiffer = 0;
    for (int32_t trial = 0; trial < 5000; ++trial)
    {
        const TEdgeSet s = RandomEdgeSet(gen);
        // The sentinel values make the bit comparison useful after a refusal too: both fits must
        // then have left the circle unwritten.
        TFittedCircle ronchiBefore{-1, -2, -3}, ronchiNow = ronchiBefore, roddierBefore = ronchiBefore,
                                            roddierNow = ronchiBefore;
        const bool ronchiOk = RonchiFitBefore(s.Xs, s.Ys, s.Flags, ronchiBefore);
        ASSERT_EQ(FitCircleAlgebraic(s.Xs, s.Ys, s.Flags, kCircleRuleElimination, ronchiNow), ronchiOk) << trial;
        ASSERT_TRUE(SameBits(ronchiNow, ronchiBefore)) << trial;
        const bool roddierOk = RoddierFitBefore(s.Xs, s.Ys, s.Flags, roddierBefore);
        ASSERT_EQ(FitCircleAlgebraic(s.Xs, s.Ys, s.Flags, kCircleRuleGaussJordan, roddierNow), roddierOk) << trial;
        ASSERT_TRUE(SameBits(roddierNow, roddierBefore)) << trial;
        fitted += ronchiOk && roddierOk;
        refused += !ronchiOk || !roddierOk;
        rulesDiffer += ronchiOk && roddierOk && !SameBits(ronchiNow, roddierNow);
        // The collimation fits every point, relative to a point near the centre.
        std::vector<double> xs, ys;
        // The collimation fit takes no flags, so the flagged points are picked out beforehand.
        for (size_t i = 0; i < s.Xs.size(); ++i)
            if (s.Flags[i])
            {
                xs.push_back(s.Xs[i]);
                ys.push_back(s.Ys[i]);
            }
        // The reference is the first kept point moved by a fixed offset; the guard covers sets
        // whose flags are all 0.
        const double refX = xs.empty() ? 0 : xs[0] + 3.25, refY = ys.empty() ? 0 : ys[0] - 1.5;
        TFittedCircle collimationBefore{-1, -2, -3}, collimationNow = collimationBefore;
        const bool collimationOk = CollimationFitBefore(xs, ys, refX, refY, collimationBefore);
        ASSERT_EQ(CollimationFitNow(xs, ys, refX, refY, collimationNow), collimationOk) << trial;
        ASSERT_TRUE(SameBits(collimationNow, collimationBefore)) << trial;
    }
    // These lower bounds keep the test from passing on sets that nearly all fit or are nearly all
    // refused.
    EXPECT_GT(fitted, 3000);
    EXPECT_GT(refused, 100);
    // Why the rule stays a parameter: the two solves move many circles in their last bits.
    EXPECT_GT(rulesDiffer, 100);
}

// The robust fit, whose rounds start from the shared fit, gives the bits it gave with its own sums.
TEST(OrvoCircleFit, RobustFitKeepsItsBits)
{
    std::mt19937_64 gen(1560);
    int32_t fitted = 0, refused = 0;
    for (int32_t trial = 0; trial < 1500; ++trial)
    {
        const TEdgeSet s = RandomEdgeSet(gen);
        double before[3] = {-1, -2, -3}, now[3] = {-1, -2, -3};
        const bool ok = RobustCircleFitBefore(s.Xs, s.Ys, before[0], before[1], before[2]);
        ASSERT_EQ(RobustCircleFit(s.Xs, s.Ys, now[0], now[1], now[2]), ok) << trial;
        // Outputs are compared only on success, because a refused robust fit may already have
        // changed them.
        if (ok)
        {
            ASSERT_EQ(std::memcmp(before, now, sizeof(before)), 0) << trial;
        }
        fitted += ok;
        refused += !ok;
    }
    EXPECT_GT(fitted, 1000);
    EXPECT_GT(refused, 10);
}

// Twelve points 0.7 radians apart go once around a known circle, so any rule must find it up to
// rounding. Then only the first points are flagged, to probe each rule's minimum count.
TEST(OrvoCircleFit, ExactCircleAndTheRulesPointCounts)
{
    std::vector<double> xs, ys;
    for (int k = 0; k < 12; ++k)
    {
        xs.push_back(10.25 + 7.5 * std::cos(0.7 * k + 0.1));
        ys.push_back(-3.5 + 7.5 * std::sin(0.7 * k + 0.1));
    }
    for (const TAlgebraicCircleRule& rule : {kCircleRuleElimination, kCircleRuleGaussJordan, kCircleRuleRobustStart})
    {
        TFittedCircle c;
        ASSERT_TRUE(FitCircleAlgebraic(xs, ys, std::vector<uint8_t>(12, 1), rule, c));
        EXPECT_NEAR(c.CenterX, 10.25, 1e-9);
        EXPECT_NEAR(c.CenterY, -3.5, 1e-9);
        EXPECT_NEAR(c.Radius, 7.5, 1e-9);
        // With a MinPoints of 8, for example, 5 to 7 points must be refused and 8 to 12 accepted.
        for (int32_t used = 5; used <= 12; ++used)
        {
            std::vector<uint8_t> flags(12, 0);
            std::fill(flags.begin(), flags.begin() + used, 1);
            TFittedCircle kept{1, 2, 3};
            EXPECT_EQ(FitCircleAlgebraic(xs, ys, flags, rule, kept), used >= rule.MinPoints) << used;
            if (used < rule.MinPoints)
            {
                EXPECT_EQ(kept.Radius, 3); // unchanged on failure
            }
        }
    }
}

} // namespace
} // namespace framework
