// The sequencer's frame sink: stale frames, frames without a start tick, one frame per arming,
// measurement frames kept from the capture session, levels of empty frames; and the host's
// default operations.
#include "capture/sequencer/uSeqHost.h"

#include "capture/devices/uSimCamera.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uCaptureSession.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace capture;

namespace
{

// Every pixel holds the same value, so the level measured from such a frame is value / MaxValue:
// the default 1000 of 4000 gives 0.25, and 2000 gives 0.5.
TQVFrame Frame(uint64_t startTick, uint16_t value = 1000, double exposure = 2)
{
    TQVFrame f;
    f.SetSize(64, 48, 1);
    f.MaxValue = 4000;
    std::fill(f.Pixels.begin(), f.Pixels.end(), value);
    f.StartTick = startTick;
    f.Exposure = exposure;
    return f;
}

// Only the operations with a default body are called; the rest are not part of these tests.
class TDefaultsHost : public TSeqHost
{
public:
    void Log(const std::string&) override {}
    bool CheckCamera(std::string&) override { return true; }
    bool IsLooping() override { return false; }
    void StartLooping() override {}
    void SetFrameCount(int32_t) override {}
    void ApplyCamera(int32_t, int32_t, int32_t, double) override {}
    double ClampExposure(double s) override { return s; }
    void AddSink(TFrameSink*) override {}
    void RemoveSink(TFrameSink*) override {}
    TCaptureSession* StartCapture(const TSeqStep&, const TSeqOptions&, std::string&) override { return nullptr; }
    void UpdateCapture(TCaptureSession*, const TSeqStep&, const TSeqOptions&) override {}
    int32_t StopCapture(TCaptureSession*) override { return 0; }
    double PixelScale() override { return 0; }
    bool WheelConnected() override { return false; }
    int32_t FilterIndex(const std::string&) override { return -1; }
    void SelectFilter(int32_t) override {}
    int32_t CurrentFilter() override { return -1; }
    bool FocuserConnected() override { return false; }
    bool FocuserMoving() override { return false; }
    double FocuserTemperature() override { return std::nan(""); }
    bool StartAutofocus() override { return false; }
    bool AutofocusRunning() override { return false; }
    bool AutofocusSucceeded() override { return false; }
    bool MountConnected() override { return false; }
    bool MountPosition(double&, double&) override { return false; }
    bool MountSlewing() override { return false; }
    void SlewTo(double, double) override {}
    bool CanPulseGuide() override { return false; }
    bool GuideRates(double&, double&) override { return false; }
    void PulseGuide(TMoveDir, int32_t) override {}
    bool IsPulseGuiding() override { return false; }
    bool ResolveObject(const std::string&, double&, double&) override { return false; }
    bool StartCentering(bool, double, double) override { return false; }
    bool CenteringBusy() override { return false; }
    bool CenteringSucceeded() override { return false; }
    void AbortAll() override {}
    bool SiteLocation(double&, double&) override { return false; }
    bool MountHourAngle(double&) override { return false; }
    void ParkMount() override {}
    bool HasCooler() override { return false; }
    void SetCooling(bool, double) override {}
    double SensorTemperature() override { return std::nan(""); }
};

} // namespace

// A single sink goes through all the cases in turn, so each block relies on the former one having
// left it disarmed with its result already taken.
TEST(SeqSink, OneFramePerArmAndStaleFramesIgnored)
{
    TSeqSink sink;
    double level = 0, exposure = 0;
    TQVFrame early = Frame(500);
    // Consume answers true whether or not it takes the frame, as the four checks in this test
    // show. Only TakeResult tells a taken frame from an ignored one.
    EXPECT_TRUE(sink.Consume(early)); // not armed: nothing taken
    EXPECT_FALSE(sink.TakeResult(level, exposure));

    // The arguments are the session that gets the frame (none here), whether it is a test frame,
    // the earliest start tick accepted, and whether to measure the level of a frame that is not a
    // test frame.
    sink.Arm(nullptr, false, 1000, true);
    // 999 lies one tick below the limit and the next frame exactly on it, so the pair pins the
    // comparison: a start tick equal to the armed tick counts as fresh.
    TQVFrame stale = Frame(999);
    EXPECT_TRUE(sink.Consume(stale));
    EXPECT_FALSE(sink.TakeResult(level, exposure)); // still armed for the next one
    TQVFrame fresh = Frame(1000, 2000, 3.5);
    EXPECT_TRUE(sink.Consume(fresh));
    TQVFrame second = Frame(1200, 3000);
    EXPECT_TRUE(sink.Consume(second)); // no longer armed
    // The second frame would have given 3000 / 4000 = 0.75 and exposure 2, so 0.5 and 3.5 prove
    // that the first fresh frame was kept and not overwritten.
    ASSERT_TRUE(sink.TakeResult(level, exposure));
    EXPECT_DOUBLE_EQ(level, 0.5);
    EXPECT_DOUBLE_EQ(exposure, 3.5);
    // Taking a result uses it up; another one needs another arming.
    EXPECT_FALSE(sink.TakeResult(level, exposure));

    // A start tick of 0 means the frame has none. It is below 5000 all the same, so comparing it
    // like a real tick would leave the sink armed for good with a camera that gives no ticks.
    sink.Arm(nullptr, false, 5000, false);
    TQVFrame untimed = Frame(0);
    sink.Consume(untimed); // no start tick: taken
    ASSERT_TRUE(sink.TakeResult(level, exposure));
    EXPECT_TRUE(std::isnan(level)); // not measured

    // The test flag asks for a level, but a frame without pixels has none. The arming still
    // completes with NaN, so a caller waiting for the result is not left hanging.
    sink.Arm(nullptr, true, 0, false);
    TQVFrame empty;
    sink.Consume(empty);
    ASSERT_TRUE(sink.TakeResult(level, exposure));
    EXPECT_TRUE(std::isnan(level));
    // With MaxValue 0 there is no full scale to divide by, so the level is NaN again and not
    // infinity.
    sink.Arm(nullptr, true, 0, false);
    TQVFrame noMax = Frame(1);
    noMax.MaxValue = 0;
    sink.Consume(noMax);
    ASSERT_TRUE(sink.TakeResult(level, exposure));
    EXPECT_TRUE(std::isnan(level));

    // Tick 1 is past the armed tick 0, so without Disarm this frame would be taken.
    sink.Arm(nullptr, false, 0, false);
    sink.Disarm();
    TQVFrame after = Frame(1);
    sink.Consume(after);
    EXPECT_FALSE(sink.TakeResult(level, exposure));
}

