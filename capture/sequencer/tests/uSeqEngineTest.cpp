// The sequence engine on the fake host and its virtual clock: the start refusals as one table,
// by-step and alternating plans with filters, type-change prompts and Confirm, time-outs with
// their texts, Pause/Resume/Stop, waiting for the start, cooling, target windows, the stop
// condition and the estimates; Resume by phase, frames a session did not write, and a sequence
// with every option on.
#include "capture/sequencer/uSeqEngine.h"

#include "capture/core/uIniFiles.h"
#include "capture/sequencer/tests/FakeSeqHost.h"
#include "capture/sky/core/uAstroCalc.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

using namespace capture;
using capture::test::TFakeSeqHost;

namespace
{

// Starts from the default step and overrides four fields, so whatever else a step holds keeps its
// default. Without a filter argument the name stays empty, and the test needs no filter wheel.
TSeqStep Step(TSeqFrameType type, double exposure, int32_t count, std::string filter = {})
{
    TSeqStep s = DefaultSeqStep();
    s.FrameType = type;
    s.Exposure = exposure;
    s.Count = count;
    s.Filter = std::move(filter);
    return s;
}

// The smallest sequence that runs on a default host: one step of three 2 s light frames. Tests
// change it before Start. The type-change prompt is off because a run would otherwise stop in
// ssWaitUser with nobody to confirm; a test about prompts must switch it on again.
TSequence LightSequence()
{
    TSequence seq;
    seq.Options.ConfirmTypeChange = false;
    seq.Steps = {Step(TSeqFrameType::sfLight, 2, 3)};
    return seq;
}

// One engine with its own host, clock and temporary folder. Members are initialised in declaration
// order and the host and the engine are built from the ones above them, so the order must stay. At
// destruction the engine goes first and the folder last.
struct TRig
{
    orvo::testing::TTempDir dir;
    TVirtualWaitClock clock;
    TFakeSeqHost host{clock, dir.Path()};
    TSeqEngine engine{host};

