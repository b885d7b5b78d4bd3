/*
 * Tests the validation of a fit mostly without running real fits. Small constructed observations
 * and a constructed base result go to the job builder, whose perturbed inputs are inspected, and
 * hand-made finished jobs go to the evaluation, whose checks, texts and verdict are compared
 * exactly. Other tests call the whole validation, with an early stop, with re-fits that all fail
 * or with an injected re-fit. The reliability grade and the capability texts are derived from
 * constructed layouts. Thread count and decimal separator are process-wide settings, so the tests
 * that change them also put them back.
 */
#include "ronchi/shared/RonchiValidation.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiUserText.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// Builds n flat 9 x 9 images with a full mask. The line normals are 0, 30, 60 ... degrees and the
// side of focus alternates, so img1 has z = -2.5 and img2 has z = 2.5. A flat image has a
// Laplacian noise of 0, which the expected check texts rely on.
TRonchiObservations Observations(int32_t n)
{
    TRonchiObservations obs;
    for (int32_t i = 0; i < n; ++i)
    {
        TRonchiObservation o;
        o.Name = "img" + std::to_string(i + 1);
        o.Image = TDoubleImage(9, 9, 0.5);
        o.Mask = TByteMask(9, 9, 1);
        o.Pupil = DefaultPupilGeometry(9);
        // Replaces the default radius of 4.32 for size 9 with a round 4, from which the pupil jobs
        // are checked.
        o.Pupil.Radius = 4;
        o.Grating.NormalAngle = 30.0 * i;
        o.Grating.Distance = i % 2 ? 2.5 : -2.5;
        o.Grating.LinesPerMm = 10;
        obs.push_back(std::move(o));
    }
    return obs;
}

// A converged result of five modes. Modes, Sigma and Fitted run in parallel by index; index 3, the
// (3, 1) mode, is not fitted and has value and sigma 0, so the tests can show that it takes no
// part in changes and totals. The structure of 0.1 and the correlation of 0.99 raise no warning or
// failure by themselves.
TRonchiFitResult Base(int32_t images)
{
    TRonchiFitResult r;
    r.Modes = {MakeRonchiMode(2, -2, 20), MakeRonchiMode(2, 2, -10), MakeRonchiMode(3, -1, 5), MakeRonchiMode(3, 1, 0),
               MakeRonchiMode(4, 0, 40)};
    r.Sigma = {1, 2, 1, 0, 3};
    r.Fitted = {true, true, true, false, true};
    r.Cost = 1.0;
    for (int32_t i = 0; i < images; ++i)
    {
        TRonchiImageFit f;
        f.Name = "img" + std::to_string(i + 1);
        f.Correlation = 0.99;
        // Printed as "6.0 lines" in the residual check. With this many lines the structure warning
        // starts at 0.16, with 2.5 lines at 0.19.
        f.PhaseRange = 6;
        f.Structure = 0.1;
        r.Images.push_back(f);
    }
    return r;
}

TEST(RonchiValidation, JobListAndPerturbations)
{
    // Four images with both tolerances 0 give 6 starts, 2 * (2 + 3 + 3) = 16 geometry jobs, 1 mode
    // count, 4 singles and 4 leave-one-out jobs, 31 together. A tolerance above 0 removes the
    // matching angle or z jobs, and a free position removes the z jobs, which leaves 2 * 5
    // geometry jobs for four images.
    struct TCase
    {
        int32_t Images;
        double AngleTol, PositionTol;
        bool PositionFree;
        size_t Jobs;
    };
    // Starts + 2 (2 + angle and z jobs of the images after the first) + mode count + singles
    // (2 images or more) + leave-one-out (3 or more).
    for (const TCase& c : {TCase{1, 0, 0, false, 6 + 4 + 1}, TCase{2, 0, 0, false, 6 + 2 * 4 + 1 + 2},
                           TCase{3, 0.5, 0, false, 6 + 2 * 4 + 1 + 3 + 3}, TCase{4, 0, 0, false, 31},
                           TCase{4, 0.5, 0.02, false, 6 + 4 + 1 + 4 + 4}, TCase{4, 0, 0, true, 6 + 2 * 5 + 1 + 8},
                           TCase{8, 0, 0, false, 6 + 2 * (2 + 2 * 7) + 1 + 8 + 8}})
    {
        SCOPED_TRACE(c.Images);
        TRonchiFitOptions fit = DefaultFitOptions();
        fit.AngleTol = c.AngleTol;
        fit.PositionTol = c.PositionTol;
        fit.PositionFree = c.PositionFree;
        const TRonchiObservations obs = Observations(c.Images);
        const auto jobs = ValidationJobs(obs, fit, Base(c.Images), DefaultValidationOptions());
        EXPECT_EQ(jobs.size(), c.Jobs);
    }
    TRonchiFitOptions fit = DefaultFitOptions();
    // Both tolerances are set to 0 so that angle and z jobs exist and the branches below are
    // reached.
    fit.AngleTol = 0;
    fit.PositionTol = 0;
    const TRonchiObservations obs = Observations(3);
    const auto jobs = ValidationJobs(obs, fit, Base(3), DefaultValidationOptions());
    using K = TRonchiValidationJob::TKind;
    for (const TRonchiValidationJob& j : jobs)
    {
        // All jobs but the random starts begin at the base solution with a single start, so their
        // change shows the effect of the perturbation and not of another minimum. Entry 4 is the
        // 40 nm of the (4, 0) mode.
        if (j.Kind != K::jkStart)
        {
            EXPECT_EQ(j.Options.ExtraStarts, 1);
            ASSERT_GE(j.Options.InitialModes.size(), 5u);
            EXPECT_EQ(j.Options.InitialModes[4], 40);
        }
        // A pupil job scales the radius in all images together, to 4.04 or 3.96.
        if (j.Kind == K::jkGeometry && j.Detail == "pupil")
        {
            for (const auto& o : j.Observations)
                EXPECT_DOUBLE_EQ(o.Pupil.Radius, 4 * (1 + 0.01 * j.Sign));
        }
        // An angle job turns one image and leaves the others as they are: index 1 with sign -1
        // gives 0, 29.5 and 60 degrees. The first image has no such job, being the reference for
        // the relative angles.
        if (j.Kind == K::jkGeometry && j.Detail == "angle")
        {
            for (size_t i = 0; i < 3; ++i)
                EXPECT_DOUBLE_EQ(j.Observations[i].Grating.NormalAngle,
                                 30.0 * double(i) + (int32_t(i) == j.Index ? 0.5 * j.Sign : 0.0));
        }
        // The z change is relative, so the side of focus is kept: 2.5 becomes 2.55 or 2.45, and
        // -2.5 becomes -2.55 or -2.45.
        if (j.Kind == K::jkGeometry && j.Detail == "z")
        {
            EXPECT_DOUBLE_EQ(j.Observations[size_t(j.Index)].Grating.Distance,
                             obs[size_t(j.Index)].Grating.Distance * (1 + 0.02 * j.Sign));
        }
        if (j.Kind == K::jkGeometry && j.Detail == "density")
        {
            EXPECT_DOUBLE_EQ(j.Observations[0].Grating.LinesPerMm, 10 * (1 + 0.01 * j.Sign));
        }
        // The five extra modes are appended after the existing ones. The base modes therefore keep
        // their indices, and the evaluation can compare them with the base one by one; the initial
        // values grow to ten to match.
        if (j.Kind == K::jkModeCount)
        {
            EXPECT_EQ(j.Options.ModeN, (TIntArray{2, 2, 3, 3, 4, 3, 3, 4, 4, 6}));
            EXPECT_EQ(j.Options.ModeM, (TIntArray{-2, 2, -1, 1, 0, 3, -3, 2, -2, 0}));
            EXPECT_EQ(j.Options.InitialModes.size(), 10u);
        }
        if (j.Kind == K::jkSingle)
        {
            EXPECT_EQ(j.Observations.size(), 1u);
        }
        // Two of the three images remain and the one at Index is missing, recognised by its name.
        if (j.Kind == K::jkLeaveOut)
        {
            ASSERT_EQ(j.Observations.size(), 2u);
            for (const auto& o : j.Observations)
                EXPECT_NE(o.Name, obs[size_t(j.Index)].Name);
        }
        // Seed and starting point depend on the index alone, so a start is reproducible whichever
        // thread runs it. Index 2 gives seed 5194, and a random number of 0.75 gives an initial
        // mode of 300 * 0.25 = 75 nm.
        if (j.Kind == K::jkStart)
        {
            EXPECT_EQ(j.Options.RandomSeed, 97 * j.Index + 5000);
            EXPECT_EQ(j.Options.StartSpread, 300);
            TDoubleVector u;
            RandomVector(u, j.Index + 777, 5);
            for (size_t i = 0; i < 5; ++i)
                EXPECT_DOUBLE_EQ(j.Options.InitialModes[i], 300 * (u[i] - 0.5));
        }
    }
    // A mode list that already holds the extra modes: no mode-count job.
    fit.ModeN = {3, 3, 4, 4, 6};
    // These five are exactly the modes the job would add, so nothing is left to test with it.
    fit.ModeM = {3, -3, 2, -2, 0};
    for (const auto& j : ValidationJobs(obs, fit, Base(3), DefaultValidationOptions()))
        EXPECT_NE(j.Kind, K::jkModeCount);
}

