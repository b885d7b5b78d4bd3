// GoTo and centring in closed loop: the solve panel's machine drives the sky rig (a mount with a
// pointing error, a misaligned axis and tracking on the manual clock) and the stand-in solver
// answers every frame with where the rig's optics truly point.

#include "capture/sky/solve/uGotoCenter.h"

#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/tests/SkyRig.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace capture;
using capture::test::TFakeAstap;
using capture::test::TSkyRig;

class GotoCenterTest : public ::testing::Test
{
protected:
    explicit GotoCenterTest(double latitude = 50) : rig_(clock_, latitude, 15), panel_(&rig_, clock_), center_(panel_)
    {
        clock_.Utc = platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0);
        panel_.Settings.Astap = astap_.Program();
        panel_.Settings.Settle = 1;
        panel_.OnLog = [this](const std::vector<std::string>& lines)
        { log_.push_back(lines.at(0).substr(lines.at(0).find(" Astrometry: ") + 13)); };
        panel_.OnWarning = [this](const std::string& title, const std::string& text)
        { warnings_.push_back(title + ": " + text); };
        rig_.SetTracking(true);
        rig_.Commands.clear();
    }

    void RunUntilIdle()
    {
        frames_ += capture::test::RunRig(panel_, clock_, rig_, [] { return false; });
        ASSERT_FALSE(panel_.IsBusy()) << panel_.Readout().Status;
    }

    // Arcminutes between where the optics truly point and the target (J2000).
    double TrueMissArcmin(double ra, double dec)
    {
        double tra = 0, tdec = 0;
        rig_.TrueJ2000(tra, tdec);
        return AngularSeparationDeg(tra, tdec, ra, dec) * 60;
    }

    int32_t Count(const std::string& prefix) const
    {
        int32_t n = 0;
        for (const auto& c : rig_.Commands)
            n += platform::StartsText(prefix, c) ? 1 : 0;
        return n;
    }

    // The RA and Dec of the k-th slew sent.
    void Slew(size_t k, double& ra, double& dec) const
    {
        size_t n = 0;
        for (const auto& c : rig_.Commands)
            if (platform::StartsText("slew ", c) && n++ == k)
            {
                const size_t blank = c.find(' ', 5);
                ASSERT_TRUE(platform::TryStrToFloat(c.substr(5, blank - 5), ra)) << c;
                ASSERT_TRUE(platform::TryStrToFloat(c.substr(blank + 1), dec)) << c;
                return;
            }
        FAIL() << "no slew " << k;
    }

    TFakeAstap astap_;
    TManualSimClock clock_;
    TSkyRig rig_;
    TSolvePanelCore panel_;
    TGotoCenter center_;
    std::vector<std::string> log_;
    std::vector<std::string> warnings_;
    int32_t frames_ = 0;
};

struct TLoopCase
{
    const char* name;
    double errRAmin; // pointing error, arcminutes of RA (time minutes x 15 on the equator)
    double errDecArcmin;
    double axisAlt;
    double axisAz;
    bool canSync;
    bool reportsPosition;
    double accuracy;
    int32_t iterations;
    const char* ending; // start of the final status
    int32_t syncs;      // -1: any number above 0
    int32_t maxFrames;
};

TEST_F(GotoCenterTest, ClosedLoopEndsAsThePanelSays)
{
    const TLoopCase cases[] = {
        {"sync, 40' off, axis off", 30, 25, 12, -9, true, true, 1, 4, "Centered: deviation ", -1, 4},
        {"no sync, offset GoTo", -20, 30, 8, 5, false, true, 1, 4, "Centered: deviation ", 0, 4},
        {"neither sync nor position", 20, 20, 0, 0, false, false, 1, 4,
         "The mount cannot Sync and its position is unknown.", 0, 1},
        {"close enough at once", 0, 0.8, 0, 0, true, true, 1, 4, "Centered: deviation 0.80\u2032 (1\u00d7 GoTo).", 0,
         1},
        {"one attempt only", 0, 5, 0, 0, true, true, 1, 1, "Not centered even after 1 attempts (deviation 5.00\u2032).",
         0, 1},
        {"tight accuracy", 45, -35, 20, 15, true, true, 0.1, 6, "Centered: deviation ", -1, 6},
    };
    const double targetRA = 5.5, targetDec = 22; // J2000
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig_.Commands.clear();
        log_.clear();
        frames_ = 0;
        rig_.CanSync = c.canSync;
        rig_.ReportsPosition = c.reportsPosition;
        rig_.SetAxisError(c.axisAlt, c.axisAz);
        // The error is in the mount's counting: it lands below and west of a target by this much.
        rig_.SetPointingError(c.errRAmin / 60 / 15 / std::cos(targetDec * kDegToRad), c.errDecArcmin / 60);
        panel_.Settings.CenterTolerance = c.accuracy;
        panel_.Settings.CenterIterations = c.iterations;
        center_.GotoAndCenter(true, targetRA, targetDec);
        ASSERT_EQ(panel_.Mode(), TSolveMode::smCenter);
        RunUntilIdle();
        const std::string status = panel_.Readout().Status;
        EXPECT_TRUE(platform::StartsText(c.ending, status)) << status;
        EXPECT_LE(frames_, c.maxFrames);
        if (c.syncs >= 0)
            EXPECT_EQ(Count("sync "), c.syncs);
        else
            EXPECT_GT(Count("sync "), 0);
        // A slew to the target, then one per correction ("cannot Sync" counts up but sends none).
        const bool stuck = !c.canSync && !c.reportsPosition;
        EXPECT_EQ(Count("slew "), stuck ? 1 : 1 + center_.Iteration());
        if (center_.Centred())
        {
            // Tracking since the last frame moved the optics only a hair.
            EXPECT_LE(TrueMissArcmin(targetRA, targetDec), c.accuracy + 0.02);
            EXPECT_EQ(log_.back(), status);
        }
        EXPECT_EQ(center_.Centred(), platform::StartsText("Centered", status));
        EXPECT_EQ(center_.Iteration(), frames_ - (stuck ? 0 : 1));
        // One log line per solved frame of the loop.
        int32_t steps = 0;
        for (const auto& line : log_)
            steps += platform::StartsText("centering ", line) ? 1 : 0;
        EXPECT_EQ(steps, frames_);
    }
}

