#pragma once
// Small dense linear systems (normal equations of fits with a few parameters): Gaussian
// elimination with partial pivoting, then back substitution, over float or double; and the
// Gauss-Jordan inverse of such a matrix (for fits that also report the parameters' variances).

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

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

// Gauss-Jordan elimination with partial pivoting of the n x n matrix `a` (row by row): on
// success `a` holds its inverse (n * n values) and `rhs`, when given, the solution of a x = rhs.
// Fails, `a` then partly eliminated, for n <= 0, too few values, or when a column's largest
// pivot candidate is below `pivotFloor` or NaN.
inline bool InvertGaussJordan(std::vector<double>& a, int32_t n, std::vector<double>* rhs = nullptr,
                              double pivotFloor = 1e-300)
{
    if (n <= 0 || a.size() < size_t(n) * size_t(n) || (rhs && rhs->size() < size_t(n)))
        return false;
    const size_t N = size_t(n);
    std::vector<double> inv(N * N, 0.0);
    for (size_t i = 0; i < N; ++i)
        inv[i * N + i] = 1;
    for (size_t k = 0; k < N; ++k)
    {
        size_t pivot = k;
        double best = std::abs(a[k * N + k]);
        for (size_t r = k + 1; r < N; ++r)
            if (std::abs(a[r * N + k]) > best)
            {
                best = std::abs(a[r * N + k]);
                pivot = r;
            }
        if (!(best >= pivotFloor))
            return false;
        if (pivot != k)
        {
            for (size_t c = 0; c < N; ++c)
            {
                std::swap(a[k * N + c], a[pivot * N + c]);
                std::swap(inv[k * N + c], inv[pivot * N + c]);
            }
            if (rhs)
                std::swap((*rhs)[pivot], (*rhs)[k]);
        }
        const double p = a[k * N + k];
        for (size_t c = 0; c < N; ++c)
        {
            a[k * N + c] /= p;
            inv[k * N + c] /= p;
        }
        if (rhs)
            (*rhs)[k] /= p;
        for (size_t r = 0; r < N; ++r)
        {
            const double f = a[r * N + k];
            if (r == k || f == 0)
                continue;
            for (size_t c = 0; c < N; ++c)
            {
                a[r * N + c] -= f * a[k * N + c];
                inv[r * N + c] -= f * inv[k * N + c];
            }
            if (rhs)
                (*rhs)[r] -= f * (*rhs)[k];
        }
    }
    a = std::move(inv);
    return true;
}

} // namespace framework