TEST(RonchiValidation, NoiseAndWavefrontDifference)
{
    // A checkerboard of +-a: every pixel is 2a from the mean of its neighbours.
    TRonchiObservation o;
    o.Image = TDoubleImage(12, 12, 0.0);
    o.Mask = TByteMask(12, 12, 1);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x)
            o.Image[y][x] = (x + y) % 2 ? 0.01 : -0.01;
    // The factor 1.4826 turns a median absolute deviation into a standard deviation. The divisor
    // is sqrt(1 + 4 / 16), because a pixel minus the mean of its four neighbours is noisier than
    // the pixel alone. The result here is about 0.0265.
    EXPECT_NEAR(LaplacianNoise(o), 0.02 * 1.4826 / 1.118033988749895, 1e-15);
    // With no pixel in the mask the noise is exactly 0 and not NaN from an empty set.
    o.Mask = TByteMask(12, 12, 0);
    EXPECT_EQ(LaplacianNoise(o), 0);
    // A unit-RMS term of 30 nm differs from nothing by close to 30 nm on the sampled disc; equal
    // lists by 0.
    const TRonchiModes a = {MakeRonchiMode(2, 2, 30)};
    // The disc is sampled on a grid, so the RMS of the term is not exactly 1; the tolerance of 0.6
    // allows 2 % for this.
    EXPECT_NEAR(WavefrontDifference(a, {}), 30, 0.6);
    EXPECT_NEAR(WavefrontDifference(a, a), 0, 1e-9);
}

// numpy computes both measures independently (validation_oracle.py) on a seeded noisy image
// with holes in its mask and on mode lists of several orders, odd and even angular terms.
double Oracle(const std::string& measure, const std::string& input)
{
    // The directory must live until the tool has read the file, so it is a local of this function
    // and is not handed in as a finished path.
    const orvo::testing::TTempDir dir;
    orvo::testing::WriteTextFile(dir.Path() + "input.txt", input);
    const auto r = orvo::testing::RunTool({"/usr/bin/python3",
                                           orvo::testing::SourcePath("ronchi/shared/tests/validation_oracle.py"),
                                           measure, dir.Path() + "input.txt"});
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns double.
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // Output that does not begin with a number gives 0. The callers require a positive value of
    // their own, so the comparison then fails.
    return std::strtod(r.Output.c_str(), nullptr);
}

