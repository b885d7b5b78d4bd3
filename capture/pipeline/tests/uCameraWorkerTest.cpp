/*
 * Runs the camera worker with its real thread against the scripted camera on a virtual clock, so
 * exposures and timeouts of many seconds pass quickly. A test scripts the camera before the worker
 * exists, queues commands and switches live view on, then polls for the outcome in sinks, log
 * lines, recorded driver calls or the worker's state. Hooks run in the worker's thread, which lets
 * a test act at an exact point of a driver call, by holding a gate, queueing a command or moving
 * the clock. The cases cover command order, frame delivery, interrupted and failed exposures,
 * streaming, calibration and shutdown, including a driver that does not return.
 */
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uTxtProcess.h"

#include "FakeCamera.h"
#include "WorkerTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace capture;
using capture::testing::Eventually;
using capture::testing::HasLine;
using capture::testing::TFakeCamera;
using capture::testing::TRecordingSink;

namespace
{

// One gate a driver call can wait at until the test opens it.
struct TGate
{
    std::mutex M;
    std::condition_variable C;
    bool Open = false;
    void Pass()
    {
        std::unique_lock lock(M);
        // The predicate makes the order irrelevant: after Release, Pass returns at once. The gate
        // does not close again.
        C.wait(lock, [&] { return Open; });
    }
    void Release()
    {
        {
            // Set under the mutex, so the change cannot slip in between a waiter's check and its
            // sleep and leave it waiting.
            std::lock_guard lock(M);
            Open = true;
        }
        C.notify_all();
    }
};

// Builds a worker around a fake camera and takes it down again. The clock is declared first and so
// destroyed last, because camera and worker both use it.
struct TRig
{
    TVirtualWaitClock Clock{1000, 50};
    // Not owned: the worker holds the camera, and the pointer is good only as long as the worker
    // keeps it.
    TFakeCamera* Camera;
    std::unique_ptr<TCameraWorker> Worker;
    std::vector<std::string> Log;

    explicit TRig(const std::function<void(TFakeCamera&)>& setup = {})
    {
        auto cam = std::make_unique<TFakeCamera>(Clock);
        Camera = cam.get();
        // Must come before the worker is made. The worker starts connecting on its own, and a hook
        // set later could miss the first calls or be changed while it runs.
        if (setup)
            setup(*cam);
        Worker = std::make_unique<TCameraWorker>(std::move(cam), Clock);
    }
    ~TRig()
    {
        if (Worker)
        {
            // Also runs after tests that have already stopped the worker, so a second StopAndWait
            // has to be harmless.
            Worker->StopAndWait();
            TCameraWorker::Release(std::move(Worker));
        }
    }
    // Each call moves the new lines from the worker into Log and searches all of Log, so lines can
    // be asked for in any order and more than once.
    bool Line(const std::string& text) { return HasLine(*Worker, Log, text); }
    bool EventuallyLine(const std::string& text)
    {
        return Eventually([&] { return Line(text); });
    }
};

} // namespace

