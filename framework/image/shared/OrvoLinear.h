#pragma once
// Small dense linear systems (normal equations of fits with a few parameters): Gaussian
// elimination with partial pivoting, then back substitution, over float or double; and
// Gauss-Jordan elimination of such a matrix in the two orders the fits use (the inverse for fits
// that also report the parameters' variances).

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

// The two orders of Gauss-Jordan elimination that the fits use. Both pivot partially (of equal
// candidates the first is taken) and leave rows whose factor is exactly zero untouched.
//   ScaledPivotRows: each pivot row is divided by its pivot when it is taken, the inverse is
//                    built beside it and replaces `a`.
//   DiagonalAtEnd:   the rows are never scaled; a row is reduced by f = a[r][c] / a[c][c] from
//                    column c on, and each unknown is divided by its diagonal after the last
//                    column; no inverse (`a` is left eliminated).
enum class TGaussJordanOrder
{
    ScaledPivotRows,
    DiagonalAtEnd
};

namespace linear_detail
{

// The row of the largest |a[r][k]| for r >= k; its magnitude in `best`.
inline size_t PivotRow(const std::vector<double>& a, size_t N, size_t k, double& best)
{
    size_t pivot = k;
    best = std::abs(a[k * N + k]);
    for (size_t r = k + 1; r < N; ++r)
        if (std::abs(a[r * N + k]) > best)
        {
            best = std::abs(a[r * N + k]);
            pivot = r;
        }
    return pivot;
}

inline void SwapRows(std::vector<double>& m, size_t N, size_t i, size_t j)
{
    for (size_t c = 0; c < N; ++c)
        std::swap(m[i * N + c], m[j * N + c]);
}

inline void ScaledPivotStep(std::vector<double>& a, std::vector<double>& inv, std::vector<double>* rhs, size_t N,
                            size_t k)
{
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

inline void UnscaledPivotStep(std::vector<double>& a, std::vector<double>* rhs, size_t N, size_t k)
{
    for (size_t r = 0; r < N; ++r)
    {
        if (r == k)
            continue;
        const double f = a[r * N + k] / a[k * N + k];
        if (f == 0)
            continue;
        for (size_t c = k; c < N; ++c)
            a[r * N + c] -= f * a[k * N + c];
        if (rhs)
            (*rhs)[r] -= f * (*rhs)[k];
    }
}

} // namespace linear_detail

// Gauss-Jordan elimination with partial pivoting of the n x n matrix `a` (row by row) in the
// given order: on success `rhs`, when given, holds the solution of a x = rhs, and with
// ScaledPivotRows `a` holds the inverse (n * n values). Fails, `a` then partly eliminated, for
// n <= 0, too few values, or when a column's largest pivot candidate is below `pivotFloor` or NaN.
inline bool GaussJordan(std::vector<double>& a, int32_t n, std::vector<double>* rhs, double pivotFloor,
                        TGaussJordanOrder order)
{
    if (n <= 0 || a.size() < size_t(n) * size_t(n) || (rhs && rhs->size() < size_t(n)))
        return false;
    const size_t N = size_t(n);
    const bool scaled = order == TGaussJordanOrder::ScaledPivotRows;
    std::vector<double> inv;
    if (scaled)
    {
        inv.assign(N * N, 0.0);
        for (size_t i = 0; i < N; ++i)
            inv[i * N + i] = 1;
    }
    for (size_t k = 0; k < N; ++k)
    {
        double best = 0;
        const size_t pivot = linear_detail::PivotRow(a, N, k, best);
        if (!(best >= pivotFloor))
            return false;
        if (pivot != k)
        {
            linear_detail::SwapRows(a, N, k, pivot);
            if (scaled)
                linear_detail::SwapRows(inv, N, k, pivot);
            if (rhs)
                std::swap((*rhs)[pivot], (*rhs)[k]);
        }
        if (scaled)
            linear_detail::ScaledPivotStep(a, inv, rhs, N, k);
        else
            linear_detail::UnscaledPivotStep(a, rhs, N, k);
    }
    if (scaled)
        a = std::move(inv);
    else if (rhs)
        for (size_t r = 0; r < N; ++r)
            (*rhs)[r] /= a[r * N + r];
    return true;
}

// The inverse of `a` (ScaledPivotRows), and the solution of a x = rhs in `rhs` when given.
inline bool InvertGaussJordan(std::vector<double>& a, int32_t n, std::vector<double>* rhs = nullptr,
                              double pivotFloor = 1e-300)
{
    return GaussJordan(a, n, rhs, pivotFloor, TGaussJordanOrder::ScaledPivotRows);
}

} // namespace framework