TEST(RonchiValidation, NoiseAndDifferenceAgainstNumpy)
{
    // Width and height differ, so swapped rows and columns cannot go unnoticed.
    const int32_t w = 23, h = 17;
    TRonchiObservation o;
    o.Image = TDoubleImage(h, w, 0.0);
    o.Mask = TByteMask(h, w, 0);
    uint32_t state = 12345;
    // A generator written out here gives the same picture with any standard library. The unsigned
    // product wraps modulo 2^32 by definition, and the upper 24 bits are scaled to [0, 1).
    auto uniform = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    // The input holds width and height, then the pixels row by row, then the mask in the same
    // order.
    std::string input = std::to_string(w) + " " + std::to_string(h) + "\n";
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            o.Image[y][x] = 0.5 + 0.3 * std::sin(0.7 * x + 0.2 * y) + 0.05 * (uniform() - 0.5);
            char text[40];
            // 17 significant digits restore a double exactly, so both sides compute from identical
            // pixels and the tolerance can be as tight as 1e-12.
            std::snprintf(text, sizeof(text), "%.17g ", o.Image[y][x]);
            input += text;
        }
    // The mask has its own loop after the image because both draw from one generator; merging the
    // loops would change the order of the draws and so the picture.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // The disc reaches the top and bottom rows, 8 pixels from the centre, but not columns
            // 0 to 2 and 20 to 22, so image borders and mask borders both occur. About one pixel
            // in ten inside the disc becomes a hole. Outside the disc the && skips the draw, so
            // the order of the two conditions belongs to the sequence too.
            o.Mask[y][x] = std::hypot(x - 11.0, y - 8.0) <= 8.5 && uniform() > 0.1 ? 1 : 0;
            input += o.Mask[y][x] ? "1 " : "0 ";
        }
    const double noise = LaplacianNoise(o);
    EXPECT_GT(noise, 0);
    EXPECT_NEAR(noise, Oracle("laplace", input), 1e-12 * noise);

    // The lists share (3, 1) and (4, 0) and otherwise differ, so modes present on one side alone
    // are covered as well as true differences.
    const TRonchiModes a = {MakeRonchiMode(2, 0, 12), MakeRonchiMode(2, -2, 20), MakeRonchiMode(3, 1, -7),
                            MakeRonchiMode(3, -3, 9), MakeRonchiMode(4, 0, 40),  MakeRonchiMode(6, 0, -3)};
    const TRonchiModes b = {MakeRonchiMode(2, 2, 5), MakeRonchiMode(3, 1, 2), MakeRonchiMode(4, 0, 35),
                            MakeRonchiMode(5, -1, 4)};
    // The oracle gets the difference as one list: the modes of a, then those of b with the sign
    // turned. The shared (3, 1) appears as -7 and -2, together -9. Six decimals from to_string are
    // exact for these whole numbers.
    std::string modes;
    for (const TRonchiMode& m : a)
        modes += std::to_string(m.N) + " " + std::to_string(m.M) + " " + std::to_string(m.Value) + "\n";
    for (const TRonchiMode& m : b)
        modes += std::to_string(m.N) + " " + std::to_string(m.M) + " " + std::to_string(-m.Value) + "\n";
    const double difference = WavefrontDifference(a, b);
    // A lower bound keeps the relative tolerance below meaningful: a difference near 0 would say
    // little about the modes.
    EXPECT_GT(difference, 10);
    EXPECT_NEAR(difference, Oracle("wavefront", modes), 1e-9 * difference);
}

TEST(RonchiValidation, StatusTexts)
{
    // The flags are set one after another on the same check to show their precedence: not
    // evaluated comes first, and Warning outranks Passed.
    TRonchiCheck c;
    EXPECT_EQ(CheckStatusText(c), "n/a");
    c.Evaluated = true;
    EXPECT_EQ(CheckStatusText(c), "FAILED");
    c.Passed = true;
    EXPECT_EQ(CheckStatusText(c), "ok");
    c.Warning = true;
    EXPECT_EQ(CheckStatusText(c), "WARNING");

    // A result with neither Ok nor Warning counts as failed. The failed and none results are
    // equal; what separates their texts is the Validated flag.
    TRonchiValidationResult ok, warn, failed, none;
    ok.Ok = true;
    warn.Warning = true;
    struct TCase
    {
        // False means that no validation was run, and V is then not used for the verdict.
        bool Validated;
        const TRonchiValidationResult* V;
        // The number of observations handed to the caveat. One image adds the sentences on the
        // missing astigmatism and the unverified sign.
        int32_t Images;
        const char* Status;
        const char* Caveat;
    };
    const TCase cases[] = {
        {true, &ok, 2, "reliable (all validation checks passed)", ""},
        {true, &warn, 2, "coefficients valid, absolute RMS / PV / Strehl underestimated (validation warning)",
         "The measured coefficients are valid, but the absolute RMS / PV / Strehl are underestimated (validation "
         "warning: structure above the fitted modes). Use the exported wavefront as an orientation only."},
        {true, &failed, 3, "orientation only - not reliable (validation failed)",
         "The result is orientation only - not reliable (validation failed). Use the exported wavefront as an "
         "orientation only."},
        {false, &none, 1, "not validated - orientation only",
         "The result comes from a single Ronchigram: the astigmatism is not measured (0 in the exported map), the sign "
         "of the aberrations follows the entered side of focus and is not verified, RMS / PV / Strehl may be "
         "underestimated. The result is not validated - orientation only. Use the exported wavefront as an "
         "orientation only."},
    };
    for (const TCase& t : cases)
    {
        EXPECT_EQ(ResultStatusText(t.Validated, *t.V), t.Status);
        EXPECT_EQ(RonchiCaveatText(Observations(t.Images), t.Validated, *t.V), t.Caveat);
    }
    // The second flag does not lift the result: without a validation the state stays "not
    // validated".
    EXPECT_EQ(ValidationStateText(false, true), "not validated - orientation only");
}

