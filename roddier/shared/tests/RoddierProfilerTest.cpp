// The phase profiler on an injected clock: nesting, the depth limit, closing at one instant, the
// counters and the report text.

#include "roddier/shared/RoddierProfiler.h"

#include "platform/classlib/DateTime.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/tests/SolverSettingsForTest.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace roddier
{
namespace
{

// Time stands still until a test writes `ms`, so durations are exact differences and the tests can
// compare doubles with EXPECT_EQ.
class TFakeClock : public IProfileClock
{
public:
    double NowMs() const override { return ms; }
    platform::TDateTime LocalNow() const override { return date; }
    double ms = 0;
    // Fixed so that the report's heading can be compared as text; the single-digit minute and
    // second show the zero padding (21:05:09).
    platform::TDateTime date = platform::EncodeDateTime(2026, 12, 27, 21, 5, 9, 0);
};

// The profiler is reached through free functions whose totals outlast a test, so the fixture
// resets them on both sides of each one.
class RoddierProfiler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetProfileClock(&clock);
        ProfileReset();
    }
    void TearDown() override
    {
        ProfileReset();
        // The profiler was given the address of a fixture member and must let go of it before the
        // fixture is destroyed.
        SetProfileClock(nullptr);
    }
    // Sets the time before making the call, so that `call` (ProfileBegin or ProfileEnd) reads the
    // new instant.
    void At(double ms, void (*call)(TProfilePhase), TProfilePhase phase)
    {
        clock.ms = ms;
        call(phase);
    }
    TFakeClock clock;
};

using P = TProfilePhase;

TEST_F(RoddierProfiler, NestedPhasesSplitSelfTime)
{
    // SOR runs from 10 to 40 inside Curvature's 0 to 100. Inclusive time keeps the child, 100;
    // self time takes it off, 100 - 30 = 70.
    At(0, ProfileBegin, P::ppCurvature);
    At(10, ProfileBegin, P::ppSOR);
    At(40, ProfileEnd, P::ppSOR);
    At(100, ProfileEnd, P::ppCurvature);
    EXPECT_EQ(ProfileInclusiveMs(P::ppCurvature), 100);
    EXPECT_EQ(ProfileSelfMs(P::ppCurvature), 70);
    EXPECT_EQ(ProfileInclusiveMs(P::ppSOR), 30);
    EXPECT_EQ(ProfileSelfMs(P::ppSOR), 30);
    EXPECT_EQ(ProfileCount(P::ppCurvature), 1);
    EXPECT_EQ(ProfileCount(P::ppSOR), 1);

    // A second call adds to the totals; a clock that goes back counts as no time.
    At(200, ProfileBegin, P::ppSOR);
    At(150, ProfileEnd, P::ppSOR);
    EXPECT_EQ(ProfileCount(P::ppSOR), 2);
    EXPECT_EQ(ProfileInclusiveMs(P::ppSOR), 30);
}

TEST_F(RoddierProfiler, EndOfAPhaseNotOpenChangesNothing)
{
    At(0, ProfileBegin, P::ppCurvature);
    // The unmatched end must leave the open Curvature entry alone. Nothing counts as recorded
    // until an entry closes, and Curvature still gets its full 20 ms afterwards.
    At(5, ProfileEnd, P::ppSOR);
    EXPECT_FALSE(AnyTimingRecorded());
    At(20, ProfileEnd, P::ppCurvature);
    EXPECT_EQ(ProfileInclusiveMs(P::ppCurvature), 20);
    At(30, ProfileEnd, P::ppCurvature); // closed already
    EXPECT_EQ(ProfileCount(P::ppCurvature), 1);
}

