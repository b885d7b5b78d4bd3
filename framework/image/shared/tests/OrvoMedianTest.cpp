// The shared medians against numpy (median_reference.py beside this file, run at test time), for
// doubles and floats, odd and even counts and ties; the bilinear blend against scipy's
// interpolator (bilinear_reference.py).

#include "framework/image/shared/OrvoMedian.h"

#include "framework/image/shared/OrvoSampling.h"
#include "framework/image/shared/tests/ReferenceScript.h"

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

using oracle::RunReference;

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
    std::istringstream in(RunReference("median_reference.py"));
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

TEST(OrvoSampling, BilinearBlendMatchesScipy)
{
    std::istringstream in(RunReference("bilinear_reference.py"));
    std::string t[7];
    int cases = 0;
    while (in >> t[0] >> t[1] >> t[2] >> t[3] >> t[4] >> t[5] >> t[6])
    {
        double v[7];
        for (int k = 0; k < 7; ++k)
            v[k] = std::strtod(t[k].c_str(), nullptr);
        EXPECT_NEAR(BilinearBlend(v[0], v[1], v[2], v[3], v[4], v[5]), v[6], 1e-11) << cases;
        ++cases;
    }
    EXPECT_EQ(cases, 200);
    // The corners exactly, for floats as for doubles.
    EXPECT_EQ(BilinearBlend(1.5f, 2.5f, 3.5f, 4.5f, 0.0, 0.0), 1.5);
    EXPECT_EQ(BilinearBlend(1.5f, 2.5f, 3.5f, 4.5f, 1.0, 1.0), 4.5);
}

} // namespace
} // namespace framework