TEST(RonchiValidation, VerdictOfConstructedJobs)
{
    // One image and no re-fit that succeeded: "single images" n/a, "image set" failed.
    const TRonchiObservations one = Observations(1);
    // The job list is empty here, so the verdict rests on the image count and on the figures of
    // the base result.
    TRonchiValidationResult v;
    EvaluateValidation(one, Base(1), DefaultValidationOptions(), {}, v);
    ASSERT_EQ(v.Checks.size(), 6u);
    EXPECT_EQ(v.Checks[3].Name, "single images");
    EXPECT_EQ(CheckStatusText(v.Checks[3]), "n/a");
    EXPECT_EQ(v.Checks[5].Name, "image set");
    EXPECT_EQ(CheckStatusText(v.Checks[5]), "FAILED");
    EXPECT_FALSE(v.Ok);
    EXPECT_EQ(v.Summary.rfind("1 check(s) failed (image set): orientation result only", 0), 0u) << v.Summary;

    // Three images: a residual structure between the warning and the failure limit warns; a
    // leave-one-out re-fit that failed fails its check.
    const TRonchiObservations three = Observations(3);
    TRonchiFitResult base = Base(3);
    // With 6 lines the structure warns above 0.16 and fails above 0.35, so 0.2 lies between the
    // two.
    base.Images[1].Structure = 0.2;
    TRonchiValidationResult w;
    std::vector<TRonchiValidationJob> jobs;
    // Each leave-one-out result repeats the base modes, so no image deviates and the residual
    // warning stays the one finding. Base(2) fits because two images remain.
    for (int32_t i = 0; i < 3; ++i)
    {
        TRonchiValidationJob j;
        j.Kind = TRonchiValidationJob::TKind::jkLeaveOut;
        j.Index = i;
        j.Ok = true;
        j.Result = Base(2);
        jobs.push_back(std::move(j));
    }
    EvaluateValidation(three, base, DefaultValidationOptions(), jobs, w);
    EXPECT_TRUE(w.Warning);
    EXPECT_FALSE(w.Ok);
    EXPECT_EQ(w.Summary.rfind("1 check(s) with a warning (residual): the wavefront has structure", 0), 0u) << w.Summary;
    // The job stays in the list with Ok cleared: a re-fit that ran and failed counts against the
    // set, unlike one that was never made.
    jobs[2].Ok = false;
    TRonchiValidationResult f;
    EvaluateValidation(three, base, DefaultValidationOptions(), jobs, f);
    EXPECT_TRUE(CheckFailed(f, "leave-one-out"));
    EXPECT_NE(f.Checks.back().Text.find(" without img3: fit failed;"), std::string::npos);
    // A re-fit 20 nm off in one mode (beyond 3 sigma and the limit) while the others agree: that
    // image deviates.
    jobs[2].Ok = true;
    // Without img2 the mode moves from 40 to 60 nm. That is beyond 3 sigma = 9 nm, and the other
    // two subsets do not move at all, so the blame falls on the image left out.
    jobs[1].Result.Modes[4].Value = 60;
    TRonchiValidationResult d;
    EvaluateValidation(three, base, DefaultValidationOptions(), jobs, d);
    EXPECT_EQ(d.DeviatingImage, "img2");
    EXPECT_EQ(ValidationAdvice(true, d),
              "CHECK: image img2 deviates from the others - check its side of focus, grating distance z and grating "
              "turn.");
    // Totals: the base sigma with the systematic change (none here) for measured modes.
    EXPECT_EQ(d.TotalNm, (TDoubleVector{1, 2, 1, 0, 3}));

    // A re-fit whose cost is NaN counts neither as a lower cost nor in the spread.
    std::vector<TRonchiValidationJob> starts(2);
    for (int32_t k = 0; k < 2; ++k)
    {
        starts[size_t(k)].Kind = TRonchiValidationJob::TKind::jkStart;
        starts[size_t(k)].Index = k;
        starts[size_t(k)].Ok = true;
        starts[size_t(k)].Result = Base(3);
    }
    // NaN compares false with everything, so a test for "cost too high" would let this start
    // through; it must be excluded explicitly.
    starts[0].Result.Cost = std::nan("");
    // 480 nm away from the base, so the spread would be huge if this start were counted. The
    // second start equals the base and gives the expected 0.
    starts[0].Result.Modes[0].Value = 500;
    TRonchiValidationResult n;
    EvaluateValidation(three, Base(3), DefaultValidationOptions(), starts, n);
    ASSERT_FALSE(n.Checks.empty());
    EXPECT_EQ(n.Checks[0].Name, "multi-start");
    EXPECT_FALSE(CheckFailed(n, "multi-start")) << n.Checks[0].Text;
    EXPECT_NEAR(n.Checks[0].Value, 0, 1e-9);
}

TEST(RonchiValidation, NoModesAndStop)
{
    TRonchiValidationResult v;
    // A leftover text shows that the result is cleared even when the call returns at once because
    // the base has no modes.
    v.Summary = "old";
    EXPECT_FALSE(
        ValidateRonchiFit(Observations(2), DefaultFitOptions(), TRonchiFitResult{}, DefaultValidationOptions(), v));
    EXPECT_TRUE(v.Summary.empty());
    EXPECT_TRUE(v.Checks.empty());
    TRonchiProgress progress;
    // The stop is requested before the call, so no re-fit needs to finish. The base has modes this
    // time, which takes the call past the first refusal, and the summary names the stop instead of
    // staying empty.
    progress.RequestStop();
    TRonchiFitOptions fit = DefaultFitOptions();
    fit.Progress = &progress;
    EXPECT_FALSE(ValidateRonchiFit(Observations(2), fit, Base(2), DefaultValidationOptions(), v));
    EXPECT_EQ(v.Summary, "Validation stopped by the user.");
    EXPECT_TRUE(v.Checks.empty());
}

