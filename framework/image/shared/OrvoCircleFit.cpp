/*
 * Reduces the flagged points to a 3 x 3 system, solves it by the method the rule names, and
 * converts the solution to a centre and radius. The system is built afresh for each call, so calls
 * share no state.
 */
#include "framework/image/shared/OrvoCircleFit.h"

#include "framework/image/shared/OrvoLinear.h"

#include <cmath>

namespace framework
{

namespace
{

struct TCircleNormalEquations
{
    // Sums of products of the row (x, y, 1): A is symmetric and A[2][2] equals Used.
    double A[3][3] = {};
    double B[3] = {};
    int32_t Used = 0;
};

TCircleNormalEquations AccumulateCircle(const std::vector<double>& xs, const std::vector<double>& ys,
                                        const std::vector<uint8_t>& flags)
{
    TCircleNormalEquations e;
    for (size_t i = 0; i < xs.size() && i < ys.size() && i < flags.size(); ++i)
    {
        if (!flags[i])
            continue;
        ++e.Used;
        const double t[3] = {xs[i], ys[i], 1.0};
        // The point (3, 4) gives the right-hand side -25.
        const double v = -(xs[i] * xs[i] + ys[i] * ys[i]);
        for (int32_t p = 0; p < 3; ++p)
        {
            for (int32_t q = 0; q < 3; ++q)
                e.A[p][q] += t[p] * t[q];
            e.B[p] += t[p] * v;
        }
    }
    return e;
}

// D, E, F into x; false when the rule's solve refuses the system.
bool SolveCircle(TCircleNormalEquations& e, const TAlgebraicCircleRule& rule, double (&x)[3])
{
    if (rule.Solve == TCircleSolve::GaussianElimination)
        return SolveLinearSystem<double>(e.A, e.B, 3, rule.PivotFloor, x);
    std::vector<double> a(9), b(e.B, e.B + 3);
    for (int32_t p = 0; p < 3; ++p)
        for (int32_t q = 0; q < 3; ++q)
            a[size_t(p * 3 + q)] = e.A[p][q];
    // The right-hand side goes in through b, which holds the solution afterwards.
    if (!InvertGaussJordan(a, 3, &b, rule.PivotFloor))
        return false;
    for (int32_t k = 0; k < 3; ++k)
        x[k] = b[size_t(k)];
    return true;
}

} // namespace

bool FitCircleAlgebraic(const std::vector<double>& xs, const std::vector<double>& ys,
                        const std::vector<uint8_t>& flags, const TAlgebraicCircleRule& rule, TFittedCircle& circle)
{
    TCircleNormalEquations e = AccumulateCircle(xs, ys, flags);
    double x[3] = {};
    if (e.Used < rule.MinPoints || !SolveCircle(e, rule, x))
        return false;
    // D = -2, E = -4, F = -4 give centre (1, 2), r2 = 1 + 4 + 4 = 9 and radius 3.
    const double cx = -x[0] / 2, cy = -x[1] / 2;
    const double r2 = cx * cx + cy * cy - x[2];
    // Written negated so that a NaN is refused too, before circle is touched.
    if (!(r2 > 0))
        return false;
    circle = {cx, cy, std::sqrt(r2)};
    return true;
}

} // namespace framework
