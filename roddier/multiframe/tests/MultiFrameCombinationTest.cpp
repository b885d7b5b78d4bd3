// The statistics of the combination against scipy, numpy and an independent weighted median
// (stats_oracle.py), the resampling of pair maps, the combination of hand-built pairs with known
// coefficients, and the defocus groups, outlier and drift stages as one table.

#include "roddier/multiframe/MultiFrameCombination.h"

#include "platform/classlib/Exception.h"
#include "roddier/multiframe/MultiFrameGroups.h"
#include "roddier/shared/RoddierZernike.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>

namespace roddier
{
namespace
{

// Checks the tabulated and approximated quantiles, WeightedCombine, DescribeValues, MedianOfValues
// and SortIndexedValues. Reference numbers come from the JSON written by the oracle script.
// Hand-worked and degenerate inputs follow, and these pin down what each helper returns when there
// is nothing to average.
TEST(MultiFrameCombination, StatisticsAgainstScipyAndNumpy)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiframe/tests/stats_oracle.py");
    const auto all = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/stats.json"));
    double tMax = 0, chiMax = 0;
    // The oracle arrays start at one degree of freedom, so entry df - 1 belongs to df. The run to
    // 200 crosses the switch from table to approximation in both functions, at 30 for t and at 10
    // for chi-square.
    for (int32_t df = 1; df <= 200; ++df)
    {
        const double t = all["quantiles"]["t"][df - 1], chi = all["quantiles"]["chi2"][df - 1];
        // The oracle value is rounded to three decimals before the comparison, because the table
        // holds only that many. Comparing the unrounded quantile at 1e-12 would fail on a correct
        // table.
        if (df <= 30) // the table to its printed digits
            EXPECT_NEAR(StudentT975(df), std::round(t * 1000) / 1000, 1e-12) << df;
        else
            tMax = std::max(tMax, std::fabs(StudentT975(df) - t));
        if (df <= 10)
            EXPECT_NEAR(ChiSquare95(df), std::round(chi * 1000) / 1000, 1e-12) << df;
        else
            chiMax = std::max(chiMax, std::fabs(ChiSquare95(df) - chi));
    }
    EXPECT_LT(tMax, 2e-4);   // the series above 30
    EXPECT_LT(chiMax, 0.02); // Wilson-Hilferty above 10
    std::printf("largest deviation: t series %.2e, chi^2 Wilson-Hilferty %.2e\n", tMax, chiMax);
    EXPECT_TRUE(std::isnan(StudentT975(0)) && std::isnan(ChiSquare95(0)));
    EXPECT_EQ(StudentT975(30), 2.042);
    EXPECT_NEAR(StudentT975(31), 2.0394, 1e-4);
    EXPECT_EQ(ChiSquare95(10), 18.307);
    EXPECT_NEAR(ChiSquare95(11), 19.66, 0.02);