TEST_F(GotoCenterTest, OffsetGotoWrapsTheRaAndClampsTheDec)
{
    struct TCase
    {
        const char* name;
        double targetRA, targetDec; // J2000
        double errRA, errDec;       // hours, degrees
        double wantDRA, wantDDec;   // second slew minus first (hours, degrees), before clamping
    };
    // Near 24 h the frame centre lies past 0 h: the aim-off must come back into [0, 24).
    const TCase cases[] = {
        {"RA across 0 h", 23.97, 10, -0.02, 0, -0.02, 0},
        {"Dec beyond the pole", 3, 89.9, 0, 0.5, 0, 0.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig_.Commands.clear();
        rig_.CanSync = false;
        rig_.SetPointingError(c.errRA, c.errDec);
        panel_.Settings.CenterIterations = 2;
        center_.GotoAndCenter(true, c.targetRA, c.targetDec);
        RunUntilIdle();
        ASSERT_EQ(Count("slew "), 2) << panel_.Readout().Status;
        double ra0 = 0, dec0 = 0, ra1 = 0, dec1 = 0;
        Slew(0, ra0, dec0);
        Slew(1, ra1, dec1);
        EXPECT_GE(ra1, 0);
        EXPECT_LT(ra1, 24);
        if (c.targetDec < 80) // near the pole the RA of the centre says little
        {
            EXPECT_NEAR(NormHours(ra1 - ra0 + 12) - 12, c.wantDRA, 2e-4);
        }
        EXPECT_NEAR(dec1, std::min(90.0, dec0 + c.wantDDec), 2e-3);
        if (c.targetDec > 80)
        {
            EXPECT_EQ(dec1, 90);
        }
    }
}

TEST_F(GotoCenterTest, UnparkAndTrackingAreQueuedBeforeTheFirstSlew)
{
    struct TCase
    {
        bool parked, tracking;
        std::vector<std::string> first;
    };
    const TCase cases[] = {
        {true, false, {"unpark", "track on", "slew"}},
        {false, false, {"track on", "slew"}},
        {false, true, {"slew"}}, // a tracking mount gets no tracking command
    };
    for (const auto& c : cases)
    {
        rig_.AtPark = c.parked;
        rig_.SetTracking(c.tracking);
        rig_.Commands.clear();
        log_.clear();
        center_.GotoAndCenter(true, 10, 40);
        ASSERT_GE(rig_.Commands.size(), c.first.size());
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_TRUE(platform::StartsText(c.first[i], rig_.Commands[i])) << rig_.Commands[i];
        EXPECT_EQ(!log_.empty() && log_[0] == "unparking the mount", c.parked);
        RunUntilIdle();
        EXPECT_TRUE(center_.Centred()) << panel_.Readout().Status;
    }
}

TEST_F(GotoCenterTest, TargetFieldsAndTheirTexts)
{
    // From the mount: its position of the date, precessed to J2000.
    rig_.PlaceAt(6, 20);
    center_.FromMountClick();
    double ra = 6, dec = 20;
    panel_.PrecessToJ2000(ra, dec);
    EXPECT_EQ(panel_.Settings.TargetRA, FormatRAPlain(ra));
    EXPECT_EQ(panel_.Settings.TargetDec, FormatDecPlain(dec));

    // Enabling: no solution yet; a busy panel has GoTo + center off.
    TCenterEnabling e = center_.Enabling();
    EXPECT_FALSE(e.FromSolution);
    EXPECT_TRUE(e.FromMount);
    EXPECT_TRUE(e.GotoCenter);

    // GoTo + center from the fields, with bad fields, without GoTo and without the solver.
    panel_.Settings.TargetRA = "25 00 00";
    center_.GotoCenterClick();
    rig_.CanSlew = false;
    center_.GotoAndCenter(true, 1, 2);
    EXPECT_FALSE(center_.Enabling().GotoCenter);
    rig_.CanSlew = true;
    panel_.Settings.Astap = "/no/such/astap_cli";
    center_.GotoAndCenter(true, 1, 2);
    EXPECT_EQ(warnings_, (std::vector<std::string>{
                             "GoTo + center: Enter valid target coordinates (J2000), e.g. 18 53 35 and +33 01 45.",
                             "GoTo + center: Connect a mount with GoTo.",
                             "Astrometry: ASTAP program not found \u2013 enter the path to astap_cli.exe."}));
    EXPECT_FALSE(panel_.IsBusy());
    EXPECT_TRUE(rig_.Commands.empty());
    panel_.Settings.Astap = astap_.Program();

    // A name from the catalogue: the fields take it, the log says it, and the centring starts.
    TSkyObject m13{"M 13 / NGC 6205", 16.6949, 36.4613, 20, 20, 0};
    std::vector<std::string> selected;
    center_.OnFindObject = [&](const std::string& name, TSkyObject& o)
    {
        if (!platform::SameText(name, "M13"))
            return false;
        o = m13;
        return true;
    };
    center_.OnTargetSelected = [&](const TSkyObject& o) { selected.push_back(o.Name); };
    log_.clear();
    EXPECT_FALSE(center_.CenterOnEnteredTarget("Xyz 1"));
    EXPECT_EQ(log_, (std::vector<std::string>{"object \"Xyz 1\" not found in the catalog"}));
    log_.clear();
    ASSERT_TRUE(center_.CenterOnEnteredTarget("M13"));
    EXPECT_EQ(selected, (std::vector<std::string>{m13.Name}));
    EXPECT_EQ(panel_.Settings.TargetRA, FormatRAPlain(m13.RaHours));
    EXPECT_EQ(panel_.Settings.TargetDec, FormatDecPlain(m13.DecDeg));
    ParseRA(panel_.Settings.TargetRA, ra);
    ParseDec(panel_.Settings.TargetDec, dec);
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[0], "target M13: " + FormatRA(ra) + " " + FormatDec(dec) + " (J2000)");
    double raNow = ra, decNow = dec;
    panel_.PrecessToDate(raNow, decNow);
    EXPECT_EQ(log_[1], "GoTo + centering: target " + FormatRA(ra) + " " + FormatDec(dec) +
                           " (J2000) = " + FormatRA(raNow) + " " + FormatDec(decNow) + " (JNow)");
    EXPECT_EQ(panel_.Mode(), TSolveMode::smCenter);
    EXPECT_FALSE(center_.Enabling().GotoCenter);
    EXPECT_FALSE(center_.CenterOnEnteredTarget("M13")); // busy: nothing new starts
    RunUntilIdle();
    EXPECT_TRUE(center_.Centred());

    // From the solution: its J2000 centre.
    panel_.Settings.TargetRA.clear();
    center_.FromSolutionClick();
    EXPECT_TRUE(center_.Enabling().FromSolution);
    EXPECT_EQ(panel_.Settings.TargetRA, FormatRAPlain(panel_.Solution().RA));
    EXPECT_EQ(panel_.Settings.TargetDec, FormatDecPlain(panel_.Solution().Dec));

    // The picker's site: the mount's, only while connected.
    double lat = 0, lon = 0;
    EXPECT_TRUE(center_.PickerSiteLocation(lat, lon));
    EXPECT_EQ(lat, 50);
    EXPECT_EQ(lon, 15);
    rig_.Connected = false;
    EXPECT_FALSE(center_.PickerSiteLocation(lat, lon));
    EXPECT_FALSE(center_.Enabling().FromMount);
}