    // Ticks every 25 ms of virtual time until the predicate holds or the time runs out.
    bool RunUntil(const std::function<bool()>& done, int64_t maxMs)
    {
        // maxMs is virtual time, so an hour costs only 144000 ticks and no waiting. Passing a
        // predicate that returns false turns the call into a plain "run for this long".
        for (int64_t t = 0; t < maxMs; t += 25)
        {
            engine.Tick();
            // Tested after the tick and before the clock moves, so on success the host's time is
            // still that of the tick that made the predicate true. Tests that read TickCount or
            // NowLocal right afterwards depend on this.
            if (done())
                return true;
            host.Advance(25, 25);
        }
        // The last Advance may have made a predicate on the host true, so it is asked once more,
        // without another tick.
        return done();
    }
    // A true result says only that the engine is no longer active, not how the run ended. Tests
    // that care about the outcome check State or FramesDone as well.
    bool RunToEnd(int64_t maxMs)
    {
        return RunUntil([&] { return !engine.IsActive(); }, maxMs);
    }
    // Matches the text anywhere in a line and looks through the whole log since the rig was made.
    // A message from an early phase therefore still counts at the end of the run.
    bool Logged(const std::string& text) const
    {
        return std::any_of(host.Logs.begin(), host.Logs.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

} // namespace

// Each case spoils one thing in a sequence that would otherwise start, and the message must match
// to the letter. A changed wording in the engine therefore has to be changed here too.
TEST(SeqEngine, StartRefusals)
{
    // The setter gets both the sequence and the host, because a refusal may come from an option,
    // from a missing device or from the two together.
    struct TCase
    {
        const char* expected;
        std::function<void(TSequence&, TFakeSeqHost&)> set;
    };
    // Where one refusal could hide another, the setter supplies what the other one asks for. The
    // filter " R " is written with spaces and reported as "R", so names are trimmed before they
    // are used.
    const TCase cases[] = {
        {"Sequence has no frames (add a step with count > 0).",
         [](TSequence& s, TFakeSeqHost&) { s.Steps[0].Count = 0; }},
        {"no camera",
         [](TSequence&, TFakeSeqHost& h)
         {
             // The host's own message comes back from Start unchanged.
             h.CameraOk = false;
             h.CameraMessage = "no camera";
         }},
        {"Step 1: enter the exposure.", [](TSequence& s, TFakeSeqHost&) { s.Steps[0].Exposure = 0; }},
        {"Step 1 requires filter \"R\", but the filter wheel is not connected.",
         [](TSequence& s, TFakeSeqHost&) { s.Steps[0].Filter = " R "; }},
        {"Step 1: filter \"X\" is not in the filter wheel.",
         [](TSequence& s, TFakeSeqHost& h)
         {
             // The wheel is connected and lists only R, so the start fails on the unknown name X
             // and not on the missing wheel of the case before.
             s.Steps[0].Filter = "X";
             h.WheelOn = true;
             h.FilterNames = {"R"};
         }},
        {"Mount does not support pulse guiding – choose dithering via GoTo.",
         [](TSequence& s, TFakeSeqHost& h)
         {
             s.Options.DitherEvery = 1;
             s.Options.DitherMode = TSeqDitherMode::dmPulse;
             // With the mount connected, the missing pulse guiding is the only thing left to
             // refuse.
             h.MountOn = true;
             h.CanPulse = false;
         }},
        {"Guiding: PHD2 is not connected (Guiding sub-tab in the Devices panel).",
         [](TSequence& s, TFakeSeqHost&) { s.Options.GuideOn = true; }},
        {"Target 1: invalid coordinates \"xx\", \"+10\" (e.g. 18 53 35 and +33 01 45).",
         [](TSequence& s, TFakeSeqHost&)
         {
             TSeqTarget t = DefaultSeqTarget();
             // The message quotes both coordinate strings as they were entered, even though "xx"
             // alone is enough to make the pair invalid.
             t.CoordRA = "xx";
             t.CoordDec = "+10";
             s.Targets = {t};
         }},
        {"Target \"Nowhere\" was not found in the object catalog (or enter coordinates).",
         [](TSequence& s, TFakeSeqHost&)
         {
             TSeqTarget t = DefaultSeqTarget();
             t.Name = "Nowhere";
             s.Targets = {t};
         }},
        {"Target list requires a connected mount.",
         [](TSequence& s, TFakeSeqHost& h)
         {
             TSeqTarget t = DefaultSeqTarget();
             t.Name = "M57";
             s.Targets = {t};
             // The catalog knows M57 here, so the look-up succeeds and the refusal is about the
             // mount.
             h.Objects = {{"M57", 18.9, 33}};
         }},
        {"Horizon: enter at least one azimuth:altitude point, or disable the horizon.",
         [](TSequence& s, TFakeSeqHost&)
         {
             s.Options.HorizonOn = true;
             s.Options.Horizon = "";
         }},
        {"Centering at start requires a connected mount.",
         [](TSequence& s, TFakeSeqHost&) { s.Options.CenterAtStart = true; }},
        {"Target \"M1\" was not found in the object catalog (enter the object name, e.g. M57, or disable centering).",
         [](TSequence& s, TFakeSeqHost& h)
         {
             s.Options.CenterAtStart = true;
             s.Options.Target = "M1";
             // Without the mount this case would end in the refusal above, that centering needs
             // one, and the catalog look-up would not be tested.
             h.MountOn = true;
         }},
        {"Conditions on Sun or target altitude, horizon and target list need the site location (connect a mount that "
         "knows latitude and longitude).",
         [](TSequence& s, TFakeSeqHost& h)
         {
             s.Options.StartSunOn = true;
             h.SiteOk = false;
         }},
        {"Target altitude condition: enter a catalog object or connect the mount (target position).",
         [](TSequence& s, TFakeSeqHost&) { s.Options.StopTgtOn = true; }},
        {"Camera has no regulated cooling – disable \"cool before start\".",
         [](TSequence& s, TFakeSeqHost&) { s.Options.CoolOn = true; }},
        {"Meridian flip requires a connected mount.", [](TSequence& s, TFakeSeqHost&) { s.Options.FlipOn = true; }},
    };
    for (const TCase& c : cases)
    {
        // A new rig for each case keeps the host settings of one setter from leaking into the
        // next.
        TRig rig;
        TSequence seq = LightSequence();
        c.set(seq, rig.host);
        std::string message;
        EXPECT_FALSE(rig.engine.Start(seq, message)) << c.expected;
        EXPECT_EQ(message, c.expected);
        // A refused start must leave the engine idle, so that the user can correct the sequence
        // and start again.
        EXPECT_EQ(rig.engine.State, TSeqState::ssIdle);
    }
    // A bias step needs no exposure; a second start while running is refused.
    TRig rig;
    TSequence seq = LightSequence();
    // The exposure of 0 that was refused above for a light frame is accepted for a bias frame.
    seq.Steps[0] = Step(TSeqFrameType::sfBias, 0, 2);
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
    // The same sequence started a moment ago, so only the running state can be the reason for this
    // refusal.
    EXPECT_FALSE(rig.engine.Start(seq, message));
    EXPECT_EQ(message, "Sequence is already running.");
    EXPECT_EQ(rig.engine.FramesTotal, 2);
}

// Two steps of one frame, alternated over 2000000 repeats, make 2 * 2000000 = 4000000 frames. The
// start must refuse such a plan with a message that names this number, and stay idle.
TEST(SeqEngine, PlanBeyondTheBoundIsRefused)
{
    TRig rig;
    TSequence seq = LightSequence();
    seq.Steps[0].Count = 1;
    seq.Options.Repeats = 2000000;
    seq.Options.Order = TSeqOrder::soRotate;
    seq.Steps.push_back(Step(TSeqFrameType::sfLight, 1, 1));
    std::string message;
    EXPECT_FALSE(rig.engine.Start(seq, message));
    EXPECT_NE(message.find("4000000"), std::string::npos) << message;
    EXPECT_EQ(rig.engine.State, TSeqState::ssIdle);
}

// Two repeats of two R frames and one G frame give 2 * (2 + 1) = 6 frames in either order: four
// for step 1 and two for step 2. The totals and the per-step log lines must agree on that.
TEST(SeqEngine, PlansWithFiltersRunToTheEnd)
{
    for (const TSeqOrder order : {TSeqOrder::soByStep, TSeqOrder::soRotate})
    {
        TRig rig;
        rig.host.WheelOn = true;
        rig.host.FilterNames = {"L", "R", "G"};
        TSequence seq = LightSequence();
        seq.Options.Order = order;
        seq.Options.Repeats = 2;
        seq.Steps = {Step(TSeqFrameType::sfLight, 2, 2, "R"), Step(TSeqFrameType::sfLight, 1, 1, "G")};
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
        ASSERT_TRUE(rig.RunToEnd(10 * 60000));
        EXPECT_EQ(rig.engine.State, TSeqState::ssDone);
        EXPECT_EQ(rig.engine.FramesDone, 6);
        EXPECT_EQ(rig.engine.FramesDone, rig.engine.FramesTotal);
        EXPECT_EQ(rig.engine.StatusText.rfind("Sequence finished: 6 frames in ", 0), 0u) << rig.engine.StatusText;
        EXPECT_TRUE(rig.Logged("  step 1 (Light Frame R): 4 frames written"));
        EXPECT_TRUE(rig.Logged("  step 2 (Light Frame G): 2 frames written"));
        // The wheel was moved for every filter change of the plan, and only then.
        int selects = 0, changes = 0;
        // Adding the comparison counts the calls that begin with SelectFilter, whatever arguments
        // follow the name.
        for (const auto& call : rig.host.Calls)
            selects += call.rfind("SelectFilter", 0) == 0;
        // Counting begins at L, the first name in the wheel, so the move to the first step's R is
        // a change as well.
        std::string last = "L";
        for (const TSeqBlock& b : rig.engine.Plan())
        {
            // The expected number is derived from the engine's own plan, so the check holds for
            // both orders without a fixed count for each.
            changes += seq.Steps[b.StepIndex].Filter != last;
            last = seq.Steps[b.StepIndex].Filter;
        }
        EXPECT_EQ(selects, changes);
        // Taking all R frames and then all G frames would need only two moves, L to R and R to G.
        // At least three shows that the repeats really return to an earlier filter.
        EXPECT_GE(changes, 3);
    }
}

// A change from light to dark frames must stop the run after the first frame and hold it until
// Confirm, whatever time passes.
TEST(SeqEngine, TypeChangePromptAndConfirm)
{
    TRig rig;
    TSequence seq = LightSequence();
    seq.Options.ConfirmTypeChange = true;
    seq.Steps = {Step(TSeqFrameType::sfLight, 1, 1), Step(TSeqFrameType::sfDark, 1, 1)};
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.State == TSeqState::ssWaitUser; }, 60000));
    EXPECT_EQ(rig.engine.FramesDone, 1);
    EXPECT_FALSE(rig.engine.ConfirmText.empty());
    EXPECT_EQ(rig.engine.StatusText, "Sequence waiting for confirmation: " + rig.engine.ConfirmText);
    rig.host.Advance(60000); // nothing happens while waiting
    rig.engine.Tick();
    EXPECT_EQ(rig.engine.State, TSeqState::ssWaitUser);
    // Confirm clears the prompt at once, before the next tick; the dark frame then follows in the
    // ticks of RunToEnd.
    rig.engine.Confirm();
    EXPECT_TRUE(rig.engine.ConfirmText.empty());
    ASSERT_TRUE(rig.RunToEnd(60000));
    EXPECT_EQ(rig.engine.FramesDone, 2);
}