TEST(CameraWorker, QueueKeepsOneCommandPerKindInOrder)
{
    // Declared before the rig, since the hook refers to it until the rig has stopped the worker.
    TGate gate;
    TRig rig(
        [&](TFakeCamera& c)
        {
            c.Hook = [&](const std::string& call)
            {
                // Holds the worker inside Connect, so the commands queued below stay pending and
                // can be examined.
                if (call == "Connect")
                    gate.Pass();
            };
        });
    TCameraWorker& w = *rig.Worker;
    w.QueueIntCommand(TCamCmdKind::ccGain, 100);
    w.QueueIntCommand(TCamCmdKind::ccOffset, 10);
    // Replaces the earlier gain and moves to the end: gain 100, offset 10 becomes offset 10, gain
    // 120.
    w.QueueIntCommand(TCamCmdKind::ccGain, 120);
    const auto pending = w.PendingCommands();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].Kind, TCamCmdKind::ccOffset);
    EXPECT_EQ(pending[0].IntValue, 10);
    EXPECT_EQ(pending[1].Kind, TCamCmdKind::ccGain);
    EXPECT_EQ(pending[1].IntValue, 120);
    EXPECT_EQ(w.GetState(), TWorkerState::wsConnecting);
    gate.Release();
    ASSERT_TRUE(Eventually([&] { return rig.Camera->Called("SetGain 120"); }));
    const auto calls = rig.Camera->Calls();
    // The driver sees the commands in queue order, and the replaced gain of 100 does not reach it.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "SetOffset 10"),
              std::find(calls.begin(), calls.end(), "SetGain 120"));
    EXPECT_FALSE(rig.Camera->Called("SetGain 100"));
    EXPECT_TRUE(rig.Line("Connecting: fake camera"));
    EXPECT_TRUE(rig.Line("Connected: Fake, 64x48 px, Mono"));
    EXPECT_EQ(w.GetState(), TWorkerState::wsConnected);
    EXPECT_TRUE(w.StopAndWait());
    EXPECT_TRUE(rig.Line("Camera disconnected"));
    EXPECT_EQ(w.GetState(), TWorkerState::wsDisconnected);
}

TEST(CameraWorker, SinksGetEveryFrameLastRegisteredFirstAndLatestFrameIsExchanged)
{
    TRig rig;
    TCameraWorker& w = *rig.Worker;
    std::vector<std::string> order;
    TRecordingSink a(order, "a"), b(order, "b"), c(order, "c");
    w.AddSink(&a);
    w.AddSink(&b);
    w.AddSink(&b); // once only
    w.AddSink(&c);
    // Set before live view starts, so that b's very first Consume already returns false.
    b.Keep = false; // dropped after its first frame; c still comes before it
    // A negative count reads back as -1.
    w.SetFrameCount(-5);
    EXPECT_EQ(w.GetFrameCount(), -1);
    w.SetFrameCount(3);
    w.SetLive(true);
    ASSERT_TRUE(Eventually([&] { return a.Taken().size() == 3; }));
    // Reaching the count leaves live view switched on; the worker idles until a new count is set,
    // which the loop below relies on.
    ASSERT_TRUE(Eventually([&] { return w.GetPhase() == TWorkerPhase::wpIdle && w.GetFrameCount() == 0; }));
    EXPECT_TRUE(w.IsLive());
    // Frame 1 goes to c, b, a; frames 2 and 3 go to c and a, which makes seven calls.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "c", "a", "c", "a"}));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.Taken()[i].FrameNumber, i + 1);
        EXPECT_EQ(c.Taken()[i].FrameNumber, i + 1);
    }
    // The window's frame object goes in, the newest frame's comes out: no pixels are copied.
    auto mine = std::make_unique<TQVFrame>();
    TQVFrame* handedIn = mine.get();
    ASSERT_TRUE(w.TakeLatestFrame(mine));
    EXPECT_NE(mine.get(), handedIn);
    EXPECT_EQ(mine->FrameNumber, 3);
    const uint16_t* pixels = mine->Pixels.data();
    // Without a newer frame the call returns false and the caller keeps the frame it has, buffer
    // included.
    EXPECT_FALSE(w.TakeLatestFrame(mine));
    EXPECT_EQ(mine->Pixels.data(), pixels);
    // Three frame objects rotate between the driver, the latest-frame slot and the window.
    std::set<TQVFrame*> objects = {handedIn, mine.get()};
    // Takes one frame at a time. Four more exchanges are enough to bring up a fourth object if the
    // worker made one per frame.
    for (int64_t n = 4; n <= 7; ++n)
    {
        w.SetFrameCount(1);
        ASSERT_TRUE(Eventually([&] { return w.TakeLatestFrame(mine); }));
        EXPECT_EQ(mine->FrameNumber, n);
        objects.insert(mine.get());
    }
    EXPECT_EQ(objects.size(), 3u);
}

