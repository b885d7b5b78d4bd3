// The solve panel's state machine with a fake mount, a manual clock and the stand-in solver:
// settings, the frame rule, the field and the mount hint sent to the solver, the readouts, sync,
// file, stack and blocking solves, aborts and the slew limit.

#include "capture/sky/solve/uSolvePanelCore.h"

#include "capture/core/uIniFiles.h"
#include "capture/devices/uFitsReader.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace
{

using namespace capture;
using capture::test::TFakeAstap;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Stands in for the mount: tests set its public fields directly, and the movement calls only
// append text to Commands. A slew or sync never changes Status, so a test that wants the mount to
// arrive somewhere must write Status itself.
class TFakeMount : public ISolveMount
{
public:
    bool Connected = true;
    // Separate from Connected, so that a test can have a connected mount that gives no position.
    bool HasStatus = true;
    TMountStatus Status;
    TMountCaps Caps;
    // Kept in call order, with coordinates at six decimals, so tests can compare whole strings
    // such as "slew 6.000000 20.000000".
    std::vector<std::string> Commands;

    TFakeMount()
    {
        Caps.CanSync = true;
        Caps.CanSlew = true;
        Status.RightAscension = 5.5;
        Status.Declination = -5.25;
        Status.Tracking = true;
    }
    bool IsConnected() override { return Connected; }
    bool GetMountStatus(TMountStatus& s) override
    {
        // On failure s stays as the caller passed it.
        if (!Connected || !HasStatus)
            return false;
        s = Status;
        return true;
    }
    TMountCaps GetMountCaps() override { return Connected ? Caps : TMountCaps{}; }
    bool IsAltAz() override { return false; }
    bool SlewTo(double ra, double dec) override
    {
        // A refused slew is not recorded. NaN, infinity and a declination beyond 90 either way are
        // refused; exactly 90 passes, and the right ascension has no range check.
        if (!std::isfinite(ra) || !std::isfinite(dec) || std::fabs(dec) > 90)
            return false;
        Commands.push_back("slew " + platform::FormatFixed(ra, 6) + " " + platform::FormatFixed(dec, 6));
        return true;
    }
    bool SyncTo(double ra, double dec) override
    {
        Commands.push_back("sync " + platform::FormatFixed(ra, 6) + " " + platform::FormatFixed(dec, 6));
        return true;
    }
    void SetTracking(bool on) override { Commands.push_back(on ? "track on" : "track off"); }
    void Command(TMountCommand kind) override
    {
        // Every kind other than dcAbort is recorded as "unpark", so the text alone does not tell
        // the others apart.
        Commands.push_back(kind == TMountCommand::dcAbort ? "abort" : "unpark");
    }
};

// A solved result whose CD matrix gives the rotation and mirroring asked for, 1"/px.
std::string SolvedIni(double crval1, double crval2, double rotationDeg, bool mirrored)
{
    // One arcsecond in degrees, the size of a pixel step, and the rotation in radians for the
    // trigonometric calls.
    const double s = 1.0 / 3600, r = rotationDeg * M_PI / 180;
    // rotation = atan2(-CD1_2, -CD2_2): CD2_2 = -s cos r, CD1_2 = -s sin r.
    const double cd22 = -s * std::cos(r), cd12 = -s * std::sin(r);
    // Mirroring flips only the first column. The rotation is read from the second, so it stays the
    // same while the determinant changes sign: at rotation 0 CD1_1 is -s unmirrored and +s
    // mirrored, with CD2_2 at -s in both.
    const double cd11 = (mirrored ? s : -s) * std::cos(r), cd21 = (mirrored ? -s : s) * std::sin(r);
    // Seventeen significant digits bring a double back unchanged from text, so rounding in the ini
    // cannot shift the expected readouts.
    auto n = [](double v) { return platform::FormatGeneral(v, 17); };
    // The reference pixel is the middle of a 100 x 80 frame counted from 1: (100 + 1) / 2 = 50.5
    // and (80 + 1) / 2 = 40.5. Tests using this result should pass a frame of that size, so that
    // CRVAL is also the image centre.
    return "PLTSOLVD=T\nCRPIX1=50.5\nCRPIX2=40.5\nCRVAL1=" + n(crval1) + "\nCRVAL2=" + n(crval2) +
           "\nCD1_1=" + n(cd11) + "\nCD1_2=" + n(cd12) + "\nCD2_1=" + n(cd21) + "\nCD2_2=" + n(cd22) + "\n";
}

// Joins a panel to the fake mount, a hand-driven clock and a solver that runs as a real process.
// Panel time therefore moves only when a test advances clock_, while the solver needs real time to
// finish.
class SolvePanelTest : public ::testing::Test
{
protected:
    SolvePanelTest() : panel_(&mount_, clock_)
    {
        panel_.Settings.Astap = astap_.Program();
        // Checks the form of every log call, one line with an eight-character time, and keeps only
        // the message. " Astrometry: " is 13 characters long, so the message starts at 8 + 13 =
        // 21.
        panel_.OnLog = [this](const std::vector<std::string>& lines)
        {
            ASSERT_EQ(lines.size(), 1u);
            const size_t at = lines[0].find(" Astrometry: ");
            ASSERT_EQ(at, 8u) << lines[0]; // "hh:nn:ss"
            log_.push_back(lines[0].substr(at + 13));
        };
        // Reads the members at the time of the call, so a test can change the optics between two
        // solves without setting the callback again.
        panel_.OnGetOptics = [this](double& pixel, double& focal)
        {
            pixel = pixel_;
            focal = focal_;
        };
        panel_.OnWarning = [this](const std::string& title, const std::string& text)
        { warnings_.push_back(title + ": " + text); };
        // A fixed date keeps precession repeatable; the tests compute their expected coordinates
        // from this same clock.
        clock_.Utc = platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0);
    }

    // Builds a uniform one-channel frame. A startTick of 0 means that the start is unknown, which
    // makes the panel go by the exposure time instead.
    TQVFrame Frame(int32_t w, int32_t h, uint64_t startTick, double exposure = 1, int32_t bin = 1)
    {
        TQVFrame f;
        f.SetSize(w, h, 1);
        std::fill(f.Pixels.begin(), f.Pixels.begin() + f.SampleCount(), uint16_t(1000));
        f.StartTick = startTick;
        f.Exposure = exposure;
        f.BinX = f.BinY = bin;
        return f;
    }

    // Lets the main timer run until the panel is idle (the solver is a real process).
    void RunUntilIdle()
    {
        // Each round gives the panel 25 ms of its own time and the solver 2 ms of real time. The
        // limit of 2000 rounds is 50 s on the manual clock and at least 4 s in reality, so a stuck
        // solver fails the test instead of hanging it.
        for (int i = 0; i < 2000 && panel_.IsBusy(); ++i)
        {
            clock_.Advance(25);
            panel_.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_FALSE(panel_.IsBusy()) << panel_.Readout().Status;
    }

    // Joins the arguments of the latest solver run with single spaces, or returns an empty string
    // when there was no run. Failed starts add no call, so the result may come from an earlier
    // solve.
    std::string LastArgs() const
    {
        const auto calls = astap_.Calls();
        if (calls.empty())
            return "";
        std::string s;
        for (const auto& a : calls.back().Args)
            s += (s.empty() ? "" : " ") + a;
        return s;
    }

    // The order of the members matters: the panel is given the address of mount_ and also clock_,
    // so both are declared before it and are destroyed after it.
    TFakeAstap astap_;
    TFakeMount mount_;
    TManualSimClock clock_;
    TSolvePanelCore panel_;
    std::vector<std::string> log_;
    std::vector<std::string> warnings_;
    // With both values at 0 the field is unknown and the solver gets "-fov 0"; tests that need a
    // field set them first.
    double pixel_ = 0;
    double focal_ = 0;
};

TEST_F(SolvePanelTest, SettingsWithClampsDefaultsAndTheAstapRule)
{
    TTempDir dir;
    const std::string cfg = dir / "OrvoCapture.cfg";
    // Mixes values above and below their range, unreadable text and valid entries. FOV 45 comes
    // down to 30, Settle -3 goes up to 0 and PolarDirection 7 becomes 2, while "abc" and "x" give
    // the defaults 30 and 15.
    WriteTextFile(cfg, "[Solve]\nAstap=/no/such/astap_cli\nFOV=45\nRadius=abc\nDownsample=9\nSettle=-3\n"
                       "CenterTolerance=1,5\nCenterIterations=7\nTargetRA=05 35 17\nTargetDec=-05 23\nPolarStep=15\n"
                       "PolarDirection=7\nPolarStart=-1\nPolarArrow=0\nOutline=0\nPolarRefraction=0\nPolarManualRA=1\n"
                       "SiteLat=49.5\nSiteLon=x\n");
    {
        TQvIniFile ini(cfg);
        panel_.LoadSettings(ini);
    }
    const TSolveSettings& s = panel_.Settings;
    EXPECT_EQ(s.Astap, astap_.Program()); // a missing file keeps the detected path
    EXPECT_EQ(s.FOV, 30);
    EXPECT_EQ(s.Radius, 30);
    EXPECT_EQ(s.Downsample, 4);
    EXPECT_EQ(s.Settle, 0);
    // A comma is not taken as a decimal sign: "1,5" gives 1, not 1.5, whatever the locale of the
    // user who wrote it.
    EXPECT_EQ(s.CenterTolerance, 1); // the point only
    EXPECT_EQ(s.CenterIterations, 7);
    EXPECT_EQ(s.TargetRA, "05 35 17");
    EXPECT_EQ(s.PolarStep, 15);
    EXPECT_EQ(s.PolarDirection, 2);
    EXPECT_EQ(s.PolarStart, 0);
    EXPECT_FALSE(s.PolarArrow);
    EXPECT_FALSE(s.Outline);
    EXPECT_FALSE(s.PolarRefraction);
    EXPECT_TRUE(s.PolarManualRA);
    EXPECT_EQ(s.SiteLat, 49.5);
    EXPECT_EQ(s.SiteLon, 15);

    // An existing program is taken, and the object catalogue follows its folder.
    WriteTextFile(dir / "astap_cli", "");
    WriteTextFile(dir / "deep_sky.csv", "");
    panel_.Settings.FOV = 1.25;
    // The division binds tighter than the plus signs, so the path is joined first and then padded
    // with spaces. The saved line checked below has no padding, which shows that it is trimmed.
    panel_.Settings.Astap = "  " + dir / "astap_cli" + " ";
    {
        // The block ends the ini object's life before the file is read back as text.
        TQvIniFile ini(cfg);
        panel_.SaveSettings(ini);
    }
    const std::string text = orvo::testing::ReadTextFile(cfg);
    EXPECT_NE(text.find("Astap=" + dir / "astap_cli" + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FOV=1.25\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PolarArrow=0\r\n"), std::string::npos) << text;
    // A second panel has none of the values set above, so what it shows must have come through the
    // file.
    TSolvePanelCore other(&mount_, clock_);
    {
        TQvIniFile ini(cfg);
        other.LoadSettings(ini);
    }
    EXPECT_EQ(other.Settings.Astap, dir / "astap_cli");
    EXPECT_EQ(ObjectCatalogPath, dir / "deep_sky.csv");
    EXPECT_EQ(other.Settings.FOV, 1.25);
    EXPECT_EQ(other.Settings.Downsample, 4);

    // An empty section gives the defaults.
    TSolvePanelCore fresh(&mount_, clock_);
    // The in-memory ini has no keys at all, so each value below is a default and not a clamped
    // entry.
    platform::TMemIniFile empty;
    fresh.LoadSettings(empty);
    EXPECT_EQ(fresh.Settings.Radius, 30);
    EXPECT_EQ(fresh.Settings.Settle, 2);
    EXPECT_EQ(fresh.Settings.PolarStart, 1);
    EXPECT_TRUE(fresh.Settings.PolarArrow);
    EXPECT_EQ(fresh.Settings.SiteLat, 50);
    // This path is global and points into the test's temporary folder; left set, it would carry
    // over into later tests in the same process.
    ObjectCatalogPath.clear();
}

TEST_F(SolvePanelTest, FrameRuleFieldAndMountHint)
{
    // These optics give 206.265 * 3.76 / 600 = 1.2926" per pixel, and 3000 rows make 3877.8" or
    // 1.0772 degrees, the field expected in the solver's arguments.
    pixel_ = 3.76;
    focal_ = 600;
    mount_.HasStatus = false;
    // With a start tick: a frame begun 10 ms before the limit is ignored, the next one is used.
    panel_.Settings.Settle = 2;
    ASSERT_TRUE(panel_.BeginSlew(TSolveMode::smSingle, 5.5, -5.25));
    mount_.HasStatus = true;
    // Longer than the 1.5 s that must pass before the mount can count as arrived.
    clock_.Advance(1600);
    panel_.Tick(); // arrived: wait 2 s for the settle time
    ASSERT_TRUE(panel_.WaitingForFrame());
    // The settle time counts from the tick that noticed the arrival. The clock is not moved on
    // before the frames are handed in, so it is their StartTick that decides, and a start exactly
    // at the limit is accepted.
    const uint64_t limit = clock_.Tick + 2000;
    panel_.SolveFrame(Frame(200, 3000, limit - 10));
    EXPECT_TRUE(panel_.WaitingForFrame());
    EXPECT_TRUE(astap_.Calls().empty());
    panel_.SolveFrame(Frame(200, 3000, limit));
    EXPECT_EQ(panel_.Step(), TSolveStep::ssSolving);
    EXPECT_EQ(panel_.Readout().Status, "Solving frame 200x3000 (field 1.08\u00b0)\u2026");
    RunUntilIdle();

    // The field from pixel size, focal length and binning; the mount's position of the date
    // precessed to J2000 as the hint.
    double ra = 5.5, dec = -5.25;
    // Precess changes both values in place, from the equinox of the date to J2000.
    Precess(ra, dec, JulianDateFromDateTime(clock_.Utc), kJ2000);
    const std::string folder = SolveTempFolder();
    // The solver takes the right ascension in hours and the distance from the south pole, which is
    // the declination plus 90. With a hint the search radius is the Radius setting, here 30.
    const std::string expected = "-f " + folder + "solve.fits -fov 1.0772 -ra " + platform::FormatFixed(ra, 6) +
                                 " -spd " + platform::FormatFixed(dec + 90, 6) + " -r 30.0 -o " + folder + "solve";
    EXPECT_EQ(LastArgs(), expected);
    // The scratch FITS carries the hints in the coordinates of the date.
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(folder + "solve.fits", "RA"), 0), 82.5);
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(folder + "solve.fits", "XPIXSZ"), 0), 3.76);
    const auto verify = orvo::testing::RunTool({"fitsverify", "-q", folder + "solve.fits"});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Output;

    // Without a start tick the frame waits for its exposure plus 300 ms; binning 2 doubles the
    // pixel, so half the rows give the same field. A slewing mount gives no hint.
    mount_.Status.Slewing = true;
    panel_.StartLiveSolve();
    const uint64_t start = clock_.Tick;
    panel_.SolveFrame(Frame(100, 1500, 0, 5, 2));
    EXPECT_TRUE(panel_.WaitingForFrame());
    // The wait is 5 s of exposure plus 300 ms, 5300 ms from the start of the solve. At 5299 the
    // frame is still refused and one millisecond later the same frame is used.
    clock_.Advance(5299);
    panel_.SolveFrame(Frame(100, 1500, 0, 5, 2));
    EXPECT_TRUE(panel_.WaitingForFrame());
    clock_.Advance(1);
    ASSERT_EQ(clock_.Tick, start + 5300);
    panel_.SolveFrame(Frame(100, 1500, 0, 5, 2));
    EXPECT_EQ(panel_.Step(), TSolveStep::ssSolving);
    RunUntilIdle();
    // Without a position -ra and -spd are left out and the radius widens to 180 degrees, the whole
    // sky.
    EXPECT_EQ(LastArgs(), "-f " + folder + "solve.fits -fov 1.0772 -r 180.0 -o " + folder + "solve");
    EXPECT_EQ(panel_.Readout().MountOffBy, "\u2013");

    // Without optics the field stays unknown.
    focal_ = 0;
    panel_.StartLiveSolve();
    // Settle is still 2 here, yet a frame begun in the same tick is accepted: the settle time
    // applies after a slew, not to a plain live solve.
    panel_.SolveFrame(Frame(100, 80, clock_.Tick));
    EXPECT_EQ(panel_.Readout().Status, "Solving frame 100x80 (unknown field \u2013 slow)\u2026");
    EXPECT_EQ(panel_.Readout().FieldInfo, "Enter the focal length (Capture \u2192 Preview) or the field.");
    RunUntilIdle();
    // Cutting at " -r" also cuts at " -ra", so the comparison covers the file and field whether or
    // not a hint follows.
    EXPECT_EQ(LastArgs().substr(0, LastArgs().find(" -r")), "-f " + folder + "solve.fits -fov 0");
}

