// Stacking: the combination methods on hand-worked vectors and against a Python reference of
// all five, the two approximations against scipy, StackImages with its normalisation, errors and
// trail masking, and the float FITS writer against fitsverify and astropy.

#include "services/OrvoStack.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Exception.h"
#include "services/OrvoParallel.h"
#include "services/tests/StarFieldFixtures.h"
#include "services/tests/SuiteTestTools.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <sys/stat.h>

namespace suite
{
namespace
{

using framework::TDoubleMatrix;

// Stands for a pixel without a value: the stacks below leave it out and do not count it in
// Coverage.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the vector by value, because CombineValues works through a pointer it may write to; the
// caller's values keep their order.
double Combine(std::vector<double> v, TOrvoStackMethod m, int32_t& rejected,
               const TOrvoStackOptions& o = DefaultStackOptions())
{
    return CombineValues(v.data(), int32_t(v.size()), int32_t(m), o, rejected);
}

TEST(OrvoStackCombine, HandWorkedVectors)
{
    // No count can be -1, so reading 0 afterwards shows that the call has set it.
    int32_t r = -1;
    // Doubles near 1e16 are 2 apart, so a plain running sum loses the 1 and gives 0. The expected
    // 1/3 needs a sum that carries the rounding error along.
    EXPECT_EQ(Combine({1e16, 1, -1e16}, TOrvoStackMethod::osmMean, r), 1.0 / 3);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Combine({5, 1, 3}, TOrvoStackMethod::osmMedian, r), 3.0);
    EXPECT_EQ(Combine({5, 1, 3, 4}, TOrvoStackMethod::osmMedian, r), 3.5);
    EXPECT_TRUE(std::isnan(Combine({}, TOrvoStackMethod::osmMedian, r)));
    // The three rejecting methods share two rules: fewer than three values are just averaged, and
    // values without any spread are all kept.
    for (const auto m : {TOrvoStackMethod::osmSigmaClip, TOrvoStackMethod::osmWinsorized, TOrvoStackMethod::osmESD})
    {
        EXPECT_EQ(Combine({2, 7}, m, r), 4.5) << "below 3 values: the mean";
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Combine(std::vector<double>(9, 4.25), m, r), 4.25) << "equal values: nothing rejected";
        EXPECT_EQ(r, 0);
    }
    // ESD below 4 values rejects nothing.
    EXPECT_EQ(Combine({1, 1, 1000}, TOrvoStackMethod::osmESD, r), 334.0);
    EXPECT_EQ(r, 0);

    // 29 equal values and one 1,000 times larger: automatic is ESD, which rejects just that one.
    std::vector<double> v(29, 7.0);
    v.push_back(7000);
    EXPECT_EQ(Combine(v, TOrvoStackMethod::osmAuto, r), 7.0);
    EXPECT_EQ(r, 1);

    // Sigma clip of {0 x 9, 100}: median 0, s = 31.6, 100 > 3 s is clipped; then s = 0 ends.
    std::vector<double> c(9, 0.0);
    c.push_back(100);
    EXPECT_EQ(Combine(c, TOrvoStackMethod::osmSigmaClip, r), 0.0);
    EXPECT_EQ(r, 1);
    // Iterations 0 counts as one round; KappaLow 0 clips everything below the median once.
    TOrvoStackOptions o = DefaultStackOptions();
    o.Iterations = 0;
    o.KappaLow = 0;
    // The median is 3, so 1 and 2 go and the mean of 3, 4 and 5 is 4. A second round would take
    // the new median 4, clip the 3 as well and end at 4.5 with three rejected.
    EXPECT_EQ(Combine({1, 2, 3, 4, 5}, TOrvoStackMethod::osmSigmaClip, r, o), 4.0);
    EXPECT_EQ(r, 2);
}

TEST(OrvoStackCombine, WinsorizedInnerLoop)
{
    // {1..9, 50}: median 5.5, s = 14.5. Clamped to 5.5 +- 21.8 nothing changes but 50 (to 27.3);
    // the loop repeats until s settles, then 50 lies beyond c + 3 s and is clipped.
    int32_t r = -1;
    std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 50};
    const double got = Combine(v, TOrvoStackMethod::osmWinsorized, r);
    EXPECT_EQ(r, 1);
    // The mean of 1 to 9. The clamped 27.3 serves only to estimate the deviation; if it entered
    // the result, the mean would be 7.23.
    EXPECT_DOUBLE_EQ(got, 5.0);
}

// The table holds the first and last count of each range: mean up to 2 values, median up to 5,
// sigma clip up to 14, Winsorized up to 24, ESD from 25.
TEST(OrvoStackCombine, AutomaticMethodThresholds)
{
    const std::pair<int32_t, TOrvoStackMethod> table[] = {
        {0, TOrvoStackMethod::osmMean},        {2, TOrvoStackMethod::osmMean},
        {3, TOrvoStackMethod::osmMedian},      {5, TOrvoStackMethod::osmMedian},
        {6, TOrvoStackMethod::osmSigmaClip},   {14, TOrvoStackMethod::osmSigmaClip},
        {15, TOrvoStackMethod::osmWinsorized}, {24, TOrvoStackMethod::osmWinsorized},
        {25, TOrvoStackMethod::osmESD},        {1000, TOrvoStackMethod::osmESD}};
    for (const auto& [n, m] : table)
        EXPECT_EQ(AutoStackMethod(n), m) << n;
    // Relies on the methods being numbered 0 to 5 without a gap, so a method added to the
    // enumeration needs a wider loop.
    for (int32_t i = 0; i <= 5; ++i)
    {
        const auto m = static_cast<TOrvoStackMethod>(i);
        EXPECT_EQ(StackMethodFromText(StackMethodText(m)), m);
    }
    EXPECT_EQ(StackMethodText(TOrvoStackMethod::osmSigmaClip), "sigma-clip");
    EXPECT_EQ(StackMethodFromText("ESD"), TOrvoStackMethod::osmESD);
    // An unknown name is no error but selects the automatic method.
    EXPECT_EQ(StackMethodFromText("kappa"), TOrvoStackMethod::osmAuto);
}