// The grade and its texts over constructed layouts and validations.
TEST(RonchiReliability, GradesAndTexts)
{
    // Fills the flags and the per-group counts of a layout, the groups being 90 degrees apart.
    // Four images in two groups, consistent, give 1 before and 1 behind in both; three images in
    // two groups, inconsistent, give 1 and 1 in the first group and 1 and 0 in the second. With
    // one side only, all images are before focus.
    auto layout = [](int32_t images, int32_t groups, bool bothInGroup, bool oneSide, bool consistent)
    {
        TRonchiSetLayout l;
        l.ImageCount = images;
        l.GroupCount = groups;
        l.BothSidesInGroup = bothInGroup;
        l.OneSideOnly = oneSide;
        l.SidesConsistent = consistent;
        for (int32_t g = 0; g < groups; ++g)
        {
            l.GroupNormal.push_back(90.0 * g);
            l.GroupBefore.push_back(oneSide ? images / groups : 1);
            l.GroupBehind.push_back(oneSide ? 0 : (consistent ? 1 : (g == 0 ? 1 : 0)));
        }
        return l;
    };
    TRonchiValidationResult passed;
    passed.Ok = true;
    passed.Summary = "All checks passed: the measured coefficients are determined by the images.";
    TRonchiValidationResult warned;
    warned.Warning = true;
    warned.Summary = "1 check(s) with a warning (residual): x.";
    TRonchiValidationResult failedOne;
    failedOne.Summary = "1 check(s) failed (image set): y.";
    // The text for one image depends on this failed "image set" check being present in the result,
    // not just on its summary.
    AddValidationCheck(failedOne, "image set", false, "", true, 1, 2);
    const TRonchiValidationResult none;
    // Taken from the function itself, so the case below pins where the advice appears in the grade
    // text and not its wording.
    const std::string note = ValidationAdvice(true, warned);
    struct TCase
    {
        const char* Name;
        TRonchiSetLayout Layout;
        bool Validated;
        const TRonchiValidationResult* V;
        TRonchiReliability Grade;
        std::string Text;
    };
    // The grade is the lower of what the set allows and what the validation supports. The balanced
    // four reach HIGH when passed, but LIMITED when not validated or with a warning; a passed
    // validation cannot lift one line direction above LIMITED.
    const TCase cases[] = {
        {"one image", layout(1, 1, false, true, true), true, &failedOne, TRonchiReliability::rlLow,
         "LOW - one Ronchigram measures one component of the wavefront slope only; no second image to check the "
         "result against"},
        {"balanced four, passed", layout(4, 2, true, false, true), true, &passed, TRonchiReliability::rlHigh,
         "HIGH - two line directions, balanced sides of focus, validation incl. leave-one-out passed"},
        {"balanced four, not validated", layout(4, 2, true, false, true), false, &none, TRonchiReliability::rlLimited,
         "LIMITED - not validated (the set allows HIGH after a passed validation)"},
        {"two on one side, passed", layout(2, 2, false, true, true), true, &passed, TRonchiReliability::rlNormal,
         "NORMAL - two line directions, validation passed"},
        {"residual warning", layout(4, 2, true, false, true), true, &warned, TRonchiReliability::rlLimited,
         "LIMITED - validation warning: 1 check(s) with a warning (residual): x. " + note},
        {"one direction, passed", layout(3, 1, true, false, false), true, &passed, TRonchiReliability::rlLimited,
         "LIMITED - one line direction - the astigmatism is not fully measurable"},
        {"unbalanced, passed", layout(3, 2, true, false, false), true, &passed, TRonchiReliability::rlNormal,
         "NORMAL - unbalanced sides of focus - sensitive to the pupil scale and grating density"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TRonchiFitResult r = Base(c.Layout.ImageCount);
        // Base leaves the (3, 1) mode unfitted. All modes are marked as fitted so that the grade
        // depends on layout and validation alone.
        r.Fitted = {true, true, true, true, true};
        r.Layout = c.Layout;
        EXPECT_EQ(ResultReliability(r, c.Validated, *c.V), c.Grade);
        EXPECT_EQ(ReliabilityText(r, c.Validated, *c.V), c.Text);
    }
    // The WARNING line.
    TRonchiFitResult r = Base(4);
    r.Fitted = {true, true, true, true, true};
    r.Layout = layout(4, 2, true, false, true);
    // The number of observations decides here: the single-image line appears although the layout
    // in r describes a balanced set of four.
    EXPECT_EQ(
        RonchiReliabilityLine(Observations(1), r, true, passed),
        "SINGLE RONCHIGRAM - astigmatism not measured, sign not verified, RMS / PV / Strehl may be underestimated");
    // A HIGH grade needs no warning line, so the text is empty.
    EXPECT_EQ(RonchiReliabilityLine(Observations(4), r, true, passed), "");
    EXPECT_EQ(RonchiReliabilityLine(Observations(4), r, false, none),
              "Reliability LIMITED - see CONFIGURATION AND LIMITATIONS");
    // An undetermined astigmatism keeps a HIGH set at NORMAL; a pupil mismatch at LIMITED.
    r.Fitted[1] = false;
    // Index 1 is the (2, 2) mode. One of the two astigmatism modes missing is enough to count as
    // undetermined.
    EXPECT_TRUE(AstigmatismUndetermined(r));
    EXPECT_EQ(SetAllowedGrade(r), TRonchiReliability::rlNormal);
    // A free position gives the reason for the missing mode, and the grade text then names z from
    // the line count and asks for the measured distance.
    r.PositionFree = true;
    EXPECT_EQ(ReliabilityText(r, true, passed),
              "NORMAL - the set allows HIGH, but the astigmatism is not fully determined (grating distance z from the "
              "line count - enter z)");
    EXPECT_EQ(ModeMeasurabilityText(r, 1), "not determined (z from the line count) - set to 0");
    EXPECT_EQ(ModeMeasurabilityText(r, 0), "measured");
    // The stronger limit wins: the astigmatism alone would allow NORMAL, the mismatch allows
    // LIMITED.
    r.PupilRadiusMismatch = true;
    EXPECT_EQ(SetAllowedGrade(r), TRonchiReliability::rlLimited);

    // A side without images is left out of the text instead of being printed as 0.
    EXPECT_EQ(SidesText(2, 1), "2 before, 1 behind focus");
    EXPECT_EQ(SidesText(0, 3), "3 behind focus");
    EXPECT_EQ(ConfigurationText(layout(1, 1, false, true, true)), "single Ronchigram");
    EXPECT_EQ(ConfigurationText(layout(3, 1, true, false, false)),
              "one line direction, images before and behind focus");
    EXPECT_EQ(ConfigurationText(layout(2, 2, false, true, true)), "2 line directions, all images on one side of focus");
    EXPECT_EQ(ConfigurationText(layout(4, 2, true, false, true)),
              "2 line directions, every direction before and behind focus (balanced)");
    EXPECT_EQ(ConfigurationText(layout(3, 2, true, false, false)), "2 line directions, sides of focus unbalanced");
}

TEST(RonchiReliability, CapabilityLines)
{
    // Two directions: 0 deg before and behind, 90 deg only behind focus; validated, passed.
    TRonchiFitResult r = Base(3);
    r.Fitted = {true, true, true, true, true};
    r.Layout.ImageCount = 3;
    r.Layout.GroupCount = 2;
    // The three group lists run in parallel: 0 degrees has 1 before and 1 behind, 90 degrees has 0
    // before and 1 behind. The empty place is what the recommendation at the end asks for.
    r.Layout.GroupNormal = {0, 90};
    r.Layout.GroupBefore = {1, 0};
    r.Layout.GroupBehind = {1, 1};
    // Images on both sides in one direction are enough to verify the relative sides, although the
    // set as a whole is unbalanced.
    r.Layout.BothSidesInGroup = true;
    TRonchiValidationResult passed;
    passed.Ok = true;
    std::vector<std::string> lines;
    WriteCapabilities(Observations(3), r, true, passed, lines);
    const std::vector<std::string> expected = {
        "Image set: 3 image(s), 2 line direction(s): line normal 0.0 deg - 1 before, 1 behind focus; line normal 90.0 "
        "deg - 1 behind focus",
        "Configuration: 2 line directions, sides of focus unbalanced",
        "Sign of the aberrations: images before and behind focus - the relative sides are verified by the fit.",
        "Consistency check: single images and leave-one-out (every image left out once).",
        "Unbalanced sides of focus: an error of the pupil radius or of the grating density shifts the images before "
        "and behind focus in opposite senses and biases the astigmatism (see \"geometry sensitivity\"). Recommended: "
        "add line normal 90 deg before focus.",
    };
    // The whole list is compared, so a surplus line or another order fails too.
    EXPECT_EQ(lines, expected);

    // One image, an unmeasurable astigmatism, z from the line count, a pupil warning, not validated.
    TRonchiFitResult s = Base(1);
    s.Fitted = {true, false, true, true, true};
    s.Unmeasurable = {false, true, false, false, false};
    s.PositionFree = true;
    // A text that is not empty is what brings in the "PUPIL CHECK" line.
    s.PupilWarning = "the pupil radii differ by 3 %.";
    s.Layout.ImageCount = 1;
    s.Layout.GroupCount = 1;
    s.Layout.GroupNormal = {10};
    s.Layout.GroupBefore = {1};
    s.Layout.GroupBehind = {0};
    s.Layout.OneSideOnly = true;
    s.Layout.SidesConsistent = true;
    // The list is reused, so the lines of the first result must go before the count is taken.
    lines.clear();
    WriteCapabilities(Observations(1), s, false, TRonchiValidationResult{}, lines);
    // The full list holds 11 lines, and those that depend on the flags set above are compared. The
    // assertion also guards the indices up to 10.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], "Astigmatism 0 deg: not measurable with this set - with one line direction on one side of "
                        "focus the astigmatism cannot be separated from the grating distance z and the grating "
                        "rotation (set to 0).");
    EXPECT_EQ(lines[4],
              "Grating distance z from the line count (free z for every image): z cannot be separated from the "
              "astigmatism along the grating lines - the astigmatism has a larger uncertainty. Recommended: enter the "
              "measured grating distance z of every image.");
    EXPECT_EQ(lines[5], "PUPIL CHECK: the pupil radii differ by 3 %.");
    EXPECT_EQ(
        lines[6],
        "RMS, PV and Strehl contain the measured modes only - without the astigmatism they may be UNDERESTIMATED.");
    EXPECT_EQ(lines[8], "Consistency check: not possible (one image).");
    EXPECT_EQ(lines[9], "Recommended: add an image with the grating turned by 90 deg to measure the astigmatism.");
    EXPECT_EQ(lines[10], "Recommended: an image on the other side of focus verifies the sign of the aberrations.");
}

} // namespace
} // namespace ronchi

