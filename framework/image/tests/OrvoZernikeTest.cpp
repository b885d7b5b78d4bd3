/*
 * Checks Zernike numbering, naming, evaluation, least-squares fitting, Fringe conversion and bases
 * orthonormalised over a masked annulus. The ANSI index j ties the groups together: it addresses
 * coefficient arrays, and the numbering tests pin the (n, m) mapping that the later tests use to
 * build their expectations. The fit tests make samples from ZernikeValue at scattered disc points
 * and ask for the coefficients back, so a wrong term value should be looked for in the value tests
 * first. The annular tests build a basis from a mask, then use its cell list to read and write
 * maps. Random inputs use fixed seeds, so a failure can be repeated.
 */
#include "framework/image/OrvoZernike.h"

#include "WavefrontTestTools.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace framework;

namespace
{

TEST(OrvoZernikeNumbering, CountsAndOrders)
{
    // An order n completes (n+1)(n+2)/2 terms, so order 8 gives 9 * 10 / 2 = 45. Order -1 counts
    // as no terms, which lets callers use ZernikeCount(n - 1) as the first index of order n, even
    // for n = 0.
    EXPECT_EQ(ZernikeCount(-1), 0);
    EXPECT_EQ(ZernikeCount(0), 1);
    EXPECT_EQ(ZernikeCount(8), 45);
    EXPECT_EQ(ZernikeCount(14), 120);
    EXPECT_EQ(ZernikeTermsForOrder(14), 120);
    EXPECT_EQ(ZernikeOrderForCount(0), -1);
    EXPECT_EQ(ZernikeOrderForCount(1), 0);
    // The result is the highest order that is completely present. Five terms hold orders 0 and 1
    // (three terms) and only part of order 2, which needs six.
    EXPECT_EQ(ZernikeOrderForCount(5), 1);
    EXPECT_EQ(ZernikeOrderForCount(6), 2);
    EXPECT_EQ(ZernikeOrderForCount(119), 13);
    EXPECT_EQ(ZernikeOrderForCount(120), 14);
    // The largest int32 count is an overflow check: order 65534 needs 65535 * 65536 / 2 =
    // 2147450880 terms, which fits, but the product before halving does not fit a signed 32-bit
    // integer. Order 65535 would need 2147516416 terms.
    EXPECT_EQ(ZernikeOrderForCount(2147483647), 65534);
    // A pair is valid only if n >= 0, |m| <= n and n - m is even; each of the next three lines
    // breaks one of these rules. A valid pair maps to (n(n + 2) + m) / 2, so (4, 0) gives 24 / 2 =
    // 12.
    EXPECT_EQ(AnsiZernikeIndex(2, 1), -1);
    EXPECT_EQ(AnsiZernikeIndex(1, 3), -1);
    EXPECT_EQ(AnsiZernikeIndex(-1, 0), -1);
    EXPECT_EQ(AnsiZernikeIndex(4, 0), 12);
}

TEST(OrvoZernikeNumbering, AnsiIndexAndPairRoundTripForEveryTerm)
{
    // The numbering goes on past the 120 terms that can be evaluated, so the round trip runs to j
    // = 199.
    for (int32_t j = 0; j < 200; ++j)
    {
        int32_t n = -9, m = -9;
        AnsiZernikeNM(j, n, m);
        ASSERT_EQ(AnsiZernikeIndex(n, m), j) << j;
        // These two bounds place j inside the block of order n, so an n and m that were wrong in
        // matching ways could not pass on the round trip alone.
        ASSERT_LT(j, ZernikeCount(n));
        ASSERT_GE(j, ZernikeCount(n - 1));
    }
    int32_t n = 0, m = 0;
    AnsiZernikeNM(3, n, m);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m, -2);
}

