// The accessory simulators on a hand-stepped clock: the mount's park state, slews, tracking,
// syncs, pulses, manual motion and published pointing; the focuser's blur, temperature drift,
// compensation and speed; the filter wheel's travel; and the number-pair parser.

#include "capture/devices/uSimDevices.h"

#include "capture/devices/uMountCommon.h"
#include "capture/sky/core/uAstroCalc.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace capture;

// The simulators publish their state through global variables, so both sets are reset before and
// after each test.
class SimDevices : public ::testing::Test
{
protected:
    TManualSimClock clock;

    void SetUp() override
    {
        ResetSimCameraVariables();
        ResetSimDeviceVariables();
    }
    void TearDown() override
    {
        ResetSimCameraVariables();
        ResetSimDeviceVariables();
    }
    // Polls every 100 ms until the slew ends; the seconds it took.
    double RunSlew(TSimMount& mount, const std::function<void(const TMountStatus&)>& each = {})
    {
        // The clock moves before each poll, so the result is rounded up to the next 0.1 s; callers
        // allow 0.11 for that. The limit of about 10,000 simulated seconds turns a slew that does
        // not end into -1 rather than a hang.
        for (int k = 1; k < 100000; ++k)
        {
            clock.Advance(100);
            const TMountStatus st = mount.ReadStatus();
            if (each)
                each(st);
            if (!st.Slewing)
                return k * 0.1;
        }
        return -1;
    }
    void Unparked(TSimMount& mount, bool tracking)
    {
        // The order matters: switching tracking on raises an error while the mount is parked, and
        // it connects parked.
        mount.Connect();
        mount.Unpark();
        mount.SetTracking(tracking);
    }
};

// The signed difference a - b on the 24-hour circle, from -12 up to 12. For 1 and 23 it is 2, not
// -22.
double HoursApart(double a, double b)
{
    return NormHours(a - b + 12) - 12;
}

void ExpectParked(const std::function<void()>& call, const char* what)
{
    try
    {
        call();
        ADD_FAILURE() << what << " did not raise";
    }
    catch (const EDeviceError& e)
    {
        EXPECT_STREQ(e.what(), "Mount is parked") << what;
    }
}

TEST_F(SimDevices, MountConnectsParkedAtThePole)
{
    TSimMount mount(clock);
    EXPECT_EQ(mount.Description(), "Built-in mount simulator");
    mount.Connect();
    EXPECT_EQ(mount.Info.Name, "OrvoCapture Mount Simulator");
    EXPECT_EQ(mount.Info.Description, "Equatorial mount simulator");
    EXPECT_EQ(mount.Caps.AxisRateNames, (std::vector<std::string>{"0.5×", "1×", "2×", "8×", "32×", "128×", "720×"}));
    EXPECT_TRUE(mount.Caps.CanPulseGuide && mount.Caps.CanFindHome && mount.Caps.HasPierSide);
    const TMountStatus st = mount.ReadStatus();
    EXPECT_TRUE(st.AtPark);
    EXPECT_FALSE(st.Tracking);
    EXPECT_EQ(st.Declination, 90);
    // Hour angle -6 means a right ascension six hours ahead of the sidereal time.
    EXPECT_NEAR(HourAngle(st.RightAscension, SimSiderealTime(clock)), -6, 1e-9);

    ExpectParked([&] { mount.SlewTo(1, 2); }, "SlewTo");
    ExpectParked([&] { mount.SyncTo(1, 2); }, "SyncTo");
    ExpectParked([&] { mount.MoveAxis(TMoveDir::mdNorth, true, 1); }, "MoveAxis");
    ExpectParked([&] { mount.PulseGuide(TMoveDir::mdEast, 100); }, "PulseGuide");
    ExpectParked([&] { mount.SetTracking(true); }, "SetTracking");
    // Switching tracking off is allowed while parked; switching it on is not.
    mount.SetTracking(false);
    mount.Unpark();
    mount.SetTracking(true);
    mount.SlewTo(1, 2);
    EXPECT_TRUE(mount.ReadStatus().Slewing);

    // Parking slews back to the pole and ends parked.
    mount.Park();
    RunSlew(mount);
    const TMountStatus parked = mount.ReadStatus();
    EXPECT_TRUE(parked.AtPark);
    EXPECT_FALSE(parked.Tracking);
    EXPECT_EQ(parked.Declination, 90);
    // Unlike the calls above, FindHome is accepted from the parked state and ends it.
    mount.FindHome();
    RunSlew(mount);
    EXPECT_FALSE(mount.ReadStatus().AtPark);
}

