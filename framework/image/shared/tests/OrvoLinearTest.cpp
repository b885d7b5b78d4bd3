// The shared small linear solve and Gauss-Jordan inverse against numpy (linear_reference.py
// beside this file, run at test time), for doubles and floats and sizes 1 to 10; singular and NaN
// pivots fail.

#include "framework/image/shared/OrvoLinear.h"

#include "framework/image/shared/tests/ReferenceScript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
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

} // namespace
} // namespace framework
