// The shared small linear solve and Gauss-Jordan inverse against numpy (linear_reference.py
// beside this file, run at test time), for doubles and floats and sizes 1 to 10; singular and NaN
// pivots fail; the order without scaled pivot rows gives the bytes of the former multi-plane solve.

#include "framework/image/shared/OrvoLinear.h"

#include "framework/image/shared/tests/ReferenceScript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace framework
{
namespace
{

using oracle::RunReference;

template <class T> void CheckSystem(std::istream& in, int32_t n, double tolerance)
{
    const auto count = static_cast<size_t>(n);
    std::vector<std::vector<T>> a(count, std::vector<T>(count));
    std::vector<T> b(count);
    std::vector<double> expected(count);
    std::string token;
    auto next = [&] { return (in >> token), std::strtod(token.c_str(), nullptr); };
    for (auto& row : a)
        for (T& v : row)
            v = T(next());
    for (T& v : b)
        v = T(next());
    double scale = 1;
    for (double& v : expected)
    {
        v = next();
        scale = std::max(scale, std::abs(v));
    }
    std::vector<T> x(count, T(0));
    ASSERT_TRUE(SolveLinearSystem<T>(a, b, n, T(1e-12), x)) << n;
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(double(x[size_t(i)]), expected[size_t(i)], tolerance * scale) << n << " unknowns, " << i;
}

TEST(OrvoLinear, MatchesNumpy)
{
    std::istringstream in(RunReference("linear_reference.py"));
    int bits = 0, n = 0, systems = 0;
    while (in >> bits >> n)
    {
        if (bits == 64)
            CheckSystem<double>(in, n, 1e-12);
        else
            CheckSystem<float>(in, n, 1e-4);
        ++systems;
    }
    EXPECT_EQ(systems, 12);
}

TEST(OrvoLinear, SingularAndNanPivotsFailAndLeaveTheResult)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct TCase
    {
        std::array<std::array<double, 3>, 3> A;
        bool Solvable;
    };
    const TCase cases[] = {
        {{{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}, false}, // two equal rows
        {{{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, false},
        {{{{0, 2, 0}, {1, 0, 0}, {0, 0, 4}}}, true}, // needs a row swap
    };
    for (const TCase& c : cases)
    {
        auto a = c.A;
        std::array<double, 3> b = {4, 3, 8}, x = {-7, -7, -7};
        EXPECT_EQ(SolveLinearSystem<double>(a, b, 3, 1e-12, x), c.Solvable);
        if (c.Solvable)
            EXPECT_EQ(x, (std::array<double, 3>{3, 2, 2}));
        else
            EXPECT_EQ(x, (std::array<double, 3>{-7, -7, -7}));
    }
}

TEST(OrvoLinear, ZeroFactorsCanLeaveARowUntouched)
{
    // An infinite entry in the first row spreads into the second through a zero factor unless
    // such rows are skipped.
    const double inf = std::numeric_limits<double>::infinity();
    for (const bool skip : {false, true})
    {
        double a[2][2] = {{1, inf}, {0, 1}};
        double b[2] = {1, 2}, x[2] = {0, 0};
        const bool solved = SolveLinearSystem<double>(a, b, 2, 1e-12, x, skip);
        EXPECT_EQ(solved, skip) << skip; // 1 - 0 * inf is NaN, a failing pivot
        if (skip)
        {
            EXPECT_EQ(x[1], 2.0);
        }
    }
}

// The Gauss-Jordan inverse solves the same double systems as numpy and returns A's inverse.
TEST(OrvoLinear, GaussJordanInverseMatchesNumpy)
{
    std::istringstream in(RunReference("linear_reference.py"));
    int bits = 0, n = 0, systems = 0;
    std::string token;
    auto next = [&] { return (in >> token), std::strtod(token.c_str(), nullptr); };
    while (in >> bits >> n)
    {
        const auto count = static_cast<size_t>(n);
        std::vector<double> a(count * count), b(count), expected(count);
        for (double& v : a)
            v = next();
        for (double& v : b)
            v = next();
        for (double& v : expected)
            v = next();
        if (bits != 64)
            continue;
        std::vector<double> inv = a, x = b;
        ASSERT_TRUE(InvertGaussJordan(inv, n, &x)) << n;
        ASSERT_EQ(inv.size(), count * count);
        for (size_t i = 0; i < count; ++i)
        {
            EXPECT_NEAR(x[i], expected[i], 1e-12 * std::max(1.0, std::abs(expected[i]))) << n << ", " << i;
            for (size_t j = 0; j < count; ++j)
            {
                double unit = 0;
                for (size_t k = 0; k < count; ++k)
                    unit += a[i * count + k] * inv[k * count + j];
                EXPECT_NEAR(unit, i == j ? 1.0 : 0.0, 1e-12) << n << ": " << i << ", " << j;
            }
        }
        ++systems;
    }
    EXPECT_EQ(systems, 6);
}

TEST(OrvoLinear, GaussJordanInverseRefusesSingularNanAndShortInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct TCase
    {
        std::vector<double> A;
        int32_t N;
        size_t RhsSize;
    };
    const TCase cases[] = {
        {{1, 2, 2, 4}, 2, 2},   // two proportional rows
        {{nan, 0, 0, 1}, 2, 2}, // a NaN pivot
        {{1e-301, 0, 0, 1}, 2, 2},
        {{1, 0, 0}, 2, 2}, // fewer than n * n values
        {{1, 0, 0, 1}, 2, 1},
        {{}, 0, 0},
    };
    for (const TCase& c : cases)
    {
        std::vector<double> a = c.A, rhs(c.RhsSize, 1.0);
        EXPECT_FALSE(InvertGaussJordan(a, c.N, &rhs)) << c.N << " " << c.A.size() << " " << c.RhsSize;
    }
    std::vector<double> small = {1e-13, 0, 0, 1}, same = small; // a caller's own pivot floor holds
    EXPECT_FALSE(InvertGaussJordan(small, 2, nullptr, 1e-12));
    EXPECT_TRUE(InvertGaussJordan(same, 2));
    std::vector<double> swapped = {0, 2, 4, 0}; // needs a row swap; inverse {0, 1/4, 1/2, 0}
    ASSERT_TRUE(InvertGaussJordan(swapped, 2));
    EXPECT_EQ(swapped, (std::vector<double>{0, 0.25, 0.5, 0}));
}

// The Gauss-Jordan order without scaled pivot rows as the multi-plane fits had it before they
// used the shared routine; the shared order must give the same bytes.
bool UnscaledGaussJordanBefore(std::vector<double>& a, std::vector<double>& rhs, double minPivot)
{
    const size_t n = rhs.size();
    if (a.size() != n * n)
        return false;
    for (size_t c = 0; c < n; ++c)
    {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r * n + c]) > std::abs(a[p * n + c]))
                p = r;
        if (!(std::abs(a[p * n + c]) >= minPivot))
            return false;
        if (p != c)
        {
            for (size_t k = 0; k < n; ++k)
                std::swap(a[p * n + k], a[c * n + k]);
            std::swap(rhs[p], rhs[c]);
        }
        for (size_t r = 0; r < n; ++r)
        {
            if (r == c)
                continue;
            const double f = a[r * n + c] / a[c * n + c];
            if (f == 0)
                continue;
            for (size_t k = c; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            rhs[r] -= f * rhs[c];
        }
    }
    for (size_t r = 0; r < n; ++r)
        rhs[r] /= a[r * n + r];
    return true;
}

// The inverse as it was before the two orders shared one routine.
bool ScaledGaussJordanBefore(std::vector<double>& a, size_t N, std::vector<double>& rhs, double pivotFloor)
{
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
            std::swap(rhs[pivot], rhs[k]);
        }
        const double p = a[k * N + k];
        for (size_t c = 0; c < N; ++c)
        {
            a[k * N + c] /= p;
            inv[k * N + c] /= p;
        }
        rhs[k] /= p;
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
            rhs[r] -= f * rhs[k];
        }
    }
    a = std::move(inv);
    return true;
}