// Each of these faults gets past Start and shows only during the run. The engine must then pause
// rather than end, with the same text in the status and in the error line of the log, so that the
// user can resume.
TEST(SeqEngine, TimeOutsPauseWithTheirText)
{
    struct TCase
    {
        const char* text;
        std::function<void(TSequence&, TFakeSeqHost&)> set;
    };
    const TCase cases[] = {
        {"filter wheel did not reach the filter",
         [](TSequence& s, TFakeSeqHost& h)
         {
             h.WheelOn = true;
             // R is in the wheel's list, so Start accepts the step. The fault appears only when
             // the wheel is moved and ends up in another slot.
             h.FilterNames = {"L", "R"};
             h.SlotOffset = 1;
             s.Steps[0].Filter = "R";
         }},
        {"camera did not deliver a frame", [](TSequence&, TFakeSeqHost& h) { h.ReadoutS = 2000; }},
        {"mount did not reach the target",
         [](TSequence& s, TFakeSeqHost& h)
         {
             h.MountOn = true;
             h.NeverStops = true;
             TSeqTarget t = DefaultSeqTarget();
             t.Name = "Up";
             // A minimum altitude of -90 is met at any moment, so the engine slews at once and
             // does not wait for the target to rise.
             t.MinAlt = -90;
             s.Targets = {t};
             h.Objects = {{"Up", 1, 80}};
         }},
        {"guiding did not settle",
         [](TSequence& s, TFakeSeqHost& h)
         {
             h.GuiderOn = true;
             h.NeverSettles = true;
             s.Options.GuideOn = true;
         }},
        {"guiding did not start: settle timed out",
         [](TSequence& s, TFakeSeqHost& h)
         {
             h.GuiderOn = true;
             // Unlike the case above, the guider does answer here, but with a failure. Its reason,
             // "settle timed out", becomes part of the pause text.
             h.SettleOk = false;
             s.Options.GuideOn = true;
         }},
        {"capture cannot be started: no capture folder", [](TSequence&, TFakeSeqHost& h) { h.CaptureFolder.clear(); }},
    };
    for (const TCase& c : cases)
    {
        TRig rig;
        TSequence seq = LightSequence();
        c.set(seq, rig.host);
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message)) << c.text << ": " << message;
        // Two virtual hours leave room for the longest time-out in the table. The predicate asks
        // for ssPaused itself, so a run that simply finishes fails the test.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.State == TSeqState::ssPaused; }, 2 * 3600000)) << c.text;
        EXPECT_EQ(rig.engine.StatusText, std::string("Paused: ") + c.text);
        EXPECT_TRUE(rig.Logged(std::string("ERROR: ") + c.text + " – sequence paused (Resume / Stop)")) << c.text;
        // Stop must also work from the paused state and bring the engine back to idle.
        rig.engine.Stop("test");
        EXPECT_EQ(rig.engine.State, TSeqState::ssIdle);
    }
}

// For a 300 s exposure the engine gives up 1206 s after the exposing phase began. The search limit
// of 1300 s lies a little above that, and the tolerance of 100 ms covers four ticks of 25 ms.
TEST(SeqEngine, FrameDeadlineOfALongExposure)
{
    TRig rig;
    TSequence seq = LightSequence();
    seq.Steps[0].Exposure = 300;
    rig.host.ReadoutS = 5000; // the frame never comes in time
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == TSeqPhase::spExposing; }, 10000));
    // Taken right after the phase was first seen, so at most one tick separates it from the moment
    // the frame was requested.
    const uint64_t requested = rig.host.TickCount();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.State == TSeqState::ssPaused; }, 1300000));
    EXPECT_NEAR(double(rig.host.TickCount() - requested), 1206000.0, 100.0);
}

// A frame that comes in during a pause must not be counted, Resume takes it again, and Stop in the
// middle of a frame reports only the finished ones.
TEST(SeqEngine, PauseResumeAndStopWhileExposing)
{
    TRig rig;
    TSequence seq = LightSequence();
    // Long enough to pause in mid-exposure, and short enough for the frame to be complete within
    // the 30 s that pass during the pause.
    seq.Steps[0].Exposure = 10;
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == TSeqPhase::spExposing; }, 10000));
    rig.engine.Pause();
    EXPECT_EQ(rig.engine.StatusText, "Paused.");
    rig.host.Advance(30000); // the frame arrives while paused: ignored
    rig.engine.Tick();
    EXPECT_EQ(rig.engine.FramesDone, 0);
    rig.engine.Resume();
    EXPECT_EQ(rig.engine.Phase, TSeqPhase::spPrepare); // the interrupted frame is taken again
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.FramesDone == 2; }, 120000));
    // Waiting for the third exposure makes Stop fall within a frame, so that the status says 2 of
    // 3.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == TSeqPhase::spExposing; }, 10000));
    rig.engine.Stop("user");
    EXPECT_EQ(rig.engine.StatusText, "Sequence stopped (user): 2 of 3 frames done.");
    // Stop has to close the writing session and release the frame sink; either one left in the
    // host would outlive the run.
    EXPECT_TRUE(rig.host.Sessions.empty());
    EXPECT_TRUE(rig.host.Sinks.empty());
}

// The start time comes first and the cooling after it. From 15 to 5 degrees at 2 degrees a minute
// takes five minutes, so the cooler reaches its goal and the run goes on to all three frames.
TEST(SeqEngine, WaitsForTheStartTimeAndCools)
{
    TRig rig;
    rig.host.CoolerOn = true;
    rig.host.SensorTemp = 15;
    rig.host.CoolRatePerMin = 2;
    TSequence seq = LightSequence();
    seq.Options.CoolOn = true;
    seq.Options.CoolTemp = 5;
    seq.Options.StartAtOn = true;
    // Local time at tick 0 is 46000.8 + 1 h = 20:12; start at 20:42.
    seq.Options.StartAt = std::fmod(rig.host.NowLocal() + 30.0 / 1440, 1.0);
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    rig.engine.Tick();
    EXPECT_EQ(rig.engine.StatusText.rfind("Waiting for start: start at ", 0), 0u) << rig.engine.StatusText;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == TSeqPhase::spCooling; }, 3600000));
    // The cooling phase begins when the start time is reached, 30 * 60000 = 1800000 ms after tick
    // 0, and not earlier to save time.
    EXPECT_NEAR(double(rig.host.TickCount()), 30 * 60000.0, 2000);
    ASSERT_TRUE(rig.RunToEnd(3600000));
    EXPECT_TRUE(rig.Logged("Sequence: camera cooled ("));
    EXPECT_EQ(rig.engine.FramesDone, 3);
}

// At 0.1 degrees a minute the sensor moves by only 0.2 degrees in the two minutes allowed. Cooling
// is the time-out that does not pause: the engine logs it and takes the frames at the temperature
// it has.
TEST(SeqEngine, CoolingTimeOutDoesNotPause)
{
    TRig rig;
    rig.host.CoolerOn = true;
    rig.host.CoolRatePerMin = 0.1;
    TSequence seq = LightSequence();
    seq.Options.CoolOn = true;
    seq.Options.CoolTemp = -20;
    seq.Options.CoolWaitMin = 2;
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunToEnd(3600000));
    EXPECT_TRUE(rig.Logged("Sequence: cooling did not reach -20.0 °C"));
    EXPECT_EQ(rig.engine.State, TSeqState::ssDone);
}