TEST_F(RoddierProfiler, EntriesAboveTheMatchCloseAtOneInstant)
{
    At(0, ProfileBegin, P::ppDMSearch);
    At(10, ProfileBegin, P::ppDMObjective);
    At(15, ProfileBegin, P::ppFFT);
    // Ending the outermost phase closes the two above it at 50 as well: FFT 50 - 15 = 35,
    // DMObjective 50 - 10 = 40 with 40 - 35 = 5 of its own, DMSearch 50 with 50 - 40 = 10.
    At(50, ProfileEnd, P::ppDMSearch);
    EXPECT_EQ(ProfileInclusiveMs(P::ppFFT), 35);
    EXPECT_EQ(ProfileSelfMs(P::ppFFT), 35);
    EXPECT_EQ(ProfileInclusiveMs(P::ppDMObjective), 40);
    EXPECT_EQ(ProfileSelfMs(P::ppDMObjective), 5);
    EXPECT_EQ(ProfileInclusiveMs(P::ppDMSearch), 50);
    EXPECT_EQ(ProfileSelfMs(P::ppDMSearch), 10);
    for (P p : {P::ppDMSearch, P::ppDMObjective, P::ppFFT})
        EXPECT_EQ(ProfileCount(p), 1);

    // The innermost entry of a phase is the one closed.
    At(100, ProfileBegin, P::ppPSF);
    At(110, ProfileBegin, P::ppPSF);
    At(130, ProfileEnd, P::ppPSF);
    EXPECT_EQ(ProfileInclusiveMs(P::ppPSF), 20);
    // The outer entry adds its 40 ms to the inner 20, so the inclusive total of a phase nested in
    // itself is 60 although only 40 ms passed. Self time does not count twice: 20 + (40 - 20) =
    // 40.
    At(140, ProfileEnd, P::ppPSF);
    EXPECT_EQ(ProfileInclusiveMs(P::ppPSF), 60);
    EXPECT_EQ(ProfileSelfMs(P::ppPSF), 40);
}

TEST_F(RoddierProfiler, SixtyFourOpenEntriesAtMost)
{
    // A 65th entry is not timed; its end closes the nearest open entry of its phase, if any.
    At(0, ProfileBegin, P::ppSOR);
    // Starts at 1 because the SOR entry already holds the first place; the loop fills the rest.
    for (int i = 1; i < ProfileMaxDepth; ++i)
        At(i, ProfileBegin, P::ppFFT);
    At(100, ProfileBegin, P::ppMTF);
    At(101, ProfileEnd, P::ppMTF);
    EXPECT_EQ(ProfileCount(P::ppMTF), 0);
    EXPECT_FALSE(AnyTimingRecorded());
    // Dropped too, as the stack is still full. The end at 200 therefore matches the SOR entry
    // begun at 0 and gives 200 ms, not 98.
    At(102, ProfileBegin, P::ppSOR);
    At(200, ProfileEnd, P::ppSOR); // the one at the bottom, with all 63 above it
    EXPECT_EQ(ProfileCount(P::ppSOR), 1);
    EXPECT_EQ(ProfileInclusiveMs(P::ppSOR), 200);
    EXPECT_EQ(ProfileCount(P::ppFFT), ProfileMaxDepth - 1);
    // Nothing is open any more: a new phase is timed again.
    At(300, ProfileBegin, P::ppMTF);
    At(301, ProfileEnd, P::ppMTF);
    EXPECT_EQ(ProfileCount(P::ppMTF), 1);
}