TEST_F(SolvePanelTest, ReadoutsOfASolution)
{
    // The cases sit where wrapping and rounding meet. For 359.96 atan2 gives -0.04, and rounding
    // after the wrap to 0..360 would print 360.0 where 0.0 is wanted; 180.05 comes out of atan2 as
    // -179.95 and must be shown as a positive angle.
    struct Case
    {
        double rotation;
        bool mirrored;
        const char* text;
    } const cases[] = {
        {359.96, false, "0.0\u00b0"}, {12.34, true, "12.3\u00b0, mirrored"}, {180.05, false, "180.0\u00b0"}};
    for (const auto& c : cases)
    {
        astap_.SetCase(nlohmann::json{{"ini", SolvedIni(83.822, -5.391, c.rotation, c.mirrored)}}.dump());
        panel_.StartLiveSolve();
        panel_.SolveFrame(Frame(100, 80, clock_.Tick));
        RunUntilIdle();
        ASSERT_TRUE(panel_.HasSolution()) << panel_.Readout().Status;
        EXPECT_EQ(panel_.Readout().Rotation, c.text);
    }
    EXPECT_EQ(panel_.SolveCount(), 3);
    const TSolveResult& s = panel_.Solution();
    const TSolveReadout& r = panel_.Readout();
    EXPECT_EQ(r.CenterJ2000, FormatRA(s.RA) + "  " + FormatDec(s.Dec));
    double ra = s.RA, dec = s.Dec;
    Precess(ra, dec, kJ2000, JulianDateFromDateTime(clock_.Utc));
    EXPECT_EQ(r.CenterJNow, FormatRA(ra) + "  " + FormatDec(dec));
    // At 1" per pixel 100 columns are 100 / 3600 = 0.028 degrees and 80 rows are 0.022, shown as
    // 0.03 and 0.02.
    EXPECT_EQ(r.ScaleField, "1.00\u2033/px, 0.03\u00b0 \u00d7 0.02\u00b0");
    EXPECT_EQ(r.Status.rfind("Solved in ", 0), 0u) << r.Status;
    EXPECT_NE(r.Status.find(": " + FormatRA(s.RA) + " " + FormatDec(s.Dec)), std::string::npos) << r.Status;
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), r.Status);
    // A solve ends with two log lines: the detailed one first, then a copy of the status.
    const std::string solvedLine = log_[log_.size() - 2];
    EXPECT_EQ(solvedLine.rfind("solved in ", 0), 0u) << solvedLine;
    EXPECT_NE(solvedLine.find("(J2000), 1.00\u2033/px, rotation 180.0\u00b0, mount off by "), std::string::npos)
        << solvedLine;

    // "Mount off by" takes the shorter way round in RA: a mount 13 h east is 11 h west.
    mount_.Status.RightAscension = NormHours(ra + 13);
    mount_.Status.Declination = dec + 0.5;
    panel_.StartLiveSolve();
    panel_.SolveFrame(Frame(100, 80, clock_.Tick));
    RunUntilIdle();
    const double solvedRa = panel_.Solution().RA, solvedDec = panel_.Solution().Dec;
    double raNow = solvedRa, decNow = solvedDec;
    Precess(raNow, decNow, kJ2000, JulianDateFromDateTime(clock_.Utc));
    // Adding 12 h before the wrap and taking it off after gives a difference from -12 to 12 h: 13
    // + 12 = 25 wraps to 1, and 1 - 12 = -11. Then 15 * 60 turns hours into arcminutes, and the
    // cosine scales them to true distance at that declination.
    const double dRA =
        (NormHours(mount_.Status.RightAscension - raNow + 12) - 12) * 15 * 60 * std::cos(decNow * M_PI / 180);
    EXPECT_NEAR(dRA, -11 * 15 * 60 * std::cos(decNow * M_PI / 180), 0.5);
    const std::string off = panel_.Readout().MountOffBy;
    EXPECT_NE(off.find("(RA -" + platform::FormatFixed(-dRA, 1) + "\u2032, Dec +"), std::string::npos) << off;
    // The leading figure is the separation along the great circle. Over 11 h it differs widely
    // from the root of the squared RA and Dec offsets, so it cannot be checked from those.
    EXPECT_NE(
        off.find(
            platform::FormatFixed(
                AngularSeparationDeg(mount_.Status.RightAscension, mount_.Status.Declination, raNow, decNow) * 60, 1) +
            "\u2032 (RA"),
        std::string::npos)
        << off;

    // Sync sends the centre in the coordinates of the date.
    EXPECT_TRUE(panel_.Readout().SyncEnabled);
    panel_.SyncMountClick();
    ASSERT_FALSE(mount_.Commands.empty());
    EXPECT_EQ(mount_.Commands.back(),
              "sync " + platform::FormatFixed(raNow, 6) + " " + platform::FormatFixed(decNow, 6));
    EXPECT_EQ(panel_.Readout().Status, "Mount synchronized.");
    EXPECT_EQ(log_.back(), "Mount sync to " + FormatRA(raNow) + " " + FormatDec(decNow) + " (JNow)");
    mount_.Caps.CanSync = false;
    // The readout follows a change of the mount's capabilities at the next Tick.
    panel_.Tick();
    EXPECT_FALSE(panel_.Readout().SyncEnabled);
}