// A target that can never be up is skipped, and one whose time window opens later is waited for.
// The impossible one stands first in the list, so it must not hold up the other.
TEST(SeqEngine, TargetWindowsWaitAndSkip)
{
    TRig rig;
    rig.host.MountOn = true;
    TSequence seq = LightSequence();
    TSeqTarget later = DefaultSeqTarget();
    later.Name = "Later";
    // With the altitude limit out of the way, only the From time decides when this target may
    // start.
    later.MinAlt = -90;
    later.FromOn = true;
    // Times of day are fractions of a day, so fmod drops the date and carries a time past midnight
    // over to the morning: 0.99 plus 0.02 becomes 0.01.
    later.From = std::fmod(rig.host.NowLocal() + 30.0 / 1440, 1.0);
    TSeqTarget never = DefaultSeqTarget();
    never.Name = "Never"; // far south: never above 30 degrees at latitude 50
    seq.Targets = {never, later};
    // At latitude 50 an object at declination -80 culminates at 90 - (50 + 80) = -40 degrees,
    // below the horizon all day.
    rig.host.Objects = {{"Later", 3, 40}, {"Never", 3, -80}};
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.WaitingVisible; }, 60000));
    EXPECT_TRUE(rig.Logged("Sequence: Never – visibility window ended, step 1 skipped"));
    // Two targets with three frames each make six; the three of the skipped target are taken off
    // the total, so progress is measured against what can still be done.
    EXPECT_EQ(rig.engine.FramesTotal, 3);
    // The mount stops tracking while it waits for the window and must track again before the
    // frames, which is checked after the run.
    EXPECT_FALSE(rig.host.Tracking);
    ASSERT_TRUE(rig.RunToEnd(3 * 3600000));
    EXPECT_TRUE(rig.host.Tracking);
    EXPECT_TRUE(rig.Logged("Sequence: target Later"));
    // No frame may be taken before the window opens, so the run cannot end earlier than 30 minutes
    // after tick 0.
    EXPECT_GE(rig.host.TickCount(), 30 * 60000u);
    EXPECT_EQ(rig.engine.FramesDone, 3);
    EXPECT_NEAR(rig.host.Ra, 3, 0.01);
}

// A dark frame needs no target and could be taken while the light step waits for its window. The
// engine must keep the order of the plan all the same.
TEST(SeqEngine, DarkBlockIsNotPulledForward)
{
    TRig rig;
    rig.host.MountOn = true;
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfLight, 1, 1), Step(TSeqFrameType::sfDark, 1, 1)};
    TSeqTarget later = DefaultSeqTarget();
    later.Name = "Later";
    later.MinAlt = -90;
    later.FromOn = true;
    later.From = std::fmod(rig.host.NowLocal() + 20.0 / 1440, 1.0);
    seq.Targets = {later};
    rig.host.Objects = {{"Later", 3, 40}};
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.WaitingVisible; }, 60000));
    // Ten of the twenty minutes before the window opens; the predicate never holds, so this only
    // lets time pass and its result is of no interest.
    rig.RunUntil([] { return false; }, 10 * 60000);
    EXPECT_EQ(rig.engine.FramesDone, 0);
    EXPECT_EQ(rig.engine.CurrentStepIndex(), 0);
    ASSERT_TRUE(rig.RunToEnd(3600000));
    EXPECT_EQ(rig.engine.FramesDone, 2);
}

// The stop time ends only the light frames; the darks after them are still taken. The lights that
// were not taken leave the total, so done and total are equal at the end.
TEST(SeqEngine, StopTimeEndsTheLightsAndBoundsTheEstimate)
{
    TRig rig;
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfLight, 60, 100), Step(TSeqFrameType::sfDark, 1, 2)};
    seq.Options.StopAtOn = true;
    seq.Options.StopAt = std::fmod(rig.host.NowLocal() + 10.0 / 1440, 1.0);
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    // The overhead per frame is measured from finished frames, so the estimates are read only
    // after two of them.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.FramesDone == 2; }, 600000));
    EXPECT_GT(rig.engine.FrameOverhead, 0);
    const double end = rig.engine.EstimatedEnd();
    // Two minutes have already passed, so this limit lies about twelve minutes after the start:
    // the stop time plus some room for the darks. Without the stop time, the remaining lights
    // alone would take more than an hour and a half.
    EXPECT_LE(end, rig.host.NowLocal() + 10.0 / 1440);
    // The remaining seconds, unlike the estimated end, are not cut at the stop time: 98 lights of
    // 60 s are still planned.
    EXPECT_GT(rig.engine.RemainingSeconds(), 98 * 60.0);
    ASSERT_TRUE(rig.RunToEnd(3600000));
    EXPECT_TRUE(rig.Logged("Sequence: light frames finished – time "));
    EXPECT_EQ(rig.engine.FramesTotal, rig.engine.FramesDone);
    // Ten minutes hold nine or ten lights of 60 s with their overhead, and the two darks make it
    // 11 or 12.
    EXPECT_GE(rig.engine.FramesDone, 11);
    EXPECT_LE(rig.engine.FramesDone, 12);
    EXPECT_EQ(rig.engine.RemainingSeconds(), 0);
}

// After 5 of 20 frames the prediction covers 15 more, at least 450 s. It may miss the real end by
// 30 s, so the measured overhead has to be part of it.
TEST(SeqEngine, EstimateMatchesTheActualEnd)
{
    TRig rig;
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfLight, 30, 20)};
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.FramesDone == 5; }, 3600000));
    const double predicted = rig.engine.EstimatedEnd();
    ASSERT_TRUE(rig.RunToEnd(3600000));
    // Times are in days; 86400 turns the difference into seconds.
    EXPECT_NEAR((rig.host.NowLocal() - predicted) * 86400, 0, 30);
}

namespace
{

// The exposure of the "flat exposure" log line; NaN when none was logged.
double LoggedFlatExposure(const TRig& rig)
{
    // The prefix is 24 characters long, so the number starts at position 24. std::stod stops at
    // the first character that is not part of the number, and the rest of the line does no harm.
    for (const std::string& l : rig.host.Logs)
        if (l.rfind("Sequence: flat exposure ", 0) == 0)
            return std::stod(l.substr(24));
    // NaN fails every EXPECT_NEAR, so a missing log line shows up as a failure in the caller
    // without a check of its own.
    return std::nan("");
}

} // namespace