TEST(CameraWorker, BinningAndRoiComeBackInTheFrameSize)
{
    TRig rig;
    TCameraWorker& w = *rig.Worker;
    std::vector<std::string> order;
    TRecordingSink s(order, "s");
    w.AddSink(&s);
    w.SetLive(true);
    // Ensures at least one record, because the conditions below call back() on the list.
    ASSERT_TRUE(Eventually([&] { return !s.Taken().empty(); }));
    EXPECT_EQ(s.Taken().back().Width, 64);
    w.QueueIntCommand(TCamCmdKind::ccBinning, 2);
    // Binning 2 halves 64x48 to 32x24. The ROI of 32x16 unbinned pixels then arrives as 16x8, and
    // the full frame as 32 wide again, because the binning stays in force.
    ASSERT_TRUE(Eventually([&] { return s.Taken().back().Width == 32 && s.Taken().back().Height == 24; }));
    w.QueueRoi(8, 4, 32, 16, 1); // unbinned pixels: half of it at binning 2
    ASSERT_TRUE(Eventually([&] { return s.Taken().back().Width == 16 && s.Taken().back().Height == 8; }));
    w.QueueIntCommand(TCamCmdKind::ccFullFrame, 0);
    ASSERT_TRUE(Eventually([&] { return s.Taken().back().Width == 32; }));
    auto frames = s.Taken();
    // Changing binning or ROI neither skips a number nor starts the count again.
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].FrameNumber, frames[i - 1].FrameNumber + 1);
}

// Exposure serves twice: as the exposure time set first and as the float value of the command
// queued during it.
struct TInterruptCase
{
    TCamCmdKind Kind;
    bool CanAbort;
    double Exposure;
    bool Aborts;
};

class CameraWorkerInterrupts : public ::testing::TestWithParam<TInterruptCase>
{
};

TEST_P(CameraWorkerInterrupts, QueuedCommandDuringExposure)
{
    const TInterruptCase k = GetParam();
    // Filled in only after the rig exists. The hook reads it at the first StartExposure, which
    // cannot come before SetLive below.
    TCameraWorker* worker = nullptr;
    std::atomic<int> starts{0};
    TRig rig(
        [&](TFakeCamera& c)
        {
            c.Caps.CanAbortExposure = k.CanAbort;
            c.Hook = [&](const std::string& call)
            {
                // Only the first exposure queues the command. Doing so at each start would
                // interrupt the repeated exposure again and the test would not end.
                if (call.rfind("StartExposure", 0) == 0 && starts++ == 0)
                {
                    TCamCommand cmd;
                    // Sets both values, so that one block serves kinds that read the integer and
                    // kinds that read the float.
                    cmd.Kind = k.Kind;
                    cmd.IntValue = 120;
                    cmd.FloatValue = k.Exposure;
                    worker->QueueCommand(cmd);
                }
            };
        });
    worker = rig.Worker.get();
    worker->QueueFloatCommand(TCamCmdKind::ccExposure, k.Exposure);
    // An aborted exposure does not use up the count: one frame is still read, after two starts
    // instead of one.
    worker->SetFrameCount(1);
    worker->SetLive(true);
    ASSERT_TRUE(Eventually([&] { return rig.Camera->Called("ReadImage"); }));
    ASSERT_TRUE(Eventually([&] { return worker->GetFrameCount() == 0 && worker->GetPhase() == TWorkerPhase::wpIdle; }));
    EXPECT_EQ(rig.Camera->Called("AbortExposure"), k.Aborts);
    EXPECT_EQ(rig.Camera->Count("StartExposure"), k.Aborts ? 2 : 1);
    if (k.Aborts && k.Kind == TCamCmdKind::ccGain)
    {
        const auto calls = rig.Camera->Calls();
        // Searches for a start from the gain onwards, which shows that the repeated exposure runs
        // with the new value.
        auto gain = std::find(calls.begin(), calls.end(), "SetGain 120");
        ASSERT_NE(gain, calls.end());
        EXPECT_NE(std::find_if(gain, calls.end(), [](auto& s) { return s.rfind("StartExposure", 0) == 0; }),
                  calls.end());
    }
}

