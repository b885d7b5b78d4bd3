// The fake sequencer host itself: frames on request through the sink in virtual time, the stale
// frame of the free-running loop, slews and pier side, pulses integrated into the position, the
// wheel that stops elsewhere, the lagging cooler.
#include "capture/sequencer/tests/FakeSeqHost.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace capture;
using capture::test::TFakeSeqHost;

TEST(FakeSeqHost, FramesThroughTheSink)
{
    TVirtualWaitClock clock;
    TFakeSeqHost host(clock);
    host.Exposure = 2;
    host.Level = [](double e) { return 0.1 * e; };
    TSeqSink sink;
    host.AddSink(&sink);
    host.StartLooping();
    host.Advance(1000); // a free-running exposure is under way
    sink.Arm(nullptr, true, host.TickCount(), false);
    host.SetFrameCount(1);
    double level = 0, exposure = 0;
    host.Advance(1600); // the frame begun before the arm ends: stale
    EXPECT_FALSE(sink.TakeResult(level, exposure));
    host.Advance(2600); // the next one is taken
    ASSERT_TRUE(sink.TakeResult(level, exposure));
    EXPECT_NEAR(level, 0.2, 1e-4);
    EXPECT_EQ(exposure, 2);
    host.Advance(10000);
    EXPECT_EQ(host.FramesDelivered, 2); // frame count 0 after the requested one
}

TEST(FakeSeqHost, MountWheelAndCooler)
{
    TVirtualWaitClock clock;
    TFakeSeqHost host(clock);
    host.MountOn = true;
    host.SlewTo(host.HourAngleNow() * 0 + 3, 40);
    EXPECT_TRUE(host.MountSlewing());
    host.Advance(host.SlewMs + 100);
    EXPECT_FALSE(host.MountSlewing());
    double ra = 0, dec = 0;
    ASSERT_TRUE(host.MountPosition(ra, dec));
    EXPECT_EQ(ra, 3);
    EXPECT_EQ(host.PierSide(), host.HourAngleNow() < 0 ? TPierSide::psWest : TPierSide::psEast);
    host.PulseGuide(TMoveDir::mdNorth, 5000);
    host.PulseGuide(TMoveDir::mdEast, 7500);
    ASSERT_TRUE(host.MountPosition(ra, dec));
    EXPECT_NEAR(dec, 40.01, 1e-12);
    EXPECT_NEAR(ra, 3.001, 1e-12);
    double ha1 = 0, ha2 = 0;
    ASSERT_TRUE(host.MountHourAngle(ha1));
    host.Advance(3600000, 60000);
    ASSERT_TRUE(host.MountHourAngle(ha2));
    EXPECT_NEAR(std::remainder(ha2 - ha1, 24), 1.0027379, 1e-4); // one hour of sidereal time

    host.WheelOn = true;
    host.FilterNames = {"L", "R", "G"};
    host.SlotOffset = 1;
    host.SelectFilter(1);
    EXPECT_EQ(host.CurrentFilter(), -1);
    host.Advance(host.WheelMs);
    EXPECT_EQ(host.CurrentFilter(), 2); // stopped at another slot

    host.CoolerOn = true;
    host.SetCooling(true, -10);
    host.Advance(5 * 60000, 1000);
    EXPECT_NEAR(host.SensorTemperature(), 5, 1e-9);
    host.Advance(20 * 60000, 1000);
    EXPECT_EQ(host.SensorTemperature(), -10);
}