// The level grows in proportion to the exposure until it saturates at 1, so half level is reached
// at exactly 0.5 / k. The search has to come within 10 % of that from any of the starting
// exposures.
TEST(SeqEngine, FlatSearchAgainstALinearSky)
{
    struct TCase
    {
        double k;     // level per second of exposure
        double start; // the step's exposure
    };
    // For k = 0.1 the goal is 5 s, approached from below at 1 s and from a saturated frame at 30
    // s, where the level says only "too much". For 0.5 it is 1 s, from a nearly black start at
    // level 0.005, and for 2 it is 0.25 s.
    const TCase cases[] = {{0.1, 1}, {0.1, 30}, {0.5, 0.01}, {2, 0.1}};
    for (const TCase& c : cases)
    {
        TRig rig;
        rig.host.Level = [k = c.k](double e) { return std::min(1.0, k * e); };
        TSequence seq = LightSequence();
        seq.Steps = {Step(TSeqFrameType::sfFlat, c.start, 2)};
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message));
        ASSERT_TRUE(rig.RunToEnd(3600000)) << c.k;
        const double found = LoggedFlatExposure(rig);
        EXPECT_NEAR(found, 0.5 / c.k, 0.1 * 0.5 / c.k) << c.k << " " << c.start;
        // The test exposures of the search are not counted; only the two frames asked for are.
        EXPECT_EQ(rig.engine.FramesDone, 2);
        EXPECT_TRUE(rig.Logged("  step 1 (Flat Field ): 2 frames written"));
    }
}

// The level does not react to the exposure, so no search can succeed and the limit of eight tests
// has to end it. A level near saturation pauses the run, while 30 % is accepted with a warning in
// the log.
TEST(SeqEngine, FlatSearchGivesUpAfterEightTries)
{
    struct TCase
    {
        double level;
        const char* expect; // a pause text, or empty for the nearest exposure
    };
    const TCase cases[] = {{0.98, "flat: level 98 % – exposure cannot be set (check the illumination)"}, {0.3, ""}};
    for (const TCase& c : cases)
    {
        TRig rig;
        rig.host.Level = [l = c.level](double) { return l; };
        // A constant 98 % makes the search shorten the exposure again and again. The tiny minimum
        // keeps the camera's lower limit from ending it before the eighth test.
        rig.host.MinExposure = 1e-9;
        TSequence seq = LightSequence();
        seq.Steps = {Step(TSeqFrameType::sfFlat, 1, 1)};
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message));
        // One case ends in ssPaused and the other in ssDone, so the loop waits for any state other
        // than running.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.State != TSeqState::ssRunning; }, 4 * 3600000));
        EXPECT_TRUE(rig.Logged("Sequence: flat test 8 – "));
        EXPECT_FALSE(rig.Logged("Sequence: flat test 9 – "));
        if (*c.expect)
            EXPECT_EQ(rig.engine.StatusText, std::string("Paused: ") + c.expect);
        else
        {
            EXPECT_TRUE(
                rig.Logged("Sequence: flat – target level cannot be reached exactly, using the nearest exposure"));
            EXPECT_EQ(rig.engine.State, TSeqState::ssDone);
        }
    }
}

// The level is 1 % at any exposure, and the step already starts at the longest one allowed, 30 s.
// The engine can only wait for the sky, and after two minutes it drops the step instead of
// pausing.
TEST(SeqEngine, SkyFlatTooDarkWaitsThenSkips)
{
    TRig rig;
    rig.host.Level = [](double) { return 0.01; };
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfFlat, 30, 5)};
    seq.Options.FlatSky = true;
    seq.Options.FlatSkyMaxExp = 30;
    seq.Options.FlatSkyWaitMin = 2;
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == TSeqPhase::spFlatWait; }, 600000));
    EXPECT_EQ(rig.engine.StatusText, "Sky flat: level 1 %, waiting for the sky…");
    ASSERT_TRUE(rig.RunToEnd(3600000));
    EXPECT_TRUE(rig.Logged("Sequence: sky flat – sky did not reach the range (level 1 %), step skipped"));
    // The five frames of the skipped step leave the total, and as it was the only step, nothing
    // remains.
    EXPECT_EQ(rig.engine.FramesTotal, 0);
    EXPECT_EQ(rig.engine.FramesDone, 0);
}

// Each dither must be measured from the position saved at the start and not from the last one, or
// the offsets would add up over 100 dithers and the target would drift away.
TEST(SeqEngine, PulseDitheringStaysAroundTheSavedPosition)
{
    TRig rig;
    rig.host.MountOn = true;
    rig.host.Ra = 12;
    rig.host.Dec = 20;
    TSequence seq = LightSequence();
    // One dither falls between each two frames, so 101 frames give 100 of them; the short exposure
    // keeps the number of ticks down.
    seq.Steps = {Step(TSeqFrameType::sfLight, 0.1, 101)};
    seq.Options.DitherEvery = 1;
    seq.Options.DitherPx = 10;
    seq.Options.SettleSec = 0;
    seq.Options.DitherMode = TSeqDitherMode::dmPulse;
    // A fixed seed makes the offsets the same in every run. The generator is shared by pointer so
    // that copies of the std::function continue one sequence and do not each start it anew.
    auto rng = std::make_shared<std::mt19937_64>(7);
    rig.engine.Uniform = [rng] { return std::uniform_real_distribution<double>(0, 1)(*rng); };
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    double worst = 0;
    ASSERT_TRUE(rig.RunUntil(
        [&]
        {
            // Measured only while a frame is being exposed, because during the pulses the mount is
            // on its way. The factor 3600 turns degrees into arcseconds.
            if (rig.engine.Phase == TSeqPhase::spExposing)
                worst = std::max(worst, AngularSeparationDeg(rig.host.Ra, rig.host.Dec, 12, 20) * 3600);
            return !rig.engine.IsActive();
        },
        3 * 3600000));
    EXPECT_EQ(rig.engine.FramesDone, 101);
    EXPECT_GT(rig.host.Pulses, 100);
    // Without a lower limit, a mount that never moved would pass the check below.
    EXPECT_GT(worst, 3.0);
    // The limit is 10 * 1.5 * 1.05 = 15.75 arcseconds from the start position, and it is the same
    // for the hundredth dither as for the first.
    EXPECT_LE(worst, 10 * 1.5 * 1.05);
}

TEST(SeqEngine, GotoAndGuiderDithering)
{
    {
        TRig rig;
        rig.host.MountOn = true;
        TSequence seq = LightSequence();
        seq.Options.DitherEvery = 1;
        seq.Options.SettleSec = 1;
        seq.Options.DitherMode = TSeqDitherMode::dmGoto;
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message));
        ASSERT_TRUE(rig.RunToEnd(3600000));
        // Three frames have two gaps between them, so there are two dithers and none after the
        // last frame.
        EXPECT_EQ(rig.host.Slews, 2);
        EXPECT_EQ(rig.host.Pulses, 0);
    }
    for (const bool settles : {true, false})
    {
        TRig rig;
        rig.host.GuiderOn = true;
        TSequence seq = LightSequence();
        seq.Options.GuideOn = true;
        seq.Options.DitherEvery = 1;
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message));
        // The guider must settle normally when guiding starts, because a failure there pauses the
        // run. Only once the first dither has been sent may the result be changed.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.host.GuiderDithers == 1; }, 3600000));
        rig.host.SettleOk = settles;
        ASSERT_TRUE(rig.RunToEnd(3600000));
        // A guider that does not settle after a dither costs only a log line: the run goes on,
        // dithers again and finishes.
        EXPECT_EQ(rig.engine.State, TSeqState::ssDone);
        EXPECT_EQ(rig.host.GuiderDithers, 2);
        EXPECT_EQ(rig.Logged("Sequence: guiding did not settle after dithering (settle timed out) – continuing"),
                  !settles);
    }
}