TEST_F(SimDevices, SlewsTakeTheirTimeAndTheShortWay)
{
    TSimMount mount(clock);
    Unparked(mount, true);
    // The target keeps the right ascension, so only the declination moves: 90 to 50 is 40 degrees,
    // or 10 s at 4 degrees per second.
    mount.SlewTo(NormHours(mount.ReadStatus().RightAscension), 50);
    EXPECT_NEAR(RunSlew(mount), 10.0, 0.11);
    EXPECT_EQ(mount.ReadStatus().Declination, 50);

    mount.SlewTo(23, 50);
    RunSlew(mount);
    EXPECT_NEAR(mount.ReadStatus().RightAscension, 23, 1e-9);
    mount.SlewTo(1, 50);
    bool passedZero = false;
    const double seconds = RunSlew(mount,
                                   [&](const TMountStatus& st)
                                   {
                                       // The positions on the way must stay between 23 and 1
                                       // through 0. The long way round would show values in
                                       // between, such as 12.
                                       EXPECT_TRUE(st.RightAscension >= 23 - 1e-9 || st.RightAscension <= 1 + 1e-9)
                                           << st.RightAscension;
                                       passedZero = passedZero || st.RightAscension < 0.5;
                                   });
    EXPECT_TRUE(passedZero);
    EXPECT_NEAR(seconds, 7.5, 0.11); // 30 degrees at 4 degrees per second
    EXPECT_NEAR(mount.ReadStatus().RightAscension, 1, 1e-9);
}

TEST_F(SimDevices, TrackingHoldsTheRaAndItsAbsenceFollowsTheSky)
{
    TSimMount mount(clock);
    Unparked(mount, false);
    const double ra0 = mount.ReadStatus().RightAscension;
    const double lst0 = SimSiderealTime(clock);
    clock.Advance(600000);
    const double drift = HoursApart(mount.ReadStatus().RightAscension, ra0);
    // Without tracking the hour angle stands still, so the right ascension grows with the sidereal
    // time: ten minutes of clock time make about 0.1671 hours, slightly more than a sixth.
    EXPECT_NEAR(drift, HoursApart(SimSiderealTime(clock), lst0), 1e-9);
    EXPECT_NEAR(drift, 600 * 1.00273791 / 3600, 1e-5);
    mount.SetTracking(true);
    const double ra1 = mount.ReadStatus().RightAscension;
    clock.Advance(600000);
    EXPECT_NEAR(mount.ReadStatus().RightAscension, ra1, 1e-12);
}

TEST_F(SimDevices, SyncOnTheTruePositionRemovesThePointingError)
{
    TSimMount mount(clock);
    Unparked(mount, true);
    mount.SlewTo(5, 20);
    RunSlew(mount);
    const TMountStatus st = mount.ReadStatus();
    // The published globals hold where the mount truly points, and the status holds what it
    // reports. They start 0.004 hours and -0.05 degrees apart.
    EXPECT_NEAR(SimMountRA, NormHours(st.RightAscension + 0.004), 1e-12);
    EXPECT_NEAR(SimMountDec, st.Declination - 0.05, 1e-12);
    const double trueRA = SimMountRA, trueDec = SimMountDec;
    // Syncing on the true position moves the report and not the mount: the status takes the true
    // values while the globals stay.
    mount.SyncTo(trueRA, trueDec);
    EXPECT_NEAR(mount.PointingErrorRA(), 0, 1e-12);
    EXPECT_NEAR(mount.PointingErrorDec(), 0, 1e-12);
    const TMountStatus after = mount.ReadStatus();
    EXPECT_NEAR(after.RightAscension, trueRA, 1e-12);
    EXPECT_NEAR(SimMountRA, trueRA, 1e-12);
    EXPECT_NEAR(SimMountDec, trueDec, 1e-12);
    // A sync elsewhere keeps the true pointing and takes up the difference.
    mount.SyncTo(NormHours(trueRA + 0.5), trueDec + 1);
    mount.ReadStatus();
    EXPECT_NEAR(SimMountRA, trueRA, 1e-12);
    EXPECT_NEAR(SimMountDec, trueDec, 1e-12);
    // The error is true minus reported, so a report set half an hour too high gives -0.5.
    EXPECT_NEAR(mount.PointingErrorRA(), -0.5, 1e-12);
}

