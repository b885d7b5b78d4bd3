// The simulator's mount on a virtual clock: connect, slews, sync, park and home, manual motion,
// pulses and tracking; the error model against mount_oracle.py (numpy) and against the first-
// order drift-alignment formulas; the publication of real mounts; the shared state's focuser and
// wheel values and its use from several threads.

#include "skysim/engine/uSimDevices.h"

#include "capture/devices/uMountCommon.h"
#include "capture/devices/uSimDevices.h"
#include "capture/sky/core/uAstroCalc.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <thread>

namespace
{

using namespace skysim;
using capture::TMoveDir;
namespace ot = orvo::testing;
constexpr double Pi = std::numbers::pi;
constexpr double Rad = Pi / 180.0;

// Seventeen significant digits let a double survive the trip through text unchanged, so the Python
// script starts from exactly the values used here. The longest result, such as
// -1.7976931348623157e+308, has 24 characters and fits the buffer.
std::string Text(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Clock and State are declared before Mount because members are constructed in declaration order
// and Mount's constructor takes both.
struct TMountFixture : ::testing::Test
{
    capture::TManualSimClock Clock;
    TSimSkyState State;
    TSimMount Mount{Clock, State};

    // Advances the clock in slices of at most by ms and reads the status after each, so the mount
    // passes through the time between. Step(250) makes slices of 100, 100 and 50 ms. by must be
    // above 0, or the loop does not end.
    void Step(uint64_t ms, uint64_t by = 100)
    {
        for (uint64_t done = 0; done < ms; done += by)
        {
            Clock.Advance(std::min(by, ms - done));
            Mount.ReadStatus();
        }
    }
    double Lst() { return SimLocalSiderealTime(Clock); }
    // Unparked and tracking at (ra, dec), arrived.
    void PointAt(double ra, double dec)
    {
        // Unpark has to come before SetTracking and SlewTo, which throw on a parked mount.
        Mount.Connect();
        Mount.Unpark();
        Mount.SetTracking(true);
        Mount.SlewTo(ra, dec);
        // 60 s is enough for any slew: both axes run at 4 degrees per second, so the longest way,
        // 180 degrees, takes 45 s.
        Step(60000, 1000);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on and is
        // reported as failed.
        ASSERT_FALSE(Mount.ReadStatus().Slewing);
        // The error model starts again now, at a known tick.
        Mount.SetTracking(false);
        // The clock stands still from here to the end, so the model's new start tick is the
        // present tick and callers can read the published start values directly.
        Mount.ReadStatus();
        Mount.SetTracking(true);
        Mount.ReadStatus();
    }
};

using SkySimMount = TMountFixture;

TEST_F(SkySimMount, ConnectParksAtThePole)
{
    EXPECT_FALSE(Mount.Connected());
    Mount.Connect();
    EXPECT_TRUE(Mount.Connected());
    EXPECT_EQ(Mount.Description(), "Built-in mount simulator");
    EXPECT_EQ(Mount.Info.Name, "OrvoCapture Mount Simulator");
    EXPECT_EQ(Mount.Info.InterfaceVersion, 3);
    // A rate's position in this list is the index that MoveAxis takes: 3 is 8× and the last one,
    // 6, is 720×.
    EXPECT_EQ(Mount.Caps.AxisRateNames, (std::vector<std::string>{"0.5\u00d7", "1\u00d7", "2\u00d7", "8\u00d7",
                                                                  "32\u00d7", "128\u00d7", "720\u00d7"}));
    EXPECT_EQ(Mount.Caps.TrackingRateNames, (std::vector<std::string>{"sidereal", "lunar", "solar"}));
    EXPECT_TRUE(Mount.Caps.CanPulseGuide && Mount.Caps.CanMoveAxis && Mount.Caps.CanFindHome);
    // In degrees per second, as the pulse test uses it: a pulse of 1000 ms moves the declination
    // by 0.00208904 degrees.
    EXPECT_EQ(Mount.Caps.GuideRateRA, 0.00208904);
    EXPECT_EQ(Mount.Caps.SiteLatitude, 50.0);
    const auto s = Mount.ReadStatus();
    EXPECT_EQ(s.Declination, 90.0);
    EXPECT_TRUE(s.AtPark);
    EXPECT_FALSE(s.Tracking);
    // The hour angle is sidereal time minus RA, so the parked mount reports an RA six hours ahead
    // of the local sidereal time.
    EXPECT_NEAR(capture::HourAngle(s.RightAscension, Lst()), -6.0, 1e-9);
    EXPECT_EQ(s.PierSide, capture::TPierSide::psWest);
    // With no errors set, the published pointing is the mount plus its fixed pointing error.
    EXPECT_TRUE(State.PointingValid);
    // The pointing error is +0.004 h in RA and -0.05 degrees in declination, hence 89.95 at the
    // pole. NormHours is needed because the sum can pass 24 h.
    EXPECT_NEAR(State.MountRaHours, capture::NormHours(s.RightAscension + 0.004), 1e-12);
    EXPECT_NEAR(State.MountDecDeg, 89.95, 1e-12);
    EXPECT_TRUE(PointingCurrent(State, Clock));
    Mount.Disconnect();
    // Disconnect withdraws the published pointing at once, with no status read in between.
    EXPECT_FALSE(State.PointingValid);
    EXPECT_FALSE(PointingCurrent(State, Clock));
}

TEST_F(SkySimMount, ParkedRefusesMotion)
{
    Mount.Connect();
    const auto before = Mount.ReadStatus();
    const std::function<void()> calls[] = {
        [&] { Mount.SlewTo(1, 2); },
        [&] { Mount.SyncTo(1, 2); },
        [&] { Mount.MoveAxis(TMoveDir::mdEast, true, 2); },
        [&] { Mount.PulseGuide(TMoveDir::mdNorth, 500); },
        [&] { Mount.SetTracking(true); },
    };
    // Caught by hand instead of with EXPECT_THROW because the message text is checked too.
    for (const auto& call : calls)
    {
        try
        {
            call();
            ADD_FAILURE() << "no refusal";
        }
        catch (const capture::EDeviceError& e)
        {
            EXPECT_STREQ(e.what(), "Mount is parked");
        }
    }
    // Turning tracking off is accepted while parked; it stands outside the try block, so a throw
    // would fail the test.
    Mount.SetTracking(false);
    const auto after = Mount.ReadStatus();
    EXPECT_EQ(after.Declination, before.Declination);
    EXPECT_TRUE(after.AtPark);
    EXPECT_FALSE(after.Slewing);
}

TEST_F(SkySimMount, SlewRatesAndTheShortWay)
{
    Mount.Connect();
    Mount.Unpark();
    Mount.SetTracking(true);
    // The slew reuses the present RA so that only the declination axis moves and its rate can be
    // timed alone: 90 to 50 degrees at 4 degrees per second.
    const double ra = Mount.ReadStatus().RightAscension;
    // 40 degrees of declination take 10 s.
    Mount.SlewTo(ra, 50.0);
    // The two reads lie at 9.9 s and 10.1 s, on either side of the arrival.
    Clock.Advance(9900);
    EXPECT_TRUE(Mount.ReadStatus().Slewing);
    Clock.Advance(200);
    auto s = Mount.ReadStatus();
    EXPECT_FALSE(s.Slewing);
    // Exact equality: on arrival the mount holds the target itself, not a sum of small steps that
    // ends close to it.
    EXPECT_EQ(s.Declination, 50.0);
    EXPECT_EQ(s.RightAscension, ra);
    // 2 hours of RA take 7.5 s.
    Mount.SlewTo(capture::NormHours(ra + 2.0), 50.0);
    // Two hours are 30 degrees, which at 4 degrees per second gives 7.5 s; the reads at 7.4 s and
    // 7.6 s bracket it.
    Clock.Advance(7400);
    EXPECT_TRUE(Mount.ReadStatus().Slewing);
    Clock.Advance(200);
    EXPECT_FALSE(Mount.ReadStatus().Slewing);
    // From 23 h to 1 h through 0 h: half way is at 0 h, not at 12 h.
    Mount.SlewTo(23.0, 50.0);
    Step(60000, 1000);
    Mount.SlewTo(1.0, 50.0);
    Clock.Advance(3750);
    s = Mount.ReadStatus();
    // Adding 12 h, wrapping and taking 12 h off again maps RA to -12..12, so 23.9999 h and 0.0001
    // h both count as close to zero.
    EXPECT_NEAR(capture::NormHours(s.RightAscension + 12.0) - 12.0, 0.0, 1e-9);
    Clock.Advance(3800);
    EXPECT_NEAR(Mount.ReadStatus().RightAscension, 1.0, 1e-12);
    // Targets are wrapped and clamped.
    Mount.SlewTo(-1.0, 95.0);
    Step(60000, 1000);
    s = Mount.ReadStatus();
    EXPECT_NEAR(s.RightAscension, 23.0, 1e-12);
    EXPECT_EQ(s.Declination, 90.0);
}

TEST_F(SkySimMount, SyncKeepsThePointedSky)
{
    PointAt(5.0, 20.0);
    // Copied before the sync, because State is updated in place and would otherwise be compared
    // with itself.
    const double ra = State.MountRaHours, dec = State.MountDecDeg;
    Mount.SyncTo(5.5, 19.0);
    const auto s = Mount.ReadStatus();
    EXPECT_NEAR(s.RightAscension, 5.5, 1e-12);
    EXPECT_NEAR(s.Declination, 19.0, 1e-12);
    EXPECT_NEAR(State.MountRaHours, ra, 1e-9);
    EXPECT_NEAR(State.MountDecDeg, dec, 1e-9);
    // The sync moves the mount's own RA from 5.0 to 5.5 and the pointing error takes up the
    // difference: 5.0 + 0.004 = 5.5 - 0.496.
    EXPECT_NEAR(Mount.PointErrRaH(), 0.004 - 0.5, 1e-12);
}

TEST_F(SkySimMount, ParkHomeAndTracking)
{
    PointAt(5.0, 20.0);
    // Tracking off: the hour angle stays and the sky turns past the mount.
    Mount.SetTracking(false);
    const double ha = capture::HourAngle(Mount.ReadStatus().RightAscension, Lst());
    Step(3600000, 60000);
    const auto drifted = Mount.ReadStatus();
    // With tracking off RA rises with the sidereal time, so their difference is what stays
    // constant.
    EXPECT_NEAR(capture::HourAngle(drifted.RightAscension, Lst()), ha, 1e-9);
    // One hour of clock time moves RA from 5 h to about 6 h. The shift by 12 h gives the signed
    // difference across the wrap at 0 h.
    EXPECT_GT(std::fabs(capture::NormHours(drifted.RightAscension - 5.0 + 12) - 12), 0.9);

    Mount.SetTracking(true);
    Mount.Park();
    // Tracking ends as soon as the park begins, not on arrival.
    EXPECT_FALSE(Mount.ReadStatus().Tracking);
    Step(60000, 1000);
    auto s = Mount.ReadStatus();
    EXPECT_TRUE(s.AtPark);
    EXPECT_FALSE(s.Slewing);
    EXPECT_EQ(s.Declination, 90.0);
    // The park target is fixed in RA when the park begins, so the sky turns on during the slew.
    EXPECT_NEAR(capture::HourAngle(s.RightAscension, Lst()), -6.0, 0.02);

    // FindHome is accepted on a parked mount, unlike the calls in ParkedRefusesMotion, and clears
    // the park state itself.
    Mount.FindHome();
    s = Mount.ReadStatus();
    EXPECT_FALSE(s.AtPark);
    EXPECT_TRUE(s.Slewing);
    Step(60000, 1000);
    s = Mount.ReadStatus();
    EXPECT_FALSE(s.AtPark);
    EXPECT_FALSE(s.AtHome);
    // Rate indices are clamped to the three names in Caps: 7 becomes 2 and -3 becomes 0.
    Mount.SetTrackingRate(7);
    EXPECT_EQ(Mount.ReadStatus().TrackingRateIndex, 2);
    Mount.SetTrackingRate(-3);
    EXPECT_EQ(Mount.ReadStatus().TrackingRateIndex, 0);
}

TEST_F(SkySimMount, ManualMotionAndPulses)
{
    PointAt(5.0, 20.0);
    Mount.MoveAxis(TMoveDir::mdEast, true, 3);
    Clock.Advance(10000);
    // East raises RA. The rate is in degrees per second and RA in hours, hence the division by 15:
    // 8× for 10 s gives about 0.334 degrees or 0.0223 h.
    EXPECT_NEAR(Mount.ReadStatus().RightAscension, 5.0 + 8 * capture::kSiderealRateDegPerS * 10 / 15, 1e-12);
    Mount.MoveAxis(TMoveDir::mdEast, false, 3);
    Mount.MoveAxis(TMoveDir::mdSouth, true, 99); // clamped to 720x
    Clock.Advance(1000);
    EXPECT_NEAR(Mount.ReadStatus().Declination, 20.0 - 720 * capture::kSiderealRateDegPerS, 1e-12);
    // The southward motion was not released with a false call, so AbortSlew has to end it;
    // otherwise the pulse checks below would include its travel.
    Mount.AbortSlew();
    const auto start = Mount.ReadStatus();

    // Pulses on the two axes run side by side. After 500 ms the north pulse is half done, while
    // the west one has ended at its 400 ms.
    Mount.PulseGuide(TMoveDir::mdNorth, 1000);
    Mount.PulseGuide(TMoveDir::mdWest, 400);
    Clock.Advance(500);
    auto s = Mount.ReadStatus();
    EXPECT_TRUE(s.IsPulseGuiding);
    EXPECT_NEAR(s.Declination, start.Declination + 0.5 * 0.00208904, 1e-12);
    EXPECT_NEAR(s.RightAscension, start.RightAscension - 0.4 * 0.00208904 / 15, 1e-12);
    Clock.Advance(1000);
    s = Mount.ReadStatus();
    EXPECT_FALSE(s.IsPulseGuiding);
    // 1500 ms have passed, but the travel stops at the pulse's own 1000 ms, however late the
    // status is read.
    EXPECT_NEAR(s.Declination, start.Declination + 0.00208904, 1e-12);
    // A negative duration is a pulse of 0 ms.
    Mount.PulseGuide(TMoveDir::mdSouth, -5000);
    Clock.Advance(10);
    s = Mount.ReadStatus();
    EXPECT_FALSE(s.IsPulseGuiding);
    EXPECT_NEAR(s.Declination, start.Declination + 0.00208904, 1e-12);
}

TEST_F(SkySimMount, CoordinatesThatAreNoNumbersAreRefused)
{
    PointAt(5.0, 20.0);
    // The bad value goes into RA for the slew and into declination for the sync, so both
    // coordinates are covered.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)})
    {
        EXPECT_THROW(Mount.SlewTo(bad, 10), capture::EDeviceError);
        EXPECT_THROW(Mount.SyncTo(3, bad), capture::EDeviceError);
    }
    // A refused call must leave no trace: no slew under way and the old position kept.
    const auto s = Mount.ReadStatus();
    EXPECT_FALSE(s.Slewing);
    EXPECT_NEAR(s.RightAscension, 5.0, 1e-12);
    EXPECT_NEAR(s.Declination, 20.0, 1e-12);
    // Huge values are wrapped and clamped.
    Mount.SlewTo(1e12, -1e300);
    Step(120000, 1000);
    EXPECT_EQ(Mount.ReadStatus().Declination, -90.0);
    // The largest 32-bit duration, almost 25 days in ms, must not upset the position arithmetic.
    Mount.PulseGuide(TMoveDir::mdNorth, std::numeric_limits<int32_t>::max());
    Clock.Advance(1000);
    EXPECT_TRUE(std::isfinite(Mount.ReadStatus().Declination));
}

// Published RA, Dec and field rotation over four hours of tracking, against numpy.
TEST_F(SkySimMount, ErrorModelMatchesNumpy)
{
    struct TCase
    {
        double pe, period, alt, az, haHours, dec;
    };
    // The first case has periodic error alone, the second polar error alone, and the last two
    // combine them. Only the first reaches the worm period check at the end of the loop.
    const TCase cases[] = {{5.0, 300.0, 0, 0, 1.0, 30.0},
                           {0, 480, 12.0, -7.0, -2.0, 45.0},
                           {3.0, 2.0, -20.0, 15.0, 3.5, -10.0},
                           {8.0, 600.0, 30.0, 30.0, -4.0, 75.0}};
    for (const TCase& c : cases)
    {
        State.PeArcsec = c.pe;
        State.PePeriodS = c.period;
        State.PolarAltArcmin = c.alt;
        State.PolarAzArcmin = c.az;
        // An hour angle is turned into RA by subtracting it from the sidereal time. PointAt then
        // lets 60 s pass, so the model starts about 0.017 h further west than the case says; the
        // script therefore gets ErrStartHa and not haHours.
        PointAt(capture::NormHours(Lst() - c.haHours), c.dec);
        ASSERT_TRUE(Mount.ErrActive());
        const auto s0 = Mount.ReadStatus();
        const uint64_t tick0 = Mount.ErrStartTick();
        // The script reads its arguments by position: start pointing with the pointing error
        // included, start hour angle and sidereal time, start tick, the four error settings, then
        // the sample times in seconds.
        std::vector<std::string> argv = {ot::Python(),
                                         ot::SourcePath("skysim/engine/tests/mount_oracle.py"),
                                         Text(s0.RightAscension + Mount.PointErrRaH()),
                                         Text(s0.Declination + Mount.PointErrDecDeg()),
                                         Text(Mount.ErrStartHa()),
                                         Text(Mount.ErrStartLst()),
                                         std::to_string(tick0),
                                         Text(c.pe),
                                         Text(c.period),
                                         Text(c.alt),
                                         Text(c.az)};
        std::vector<std::array<double, 3>> got;
        for (int k = 0; k < 25; ++k)
        {
            // Samples lie ten minutes apart up to 4 h. The extra 0, 37 or 74 ms matter because 600
            // s is a whole number of periods for 300, 2 and 600 s, where the periodic error would
            // look the same in every sample.
            const uint64_t t = uint64_t(k) * 600000 + uint64_t(k % 3) * 37;
            // The tick is set from tick0, not advanced, so a sample does not depend on the ones
            // before it.
            Clock.Tick = tick0 + t;
            Mount.ReadStatus();
            argv.push_back(Text(double(t) / 1000.0));
            got.push_back({State.MountRaHours, State.MountDecDeg, State.PaOffsetDeg});
        }
        // One run of the script answers all 25 samples, with one RA, Dec and rotation triple per
        // time in the order of got.
        const ot::TToolResult r = ot::RunTool(argv);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream in(r.Output);
        for (size_t k = 0; k < got.size(); ++k)
        {
            double ra = 0, dec = 0, pa = 0;
            // Stops at the first missing or unreadable number, so short output is not compared as
            // zeros.
            ASSERT_TRUE(in >> ra >> dec >> pa);
            EXPECT_NEAR(got[k][0], ra, 1e-9) << c.alt << " " << c.az << " step " << k;
            EXPECT_NEAR(got[k][1], dec, 1e-9) << c.alt << " " << c.az << " step " << k;
            EXPECT_NEAR(got[k][2], pa, 1e-9) << c.alt << " " << c.az << " step " << k;
        }
        if (c.pe != 0 && c.alt == 0 && c.az == 0)
        {
            // After each full worm period the published RA is the mount's plus its pointing error.
            for (int k = 1; k <= 3; ++k)
            {
                // This sets the clock back from 4 h to 300 s after the start, which works because
                // the error follows from the time since the start and not from the path taken.
                Clock.Tick = tick0 + uint64_t(k * c.period * 1000);
                const auto s = Mount.ReadStatus();
                EXPECT_NEAR(State.MountRaHours, s.RightAscension + 0.004, 1e-11) << k;
            }
        }
    }
}

// First-order drift alignment: a polar axis off by (dAlt, dAz) makes a star drift in declination
// at w (dAlt sin H + dAz cos(lat) cos H) and turns the field at w (dAlt cos H - dAz cos(lat) sin H)
// / cos(dec), with w the Earth's rotation rate and H the hour angle. Each is checked where its
// first-order term leads (near its zeros the second-order terms take over).
TEST_F(SkySimMount, PolarErrorFollowsTheDriftFormulas)
{
    struct TCase
    {
        double alt, az, haHours, dec;
        bool drift, turn;
    };
    // The flags pick the terms that lead. With only dAlt at H = -6 h, sin H is -1 and cos H is 0,
    // so the star drifts and the field hardly turns; at H = 0 it is the other way round.
    const TCase cases[] = {{0, 10, 0.0, 10, true, false}, {10, 0, -6.0, 0, true, false}, {0, -6, -6.0, 40, false, true},
                           {-8, 0, 0.5, 20, false, true}, {12, 0, 0.0, 60, false, true}, {5, 5, 2.0, -30, true, true}};
    const double w = 7.292115857915991e-5, t = 120.0, lat = 50 * Rad;
    for (const TCase& c : cases)
    {
        State.PolarAltArcmin = c.alt;
        State.PolarAzArcmin = c.az;
        PointAt(capture::NormHours(Lst() - c.haHours), c.dec);
        // The published declination contains the fixed pointing error, so the test compares
        // changes since the start and not absolute values.
        const double dec0 = State.MountDecDeg, pa0 = State.PaOffsetDeg;
        const double h = Mount.ErrStartHa() * 15 * Rad;
        Clock.Tick = Mount.ErrStartTick() + uint64_t(t * 1000);
        Mount.ReadStatus();
        const double ea = c.alt / 60 * Rad, ez = c.az / 60 * Rad * std::cos(lat);
        // For the first case, 10' in azimuth is 0.1071 degrees after cos(lat); times w t = 0.00875
        // this gives a drift of about 0.00094 degrees in two minutes.
        const double drift = w * t * (ea * std::sin(h) + ez * std::cos(h)) / Rad;
        const double turn = w * t * (ea * std::cos(h) - ez * std::sin(h)) / std::cos(c.dec * Rad) / Rad;
        if (c.drift)
        {
            // The tolerance is 2 % of the expected value and shrinks to nothing where that is
            // zero, which is why the flags leave such cases out.
            EXPECT_NEAR(State.MountDecDeg - dec0, drift, 0.02 * std::fabs(drift)) << c.alt << " " << c.az;
        }
        if (c.turn)
        {
            EXPECT_NEAR(State.PaOffsetDeg - pa0, turn, 0.02 * std::fabs(turn)) << c.alt << " " << c.az;
        }
    }
}

TEST_F(SkySimMount, ErrorModelRestarts)
{
    State.PolarAltArcmin = 20;
    PointAt(capture::NormHours(Lst() - 1.0), 30);
    // Ten minutes of tracking let the field rotation grow, so the zero checked after the slew is a
    // real change.
    Step(600000, 60000);
    EXPECT_NE(State.PaOffsetDeg, 0.0);
    const uint64_t first = Mount.ErrStartTick();
    // A slew stops the model; arriving starts it again from zero.
    Mount.SlewTo(capture::NormHours(Lst() - 2.0), 35);
    Mount.ReadStatus();
    EXPECT_FALSE(Mount.ErrActive());
    // Exactly zero, since a stopped model publishes no rotation at all.
    EXPECT_EQ(State.PaOffsetDeg, 0.0);
    Step(30000, 1000);
    EXPECT_TRUE(Mount.ErrActive());
    EXPECT_GT(Mount.ErrStartTick(), first);
    // Tracking off and a park stop it as well.
    Mount.SetTracking(false);
    Mount.ReadStatus();
    EXPECT_FALSE(Mount.ErrActive());
    Mount.SetTracking(true);
    Mount.ReadStatus();
    EXPECT_TRUE(Mount.ErrActive());
    Mount.Park();
    Mount.ReadStatus();
    EXPECT_FALSE(Mount.ErrActive());
    // Values that are no number leave the model at rest.
    Mount.Unpark();
    Mount.SetTracking(true);
    State.PolarAltArcmin = std::nan("");
    Mount.ReadStatus();
    EXPECT_FALSE(Mount.ErrActive());
    // The bad setting must not spread into the published pointing.
    EXPECT_TRUE(std::isfinite(State.MountRaHours));
}

TEST(SkySimRealPointing, OffsetsSitesAndExpiry)
{
    capture::TManualSimClock clock;
    TSimSkyState state;
    TSimMount mount(clock, state);
    mount.Connect();
    PublishRealPointing(state, clock, true, false, std::nan(""), 10, 1, 2);
    EXPECT_EQ(state.PointingTick, 0u); // nothing happened
    // The site is taken as a pair: 48.0 is a valid latitude, but without a valid longitude the old
    // 50.0 stays.
    PublishRealPointing(state, clock, true, false, 3.0, 10.0, 48.0, std::nan(""));
    EXPECT_EQ(state.MountRaHours, 3.0);
    EXPECT_EQ(state.MountDecDeg, 10.0);
    EXPECT_TRUE(state.PierFlip);
    EXPECT_EQ(state.SiteLatDeg, 50.0); // one site value is no number: the site stays
    // A sync by 5' at rest: the rendered sky stays.
    PublishRealPointing(state, clock, false, false, 3.0 + 5.0 / 60 / 15 / std::cos(10 * Rad), 10.0, 48.0, 11.0);
    // 5' on the sky is 5/60/15 h, divided by cos(dec) because RA circles shrink away from the
    // equator: about 0.00564 h. The jump becomes an offset, so the published RA stays at 3.0.
    EXPECT_NEAR(state.MountRaHours, 3.0, 1e-12);
    EXPECT_EQ(state.SiteLatDeg, 48.0);
    EXPECT_EQ(state.SiteLonDeg, 11.0);
    // Under 1' it is motion of the sky.
    PublishRealPointing(state, clock, false, false, 3.0 + 5.0 / 60 / 15 / std::cos(10 * Rad), 10.01, 48, 11);
    // 0.01 degrees is 0.6', below the limit, so the published declination follows.
    EXPECT_NEAR(state.MountDecDeg, 10.01, 1e-12);
    // The same jump while moving moves the sky.
    PublishRealPointing(state, clock, false, true, 3.0 + 5.0 / 60 / 15 / std::cos(10 * Rad), 10.1, 48, 11);
    EXPECT_NEAR(state.MountDecDeg, 10.1, 1e-12);
    EXPECT_TRUE(PointingCurrent(state, clock));
    // The limit is exclusive: 119999 ms after the last publication the pointing is current, at
    // 120000 ms it is not.
    clock.Advance(119999);
    EXPECT_TRUE(PointingCurrent(state, clock));
    clock.Advance(1);
    EXPECT_FALSE(PointingCurrent(state, clock));
    // A connect of the simulated mount resets the offsets and the publication time.
    mount.Connect();
    EXPECT_TRUE(PointingCurrent(state, clock));
    PublishRealPointing(state, clock, false, false, 7.0, 1.0, 48, 11);
    // Exactly 7.0: the offset from the sync is gone, and the large jump at rest is not taken for
    // another sync.
    EXPECT_EQ(state.MountRaHours, 7.0);
}

TEST(SkySimState, FocuserWheelAndStrings)
{
    // The simulated focuser and wheel report through variables shared by the whole process, so
    // values left by earlier tests have to be cleared first.
    capture::ResetSimDeviceVariables();
    capture::ResetSimCameraVariables();
    TSimSkyState state;
    capture::TManualSimClock clock;
    capture::TSimFocuser focuser(clock);
    focuser.Connect();
    focuser.MoveTo(focuser.BestFocusAt10() + 5000);
    clock.Advance(600000);
    // The status read after the wait brings the shared defocus up to date with the finished move.
    focuser.ReadStatus();
    EXPECT_GT(state.FocusBlurPx(), 1.0);
    EXPECT_EQ(state.FocusBlurPx(), capture::SimDefocus.load());
    // A real focuser's value takes precedence over the simulated one until it is cleared; the
    // wheel below follows the same rule.
    state.SetRealFocusBlur(0.25);
    EXPECT_EQ(state.FocusBlurPx(), 0.25);
    state.ClearRealFocuser();
    EXPECT_EQ(state.FocusBlurPx(), capture::SimDefocus.load());
    focuser.Disconnect();
    EXPECT_EQ(state.FocusBlurPx(), 0.0);

    capture::TSimFilterWheel wheel(clock);
    EXPECT_EQ(state.FilterIndex(), capture::SimFilterSlot.load());
    wheel.Connect();
    wheel.SetPosition(3);
    clock.Advance(60000);
    wheel.GetPosition();
    EXPECT_EQ(state.FilterIndex(), 3);
    state.SetRealFilterIndex(1);
    EXPECT_EQ(state.FilterIndex(), 1);
    state.ClearRealWheel();
    EXPECT_EQ(state.FilterIndex(), 3);

    // The setters return true only when the value changes, so setting the same source again gives
    // false.
    EXPECT_TRUE(state.SetStarSource(2, "/x.orvostars"));
    EXPECT_FALSE(state.SetStarSource(2, "/x.orvostars"));
    EXPECT_EQ(state.GetStarSourceSpec().Path, "/x.orvostars");
    EXPECT_TRUE(state.SetAstapPath("/opt/astap"));
    EXPECT_FALSE(state.SetAstapPath("/opt/astap"));
    state.Reset();
    EXPECT_EQ(state.GetAstapPath(), "");
    EXPECT_EQ(state.MagLimit, 18.0);
}

// Four readers while the mount publishes from another thread: clean under the sanitizers.
TEST(SkySimState, ReadersWhileTheMountPublishes)
{
    capture::TManualSimClock clock;
    TSimSkyState state;
    state.PolarAltArcmin = 10;
    state.PeArcsec = 4;
    TSimMount mount(clock, state);
    mount.Connect();
    mount.Unpark();
    // With tracking on and both errors set, the status reads also publish error values that change
    // while the readers look.
    mount.SetTracking(true);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back(
            [&]
            {
                // The sum gives the reads a use, so they cannot be dropped, and shows at the end
                // that no value was NaN or infinite.
                double sum = 0;
                while (!stop)
                {
                    sum += state.MountRaHours + state.MountDecDeg + state.PaOffsetDeg + state.FocusBlurPx() +
                           state.FilterIndex() + state.SiteLatDeg + state.PePeriodS;
                    sum += double(state.GetStarSourceSpec().Kind + state.PointingValid);
                    ++reads;
                }
                EXPECT_TRUE(std::isfinite(sum));
            });
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 3000; ++i)
            {
                clock.Advance(1000);
                mount.ReadStatus();
                // The path differs from the one of the pass before, so the string is really
                // replaced while readers copy the spec.
                state.SetStarSource(i % 3, "p" + std::to_string(i % 5));
                if (i % 100 == 0)
                    PublishRealPointing(state, clock, false, false, 1.0, 2.0, 50, 15);
            }
        });
    // The writer is joined before stop is set, so the readers are not told to end while it still
    // publishes.
    writer.join();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_GT(reads.load(), 0);
}

} // namespace