namespace ronchi
{

// The user's separator goes into the f, g and e numbers only: not into integers, texts or the
// pattern's own full stops.
TEST(RonchiUserText, NumbersTakeTheUserSeparator)
{
    struct TCase
    {
        char Separator;
        std::string Expected;
    };
    // The arguments are taken in order. The full stop in "img1.png" and the one that ends the
    // sentence stay under both separators. The value 2.5e-5 is written as 0.000025, where printf
    // with %.3g would switch to an exponent.
    for (const TCase& c : std::vector<TCase>{{'.', "img1.png: 3 lines, 1.50 mm, 0.1235 (limit 0.000025), 7 %."},
                                             {',', "img1.png: 3 lines, 1,50 mm, 0,1235 (limit 0,000025), 7 %."}})
        EXPECT_EQ(UserFormat("%s: %d lines, %.2f mm, %.4g (limit %.3g), %.0f %%.",
                             {"img1.png", 3, 1.5, 0.123456, 2.5e-5, 7.0}, c.Separator),
                  c.Expected);
    // An index before the colon picks the argument, counted from 0, so a text can use its
    // arguments in another order.
    EXPECT_EQ(UserFormat("%1:.1f %0:s", {"deg", 90.0}, ','), "90,0 deg");

    // The grade texts take the injected separator.
    TRonchiFitResult r = Base(1);
    r.Layout.ImageCount = 1;
    r.Layout.GroupCount = 1;
    r.Layout.GroupNormal = {22.5};
    r.Layout.GroupBefore = {1};
    r.Layout.GroupBehind = {0};
    std::vector<std::string> lines;
    platform::SetUserDecimalSeparator(',');
    WriteCapabilities(Observations(1), r, false, TRonchiValidationResult{}, lines);
    // Reset before the assertions: ASSERT_FALSE leaves the test when it fails, and the comma would
    // then stay set for the tests that follow.
    platform::SetUserDecimalSeparator('\0');
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("line normal 22,5 deg"), std::string::npos) << lines[0];

    // A real comma locale, where the machine can build one.
    orvo::testing::TCommaLocale comma;
    // No separator is passed here, so the comma must come from the active locale. A machine
    // without such a locale prints a note and does not fail.
    if (comma.Active())
        EXPECT_EQ(UserFormat("%.5g nm", {12.25}), "12,25 nm");
    else
        std::printf("no comma locale on this machine: the locale case is skipped\n");
}

// Re-fits that all fail (a grating distance of 0 in every image): every check skips them but
// "leave-one-out", which fails with each image's " without …: fit failed;".
TEST(RonchiValidation, EveryRefitFails)
{
    // The base result is still a good one; it is the re-fits made from these observations that
    // cannot succeed.
    TRonchiObservations obs = Observations(3);
    for (TRonchiObservation& o : obs)
        o.Grating.Distance = 0;
    TRonchiValidationResult v;
    // The call returns true although no re-fit succeeded: the return value says that the
    // validation ran to its end, and the verdict is in the checks.
    ASSERT_TRUE(ValidateRonchiFit(obs, DefaultFitOptions(), Base(3), DefaultValidationOptions(), v));
    ASSERT_EQ(v.Checks.size(), 6u);
    for (const TRonchiCheck& c : v.Checks)
    {
        if (c.Name == "leave-one-out")
        {
            EXPECT_EQ(CheckStatusText(c), "FAILED");
            EXPECT_NE(c.Text.find("without img1: fit failed; without img2: fit failed; without img3: fit failed;"),
                      std::string::npos)
                << c.Text;
        }
        else
        {
            // With no usable re-fit a check has nothing that speaks against the result and reports
            // "ok", not "n/a".
            EXPECT_EQ(CheckStatusText(c), "ok") << c.Name;
            // The single fit of img2 failed, so its correlation must not appear in the text as if
            // it had been measured.
            EXPECT_EQ(c.Text.find("img2: alone"), std::string::npos) << c.Name << ": " << c.Text;
        }
    }
    EXPECT_EQ(v.Summary.rfind("1 check(s) failed (leave-one-out)", 0), 0u) << v.Summary;
}

} // namespace ronchi