// 3000 random cases are written to one text file, combined by the oracle in a single run, and then
// compared one by one with CombineValues in the same order.
TEST(OrvoStackCombine, AgreesWithThePythonReference)
{
    orvo::testing::TTempDir dir;
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, 77);
    struct TCase
    {
        int32_t Method;
        TOrvoStackOptions Options;
        std::vector<double> Values;
    };
    std::vector<TCase> cases;
    std::ostringstream text;
    for (int32_t k = 0; k < 3000; ++k)
    {
        TCase c;
        // 500 cases for each method. The cycles of 5, 7 and 11 used below share no factor with 6,
        // so every method meets each of the special settings.
        c.Method = k % 6;
        c.Options.KappaLow = 1.5 + 2 * framework::RandomNext(rnd);
        c.Options.KappaHigh = 1.5 + 2 * framework::RandomNext(rnd);
        // A draw of 0.37 gives 1 + 3 = 4 rounds; with draws below 1 the range is 1 to 10.
        c.Options.Iterations = 1 + int32_t(framework::RandomNext(rnd) * 10);
        c.Options.EsdAlpha = k % 7 == 0 ? 0.01 : 0.05;
        c.Options.EsdMaxFraction = k % 5 == 0 ? 0.5 : 0.3;
        // Counts from 3 to 40 reach every range of the automatic method except the plain mean. A
        // draw of 0.5 gives 22 values.
        const int32_t n = 3 + int32_t(framework::RandomNext(rnd) * 38);
        const double level = 1000 * framework::RandomNext(rnd);
        for (int32_t i = 0; i < n; ++i)
        {
            double v = level + 10 * framework::RandomGauss(rnd);
            // One draw decides between the kinds of value: below 0.08 a high outlier, from there
            // to 0.1 a low one, otherwise plain noise.
            const double u = framework::RandomNext(rnd);
            if (u < 0.08)
                v += 200 * framework::RandomNext(rnd); // outliers, mostly high
            else if (u < 0.1)
                v -= 150 * framework::RandomNext(rnd);
            // Noise of width 10 rounded to tens makes many values equal, which tries out the order
            // of sorting and the choice among values equally far out.
            if (k % 11 == 0)
                v = std::round(v / 10) * 10; // ties
            c.Values.push_back(v);
        }
        text << c.Method << ' ' << c.Options.KappaLow << ' ' << c.Options.KappaHigh << ' ' << c.Options.Iterations
             << ' ' << c.Options.EsdAlpha << ' ' << c.Options.EsdMaxFraction;
        for (const double v : c.Values)
        {
            char hex[64];
            // %a writes a double in hexadecimal without loss, so the values need no reading back,
            // unlike the decimal options. The longest form takes about 25 characters.
            std::snprintf(hex, sizeof hex, " %a", v);
            text << hex;
        }
        text << '\n';
        cases.push_back(std::move(c));
    }
    {
        // The options go through text: give the C++ side exactly what Python reads.
        std::ofstream(dir / "cases.txt") << text.str();
        std::istringstream back(text.str());
        // Only the head of each line is parsed again. The stream prints six significant digits, so
        // a kappa of 2.123456789 becomes 2.12346 on both sides.
        for (auto& c : cases)
        {
            std::string line;
            std::getline(back, line);
            std::istringstream in(line);
            // Read only to step over the first number of the line; the method in the case is
            // already exact.
            int32_t m;
            in >> m >> c.Options.KappaLow >> c.Options.KappaHigh >> c.Options.Iterations >> c.Options.EsdAlpha >>
                c.Options.EsdMaxFraction;
        }
    }
    std::istringstream out(testing::RunOracle("stack_oracle.py", "combine '" + (dir / "cases.txt") + "'"));
    int32_t rejectedSome = 0;
    for (size_t k = 0; k < cases.size(); ++k)
    {
        // The oracle's number is taken as text for strtod, which also understands hexadecimal
        // notation; reading straight into a double is not dependable for that.
        std::string hex;
        int32_t expectedRejected = -1;
        ASSERT_TRUE(out >> hex >> expectedRejected) << "oracle failed at " << k;
        const double expected = std::strtod(hex.c_str(), nullptr);
        int32_t rejected = -1;
        std::vector<double> v = cases[k].Values;
        const double got = CombineValues(v.data(), int32_t(v.size()), cases[k].Method, cases[k].Options, rejected);
        // The count comes first, because a differing rejection explains a differing value.
        ASSERT_EQ(rejected, expectedRejected) << "case " << k << " method " << cases[k].Method;
        ASSERT_NEAR(got, expected, 1e-12 * std::max(1.0, std::abs(expected))) << "case " << k;
        // Adds 1 for a case with any rejection, not the number of values rejected.
        rejectedSome += rejected > 0;
    }
    EXPECT_GT(rejectedSome, 500) << "the cases must exercise rejection";
}