TEST_F(GotoCenterTest, RefinementStartsWithoutASlew)
{
    rig_.PlaceAt(8, 30);
    double ra = 0, dec = 0;
    rig_.TrueJ2000(ra, dec);
    center_.GotoAndCenter(false, ra + 0.2 / 60 / 15, dec + 0.3 / 60);
    ASSERT_EQ(panel_.Step(), TSolveStep::ssWaitSlew);
    EXPECT_TRUE(platform::StartsText("position refinement: target ", log_.at(0))) << log_.at(0);
    EXPECT_EQ(panel_.Readout().Status, "Refining the position\u2026");
    RunUntilIdle();
    EXPECT_EQ(Count("slew "), 0);
    EXPECT_TRUE(center_.Centred()) << panel_.Readout().Status;
}

TEST_F(GotoCenterTest, MountLostMidRunEndsTheCentring)
{
    rig_.SetPointingError(0, 0.5);
    center_.GotoAndCenter(true, 12, 10);
    for (int i = 0; i < 4; ++i)
    {
        clock_.Advance(250);
        panel_.Tick();
    }
    ASSERT_EQ(panel_.Step(), TSolveStep::ssWaitSlew);
    rig_.Connected = false;
    panel_.Tick();
    EXPECT_FALSE(panel_.IsBusy());
    EXPECT_EQ(panel_.Readout().Status, "Mount disconnected.");
    EXPECT_FALSE(center_.Centred());
}

} // namespace