TEST_F(RoddierProfiler, ScopeClosesAlsoWhenTheWorkRaises)
{
    clock.ms = 5;
    try
    {
        // Opened at 5 and closed by its destructor while the exception unwinds, when the clock
        // shows 12, hence 7 ms. The checks come after the catch, when the scope is already gone.
        const TProfileScope scope(P::ppZernikeFit);
        clock.ms = 12;
        throw std::runtime_error("stop");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(ProfileCount(P::ppZernikeFit), 1);
    EXPECT_EQ(ProfileInclusiveMs(P::ppZernikeFit), 7);
}

TEST_F(RoddierProfiler, CountersAndAnyTiming)
{
    EXPECT_FALSE(AnyTimingRecorded());
    ProfileCountFFT(256);
    // The largest grid comes neither first nor last, so keeping just the first or the latest size
    // would fail.
    ProfileCountFFT(1024);
    ProfileCountFFT(512);
    EXPECT_EQ(ProfileFFTCount(), 3);
    EXPECT_EQ(ProfileMaxFFTGrid(), 1024);
    EXPECT_TRUE(AnyTimingRecorded());

    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // elements would have different types and the list's type could not be deduced.
    const auto each = {+[] { ProfileCountZernikeCache(true); }, +[] { ProfileCountZernikeCache(false); },
                       +[] { ProfileCountSor(10, 20); },
                       +[]
                       {
                           // The clock does not move between begin and end, so a closed phase
                           // counts as recorded even with a duration of 0.
                           ProfileBegin(P::ppPSF);
                           ProfileEnd(P::ppPSF);
                       }};
    for (auto event : each)
    {
        // Resetting before each event shows that it is enough by itself to make AnyTimingRecorded
        // true.
        ProfileReset();
        EXPECT_FALSE(AnyTimingRecorded());
        event();
        EXPECT_TRUE(AnyTimingRecorded());
    }
    ProfileReset();
    // Both values exceed the signed 32-bit range, so the totals need 64-bit counters.
    ProfileCountSor(3000000000LL, 5000000000LL);
    ProfileCountSor(7, 9);
    EXPECT_EQ(ProfileSorRuns(), 2);
    EXPECT_EQ(ProfileSorIterationsDone(), 3000000007LL);
    EXPECT_EQ(ProfileSorIterationsRequested(), 5000000009LL);
}

TEST_F(RoddierProfiler, PhaseNames)
{
    EXPECT_EQ(ProfilePhaseName(P::ppPreparation), "Preparation (pair, mask, calibration)");
    EXPECT_EQ(ProfilePhaseName(P::ppZernikeBasis), "Zernike basis + Gram-Schmidt");
    EXPECT_EQ(ProfilePhaseName(P::ppDMObjective), "DM objective (INTRA+EXTRA model)");
    EXPECT_EQ(ProfilePhaseName(P::ppDrawOther), "Draw interferogram/profile/inputs");
}

TEST_F(RoddierProfiler, ReportText)
{
    // The tolerance is shared by the whole process; it is put back before the text is compared, so
    // a mismatch cannot leave it changed for later tests.
    const double savedTolerance = CurrentSolverSettings().SorStopTolerance;
    At(0, ProfileBegin, P::ppCurvature);
    At(10, ProfileBegin, P::ppSOR);
    At(40, ProfileEnd, P::ppSOR);
    At(100, ProfileEnd, P::ppCurvature);
    // Begins when Curvature has ended, so it is no child of it. The self times add up to 70 + 30 +
    // 3 = 103, which is 51.5 % of 200 and leaves 97 unattributed.
    At(100, ProfileBegin, P::ppFFT);
    At(103, ProfileEnd, P::ppFFT);
    // FFTs are counted apart from the timed phase: the report shows one FFT phase entry but two
    // transforms.
    ProfileCountFFT(1024);
    ProfileCountFFT(256);
    ProfileCountZernikeCache(true);
    ProfileCountZernikeCache(true);
    ProfileCountZernikeCache(false);
    ProfileCountSor(3000000000LL, 5000000000LL);
    // A run that performed no iteration still counts as a run and adds its request, giving
    // 5000000001.
    ProfileCountSor(0, 1);
    // Must precede the report call, which prints the tolerance in force at that moment.
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 1e-6);
    const std::string text = ProfileReportText("Solve", 200);
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, savedTolerance);
    // Field widths as printf gives them for the same patterns.
    const std::string expected =
        "=== Solve  (2026-12-27 21:05:09) ===\r\n"
        "Phase                                     Count   Incl. [ms]    Self [ms]  Self %\r\n"
        "Curvature difference                          1       100.00        70.00   35.0%\r\n"
        "SOR iterations                                1        30.00        30.00   15.0%\r\n"
        "2D FFT                                        1         3.00         3.00    1.5%\r\n"
        "Sum of self times: 103.00 ms = 51.5 % of total 200.00 ms; unattributed 97.00 ms\r\n"
        "2D FFT count: 2; maximum FFT grid: 1024 x 1024\r\n"
        "Zernike basis cache: 2 hit(s), 1 rebuild(s)\r\n"
        "SOR: 2 run(s), 3000000000 of 5000000001 requested iterations performed (stop tolerance 1E-6)\r\n";
    EXPECT_EQ(text, expected);

    // After a reset: no phase line, FFT 0 and 0 x 0, no cache or SOR line; a total of 0 gives 0 %.
    ProfileReset();
    EXPECT_EQ(ProfileReportText("Empty", 0), "=== Empty  (2026-12-27 21:05:09) ===\r\n"
                                             "Phase                                     Count   Incl. [ms]    "
                                             "Self [ms]  Self %\r\n"
                                             "Sum of self times: 0.00 ms = 0.0 % of total 0.00 ms; unattributed "
                                             "0.00 ms\r\n"
                                             "2D FFT count: 0; maximum FFT grid: 0 x 0\r\n");
}

} // namespace
} // namespace roddier