TEST_F(SimDevices, GuidePulsesAndManualMotion)
{
    TSimMount mount(clock);
    Unparked(mount, true);
    mount.SlewTo(3, 10);
    RunSlew(mount);
    const double dec0 = mount.ReadStatus().Declination;
    mount.PulseGuide(TMoveDir::mdNorth, 1000);
    clock.Advance(500);
    EXPECT_TRUE(mount.ReadStatus().IsPulseGuiding);
    // This is 999 ms into the pulse, its last millisecond.
    clock.Advance(499);
    EXPECT_TRUE(mount.ReadStatus().IsPulseGuiding);
    clock.Advance(5000);
    const TMountStatus st = mount.ReadStatus();
    EXPECT_FALSE(st.IsPulseGuiding);
    // The clock ran on for five seconds, but the motion must end with the pulse: one second at
    // half the sidereal rate of about 0.00418 degrees per second.
    EXPECT_NEAR(st.Declination - dec0, 0.00209, 0.000005);

    // West at rate index 9 (treated as 720x sidereal) moves the RA down.
    const double ra0 = st.RightAscension;
    mount.MoveAxis(TMoveDir::mdWest, true, 9);
    clock.Advance(1000);
    // The index is limited to the last of the seven rates. One second at 720 times sidereal is
    // about 3 degrees, or 0.2 hours; dividing by 15 turns degrees into hours.
    EXPECT_NEAR(HoursApart(mount.ReadStatus().RightAscension, ra0), -720 * kSiderealRateDegPerS / 15, 1e-9);
    mount.MoveAxis(TMoveDir::mdWest, false, 9);
    const double ra1 = mount.ReadStatus().RightAscension;
    clock.Advance(1000);
    EXPECT_NEAR(mount.ReadStatus().RightAscension, ra1, 1e-12);
    // AbortSlew also stops manual motion; the declination stays within -90..90.
    mount.MoveAxis(TMoveDir::mdSouth, true, 6);
    // A minute at about 3 degrees per second would cover 180 degrees, so from +10 the axis runs
    // well past the limit and is held at -90.
    clock.Advance(60000);
    EXPECT_EQ(mount.ReadStatus().Declination, -90);
    mount.AbortSlew();
    clock.Advance(1000);
    EXPECT_EQ(mount.ReadStatus().Declination, -90);
}

TEST_F(SimDevices, StatusAndPublishedPointing)
{
    TSimMount mount(clock);
    Unparked(mount, true);
    // Targets 12 hours apart are meant to bring up both signs of the hour angle, and with them
    // both pier sides.
    for (double ra : {2.0, 14.0})
    {
        mount.SlewTo(ra, 35);
        RunSlew(mount);
        const TMountStatus st = mount.ReadStatus();
        const double lst = SimSiderealTime(clock);
        double alt = 0, az = 0;
        EquatorialToHorizontal(alt, az, st.RightAscension, st.Declination, lst, 50);
        EXPECT_NEAR(st.Altitude, alt, 1e-12);
        EXPECT_NEAR(st.Azimuth, az, 1e-12);
        EXPECT_NEAR(st.SiderealTime, lst, 1e-12);
        const double ha = HourAngle(st.RightAscension, lst);
        EXPECT_EQ(SimMountEast.load(), ha < 0);
        EXPECT_EQ(st.PierSide, ha >= 0 ? TPierSide::psEast : TPierSide::psWest);
        EXPECT_TRUE(SimMountConnected);
        EXPECT_NEAR(SimMountRA, NormHours(st.RightAscension + 0.004), 1e-12);
    }
    // Index 7 is limited to 2, the last tracking rate.
    mount.SetTrackingRate(7);
    EXPECT_EQ(mount.ReadStatus().TrackingRateIndex, 2);
    mount.Disconnect();
    EXPECT_FALSE(SimMountConnected);
}

class SimFocuser : public SimDevices
{
protected:
    TSimFocuser focuser{clock};
    void SetUp() override
    {
        SimDevices::SetUp();
        // Connect draws a random best focus, so the fixed value has to be set after it. The base
        // SetUp comes first because its reset would wipe what Connect publishes.
        focuser.Connect();
        focuser.SetBestFocusAt10(25600);
    }
};

