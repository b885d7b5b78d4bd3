// Three-point polar alignment in closed loop on the sky rig: the axis measured from three solved
// frames against the rig's true axis, the bolts followed frame by frame, the arrow checked by
// correcting the rig, manual rotation, the start checks and the failure texts.

#include "capture/sky/solve/uThreePointPolar.h"

#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/tests/SkyRig.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{

using namespace capture;
using capture::test::RunRig;
using capture::test::TFakeAstap;
using capture::test::TSkyRig;

// The rig's frames are 200 x 150 pixels, so 200 x 20" = 4000" or about 67', and 150 x 20" = 3000"
// or 50'. One pixel is a third of an arcminute, which sets the tolerances used below.
constexpr double kScale = 20; // arcseconds per pixel: a 67' x 50' field

// One rig and panel per site.
struct TPolarBench
{
    // Held by reference: the fixture owns the fake solver, so several benches in one test use the
    // same one, each in its turn.
    TFakeAstap& astap;
    // Members are built in declaration order and lean on the ones above them: the rig takes the
    // clock, the panel takes the rig and the clock, the polar object takes the panel. Reordering
    // them would hand out references to objects not yet built.
    TManualSimClock clock;
    TSkyRig rig;
    TSolvePanelCore panel;
    TThreePointPolar polar;
    std::vector<std::string> log;
    std::vector<std::string> warnings;

    TPolarBench(TFakeAstap& a, double lat, double lon = 15)
        : astap(a), rig(clock, lat, lon), panel(&rig, clock), polar(panel)
    {
        // A fixed moment makes the sidereal time, and with it the hour angles in these tests, the
        // same on each run.
        clock.Utc = platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0);
        panel.Settings.Astap = astap.Program();
        panel.Settings.Settle = 1;
        panel.Settings.PolarStart = 0; // where the rig points
        panel.Settings.SiteLat = lat;
        panel.Settings.SiteLon = lon;
        // Keeps only the message of a log line. The mark " Astrometry: " is 13 characters long, so
        // the kept text starts right behind it and can be compared from its first character.
        panel.OnLog = [this](const std::vector<std::string>& lines)
        { log.push_back(lines.at(0).substr(lines.at(0).find(" Astrometry: ") + 13)); };
        panel.OnWarning = [this](const std::string& title, const std::string& text)
        { warnings.push_back(title + ": " + text); };
        // Tracking is switched on first and the command list emptied afterwards, so the tests see
        // only the commands that the alignment itself sends.
        rig.SetTracking(true);
        rig.Commands.clear();
        // East of the meridian, well up.
        double lst = LocalSiderealTime(clock.Utc, lon);
        // Hour angle is sidereal time minus right ascension, so LST + 3 h stands at -3 h, 45°
        // before the meridian. The declination takes the sign of the latitude, which keeps the
        // position up in both hemispheres.
        rig.PlaceAt(NormHours(lst + 3), lat >= 0 ? 30 : -30);
    }

    // A test that passes a condition which is never true expects the run to end by itself and then
    // checks how it ended.
    int32_t Run(std::function<bool()> stop) { return RunRig(panel, clock, rig, stop, kScale); }
    int32_t RunUntilAdjusting()
    {
        return Run([this] { return polar.Adjusting(); });
    }
    // The reference value comes from the rig's true axis, not from anything the panel measured.
    // The pole follows the panel's setting: the refracted one when PolarRefraction is on, the
    // geometric one otherwise. It is worked out at the call, so it follows later turns of the
    // bolts.
    TPolarError Expected()
    {
        const double lat = rig.Latitude();
        const TVec3 pole = panel.Settings.PolarRefraction ? RefractVector(PoleVector(lat)) : PoleVector(lat);
        return AxisError(rig.TrueAxis(), pole);
    }
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The readout's "12.3′ – axis high, lower it" as a signed number.
double SignedAltitude(const std::string& text)
{
    // "12.3′ – axis high, lower it" gives 12.3; the same number without "axis high" gives -12.3. A
    // text that does not start with a number fails the test and is shown in the message.
    double v = 0;
    EXPECT_TRUE(platform::TryStrToFloat(text.substr(0, text.find("\u2032")), v)) << text;
    return Contains(text, "axis high") ? v : -v;
}