    for (const auto& s : all["sets"])
    {
        const std::vector<double> x = s["x"], w = s["w"];
        const int32_t n = int32_t(x.size());
        EXPECT_NEAR(WeightedCombine(x, w, n, false), s["mean"].get<double>(), 1e-9);
        // The weighted median is the value where the running weight passes one half. When it hits
        // one half exactly, the two neighbours are averaged: values 1, 2, 3 with weights 0.25,
        // 0.25, 0.5 reach 0.5 at 2, so the result is (2 + 3) / 2 = 2.5.
        EXPECT_NEAR(WeightedCombine(x, w, n, true), s["median"].get<double>(), 1e-12);
        // Equal weights of 2.0 do not sum to one, so this also shows that only the ratio of the
        // weights matters: the result must equal the unweighted median.
        EXPECT_NEAR(WeightedCombine(x, std::vector<double>(x.size(), 2.0), n, true), s["plain_median"].get<double>(),
                    1e-12);
        EXPECT_NEAR(MedianOfValues(x), s["plain_median"].get<double>(), 1e-12);
        double mean = 0, sd = 0, sem = 0, median = 0, lo = 0, hi = 0;
        DescribeValues(x, mean, sd, sem, median, lo, hi);
        EXPECT_NEAR(sd, s["sd"].get<double>(), 1e-9);
        EXPECT_NEAR(sem, s["sd"].get<double>() / std::sqrt(double(n)), 1e-9);
        EXPECT_EQ(lo, *std::min_element(x.begin(), x.end()));
        EXPECT_EQ(hi, *std::max_element(x.begin(), x.end()));
    }
    // The worked tie, no weight, no values.
    EXPECT_EQ(WeightedCombine({1, 2, 3}, {0.25, 0.25, 0.5}, 3, true), 2.5);
    // A zero weight sum gives NaN in mean mode, and an empty input gives NaN in median mode, so
    // callers can tell "no result" from a true zero.
    EXPECT_TRUE(std::isnan(WeightedCombine({1, 2}, {0, 0}, 2, false)));
    EXPECT_TRUE(std::isnan(WeightedCombine({}, {}, 0, true)));
    // The outputs start at 1 so that the zeros expected below can only come from DescribeValues
    // writing them, even for an empty input.
    double mean = 1, sd = 1, sem = 1, median = 1, lo = 1, hi = 1;
    DescribeValues({}, mean, sd, sem, median, lo, hi);
    EXPECT_TRUE(mean == 0 && sd == 0 && sem == 0 && median == 0 && lo == 0 && hi == 0);
    // With one value the n - 1 divisor would be zero; the standard deviation and the standard
    // error are defined as 0 here, not NaN.
    DescribeValues({4}, mean, sd, sem, median, lo, hi);
    EXPECT_TRUE(mean == 4 && sd == 0 && sem == 0);
    // Unlike WeightedCombine, MedianOfValues returns 0 and not NaN for an empty list.
    EXPECT_EQ(MedianOfValues({}), 0);
    // Entries are {value, index}. Equal values are ordered by index, so the sorted list is {1,1},
    // {1,3}, {2,0}, {2,2}; the tie rule keeps the order independent of the sort algorithm.
    TIndexedValueArray v = {{2, 0}, {1, 1}, {2, 2}, {1, 3}};
    SortIndexedValues(v);
    EXPECT_TRUE(v[0].Index == 1 && v[1].Index == 3 && v[2].Index == 0 && v[3].Index == 2);
}

// A pair whose raw map is the sum of the given modes on a disc of `radius` px in a square grid.
TRoddierPairResult MakePair(int32_t size, double radius, const std::vector<double>& values, double rms = 50)
{
    TRoddierPairResult p;
    // The centre is given in pixel-index coordinates: a grid of 71 has its centre on pixel 35,
    // while an even size would put it between two pixels.
    const double c = (size - 1) / 2.0;
    MakeDiscMask(p.Wavefront.Mask, size, size, c, c, radius);
    TDoubleImage zero(size, size, 0.0), modal, filtered;
    double a = 0, b = 0, d = 0, e = 0;
    // Fitting a zero map serves only to obtain the list of modes up to order 4 on this mask, 1 + 2
    // + 3 + 4 + 5 = 15 entries. The fitted values are overwritten next, and the other outputs are
    // not used.
    FitAnnularZernike(zero, p.Wavefront.Mask, 4, false, false, false, false, false, p.Wavefront.Coefficients, modal,
                      filtered, a, b, d, e);
    // Modes beyond the end of `values` become 0, so a short list is allowed and an empty one gives
    // a flat map.
    for (size_t k = 0; k < p.Wavefront.Coefficients.size(); ++k)
        p.Wavefront.Coefficients[k].Value = k < values.size() ? values[k] : 0;
    p.Wavefront.Wavefront = zero.Clone();
    // The map is built from the coefficients, so this must follow the loop that sets them. All
    // five flags are false to keep each given mode in the map, which is then copied as the raw
    // wavefront.
    RebuildFilteredMap(p.Wavefront, false, false, false, false, false);
    p.Wavefront.Wavefront = p.Wavefront.FilteredMap.Clone();
    p.Wavefront.Signal = zero.Clone();
    p.Calibration.DiscRadiusPx = radius;
    p.Accepted = true;
    // The RMS is whatever the caller passes and is not measured from the map, so tests can check
    // averages over pairs against plain numbers.
    p.RmsNm = rms;
    p.PvNm = 4 * rms;
    p.Strehl = 0.9;
    p.EffectiveDefocusMm = 2;
    p.MeanDiscPx = 2 * radius;
    p.MechanicalDefocus = true;
    p.Backend = "CPU";
    return p;
}

// In the mode order n = 0, 1, ..., m = -n, -n + 2, ..., n: astigmatism Z(2,-2) is mode 3 and Z(2,2)
// mode 5, coma Z(3,1) mode 8, spherical Z(4,0) mode 12.
std::vector<double> Truth(double noise, std::mt19937& rng)
{
    std::normal_distribution<double> g(0, noise);
    std::vector<double> v(15, 0);
    // The order of the draws is part of the test data: with a fixed seed, reordering these lines
    // hands each mode different noise.
    v[5] = 40 + g(rng);
    v[12] = 30 + g(rng);
    v[3] = 10 + g(rng);
    v[8] = -7 + g(rng);
    return v;
}

// Scales a known map up to a larger disc and back with SamplePairMap. Any error in centring or
// scaling, or too much interpolation loss, shows as a difference from the start map. The refusal
// cases follow.
TEST(MultiFrameCombination, SamplePairMapRoundTrip)
{
    const TRoddierPairResult p = MakePair(71, 30, {0, 0, 0, 0, 20, 40, 0, 0, 0, 5, 0, 0, 30});
    // Onto a grid of radius 45 and back onto the pair's own grid.
    TRoddierPairResult big = MakePair(101, 45, {});
    TDoubleImage up(101, 101, 0.0);
    for (int32_t y = 0; y < 101; ++y)
        for (int32_t x = 0; x < 101; ++x)
        {
            double v = 0;
            // Positions are scaled about the grid centres by the ratio of the radii. Pixel (95,50)
            // lies 45 px from centre 50, the edge of the reference disc, and is read 30 px from
            // centre 35, the edge of the pair's disc.
            if (big.Wavefront.Mask[y][x] && SamplePairMap(p, p.Wavefront.Wavefront, x, y, 101, 101, 45, v))
                up[y][x] = v;
        }
    big.Wavefront.Wavefront = std::move(up);
    double worst = 0;
    int32_t compared = 0;
    for (int32_t y = 0; y < 71; ++y)
        for (int32_t x = 0; x < 71; ++x)
        {
            double v = 0;
            // Only pixels within 28 of the 30 px radius are compared, which keeps the rim, where
            // neighbours fall outside the mask, out of the error.
            if (std::hypot(x - 35.0, y - 35.0) < 28 && SamplePairMap(big, big.Wavefront.Wavefront, x, y, 71, 71, 30, v))
            {
                worst = std::max(worst, std::fabs(v - p.Wavefront.Wavefront[y][x]));
                ++compared;
            }
        }
    // A disc of radius 28 holds about 2460 pixels. Without this count the error limit would also
    // pass if each sample were refused and `worst` stayed 0.
    EXPECT_GT(compared, 2000);
    EXPECT_LT(worst, 1.0); // nm, on a map of about 100 nm PV
    double v = 0;
    EXPECT_FALSE(SamplePairMap(p, p.Wavefront.Wavefront, 0, 0, 101, 101, 45, v));  // outside the pair's mask
    EXPECT_FALSE(SamplePairMap(p, p.Wavefront.Wavefront, 50, 50, 101, 101, 0, v)); // no reference radius
    // The centre pixel maps to about (35,35) in the pair's grid, far beyond a 1 x 1 map, so there
    // is nothing to interpolate.
    EXPECT_FALSE(SamplePairMap(p, TDoubleImage(1, 1, 0.0), 50, 50, 101, 101, 45, v));
    EXPECT_FALSE(SamplePairMap(p, p.Wavefront.Wavefront, -200, 50, 101, 101, 45, v)); // off the map
}

// Runs CombinePairs as weighted median and as weighted mean, then recomputes weights, scatter,
// intervals and noise bias from their definitions using the values the call stored in the pairs.
TEST(MultiFrameCombination, CombinePairs)
{
    std::mt19937 rng(7);
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    TRoddierPairResultArray pairs;
    // Five pairs on masks of different radii and grids; the third rejected.
    const double radii[] = {30, 28, 33, 31, 29};
    // The grid side follows the radius, 2 x 30 + 7 = 67 for the first pair and 73 for the third,
    // so no two pairs share a grid and each must be resampled by radius.
    for (int32_t i = 0; i < 5; ++i)
        pairs.push_back(MakePair(2 * int32_t(radii[i]) + 7, radii[i], Truth(2, rng), 48 + i));
    // The rejected pair has the largest disc. If it leaked into the combination, the median radius
    // would be 30 instead of 29.5.
    pairs[2].Accepted = false;
    for (const bool median : {true, false})
    {
        o.UseMedian = median;
        TWavefrontResult combined;
        TMultiFrameStatistics s;
        CombinePairs(pairs, o, combined, s, 0, 550);
        EXPECT_EQ(pairs[2].Weight, 0);
        EXPECT_TRUE(std::isnan(pairs[2].DeviationNm));
        std::vector<double> w;
        for (int32_t i : {0, 1, 3, 4})
            w.push_back(pairs[size_t(i)].Weight);
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-12);
        // Residual weights 1/max(r, floor)^2 of the leave-one-out deviations.
        std::vector<double> r;
        for (int32_t i : {0, 1, 3, 4})
            r.push_back(pairs[size_t(i)].WeightDeviationNm);
        // Half the median deviation caps the influence of a pair that agrees by chance: its weight
        // is at most four times that of a pair at the median. The 1e-6 keeps the division finite
        // when the deviations are all zero.
        const double floor = std::max(0.5 * MedianOfValues(r), 1e-6);
        double total = 0;
        for (double x : r)
            total += 1 / std::pow(std::max(x, floor), 2);
        for (size_t j = 0; j < 4; ++j)
            EXPECT_NEAR(w[j], 1 / std::pow(std::max(r[j], floor), 2) / total, 1e-12);
        EXPECT_EQ(s.WeightingText, std::string(median ? "weighted median; " : "weighted mean; ") +
                                       "weights 1/r^2, r = leave-one-out deviation of the pair from the equal-weight "
                                       "combination of the others (floor 0.5 x median r)");
        double s2 = 0;
        for (double x : w)
            s2 += x * x;
        // The effective number is 1 / sum of w^2: four weights of 0.25 give 4, and uneven weights
        // give less.
        EXPECT_NEAR(s.EffectivePairs, 1 / s2, 1e-9);
        // The degrees of freedom are the used pairs minus one, 4 - 1 = 3, and do not follow the
        // effective number.
        EXPECT_EQ(s.StudentT, StudentT975(3));
        double a = 0;
        for (size_t k = 0; k < s.Coefficients.size(); ++k)
        {
            std::vector<double> x;
            for (int32_t i : {0, 1, 3, 4})
                x.push_back(pairs[size_t(i)].Wavefront.Coefficients[k].Value);
            const TCoefficientStatistics& c = s.Coefficients[k];
            EXPECT_NEAR(c.Combined, WeightedCombine(x, w, 4, median), 1e-12);
            EXPECT_NEAR(combined.Coefficients[k].Value, c.Combined, 1e-12);
            double mean = 0;
            for (size_t j = 0; j < 4; ++j)
                mean += w[j] * x[j];
            double ss = 0;
            for (size_t j = 0; j < 4; ++j)
                ss += w[j] * (x[j] - mean) * (x[j] - mean);
            // Mean is the weighted mean even in median mode, and the standard deviation is taken
            // about it, not about Combined.
            EXPECT_NEAR(c.Mean, mean, 1e-9);
            // The divisor 1 - sum of w^2 corrects the weighted variance for the fitted mean. With
            // four equal weights it is 3/4, which turns the sum of squares / 4 into the usual sum
            // of squares / 3.
            EXPECT_NEAR(c.SD, std::sqrt(ss / (1 - s2)), 1e-9);
            EXPECT_NEAR(c.SEM, c.SD * std::sqrt(s2), 1e-9);
            EXPECT_NEAR(c.CI95, StudentT975(3) * c.SEM, 1e-9);
            EXPECT_EQ(c.Pairs, 4);
            if (c.Used)
                a += c.SEM * c.SEM;
        }
        // Piston, tilt, defocus and coma removed: astigmatism and spherical stay.
        EXPECT_TRUE(s.Coefficients[5].Used && s.Coefficients[12].Used);
        EXPECT_FALSE(s.Coefficients[4].Used || s.Coefficients[8].Used || s.Coefficients[0].Used);
        // The bias is the summed variance of the used modes. For normal noise a median has, for
        // large samples, pi/2 times the variance of the mean, hence the factor in median mode.
        EXPECT_NEAR(s.NoiseBiasNm2, median ? a * std::numbers::pi / 2 : a, 1e-9);
        // The difference is clamped at zero, so a bias larger than the measured square gives 0 and
        // not the NaN of a negative root.
        EXPECT_NEAR(s.RmsCorrectedNm, std::sqrt(std::max(0.0, s.RmsNm * s.RmsNm - s.NoiseBiasNm2)), 1e-9);
        const double kept =
            std::sqrt(std::pow(s.Coefficients[3].Combined, 2) + std::pow(s.Coefficients[5].Combined, 2) +
                      std::pow(s.Coefficients[12].Combined, 2));
        EXPECT_NEAR(s.RmsNm, kept, 0.05 * kept); // the filtered map rebuilt on the reference mask
        // The modes are orthonormal, so their RMS values add in squares: sqrt(40^2 + 30^2 + 10^2)
        // = 51.0 nm. Coma of -7 nm is removed and does not count.
        EXPECT_NEAR(s.RmsNm, 51, 3);
        EXPECT_EQ(s.ReferenceRadiusPx, 29.5); // median of the used pairs' 30, 28, 31 and 29 px
        EXPECT_EQ(s.GridWidth, 2 * 31 + 7);
        EXPECT_GT(s.UncoveredFraction, 0); // the pair of radius 28 leaves the rim uncovered
        EXPECT_LT(s.UncoveredFraction, 0.3);
        EXPECT_LT(s.BasisMaxDeviationNm, 2.5); // each pair's basis is orthonormal on its own mask
        EXPECT_FALSE(s.BasisMaxDeviationMode.empty());
        EXPECT_LT(s.ResidualPairRmsNm, 0.5);
        EXPECT_NEAR(s.ResidualExpectedNm, s.ResidualPairRmsNm * std::sqrt(s2), 1e-12);
        EXPECT_GT(s.RepeatabilityNm, 0);
        EXPECT_NEAR(s.CombinedMapUncertaintyNm, s.RepeatabilityNm / std::sqrt(s.EffectivePairs), 1e-12);
        EXPECT_NEAR(s.PairRmsMean, (48 + 49 + 51 + 52) / 4.0, 1e-12);
        EXPECT_EQ(s.Backends, "CPU");
        EXPECT_EQ(s.RegisteredPairs, 0);
        EXPECT_TRUE(std::isnan(s.CorrelationMean));
        EXPECT_EQ(s.RemovedModes, "piston, tilt, defocus, coma");
        EXPECT_EQ(s.WavefrontKind, "single-pass wavefront (direct, no autocollimation correction)");
    }
}