// The flip is started once the target is past the meridian and another frame would end beyond the
// offset of five minutes. The cases cover a normal flip, a target already past the meridian, an
// alt-az mount, a mount whose pier side does not change, and centering with autofocus after the
// flip.
TEST(SeqEngine, MeridianFlip)
{
    struct TCase
    {
        double haHours;
        TPierSide side;
        bool altAz;
        const char* expect;
        bool flips;
        // Defaults for the common case, so that only the rows that differ need to spell out the
        // last two fields.
        bool sideChanges = true;
        bool recentreAndFocus = false;
    };
    // An hour angle of -0.05 h is 3 minutes before the meridian, and 0.5 h is 30 minutes past it,
    // the number in the second message. If the pier side does not change, the flip still counts as
    // done and a warning is logged in addition.
    const TCase cases[] = {
        {-0.05, TPierSide::psWest, false, "Sequence: mount flipped", true},
        {0.5, TPierSide::psEast, false, "Sequence: target is already 30 min past the meridian – no flip will be done",
         false},
        {-0.05, TPierSide::psWest, true, "Sequence: alt-az mount - the meridian flip is skipped", false},
        {-0.05, TPierSide::psWest, false, "WARNING: pier side did not change", true, false},
        {-0.05, TPierSide::psWest, false, "Sequence: centered", true, true, true},
    };
    for (const TCase& c : cases)
    {
        TRig rig;
        rig.host.MountOn = true;
        rig.host.AltAz = c.altAz;
        double lat = 0, lon = 0;
        rig.host.SiteLocation(lat, lon);
        // Right ascension is sidereal time minus hour angle. With a sidereal time of 0.2 h and an
        // hour angle of 0.5 h this gives -0.3, which the wrap turns into 23.7 h.
        rig.host.Ra = rig.host.TargetRa = WrapHours24(LocalSiderealTime(rig.host.NowUtc(), lon) - c.haHours);
        rig.host.Side = c.side;
        rig.host.SideFollowsSlew = c.sideChanges;
        rig.host.FocuserOn = c.recentreAndFocus;
        TSequence seq = LightSequence();
        // Ten minutes of exposure carry the target from 3 minutes before the meridian past the
        // offset of 5, so the flip falls due within the run.
        seq.Steps = {Step(TSeqFrameType::sfLight, 60, 10)};
        seq.Options.FlipOn = true;
        seq.Options.FlipOffsetMin = 5;
        seq.Options.FlipRecenter = c.recentreAndFocus;
        seq.Options.FlipAf = c.recentreAndFocus;
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
        // Lower than any hour angle, so the first frame replaces it.
        double haAtFrames = -99;
        TSeqPhase last = TSeqPhase::spNone;
        ASSERT_TRUE(rig.RunUntil(
            [&]
            {
                // The change into the exposing phase marks the start of a frame, and no slew yet
                // means it is before the flip. To end by the limit, a 60 s frame must start at
                // 5/60 - 60/3600 = 0.0667 h at the latest, four minutes past the meridian; the
                // check below adds 0.001 h, or 3.6 s.
                if (rig.engine.Phase == TSeqPhase::spExposing && last != TSeqPhase::spExposing && rig.host.Slews == 0)
                    haAtFrames = std::max(haAtFrames, rig.host.HourAngleNow());
                last = rig.engine.Phase;
                return !rig.engine.IsActive();
            },
            3600000));
        EXPECT_TRUE(rig.Logged(c.expect)) << c.expect;
        EXPECT_EQ(rig.Logged("Sequence: mount flipped"), c.flips) << c.expect;
        EXPECT_EQ(rig.engine.FramesDone, 10);
        if (c.flips)
        {
            // No frame before the flip was started so late that it would end past the limit.
            EXPECT_LE(haAtFrames + 60.0 / 3600, 5.0 / 60 + 1e-3);
            EXPECT_EQ(rig.Logged("WARNING: pier side did not change"), !c.sideChanges);
        }
        // After the flip: centred again on the saved position and focused once.
        EXPECT_EQ(rig.host.Centerings, c.recentreAndFocus ? 1 : 0);
        EXPECT_EQ(rig.host.AfRuns, c.recentreAndFocus ? 1 : 0);
    }
}

// The capture folder is replaced by a plain file during the run, so that writing fails, and is
// then put back. Resume must open a new session, since the old one has kept its error.
TEST(SeqEngine, ResumeAfterAWriteErrorStartsANewSession)
{
    TRig rig;
    // A folder inside the temporary one, so that it can be removed and replaced without touching
    // the rig's own.
    const std::string folder = rig.dir.Path() + "sub/";
    std::filesystem::create_directories(folder);
    rig.host.CaptureFolder = folder;
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfLight, 1, 6)};
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.FramesDone == 1; }, 60000));
    // A file where the folder was; the session's writer may recreate the folder meanwhile, so retry.
    const std::string blockerPath = folder.substr(0, folder.size() - 1);
    for (int i = 0; i < 100 && !std::filesystem::is_regular_file(blockerPath); ++i)
    {
        std::error_code ec;
        std::filesystem::remove_all(blockerPath, ec);
        // If the folder has been recreated in the meantime, fopen cannot open it as a file and
        // returns null; the loop then removes it and tries again.
        if (std::FILE* blocker = std::fopen(blockerPath.c_str(), "w"))
            std::fclose(blocker);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(blockerPath));
    ASSERT_TRUE(rig.RunUntil(
        [&]
        {
            // The writer works in real time while the engine's clock is virtual. Without this
            // short sleep the whole virtual minute could pass before the writer has reported its
            // error.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return rig.engine.State != TSeqState::ssRunning;
        },
        60000));
    ASSERT_EQ(rig.engine.State, TSeqState::ssPaused);
    // The blocking file has to go first, because a folder cannot be created where a file of the
    // same name stands.
    std::filesystem::remove(folder.substr(0, folder.size() - 1));
    std::filesystem::create_directories(folder);
    rig.engine.Resume();
    ASSERT_TRUE(rig.RunToEnd(120000));
    EXPECT_EQ(rig.engine.State, TSeqState::ssDone);
    int errors = 0;
    for (const std::string& l : rig.host.Logs)
        errors += l.rfind("ERROR: ", 0) == 0;
    EXPECT_EQ(errors, 1); // the new session writes the rest without pausing again
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files += e.path().extension() == ".fits";
    // Frames lost in the failed session must not be counted as done, so the files on disk and the
    // counter have to agree.
    EXPECT_EQ(files, rig.engine.FramesDone);
    EXPECT_EQ(rig.host.Sessions.size(), 0u);
}