namespace ronchi
{
namespace
{

// A fault raised in one re-fit ends the validation with its message, threaded after every other
// re-fit has ended and serially at once; the validation stays empty.
TEST(RonchiValidation, FaultInOneRefit)
{
    for (const char* threads : {"1", "4"})
    {
        SCOPED_TRACE(threads);
        // The counters are atomic because the re-fits may run on several threads at once. Calls
        // counts the re-fits begun, running those in progress and ended those that returned
        // normally.
        std::atomic<int32_t> calls{0}, running{0}, ended{0};
        TRonchiValidationOptions options = DefaultValidationOptions();
        // Replaces the real fit, so the test controls which re-fit fails. The lambda refers to
        // locals of this loop, so no re-fit may still run when they go out of scope.
        options.Refit =
            [&](const TRonchiObservations&, const TRonchiFitOptions&, TRonchiFitResult& result, std::string&)
        {
            ++running;
            // The number is taken from the increment itself. Reading the counter afterwards could
            // show 3 to two threads or to none, and the fault would not be raised exactly once.
            const int32_t call = ++calls;
            if (call == 3)
            {
                // The throw skips the decrement further down, so it is done here; otherwise the
                // check for running re-fits would never see 0.
                --running;
                throw platform::Exception("injected fault in a re-fit");
            }
            result = Base(3);
            --running;
            ++ended;
            return true;
        };
        TRonchiProgress progress;
        TRonchiFitOptions fit = DefaultFitOptions();
        fit.Progress = &progress;
        // The expected count comes from the job builder with the same inputs, so the test holds
        // when the job list changes.
        const size_t jobs = ValidationJobs(Observations(3), fit, Base(3), options).size();
        std::string message;
        TRonchiValidationResult v;
        {
            orvo::testing::TScopedEnv env("RONCHI_THREADS", threads);
            // The thread count is read again only after a reset, so the reset must follow the
            // change of the environment variable. The second reset comes after this block, when
            // the old environment is back, so that later tests do not keep this count.
            ResetRonchiThreadCount();
            try
            {
                ValidateRonchiFit(Observations(3), fit, Base(3), options, v);
            }
            catch (const platform::Exception& e)
            {
                message = e.what();
            }
            // The exception must not leave the call while workers are still busy, since they use
            // the counters and the lambda of this test.
            EXPECT_EQ(running.load(), 0);
        }
        ResetRonchiThreadCount();
        EXPECT_EQ(message, "injected fault in a re-fit");
        EXPECT_TRUE(v.Checks.empty());
        // On one thread the third call throws and no further one begins. On four threads the
        // others are completed, so all jobs but the faulty one have ended.
        if (std::string(threads) == "1")
            EXPECT_EQ(calls.load(), 3);
        else
            EXPECT_EQ(size_t(ended.load()), jobs - 1);
    }
}

} // namespace
} // namespace ronchi