double Number(const std::string& text)
{
    // Reads the size only. The azimuth names its side in words, so its number is compared with the
    // absolute error and the side is checked separately.
    double v = 0;
    EXPECT_TRUE(platform::TryStrToFloat(text.substr(0, text.find("\u2032")), v)) << text;
    return v;
}

class PolarTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so each one starts with a newly built fake
    // solver.
    TFakeAstap astap_;
};

TEST_F(PolarTest, ThreePointsMeasureTheRigAxisAndFollowTheBolts)
{
    struct TCase
    {
        const char* name;
        double lat;
        double altErr, azErr; // arcminutes
        bool refraction;
        int32_t start;
        // The expected error after the turn is not added up from these figures; it is taken from
        // the rig again.
        double turnAlt, turnAz; // the user's turn of the bolts afterwards
    };
    const TCase cases[] = {
        {"north, refraction", 50, 12.3, -7, true, 0, -10, 5},
        {"north, geometric pole", 50, -4, 9, false, 0, 3, -6},
        {"south, refraction", -35, 8, 6, true, 0, -6, -4},
        {"south, geometric pole", -35, -0.4, -11, false, 0, 0.4, 9},
        {"automatic start", 48, 5, 5, false, 1, -5, -5},
        // Near the pole the zenith and the axis almost coincide, so one frame cannot tell a turn of
        // the bolts from one about the axis: there only the three points and tracking are checked.
        {"near the north pole", 89, 6, 4, false, 0, 0, 0},
        {"near the south pole", -89, -5, 7, true, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TPolarBench b(astap_, c.lat);
        // The axis error and refraction must be in place before the start, since the three points
        // have to be taken with one and the same axis to describe a single circle.
        b.rig.SetAxisError(c.altErr, c.azErr);
        b.rig.Refraction = c.refraction;
        // The rig and the panel get the same flag: the rig bends the sky or not, and the panel
        // aims at the refracted or the geometric pole to match.
        b.panel.Settings.PolarRefraction = c.refraction;
        b.panel.Settings.PolarStart = c.start;
        b.polar.StartPolarAlignment();
        ASSERT_EQ(b.panel.Mode(), TSolveMode::smPolar) << (b.warnings.empty() ? "" : b.warnings[0]);
        // An automatic start adds a slew before the first point. Tracking was already on, so that
        // slew is the first command; in the log it is the second line, behind the one that gives
        // step, direction and latitude.
        if (c.start != 0)
        {
            ASSERT_FALSE(b.rig.Commands.empty());
            EXPECT_TRUE(platform::StartsText("slew ", b.rig.Commands[0])) << b.rig.Commands[0];
            EXPECT_TRUE(
                platform::StartsText("polar alignment: slewing to the start position, hour angle ", b.log.at(1)));
        }
        EXPECT_EQ(b.RunUntilAdjusting(), 3);
        ASSERT_TRUE(b.polar.Adjusting()) << b.panel.Readout().Status;
        // Two turns of RA between the three points, one step each.
        EXPECT_EQ(int32_t(std::count_if(b.rig.Commands.begin(), b.rig.Commands.end(),
                                        [](const std::string& s) { return platform::StartsText("slew ", s); })),
                  c.start != 0 ? 3 : 2);

        // Compares the whole readout with the rig's axis as it is at the moment of the call, so
        // the same checks serve before and after the bolts are turned. The tolerance of 0.3' is
        // 18", just under one pixel.
        auto check = [&](const char* when)
        {
            SCOPED_TRACE(when);
            const TPolarError want = b.Expected();
            const TPolarReadout& r = b.polar.Readout();
            EXPECT_NEAR(SignedAltitude(r.Altitude), want.AltErr, 0.3) << r.Altitude;
            EXPECT_NEAR(Number(r.Azimuth), std::fabs(want.AzErr), 0.3) << r.Azimuth;
            // The sign of the azimuth error means opposite sides in the two hemispheres. At
            // latitude 50 an AzErr of -7 reads as west; at latitude -35 an AzErr of -11 makes both
            // comparisons false, hence equal, and reads as east.
            const bool east = (want.AzErr >= 0) == (c.lat >= 0);
            // Within the 0.3' tolerance the measured error may fall on the other side of zero, so
            // the words are checked only for larger errors.
            if (std::fabs(want.AzErr) > 0.3)
            {
                EXPECT_TRUE(Contains(r.Azimuth, east ? "axis east, turn it west" : "axis west, turn it east"))
                    << r.Azimuth;
            }
            EXPECT_NEAR(Number(r.Total), want.TotalErr, 0.3) << r.Total;
            // The level is judged by the printed total, not the exact one, so that the measuring
            // tolerance cannot move the expectation across a limit: 0.9 gives plOk, 1.0 to 4.9
            // plBusy, and 5.0 plErr.
            const double total = Number(r.Total);
            EXPECT_EQ(r.TotalLevel, total < 1   ? TPolarLevel::plOk
                                    : total < 5 ? TPolarLevel::plBusy
                                                : TPolarLevel::plErr);
        };
        check("after the three points");
        EXPECT_TRUE(platform::StartsText("mount axis determined: altitude error ", b.log.back())) << b.log.back();
        EXPECT_EQ(b.panel.Readout().Status, "Polar alignment \u2013 adjusting");

        // The user turns the bolts; a few frames later (tracking all along) the readout follows.
        b.rig.TurnBolts(c.turnAlt, c.turnAz);
        // Two more solutions are awaited, so the readout is judged by frames solved after the turn
        // and not by the last one before it.
        const int32_t start = b.panel.SolveCount();
        b.Run([&] { return b.panel.SolveCount() >= start + 2; });
        check("after turning the bolts");
        EXPECT_TRUE(platform::StartsText("Polar alignment \u2013 error ", b.panel.Readout().Status));

        // The same button starts and finishes: a click during the run ends it and frees the panel.
        b.polar.StartClick();
        EXPECT_FALSE(b.panel.IsBusy());
        EXPECT_EQ(b.panel.Readout().Status, "Polar alignment finished.");
        double x1, y1, x2, y2;
        EXPECT_FALSE(b.polar.GetPolarArrow(x1, y1, x2, y2)); // the arrow goes with the run
    }
}

// Corrects the rig's axis at once and says where a sky point then appears in the new frame.
void CorrectAndSolve(TPolarBench& b, double ra, double dec, double& x, double& y)
{
    // A zero axis error stands for a user who has turned the bolts all the way. The frame solved
    // next shows where the sky has moved to. Aborting the panel ends the alignment, so the arrow
    // must have been read before this call.
    b.rig.SetAxisError(0, 0);
    b.panel.Abort("test");
    b.panel.Settings.PolarRefraction = false;
    TSolveResult s;
    double cra = 0, cdec = 0;
    b.rig.TrueJ2000(cra, cdec);
    // The rig's frame: centre, scale and rotation as WriteSolution gives them.
    TQVFrame f;
    f.SetSize(200, 150, 1);
    // The solution is written to disk and read back through the ASTAP result parser, so the check
    // uses the same kind of TSolveResult as the panel. The size given to the parser must equal the
    // one written, or the pixel positions would shift.
    b.rig.WriteSolution(SolveTempFolder() + "check.fits", 200, 150, kScale);
    const auto text = orvo::testing::ReadTextFile(SolveTempFolder() + "check.fits.case");
    ParseAstapResultText(nlohmann::json::parse(text)["ini"].get<std::string>(), 200, 150, s);
    // A fatal assertion leaves only this function, which must return void for it; that is why the
    // pixel comes back by reference. The caller carries on with the values it had set.
    ASSERT_TRUE(s.Solved);
    ASSERT_TRUE(SolutionSkyToPixel(s, ra, dec, x, y));
}

TEST_F(PolarTest, TheArrowEndsWhereTheStarStandsOnceTheAxisIsCorrected)
{
    // The two kinds of arrow are fixed at opposite ends: without a star the arrow ends at the
    // frame centre, with a picked star it starts at the star. In both cases the end is where the
    // start's sky point must land.
    for (bool pick : {false, true})
    {
        SCOPED_TRACE(pick ? "picked star" : "centre arrow");
        TPolarBench b(astap_, 50);
        b.rig.SetAxisError(15, -12);
        b.panel.Settings.PolarRefraction = false;
        b.polar.StartPolarAlignment();
        b.RunUntilAdjusting();
        ASSERT_TRUE(b.polar.PolarArrowActive());
        if (pick)
        {
            b.polar.PolarPickStar(60, 40);
            EXPECT_TRUE(b.polar.ArrowStarPicked());
            EXPECT_TRUE(platform::StartsText("polar alignment: star for the arrow ", b.log.back()));
        }
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // Both ends are read while the run is still on, because CorrectAndSolve aborts it and the
        // arrow is gone after that.
        ASSERT_TRUE(b.polar.GetPolarArrow(x1, y1, x2, y2));
        if (pick)
        {
            EXPECT_NEAR(x1, 60, 1e-6);
            EXPECT_NEAR(y1, 40, 1e-6);
        }
        else
        {
            // Pixel centres count from zero, so the middle of 200 x 150 is (199 / 2, 149 / 2) =
            // (99.5, 74.5).
            EXPECT_EQ(x2, 99.5);
            EXPECT_EQ(y2, 74.5);
        }
        // The star at the arrow's start, in the sky.
        double ra = 0, dec = 0;
        // The pixel is turned into sky coordinates with the solution from before the correction;
        // only the sky point is common to both frames.
        SolutionPixelToSky(b.panel.Solution(), x1, y1, ra, dec);
        double x = 0, y = 0;
        CorrectAndSolve(b, ra, dec, x, y);
        // 0.3' at 20"/px is about 1 px.
        EXPECT_NEAR(x, x2, 1.0);
        EXPECT_NEAR(y, y2, 1.0);
    }
}

TEST_F(PolarTest, TheArrowStartsFromABrightStarNearTheCentre)
{
    TPolarBench b(astap_, 50);
    b.rig.SetAxisError(10, 8);
    b.panel.Settings.PolarRefraction = false;
    // Gaussian stars: the one nearest the centre among the brightest quarter is (80, 90); the
    // brighter one at the centre is saturated, a bright one lies too near the edge, and a faint
    // one is nearer than (80, 90).
    struct TDot
    {
        double x, y, peak;
    };
    // The centre is (99.5, 74.5). The star at (80, 90) is about 25 px from it and the faint one at
    // (115, 65) about 18 px. The one at (100, 75) peaks at 1000 + 70000, which is cut to 65535,
    // and (15, 70) is only 15 px from the left edge.
    const TDot dots[] = {{100, 75, 70000}, {80, 90, 20000}, {15, 70, 30000},  {115, 65, 3000},
                         {150, 40, 18000}, {40, 40, 4000},  {160, 110, 5000}, {60, 120, 2500}};
    // Must be set before the start, since the arrow's star is chosen from the painted frames.
    b.rig.Paint = [&](TQVFrame& f)
    {
        for (int32_t y = 0; y < f.Height; ++y)
            for (int32_t x = 0; x < f.Width; ++x)
            {
                double v = 1000;
                for (const auto& d : dots)
                    v += d.peak * std::exp(-((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y)) / (2 * 1.5 * 1.5));
                // The sum is limited to 65535 before the cast, because converting a larger double
                // to uint16_t is undefined; the limit is also what makes the central star
                // saturated.
                f.Pixels[size_t(y) * size_t(f.Width) + size_t(x)] = uint16_t(std::min(v, 65535.0));
            }
    };
    b.polar.StartPolarAlignment();
    b.RunUntilAdjusting();
    ASSERT_TRUE(b.polar.Adjusting());
    // A star chosen automatically counts as set but not as picked, so the two flags tell it from
    // the user's own choice.
    EXPECT_TRUE(b.polar.ArrowStarSet());
    EXPECT_FALSE(b.polar.ArrowStarPicked());
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ASSERT_TRUE(b.polar.GetPolarArrow(x1, y1, x2, y2));
    EXPECT_NEAR(x1, 80, 0.5);
    EXPECT_NEAR(y1, 90, 0.5);
    double ra = 0, dec = 0, x = 0, y = 0;
    SolutionPixelToSky(b.panel.Solution(), x1, y1, ra, dec);
    CorrectAndSolve(b, ra, dec, x, y);
    EXPECT_NEAR(x, x2, 1.0);
    EXPECT_NEAR(y, y2, 1.0);
}

TEST_F(PolarTest, MountLostBetweenPointsEndsTheRun)
{
    TPolarBench b(astap_, 50);
    b.polar.StartPolarAlignment();
    // Stops with the first point done and the slew to the second under way, so the mount is lost
    // while the panel waits for it.
    b.Run([&] { return b.polar.PointsDone() == 1; });
    ASSERT_EQ(b.panel.Step(), TSolveStep::ssWaitSlew);
    b.rig.Connected = false;
    b.Run([] { return false; });
    EXPECT_FALSE(b.panel.IsBusy());
    EXPECT_EQ(b.panel.Readout().Status, "Mount disconnected.");
}

TEST_F(PolarTest, ManualRotationWaitsForNextPoint)
{
    TPolarBench b(astap_, 50);
    b.rig.SetAxisError(6, -8);
    // Without a mount the latitude and longitude can come only from the settings, which is why the
    // site fields are expected to be enabled.
    b.rig.Connected = false;
    b.panel.Settings.PolarManualRA = true;
    b.panel.Settings.PolarRefraction = false;
    EXPECT_TRUE(b.polar.Readout().StartEnabled);
    EXPECT_TRUE(b.polar.Readout().SiteEnabled);
    b.polar.StartPolarAlignment();
    ASSERT_EQ(b.panel.Mode(), TSolveMode::smPolar) << (b.warnings.empty() ? "" : b.warnings[0]);
    EXPECT_EQ(b.polar.Direction(), 1);
    // Three points need two turns, so the button is awaited twice; the third point leads straight
    // on to adjusting.
    for (int32_t point = 1; point <= 2; ++point)
    {
        b.Run([&] { return b.polar.Readout().NextEnabled; });
        const TPolarReadout& r = b.polar.Readout();
        ASSERT_TRUE(r.NextEnabled) << b.panel.Readout().Status;
        EXPECT_EQ(r.Label,
                  platform::Format("Point %d/3 done \u2013 rotate RA by 30\u00b0 and press Next point.", {point}));
        EXPECT_EQ(b.panel.Readout().Status, r.Label);
        // Nothing moves on without the button.
        const int32_t solved = b.panel.SolveCount();
        // Forty steps of 250 move the clock on by 10000 in all, while the panel is given every
        // chance to solve and must not.
        for (int i = 0; i < 40; ++i)
        {
            b.clock.Advance(250);
            b.panel.Tick();
        }
        EXPECT_EQ(b.panel.SolveCount(), solved);
        // The turn is given in hours: 2 h x 15 = 30°, the step that the label asks for.
        b.rig.TurnRA(2);
        b.polar.NextPointClick();
        EXPECT_EQ(b.polar.Readout().Label, platform::Format("Point %d/3: frame\u2026", {point + 1}));
        // The settle time applies after the press: a frame begun at once is not taken.
        TQVFrame f;
        f.SetSize(200, 150, 1);
        f.StartTick = b.clock.Tick;
        b.panel.SolveFrame(f);
        EXPECT_EQ(b.panel.Step(), TSolveStep::ssWaitFrame);
    }
    b.RunUntilAdjusting();
    ASSERT_TRUE(b.polar.Adjusting());
    EXPECT_TRUE(b.rig.Commands.empty()); // no slew, no tracking: the mount is not connected
    EXPECT_NEAR(SignedAltitude(b.polar.Readout().Altitude), b.Expected().AltErr, 0.3);
    EXPECT_NEAR(Number(b.polar.Readout().Total), b.Expected().TotalErr, 0.3);
}

TEST_F(PolarTest, StartChecksAndDirection)
{
    struct TCase
    {
        const char* name;
        // Runs on a finished bench just before the start, so it can override what the constructor
        // has set.
        std::function<void(TPolarBench&)> setup;
        const char* warning; // empty: the run starts
        // 1 turns towards larger right ascension (east), -1 towards smaller (west). Rows that
        // expect a warning are not compared with it.
        int32_t direction;
    };
    // PlaceAt with LST + 5 gives hour angle -5 h, and LST - 2 gives +2 h. Near the meridian the
    // automatic choice turns away from it: from -3 h two 30° steps lead to -5 h and -7 h. Far from
    // it the choice turns back: from +5 h to +3 h and +1 h.
    const TCase cases[] = {
        {"no mount", [](TPolarBench& b) { b.rig.Connected = false; },
         "Polar alignment: Connect the mount, or turn on manual RA rotation.", 0},
        {"alt-az", [](TPolarBench& b) { b.rig.AltAz = true; },
         "Polar alignment: Polar alignment is meant for an equatorial mount, the mount works in alt-az mode (Devices "
         "\u203a Mount \u203a Mount type).",
         0},
        {"no site", [](TPolarBench& b) { b.rig.ReportsSite = false; },
         "Polar alignment: The mount does not report the site location \u2013 set it in the mount driver.", 0},
        {"no site, manual: the settings' site",
         [](TPolarBench& b)
         {
             b.rig.ReportsSite = false;
             b.panel.Settings.PolarManualRA = true;
         },
         "", 1},
        {"parked, current position", [](TPolarBench& b) { b.rig.AtPark = true; },
         "Polar alignment: The mount is parked \u2013 unpark it and point above the horizon.", 0},
        {"no solver", [](TPolarBench& b) { b.panel.Settings.Astap = "/no/astap_cli"; },
         "Astrometry: ASTAP program not found \u2013 enter the path to astap_cli.exe.", 0},
        {"no start position",
         [](TPolarBench& b)
         {
             b.panel.Settings.PolarStart = 1;
             b.panel.Settings.PolarStep = 60;
         },
         "Polar alignment: There is no start position with all three points above 20\u00b0 without a meridian flip. "
         "Choose another start position or a smaller RA step.",
         0},
        // Hour angle -3 h, step 30: 3 < 4.25, so away from the meridian (RA +).
        {"automatic direction, near", [](TPolarBench&) {}, "", 1},
        {"automatic direction, far",
         [](TPolarBench& b) { b.rig.PlaceAt(NormHours(LocalSiderealTime(b.clock.Utc, 15) + 5), 30); }, "", -1},
        {"hour angle +2 h",
         [](TPolarBench& b) { b.rig.PlaceAt(NormHours(LocalSiderealTime(b.clock.Utc, 15) - 2), 30); }, "", -1},
        {"hour angle +5 h",
         [](TPolarBench& b) { b.rig.PlaceAt(NormHours(LocalSiderealTime(b.clock.Utc, 15) - 5), 30); }, "", 1},
        {"to the west", [](TPolarBench& b) { b.panel.Settings.PolarDirection = 2; }, "", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // "no start position": near the equator a 60 degree step leaves no room.
        TPolarBench b(astap_, std::string(c.name) == "no start position" ? 10 : 50);
        c.setup(b);
        b.polar.StartPolarAlignment();
        if (*c.warning)
        {
            // The whole list is compared, so exactly one warning may appear, and a refused start
            // must not have sent the mount anything.
            EXPECT_EQ(b.warnings, (std::vector<std::string>{c.warning}));
            EXPECT_FALSE(b.panel.IsBusy());
            EXPECT_TRUE(b.rig.Commands.empty());
            continue;
        }
        // The streamed text is evaluated only when the check fails, so an empty list is not
        // indexed.
        EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
        ASSERT_EQ(b.panel.Mode(), TSolveMode::smPolar);
        EXPECT_EQ(b.polar.Direction(), c.direction);
        EXPECT_EQ(b.log.at(0), platform::Format("polar alignment: step 30\u00b0 %s, latitude 50.0000\u00b0",
                                                {c.direction > 0 ? "to the east" : "to the west"}));
        EXPECT_EQ(b.polar.Readout().StartCaption, "Finish polar alignment");
        EXPECT_FALSE(b.polar.Readout().OptionsEnabled);
        b.panel.Abort("test");
    }
}

TEST_F(PolarTest, FailedSolvesRetryThenEnd)
{
    struct TCase
    {
        const char* name;
        // With 0 the first run stops at once, and the failures meet the very first point. With 3
        // the points are all measured and the failures fall into the adjusting phase.
        int32_t failAfter; // frames solved before the failures start
        int32_t failures;
        bool ends;
    };
    const TCase cases[] = {
        {"two failures at point 1 are retried", 0, 2, false},
        {"the third failure in a row ends the run", 1, 3, true},
        {"failures while adjusting never end it", 3, 5, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TPolarBench b(astap_, 50);
        b.rig.SetAxisError(5, 5);
        b.polar.StartPolarAlignment();
        b.Run([&] { return b.panel.SolveCount() >= c.failAfter; });
        // Taken before the failures so that the readout can be shown to be unchanged by them.
        const std::string before = b.polar.Readout().Total;
        b.rig.FailFrames = c.failures;
        // Waits until the failures are used up and the last failed frame is no longer being
        // solved, so the panel has already reacted to it.
        b.Run([&] { return b.rig.FailFrames == 0 && b.panel.Step() != TSolveStep::ssSolving; });
        if (c.ends)
        {
            EXPECT_FALSE(b.panel.IsBusy());
            EXPECT_TRUE(platform::StartsText("Not solved: ", b.panel.Readout().Status));
            EXPECT_TRUE(Contains(b.panel.Readout().Status,
                                 " Too few stars in the field? Use a longer exposure or a higher gain, "
                                 "or another start position."))
                << b.panel.Readout().Status;
            continue;
        }
        ASSERT_TRUE(b.panel.IsBusy()) << b.panel.Readout().Status;
        EXPECT_TRUE(Contains(b.panel.Readout().Status, "trying the next frame") ||
                    b.panel.Step() == TSolveStep::ssWaitFrame);
        EXPECT_EQ(b.polar.Readout().Total, before); // the last error stays shown
        // Solving works again from here, and the run must still reach adjusting from the point
        // where it was held up.
        b.RunUntilAdjusting();
        EXPECT_TRUE(b.polar.Adjusting());
        b.panel.Abort("test");
    }
}

TEST_F(PolarTest, PointsThatDoNotMoveEndTheRun)
{
    TPolarBench b(astap_, 50);
    b.rig.Connected = false;
    b.panel.Settings.PolarManualRA = true;
    b.polar.StartPolarAlignment();
    for (int i = 0; i < 2; ++i)
    {
        // Next point is pressed twice with the axis untouched. The three points then practically
        // coincide and no axis can be drawn from them, so the run must end with a message instead
        // of an error readout.
        b.Run([&] { return b.polar.Readout().NextEnabled; });
        b.polar.NextPointClick(); // without turning RA
    }
    b.Run([] { return false; });
    EXPECT_FALSE(b.panel.IsBusy());
    EXPECT_TRUE(platform::StartsText("The points are only 0.", b.panel.Readout().Status)) << b.panel.Readout().Status;
    EXPECT_TRUE(Contains(b.panel.Readout().Status, "did the mount not rotate? Polar alignment finished."));
}

} // namespace