// Counts how often autofocus and centering run in five frames of 60 s. A two-minute interval falls
// due after about two frames, which gives two runs and none after the last frame.
TEST(SeqEngine, AutofocusAndCentringWhenDue)
{
    struct TCase
    {
        const char* name;
        std::function<void(TSequence&, TFakeSeqHost&)> set;
        int32_t afRuns, centerings;
        const char* log;
    };
    const TCase cases[] = {
        {"af at start", [](TSequence& s, TFakeSeqHost&) { s.Options.AfAtStart = true; }, 1, 0,
         "Sequence: autofocus done"},
        {"af every 2 min", [](TSequence& s, TFakeSeqHost&) { s.Options.AfEveryMin = 2; }, 2, 0,
         "Sequence: autofocus done"},
        {"af by temperature",
         [](TSequence& s, TFakeSeqHost& h)
         {
             s.Options.AfTempDelta = 1;
             h.Temperature = 10;
         },
         1, 0, "Sequence: temperature changed by -3.0 °C"},
        {"af fails",
         [](TSequence& s, TFakeSeqHost& h)
         {
             // A failed autofocus is still one run: it is neither repeated nor a reason to pause,
             // and all five frames follow.
             s.Options.AfAtStart = true;
             h.AfSucceeds = false;
         },
         1, 0, "Sequence: autofocus did not find a sharp position – continuing"},
        {"centre at start",
         [](TSequence& s, TFakeSeqHost& h)
         {
             s.Options.CenterAtStart = true;
             s.Options.Target = "M57";
             h.Objects = {{"M57", 18.9, 33}};
         },
         0, 1, "Sequence: centered"},
        {"re-centre every 2 min", [](TSequence& s, TFakeSeqHost&) { s.Options.RecenterMin = 2; }, 0, 2,
         "Sequence: re-centering"},
    };
    for (const TCase& c : cases)
    {
        TRig rig;
        rig.host.FocuserOn = true;
        rig.host.MountOn = true;
        rig.host.AfMs = 20000;
        rig.host.CenterMs = 20000;
        TSequence seq = LightSequence();
        seq.Steps = {Step(TSeqFrameType::sfLight, 60, 5)};
        c.set(seq, rig.host);
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message)) << c.name << ": " << message;
        if (seq.Options.AfTempDelta > 0)
        {
            ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.FramesDone == 1; }, 600000));
            // The change of 3 degrees exceeds the limit of 1. Only one run is expected, so the
            // autofocus has to take 7 degrees as its new reference, or it would be due again
            // before every later frame.
            rig.host.Temperature = 7; // a jump of three degrees
        }
        ASSERT_TRUE(rig.RunToEnd(3600000)) << c.name;
        EXPECT_EQ(rig.engine.FramesDone, 5) << c.name;
        EXPECT_EQ(rig.host.AfRuns, c.afRuns) << c.name;
        EXPECT_EQ(rig.host.Centerings, c.centerings) << c.name;
        EXPECT_TRUE(rig.Logged(c.log)) << c.name;
    }
}

// The exposure must be adjusted between the frames of one step and not only before the first. At
// the start half level needs 0.5 / 0.2 = 2.5 s; ten minutes later it needs e times as much, about
// 6.8 s, still well below the maximum of 60.
TEST(SeqEngine, SkyFlatsAtDuskFollowTheFallingLevel)
{
    TRig rig;
    // The sky dims by a factor e every 10 minutes.
    rig.host.Level = [&rig](double e)
    { return std::min(1.0, 0.2 * e * std::exp(-double(rig.clock.TickMs()) / 600000.0)); };
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfFlat, 1, 12)};
    seq.Options.FlatSky = true;
    seq.Options.FlatSkyMaxExp = 60;
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunToEnd(3600000));
    EXPECT_EQ(rig.engine.FramesDone, 12);
    EXPECT_FALSE(rig.Logged("sky flat out of range"));
    // The exposure the camera was last set to grew with the fading sky.
    double first = 0, last = 0;
    for (const std::string& call : rig.host.Calls)
        if (call.rfind("ApplyCamera", 0) == 0)
        {
            // The exposure is the last word of the recorded call, so the text after the last space
            // is parsed.
            const double e = std::stod(call.substr(call.rfind(' ') + 1));
            if (first == 0)
                first = e;
            last = e;
        }
    EXPECT_GT(last, first * 1.2);
}

// Stop sends AbortAll only where the mount, the focuser or the solver may be at work. During an
// exposure or while cooling there is nothing to abort, and the call must not be made.
TEST(SeqEngine, StopAbortsWhereTheMountOrSolverMoves)
{
    struct TCase
    {
        TSeqPhase phase;
        bool aborts;
        std::function<void(TSequence&, TFakeSeqHost&)> set;
    };
    const TCase cases[] = {
        {TSeqPhase::spCenter, true,
         [](TSequence& s, TFakeSeqHost& h)
         {
             s.Options.CenterAtStart = true;
             s.Options.Target = "M57";
             h.Objects = {{"M57", 18.9, 33}};
         }},
        {TSeqPhase::spAutofocus, true, [](TSequence& s, TFakeSeqHost&) { s.Options.AfAtStart = true; }},
        {TSeqPhase::spExposing, false, [](TSequence&, TFakeSeqHost&) {}},
        {TSeqPhase::spCooling, false,
         [](TSequence& s, TFakeSeqHost& h)
         {
             h.CoolerOn = true;
             s.Options.CoolOn = true;
         }},
    };
    for (const TCase& c : cases)
    {
        TRig rig;
        // Both devices are connected in every case, so a missing AbortAll is due to the phase and
        // not to the equipment.
        rig.host.MountOn = rig.host.FocuserOn = true;
        TSequence seq = LightSequence();
        c.set(seq, rig.host);
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
        ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == c.phase; }, 600000)) << int(c.phase);
        rig.engine.Stop("test");
        const bool aborted =
            std::find(rig.host.Calls.begin(), rig.host.Calls.end(), "AbortAll") != rig.host.Calls.end();
        EXPECT_EQ(aborted, c.aborts) << int(c.phase);
        EXPECT_EQ(rig.engine.State, TSeqState::ssIdle);
        EXPECT_EQ(rig.engine.Phase, TSeqPhase::spNone);
        EXPECT_EQ(rig.engine.StatusText.rfind("Sequence stopped (test): 0 of 3 frames done.", 0), 0u);
        // Whatever frame count the interrupted phase had asked for, Stop sets it back to -1.
        EXPECT_EQ(rig.host.FrameCount, -1);
    }
}