// The whole Fringe table: k, n, m, ANSI j.
TEST(OrvoZernikeNumbering, FringeTable)
{
    // Rows run in groups of equal n + |m|, and within a group |m| falls to 0 with the positive m
    // of a pair first. The group with sum 2q ends at k = (q + 1)^2, for example k = 25 at (8, 0).
    // The last row leaves this pattern: 37 is (12, 0), directly after (10, 0).
    const int32_t table[37][4] = {
        {1, 0, 0, 0},    {2, 1, 1, 2},    {3, 1, -1, 1},   {4, 2, 0, 4},    {5, 2, 2, 5},    {6, 2, -2, 3},
        {7, 3, 1, 8},    {8, 3, -1, 7},   {9, 4, 0, 12},   {10, 3, 3, 9},   {11, 3, -3, 6},  {12, 4, 2, 13},
        {13, 4, -2, 11}, {14, 5, 1, 18},  {15, 5, -1, 17}, {16, 6, 0, 24},  {17, 4, 4, 14},  {18, 4, -4, 10},
        {19, 5, 3, 19},  {20, 5, -3, 16}, {21, 6, 2, 25},  {22, 6, -2, 23}, {23, 7, 1, 32},  {24, 7, -1, 31},
        {25, 8, 0, 40},  {26, 5, 5, 20},  {27, 5, -5, 15}, {28, 6, 4, 26},  {29, 6, -4, 22}, {30, 7, 3, 33},
        {31, 7, -3, 30}, {32, 8, 2, 41},  {33, 8, -2, 39}, {34, 9, 1, 50},  {35, 9, -1, 49}, {36, 10, 0, 60},
        {37, 12, 0, 84},
    };
    for (const auto& row : table)
    {
        int32_t n = -1, m = -1;
        ASSERT_TRUE(FringeZernikeNM(row[0], n, m)) << row[0];
        EXPECT_EQ(n, row[1]) << row[0];
        EXPECT_EQ(m, row[2]) << row[0];
        EXPECT_EQ(AnsiZernikeIndex(n, m), row[3]) << row[0];
        EXPECT_EQ(FringeZernikeIndex(n, m), row[0]);
    }
    for (int32_t k : {0, 38, -5})
    {
        // The outputs start at 7 to prove that a rejected k overwrites them with 0. Since (0, 0)
        // is also the valid answer for k = 1, only the return value tells the two apart.
        int32_t n = 7, m = 7;
        EXPECT_FALSE(FringeZernikeNM(k, n, m));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(m, 0);
    }
    // Fringe numbers start at 1, so 0 is free to mean that a pair has none.
    EXPECT_EQ(FringeZernikeIndex(11, 1), 0);
}