TEST_F(SolvePanelTest, FailuresTheirTextsAndTheLastConsoleLines)
{
    // No program: the warning box, nothing starts; AutoSolveNext stays silent.
    panel_.Settings.Astap = astap_.Scratch("missing");
    panel_.StartLiveSolve();
    EXPECT_FALSE(panel_.IsBusy());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "Astrometry: ASTAP program not found \u2013 enter the path to astap_cli.exe.");
    panel_.AutoSolveNext();
    EXPECT_EQ(warnings_.size(), 1u);
    EXPECT_FALSE(panel_.IsBusy());
    panel_.Settings.Astap = astap_.Program();

    panel_.OnCameraReady = [] { return false; };
    panel_.StartLiveSolve();
    EXPECT_FALSE(panel_.IsBusy());
    EXPECT_EQ(panel_.Readout().Status, "Camera is not connected.");
    panel_.OnCameraReady = [] { return true; };

    // Not solved: the last three non-empty console lines, then the text with the solver's reason.
    astap_.SetCase(
        R"({"output": "one\ntwo\n", "tail": "three\n   \nfour\nfive\n", "ini": "PLTSOLVD=F\nERROR=No stars.\n"})");
    // Starts the log afresh, so that the count and the indexes below cover this solve alone.
    log_.clear();
    panel_.StartLiveSolve();
    panel_.SolveFrame(Frame(100, 80, clock_.Tick));
    RunUntilIdle();
    // Two console lines and the failure text are expected. The blank line is not logged, and
    // neither is "three", which stands before it.
    ASSERT_EQ(log_.size(), 3u);
    EXPECT_EQ(log_[0], "  ASTAP: four");
    EXPECT_EQ(log_[1], "  ASTAP: five");
    EXPECT_EQ(log_[2].rfind("Not solved: No stars. (", 0), 0u) << log_[2];
    EXPECT_FALSE(panel_.HasSolution());

    // The scratch folder cannot be written: its error is the status.
    {
        // Nobody can create folders under /proc, so saving the scratch frame fails. Both variables
        // get their old values back at the end of the block, before the next solve needs the
        // folder.
        orvo::testing::TScopedEnv runtime("XDG_RUNTIME_DIR", "/proc");
        orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", "/proc/orvo-no-such");
        RemoveSolveTempFolder();
        panel_.StartLiveSolve();
        panel_.SolveFrame(Frame(100, 80, clock_.Tick));
        EXPECT_FALSE(panel_.IsBusy());
        EXPECT_EQ(panel_.Readout().Status.rfind("Cannot save the frame for solving: ", 0), 0u)
            << panel_.Readout().Status;
    }

    // Abort while solving kills the solver; while waiting for a slew the mount gets an abort.
    astap_.SetCase(R"({"sleep": 30})");
    panel_.StartLiveSolve();
    panel_.SolveFrame(Frame(100, 80, clock_.Tick));
    // Waits up to 2 s for the second solver run to register; the first was the unsolved one, and
    // the refused starts in between ran nothing. Without this wait the process id read below could
    // belong to the earlier run.
    for (int i = 0; i < 400 && astap_.Calls().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(panel_.Step(), TSolveStep::ssSolving);
    EXPECT_TRUE(panel_.Readout().AbortEnabled);
    panel_.Abort("by the user");
    EXPECT_EQ(panel_.Readout().Status, "Interrupted (by the user).");
    EXPECT_FALSE(panel_.Readout().AbortEnabled);
    const int32_t pid = astap_.Calls().back().Pid;
    // A killed process may take a moment to vanish, so the check allows it up to 1 s.
    for (int i = 0; i < 200 && platform::ProcessExists(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(platform::ProcessExists(pid));
    // Stopping a solve leaves the mount alone; only an abort during a slew sends it a command.
    EXPECT_TRUE(mount_.Commands.empty());

    ASSERT_TRUE(panel_.BeginSlew(TSolveMode::smCenter, 6, 20));
    panel_.Tick();
    panel_.Abort("emergency stop");
    EXPECT_EQ(mount_.Commands, (std::vector<std::string>{"slew 6.000000 20.000000", "abort"}));
    EXPECT_EQ(panel_.Readout().Status, "Interrupted (emergency stop).");
    EXPECT_FALSE(panel_.BeginSlew(TSolveMode::smCenter, 6, 91));
}

TEST_F(SolvePanelTest, SlewWaitEndsByTheClock)
{
    mount_.Status.Slewing = true;
    ASSERT_TRUE(panel_.BeginSlew(TSolveMode::smCenter, 6, 20));
    clock_.Advance(120000);
    panel_.Tick();
    EXPECT_EQ(panel_.Readout().Status, "Mount slewing\u2026 120 s");
    // 120 s and 180 s make 300000 ms, exactly the limit. Only a longer wait ends the slew, hence
    // the single millisecond added next.
    clock_.Advance(180000);
    panel_.Tick();
    EXPECT_EQ(panel_.Step(), TSolveStep::ssWaitSlew); // exactly 5 minutes: still waiting
    clock_.Advance(1);
    panel_.Tick();
    EXPECT_FALSE(panel_.IsBusy());
    EXPECT_EQ(panel_.Readout().Status, "Mount did not arrive (timeout).");

    // The mount arrives only after 1.5 s at the earliest; a disconnect ends the wait.
    mount_.Status.Slewing = false;
    ASSERT_TRUE(panel_.BeginSlew(TSolveMode::smCenter, 6, 20));
    clock_.Advance(1499);
    panel_.Tick();
    EXPECT_EQ(panel_.Step(), TSolveStep::ssWaitSlew);
    // The clock stands still at 1499 ms, so the disconnect alone ends the wait here.
    mount_.Connected = false;
    panel_.Tick();
    EXPECT_EQ(panel_.Readout().Status, "Mount disconnected.");
}

TEST_F(SolvePanelTest, FileStackAndBlockingSolves)
{
    // A PNG: no image size, so only the scale shows, and no mount comparison.
    const std::string png = astap_.Scratch("shot.png");
    WriteTextFile(png, "png");
    std::string chosen = png;
    std::string title;
    // Captures by reference, so later steps choose another file by assigning to chosen; an empty
    // string acts as a cancelled dialog.
    panel_.OnChooseFile = [&](const std::string& t, const std::string&)
    {
        title = t;
        return chosen;
    };
    log_.clear();
    panel_.SolveFileClick();
    EXPECT_EQ(title, "Solve frame");
    EXPECT_EQ(panel_.Readout().Status, "Solving shot.png\u2026");
    EXPECT_EQ(log_[0], "solving file " + png);
    RunUntilIdle();
    EXPECT_EQ(panel_.Readout().ScaleField, "0.90\u2033/px");
    EXPECT_EQ(panel_.Readout().MountOffBy, "\u2013");
    EXPECT_FALSE(panel_.Readout().SyncEnabled);
    // A file solve passes the chosen file itself, with no mount hint, and writes its results under
    // "solvefile" instead of the "solve" used for frames.
    EXPECT_EQ(LastArgs(), "-f " + png + " -fov 0 -r 180.0 -o " + SolveTempFolder() + "solvefile");

    // A FITS file gives its size; one that cannot be read is logged and solved without it.
    const std::string bad = astap_.Scratch("bad.FIT");
    WriteTextFile(bad, "not a fits file");
    chosen = bad;
    log_.clear();
    panel_.SolveFileClick();
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_[0].rfind("The file cannot be read: ", 0), 0u) << log_[0];
    RunUntilIdle();
    EXPECT_EQ(panel_.Solution().Width, 0);
    chosen = "";
    panel_.SolveFileClick(); // cancelled
    EXPECT_FALSE(panel_.IsBusy());

    // The stack: the field from the camera's rows (height divided by the upscaling).
    pixel_ = 3.76;
    focal_ = 600;
    panel_.OnCameraReady = [] { return false; }; // a stack in hand needs no camera
    TQVFrame stack = Frame(400, 6000, 0, 3600);
    // 6000 rows divided by an upscaling of 2 leave 3000 camera rows, so the field is again 1.0772
    // degrees, while the solution keeps the stack's full width of 400.
    panel_.SolveStack(stack, 2);
    EXPECT_EQ(panel_.Readout().Status, "Solving frame 400x6000 (field 1.08\u00b0)\u2026");
    RunUntilIdle();
    EXPECT_NE(LastArgs().find("-fov 1.0772"), std::string::npos) << LastArgs();
    EXPECT_TRUE(panel_.HasSolution());
    EXPECT_EQ(panel_.Solution().Width, 400);

    // Blocking: true with the result; a failure brings back the previous solution.
    panel_.OnPumpMessages = [this]
    {
        clock_.Advance(25);
        panel_.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    TSolveResult result;
    EXPECT_TRUE(panel_.SolveStackBlocking(stack, 1, result));
    EXPECT_TRUE(result.Solved);
    const double previousRa = panel_.Solution().RA;
    astap_.SetCase(R"({"ini": "PLTSOLVD=F\n"})");
    EXPECT_FALSE(panel_.SolveStackBlocking(stack, 1, result));
    EXPECT_FALSE(result.Solved);
    EXPECT_TRUE(panel_.HasSolution());
    EXPECT_EQ(panel_.Solution().RA, previousRa);

    // Nothing else starts inside the wait, and closing the window ends it.
    astap_.SetCase(R"({"sleep": 30})");
    int pumps = 0;
    // Starts as true, so that only a refused inner solve can make it false.
    bool nested = true;
    panel_.OnPumpMessages = [&]
    {
        ++pumps;
        TSolveResult inner;
        nested = panel_.SolveStackBlocking(stack, 1, inner);
        panel_.StartLiveSolve();
        // This callback never calls Tick and the solver sleeps for 30 s, so the shutdown in the
        // third round is what ends the wait; hence the exact count of 3.
        if (pumps == 3)
            panel_.Shutdown();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    EXPECT_FALSE(panel_.SolveStackBlocking(stack, 1, result));
    EXPECT_EQ(pumps, 3);
    EXPECT_FALSE(nested);
    EXPECT_EQ(panel_.Readout().Status, "Interrupted (window closed).");
    EXPECT_FALSE(panel_.SolveStackBlocking(stack, 1, result)); // closed for good
}

// The callback destroys the panel while its own method is still on the stack. After the callback
// returns, the blocking solve must notice this and return false without touching any member. The
// null mount shows that a stack can be solved without one.
TEST(SolvePanelLifetime, APanelDestroyedInsideItsBlockingWaitReturns)
{
    TFakeAstap astap;
    astap.SetCase(R"({"sleep": 30})");
    TManualSimClock clock;
    auto panel = std::make_unique<TSolvePanelCore>(nullptr, clock);
    panel->Settings.Astap = astap.Program();
    // The running lambda is itself stored in the panel that it destroys, so it must do nothing
    // after the reset that uses its captures.
    panel->OnPumpMessages = [&] { panel.reset(); };
    TQVFrame stack;
    stack.SetSize(50, 40, 1);
    // Used only to make the call; once the callback has run, it points to a destroyed object and
    // must not be used again.
    TSolvePanelCore* raw = panel.get();
    TSolveResult result;
    EXPECT_FALSE(raw->SolveStackBlocking(stack, 1, result));
    EXPECT_EQ(panel, nullptr);
}

} // namespace
