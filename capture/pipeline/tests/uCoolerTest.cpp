/*
 * Drives the camera worker's cooler control against a fake camera on a virtual clock, so ramps
 * lasting many minutes finish quickly. Tests queue commands to the worker thread, which sends set
 * points to the fake; the fake records each one with its tick and sensor temperature. A ramp
 * setting queued first governs the target or switch that follows it, and one queued later changes
 * a ramp already running. As the worker runs on its own thread, the tests poll for a state before
 * they check the recorded history.
 */
#include "FakeCamera.h"
#include "capture/pipeline/uCameraWorker.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace capture;
using capture::testing::Eventually;
using capture::testing::TFakeCamera;

namespace
{

struct TCoolRig
{
    TVirtualWaitClock Clock{1000, 20};
    // Borrowed: the worker owns the camera, so this pointer is valid only until the worker is
    // released.
    TFakeCamera* Camera;
    std::unique_ptr<TCameraWorker> Worker;
    // Draining hands each log line over once, so lines are collected here and the counts cover the
    // whole run.
    std::vector<std::string> Log;

    // Atomic because the hook reads it on the worker thread, possibly before the constructor has
    // stored it. Until then it is null and the hook records nothing.
    std::atomic<TCameraWorker*> Self{nullptr};
    std::mutex PhaseLock;
    std::vector<TCoolPhase> PhasesAtSetPoint; // the cool phase reported when a set point went out