// A pause in any of these phases must not use up its time-out or lose a frame. An interrupted
// exposure goes back to spPrepare; centering, autofocus and the filter change begin their own
// phase again.
TEST(SeqEngine, ResumeByPhase)
{
    struct TCase
    {
        TSeqPhase phase;
        TSeqPhase afterResume;
        const char* frames; // the frame count asked by Resume
    };
    const TCase cases[] = {
        {TSeqPhase::spExposing, TSeqPhase::spPrepare, "SetFrameCount 0"},
        {TSeqPhase::spCenter, TSeqPhase::spCenter, "SetFrameCount -1"},
        {TSeqPhase::spAutofocus, TSeqPhase::spAutofocus, "SetFrameCount -1"},
        {TSeqPhase::spFilter, TSeqPhase::spFilter, "SetFrameCount 0"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(int(c.phase));
        TRig rig;
        TSequence seq = LightSequence();
        seq.Steps = {Step(TSeqFrameType::sfLight, 60, 3, "R")};
        rig.host.WheelOn = true;
        rig.host.FilterNames = {"L", "R"};
        rig.host.WheelMs = 1000;
        // The wheel needs 190 s and the pause comes after 90 of them. The 100 s left fit into a
        // fresh time-out of 120 s but not into the 30 s remaining of the old one, so the case
        // passes only if Resume starts the time-out again.
        if (c.phase == TSeqPhase::spFilter)
            rig.host.WheelMs = 190000; // longer than the wheel's 120 s time-out
        if (c.phase == TSeqPhase::spCenter)
        {
            rig.host.MountOn = true;
            seq.Options.CenterAtStart = true;
            TSeqTarget t = DefaultSeqTarget();
            t.Name = "Up";
            t.MinAlt = -90;
            seq.Targets = {t};
            rig.host.Objects = {{"Up", 3, 40}};
        }
        if (c.phase == TSeqPhase::spAutofocus)
        {
            rig.host.FocuserOn = true;
            seq.Options.AfAtStart = true;
        }
        std::string message;
        ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
        ASSERT_TRUE(rig.RunUntil([&] { return rig.engine.Phase == c.phase; }, 600000));
        // Some way into the phase (for the wheel, 90 of its 120 s), then paused for ten minutes.
        rig.RunUntil([] { return false; }, c.phase == TSeqPhase::spFilter ? 90000 : 10000);
        ASSERT_EQ(rig.engine.Phase, c.phase);
        // Frames delivered before the pause are left out, so that the check at the end sees that
        // three complete frames came after it.
        const int64_t deliveredBefore = rig.host.FramesDelivered;
        rig.engine.Pause();
        EXPECT_EQ(rig.engine.State, TSeqState::ssPaused);
        // The wheel would arrive during a pause of ten minutes and the renewed time-out would not
        // be tested, so this case resumes at once.
        if (c.phase != TSeqPhase::spFilter)
            rig.RunUntil([] { return false; }, 600000);
        rig.engine.Resume();
        EXPECT_EQ(rig.engine.StatusText, "Sequence resumed.");
        EXPECT_EQ(rig.engine.Phase, c.afterResume);
        // Searched from the back and before the next tick, so the most recent frame count is the
        // one in force right after Resume.
        const auto last = std::find_if(rig.host.Calls.rbegin(), rig.host.Calls.rend(),
                                       [](const std::string& call) { return call.rfind("SetFrameCount", 0) == 0; });
        ASSERT_NE(last, rig.host.Calls.rend());
        EXPECT_EQ(*last, c.frames);
        ASSERT_TRUE(rig.RunToEnd(3600000));
        EXPECT_EQ(rig.engine.State, TSeqState::ssDone) << rig.engine.StatusText;
        EXPECT_FALSE(rig.Logged("ERROR: ")) << rig.engine.LastError;
        EXPECT_EQ(rig.engine.FramesDone, 3);
        if (c.phase == TSeqPhase::spExposing)
        {
            EXPECT_GE(rig.host.FramesDelivered - deliveredBefore, 3); // the interrupted frame again
        }
    }
}

// The session reports at its end that 2 of the 5 frames never reached the disk. Both the step's
// log line and FramesDone must fall to 3, and the run still counts as finished.
TEST(SeqEngine, FinishSubtractsFramesASessionDidNotWrite)
{
    TRig rig;
    rig.host.UnwrittenAtStop = 2;
    TSequence seq = LightSequence();
    seq.Steps = {Step(TSeqFrameType::sfLight, 2, 5)};
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message));
    ASSERT_TRUE(rig.RunToEnd(600000));
    EXPECT_EQ(rig.engine.State, TSeqState::ssDone);
    EXPECT_TRUE(rig.Logged("Sequence: 2 frame(s) were not written (write error at the end) - not counted as done"));
    EXPECT_TRUE(rig.Logged("  step 1 (Light Frame ): 3 frames written"));
    EXPECT_EQ(rig.engine.FramesDone, 3);
}

// A sequence file with every option on, on a host with every device: the run ends by itself,
// confirming each prompt; every tick returns and the counters stay consistent.
TEST(SeqEngine, EveryOptionOn)
{
    TRig rig;
    TFakeSeqHost& h = rig.host;
    h.WheelOn = h.FocuserOn = h.MountOn = h.GuiderOn = h.CoolerOn = true;
    h.FilterNames = {"L", "R", "G"};
    h.Objects = {{"M57", 18.9, 33}};
    // Half level is reached at 10 s, so the flat search has an exposure it can find.
    h.Level = [](double e) { return std::min(1.0, 0.05 * e); };
    capture::TQvMemIniFile ini;
    ini.SetText(
        orvo::testing::ReadTextFile(orvo::testing::SourcePath("capture/sequencer/tests/data/every_option.tkseq")));
    TSequence seq;
    seq.LoadFromIni(ini, "Sequence");
    std::string message;
    ASSERT_TRUE(rig.engine.Start(seq, message)) << message;
    int32_t prompts = 0;
    // Sixteen virtual hours in steps of 250 ms are at most 230400 ticks, a tenth of what the 25 ms
    // of RunUntil would need. The limit ends the loop if the engine never does.
    for (int64_t t = 0; t < 16 * 3600000LL && rig.engine.IsActive(); t += 250)
    {
        rig.engine.Tick();
        if (rig.engine.State == TSeqState::ssWaitUser)
        {
            ++prompts;
            rig.engine.Confirm();
        }
        // Nobody would resume the run, so a pause is reported at once with its error and not after
        // sixteen hours.
        ASSERT_NE(rig.engine.State, TSeqState::ssPaused) << rig.engine.LastError;
        // Checked on every tick because skipped steps lower the total during the run, and it must
        // not fall below the frames already done.
        ASSERT_LE(rig.engine.FramesDone, rig.engine.FramesTotal);
        h.Advance(250, 250);
    }
    EXPECT_EQ(rig.engine.State, TSeqState::ssDone) << rig.engine.StatusText;
    // A run that skipped its way to the end would also reach ssDone. These checks make sure that
    // prompts, frames, the flip and the flat search really took place.
    EXPECT_GT(prompts, 0);
    EXPECT_GT(rig.engine.FramesDone, 0);
    EXPECT_TRUE(rig.Logged("Sequence finished: "));
    EXPECT_TRUE(rig.Logged("Sequence: mount flipped"));
    EXPECT_TRUE(rig.Logged("Sequence: flat exposure "));
}
