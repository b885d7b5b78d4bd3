// The shared medians against numpy (median_reference.py beside this file, run at test time), for
// doubles and floats, odd and even counts and ties.

#include "framework/image/shared/OrvoMedian.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace framework
{
namespace
{

template <class T> void CheckSet(std::istream& in, size_t n)
{
    std::vector<T> samples(n);
    std::string token;
    for (T& v : samples)
    {
        in >> token;
        v = T(std::strtod(token.c_str(), nullptr));
    }
    in >> token;
    const T median = T(std::strtod(token.c_str(), nullptr));
    in >> token;
    const T upper = T(std::strtod(token.c_str(), nullptr));
    std::vector<T> work = samples;
    EXPECT_EQ(SelectMedian(work.data(), work.data() + n), median) << n << " samples of " << sizeof(T) << " bytes";
    work = samples;
    EXPECT_EQ(SelectUpperMedian(work.data(), work.data() + n, T(-1)), upper) << n;
}

TEST(OrvoMedian, MatchesNumpy)
{
    const auto run = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("framework/image/shared/tests/median_reference.py")}, {},
        60000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    int bits = 0;
    size_t n = 0, sets = 0;
    while (in >> bits >> n)
    {
        if (bits == 64)
            CheckSet<double>(in, n);
        else
            CheckSet<float>(in, n);
        ++sets;
    }
    EXPECT_EQ(sets, 16u);
}

TEST(OrvoMedian, NoSamples)
{
    double* none = nullptr;
    EXPECT_TRUE(std::isnan(SelectMedian(none, none)));
    EXPECT_EQ(SelectUpperMedian(none, none, 7.0), 7.0);
}

} // namespace
} // namespace framework