    explicit TCoolRig(const std::function<void(TFakeCamera&)>& setup)
    {
        auto cam = std::make_unique<TFakeCamera>(Clock);
        cam->Caps.CanGetTemperature = cam->Caps.CanSetTemperature = true;
        Camera = cam.get();
        // Setup runs before the worker exists, so the worker's first read already sees the
        // prepared camera state.
        setup(*cam);
        // A hook installed by the setup takes precedence, and Phases() then stays empty.
        if (!cam->Hook)
            cam->Hook = [this](const std::string& call)
            {
                TCameraWorker* w = Self.load();
                if (w && call == "SetTargetTemperature")
                {
                    double target;
                    // Read inside the camera call, so this is the phase in which the worker sent
                    // this very set point.
                    const TCoolPhase phase = w->GetCoolPhase(target);
                    std::lock_guard lock(PhaseLock);
                    PhasesAtSetPoint.push_back(phase);
                }
            };
        Worker = std::make_unique<TCameraWorker>(std::move(cam), Clock);
        Self = Worker.get();
    }
    std::vector<TCoolPhase> Phases()
    {
        std::lock_guard lock(PhaseLock);
        return PhasesAtSetPoint;
    }
    // The set point in force `ms` after the first one went out.
    double SetPointAfter(uint64_t ms)
    {
        // The set points are copied before their ticks. If the worker adds one in between, the
        // tick list is the longer one and the index stays in range.
        const auto sp = Camera->SetPoints();
        const auto ticks = Camera->SetPointTickList();
        // With no set points the result is NaN, which fails any EXPECT_NEAR. Otherwise the last
        // one within the time wins: with ticks at 0, 2000 and 4000 after the first, 3000 ms gives
        // the second.
        double v = sp.empty() ? NAN : sp[0];
        for (size_t i = 0; i < sp.size() && ticks[i] <= ticks[0] + ms; ++i)
            v = sp[i];
        return v;
    }
    ~TCoolRig()
    {
        // The worker must stop before the members go, since its thread uses the clock and the hook
        // uses this object.
        Worker->StopAndWait();
        TCameraWorker::Release(std::move(Worker));
    }
    std::vector<std::string>& Lines()
    {
        std::vector<std::string> lines;
        Worker->DrainLog(lines);
        // Drops the ten-character lead of each line so that texts can be matched from their start.
        for (auto& l : lines)
            Log.push_back(l.substr(10));
        return Log;
    }
    // Matches only at the start of a line, so a short prefix also counts longer messages: "Cooler:
    // warming up" includes the cancelled message.
    int32_t Count(const std::string& prefix)
    {
        int32_t n = 0;
        for (auto& l : Lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // The time is in virtual milliseconds, measured from the clock's value at the call.
    bool RunFor(uint64_t ms)
    {
        const uint64_t end = Clock.TickMs() + ms;
        return Eventually([&] { return Clock.TickMs() >= end; }, 20000);
    }
    // True as soon as the newest set point equals v, even if a ramp is only passing through. To
    // show that it stays there, let the clock run on and check again.
    bool LastSetPointIs(double v)
    {
        return Eventually(
            [&]
            {
                auto sp = Camera->SetPoints();
                return !sp.empty() && std::fabs(sp.back() - v) < 1e-9;
            },
            20000);
    }
    TCoolPhase Phase(double& target) { return Worker->GetCoolPhase(target); }
};

// Starts from a settled cooler, with set point and sensor equal, so the first ramp step has no gap
// to close.
void Cooled(TFakeCamera& c, double sensor)
{
    c.Cooler = true;
    c.Sensor = sensor;
    c.SetPointC = sensor;
}

// Every step of the set point moves one way, at most the rate allows, never more than 2 °C
// ahead of the sensor.
void ExpectGentleRamp(TFakeCamera& c, double ratePerMin, bool down)
{
    const auto sp = c.SetPoints();
    const auto sensor = c.SensorAtSetPoints();
    // Starts at the second set point, because the first has no predecessor to measure a step from.
    // At 1 °C/min a step may be at most 2.3 / 60, about 0.038 °C.
    for (size_t i = 1; i < sp.size(); ++i)
    {
        const double step = down ? sp[i - 1] - sp[i] : sp[i] - sp[i - 1];
        EXPECT_GE(step, 0) << i;
        EXPECT_LE(step, ratePerMin * 2.3 / 60) << i; // one poll every 2 s (plus a slice)
        EXPECT_LE(std::fabs(sp[i] - sensor[i]), 2 + 1e-9) << i;
    }
}

} // namespace

TEST(Cooler, RampsDownAtTheRateAndFinishes)
{
    TCoolRig rig([](TFakeCamera& c) { Cooled(c, 10); });
    rig.Worker->QueueCoolRamp(false, 1);
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, -10);
    ASSERT_TRUE(rig.LastSetPointIs(-10));
    // From 10 °C at 1 °C/min the set point should be 9 after one minute and 0 after ten.
    EXPECT_NEAR(rig.SetPointAfter(60000), 9, 0.1);
    EXPECT_NEAR(rig.SetPointAfter(600000), 0, 0.1);
    const auto phases = rig.Phases();
    // The 20-minute ramp with a poll every 2 s gives about 600 set points. The low floor mainly
    // makes index 50 valid.
    ASSERT_GT(phases.size(), 100u);
    EXPECT_EQ(phases[50], TCoolPhase::cpRamp);
    double target = 0;
    EXPECT_EQ(rig.Count("Cooler: target -10.0 \u00b0C, gradually at 1.0 \u00b0C/min"), 1);
    ASSERT_TRUE(Eventually([&] { return rig.Count("Cooler: gradual change finished, target -10.0 \u00b0C") == 1; }));
    EXPECT_TRUE(Eventually([&] { return rig.Phase(target) == TCoolPhase::cpNone; }));
    ExpectGentleRamp(*rig.Camera, 1, true);
}

TEST(Cooler, StuckSensorHoldsTheSetPointTwoDegreesAhead)
{
    TCoolRig rig(
        [](TFakeCamera& c)
        {
            Cooled(c, 8);
            // Overrides the set point made by Cooled. The sensor stays at 8, so a set point
            // falling from 10 must stop at 8 - 2 = 6.
            c.SetPointC = 10;
            c.Stuck = true;
        });
    rig.Worker->QueueCoolRamp(false, 1);
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, -10);
    ASSERT_TRUE(rig.LastSetPointIs(6));
    // Ten more minutes at 1 °C/min would bring an unrestrained ramp to -4, so still finding 6
    // shows a real hold.
    ASSERT_TRUE(rig.RunFor(10 * 60000));
    EXPECT_EQ(rig.Camera->SetPoints().back(), 6);
}