TEST(OrvoStackCombine, ApproximationsAgainstScipy)
{
    std::istringstream out(testing::RunOracle("stack_oracle.py", "quantiles"));
    std::string kind;
    double worstNormal = 0, worstT = 0;
    int32_t rows = 0;
    // A row starts with its kind: n is followed by a probability and the normal quantile, any
    // other kind by a probability, the degrees of freedom and the Student t quantile.
    while (out >> kind)
    {
        std::string a, b;
        if (kind == "n")
        {
            out >> a >> b;
            const double p = std::strtod(a.c_str(), nullptr), ref = std::strtod(b.c_str(), nullptr);
            worstNormal = std::max(worstNormal, std::abs(InverseNormal(p) - ref) / std::abs(ref));
        }
        else
        {
            int32_t nu = 0;
            out >> a >> nu >> b;
            const double p = std::strtod(a.c_str(), nullptr), ref = std::strtod(b.c_str(), nullptr);
            // Divides by the reference without its absolute value, which takes for granted that
            // the t quantiles are positive.
            worstT = std::max(worstT, std::abs(StudentTQuantile(p, nu) - ref) / ref);
        }
        ++rows;
    }
    // Without rows both worst errors would still be 0 and the limits below would pass.
    ASSERT_GT(rows, 100) << "oracle failed";
    RecordProperty("worst_inverse_normal_relative_error", std::to_string(worstNormal));
    RecordProperty("worst_student_t_relative_error", std::to_string(worstT));
    std::printf("worst relative error: inverse normal %.3g, Student t %.3g\n", worstNormal, worstT);
    EXPECT_LT(worstNormal, 1.2e-9 * 1e3); // Acklam: 1.15e-9 relative over the central and tail regions
    EXPECT_LT(worstT, 1e-3);

    // Probabilities at or beyond the ends give infinities, not NaN and not an error.
    EXPECT_EQ(InverseNormal(0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(InverseNormal(1.5), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(StudentTQuantile(0.05, 0)));
    // 0.05 is the probability of both tails together: 12.706 is the 97.5 percent point for one
    // degree of freedom. Taken as one tail it would be 6.314.
    EXPECT_NEAR(StudentTQuantile(0.05, 1), 12.706204736, 1e-8);
    EXPECT_NEAR(StudentTQuantile(0.05, 2), 4.302652730, 1e-8);
}

// Width first, as in the error messages, while the matrix itself takes the height first.
TDoubleMatrix Filled(int32_t w, int32_t h, double v)
{
    return TDoubleMatrix(h, w, v);
}

TEST(OrvoStackImages, ErrorsAndSmallCases)
{
    TOrvoStackResult r;
    std::string error;
    EXPECT_FALSE(StackImages({}, DefaultStackOptions(), r, error));
    EXPECT_EQ(error, "no frames");
    std::vector<TDoubleMatrix> mixed;
    mixed.push_back(Filled(3, 3, 1));
    // Messages count frames from 1 and give the width before the height, so this second frame of 3
    // columns and 4 rows is reported as frame 2 with 3x4.
    mixed.push_back(Filled(3, 4, 1));
    EXPECT_FALSE(StackImages(mixed, DefaultStackOptions(), r, error));
    EXPECT_EQ(error, "frame 2 has another size (3x4, the first 3x3)");
    EXPECT_TRUE(r.Image.Empty());

    // Two frames: the mean, and no trail search even when asked.
    std::vector<TDoubleMatrix> two;
    two.push_back(Filled(4, 3, 10));
    two.push_back(Filled(4, 3, 14));
    // The indices are frame, row and column. With two values nothing can be called an outlier, so
    // this one stays in the mean.
    two[1][1][1] = 1e6;
    TOrvoStackOptions o = DefaultStackOptions();
    // Without normalisation 10 and 14 average to 12; the additive one would first bring the second
    // frame to the level of 10.
    o.Norm = TOrvoStackNorm::osnNone;
    o.MaskTrails = true;
    ASSERT_TRUE(StackImages(two, o, r, error)) << error;
    EXPECT_EQ(r.Method, TOrvoStackMethod::osmMean);
    EXPECT_EQ(r.Frames, 2);
    EXPECT_EQ(r.Image[0][0], 12.0);
    EXPECT_EQ(r.Image[1][1], (1e6 + 10) / 2);
    EXPECT_EQ(r.RejectedFraction, 0.0);
    // The list has one entry for each frame even when no search was made.
    EXPECT_EQ(r.TrailCounts, std::vector<int32_t>(2, 0));

    // Six frames: sigma clip; where two frames have values, their mean; where none, NaN. Six
    // values cannot lie 3 deviations out, so the high limit is 1.5 here.
    o.KappaHigh = 1.5;
    std::vector<TDoubleMatrix> six;
    for (int32_t f = 0; f < 6; ++f)
        six.push_back(Filled(5, 4, 100 + f));
    six[5][2][2] = 5000;
    // Only frames 1 and 2 keep a value here, 100 and 101, hence the 100.5 and the coverage of 2
    // below.
    for (int32_t f = 2; f < 6; ++f)
        six[size_t(f)][0][0] = kNaN;
    for (auto& fr : six)
        fr[3][4] = kNaN;
    ASSERT_TRUE(StackImages(six, o, r, error)) << error;
    EXPECT_EQ(r.Method, TOrvoStackMethod::osmSigmaClip);
    EXPECT_EQ(r.Image[0][0], 100.5);
    EXPECT_EQ(r.Coverage[0][0], 2.0);
    EXPECT_TRUE(std::isnan(r.Image[3][4]));
    EXPECT_EQ(r.Coverage[3][4], 0.0);
    EXPECT_EQ(r.Rejected[3][4], 0.0);
    EXPECT_EQ(r.Rejected[2][2], 1.0);
    // The values are 100 to 104 and 5000. Once 5000 is clipped, the deviation is 1.58 and the
    // limit 2.37, so 104, at a distance of 2, stays and the mean is 102.
    EXPECT_EQ(r.Image[2][2], 102.0);
    // Six frames of 20 pixels, less the 4 NaN at the first pixel and the 6 at the last: 110 values
    // took part and one was rejected. The fraction refers to values that exist, not to all pixels.
    const double entered = 6.0 * 20 - 4 - 6;
    EXPECT_DOUBLE_EQ(r.RejectedFraction, 1 / entered);

    // 1 x 1 frames and a single frame.
    std::vector<TDoubleMatrix> tiny;
    tiny.push_back(Filled(1, 1, 3));
    ASSERT_TRUE(StackImages(tiny, DefaultStackOptions(), r, error));
    EXPECT_EQ(r.Image[0][0], 3.0);
    // An empty frame among others is a frame of another size; empty frames alone stack into
    // empty results.
    std::vector<TDoubleMatrix> withEmpty;
    withEmpty.push_back(Filled(3, 3, 1));
    // Adds a default matrix, which has no rows and no columns.
    withEmpty.emplace_back();
    EXPECT_FALSE(StackImages(withEmpty, DefaultStackOptions(), r, error));
    EXPECT_EQ(error, "frame 2 has another size (0x0, the first 3x3)");
    // Three frames of size 0x0 agree in size, so this is a success with nothing in it, unlike the
    // empty list at the top.
    std::vector<TDoubleMatrix> empty(3);
    ASSERT_TRUE(StackImages(empty, DefaultStackOptions(), r, error)) << error;
    EXPECT_TRUE(r.Image.Empty());
}

TEST(OrvoStackImages, Normalisation)
{
    std::vector<TDoubleMatrix> frames;
    for (const double level : {100.0, 130.0, 70.0, 100.0})
    {
        TDoubleMatrix f = Filled(40, 30, level);
        // A single pixel among 1200 does not move the frame's median, so the star shifts with the
        // background and keeps its height of 50.
        f[5][5] = level + 50; // a star, offset with its frame
        frames.push_back(std::move(f));
    }
    TOrvoStackOptions o = DefaultStackOptions();
    o.Method = TOrvoStackMethod::osmMedian;
    TOrvoStackResult r;
    std::string error;
    ASSERT_TRUE(StackImages(frames, o, r, error));
    EXPECT_EQ(r.Image[0][0], 100.0);
    EXPECT_EQ(r.Image[5][5], 150.0);

    o.Norm = TOrvoStackNorm::osnScale;
    // The factor is the first frame's median over the frame's own, which has no useful value for a
    // median of 0 or below.
    frames[1] = Filled(40, 30, 0);   // median 0: keeps scale 1
    frames[2] = Filled(40, 30, -5);  // negative: keeps scale 1
    frames[3] = Filled(40, 30, 200); // scaled by one half
    o.Method = TOrvoStackMethod::osmMean;
    ASSERT_TRUE(StackImages(frames, o, r, error));
    // The four frames contribute 100, 0, -5 and 200 * 0.5 = 100, so the mean is 48.75.
    EXPECT_DOUBLE_EQ(r.Image[0][0], (100 + 0 - 5 + 100) / 4.0);
}

TEST(OrvoStackImages, ImageMedianOfTheNumbers)
{
    // A small plane is sampled whole; NaN pixels are left out, an even count gives the mean of
    // the two middle values, no numbers give 0.
    struct TCase
    {
        std::vector<double> Row;
        double Expected;
    } cases[] = {{{5, 1, 3}, 3},       {{4, 1, 3, 2}, 2.5}, {{kNaN, 9, 2, kNaN, 4}, 4},
                 {{7, kNaN, 7, 1}, 7}, {{kNaN, kNaN}, 0},   {{2, 2, 8, 8}, 5}};
    for (const auto& c : cases)
    {
        TDoubleMatrix m(1, int32_t(c.Row.size()), 0.0);
        // The matrix has one row, and m[0] points to its first value, so the copy fills the whole
        // plane.
        std::copy(c.Row.begin(), c.Row.end(), m[0]);
        EXPECT_EQ(ImageMedian(m), c.Expected) << c.Row.size();
    }
}

TEST(OrvoStackImages, HugeAndInfiniteValuesNeverCrash)
{
    std::vector<TDoubleMatrix> frames;
    // Values of 1e300 with alternating signs: their squares exceed the range of a double, so
    // deviations can become infinite or NaN on the way.
    for (int32_t f = 0; f < 7; ++f)
        frames.push_back(Filled(9, 9, 1e300 * (f % 2 ? 1 : -1)));
    // Infinity counts as a value and NaN does not, so the coverage at this pixel is 6 of 7.
    frames[3][4][4] = std::numeric_limits<double>::infinity();
    frames[4][4][4] = kNaN;
    TOrvoStackOptions o = DefaultStackOptions();
    o.MaskTrails = true;
    // Options outside their sensible range, with negative rounds, a fraction above 1 and trail
    // limits of 0. The stack has to cope with them rather than refuse.
    o.Iterations = -3;
    o.EsdMaxFraction = 5;
    o.Trails.MaxLines = 0;
    o.Trails.MinPoints = 0;
    for (const auto m : {TOrvoStackMethod::osmAuto, TOrvoStackMethod::osmSigmaClip, TOrvoStackMethod::osmWinsorized,
                         TOrvoStackMethod::osmESD})
    {
        o.Method = m;
        TOrvoStackResult r;
        std::string error;
        EXPECT_TRUE(StackImages(frames, o, r, error));
        EXPECT_EQ(r.Coverage[4][4], 6.0);
    }
    // Even a fraction of 0 leaves room for one rejection: the single 1e9 among 30 values is still
    // removed.
    o.EsdMaxFraction = 0;
    std::vector<double> v(30, 1.0);
    v[3] = 1e9;
    int32_t rej = 0;
    EXPECT_EQ(CombineValues(v.data(), 30, 5, o, rej), 1.0);
    EXPECT_EQ(rej, 1);
}

// Every pixel of a stack is CombineValues of that pixel's normalised values, to the bit, whatever
// the frame count, method and thread count: pixels with a value from every frame take a faster
// path than pixels with missing values, and both must agree with the rule.
TEST(OrvoStackImages, EveryPixelIsCombineValuesOfItsValues)
{
    // For pixels with a value from every frame the automatic method is the median for 3, sigma
    // clip for 7, Winsorized for 16, and ESD for 25 and 33.
    for (const int32_t count : {3, 7, 16, 25, 33})
    {
        std::vector<TDoubleMatrix> frames;
        framework::TOrvoRandom rnd;
        framework::RandomSeed(rnd, uint64_t(count));
        for (int32_t f = 0; f < count; ++f)
        {
            TDoubleMatrix img(9, 37, 0.0);
            for (double& v : img.Values())
            {
                const double u = framework::RandomNext(rnd);
                // The level rises by 3 with each frame, so normalisation has something to do.
                // About 3 percent of the pixels become high outliers; a draw above 0.995 adds NaN,
                // which makes the whole sum NaN.
                v = 1000 + 3 * f + 20 * framework::RandomGauss(rnd) + (u < 0.03 ? 5000 : 0) + (u > 0.995 ? kNaN : 0);
                v = u > 0.5 && u < 0.52 ? std::nearbyint(v / 50) * 50 : v; // ties between frames
            }
            img[2][5] = 1234; // one pixel equal in every frame
            frames.push_back(std::move(img));
        }
        std::vector<double> offsets;
        // The additive offsets, worked out apart from the stack: the first frame's median less the
        // frame's own. Medians of 1000 and 1003 give 0 and -3.
        for (const TDoubleMatrix& f : frames)
            offsets.push_back(ImageMedian(frames[0]) - ImageMedian(f));
        for (const auto m : {TOrvoStackMethod::osmAuto, TOrvoStackMethod::osmMean, TOrvoStackMethod::osmMedian,
                             TOrvoStackMethod::osmSigmaClip, TOrvoStackMethod::osmWinsorized, TOrvoStackMethod::osmESD})
            for (const int32_t threads : {1, 4})
            {
                SCOPED_TRACE(std::to_string(count) + " frames, method " + StackMethodText(m) + ", " +
                             std::to_string(threads) + " threads");
                TOrvoStackOptions o = DefaultStackOptions();
                o.Method = m;
                TOrvoStackResult r;
                std::string error;
                SetParallelProcessorCount(threads);
                ASSERT_TRUE(StackImages(frames, o, r, error)) << error;
                SetParallelProcessorCount(0);
                // Differences are counted and reported once per setting, so a general failure does
                // not print a message for every pixel.
                int64_t mismatches = 0;
                for (int32_t y = 0; y < 9; ++y)
                    for (int32_t x = 0; x < 37; ++x)
                    {
                        std::vector<double> v;
                        // The values are gathered in frame order and given their offset in the
                        // form scale times value plus offset, with scale 1, so that rounding has
                        // no chance to differ.
                        for (int32_t f = 0; f < count; ++f)
                            if (!std::isnan(frames[size_t(f)][y][x]))
                                v.push_back(frames[size_t(f)][y][x] * 1.0 + offsets[size_t(f)]);
                        // The automatic choice depends on the values present at this pixel, not on
                        // the number of frames: with 25 frames and one NaN here, the 24 values
                        // left are combined by the Winsorized method and not by ESD.
                        const auto method = m == TOrvoStackMethod::osmAuto ? AutoStackMethod(int32_t(v.size())) : m;
                        int32_t rejected = 0;
                        const double expected = Combine(v, method, rejected, o);
                        // The bytes are compared so that a NaN result matches a NaN result, and
                        // even 0 and -0 are told apart.
                        mismatches += std::memcmp(&expected, &r.Image[y][x], sizeof expected) != 0 ||
                                      r.Rejected[y][x] != rejected || r.Coverage[y][x] != double(v.size());
                    }
                EXPECT_EQ(mismatches, 0);
            }
    }
}

// A FITS frame as 16-bit samples with a BLANK value (even frames, NaN stored as the blank) or as
// floats stored bottom-up (odd frames).
void WriteStackFrame(const std::string& file, const TDoubleMatrix& img, bool floats)
{
    framework::TFitsCardWriter cards;
    cards.AddBool("SIMPLE", true, "");
    // In FITS a negative BITPIX means floating point: -32 is a 32-bit float, 16 a signed 16-bit
    // integer.
    cards.AddInt("BITPIX", floats ? -32 : 16, "");
    cards.AddInt("NAXIS", 2, "");
    cards.AddInt("NAXIS1", img.Width(), "");
    cards.AddInt("NAXIS2", img.Height(), "");
    if (floats)
        cards.AddString("ROWORDER", "BOTTOM-UP", "");
    else
    {
        // BZERO is added to the stored number, so -32768 to 32767 stand for 0 to 65535. BLANK
        // names a stored number, and -32768 is the one that would stand for 0; a pixel of 0
        // therefore reads back as NaN, just like one that was NaN.
        cards.AddInt("BZERO", 32768, "");
        cards.AddInt("BLANK", -32768, "");
    }
    cards.Finish();
    const int32_t w = img.Width(), h = img.Height();
    const auto sample = [&](size_t, size_t i)
    {
        // The index runs along the rows: at width 6, index 14 is row 2, column 2.
        const int32_t y = int32_t(i / size_t(w)), x = int32_t(i % size_t(w));
        // A bottom-up file begins with the last row of the image, so for a height of 150 stored
        // row 0 is image row 149.
        const double v = img[floats ? h - 1 - y : y][x];
        return floats ? v : std::isnan(v) ? 0.0 : v;
    };
    orvo::testing::WriteTextFile(file, cards.Text() + (floats ? framework::FitsDataFloat(1, img.Size(), sample)
                                                              : framework::FitsData16(1, img.Size(), sample)));
}

// Stacking from files block by block gives to the bit what stacking the loaded planes gives
// (which the test above holds to CombineValues), on one thread and on several, with both
// normalisations; frames wide enough for several blocks of rows, the last one short.
TEST(OrvoStackFitsFiles, EqualsStackImagesOfTheLoadedPlanes)
{
    constexpr int32_t kCount = 16, kWidth = 1024, kHeight = 150;
    orvo::testing::TTempDir dir;
    std::vector<std::string> files;
    std::vector<TDoubleMatrix> planes;
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, 77);
    for (int32_t f = 0; f < kCount; ++f)
    {
        TDoubleMatrix img(kHeight, kWidth, 0.0);
        for (double& v : img.Values())
        {
            const double u = framework::RandomNext(rnd);
            // Whole numbers, so that the 16-bit files hold them without rounding.
            v = std::nearbyint(1000 + 3 * f + 20 * framework::RandomGauss(rnd) + (u < 0.03 ? 5000 : 0));
            v = u > 0.998 ? kNaN : v;
        }
        files.push_back(dir / ("f" + std::to_string(f) + ".fits"));
        WriteStackFrame(files.back(), img, f % 2 == 1);
        framework::TFitsHeader h;
        TDoubleMatrix plane;
        // The planes are those loaded from the files, not the images above, so both ways of
        // stacking start from the same numbers whatever the file format does to them.
        framework::LoadFitsPlane(files.back(), plane, h);
        planes.push_back(std::move(plane));
    }
    const std::pair<TOrvoStackMethod, TOrvoStackNorm> cases[] = {
        {TOrvoStackMethod::osmMean, TOrvoStackNorm::osnNone},
        {TOrvoStackMethod::osmMedian, TOrvoStackNorm::osnScale},
        {TOrvoStackMethod::osmSigmaClip, TOrvoStackNorm::osnAdditive},
        {TOrvoStackMethod::osmWinsorized, TOrvoStackNorm::osnNone},
        {TOrvoStackMethod::osmESD, TOrvoStackNorm::osnScale}};
    for (const auto& [method, norm] : cases)
        for (const int32_t threads : {1, 4})
        {
            SCOPED_TRACE(StackMethodText(method) + ", norm " + std::to_string(int(norm)) + ", " +
                         std::to_string(threads) + " threads");
            TOrvoStackOptions o = DefaultStackOptions();
            o.Method = method;
            o.Norm = norm;
            TOrvoStackResult fromFiles, fromPlanes;
            std::string error;
            SetParallelProcessorCount(threads);
            const bool ok = StackFitsFiles(files, o, fromFiles, error);
            // Set back before the assertion, which would leave the test on failure. The loaded
            // planes are then stacked without a fixed thread count, so results for 1 and 4 threads
            // are held to the same reference.
            SetParallelProcessorCount(0);
            ASSERT_TRUE(ok) << error;
            ASSERT_TRUE(StackImages(planes, o, fromPlanes, error)) << error;
            // The sizes must agree first, since memcmp would otherwise read past the end of the
            // shorter image.
            ASSERT_EQ(fromFiles.Image.Size(), fromPlanes.Image.Size());
            EXPECT_EQ(std::memcmp(fromFiles.Image.Data(), fromPlanes.Image.Data(), planes[0].Size() * sizeof(double)),
                      0);
            EXPECT_EQ(
                std::memcmp(fromFiles.Rejected.Data(), fromPlanes.Rejected.Data(), planes[0].Size() * sizeof(double)),
                0);
            EXPECT_EQ(
                std::memcmp(fromFiles.Coverage.Data(), fromPlanes.Coverage.Data(), planes[0].Size() * sizeof(double)),
                0);
            EXPECT_EQ(fromFiles.RejectedFraction, fromPlanes.RejectedFraction);
            EXPECT_EQ(fromFiles.Method, fromPlanes.Method);
            EXPECT_EQ(fromFiles.Frames, kCount);
        }
}

TEST(OrvoStackFitsFiles, ErrorsNameTheFile)
{
    orvo::testing::TTempDir dir;
    const std::string a = dir / "a.fits", b = dir / "b.fits", small = dir / "small.fits", cut = dir / "cut.fits";
    WriteStackFrame(a, TDoubleMatrix(4, 6, 100.0), false);
    WriteStackFrame(b, TDoubleMatrix(4, 6, 200.0), true);
    WriteStackFrame(small, TDoubleMatrix(3, 6, 100.0), false);
    std::string bytes = orvo::testing::ReadTextFile(a);
    // The header fills one block of 2880 bytes; 10 more of the 48 bytes of pixels follow. The file
    // therefore opens with a valid header and breaks off within the data.
    orvo::testing::WriteTextFile(cut, bytes.substr(0, 2880 + 10));
    const struct
    {
        std::vector<std::string> Files;
        std::string Error; // a part of the message
    } cases[] = {{{}, "no frames"},
                 {{a, dir / "missing.fits"}, "missing.fits"},
                 {{a, cut}, "cut.fits"},
                 {{a, b, small}, "frame 3 has another size (6x3, the first 6x4)"}};
    for (const auto& c : cases)
    {
        TOrvoStackResult r;
        std::string error;
        EXPECT_FALSE(StackFitsFiles(c.Files, DefaultStackOptions(), r, error));
        // Looks for a part of the message only, because the directory in front of the file name
        // changes from run to run.
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
    // The two good frames: the second brought to the first one's level, then their mean.
    TOrvoStackResult r;
    std::string error;
    ASSERT_TRUE(StackFitsFiles({a, b}, DefaultStackOptions(), r, error)) << error;
    // The second frame's offset is 100 - 200 = -100, so both frames contribute 100; without
    // normalisation the mean would be 150.
    EXPECT_EQ(r.Image[3][5], 100.0);
    EXPECT_EQ(r.Coverage[0][0], 2.0);
}

// Frames of a star field, each with its own noise; frame 4 (index 3) carries a trail.
std::vector<TDoubleMatrix> TrailFrames(int32_t count, bool trail)
{
    testing::TFieldParams f;
    f.Width = 320;
    f.Height = 240;
    f.Noise = 5;
    // The stars are drawn once, before the seed starts to change, so all frames share them and
    // differ in their noise.
    const auto stars = testing::RandomStars(f, 15, 2, 15, 20, 9);
    std::vector<TDoubleMatrix> frames;
    for (int32_t i = 0; i < count; ++i)
    {
        f.Seed = uint64_t(100 + i);
        TDoubleMatrix img = testing::RenderField(f, stars);
        if (trail && i == 3)
        {
            // The trail runs from (20, 42) to about (299, 209) and stays inside the frame. It is
            // three rows high in each column and, at 60, twelve times the noise of 5.
            for (int32_t x = 20; x < 300; ++x)
            {
                const double yc = 30 + 0.6 * x;
                // The cast drops the fraction, so the loop looks three rows to either side and
                // leaves it to the distance test to pick the band of 1.5.
                for (int32_t y = int32_t(yc) - 3; y <= int32_t(yc) + 3; ++y)
                    if (y >= 0 && y < f.Height && std::abs(y - yc) <= 1.5)
                        img[y][x] += 60;
            }
        }
        frames.push_back(std::move(img));
    }
    return frames;
}

// The same ten frames are stacked on one thread and on eight. The trail must be found in its own
// frame only, and where it was masked the result must equal a stack made without that frame.
TEST(OrvoStackImages, TrailMaskingLeavesTheTrailOutAndIsThreadIndependent)
{
    const std::vector<TDoubleMatrix> frames = TrailFrames(10, true);
    TOrvoStackOptions o = DefaultStackOptions();
    o.MaskTrails = true;
    TOrvoStackResult r;
    std::string error;
    SetParallelProcessorCount(1);
    ASSERT_TRUE(StackImages(frames, o, r, error)) << error;
    SetParallelProcessorCount(8);
    TOrvoStackResult r8;
    ASSERT_TRUE(StackImages(frames, o, r8, error)) << error;
    SetParallelProcessorCount(0);
    EXPECT_EQ(std::memcmp(r.Image.Data(), r8.Image.Data(), r.Image.Size() * sizeof(double)), 0);
    EXPECT_TRUE(r.Rejected == r8.Rejected && r.Coverage == r8.Coverage);

    std::vector<int32_t> counts(10, 0);
    // Index 3 is the frame that TrailFrames gave the trail.
    counts[3] = 1;
    EXPECT_EQ(r.TrailCounts, counts);
    EXPECT_EQ(r.Trails, 1);
    // The frames are complete, so a coverage of 9 can only mean that one value was masked there.
    // This sum is then compared with the count the stack keeps itself.
    int64_t masked = 0;
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
            masked += r.Coverage[y][x] == 9;
    EXPECT_EQ(r.MaskedValues, masked);
    // The trail covers 280 columns with 3 rows each, 840 pixels; the mask must reach beyond it.
    EXPECT_GT(masked, 280 * 3);

    // Where frame 4 was masked, the stack is the stack of the other nine there. Additive
    // normalisation takes each frame's own median, so the nine keep frame 1 as the level.
    std::vector<TDoubleMatrix> nine;
    for (size_t i = 0; i < frames.size(); ++i)
        if (i != 3)
            nine.push_back(frames[i].Clone());
    TOrvoStackOptions plain = o;
    plain.MaskTrails = false;
    TOrvoStackResult rn;
    ASSERT_TRUE(StackImages(nine, plain, rn, error));
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
        {
            // Only masked pixels can be compared, the others have ten values in one stack and nine
            // in the other. Ten and nine both fall into the sigma clip range, so the same method
            // runs on the same values and equality can be exact.
            if (r.Coverage[y][x] == 9)
            {
                ASSERT_EQ(r.Image[y][x], rn.Image[y][x]) << x << "," << y;
            }
        }
}

// With trail masking the files are stacked as whole frames: the same result as the loaded planes.
TEST(OrvoStackFitsFiles, TrailMaskingEqualsStackImagesOfTheLoadedPlanes)
{
    orvo::testing::TTempDir dir;
    std::vector<std::string> files;
    std::vector<TDoubleMatrix> planes;
    const std::vector<TDoubleMatrix> frames = TrailFrames(10, true);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        files.push_back(dir / ("t" + std::to_string(i) + ".fits"));
        WriteStackFrame(files.back(), frames[i], i % 2 == 1);
        framework::TFitsHeader h;
        TDoubleMatrix plane;
        // Loading the files again is needed here, since the 16-bit ones keep only whole numbers
        // and the rendered frames would not match them.
        framework::LoadFitsPlane(files.back(), plane, h);
        planes.push_back(std::move(plane));
    }
    TOrvoStackOptions o = DefaultStackOptions();
    o.MaskTrails = true;
    TOrvoStackResult fromFiles, fromPlanes;
    std::string error;
    ASSERT_TRUE(StackFitsFiles(files, o, fromFiles, error)) << error;
    ASSERT_TRUE(StackImages(planes, o, fromPlanes, error)) << error;
    EXPECT_EQ(fromFiles.Trails, 1);
    EXPECT_EQ(fromFiles.TrailCounts, fromPlanes.TrailCounts);
    ASSERT_EQ(fromFiles.Image.Size(), fromPlanes.Image.Size());
    EXPECT_EQ(std::memcmp(fromFiles.Image.Data(), fromPlanes.Image.Data(), fromFiles.Image.Size() * sizeof(double)), 0);
    EXPECT_TRUE(fromFiles.Coverage == fromPlanes.Coverage);
}

TEST(OrvoSaveFloatFits, LayoutAndErrors)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "one.fits";
    SaveFloatFits(name, Filled(1, 1, 2.5), {});
    std::string content;
    {
        std::ifstream in(name, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // One header block and one data block of 2880 bytes each; the single 4-byte pixel is padded to
    // a full block.
    ASSERT_EQ(content.size(), 5760u);
    std::string first = "SIMPLE  =                    T / OrvoStack (OrvoAnalyser)";
    first.resize(80, ' ');
    EXPECT_EQ(content.substr(0, 80), first);
    // Byte 240 is the start of the fourth card, as each takes 80 bytes. The number ends in column
    // 30 and 50 spaces fill the rest.
    EXPECT_EQ(content.substr(240, 80), "NAXIS1  =                    1" + std::string(50, ' '));
    // With no cards passed in, END is the sixth card, at 5 * 80 = 400.
    EXPECT_EQ(content.substr(400, 3), "END");
    // 2.5 is 1.25 * 2, as a 32-bit float 40200000 in hexadecimal, stored with the high byte first
    // as FITS asks. The length is given because the text contains zero bytes and would otherwise
    // end at the first one.
    EXPECT_EQ(content.substr(2880, 4), std::string("\x40\x20\x00\x00", 4));
    EXPECT_EQ(content.substr(2884), std::string(2876, '\0'));

    EXPECT_THROW(SaveFloatFits(dir / "missing/x.fits", Filled(2, 2, 0), {}), platform::EInOutError);
    std::filesystem::create_directory(dir / "locked");
    // Mode 0500 lets the owner read and enter the directory but not create files in it. This does
    // not hold back root, hence the test of the user id below.
    chmod((dir / "locked").c_str(), 0500);
    if (geteuid() != 0)
    {
        EXPECT_THROW(SaveFloatFits(dir / "locked/x.fits", Filled(2, 2, 0), {}), platform::EInOutError);
        // A failed save must not leave a file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "locked/x.fits"));
    }
}

TEST(OrvoSaveFloatFits, PeersReadWhatWeWrite)
{
    orvo::testing::TTempDir dir;
    TDoubleMatrix img(7, 5, 0.0);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 5; ++x)
            img[y][x] = y * 100 + x + 0.1;
    // A NaN and a very large negative number check that pixels go out as they are, without a blank
    // value or a scale.
    img[2][3] = kNaN;
    img[6][0] = -1e20;
    SaveFloatFits(dir / "plain.fits", img, {});
    // The cards are passed without padding, so the writer has to fill them to 80 characters. The
    // slash within the quotes belongs to the text and must not be taken for the start of a
    // comment.
    SaveFloatFits(dir / "cards.fits", img,
                  {"OBJECT  = 'mirror 250/1200'", "STACKN  =                   10 / frames", "HISTORY stacked"});
    // About 16.4 million pixels, 65.6 million bytes as floats, so the writer is also tried on data
    // of many blocks.
    TDoubleMatrix big(3520, 4656, 1000.0);
    big[0][0] = kNaN;
    SaveFloatFits(dir / "big.fits", big, {"EXPTIME =                  30."});
    // The whole files, data and padding included, as the writer has always made them.
    EXPECT_EQ(orvo::testing::FileDigest(dir / "plain.fits"), "bc74de4095ce7337");
    EXPECT_EQ(orvo::testing::FileDigest(dir / "cards.fits"), "4f333ad1449d9d41");

    for (const char* file : {"plain.fits", "cards.fits", "big.fits"})
    {
        const std::string out = testing::RunOracle("fits_peer_check.py", "verify '" + (dir / file) + "'");
        // The verifier's own summary line is looked for, so a warning fails the test as much as an
        // error does.
        EXPECT_NE(out.find("found 0 warning(s) and 0 error(s)"), std::string::npos) << file << ":\n" << out;
    }
    std::istringstream out(testing::RunOracle("fits_peer_check.py", "read '" + (dir / "cards.fits") + "'"));
    std::string line;
    // The oracle prints the two header values first and then one pixel per line, so these reads
    // have to come before the loop.
    std::getline(out, line);
    EXPECT_EQ(line, "OBJECT=mirror 250/1200");
    std::getline(out, line);
    EXPECT_EQ(line, "STACKN=10");
    // Pixels are expected row by row with x running fastest, row 0 first: the matrix is written
    // from the top without a flip.
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 5; ++x)
        {
            ASSERT_TRUE(std::getline(out, line)) << "astropy gave fewer pixels";
            // The file holds 32-bit floats, so the expected value takes the same way: 0.1 comes
            // back as about 0.1000000015, not as the double 0.1.
            const double expected = double(float(img[y][x]));
            if (std::isnan(expected))
                EXPECT_EQ(line, "nan");
            else
                EXPECT_EQ(std::strtod(line.c_str(), nullptr), expected) << x << "," << y;
        }
}

} // namespace
} // namespace suite