TEST_F(SimFocuser, BlurFollowsTheDistanceFromBestFocus)
{
    EXPECT_EQ(focuser.Description(), "Built-in focuser simulator");
    EXPECT_TRUE(focuser.Caps.Absolute);
    EXPECT_EQ(focuser.Caps.MaxStep, 50000);
    // At the start the temperature is 8 degrees: best focus 25650.
    TFocuserStatus st = focuser.ReadStatus();
    EXPECT_EQ(st.Position, 25000);
    EXPECT_EQ(st.Temperature, 8);
    // One step away from best focus adds 0.003125 of blur, so 650 steps give 2.03. SimDefocus is
    // the size of that distance, while SimFocusOffset keeps its sign, negative below best focus.
    EXPECT_NEAR(SimDefocus, 650 * 0.003125, 1e-9);
    EXPECT_NEAR(SimFocusOffset, -650 * 0.003125, 1e-9);
    // A quarter of the 20-minute cycle later it is 10 degrees: best focus 25600.
    clock.Advance(300000);
    st = focuser.ReadStatus();
    EXPECT_EQ(st.Temperature, 10);
    EXPECT_NEAR(SimDefocus, 1.875, 1e-9);
    clock.Advance(600000);
    // Fifteen minutes into the cycle the temperature is at its lowest. Best focus moves 25 steps
    // up per degree of cooling, so 6 degrees put it at 25700, 700 steps from the position.
    EXPECT_EQ(focuser.ReadStatus().Temperature, 6);
    EXPECT_NEAR(SimDefocus, 700 * 0.003125, 1e-9);

    focuser.Disconnect();
    EXPECT_EQ(SimDefocus, 0);
    EXPECT_EQ(SimFocusOffset, 0);
    focuser.Connect();
    // Connecting draws a new best focus, so the exact blur is not known here.
    EXPECT_GT(SimDefocus, 0);
    {
        TSimFocuser other(clock);
        other.Connect();
    }
    // The second focuser was destroyed while connected, and that alone has to clear the shared
    // blur.
    EXPECT_EQ(SimDefocus, 0);
}

TEST_F(SimFocuser, SharpPositionFollowsTheTemperature)
{
    // 8 degrees at the start, 10 a quarter cycle later, 6 after three quarters.
    struct TCase
    {
        uint64_t advanceMs;
        int32_t sharp;
    };
    for (const TCase& c : {TCase{0, 25650}, TCase{300000, 25600}, TCase{600000, 25700}})
    {
        // The advances add up, and each pass ends after one whole cycle. The three cases are
        // therefore 0, 5 and 15 minutes into a cycle.
        clock.Advance(c.advanceMs);
        EXPECT_EQ(focuser.SharpPosition(), c.sharp) << c.advanceMs;
        focuser.MoveTo(c.sharp);
        // The move must be finished before the check; a minute is ample, since 650 steps take a
        // third of a second.
        clock.Advance(60000);
        clock.Advance(1200000 - 60000); // a whole cycle: the same temperature again
        focuser.ReadStatus();
        EXPECT_NEAR(SimDefocus, 0.0, 1e-9) << c.advanceMs;
    }
}

TEST_F(SimFocuser, BestFocusIsDrawnNearTheMiddle)
{
    for (int k = 0; k < 50; ++k)
    {
        focuser.Connect();
        // The draw falls on either side of 25000, the starting position, but at least 300 steps
        // away, so finding focus takes a real move.
        const int32_t d = std::abs(focuser.BestFocusAt10() - 25000);
        EXPECT_TRUE(d >= 300 && d <= 899) << focuser.BestFocusAt10();
    }
}

TEST_F(SimFocuser, MovesAtTheirSpeedAndClamp)
{
    focuser.MoveTo(27000);
    // The speed is 2000 steps per second, so half a second covers 1000 of the 2000 steps.
    clock.Advance(500);
    TFocuserStatus st = focuser.ReadStatus();
    EXPECT_EQ(st.Position, 26000);
    EXPECT_TRUE(st.IsMoving);
    clock.Advance(500);
    st = focuser.ReadStatus();
    EXPECT_EQ(st.Position, 27000);
    EXPECT_FALSE(st.IsMoving);
    focuser.MoveTo(-40);
    clock.Advance(100000);
    EXPECT_EQ(focuser.ReadStatus().Position, 0);
    focuser.MoveTo(99999);
    // From 0 the focuser covers 12.345 * 2000 = 24690 steps before the halt, and the unfinished
    // rest of the move must be dropped.
    clock.Advance(12345);
    focuser.Halt();
    st = focuser.ReadStatus();
    EXPECT_FALSE(st.IsMoving);
    EXPECT_EQ(st.Position, 24690);
    clock.Advance(100000);
    EXPECT_EQ(focuser.ReadStatus().Position, 24690);
    focuser.MoveTo(99999);
    clock.Advance(100000);
    EXPECT_EQ(focuser.ReadStatus().Position, 50000);
}