TEST(Cooler, SwitchingOnWarmStartsTheRampAtTheSensor)
{
    TCoolRig rig(
        [](TFakeCamera& c)
        {
            c.Sensor = 20;
            c.SetPointC = 0;
        });
    rig.Worker->QueueCoolRamp(false, 2);
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, -10);
    rig.Worker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, true);
    ASSERT_TRUE(Eventually([&] { return rig.Camera->Called("SetCooler on"); }));
    // Five set points are the target, the restart at the sensor and three ramp steps. At 2 °C/min
    // those steps total about 0.2 °C, which puts sp[4] near 19.8.
    ASSERT_TRUE(Eventually([&] { return rig.Camera->SetPoints().size() >= 5; }));
    const auto sp = rig.Camera->SetPoints();
    EXPECT_EQ(sp[0], -10); // the cooler was off: the target went out at once
    EXPECT_EQ(sp[1], 20);  // switched on: the ramp starts at the sensor
    EXPECT_LT(sp[4], 20);
    EXPECT_GT(sp[4], 19.5);
}

struct TWarmCase
{
    const char* Name;
    bool Stuck;
    bool PowerDrops;
    double EndLow, EndHigh; // where the set point stands when the cooler goes off
};

class CoolerWarmUp : public ::testing::TestWithParam<TWarmCase>
{
};

TEST_P(CoolerWarmUp, RisesGentlyThenSwitchesOff)
{
    const TWarmCase k = GetParam();
    TCoolRig rig(
        [&](TFakeCamera& c)
        {
            Cooled(c, -10);
            c.Stuck = k.Stuck;
            // Power falls from 40 to 3 once the sensor is above 10 °C, but only in the case that
            // tests this end rule.
            c.PowerOf = [&](double s, double) { return k.PowerDrops && s > 10 ? 3.0 : 40.0; };
        });
    // True asks for a warm-up before switching off. The rate of 0 does not mean a jump here: the
    // worker falls back to 2 °C/min, as the log line and the ramp check expect.
    rig.Worker->QueueCoolRamp(true, 0);
    rig.Worker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, false);
    ASSERT_TRUE(
        Eventually([&] { return rig.Count("Cooler: warming up at 2.0 \u00b0C/min before switching off") == 1; }));
    double target = 0;
    ASSERT_TRUE(Eventually([&] { return rig.Camera->Called("SetCooler off"); }, 20000));
    ASSERT_TRUE(Eventually([&] { return rig.Count("Cooler: warmed up (") == 1; }));
    // The worker logs the end before it clears the phase: wait for the phase too.
    EXPECT_TRUE(Eventually([&] { return rig.Phase(target) == TCoolPhase::cpNone; }));
    const auto phases = rig.Phases();
    ASSERT_FALSE(phases.empty());
    // Every set point must have been sent while warming, with none before or after that phase.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), TCoolPhase::cpWarming), ptrdiff_t(phases.size()));
    const double last = rig.Camera->SetPoints().back();
    EXPECT_GE(last, k.EndLow);
    EXPECT_LE(last, k.EndHigh);
    ExpectGentleRamp(*rig.Camera, 2, false);
}

// The first case ends at exactly 20. In the second the sensor has just passed 10 and the set point
// may lead it by 2, hence 10 to 13. In the third the sensor is stuck at -10, so the set point
// waits at -8 until the worker switches off anyway.
INSTANTIATE_TEST_SUITE_P(EndRules, CoolerWarmUp,
                         ::testing::Values(TWarmCase{"SetPointReaches20", false, false, 20, 20},
                                           TWarmCase{"PowerDropped", false, true, 10, 13},
                                           TWarmCase{"SensorLags", true, false, -8.01, -7.99}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Cooler, SwitchedOffAtOnceWhenNoWarmUpIsNeeded)
{
    // Each case meets one condition alone: low power at a cold sensor, or a sensor already near 20
    // °C under high power.
    struct
    {
        double Sensor;
        double Power;
    } cases[] = {{-10, 3}, {19, 40}};
    for (const auto& k : cases)
    {
        TCoolRig rig(
            [&](TFakeCamera& c)
            {
                Cooled(c, k.Sensor);
                c.PowerOf = [&](double, double) { return k.Power; };
            });
        rig.Worker->QueueCoolRamp(true, 1);
        rig.Worker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, false);
        ASSERT_TRUE(Eventually([&] { return rig.Camera->Called("SetCooler off"); }));
        EXPECT_EQ(rig.Count("Cooler: warming up"), 0);
    }
}

