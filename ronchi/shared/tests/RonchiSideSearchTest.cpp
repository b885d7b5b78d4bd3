/*
 * Runs FitWithSideSearch on Ronchigrams of a shared fixture whose true sides are known. The side
 * of focus is the sign of Grating.Distance: the search gets the observations and a flag for each
 * unknown side, tries the sign combinations with quick fits, and writes the chosen signs back into
 * the observations. It also returns the fit and a cost ratio that comes close to 1 when two
 * combinations fit equally well. The tests cover decided, undecidable, refused and stopped
 * searches. A TRonchiProgress shared through the options carries the counters out and the stop
 * request in.
 */
#include "ronchi/shared/RonchiSideSearch.h"

#include "platform/classlib/Format.h"
#include "platform/os/Threads.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace ronchi
{
namespace
{

using testing::TJointFixture;

const TJointFixture& Fixture()
{
    return testing::JointFixture();
}

// Short fits: the decision needs only the order of the costs.
TRonchiFitOptions ShortOptions(TRonchiProgress& progress)
{
    TRonchiFitOptions o = Fixture().Options;
    o.MaxIterations = 15;
    o.ExtraStarts = 0;
    o.SphericalScan = 40;
    // The options keep only the address, so the caller's progress object must outlive every fit
    // that uses them.
    o.Progress = &progress;
    return o;
}

// ---- Side of focus --------------------------------------------------------------------------

TEST(RonchiSideSearch, DecidesHiddenSides)
{
    const TJointFixture& f = Fixture();
    // Two unknown sides give 4 combinations, three give 8; the first image is known in both runs
    // and fixes the sign.
    for (std::vector<bool> unknown : {std::vector<bool>{false, true, false, true}, {false, true, true, true}})
    {
        TRonchiObservations obs = f.Pick({0, 1, 2, 3});
        // The hidden sides are entered wrongly as placeholders.
        for (size_t i = 0; i < obs.size(); ++i)
            if (unknown[i])
                obs[i].Grating.Distance = -obs[i].Grating.Distance;
        TRonchiProgress progress;
        const TRonchiFitOptions o = ShortOptions(progress);
        TRonchiFitResult r;
        double ratio = 0;
        std::string error;
        ASSERT_TRUE(FitWithSideSearch(obs, unknown, o, r, ratio, error)) << error;
        // The signs must be back at those of the fixture although the search started from the
        // wrong ones. Images 0 to 3 were picked in order, so the index fits both lists.
        for (size_t i = 0; i < obs.size(); ++i)
            EXPECT_EQ(obs[i].Grating.Distance, f.All[i].Grating.Distance) << i;
        EXPECT_GT(ratio, 0);
        EXPECT_LT(ratio, 0.9);
        // The tolerance is wide because the fits are cut short; a wrong choice of sides is caught
        // by the distances above.
        for (const TRonchiMode& m : r.Modes)
            EXPECT_NEAR(m.Value, f.TruthMode(m.N, m.M), 3.0);
    }
}

TEST(RonchiSideSearch, TextsCountsAndStop)
{
    const TJointFixture& f = Fixture();
    TRonchiFitResult r;
    // Starts at 1 so that the check for 0 below proves that a refused search sets the ratio as
    // well.
    double ratio = 1;
    std::string error;
    TRonchiObservations one = f.Pick({0});
    EXPECT_FALSE(FitWithSideSearch(one, {true}, f.Options, r, ratio, error));
    EXPECT_EQ(error, "A single Ronchigram cannot decide its side of focus - enter it.");
    EXPECT_EQ(ratio, 0);
    TRonchiObservations eight = f.Pick({0, 1, 2, 3, 0, 1, 2, 3});
    const TRonchiObservations entered = f.Pick({0, 1, 2, 3, 0, 1, 2, 3});
    // Seven unknown sides would need 2^7 = 128 fits, above the limit of 2^5 = 32, so the search
    // refuses before it changes any distance.
    EXPECT_FALSE(
        FitWithSideSearch(eight, {false, true, true, true, true, true, true, true}, f.Options, r, ratio, error));
    EXPECT_EQ(error, "The side of focus is unknown for 7 images - at most 5 can be decided automatically (32 "
                     "combinations); enter the side of the others.");
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(eight[i].Grating.Distance, entered[i].Grating.Distance);

    // Six images of unknown side: the first stands, 32 quick fits run; a stop during them ends
    // the search with the stop text once they have returned, and no sign changes.
    TRonchiObservations six = f.Pick({0, 1, 2, 3, 0, 1});
    // The comma keeps both assignments in the loop body. The size is read from the old mask before
    // the new one replaces it.
    for (auto& o : six)
        o.Mask = TByteMask(o.Mask.Height(), o.Mask.Width(), 0), o.Mask[60][60] = 1;
    // Leaves a patch of 20 x 20 = 400 pixels in each image, which keeps the 32 fits cheap; their
    // quality does not matter here.
    for (auto& o : six)
        for (int r0 = 50; r0 < 70; ++r0)
            for (int c0 = 50; c0 < 70; ++c0)
                o.Mask[r0][c0] = 1;
    TRonchiProgress progress;
    TRonchiFitOptions o = f.Options;
    o.MaxIterations = 3;
    o.SphericalScan = 0;
    o.Progress = &progress;
    // Set by the stopper thread and read by the test, hence atomic.
    std::atomic<bool> seen{false};
    platform::TThread stopper = platform::StartThread(
        [&]
        {
            // The number of polls is bounded: after 20000 waits of at least 200 microseconds, 4
            // seconds or more, the thread gives up, so Join cannot hang if the expected state
            // never comes.
            for (int k = 0; k < 20000 && !seen; ++k)
            {
                std::string text;
                int32_t d, t, jd, jt;
                progress.GetState(text, d, t, jd, jt);
                // The total of 32 jobs marks the phase of the quick fits, and three finished jobs
                // show that it is well under way before the stop is requested.
                if (jt == 32 && jd >= 3)
                {
                    EXPECT_EQ(text, "Side of focus of 5 image(s): quick fits of the combinations");
                    seen = true;
                    progress.RequestStop();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    const TRonchiObservations before = f.Pick({0, 1, 2, 3, 0, 1});
    EXPECT_FALSE(FitWithSideSearch(six, std::vector<bool>(6, true), o, r, ratio, error));
    // The thread uses progress and seen by reference, so it has to end before they are checked and
    // go out of scope.
    stopper.Join();
    EXPECT_TRUE(seen.load());
    EXPECT_EQ(error, "Stopped by the user.");
    std::string text;
    int32_t d, t, jd, jt;
    progress.GetState(text, d, t, jd, jt);
    EXPECT_EQ(jt, 32);
    // The job counter reaches its total despite the stop, because a fit that was cut short also
    // counts as returned.
    EXPECT_EQ(jd, 32);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(six[i].Grating.Distance, before[i].Grating.Distance);
}

TEST(RonchiSideSearch, AmbiguousSidesAreReported)
{
    // A flawless mirror shows straight bands on both sides of focus: the two combinations fit
    // equally well, and the result says that the sides were not decided.
    const TJointFixture& f = Fixture();
    TRonchiObservations obs = f.Pick({0, 1});
    // A fixed seed repeats the same noise in each run, so the ratio does not vary from run to run.
    std::mt19937 random(97);
    std::normal_distribution<double> noise(0, 0.01);
    for (TRonchiObservation& o : obs)
    {
        const TDoubleImage flat(o.Mask.Height(), o.Mask.Width(), 0.0);
        std::string error;
        ASSERT_TRUE(DrawRonchigramFromMap(f.Options.Optics, o.Grating, flat, o.Mask, o.Image, error)) << error;
        for (int32_t r = 0; r < o.Image.Height(); ++r)
            for (int32_t q = 0; q < o.Image.Width(); ++q)
                o.Image[r][q] = 0.2 + 0.6 * o.Image[r][q] + noise(random);
    }
    TRonchiProgress progress;
    const TRonchiFitOptions o = ShortOptions(progress);
    TRonchiFitResult r;
    double ratio = 0;
    std::string error;
    ASSERT_TRUE(FitWithSideSearch(obs, {false, true}, o, r, ratio, error)) << error;
    EXPECT_GT(ratio, 0.9);
    EXPECT_LE(ratio, 1.0);
    // The sentence is built from the returned ratio, so the text and the number must agree; find
    // allows other warnings around it.
    EXPECT_NE(
        r.Warnings.find(platform::Format("Relative side of focus of the images ambiguous (cost ratio %.2f).", {ratio})),
        std::string::npos)
        << r.Warnings;
}

TEST(RonchiSideSearch, AllUnknownPairKeepsTheFirstSideAndSaysSo)
{
    const TJointFixture& f = Fixture();
    TRonchiObservations obs = f.Pick({0, 3});
    obs[1].Grating.Distance = -obs[1].Grating.Distance;
    TRonchiProgress progress;
    const TRonchiFitOptions o = ShortOptions(progress);
    TRonchiFitResult r;
    double ratio = 0;
    std::string error;
    // With both sides unknown the first image keeps its entered sign and only the second is tried
    // on both sides, which leaves two combinations.
    ASSERT_TRUE(FitWithSideSearch(obs, {true, true}, o, r, ratio, error)) << error;
    // A clear ratio settles the relative sides only. Turning both signs together remains open,
    // hence the warning below.
    EXPECT_LT(ratio, 0.9);
    EXPECT_EQ(obs[0].Grating.Distance, -2.5);
    EXPECT_EQ(obs[1].Grating.Distance, 2.5);
    EXPECT_NE(r.Warnings.find("Side of focus of no image known: the sign of all aberrations is not determined (taken "
                              "from the entered side of the first image)."),
              std::string::npos);
    std::string text;
    int32_t d, t, jd, jt;
    progress.GetState(text, d, t, jd, jt);
    // The last state belongs to the joint fit that follows the quick fits, and its step counter
    // has reached the total.
    EXPECT_EQ(text, "Fit of 2 Ronchigram(s)");
    EXPECT_EQ(d, t);
}

} // namespace
} // namespace ronchi
