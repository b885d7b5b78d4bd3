// The shared medians against numpy (median_reference.py beside this file, run at test time), for
// doubles and floats, odd and even counts and ties; the bilinear blend against scipy's
// interpolator (bilinear_reference.py).

#include "framework/image/shared/OrvoMedian.h"

#include "framework/image/shared/OrvoSampling.h"
#include "framework/image/shared/tests/ReferenceScript.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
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

// Sample sets that reach both paths of the selection: short lists, long ones that the bracket
// from the sub-sample catches, and long ones it misses (every eighth sample, the sub-sample,
// far below the rest); with ties, sorted input and a heavy tail.
template <class T> std::vector<std::vector<T>> SampleSets()
{
    std::mt19937_64 random(156);
    std::normal_distribution<double> normal(100, 15);
    std::vector<std::vector<T>> sets;
    for (const size_t n : {1u, 2u, 3u, 8u, 9u, 1023u, 1024u, 1025u, 4096u, 20001u, 50000u})
        for (int kind = 0; kind < 5; ++kind)
        {
            std::vector<T> v(n);
            for (size_t i = 0; i < n; ++i)
            {
                const double x = normal(random);
                v[i] = kind == 1   ? T(std::round(x / 10))                // ties
                       : kind == 2 ? T(i)                                 // sorted
                       : kind == 3 ? T(x * x * x * x)                     // heavy tail
                       : kind == 4 ? T(i % 8 == 0 ? -1e6 - double(i) : x) // the bracket misses
                                   : T(x);
            }
            sets.push_back(std::move(v));
        }
    return sets;
}

template <class T> T SortedRank(std::vector<T> v, size_t k)
{
    std::sort(v.begin(), v.end());
    return v[k];
}

template <class T> void CheckAgainstSort()
{
    std::vector<T> scratch;
    for (const std::vector<T>& set : SampleSets<T>())
    {
        const size_t n = set.size();
        const T upper = SortedRank(set, n / 2), lower = SortedRank(set, (n - 1) / 2);
        const T mean = n % 2 == 1 ? upper : (SortedRank(set, n / 2 - 1) + upper) / 2;
        std::vector<T> work = set;
        EXPECT_EQ(SelectMedian(work.data(), work.data() + n, scratch), mean) << n;
        work = set;
        EXPECT_EQ(SelectUpperMedian(work.data(), work.data() + n, T(-1), scratch), upper) << n;
        work = set;
        EXPECT_EQ(SelectLowerMedian(work.data(), work.data() + n, T(-1), scratch), lower) << n;
        for (const double p : {0.0, 2.0, 5.0, 50.0, 75.0, 99.5, 100.0, 250.0, -3.0})
        {
            work = set;
            const size_t rank = size_t(std::nearbyint(std::clamp(p / 100 * double(n - 1), 0.0, double(n - 1))));
            EXPECT_EQ(SelectPercentile(work.data(), work.data() + n, p, T(-1), scratch), SortedRank(set, rank))
                << n << " " << p;
        }
    }
}

TEST(OrvoMedian, SelectionEqualsTheSortedElement)
{
    CheckAgainstSort<double>();
    CheckAgainstSort<float>();
}

// An even count whose lower middle is the largest sample below the bracket: the strided
// sub-sample (every eighth sample) puts the bracket's lower end exactly on the upper middle, so
// the lower middle comes from the samples below the bracket.
TEST(OrvoMedian, LowerMiddleJustBelowTheBracket)
{
    std::vector<double> set;
    size_t sub = 0, other = 0;
    for (size_t i = 0; i < 2048; ++i)
        if (i % 8 == 0)
        {
            set.push_back(sub < 88 ? -2000.0 + double(sub) : sub == 88 ? 0.0 : 1000.0 + double(sub));
            ++sub;
        }
        else
        {
            set.push_back(other < 936 ? -1000.0 + 0.5 * double(other) : 5000.0 + double(other));
            ++other;
        }
    std::vector<double> scratch, work = set;
    EXPECT_EQ(SelectMedian(work.data(), work.data() + work.size(), scratch), (SortedRank(set, 1023) + 0.0) / 2);
    EXPECT_EQ(SortedRank(set, 1023), -532.5);
}