// Frames from another thread into a real capture session: measurement frames are never written,
// exactly one file per arming.
TEST(SeqSink, CaptureSessionGetsOnlyArmedNonTestFrames)
{
    orvo::testing::TTempDir dir;
    TCaptureSettings settings;
    settings.Folder = dir.Path();
    settings.NameTemplate = "seq";
    TCaptureSession session(settings);
    TSeqSink sink;
    std::atomic<bool> run{true};
    std::atomic<uint64_t> tick{1};
    std::thread worker(
        [&]
        {
            while (run)
            {
                // The ticks start at 1 and grow by one per frame. None is ever 0, which would
                // count as untimed and get past the stale check.
                TQVFrame f = Frame(tick.fetch_add(1));
                sink.Consume(f);
                // Many more frames come by than the four armings take, so a sink that passed on
                // unarmed frames would show up as extra files.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    // Polls for at least five seconds in steps of a millisecond and gives false on timeout. The
    // exposure is dropped, as only the level matters here.
    auto waitResult = [&](double& level)
    {
        double exposure = 0;
        for (int i = 0; i < 5000; ++i)
        {
            if (sink.TakeResult(level, exposure))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    double level = 0;
    // tick holds the number the next frame will get, so a frame already built but not yet consumed
    // has a smaller tick and is ignored.
    sink.Arm(&session, true, tick.load(), false); // a flat test frame
    ASSERT_TRUE(waitResult(level));
    EXPECT_DOUBLE_EQ(level, 0.25);
    for (int i = 0; i < 3; ++i)
    {
        // Only the middle round asks for a measurement, so the level is a number for i = 1 and NaN
        // for 0 and 2.
        sink.Arm(&session, false, tick.load(), i == 1);
        ASSERT_TRUE(waitResult(level));
        EXPECT_EQ(std::isnan(level), i != 1);
    }
    // The thread is joined before the session stops, so no frame can reach a session that is
    // shutting down. Counts and files are looked at only after that.
    run = false;
    worker.join();
    session.Stop();
    const TCaptureStats stats = session.GetStats();
    // Four armings less the one test frame make three.
    EXPECT_EQ(stats.Accepted, 3);
    EXPECT_EQ(stats.Written, 3) << stats.ErrorText;
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Folder()))
        files += e.path().extension() == ".fits";
    EXPECT_EQ(files, 3);
}

namespace
{

// The simulator's clock read from the worker's virtual clock, so both stamp frames alike.
class TSimClockOver : public TSimClock
{
public:
    explicit TSimClockOver(TVirtualWaitClock& clock) : Clock(clock) {}
    uint64_t TickMs() override { return Clock.TickMs(); }
    platform::TDateTime UtcNow() override { return Clock.UtcNow(); }
    // A reference, so the clock must outlive this object. The test below declares the clock first,
    // and it is therefore destroyed later.
    TVirtualWaitClock& Clock;
};

// Records the start tick of every frame the worker hands out (registered before the sequencer's
// sink, so it sees each frame first).
class TTickSink : public TFrameSink
{
public:
    bool Consume(TQVFrame& frame) override
    {
        // Consume runs on the worker's thread while the test reads the list from its own, so both
        // go through the mutex.
        std::lock_guard lock(M);
        Ticks.push_back(frame.StartTick);
        return true;
    }
    // Returns a copy made under the lock, so the caller can walk it while the worker goes on
    // adding ticks.
    std::vector<uint64_t> Taken()
    {
        std::lock_guard lock(M);
        return Ticks;
    }

private:
    std::mutex M;
    std::vector<uint64_t> Ticks;
};

// Checks once more after the last sleep, so a condition that comes true during it still counts.
// The wait is in real time, and done is not called again once it has returned true, which matters
// for TakeResult because success uses up the result.
bool Eventually(const std::function<bool()>& done, int ms = 20000)
{
    for (int i = 0; i < ms; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace

// The camera worker exposing the simulator back to back in its own thread: frames before arming
// and frames exposed before the armed tick are not taken, one frame per arming reaches the
// session, a test frame is measured and never written.
TEST(SeqSink, CameraWorkerWithTheSimulator)
{
    orvo::testing::TTempDir dir;
    TVirtualWaitClock clock(1000, 50);
    TSimClockOver simClock(clock);
    TCaptureSettings settings;
    settings.Folder = dir.Path();
    settings.NameTemplate = "seq";
    TCaptureSession session(settings);
    TTickSink ticks;
    TSeqSink sink;
    auto worker = std::make_unique<TCameraWorker>(std::make_unique<TSimCamera>(false, simClock), clock);
    ASSERT_TRUE(Eventually([&] { return worker->GetState() == TWorkerState::wsConnected; }));
    worker->QueueFloatCommand(TCamCmdKind::ccExposure, 0.5);
    worker->AddSink(&ticks);
    worker->AddSink(&sink);
    worker->SetLive(true);
    // Waiting for three frames proves that frames are flowing, so the check for no result below
    // cannot pass merely because nothing had arrived.
    ASSERT_TRUE(Eventually([&] { return ticks.Taken().size() >= 3; }));
    double level = 0, exposure = 0;
    EXPECT_FALSE(sink.TakeResult(level, exposure)); // never armed

    // Armed for a tick ten virtual seconds ahead: the frames exposed before it pass untaken.
    const uint64_t armTick = clock.TickMs() + 10000;
    sink.Arm(&session, true, armTick, false);
    ASSERT_TRUE(Eventually([&] { return sink.TakeResult(level, exposure); }));
    const std::vector<uint64_t> seen = ticks.Taken();
    // At 0.5 s per exposure, ten virtual seconds have room for about 20 frames, so more than 3
    // leaves a wide margin.
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [&](uint64_t t) { return t < armTick; }), 3);
    // The simulated picture is not a flat frame of known value, so only the range of the level is
    // checked.
    EXPECT_TRUE(std::isfinite(level));
    EXPECT_GT(level, 0);
    EXPECT_LE(level, 1);
    EXPECT_DOUBLE_EQ(exposure, 0.5);

    for (int i = 0; i < 3; ++i)
    {
        // Armed with the current tick, so an exposure already under way is passed over and the
        // frame taken is one started since.
        sink.Arm(&session, false, clock.TickMs(), false);
        ASSERT_TRUE(Eventually([&] { return sink.TakeResult(level, exposure); }));
    }
    // The worker was given plain pointers to the sinks, so they are taken out before it is stopped
    // and released. The session stops last, when no frame can reach it any more.
    worker->SetLive(false);
    worker->RemoveSink(&sink);
    worker->RemoveSink(&ticks);
    EXPECT_TRUE(worker->StopAndWait());
    TCameraWorker::Release(std::move(worker));
    session.Stop();
    const TCaptureStats stats = session.GetStats();
    EXPECT_EQ(stats.Accepted, 3);
    EXPECT_EQ(stats.Written, 3) << stats.ErrorText;
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Folder()))
        files += e.path().extension() == ".fits";
    EXPECT_EQ(files, 3);
}

TEST(SeqHost, DefaultOperations)
{
    TDefaultsHost host;
    // The text is set beforehand to show that the call overwrites it; the next call starts from an
    // empty one to show that it is filled.
    std::string message = "x";
    EXPECT_FALSE(host.StartGuiding(message));
    EXPECT_EQ(message, "guiding is not available");
    message.clear();
    EXPECT_FALSE(host.GuideDither(5, 10, message));
    EXPECT_EQ(message, "guiding is not available");
    // Unlike the two calls above, this one returns false with an empty message, clearing what was
    // there.
    message = "x";
    EXPECT_FALSE(host.GuideSettleResult(message));
    EXPECT_EQ(message, "");
    EXPECT_FALSE(host.GuiderConnected());
    EXPECT_FALSE(host.IsGuiding());
    EXPECT_FALSE(host.GuideSettling());
    EXPECT_FALSE(host.IsAltAz());
    EXPECT_EQ(host.PierSide(), TPierSide::psUnknown);
    EXPECT_EQ(host.CaptureError(nullptr), "");
    const uint64_t t0 = host.TickCount();
    // Two calls may fall into the same tick, so equal values are allowed; only going backwards is
    // not.
    EXPECT_GE(host.TickCount(), t0);
    // Times are counted in days. A time zone shifts UTC by 14 hours at most, about 0.58, which
    // fits into 1.0, while 1e-3 below is 86 seconds.
    EXPECT_NEAR(host.NowUtc(), platform::Now(), 1.0); // within a day whatever the time zone
    EXPECT_NEAR(host.NowLocal(), platform::Now(), 1e-3);
}
