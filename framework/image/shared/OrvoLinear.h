#pragma once
// Small dense linear systems (normal equations of fits with a few parameters): Gaussian
// elimination with partial pivoting, then back substitution, over float or double.

#include <cmath>
#include <cstdint>
#include <utility>

namespace framework
{

// Solves a x = b for n unknowns. `a` is indexed a[row][col] (a C array, nested std::array or an
// image whose rows index like arrays), `b` and `x` as b[i]; `a` and `b` are overwritten by the
// elimination and `x` must hold n values. Of equal pivot candidates the first is taken. Fails,
// leaving `x` as it was, when a pivot's magnitude is below `pivotFloor` or NaN. With
// `skipZeroFactors` a row whose factor is exactly zero is left untouched (an infinite entry in
// the pivot row then does not spread into it).
template <class T, class Matrix, class Vector, class Result>
bool SolveLinearSystem(Matrix& a, Vector& b, int32_t n, T pivotFloor, Result& x, bool skipZeroFactors = false)
{
    for (int32_t col = 0; col < n; ++col)
    {
        int32_t pivot = col;
        for (int32_t row = col + 1; row < n; ++row)
            if (std::abs(a[row][col]) > std::abs(a[pivot][col]))
                pivot = row;
        // Written so that a NaN pivot fails too.
        if (!(std::abs(a[pivot][col]) >= pivotFloor))
            return false;
        if (pivot != col)
        {
            for (int32_t k = 0; k < n; ++k)
                std::swap(a[pivot][k], a[col][k]);
            std::swap(b[pivot], b[col]);
        }
        for (int32_t row = col + 1; row < n; ++row)
        {
            const T f = a[row][col] / a[col][col];
            if (skipZeroFactors && f == T(0))
                continue;
            for (int32_t k = col; k < n; ++k)
                a[row][k] -= f * a[col][k];
            b[row] -= f * b[col];
        }
    }
    for (int32_t row = n - 1; row >= 0; --row)
    {
        T s = b[row];
        for (int32_t k = row + 1; k < n; ++k)
            s -= a[row][k] * x[k];
        x[row] = s / a[row][row];
    }
    return true;
}

} // namespace framework