// With NaN among long samples (which callers should leave out) the result is the plain
// selection's, as the nth_element copies gave it.
TEST(OrvoMedian, NaNSamplesGetThePlainSelection)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    for (const size_t n : {4000u, 4001u})
    {
        std::vector<double> set(n);
        for (double& v : set)
            v = uniform(random);
        for (size_t i = 5; i < n; i += 397)
            set[i] = std::nan("");
        std::vector<double> plain = set;
        const auto mid = plain.begin() + std::ptrdiff_t(n / 2);
        std::nth_element(plain.begin(), mid, plain.end());
        const double expected = n % 2 == 1 ? *mid : (*std::max_element(plain.begin(), mid) + *mid) / 2;
        std::vector<double> work = set, scratch;
        const double got = SelectMedian(work.data(), work.data() + n, scratch);
        EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << n;
    }
}

TEST(OrvoMedian, PercentileRanks)
{
    // Halves to even, clamped; a percent that is no number gives the first rank.
    EXPECT_EQ(PercentileRank(5, 12.5), 0u);
    EXPECT_EQ(PercentileRank(5, 37.5), 2u);
    EXPECT_EQ(PercentileRank(5, 62.5), 2u);
    EXPECT_EQ(PercentileRank(5, 1e300), 4u);
    EXPECT_EQ(PercentileRank(5, -1e300), 0u);
    EXPECT_EQ(PercentileRank(5, std::nan("")), 0u);
    double* none = nullptr;
    std::vector<double> scratch;
    EXPECT_EQ(SelectPercentile(none, none, 50, -2.0, scratch), -2.0);
    EXPECT_EQ(SelectLowerMedian(none, none, -3.0, scratch), -3.0);
}

// The NaN-last rules equal a sort that puts NaN after every number, from no NaN to all NaN.
TEST(OrvoMedian, NaNLastEqualsTheNaNLastSort)
{
    const auto nanLast = [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); };
    std::mt19937_64 random(13);
    std::uniform_int_distribution<int> value(0, 20);
    std::vector<double> scratch;
    for (const size_t n : {1u, 2u, 3u, 4u, 8u, 9u, 30u, 31u, 2000u, 2001u})
        for (const int nanPercent : {0, 10, 50, 100})
        {
            std::vector<double> set(n);
            for (double& v : set)
                v = value(random) * 5 < nanPercent ? std::nan("") : value(random) / 4.0;
            std::vector<double> sorted = set;
            std::sort(sorted.begin(), sorted.end(), nanLast);
            const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            std::vector<double> work = set;
            const double got = SelectMedianNaNLast(work.data(), work.data() + n, -1.0, scratch);
            EXPECT_TRUE(got == median || (std::isnan(got) && std::isnan(median))) << n << " " << nanPercent;
            for (const size_t k : {size_t(0), n / 3, n - 1})
            {
                work = set;
                const double rank = SelectRankNaNLast(work.data(), work.data() + n, k, scratch);
                EXPECT_TRUE(rank == sorted[k] || (std::isnan(rank) && std::isnan(sorted[k]))) << n << " " << k;
            }
        }
    double* none = nullptr;
    EXPECT_EQ(SelectMedianNaNLast(none, none, -4.0, scratch), -4.0);
}

TEST(OrvoMedian, HistogramRankEqualsTheSortedElement)
{
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> value(0, 9);
    for (const size_t n : {1u, 2u, 3u, 4u, 7u, 10u, 101u, 1000u})
    {
        std::vector<double> set(n);
        std::vector<uint32_t> bins(10, 0);
        for (double& v : set)
        {
            v = value(random);
            ++bins[size_t(v)];
        }
        for (const size_t k : {size_t(0), (n - 1) / 2, n / 2, n - 1})
            EXPECT_EQ(double(HistogramRank(bins, k, 99)), SortedRank(set, k)) << n << " " << k;
        EXPECT_EQ(HistogramRank(bins, n, 99), 99u) << n; // beyond the samples
    }
    EXPECT_EQ(HistogramRank(std::vector<int64_t>{0, 0, 3}, 0, 7), 2u); // empty bins first
    EXPECT_EQ(HistogramRank(std::vector<int64_t>(4, 0), 0, 7), 7u);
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
