// The INDI mount, filter wheel and focuser against the real simulators (one indiserver for the
// program); the cases the simulators do not show are in uIndiDevicesFakeTest.cpp.

#include "capture/devices/uIndiDevices.h"

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/sky/core/uAstroCalc.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using capture::testing::TIndiServerProcess;
using capture::testing::TScriptedIndiServer;

namespace
{

// Polls `condition` every 50 ms for at most `timeoutMs`.
bool Eventually(const std::function<bool()>& condition, int timeoutMs)
{
    // steady_clock keeps the wait right even if the system clock is changed while a test runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline: a condition that came true during the final sleep still
    // counts, and a time-out of 0 still tests it once.
    return condition();
}

// Returns the text of the std::exception that the action throws, or an empty string when it
// returns normally. Comparing the result with a message therefore also fails when nothing was
// thrown.
std::string ErrorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

class IndiDevicesSimulatorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Both tests share this one process and the state of its devices, so they start from the
        // positions they read and not from fixed ones.
        server_ = new TIndiServerProcess({"indi_simulator_telescope", "indi_simulator_wheel", "indi_simulator_focus"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure here keeps the test body from running against a server that did not start.
    void SetUp() override { ASSERT_TRUE(server_->Running()) << server_->Error(); }
    static int32_t Port() { return server_->Port(); }
    static TIndiServerProcess* server_;
};
TIndiServerProcess* IndiDevicesSimulatorTest::server_ = nullptr;

} // namespace

TEST_F(IndiDevicesSimulatorTest, MountSlewsTracksGuidesAndReports)
{
    TIndiMount mount("127.0.0.1", Port(), "Telescope Simulator");
    mount.Connect();
    EXPECT_TRUE(mount.Connected());
    EXPECT_EQ(mount.CoordProp, "EQUATORIAL_EOD_COORD");
    EXPECT_FALSE(mount.Caps.UsesJ2000);
    EXPECT_TRUE(mount.Caps.CanSlew);
    EXPECT_TRUE(mount.Caps.CanSync);
    EXPECT_TRUE(mount.Caps.CanPark);
    EXPECT_TRUE(mount.Caps.CanMoveAxis);
    EXPECT_TRUE(mount.Caps.CanPulseGuide);
    EXPECT_NEAR(mount.Caps.GuideRateRA, 0.5 * 0.004178074166666667, 1e-9);
    EXPECT_NEAR(mount.Caps.GuideRateDec, 0.5 * 0.004178074166666667, 1e-9);
    EXPECT_FALSE(mount.Caps.CanFindHome);
    EXPECT_EQ(ErrorOf([&] { mount.FindHome(); }), "Mount does not support the home position");

    TMountStatus s = mount.ReadStatus();
    // The comparison needs a known site longitude; NaN marks an unknown one.
    if (!mount.HasLst && !std::isnan(mount.Caps.SiteLongitude))
    {
        EXPECT_NEAR(s.SiderealTime, LocalSiderealTime(NowUtc(), mount.Caps.SiteLongitude), 0.01);
    }
    mount.Unpark();
    ASSERT_TRUE(Eventually([&] { return !mount.ReadStatus().AtPark; }, 5000));
    s = mount.ReadStatus();
    // Adding 24 before fmod keeps the hours within 0 to 24: from 23.9 the target is 48.1 mod 24 =
    // 0.1. The clamp below turns 81 degrees into 80.
    const double ra = std::fmod(s.RightAscension + 0.2 + 24, 24.0);
    const double dec = std::clamp(s.Declination + 2, -80.0, 80.0);
    mount.SlewTo(ra, dec);
    // The start of the slew is awaited before its end; a lone wait for "not slewing" could succeed
    // before the mount had begun to move.
    EXPECT_TRUE(Eventually([&] { return mount.ReadStatus().Slewing; }, 3000));
    ASSERT_TRUE(Eventually([&] { return !mount.ReadStatus().Slewing; }, 15000));
    s = mount.ReadStatus();
    EXPECT_NEAR(s.RightAscension, ra, 0.01);
    EXPECT_NEAR(s.Declination, dec, 0.1);

    mount.SetTracking(true);
    // These commands have no result to compare; the test fails here only if one of them throws.
    mount.MoveAxis(TMoveDir::mdNorth, true, 1);
    mount.MoveAxis(TMoveDir::mdNorth, false, 1);
    mount.PulseGuide(TMoveDir::mdEast, 100);
    mount.AbortSlew();
    std::vector<std::string> messages;
    mount.Poll(messages);
    EXPECT_FALSE(messages.empty());
    mount.Disconnect();
    EXPECT_FALSE(mount.Connected());
}

TEST_F(IndiDevicesSimulatorTest, FilterWheelAndFocuserMove)
{
    TIndiFilterWheel wheel("127.0.0.1", Port(), "Filter Simulator");
    wheel.Connect();
    EXPECT_EQ(wheel.SlotBase, 1);
    ASSERT_EQ(wheel.FilterCount(), 8);
    EXPECT_FALSE(wheel.Names[0].empty());
    ASSERT_TRUE(Eventually([&] { return wheel.GetPosition() >= 0; }, 3000));
    // Going to slot 0 first makes the move to 4 a real change, wherever the wheel stood before.
    wheel.SetPosition(0);
    ASSERT_TRUE(Eventually([&] { return wheel.GetPosition() == 0; }, 5000));
    wheel.SetPosition(4);
    EXPECT_TRUE(wheel.Client->WaitProperty("Filter Simulator", "FILTER_SLOT", 100));
    ASSERT_TRUE(Eventually([&] { return wheel.GetPosition() == 4; }, 10000));
    // Positions count from 0 but the driver's slots from SlotBase, so position 4 is sent as 4 + 1
    // = 5. The refused position 8 is likewise named 9 in the message.
    double sent = 0;
    wheel.Client->GetNumber("Filter Simulator", "FILTER_SLOT", "FILTER_SLOT_VALUE", sent);
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(ErrorOf([&] { wheel.SetPosition(8); }), "Invalid filter position 9");

    TIndiFocuser focuser("127.0.0.1", Port(), "Focuser Simulator");
    focuser.Connect();
    EXPECT_TRUE(focuser.Caps.Absolute);
    EXPECT_EQ(focuser.Caps.MaxStep, 100000);
    // A target relative to the current position makes the focuser really move.
    const int32_t target = focuser.ReadStatus().Position + 200;
    focuser.MoveTo(target);
    EXPECT_TRUE(focuser.ReadStatus().IsMoving); // busy in the store until the driver answers
    ASSERT_TRUE(Eventually([&] { return !focuser.ReadStatus().IsMoving; }, 10000));
    EXPECT_EQ(focuser.ReadStatus().Position, target);
    EXPECT_EQ(ErrorOf([&] { focuser.SetTempComp(true); }), "Temperature compensation is not supported via INDI");
}