namespace ronchi
{
namespace
{

// Every check's text with its numbers, on constructed re-fits of three images: a start with a
// lower cost and other modes, a marginal start, geometry changes (one beyond the limit, one in a
// mode that is not measured), trefoil from the mode-count re-fit, two images that fit better
// alone, a residual structure above the few-lines warning limit, and the leave-one-out re-fits.
TEST(RonchiValidation, EveryCheckTextWithItsNumbers)
{
    using K = TRonchiValidationJob::TKind;
    const TRonchiObservations obs = Observations(3);
    TRonchiFitResult base = Base(3);
    base.Cost = 0.0123456789;
    for (TRonchiImageFit& im : base.Images)
    {
        im.Residual = 0.05;
        im.ProfileResidual = 0.04;
        im.NoiseAlongLines = 0.03;
        im.Modulation = 0.6;
    }
    // With 2.5 lines the warning limit is 0.19, and 0.2 / 0.19 = 1.05 becomes the value of the
    // check. The other two images stay at 0.1 against 0.16.
    base.Images[1].Structure = 0.2;
    base.Images[1].PhaseRange = 2.5;
    std::vector<TRonchiValidationJob> jobs;
    // Appends a re-fit that succeeded. The index counts images from 0, so 1 appears in the texts
    // as img2; jobs that concern no single image have -1.
    auto add = [&](K kind, int32_t index, int32_t sign, const char* detail, TRonchiFitResult result)
    {
        TRonchiValidationJob j;
        j.Kind = kind;
        j.Index = index;
        j.Sign = sign;
        j.Detail = detail;
        j.Ok = true;
        j.Result = std::move(result);
        jobs.push_back(std::move(j));
    };
    // A copy of the base modes with one mode shifted. The starts set a cost of their own, and the
    // other re-fits leave it at 1.0.
    auto changed = [&](size_t mode, double by, double cost = 1.0)
    {
        TRonchiFitResult r = Base(3);
        r.Cost = cost;
        r.Modes[mode].Value += by;
        return r;
    };
    // About 9 % below the cost of the base and 30 nm away, a better solution that the base fit
    // missed, so the check fails.
    add(K::jkStart, 1, 0, "", changed(0, 30, 0.0112345678));
    // The cost is 0.05 % lower with the same modes, below the 0.1 % threshold, so this start is
    // mentioned as marginal and not as a local minimum.
    add(K::jkStart, 2, 0, "", changed(0, 0, 0.0123456789 * 0.9995));
    TRonchiFitResult pupil = changed(0, 2.34);
    pupil.Modes[3].Value += 50; // not measured in the base: no change
    add(K::jkGeometry, -1, 1, "pupil", pupil);
    add(K::jkGeometry, -1, -1, "pupil", changed(4, 12));
    add(K::jkGeometry, 1, 1, "angle", changed(2, 0.36));
    // The change is reported by its size: -1.26 nm becomes "1.3 nm" for img3.
    add(K::jkGeometry, 2, 1, "z", changed(1, -1.26));
    add(K::jkGeometry, -1, 1, "density", changed(0, 0));
    // The first five modes equal the base, so the check reports a change of 0. Of the three added
    // ones the trefoil pair is marked as fitted and listed with its values; (6, 0) is not fitted
    // and its 3 nm do not appear in the text.
    TRonchiFitResult more = Base(3);
    more.Modes.push_back(MakeRonchiMode(3, 3, 12.34));
    more.Modes.push_back(MakeRonchiMode(3, -3, -7.06));
    more.Modes.push_back(MakeRonchiMode(6, 0, 3));
    more.Fitted.insert(more.Fitted.end(), {true, true, false});
    add(K::jkModeCount, -1, 0, "", more);
    // The joint fit leaves 1 - 0.99 = 0.01 unexplained. Alone, img1 and img3 leave 0.005, a ratio
    // of 2 that fails the check, and img2 leaves 0.02, a ratio of 0.5.
    for (const double alone : {0.995, 0.98, 0.995})
    {
        TRonchiFitResult r;
        r.Images.resize(1);
        r.Images[0].Correlation = alone;
        // Eight jobs stand before the first single image: 2 starts, 5 geometry changes and 1 mode
        // count. The index therefore runs 0, 1, 2; a job added further up must change the 8.
        add(K::jkSingle, int32_t(jobs.size()) - 8, 0, "", r);
    }
    for (int32_t i = 0; i < 3; ++i)
    {
        TRonchiFitResult r = Base(2);
        // The residuals 0.0124, 0.0134 and 0.0144 appear as 0.012, 0.013 and 0.014. None is 2x
        // better than the others, so no image deviates.
        r.RmsResidual = 0.0124 + 0.001 * i;
        add(K::jkLeaveOut, i, 0, "", r);
    }
    TRonchiValidationResult v;
    EvaluateValidation(obs, base, DefaultValidationOptions(), jobs, v);
    struct TExpected
    {
        const char* Name;
        const char* Status;
        // Its meaning depends on the check: a difference in nm for the re-fits, a ratio for the
        // single images and for the residual.
        double Value;
        const char* Text;
    };
    const TExpected expected[] = {
        {"multi-start", "FAILED", 30.056392160899385,
         "6 starts with a spread of 300 nm: largest RMS difference of solutions with a cost within 2 % of the best = "
         "30.1 nm. start 1 found a lower cost (0.011235 < 0.012346, modes differ by 30.1 nm). 1 start(s) converged to "
         "the same solution with a marginally lower cost (< 0.1 % or modes within 1.0 nm) - not a local minimum."},
        {"geometry sensitivity", "FAILED", 12,
         "largest change of a measured mode: pupil radius +-1.0 %: 2.3 nm; relative angle of img2 +-0.50 deg: 0.4 nm; "
         "relative z of img3 +-2.0 %: 1.3 nm; grating density +-1.0 %: 0.0 nm;"},
        {"mode count", "ok", 0,
         "largest change of a measured mode with trefoil, secondary astigmatism and secondary spherical added; their "
         "values: Trefoil X 12.3 nm; Trefoil Y -7.1 nm;"},
        {"single images", "FAILED", 2,
         "unexplained variance (1 - correlation) of the joint fit / of the image fitted alone: img1: alone 0.9950, "
         "joint 0.9900; img2: alone 0.9800, joint 0.9900; img3: alone 0.9950, joint 0.9900;"},
        {"residual", "WARNING", 0.2 / 0.19,
         "structure of the residual not explained by the wavefront model: residual without the line profile part "
         "above the noise along the lines / fringe modulation (worst 0.200, failed above 0.35); safeguard: residual "
         "without the line profile part / laplacian pixel noise 0.000 (failed above 5 together with a structure "
         "warning): img1: structure 0.100 (warning above 0.16; 6.0 lines), residual 0.0500 (without the line profile "
         "part 0.0400), noise along the lines 0.0300, modulation 0.600, laplacian noise 0.0000; img2: structure 0.200 "
         "(warning above 0.19; 2.5 lines), residual 0.0500 (without the line profile part 0.0400), noise along the "
         "lines 0.0300, modulation 0.600, laplacian noise 0.0000; img3: structure 0.100 (warning above 0.16; 6.0 "
         "lines), residual 0.0500 (without the line profile part 0.0400), noise along the lines 0.0300, modulation "
         "0.600, laplacian noise 0.0000;"},
        {"leave-one-out", "ok", 0,
         "change of the measured modes when one image is left out; an image deviates when its change exceeds the "
         "limit (or 3 sigma) and is 2x larger than for every other image, or the set without it fits 2x better than "
         "every other subset: without img1: 0.0 nm (residual 0.012); without img2: 0.0 nm (residual 0.013); without "
         "img3: 0.0 nm (residual 0.014);"},
    };
    // Asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(v.Checks.size(), std::size(expected));
    for (size_t i = 0; i < v.Checks.size(); ++i)
    {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(v.Checks[i].Name, expected[i].Name);
        EXPECT_EQ(CheckStatusText(v.Checks[i]), expected[i].Status);
        EXPECT_NEAR(v.Checks[i].Value, expected[i].Value, 1e-9);
        EXPECT_EQ(v.Checks[i].Text, expected[i].Text);
    }
    // Two images fit equally better alone: no suspect image.
    EXPECT_EQ(v.SuspectImage, "");
    // The residual check has a warning at the same time, but failed checks take over the summary
    // and the warning is not counted among them.
    EXPECT_EQ(v.Summary, "3 check(s) failed (multi-start, geometry sensitivity, single images): orientation result "
                         "only - the absolute RMS / Strehl are not reliable.");
    // The systematic part from the geometry and mode-count re-fits, none for the unmeasured mode.
    const double systematic[] = {2.34, 1.26, 0.36, 0, 12};
    // Sigma and systematic part are added in quadrature: the last mode has sqrt(9 + 144) = 12.4
    // nm. The 30 nm of the random start do not enter; mode 0 takes its 2.34 nm from the pupil
    // change.
    const double totals[] = {std::sqrt(1 + 2.34 * 2.34), std::sqrt(4 + 1.26 * 1.26), std::sqrt(1 + 0.36 * 0.36), 0,
                             std::sqrt(9 + 144)};
    ASSERT_EQ(v.SystematicNm.size(), 5u);
    ASSERT_EQ(v.TotalNm.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(v.SystematicNm[i], systematic[i], 1e-12);
        EXPECT_NEAR(v.TotalNm[i], totals[i], 1e-12);
    }
}

} // namespace
} // namespace ronchi