// Gain, restart and binning break off a 60 s exposure; exposure time, target temperature and
// cooling ramp wait for its end. The last two rows show the conditions for breaking off: the
// camera must support it and enough time must remain.
INSTANTIATE_TEST_SUITE_P(Table, CameraWorkerInterrupts,
                         ::testing::Values(TInterruptCase{TCamCmdKind::ccGain, true, 60, true},
                                           TInterruptCase{TCamCmdKind::ccRestartExposure, true, 60, true},
                                           TInterruptCase{TCamCmdKind::ccBinning, true, 60, true},
                                           TInterruptCase{TCamCmdKind::ccExposure, true, 60, false},
                                           TInterruptCase{TCamCmdKind::ccTargetTemp, true, 60, false},
                                           TInterruptCase{TCamCmdKind::ccCoolRamp, true, 60, false},
                                           TInterruptCase{TCamCmdKind::ccGain, false, 60, false}, // cannot abort
                                           TInterruptCase{TCamCmdKind::ccGain, true, 0.8, false}
                                           // less than 1 s remains
                                           ));

// Name becomes the suffix of the test's name and may hold only letters and digits.
struct TFailureCase
{
    const char* Name;
    bool NeverReady;
    bool ErrorState;
    const char* Message;
};

class CameraWorkerFailures : public ::testing::TestWithParam<TFailureCase>
{
};

// One attempt and two retries make three starts, each followed by an abort.
TEST_P(CameraWorkerFailures, RetriedTwiceThenLiveViewStops)
{
    const TFailureCase k = GetParam();
    TRig rig(
        [&](TFakeCamera& c)
        {
            c.NeverReady = k.NeverReady;
            c.ErrorState = k.ErrorState;
        });
    TCameraWorker& w = *rig.Worker;
    w.QueueFloatCommand(TCamCmdKind::ccExposure, 10);
    w.SetFrameCount(2);
    w.SetLive(true);
    const std::string m = std::string("Capture error: ") + k.Message;
    // Waits for the last of the three messages; the two retry lines were logged before it and are
    // then already collected.
    ASSERT_TRUE(rig.EventuallyLine(m + " - live view stopped"));
    EXPECT_TRUE(rig.Line(m + " - retrying the exposure (1/2)"));
    EXPECT_TRUE(rig.Line(m + " - retrying the exposure (2/2)"));
    EXPECT_FALSE(w.IsLive());
    EXPECT_EQ(w.GetFrameCount(), 2); // failures give their slot back
    EXPECT_EQ(rig.Camera->Count("StartExposure"), 3);
    EXPECT_EQ(rig.Camera->Count("AbortExposure"), 3);
}