// Covers the inputs for which residual weighting has no meaning or would divide by zero, and the
// two errors that stop the combination.
TEST(MultiFrameCombination, CombinationEdgeCases)
{
    std::mt19937 rng(3);
    const TMultiFrameOptions defaults = DefaultMultiFrameOptions();
    TWavefrontResult combined;
    TMultiFrameStatistics s;
    // Returns the exception text, or an empty string on success. `combined` and `s` are shared by
    // the calls, so the checks after a call refer to the latest run only.
    auto error = [&](TRoddierPairResultArray& pairs)
    {
        try
        {
            CombinePairs(pairs, defaults, combined, s, 0, 550);
        }
        catch (const std::exception& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    // No accepted pair; a pair without a reference mode.
    TRoddierPairResultArray pairs;
    pairs.push_back(MakePair(67, 30, Truth(1, rng)));
    pairs[0].Accepted = false;
    EXPECT_EQ(error(pairs), "No valid image pair remains after quality control.");
    pairs[0].Accepted = true;
    pairs.push_back(MakePair(67, 30, Truth(1, rng)));
    // Entry 5 is Z(2,2) in the mode order. The message numbers pairs from 1, so index 1 is
    // reported as pair 2.
    pairs[1].Wavefront.Coefficients.erase(pairs[1].Wavefront.Coefficients.begin() + 5);
    EXPECT_EQ(error(pairs), "Pair 2 has no Zernike mode (2,2).");

    // A single used pair: weight 1, no t, NaN intervals, the pair's own coefficients.
    pairs.pop_back();
    EXPECT_EQ(error(pairs), "");
    EXPECT_EQ(pairs[0].Weight, 1);
    EXPECT_TRUE(std::isnan(s.StudentT) && std::isnan(s.RepeatabilityNm) && std::isnan(s.NoiseBiasNm2) &&
                std::isnan(s.RmsCI95Nm) && std::isnan(s.PairNoiseBiasNm2));
    for (size_t k = 0; k < s.Coefficients.size(); ++k)
    {
        EXPECT_TRUE(std::isnan(s.Coefficients[k].CI95));
        // A single pair has scatter 0 by definition but no t value, so SD is 0 while the interval
        // is NaN.
        EXPECT_EQ(s.Coefficients[k].SD, 0);
        EXPECT_EQ(s.Coefficients[k].Combined, pairs[0].Wavefront.Coefficients[k].Value);
    }
    EXPECT_EQ(s.WeightingText, "weighted median; equal weights (residual weights need >= 3 pairs)");

    // Two used pairs: equal weights under residual weighting.
    pairs.push_back(MakePair(67, 30, Truth(1, rng)));
    EXPECT_EQ(error(pairs), "");
    // With two pairs each leave-one-out deviation is the distance to the other one, so both are
    // equal and cannot rank the pairs.
    EXPECT_EQ(pairs[0].Weight, 0.5);
    EXPECT_EQ(s.WeightingText, "weighted median; equal weights (residual weights need >= 3 pairs)");

    // Three identical pairs and one off: their leave-one-out deviations are 0 and raised to the
    // floor 1e-6 (half the median deviation is 0).
    pairs.clear();
    const std::vector<double> same = Truth(0, rng);
    for (int32_t i = 0; i < 3; ++i)
        pairs.push_back(MakePair(67, 30, same));
    std::vector<double> off = same;
    // Changing one orthonormal mode by 20 nm changes the map by about 20 nm RMS, which is the
    // deviation expected for this pair.
    off[5] += 20;
    pairs.push_back(MakePair(67, 30, off));
    EXPECT_EQ(error(pairs), "");
    // Leaving out one of the identical pairs leaves two identical ones and the odd one, whose
    // equal-weight median is the identical value. The deviation is therefore exactly 0; a mean
    // would give about 20 / 3.
    EXPECT_EQ(pairs[0].WeightDeviationNm, 0);
    const double r3 = pairs[3].WeightDeviationNm;
    EXPECT_NEAR(r3, 20, 0.5);
    // The three floored pairs contribute 1 / (1e-6)^2 = 1e12 each, the odd one about 1 / 400. Its
    // weight is near 1e-15, which is why its check needs a tolerance as small as 1e-20.
    const double total = 3 / 1e-12 + 1 / (r3 * r3);
    EXPECT_NEAR(pairs[0].Weight, (1 / 1e-12) / total, 1e-12);
    EXPECT_NEAR(pairs[3].Weight, 1 / (r3 * r3) / total, 1e-20);
    EXPECT_NEAR(s.Coefficients[5].Combined, same[5], 1e-9);
}

// Builds a pair with just the fields used by the group stages and no maps. `values` may hold at
// most four entries, the length of the mode tables below.
TRoddierPairResult GroupPair(double defocus, double rms, const std::vector<double>& values = {})
{
    TRoddierPairResult p;
    p.EffectiveDefocusMm = defocus;
    p.RmsNm = rms;
    p.Accepted = true;
    const char* names[] = {"piston", "tilt", "defocus", "astigmatism"};
    const int32_t n[] = {0, 1, 2, 2}, m[] = {0, 1, 0, 2};
    for (size_t k = 0; k < values.size(); ++k)
        p.Wavefront.Coefficients.push_back({n[k], m[k], names[k], values[k], true});
    return p;
}

// Takes hand-built pairs through AssignDefocusGroups, RejectOutliers and TestGroupDrift. Groups
// are assigned first in each case, because the outlier and drift results are per group.
TEST(MultiFrameCombination, GroupsOutliersAndDrift)
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    // Chained groups; no defocus is group 0.
    TRoddierPairResultArray pairs = {GroupPair(1.20, 1), GroupPair(1.00, 1), GroupPair(1.08, 1), GroupPair(1.04, 1),
                                     GroupPair(0, 1)};
    // Neighbours in sorted defocus are linked: 1.00, 1.04 and 1.08 differ by 0.04 each and form
    // group 1 although its ends are 0.08 apart. The step of 0.12 to 1.20 opens group 2. The input
    // order does not matter.
    EXPECT_EQ(AssignDefocusGroups(pairs, 0.05), 2);
    EXPECT_EQ(pairs[0].Group, 2);
    EXPECT_TRUE(pairs[1].Group == 1 && pairs[2].Group == 1 && pairs[3].Group == 1);
    EXPECT_EQ(pairs[4].Group, 0);
    // At zero tolerance each distinct defocus is its own group; the pair without defocus is still
    // not counted.
    EXPECT_EQ(AssignDefocusGroups(pairs, 0.0), 4);

    // Outliers: the MAD rule with the relative clause below 5 pairs, without it from 5 on.
    const struct
    {
        std::vector<double> Rms;
        double Limit;
        int32_t Rejected; // index, -1 none
        const char* Reason;
        const char* Warnings;
    } outliers[] = {
        {{50, 51, 52, 80},
         3.5,
         3,
         "RMS 80.000 nm outside 3.5 sigma (MAD) and 25 % of the median of defocus group 1 (median 51.500 nm, 4 pairs).",
         ""},
        {{50, 51, 52, 56}, 3.5, -1, "", ""},
        {{50, 51, 52, 53, 60},
         3.5,
         4,
         "RMS 60.000 nm outside 3.5 sigma (MAD) of defocus group 1 (median 52.000 nm, 5 pairs).",
         ""},
        {{50, 90}, 3.5, -1, "", "defocus group 1: 2 pairs, no outlier test"},
        {{50, 51, 52, 80}, 0, -1, "", ""},
        {{50, 50, 50, 80}, 3.5, -1, "", ""}, // MAD 0
    };
    // In the first row 80 lies 28.5 from the median 51.5, beyond 25 % of it (12.9), so both
    // clauses agree. In the third row 60 lies only 8 from 52, under 25 % (13), and is rejected
    // because five pairs drop the relative clause.
    for (const auto& c : outliers)
    {
        TRoddierPairResultArray g;
        for (double r : c.Rms)
            g.push_back(GroupPair(1.0, r));
        AssignDefocusGroups(g, 0.05);
        // A limit of 0 turns the test off, so even the 80 in that row stays accepted.
        o.RobustSigmaLimit = c.Limit;
        std::string warnings;
        RejectOutliers(g, o, warnings);
        for (size_t i = 0; i < g.size(); ++i)
        {
            // The index -1 matches no pair, so those rows demand that each pair stays accepted
            // with an empty reason.
            EXPECT_EQ(g[i].Accepted, int32_t(i) != c.Rejected) << c.Rms.back();
            EXPECT_EQ(g[i].RejectionReason, int32_t(i) == c.Rejected ? c.Reason : "");
        }
        EXPECT_EQ(warnings, c.Warnings);
    }
    o.RobustSigmaLimit = 3.5;

    // Drift: a single group tests nothing.
    TMultiFrameStatistics s;
    std::string warnings;
    TRoddierPairResultArray one = {GroupPair(1, 1, {0, 5, 5, 10}), GroupPair(1, 1, {0, 5, 5, 12})};
    AssignDefocusGroups(one, 0.05);
    TestGroupDrift(one, o, s, 550, warnings);
    EXPECT_EQ(s.Groups.size(), 1u);
    EXPECT_TRUE(s.DriftText.empty());
    EXPECT_TRUE(s.Coefficients.empty());
    // The tolerance is reported even when there is only one group and no test is made.
    EXPECT_EQ(s.DriftToleranceNm, 5.5);

    // Two groups of three at 1.0 and 1.5 mm: astigmatism drifts (piston, tilt and defocus never
    // do, however large their spread); the 1.5 mm group wins the tie on the number of pairs.
    auto drifting = [](double d, double astig, double spread) {
        return GroupPair(d, 40, {spread, spread, spread, astig});
    };
    TRoddierPairResultArray two = {drifting(1.0, 10, 0),   drifting(1.0, 11, 0),   drifting(1.0, 12, 0),
                                   drifting(1.5, 30, 100), drifting(1.5, 31, 100), drifting(1.5, 32, 100)};
    AssignDefocusGroups(two, 0.05);
    for (const TGroupCombination mode : {TGroupCombination::gcConsistentGroupsOnly, TGroupCombination::gcAllGroups})
    {
        // Each mode works on fresh copies, because TestGroupDrift clears Accepted and writes a
        // reason on pairs of an excluded group, which would distort the second run.
        TRoddierPairResultArray p;
        for (const TRoddierPairResult& x : two)
            p.push_back(TRoddierPairResult(x));
        o.GroupCombination = mode;
        warnings.clear();
        TestGroupDrift(p, o, s, 550, warnings);
        ASSERT_EQ(s.Coefficients.size(), 4u);
        EXPECT_FALSE(s.Coefficients[0].DriftTested || s.Coefficients[1].DriftTested || s.Coefficients[2].DriftTested);
        EXPECT_FALSE(s.Coefficients[0].Drift || s.Coefficients[2].Drift);
        // The spread is still reported for modes exempt from the drift test; here 100 nm of
        // defocus raises no drift.
        EXPECT_EQ(s.Coefficients[2].GroupSpreadNm, 100);
        const TCoefficientStatistics& a = s.Coefficients[3];
        EXPECT_TRUE(a.DriftTested && a.Drift);
        EXPECT_DOUBLE_EQ(a.GroupSpreadNm, 20);
        // The group means are 11 and 31 and the variance inside each group is 1. Each group adds 3
        // x (11 - 21)^2 / 1 = 300, or 600 in all, against the critical value 3.841 for two groups
        // minus one degree of freedom.
        EXPECT_DOUBLE_EQ(a.ChiSquare, 3 * 100 / 1.0 + 3 * 100 / 1.0); // s2 = 1, mu = 21
        EXPECT_EQ(a.ChiSquareCritical, 3.841);
        EXPECT_TRUE(s.Drift);
        EXPECT_EQ(s.DriftText, "coefficients depend on defocus: Z(2,2) spread 20.00 nm - model error warning "
                               "(diffraction, geometry or defocus calibration)");
        if (mode == TGroupCombination::gcConsistentGroupsOnly)
        {
            EXPECT_EQ(s.CombinedGroup, 2);
            EXPECT_FALSE(s.Groups[0].Combined);
            EXPECT_TRUE(s.Groups[1].Combined);
            EXPECT_FALSE(p[0].Accepted);
            EXPECT_TRUE(p[5].Accepted);
            EXPECT_EQ(p[1].RejectionReason, "Defocus group 1 excluded: coefficients drift between defocus groups; "
                                            "only group 2 (1.5000 mm) combined.");
            EXPECT_EQ(warnings, s.DriftText + "; only defocus group 2 (1.5000 mm) combined");
        }
        else
        {
            // Zero means that no single group was selected.
            EXPECT_EQ(s.CombinedGroup, 0);
            EXPECT_TRUE(p[0].Accepted);
            EXPECT_EQ(warnings, s.DriftText + "; all defocus groups combined despite the drift (option)");
        }
    }
    // Without scatter inside the groups the spread alone decides; within the tolerance no drift.
    TRoddierPairResultArray flat = {GroupPair(1.0, 40, {0, 0, 0, 10}), GroupPair(1.5, 40, {0, 0, 0, 14})};
    AssignDefocusGroups(flat, 0.05);
    // The loop above leaves gcAllGroups set, under which CombinedGroup would be 0 and the last
    // check could not hold.
    o.GroupCombination = TGroupCombination::gcConsistentGroupsOnly;
    TestGroupDrift(flat, o, s, 550, warnings);
    // One pair per group leaves no variance to divide by, so chi-square is NaN. The spread of 14 -
    // 10 = 4 nm then decides: below 5.5 there is no drift, above the tolerance of 3 set next there
    // is.
    EXPECT_TRUE(std::isnan(s.Coefficients[3].ChiSquare));
    EXPECT_FALSE(s.Drift);
    EXPECT_EQ(s.DriftText, "no systematic dependence on defocus (2 groups, tolerance 5.50 nm)");
    o.GroupDriftToleranceNm = 3;
    TestGroupDrift(flat, o, s, 550, warnings);
    EXPECT_TRUE(s.Drift);
    // On an exact tie of pairs and defocus the earlier group is chosen: the 1.0 mm group has one
    // pair, the 1.5 mm one too; the larger defocus wins.
    EXPECT_EQ(s.CombinedGroup, 2);
}

} // namespace
} // namespace roddier
