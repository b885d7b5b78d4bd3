#pragma once
// The algebraic least-squares circle x^2 + y^2 + D x + E y + F = 0 through flagged edge points:
// the 3 x 3 normal equations of x D + y E + F = -(x^2 + y^2) over rows (x, y, 1), then centre
// (-D/2, -E/2) and r^2 = cx^2 + cy^2 - F. The pupil finders fix how the equations are solved,
// how many points they need and which pivot is too small, and their circles must not move in
// their last bits, so the rule is a parameter of the one fit.

#include <cstdint>
#include <vector>

namespace framework
{

enum class TCircleSolve
{
    GaussianElimination, // elimination with partial pivoting, then back substitution
    GaussJordan          // Gauss-Jordan with scaled pivot rows (InvertGaussJordan)
};

struct TAlgebraicCircleRule
{
    int32_t MinPoints;
    double PivotFloor;
    TCircleSolve Solve;
};

// The Ronchi pupil: at least 8 points, pivots of at least 1e-30, elimination.
inline constexpr TAlgebraicCircleRule kCircleRuleElimination{8, 1e-30, TCircleSolve::GaussianElimination};
// The Roddier disc edge and the collimation rings: at least 6 points, pivots of at least 1e-12,
// Gauss-Jordan.
inline constexpr TAlgebraicCircleRule kCircleRuleGaussJordan{6, 1e-12, TCircleSolve::GaussJordan};

// The start of each round of RobustCircleFit: at least 12 points, pivots of at least 1e-300,
// elimination.
inline constexpr TAlgebraicCircleRule kCircleRuleRobustStart{12, 1e-300, TCircleSolve::GaussianElimination};

struct TFittedCircle
{
    double CenterX = 0;
    double CenterY = 0;
    double Radius = 0;
};

// Over the points i < min(sizes) whose flag is non-zero. False, `circle` unchanged, with fewer
// than rule.MinPoints of them, a pivot below rule.PivotFloor (or NaN) or r^2 <= 0.
bool FitCircleAlgebraic(const std::vector<double>& xs, const std::vector<double>& ys,
                        const std::vector<uint8_t>& flags, const TAlgebraicCircleRule& rule, TFittedCircle& circle);

} // namespace framework