// Random normal-equation-like systems of 1 to 12 unknowns, some with zero entries (rows left
// untouched), widely scaled entries and near-singular pivots: both orders give the same answer and
// the same bytes as before.
TEST(OrvoLinear, GaussJordanOrdersGiveTheBytesOfTheFormerSolves)
{
    std::mt19937_64 gen(156);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> size(1, 12), kind(0, 3);
    int solved = 0, refused = 0;
    for (int trial = 0; trial < 3000; ++trial)
    {
        const size_t n = size_t(size(gen));
        const int k = kind(gen);
        std::vector<double> a(n * n), rhs(n);
        for (double& v : a)
            v = k == 1 && normal(gen) > 0.3 ? 0.0 : normal(gen) * (k == 2 ? std::exp(8 * normal(gen)) : 1.0);
        if (k == 3 && n > 1) // a row nearly proportional to another
            for (size_t c = 0; c < n; ++c)
                a[n + c] = 2 * a[c] + 1e-10 * normal(gen);
        for (double& v : rhs)
            v = normal(gen);
        std::vector<double> invA = a, invRhs = rhs, oldInvA = a, oldInvRhs = rhs;
        const double floor = trial % 2 ? 1e-9 : 1e-12;
        const bool inverted = InvertGaussJordan(invA, int32_t(n), &invRhs, floor);
        ASSERT_EQ(inverted, ScaledGaussJordanBefore(oldInvA, n, oldInvRhs, floor)) << trial;
        if (inverted)
        {
            ASSERT_EQ(std::memcmp(invRhs.data(), oldInvRhs.data(), n * sizeof(double)), 0) << trial;
            ASSERT_EQ(std::memcmp(invA.data(), oldInvA.data(), n * n * sizeof(double)), 0) << trial;
        }
        std::vector<double> oldA = a, oldRhs = rhs;
        const bool before = UnscaledGaussJordanBefore(oldA, oldRhs, floor);
        const bool now = GaussJordan(a, int32_t(n), &rhs, floor, TGaussJordanOrder::DiagonalAtEnd);
        ASSERT_EQ(now, before) << trial;
        if (!now)
        {
            ++refused;
            continue;
        }
        ++solved;
        ASSERT_EQ(std::memcmp(rhs.data(), oldRhs.data(), n * sizeof(double)), 0) << trial;
        ASSERT_EQ(std::memcmp(a.data(), oldA.data(), n * n * sizeof(double)), 0) << trial;
    }
    EXPECT_GT(solved, 2000);
    EXPECT_GT(refused, 10);
}

} // namespace
} // namespace framework