TEST(Cooler, WarmUpCancelledAndTargetsDuringItOnlyReported)
{
    TCoolRig rig([](TFakeCamera& c) { Cooled(c, -10); });
    rig.Worker->QueueCoolRamp(true, 0.01); // a warm-up that outlasts the test
    rig.Worker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, false);
    // The rate is logged with one decimal, so 0.01 appears as 0.0.
    ASSERT_TRUE(Eventually([&] { return rig.Count("Cooler: warming up at 0.0") == 1; }));
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, -15);
    double target = 0;
    ASSERT_TRUE(Eventually(
        [&]
        {
            // Called for its output argument: the worker reports the new target although no set
            // point of -15 reaches the camera.
            rig.Phase(target);
            return target == -15;
        }));
    const auto sp = rig.Camera->SetPoints();
    EXPECT_EQ(std::count(sp.begin(), sp.end(), -15.0), 0);
    rig.Worker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, true);
    ASSERT_TRUE(Eventually([&] { return rig.Count("Cooler: warming up cancelled (cooler switched on)") == 1; }));
    EXPECT_FALSE(rig.Camera->Called("SetCooler off"));
}

TEST(Cooler, RateZeroSendsTheTargetAtOnce)
{
    TCoolRig rig([](TFakeCamera& c) { Cooled(c, 10); });
    rig.Worker->QueueCoolRamp(false, 0.01); // would take days
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, -10);
    ASSERT_TRUE(Eventually([&] { return rig.Camera->SetPoints().size() >= 3; }));
    rig.Worker->QueueCoolRamp(false, 0);
    ASSERT_TRUE(rig.LastSetPointIs(-10));
    const auto sp = rig.Camera->SetPoints();
    // At 0.01 °C/min the ramp has hardly left 10, so the step before the last must still be above
    // 9.
    EXPECT_GT(sp[sp.size() - 2], 9); // a jump, not the ramp
    double target = 0;
    EXPECT_TRUE(Eventually([&] { return rig.Phase(target) == TCoolPhase::cpNone; }));
}

TEST(Cooler, ReadErrorLoggedOnceAndNaNTemperaturesSurvive)
{
    // Declared before the rig so that it outlives the worker thread, which reads it through the
    // hook.
    std::atomic<bool> failing{true};
    TCoolRig rig(
        [&](TFakeCamera& c)
        {
            c.Hook = [&](const std::string& call)
            {
                if (call == "GetCoolerStatus" && failing)
                    throw ECameraError("USB gone");
            };
        });
    ASSERT_TRUE(rig.RunFor(60000));
    // Polls keep failing for the whole minute, but an unbroken run of failures logs one line.
    EXPECT_EQ(rig.Count("Error reading camera state: USB gone"), 1);
    EXPECT_TRUE(std::isnan(rig.Worker->GetCoolerStatus().Temperature));
    failing = false;
    // The extra 4 s give the worker time for a successful read, which ends the first run of
    // failures. The next failure then counts as new and brings the total to 2.
    ASSERT_TRUE(Eventually([&] { return rig.Worker->GetCoolerStatus().CoolerOn == false && rig.RunFor(4000); }));
    failing = true;
    ASSERT_TRUE(rig.RunFor(10000));
    EXPECT_EQ(rig.Count("Error reading camera state: USB gone"), 2);
}

TEST(Cooler, NaNSensorTemperatureDoesNotStopTheRamp)
{
    TCoolRig rig(
        [](TFakeCamera& c)
        {
            Cooled(c, std::nan(""));
            // Must follow Cooled, which copied the NaN into the set point too. The ramp needs a
            // real starting value: 5 °C at 6 °C/min takes 50 s.
            c.SetPointC = 5;
            c.Stuck = true;
        });
    rig.Worker->QueueCoolRamp(false, 6);
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, 0);
    ASSERT_TRUE(rig.LastSetPointIs(0));
}