TEST(OrvoZernikeNames, NamesAndLabels)
{
    // J is an ANSI index even when Fringe is set; the flag changes only the prefix. A term without
    // a common name shows its pair, once without a Fringe number ("Z(4,4)") and after it with one
    // ("Z17 Z(4,4)"). Term 119 has no Fringe number, so the flag has no effect there.
    const struct
    {
        int32_t J;
        bool Fringe;
        const char* Label;
    } cases[] = {
        {0, true, "Z1 Piston"},
        {1, true, "Z3 Tilt Y"},
        {2, false, "Z(1,1) Tilt X"},
        {3, false, "Z(2,-2) Astigmatism 45 deg"},
        {4, true, "Z4 Defocus"},
        {5, true, "Z5 Astigmatism 0 deg"},
        {6, true, "Z11 Trefoil Y"},
        {7, true, "Z8 Coma Y"},
        {8, false, "Z(3,1) Coma X"},
        {9, true, "Z10 Trefoil X"},
        {12, true, "Z9 Spherical aberration"},
        {14, false, "Z(4,4)"},
        {14, true, "Z17 Z(4,4)"},
        {84, true, "Z37 Z(12,0)"},
        {119, true, "Z(14,14)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZernikeLabel(c.J, c.Fringe), c.Label) << c.J;
    // ZernikeTermName takes the pair (n, m), while ZernikeIndexName takes the ANSI index and gives
    // the pair even for terms that have a name elsewhere.
    EXPECT_EQ(ZernikeTermName(4, 0), "Spherical aberration");
    EXPECT_EQ(ZernikeTermName(6, -2), "Z(6,-2)");
    EXPECT_EQ(ZernikeIndexName(10), "Z(4,-4)");
}

TEST(OrvoZernikeValues, EveryTermMatchesTheJacobiReferenceInsideTheDisc)
{
    const auto dir = wavefront_test::OracleDir();
    const auto points = wavefront_test::ReadRaw<double>(dir / "zernike_points.f64");
    const auto values = wavefront_test::ReadRaw<double>(dir / "zernike_values.f64");
    // Points are stored as x, y pairs, and the values hold one row of ZernikeMaxTerms numbers per
    // point. The size check below must come before the loop, which indexes values by i *
    // ZernikeMaxTerms + j.
    const size_t k = points.size() / 2;
    ASSERT_EQ(values.size(), k * ZernikeMaxTerms);
    double worst = 0.0;
    for (size_t i = 0; i < k; ++i)
    {
        for (int32_t j = 0; j < ZernikeMaxTerms; ++j)
        {
            const double expected = values[i * ZernikeMaxTerms + j];
            const double got = ZernikeValue(j, points[2 * i], points[2 * i + 1]);
            worst = std::max(worst, std::abs(got - expected));
            ASSERT_NEAR(got, expected, 1e-10)
                << "j=" << j << " at (" << points[2 * i] << ", " << points[2 * i + 1] << ")";
        }
    }
    // Reached only when each term was within tolerance; it puts the remaining margin in the test
    // report.
    RecordProperty("worst_abs_error", std::to_string(worst));
}

TEST(OrvoZernikeValues, ConventionsAndRange)
{
    EXPECT_DOUBLE_EQ(ZernikeValue(0, 0.3, -0.8), 1.0);
    // At rho = 1 the radial part of defocus is 2 - 1 = 1, so the value is the bare normalisation
    // factor: sqrt(n + 1) for m = 0, and sqrt(2(n + 1)) otherwise, as in sqrt(6) for term 5 = (2,
    // 2).
    EXPECT_DOUBLE_EQ(ZernikeValue(4, 1.0, 0.0), std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(ZernikeValue(1, 0.0, 0.5), -1.0); // Tilt Y is -2y
    EXPECT_DOUBLE_EQ(ZernikeValue(2, 0.25, 0.0), 0.5); // Tilt X is 2x
    // An index out of range evaluates to 0 and adds nothing to a sum, while its norm factor is 1,
    // a divisor that changes nothing.
    EXPECT_EQ(ZernikeValue(120, 0.1, 0.1), 0.0);
    EXPECT_EQ(ZernikeValue(-1, 0.1, 0.1), 0.0);
    EXPECT_EQ(ZernikeNormFactor(-1), 1.0);
    EXPECT_DOUBLE_EQ(ZernikeNormFactor(12), std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(ZernikeNormFactor(5), std::sqrt(6.0));
    // Not clipped outside the unit circle: defocus sqrt(3)(2 rho^2 - 1) at rho = 2.
    EXPECT_DOUBLE_EQ(ZernikeValue(4, 0.0, 2.0), std::sqrt(3.0) * 7.0);

    // At (0, 0.5) term 1 is -1 and term 4 is sqrt(3) * (0.5 - 1). Starting at 2 drops the tilt and
    // keeps the defocus; starting at 5, past the last coefficient, leaves an empty sum of 0.
    const TDoubleVector coefs = {0.0, 2.0, 0.0, 0.0, 3.0};
    EXPECT_DOUBLE_EQ(ZernikeSum(coefs, 0, 0.0, 0.5), 2.0 * -1.0 + 3.0 * std::sqrt(3.0) * (2 * 0.25 - 1));
    EXPECT_DOUBLE_EQ(ZernikeSum(coefs, 2, 0.0, 0.5), 3.0 * std::sqrt(3.0) * (2 * 0.25 - 1));
    EXPECT_EQ(ZernikeSum(coefs, 5, 0.0, 0.5), 0.0);
    EXPECT_EQ(ZernikeSum({}, 0, 0.0, 0.5), 0.0);
    // Ten coefficients beyond the 120 terms are ignored, and a negative first index acts like 0.
    TDoubleVector longSet(130, 1.0);
    double all = 0.0;
    for (int32_t j = 0; j < 120; ++j)
        all += ZernikeValue(j, 0.2, 0.3);
    EXPECT_NEAR(ZernikeSum(longSet, -4, 0.2, 0.3), all, 1e-12);
}

// A sum is the terms' values added in order: the same bits as ZernikeValue term by term, for
// sets that start inside an order, end inside one, skip zeros and hold both members of a pair
// (n, -m) and (n, m) or only one of them.
TEST(OrvoZernikeValues, SumEqualsTheTermValuesAddedInOrder)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    TDoubleVector coefs(120);
    for (double& c : coefs)
        c = u(rng);
    // The zeros cover different gaps: 3 leaves its partner 5 alone, 7 and 8 remove a whole pair,
    // 24 and 40 are m = 0 terms, and 119 is the very last term.
    for (const int32_t zero : {3, 7, 8, 24, 40, 61, 119})
        coefs[size_t(zero)] = 0.0;
    for (int32_t point = 0; point < 200; ++point)
    {
        // The first point is the exact centre, where the angle is undefined. The others reach past
        // the unit circle, where values are not clipped.
        const double x = point == 0 ? 0.0 : u(rng), y = point == 0 ? 0.0 : u(rng);
        // Length 5 stops inside order 2, while 28, 45 and 120 end complete orders. A start at 2 =
        // (1, 1) or 13 = (4, 2) lies just past the term's sine partner. If first is at or beyond
        // the length, the expected sum is 0.
        for (const size_t length : {size_t(1), size_t(5), size_t(28), size_t(45), size_t(120)})
            for (const int32_t first : {0, 2, 13, 44})
            {
                const TDoubleVector set(coefs.begin(), coefs.begin() + std::ptrdiff_t(length));
                double expected = 0.0;
                for (auto j = size_t(first); j < length; ++j)
                    if (set[j] != 0.0)
                        expected += set[j] * ZernikeValue(int32_t(j), x, y);
                // Equality is exact on purpose: regrouping the additions or scaling a pair in
                // another order can change the last bits and fails here.
                ASSERT_EQ(ZernikeSum(set, first, x, y), expected)
                    << "length " << length << ", first " << first << " at (" << x << ", " << y << ")";
            }
    }
}

TEST(OrvoZernikeValues, GradientsMatchCentralDifferences)
{
    std::mt19937 rng(7);
    // Two coordinates of at most 0.7 give a squared radius of at most 0.98, so the points stay
    // inside the unit disc.
    std::uniform_real_distribution<double> u(-0.7, 0.7);
    const double h = 1e-6;
    for (int32_t j = 1; j < ZernikeMaxTerms; ++j)
    {
        for (int i = 0; i < 5; ++i)
        {
            const double x = u(rng);
            const double y = u(rng);
            double dx = 0.0, dy = 0.0;
            ZernikeGradient(j, x, y, dx, dy);
            const double nx = (ZernikeValue(j, x + h, y) - ZernikeValue(j, x - h, y)) / (2 * h);
            const double ny = (ZernikeValue(j, x, y + h) - ZernikeValue(j, x, y - h)) / (2 * h);
            // The tolerance grows with the slope, because high orders have steep gradients and the
            // rounding error of the difference, divided by 2h, grows with the values.
            ASSERT_NEAR(dx, nx, 1e-6 * (1 + std::abs(nx))) << j;
            ASSERT_NEAR(dy, ny, 1e-6 * (1 + std::abs(ny))) << j;
        }
    }
    // Starting from 1 shows that the zero gradient of piston is really written to the outputs.
    double dx = 1, dy = 1;
    ZernikeGradient(0, 0.3, 0.3, dx, dy);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
    ZernikeGradient(120, 0.3, 0.3, dx, dy);
    EXPECT_EQ(dx, 0.0);
    // At the centre: tilt Y = -2y has gradient (0, -2); defocus is flat.
    ZernikeGradient(1, 0.0, 0.0, dx, dy);
    EXPECT_NEAR(dx, 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(dy, -2.0);
    ZernikeGradient(4, 0.0, 0.0, dx, dy);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
}

// Samples on a scattered set of points of the unit disc.
struct TSamples
{
    // Parallel arrays: entry i of each belongs to the same sample, and the fits take them as
    // separate arguments.
    TDoubleVector X, Y, V;
};

// Draws points in the square and rejects those outside the disc, so the spread is uniform and
// exactly count points remain. V is filled with zeros for the caller to set or add to.
TSamples DiscSamples(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TSamples s;
    while (s.V.size() < count)
    {
        const double x = u(rng), y = u(rng);
        if (x * x + y * y > 1.0)
            continue;
        s.X.push_back(x);
        s.Y.push_back(y);
        s.V.push_back(0.0);
    }
    return s;
}

TEST(OrvoZernikeFit, RestrictedTermListSetsOnlyThoseTerms)
{
    TSamples s = DiscSamples(300, 1);
    for (size_t i = 0; i < s.V.size(); ++i)
        s.V[i] = 4.0 * ZernikeValue(4, s.X[i], s.Y[i]) - 1.5 * ZernikeValue(1, s.X[i], s.Y[i]) +
                 0.7 * ZernikeValue(12, s.X[i], s.Y[i]);
    // Term 12 is in the samples but not in the list. On scattered points the terms are not exactly
    // orthogonal, so part of it leaks into terms 1 and 4; the test therefore asks only that these
    // are non-zero. The result is indexed by term number and ends at the highest listed one,
    // giving 4 + 1 = 5 entries with exact zeros in between.
    const int32_t terms[] = {4, 1};
    TDoubleVector coefs;
    ASSERT_TRUE(FitZernikeSamples(s.X, s.Y, s.V, terms, coefs));
    ASSERT_EQ(coefs.size(), 5u);
    EXPECT_EQ(coefs[0], 0.0);
    EXPECT_EQ(coefs[2], 0.0);
    EXPECT_EQ(coefs[3], 0.0);
    EXPECT_NE(coefs[1], 0.0);
    EXPECT_NE(coefs[4], 0.0);

    // With all three terms the truth comes back exactly.
    const int32_t all[] = {12, 4, 1};
    // The same vector is reused: the earlier five entries are replaced by 12 + 1 = 13.
    ASSERT_TRUE(FitZernikeSamples(s.X, s.Y, s.V, all, coefs));
    ASSERT_EQ(coefs.size(), 13u);
    EXPECT_NEAR(coefs[4], 4.0, 1e-12);
    EXPECT_NEAR(coefs[1], -1.5, 1e-12);
    EXPECT_NEAR(coefs[12], 0.7, 1e-12);
}

// Samples made of the listed terms give those coefficients back, for term counts with an even
// and an odd number of columns (terms and values), lists in any order, a list that holds only
// one member of some pairs (n, -m) and (n, m), and sample counts that fill the reduction's blocks
// exactly, partly and over several blocks.
TEST(OrvoZernikeFit, ExactSamplesGiveTheirTermsBack)
{
    const std::vector<std::vector<int32_t>> lists = {
        {0}, {2, 1}, {0, 1, 2, 3, 4}, {7, 3, 5, 24, 0}, {12, 44, 4, 1, 30, 31, 9, 15, 27}};
    std::vector<std::vector<int32_t>> all = lists;
    // 36, 45 and 66 terms are complete orders; 44 stops one short of order 8 and so leaves (8, -8)
    // without its partner.
    for (const int32_t count : {36, 44, 45, 66})
    {
        all.emplace_back(size_t(count));
        for (int32_t j = 0; j < count; ++j)
            all.back()[size_t(j)] = j;
    }
    for (const size_t samples : {size_t(256), size_t(700), size_t(5000)})
        for (const auto& terms : all)
        {
            SCOPED_TRACE(testing::Message()
                         << samples << " samples, " << terms.size() << " terms from " << terms.front());
            TSamples s = DiscSamples(samples, uint32_t(samples + terms.size()));
            std::vector<double> truth(terms.size());
            // The true value depends on both the list position and the term number, so a
            // coefficient stored under the wrong one shows up. In {7, 3, 5, 24, 0}, position 3
            // holds term 24 and gets 0.75 - 0.6 + 0.24 = 0.39.
            for (size_t l = 0; l < terms.size(); ++l)
                truth[l] = 0.25 * double(l % 7) - 0.6 + 0.01 * double(terms[l]);
            for (size_t i = 0; i < s.V.size(); ++i)
                for (size_t l = 0; l < terms.size(); ++l)
                    s.V[i] += truth[l] * ZernikeValue(terms[l], s.X[i], s.Y[i]);
            TDoubleVector coefs;
            ASSERT_TRUE(FitZernikeSamples(s.X, s.Y, s.V, terms, coefs));
            for (size_t l = 0; l < terms.size(); ++l)
                EXPECT_NEAR(coefs[size_t(terms[l])], truth[l], 1e-9) << "term " << terms[l];
        }
}

TEST(OrvoZernikeFit, FailuresLeaveCoefsEmpty)
{
    TSamples s = DiscSamples(10, 2);
    for (size_t i = 0; i < s.V.size(); ++i)
        s.V[i] = s.X[i] + 2 * s.Y[i];
    // Starts non-empty so that an empty vector afterwards proves the failed fit cleared it; the
    // loop below refills it for the same reason.
    TDoubleVector coefs{1.0};

    // Ten samples: ten terms fail, nine succeed.
    EXPECT_FALSE(FitZernikeTerms(s.X, s.Y, s.V, 10, coefs));
    EXPECT_TRUE(coefs.empty());
    EXPECT_TRUE(FitZernikeTerms(s.X, s.Y, s.V, 9, coefs));
    EXPECT_EQ(coefs.size(), 9u);

    // A repeated term would give two identical columns and no unique solution, so the list is
    // rejected, as are indices outside 0 to 119 and an empty list.
    const int32_t twice[] = {1, 1};
    const int32_t outOfRange[] = {1, 120};
    const int32_t negative[] = {-1, 2};
    for (std::span<const int32_t> terms : {std::span<const int32_t>(twice), std::span<const int32_t>(outOfRange),
                                           std::span<const int32_t>(negative), std::span<const int32_t>()})
    {
        coefs = {1.0};
        EXPECT_FALSE(FitZernikeSamples(s.X, s.Y, s.V, terms, coefs));
        EXPECT_TRUE(coefs.empty());
    }

    // Coordinates shorter than the values.
    TDoubleVector shortX(s.X.begin(), s.X.begin() + 5);
    const int32_t one[] = {0};
    EXPECT_FALSE(FitZernikeSamples(shortX, s.Y, s.V, one, coefs));

    // A NaN sample gives no (NaN) result.
    s.V[3] = std::nan("");
    EXPECT_FALSE(FitZernikeTerms(s.X, s.Y, s.V, 3, coefs));
    EXPECT_TRUE(coefs.empty());
}

// A fit reduced in parts on several threads solves the same problem: the same terms as one thread
// on noisy samples, for sample counts that split evenly, unevenly and not at all; a failure in
// one part (a NaN sample) or a term listed twice still fails the whole fit.
TEST(OrvoZernikeFit, ThreadedFitEqualsOneThread)
{
    for (const size_t count : {size_t(1000), size_t(50001), size_t(70000)})
    {
        SCOPED_TRACE(count);
        TSamples s = DiscSamples(count, 11);
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 0.1);
        for (size_t i = 0; i < s.V.size(); ++i)
            s.V[i] = 2.0 * ZernikeValue(3, s.X[i], s.Y[i]) - ZernikeValue(12, s.X[i], s.Y[i]) +
                     0.3 * ZernikeValue(44, s.X[i], s.Y[i]) + noise(rng);
        TDoubleVector one, eight;
        ASSERT_TRUE(FitZernikeTerms(s.X, s.Y, s.V, 66, one, 1));
        ASSERT_TRUE(FitZernikeTerms(s.X, s.Y, s.V, 66, eight, 8));
        ASSERT_EQ(one.size(), eight.size());
        // The last argument is the thread count. Reducing in parts changes the order of rounding,
        // so the results agree closely but need not have equal bits.
        for (size_t j = 0; j < one.size(); ++j)
            EXPECT_NEAR(eight[j], one[j], 1e-12) << "term " << j;
        // The check against the true value needs many samples: noise of 0.1 leaves an error of
        // about 0.1 / sqrt(50001) = 0.00045 per coefficient, well below 0.01. With 1000 samples it
        // is about 0.003, too close to the limit.
        if (count < 50000)
            continue;
        EXPECT_NEAR(eight[12], -1.0, 0.01);
        s.V[count - 2] = std::nan("");
        EXPECT_FALSE(FitZernikeTerms(s.X, s.Y, s.V, 66, eight, 8));
        const int32_t twice[] = {3, 12, 3};
        EXPECT_FALSE(FitZernikeSamples(s.X, s.Y, s.V, twice, eight, 8));
    }
}

TEST(OrvoZernikeFit, TermCountIsClampedTo1To120)
{
    TSamples s = DiscSamples(2000, 3);
    for (size_t i = 0; i < s.V.size(); ++i)
        s.V[i] = 5.0 + ZernikeValue(84, s.X[i], s.Y[i]);
    TDoubleVector coefs;
    ASSERT_TRUE(FitZernikeTerms(s.X, s.Y, s.V, 0, coefs));
    ASSERT_EQ(coefs.size(), 1u);
    ASSERT_TRUE(FitZernikeTerms(s.X, s.Y, s.V, 1000, coefs));
    ASSERT_EQ(coefs.size(), 120u);
    EXPECT_NEAR(coefs[0], 5.0, 1e-7);
    EXPECT_NEAR(coefs[84], 1.0, 1e-7);
}

TEST(OrvoZernikeConversion, FringeCarriesNormAndSineSign)
{
    TDoubleVector ansi(45);
    for (size_t j = 0; j < ansi.size(); ++j)
        ansi[j] = 0.1 * double(j + 1);
    const TDoubleVector fringe = AnsiToFringeCoefficients(ansi);
    ASSERT_EQ(fringe.size(), 37u);
    EXPECT_DOUBLE_EQ(fringe[0], ansi[0]);                   // piston, norm 1
    // An ANSI coefficient multiplies a normalised term, so the norm moves into the Fringe
    // coefficient. Terms with m < 0 also change sign, because ANSI tilt Y here is -2y and the
    // Fringe term is +y: 0.2 becomes -0.4.
    EXPECT_DOUBLE_EQ(fringe[2], -ansi[1] * 2.0);            // Z3 = tilt Y, a sine term
    EXPECT_DOUBLE_EQ(fringe[8], ansi[12] * std::sqrt(5.0)); // Z9 spherical
    EXPECT_DOUBLE_EQ(fringe[5], -ansi[3] * std::sqrt(6.0)); // Z6 astigmatism 45
    EXPECT_EQ(fringe[36], 0.0);                             // ANSI 84 is beyond the input

    // Unnormalised Fringe terms with angle atan2(y, x) describe the same surface as the ANSI
    // terms that have a Fringe number.
    TDoubleVector numbered = ansi;
    for (size_t j = 0; j < numbered.size(); ++j)
    {
        int32_t n = 0, m = 0;
        AnsiZernikeNM(int32_t(j), n, m);
        // The conversion drops terms without a Fringe number, so they must be taken out of the
        // ANSI side before the two surfaces can agree.
        if (FringeZernikeIndex(n, m) == 0)
            numbered[j] = 0.0;
    }
    for (const auto& [x, y] : {std::pair{0.3, -0.4}, std::pair{-0.6, 0.2}})
    {
        double viaAnsi = ZernikeSum(numbered, 0, x, y);
        double viaFringe = 0.0;
        for (int32_t k = 1; k <= 37; ++k)
        {
            int32_t n = 0, m = 0;
            FringeZernikeNM(k, n, m);
            const int32_t j = AnsiZernikeIndex(n, m);
            if (j >= int32_t(ansi.size()))
                continue;
            const double t = std::atan2(y, x);
            const double a = m == 0 ? 1.0 : (m > 0 ? std::cos(m * t) : std::sin(-m * t));
            // Isolates the radial polynomial: the cosine partner (n, |m|) evaluated at (rho, 0)
            // has angular factor 1, and dividing by the norm, which is the same for both signs of
            // m, leaves R(rho). The angular part a is then applied by hand.
            viaFringe += fringe[k - 1] * ZernikeValue(AnsiZernikeIndex(n, std::abs(m)), std::hypot(x, y), 0.0) /
                         ZernikeNormFactor(j) * a;
        }
        EXPECT_NEAR(viaAnsi, viaFringe, 1e-12);
    }

    const TDoubleVector back = FringeToAnsiCoefficients(fringe, 45);
    ASSERT_EQ(back.size(), 45u);
    for (int32_t k = 1; k <= 37; ++k)
    {
        int32_t n = 0, m = 0;
        FringeZernikeNM(k, n, m);
        const int32_t j = AnsiZernikeIndex(n, m);
        if (j < 45)
        {
            EXPECT_NEAR(back[j], ansi[j], 1e-15) << j;
        }
    }
    // The round trip loses such terms: the input held 2.2 at index 21.
    EXPECT_EQ(back[21], 0.0); // Z(6,-6) has no Fringe number

    const TDoubleVector shortSet(13, 1.0);
    EXPECT_EQ(AnsiToFringeCoefficients(shortSet)[11], 0.0); // Fringe 12 = ANSI 13
    // The requested count is clamped to 1 to 120, like the term count of a fit.
    EXPECT_EQ(FringeToAnsiCoefficients(fringe, 0).size(), 1u);
    EXPECT_EQ(FringeToAnsiCoefficients(fringe, 500).size(), 120u);
    EXPECT_EQ(FringeToAnsiCoefficients(fringe, 5)[4], fringe[3] / std::sqrt(3.0)); // defocus is Fringe 4
}

// An annulus with an off-centre hole on an n x n mask.
TByteMask AnnulusMask(int32_t n, double outer, double inner)
{
    // The radii are fractions of the half width n / 2. The hole is shifted by 0.04 n columns, 4.8
    // cells for n = 120, so the region has no rotational symmetry and plain Zernike terms are not
    // orthogonal on it. With inner = 0 the hole test always passes and the mask is a full disc.
    TByteMask mask(n, n, 0);
    const double c = (n - 1) * 0.5;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t col = 0; col < n; ++col)
        {
            const double dx = col - c, dy = r - c;
            const double hx = col - c - 0.04 * n, hy = r - c;
            mask[r][col] = (std::hypot(dx, dy) <= outer * n / 2 && std::hypot(hx, hy) >= inner * n / 2) ? 1 : 0;
        }
    return mask;
}

// The inner product is the mean over the cells, so a perfect basis gives 1 on the diagonal and 0
// elsewhere. It is symmetric, so pairs with c <= l are enough.
double MaxOrthonormalityError(const TZAnnularBasis& b)
{
    double worst = 0.0;
    for (int32_t l = 0; l < b.TermCount; ++l)
        for (int32_t c = 0; c <= l; ++c)
        {
            double s = 0.0;
            for (int32_t i = 0; i < b.PixelCount; ++i)
                s += b.Basis[l][i] * b.Basis[c][i];
            worst = std::max(worst, std::abs(s / b.PixelCount - (l == c ? 1.0 : 0.0)));
        }
    return worst;
}

TEST(OrvoZernikeAnnular, BasisIsOrthonormalOverTheAnnulus)
{
    const TByteMask mask = AnnulusMask(120, 0.98, 0.4);
    TZAnnularBasis b;
    ASSERT_TRUE(BuildAnnularBasis(mask, 45, b));
    EXPECT_TRUE(b.Valid);
    EXPECT_EQ(b.TermCount, 45);
    // One row per term and one column per cell of the mask.
    ASSERT_EQ(b.Basis.Height(), 45);
    ASSERT_EQ(b.Basis.Width(), b.PixelCount);
    EXPECT_LT(MaxOrthonormalityError(b), 1e-12);
    // Row-major cell order.
    for (int32_t i = 1; i < b.PixelCount; ++i)
        ASSERT_TRUE(b.PixelY[i] > b.PixelY[i - 1] || (b.PixelY[i] == b.PixelY[i - 1] && b.PixelX[i] > b.PixelX[i - 1]));

    TZAnnularBasis at;
    ASSERT_TRUE(BuildAnnularBasisAt(mask, 28, at, 59.5, 59.5, 60.0));
    EXPECT_LT(MaxOrthonormalityError(at), 1e-12);
}

TEST(OrvoZernikeAnnular, TransformProjectionAndRemoval)
{
    const int32_t n = 100;
    const TByteMask mask = AnnulusMask(n, 1.0, 0.3);
    TZAnnularBasis b;
    ASSERT_TRUE(BuildAnnularBasis(mask, 15, b));

    // A surface of complete orders lies in the span of the basis: projecting its sampled map gives
    // the coefficients that Transform predicts, and the annular sum rebuilds the map.
    TDoubleVector coefs(15, 0.0);
    coefs[4] = 2.0;
    coefs[7] = -1.0;
    coefs[14] = 0.5;
    TDoubleMatrix map(n, n, 0.0);
    for (int32_t i = 0; i < b.PixelCount; ++i)
    {
        const int32_t c = b.PixelX[i], r = b.PixelY[i];
        // Cell centres map to the unit square with y pointing up: for n = 100, cell (0, 0) is at
        // (-0.99, 0.99). The Transform's prediction assumes the same coordinates, so a changed
        // offset or a missing flip would break the match below.
        map[r][c] = ZernikeSum(coefs, 0, (c + 0.5) / n * 2 - 1, 1 - (r + 0.5) / n * 2);
    }
    const TDoubleVector projected = AnnularProjectMap(b, map);
    const TDoubleVector predicted = AnnularBasisApply(b, coefs);
    ASSERT_EQ(projected.size(), 15u);
    ASSERT_EQ(predicted.size(), 15u);
    for (size_t l = 0; l < 15; ++l)
        EXPECT_NEAR(projected[l], predicted[l], 1e-10) << l;

    // The fill value -7 reveals which cells AnnularSurface writes. Cell (50, 50) is 3.5 columns
    // from the hole's centre, well inside its radius of 15.
    TDoubleMatrix rebuilt(n, n, -7.0);
    AnnularSurface(b, predicted, {}, rebuilt);
    for (int32_t i = 0; i < b.PixelCount; ++i)
        ASSERT_NEAR(rebuilt[b.PixelY[i]][b.PixelX[i]], map[b.PixelY[i]][b.PixelX[i]], 1e-10);
    EXPECT_EQ(rebuilt[n / 2][n / 2], -7.0); // a cell of the hole is untouched

    // Removing every term leaves nothing; removing term 0 only removes the mean.
    TDoubleMatrix flat = map.Clone();
    AnnularRemoveTerms(b, flat, std::vector<bool>(15, true));
    for (int32_t i = 0; i < b.PixelCount; ++i)
        ASSERT_NEAR(flat[b.PixelY[i]][b.PixelX[i]], 0.0, 1e-10);
    TDoubleMatrix centred = map.Clone();
    // The flag list may be shorter than the basis; terms without a flag are kept. Term 0 is
    // constant and the others are orthogonal to it, so removing it takes away exactly the mean.
    AnnularRemoveTerms(b, centred, {true});
    double mean = 0.0;
    for (int32_t i = 0; i < b.PixelCount; ++i)
        mean += centred[b.PixelY[i]][b.PixelX[i]];
    EXPECT_NEAR(mean / b.PixelCount, 0.0, 1e-12);

    // A removed term is left out of the surface.
    std::vector<bool> removed(15, false);
    removed[0] = true;
    AnnularSurface(b, predicted, removed, rebuilt);
    for (int32_t i = 0; i < b.PixelCount; ++i)
        ASSERT_NEAR(rebuilt[b.PixelY[i]][b.PixelX[i]], centred[b.PixelY[i]][b.PixelX[i]], 1e-10);

    // A map of another size is read only where it has cells.
    TDoubleMatrix small(10, 10, 1.0);
    // Many basis cells lie outside the 10 x 10 map, yet the projection still returns one entry per
    // term. The two calls after it have no check on values; they test that the missing cells are
    // left alone.
    EXPECT_EQ(AnnularProjectMap(b, small).size(), 15u);
    AnnularSurface(b, predicted, {}, small);
    AnnularRemoveTerms(b, small, {true, true});
}

TEST(OrvoZernikeAnnular, BuildFailures)
{
    // One basis object is reused throughout, so a failure after a success also shows that Valid is
    // reset.
    TZAnnularBasis b;
    EXPECT_FALSE(BuildAnnularBasis(TByteMask(), 3, b));
    EXPECT_FALSE(b.Valid);

    TByteMask centreOnly(5, 5, 0);
    centreOnly[2][2] = 1;
    EXPECT_FALSE(BuildAnnularBasis(centreOnly, 1, b)); // RMax = 0
    EXPECT_FALSE(b.Valid);

    TByteMask few(8, 8, 0);
    // Three corners that are not on one line carry piston and both tilts, so as many terms as
    // cells is allowed here, whereas a sample fit needs more samples than terms.
    few[0][0] = few[7][7] = few[0][7] = 1;
    EXPECT_FALSE(BuildAnnularBasis(few, 4, b)); // more terms than cells
    EXPECT_TRUE(BuildAnnularBasis(few, 3, b));
    TByteMask line(8, 8, 0);
    // The cells of one row share the same y, so tilt Y has no part that is independent of piston
    // and cannot be normalised.
    for (int32_t c = 0; c < 8; ++c)
        line[3][c] = 1;
    EXPECT_FALSE(BuildAnnularBasis(line, 3, b)); // tilt Y vanishes on a row of cells
    EXPECT_FALSE(b.Valid);
    EXPECT_TRUE(b.Transform.Empty());
    // Applying a failed basis still returns TermCount entries, although its Transform is empty.
    EXPECT_EQ(AnnularBasisApply(b, {1.0, 2.0}).size(), size_t(b.TermCount));

    const TByteMask disc = AnnulusMask(40, 1.0, 0.0);
    EXPECT_FALSE(BuildAnnularBasisAt(disc, 3, b, 19.5, 19.5, 0.0));
    // The disc reaches almost 20 cells from its centre, so radius 10 puts cells near rho = 2;
    // radius 20 keeps them within 1.
    EXPECT_FALSE(BuildAnnularBasisAt(disc, 3, b, 19.5, 19.5, 10.0)); // cells beyond 1.02 R
    EXPECT_TRUE(BuildAnnularBasisAt(disc, 3, b, 19.5, 19.5, 20.0));
}

} // namespace