TEST_F(SimFocuser, TemperatureCompensationFollowsBestFocus)
{
    focuser.SetTempComp(true);
    EXPECT_TRUE(focuser.ReadStatus().TempComp);
    const double blur = SimDefocus;
    // Compensation is followed in 30 polls of ten seconds, five minutes in all, as a running
    // program would do it.
    for (int k = 0; k < 30; ++k)
        clock.Advance(10000), focuser.ReadStatus();
    // From 8 to 10 degrees: 50 steps in, and the blur stays.
    EXPECT_EQ(focuser.ReadStatus().Position, 24950);
    // Compensation holds the distance to best focus and does not remove it: 25650 - 25000 and
    // 25600 - 24950 are both 650 steps.
    EXPECT_NEAR(SimDefocus, blur, 1e-6);
}

// Empty on purpose: the class gives the wheel tests a suite name of their own.
class SimWheel : public SimDevices
{
};

TEST_F(SimWheel, MovesTakeTheirTime)
{
    TSimFilterWheel wheel(clock);
    EXPECT_EQ(wheel.Description(), "Built-in filter wheel simulator");
    wheel.Connect();
    EXPECT_EQ(wheel.Names, (std::vector<std::string>{"L", "R", "G", "B", "Ha"}));
    EXPECT_EQ(wheel.FocusOffset(4), 60);
    EXPECT_EQ(SimFilterSlot, 0);
    wheel.SetPosition(4);
    // Each slot takes 600 ms, so four take 2400. The travel is the plain difference of the slots,
    // not the shorter way round the wheel. While it lasts, the position reads -1.
    clock.Advance(2399);
    EXPECT_EQ(wheel.GetPosition(), -1);
    EXPECT_EQ(SimFilterSlot, -1);
    clock.Advance(1);
    EXPECT_EQ(wheel.GetPosition(), 4);
    EXPECT_EQ(SimFilterSlot, 4);
    // A move to the current slot takes no time and must not report -1.
    wheel.SetPosition(4);
    EXPECT_EQ(wheel.GetPosition(), 4);
    wheel.SetPosition(3);
    clock.Advance(599);
    EXPECT_EQ(wheel.GetPosition(), -1);
    clock.Advance(1);
    EXPECT_EQ(wheel.GetPosition(), 3);

    for (int32_t bad : {5, -1, std::numeric_limits<int32_t>::max()})
    {
        try
        {
            wheel.SetPosition(bad);
            ADD_FAILURE() << bad;
        }
        catch (const EDeviceError& e)
        {
            // The message counts filters from 1, so 5 is reported as 6 and -1 as 0. The sum is
            // made in 64 bits because the largest int32_t plus 1 would overflow.
            EXPECT_EQ(std::string(e.what()), "Invalid filter position " + std::to_string(int64_t(bad) + 1));
        }
    }
    // Refused requests leave the wheel where it was.
    EXPECT_EQ(wheel.GetPosition(), 3);
    wheel.Disconnect();
    EXPECT_EQ(SimFilterSlot, -1);
}

TEST(SimParse, FloatsAndPairs)
{
    struct TCase
    {
        const char* Text;
        double A, B;
    };
    // Each half stands alone: one that is empty or unreadable keeps its preset, 7 or 8, while the
    // other is still read. A comma counts as the decimal point, so "1,5" is 1.5, but "1,2,3" is no
    // number.
    for (const TCase& c : {TCase{"1,5:2", 1.5, 2}, TCase{"x:3", 7, 3}, TCase{"480", 480, 8}, TCase{"480:5", 480, 5},
                           TCase{"  2.5 : 1e1 ", 2.5, 10}, TCase{"", 7, 8}, TCase{"   ", 7, 8}, TCase{":", 7, 8},
                           TCase{"4:x", 4, 8}, TCase{"1,2,3", 7, 8}, TCase{"-3,25", -3.25, 8}})
    {
        double a = 7, b = 8;
        ParseSimFloatPair(c.Text, a, b);
        EXPECT_EQ(a, c.A) << '"' << c.Text << '"';
        EXPECT_EQ(b, c.B) << '"' << c.Text << '"';
    }
    EXPECT_EQ(ParseSimFloat(" 0,25 ", 1), 0.25);
    // The text "nan" is refused and gives the default, so no such value can reach the simulators'
    // arithmetic this way.
    EXPECT_EQ(ParseSimFloat("nan", 1), 1);
}

} // namespace