// The error case sets NeverReady as well, so that no finished frame can arrive in place of the
// error.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraWorkerFailures,
    ::testing::Values(TFailureCase{"Timeout", true, false, "Camera did not deliver a frame (timeout)"},
                      TFailureCase{"ErrorState", true, true, "Camera reports an error (CameraState = Error)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CameraWorker, TimeoutComesSeventySecondsAfterTheStart)
{
    // Atomic because the hook writes them in the worker's thread while the test polls. Zero means
    // not yet seen, which keeps the first start and the first abort when the retries follow.
    std::atomic<uint64_t> start{0}, fail{0};
    TVirtualWaitClock* clock = nullptr;
    TRig rig(
        [&](TFakeCamera& c)
        {
            c.NeverReady = true;
            clock = &c.Clock;
            c.Hook = [&](const std::string& call)
            {
                if (call.rfind("StartExposure", 0) == 0 && start == 0)
                    start = clock->TickMs();
                if (call == "AbortExposure" && fail == 0)
                    fail = clock->TickMs();
            };
        });
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccExposure, 10);
    rig.Worker->SetLive(true);
    ASSERT_TRUE(Eventually([&] { return fail != 0; }));
    // The 10 s exposure plus 60 s of grace make 70 s. The upper bound leaves 200 ms for the steps
    // in which the worker polls.
    EXPECT_GT(fail - start, 70000u);
    EXPECT_LT(fail - start, 70200u);
}

TEST(CameraWorker, CameraThatRaisesEverywhere)
{
    TRig rig(
        [](TFakeCamera& c)
        {
            c.Hook = [](const std::string& call)
            {
                // Description is spared, so the attempt to connect can still be announced. Every
                // other call raises, those made on the way out included, and the stop must still
                // succeed.
                if (call != "Description")
                    throw ECameraError("driver broken");
            };
        });
    ASSERT_TRUE(rig.EventuallyLine("Connection failed: driver broken"));
    EXPECT_TRUE(Eventually([&] { return rig.Worker->GetState() == TWorkerState::wsFailed; }));
    EXPECT_TRUE(rig.Worker->StopAndWait());
}

TEST(CameraWorker, StreamStartTickAndSmoothedFrameRate)
{
    TCameraWorker* worker = nullptr;
    TRig rig(
        [](TFakeCamera& c)
        {
            c.Caps.CanVideo = true;
            // Frames come 10 and 20 ms apart in turn, so the rate keeps changing and the smoothing
            // shows in the numbers.
            c.VideoSteps = {10, 20};
        });
    worker = rig.Worker.get();
    std::vector<std::string> order;
    TRecordingSink s(order, "s", &worker);
    worker->AddSink(&s);
    worker->QueueFloatCommand(TCamCmdKind::ccExposure, 0.25);
    worker->QueueBoolCommand(TCamCmdKind::ccStreamMode, true);
    worker->SetLive(true);
    ASSERT_TRUE(Eventually([&] { return s.Taken().size() >= 6; }));
    // Ends the stream before the comparison, so the newest frame and the list of delivery ticks no
    // longer change.
    worker->SetLive(false);
    ASSERT_TRUE(rig.EventuallyLine("Video stream stopped"));
    EXPECT_TRUE(rig.Line("Video stream started"));
    const auto frames = s.Taken();
    // Frame k arrives VideoSteps[k % 2] ms after frame k - 1; a sink sees the rate up to the
    // previous frame.
    std::vector<double> expected = {0, 0};
    double fps = 0;
    // The steps give 50, 100, 50 and 100 frames per second. Smoothed with weights 0.8 and 0.2 this
    // is 50, then 0.8 * 50 + 0.2 * 100 = 60, then 58, then 66.4; the first two frames still see 0.
    for (size_t k = 1; k < 5; ++k)
    {
        const double rate = 1000.0 / (k % 2 ? 20 : 10);
        fps = fps == 0 ? rate : 0.8 * fps + 0.2 * rate;
        expected.push_back(fps);
    }
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(frames[i].Fps, expected[i], 1e-9) << i;
    auto latest = std::make_unique<TQVFrame>();
    ASSERT_TRUE(worker->TakeLatestFrame(latest));
    const auto delivered = rig.Camera->Delivered();
    // Frame numbers start at 1 and the list at 0. The start tick lies the exposure of 250 ms and a
    // further 150 ms before the tick of delivery.
    EXPECT_EQ(latest->StartTick, delivered[size_t(latest->FrameNumber - 1)] - 250 - 150);
    EXPECT_EQ(latest->Exposure, 0.25);
}

TEST(CameraWorker, SlowStartIsLoggedOnce)
{
    TVirtualWaitClock* clock = nullptr;
    TRig rig(
        [&](TFakeCamera& c)
        {
            clock = &c.Clock;
            c.Hook = [&](const std::string& call)
            {
                // Lets 2.5 s pass inside the driver call, as a slow driver would. Both exposures
                // start this slowly, yet the line may appear only once.
                if (call.rfind("StartExposure", 0) == 0)
                    clock->Advance(2500);
            };
        });
    rig.Worker->SetFrameCount(2);
    rig.Worker->SetLive(true);
    ASSERT_TRUE(Eventually([&] { return rig.Camera->Count("ReadImage") == 2; }));
    const std::string line = "Starting the exposure took 2.5 s in the driver (the frame time counts from the call)";
    ASSERT_TRUE(rig.EventuallyLine(line));
    EXPECT_EQ(std::count(rig.Log.begin(), rig.Log.end(), line), 1);
}

TEST(CameraWorker, SkippedCalibrationIsLoggedWhenItStartsAndEnds)
{
    TRig rig;
    TCalibration cal;
    TQVFrame dark;
    dark.SetSize(10, 10, 1);
    // The dark differs from the camera's 64x48 frames at binning 1 in size and in binning.
    dark.BinX = 2;
    cal.SetUseDark(true);
    cal.SetDark(&dark, "d");
    rig.Worker->SetCalibration(&cal);
    rig.Worker->SetFrameCount(3);
    rig.Worker->SetLive(true);
    const std::string skipped = "Calibration skipped: the frame does not match the master frames";
    ASSERT_TRUE(rig.EventuallyLine(skipped));
    ASSERT_TRUE(Eventually([&] { return rig.Worker->GetFrameCount() == 0; }));
    // Changes the object the worker was given, without another SetCalibration. With the dark gone
    // nothing is left to mismatch, and the next frame brings the second message.
    cal.SetDark(nullptr, "");
    rig.Worker->SetFrameCount(1);
    ASSERT_TRUE(rig.EventuallyLine("Calibration applied again"));
    EXPECT_EQ(std::count(rig.Log.begin(), rig.Log.end(), skipped), 1);
    // The calibration is declared after the rig and destroyed before it, so the worker has to stop
    // here and not in the rig's destructor.
    rig.Worker->StopAndWait();
}

TEST(CameraWorker, HungDriverIsParkedAndItsLateReturnIsSafe)
{
    // Shared and captured by value: the hook may run on in the parked thread, so it must own what
    // it uses and not refer to this test's locals.
    auto gate = std::make_shared<TGate>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    // The parked worker keeps the clock (its camera reads it too) after this test has ended.
    auto shared = std::make_shared<TVirtualWaitClock>();
    TVirtualWaitClock& clock = *shared;
    auto cam = std::make_unique<TFakeCamera>(clock);
    // Still usable after Release below, because a worker whose thread has not ended is kept
    // together with its camera.
    TFakeCamera* camera = cam.get();
    cam->Hook = [gate, returned](const std::string& call)
    {
        if (call == "Disconnect")
        {
            gate->Pass();
            *returned = true;
        }
    };
    auto worker = std::make_unique<TCameraWorker>(std::move(cam), shared);
    TCalibration cal;
    std::vector<std::string> order;
    TRecordingSink sink(order, "s");
    worker->AddSink(&sink);
    worker->SetCalibration(&cal);
    // Connects first, so that the stop leads to the Disconnect call at which the hook blocks.
    ASSERT_TRUE(Eventually([&] { return worker->GetState() == TWorkerState::wsConnected; }));
    const uint64_t before = clock.TickMs();
    // Gives up after 15 s of waiting on the virtual clock, while the thread is still held at the
    // gate.
    EXPECT_FALSE(worker->StopAndWait());
    EXPECT_GE(clock.TickMs() - before, 15000u);
    std::vector<std::string> log;
    EXPECT_TRUE(HasLine(*worker, log,
                        "The driver did not respond within 15 s \u2013 the device thread keeps running in the "
                        "background (restart the program before connecting the device again)"));
    TCameraWorker::Release(std::move(worker));
    // The driver returns late: the parked worker and its camera are still there.
    gate->Release();
    ASSERT_TRUE(Eventually([&] { return returned->load(); }));
    // Its thread finishes on the parked worker; wait for that, so that it does not outlive the
    // test program's own texts.
    EXPECT_TRUE(Eventually([&] { return camera->Called("DetachThread"); }));
}

// The stop's 15 s are its own waiting: time that another thread lets pass on a shared clock (a
// simulated camera's exposure on a test's virtual clock) while the driver's disconnect is
// quick in real time does not make the stop give up on a worker that is about to end.
TEST(CameraWorker, StopCountsItsOwnWaitingNotTheClocksOtherTime)
{
    TRig rig(
        [](TFakeCamera& c)
        {
            // Captures the camera itself, which owns the hook and so exists whenever the hook
            // runs.
            c.Hook = [&c](const std::string& call)
            {
                if (call != "Disconnect")
                    return;
                // 20 s on the clock exceed the 15 s limit, but only 50 ms of real time pass. A
                // stop that compared clock readings would return false here.
                c.Clock.Advance(20000);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            };
        });
    ASSERT_TRUE(Eventually([&] { return rig.Worker->GetState() == TWorkerState::wsConnected; }));
    EXPECT_TRUE(rig.Worker->StopAndWait());
    EXPECT_TRUE(rig.Line("Camera disconnected"));
}

// A worker logs from the copy of its texts it took when it was made: a parked thread may go on
// after the program's text tables are gone at the exit. Changing the table stands for that here.
TEST(CameraWorker, LogsFromTheTextsTakenWhenItWasMade)
{
    // The text table is shared by the whole test program. The old text is put back below, because
    // other tests look for the same line.
    const std::string kept = utxtprocess::rscameradisconnected.Text;
    TRig rig;
    ASSERT_TRUE(Eventually([&] { return rig.Worker->GetState() == TWorkerState::wsConnected; }));
    // Changed only after the worker exists and has connected, so its copy must already hold the
    // old text.
    utxtprocess::rscameradisconnected.Text = "table gone";
    EXPECT_TRUE(rig.Worker->StopAndWait());
    utxtprocess::rscameradisconnected.Text = kept;
    EXPECT_TRUE(rig.Line("Camera disconnected"));
    EXPECT_FALSE(rig.Line("table gone"));
}

TEST(CameraWorker, AbsurdExposureLimitsAndChangingFrameSizes)
{
    TRig rig(
        [](TFakeCamera& c)
        {
            c.Caps.CanAbortExposure = false; // waits for idle with a limit from ExposureMax
            c.Caps.ExposureMax = 1e300;
            // NaN makes every ordered comparison false, so a range check does not behave as usual
            // with it, and 1e300 seconds fit into no integer tick count. Frames must still arrive
            // despite both.
            c.Caps.ExposureMin = std::nan("");
        });
    std::vector<std::string> order;
    TRecordingSink s(order, "s");
    rig.Worker->AddSink(&s);
    rig.Worker->QueueFloatCommand(TCamCmdKind::ccExposure, std::nan(""));
    // Two frames, then two more after the binning changed: each count ends its run, so the
    // change falls between frames 2 and 3 however fast the worker takes them.
    rig.Worker->SetFrameCount(2);
    rig.Worker->SetLive(true);
    ASSERT_TRUE(Eventually([&] { return s.Taken().size() == 2; }));
    rig.Worker->QueueIntCommand(TCamCmdKind::ccBinning, 4);
    rig.Worker->SetFrameCount(2);
    ASSERT_TRUE(Eventually([&] { return s.Taken().size() == 4; }));
    EXPECT_EQ(s.Taken().back().Width, 16);
    // The number runs on across the two counted runs and the change of binning, which brings the
    // width from 64 to 16.
    EXPECT_EQ(s.Taken().back().FrameNumber, 4);
}
