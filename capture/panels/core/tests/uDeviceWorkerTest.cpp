// The device worker with scripted fake devices on a virtual clock (the edge cases as one table,
// the log texts, queue order, tracking before a GoTo, the stop per kind, a failing read series,
// a driver that hangs in Connect), then through workers against indiserver's simulators, the
// built-in simulators and Alpaca accessories on the stand-in server.
#include "capture/panels/core/uDeviceWorker.h"

#include "capture/core/uTxtCore.h"
#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uAlpacaDevices.h"
#include "capture/devices/uIndiDevices.h"
#include "capture/devices/uSimDevices.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>

using namespace capture;

namespace
{

// Drives device workers from the test thread and watches what their own threads do with the queued
// commands. The fakes note the calls they receive in a locked call log, and the worker's log
// lines, state and status copies show the other side. Since the two threads run freely, a test
// first waits for dsConnected, then queues commands, then polls with this helper until a line,
// call or state appears, and only then checks counts and order. Virtual clocks shorten the
// worker's waits, while this helper's deadline runs in real time. Workers are stopped before they
// are released or destroyed.
bool Eventually(const std::function<bool()>& done, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A last look after the deadline, so that a condition met during the final sleep still counts.
    return done();
}

// The calls a fake device received, in order, from the worker thread.
struct TCallLog
{
    // Guards Calls, which the worker thread fills while the test thread reads.
    std::mutex M;
    std::vector<std::string> Calls;
    void Add(const std::string& c)
    {
        std::lock_guard lock(M);
        Calls.push_back(c);
    }
    std::vector<std::string> Get()
    {
        // Returns a copy, so the caller can compare it while the worker goes on adding calls.
        std::lock_guard lock(M);
        return Calls;
    }
    size_t Count(const std::string& prefix)
    {
        std::lock_guard lock(M);
        // rfind with position 0 matches only at the start of the entry. "MoveAxis" therefore
        // counts starts and stops together, "MoveAxis 0 on 2" only that start, and "Connect" does
        // not count "Disconnect".
        return size_t(
            std::count_if(Calls.begin(), Calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

// A gate a fake driver call can hang on.
struct TGate
{
    std::mutex M;
    std::condition_variable C;
    // Open from the start, so a call hangs only if the test closes the gate beforehand.
    bool Open = true;
    void Close()
    {
        std::lock_guard lock(M);
        Open = false;
    }
    void Release()
    {
        {
            // The inner block gives the mutex back before the notification, so a woken thread can
            // take it at once.
            std::lock_guard lock(M);
            Open = true;
        }
        C.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(M);
        // The predicate covers a spurious wakeup as well as a gate that was already open. Passing
        // does not close the gate again, so one Release lets every later call through.
        C.wait(lock, [&] { return Open; });
    }
};

class TFakeMount : public TAstroMount
{
public:
    // Without a gate Connect returns at once.
    explicit TFakeMount(std::shared_ptr<TCallLog> log, std::shared_ptr<TGate> connectGate = nullptr)
        : L(std::move(log)), Gate(std::move(connectGate))
    {
        Caps.CanSetTracking = true;
        Caps.CanSlew = Caps.CanSync = Caps.CanMoveAxis = Caps.CanPulseGuide = Caps.CanPark = true;
    }
    std::shared_ptr<TCallLog> L;
    std::shared_ptr<TGate> Gate;
    // The number of status reads still to fail. The test sets it and the worker's reads count it
    // down: with 3, three reads throw and the fourth succeeds. It is atomic because two threads
    // use it.
    std::atomic<int> FailReads{0};
    // What ReadStatus reports. SetTracking changes Tracking, but Park and Unpark only log, so a
    // test that needs a parked mount sets Parked itself.
    std::atomic<bool> Tracking{false}, Parked{false};
    std::string Description() override { return "fake mount"; }
    void Connect() override
    {
        // Logged before the gate, so a test can see that the call has begun while it is still
        // hanging.
        L->Add("Connect");
        if (Gate)
            Gate->Pass();
        Info.Name = "Fake Mount";
        // Set only after the gate, so a mount hanging in Connect does not count as connected.
        connected_ = true;
    }
    void Disconnect() override
    {
        L->Add("Disconnect");
        connected_ = false;
    }
    bool Connected() override { return connected_; }
    TMountStatus ReadStatus() override
    {
        // The count falls before the throw, so a test that sees 0 knows that the last failing read
        // has begun, not that the worker has dealt with it.
        if (FailReads > 0)
        {
            --FailReads;
            throw EDeviceError("no answer");
        }
        TMountStatus s;
        s.RightAscension = 5;
        s.Declination = 20;
        s.Tracking = Tracking;
        s.AtPark = Parked;
        return s;
    }
    // std::to_string writes six decimals, hence entries such as "SlewTo 1.500000 -10.250000".
    void SlewTo(double ra, double dec) override { L->Add("SlewTo " + std::to_string(ra) + " " + std::to_string(dec)); }
    // Leaves the coordinates out of the call log; the expected log line is where they are checked.
    void SyncTo(double, double) override { L->Add("SyncTo"); }
    void AbortSlew() override { L->Add("AbortSlew"); }
    void MoveAxis(TMoveDir d, bool on, int32_t rate) override
    {
        // The direction is logged as its enum number: north is 0, south 1 and west 3 in the
        // expected entries.
        L->Add("MoveAxis " + std::to_string(int(d)) + (on ? " on " : " off ") + std::to_string(rate));
    }
    void PulseGuide(TMoveDir d, int32_t ms) override
    {
        L->Add("PulseGuide " + std::to_string(int(d)) + " " + std::to_string(ms));
    }
    void SetTracking(bool on) override
    {
        // Changes the reported state too, so the next status read agrees with the command.
        Tracking = on;
        L->Add(std::string("SetTracking ") + (on ? "on" : "off"));
    }
    void SetTrackingRate(int32_t i) override { L->Add("SetTrackingRate " + std::to_string(i)); }
    void Park() override { L->Add("Park"); }
    void Unpark() override { L->Add("Unpark"); }
    // Throws without an entry in the call log, so a home command shows only as an error line of
    // the worker.
    void FindHome() override { throw EDeviceError("Mount does not support the home position"); }

private:
    std::atomic<bool> connected_{false};
};

class TFakeWheel : public TAstroFilterWheel
{
public:
    // Positions count from 0 and the log text from 1: position 3 is "Filter 4 (B)".
    explicit TFakeWheel(std::shared_ptr<TCallLog> log) : L(std::move(log)) { Names = {"L", "R", "G", "B"}; }
    std::shared_ptr<TCallLog> L;
    // The wheel arrives at once: SetPosition stores the new slot before it returns, unless the
    // wheel is jammed.
    std::atomic<int> Pos{0};
    std::atomic<bool> Jammed{false};
    std::string Description() override { return "fake wheel"; }
    void Connect() override
    {
        Info.Name = "Fake Wheel";
        connected_ = true;
    }
    void Disconnect() override { connected_ = false; }
    bool Connected() override { return connected_; }
    int32_t GetPosition() override { return Pos; }
    void SetPosition(int32_t i) override
    {
        // Logged before the jam check, so a failed attempt is recorded as well.
        L->Add("SetPosition " + std::to_string(i));
        // Throws before Pos changes, which leaves the old position to be read back.
        if (Jammed)
            throw EDeviceError("wheel jammed");
        Pos = i;
    }

private:
    std::atomic<bool> connected_{false};
};

class TFakeFocuser : public TAstroFocuser
{
public:
    // MoveTo uses the gate without a null check, so a gate must be passed here, unlike for the
    // mount.
    TFakeFocuser(std::shared_ptr<TCallLog> log, std::shared_ptr<TGate> moveGate) : L(std::move(log)), Gate(moveGate)
    {
        // These values produce the connect line "absolute, max. 50000 steps, thermometer"; the NaN
        // step size does not appear in it.
        Caps.Absolute = true;
        Caps.MaxStep = 50000;
        Caps.StepSize = std::nan("");
        Caps.HasTemperature = true;
        Caps.CanHalt = true;
    }
    std::shared_ptr<TCallLog> L;
    std::shared_ptr<TGate> Gate;
    // Set only by the test. MoveTo leaves it alone, so any movement the worker reports around a
    // queued move comes from the worker's own bookkeeping.
    std::atomic<bool> Moving{false};
    std::string Description() override { return "fake focuser"; }
    void Connect() override
    {
        Info.Name = "Fake Focuser";
        connected_ = true;
    }
    void Disconnect() override { connected_ = false; }
    bool Connected() override { return connected_; }
    void MoveTo(int32_t steps) override
    {
        // The gate comes before the log entry here, so a held move is not counted as a call until
        // it is released.
        Gate->Pass();
        L->Add("MoveTo " + std::to_string(steps));
    }
    TFocuserStatus ReadStatus() override
    {
        TFocuserStatus s;
        s.IsMoving = Moving;
        s.Position = 1000;
        return s;
    }
    void Halt() override { L->Add("Halt"); }
    void SetTempComp(bool on) override { L->Add(std::string("SetTempComp ") + (on ? "on" : "off")); }

private:
    std::atomic<bool> connected_{false};
};

// Log lines without their time, checking the time's form on the way.
std::vector<std::string> Texts(TDeviceWorker& w, std::vector<std::string>& all)
{
    // New lines are added to what the caller already holds. A test must pass the same vector for
    // one worker throughout, since its exact comparisons and counts depend on every line arriving
    // there once.
    std::vector<std::string> lines;
    w.TakeLog(lines);
    static const std::regex form(R"(^\d\d:\d\d:\d\d  (Mount|Filter wheel|Focuser): .*)");
    for (const std::string& l : lines)
    {
        EXPECT_TRUE(std::regex_match(l, form)) << l;
        // Cuts the eight characters of the time and the two spaces after it: "12:34:56  Mount:
        // Stopped" becomes "Mount: Stopped".
        all.push_back(l.substr(10));
    }
    return all;
}

bool HasLine(TDeviceWorker& w, std::vector<std::string>& all, const std::string& text)
{
    // Takes the new lines first and then searches everything collected so far, so a line that came
    // in during an earlier poll is still found. The whole text must match, not a part of it.
    Texts(w, all);
    return std::find(all.begin(), all.end(), text) != all.end();
}

struct TMountRig
{
    // Shared with the worker, so that a parked worker keeps it after the rig has ended.
    std::shared_ptr<TVirtualWaitClock> ownClock;
    // Refers to the object held by ownClock, which must stay declared before it because members
    // are initialised in the order of their declaration.
    TVirtualWaitClock& clock;
    std::shared_ptr<TCallLog> calls = std::make_shared<TCallLog>();
    // Not owned: the worker holds the device, so this pointer is good only as long as the worker
    // keeps it.
    TFakeMount* mount = nullptr;
    std::unique_ptr<TDeviceWorker> worker;
    std::vector<std::string> log;
    // `sliceUs`: the real pause of each virtual wait.
    explicit TMountRig(std::shared_ptr<TGate> gate = nullptr, int64_t sliceUs = 50)
        : ownClock(std::make_shared<TVirtualWaitClock>(1000, sliceUs)), clock(*ownClock)
    {
        // The plain pointer has to be taken before the device is moved into the worker, as the
        // unique_ptr is empty afterwards.
        auto m = std::make_unique<TFakeMount>(calls, gate);
        mount = m.get();
        worker = std::make_unique<TDeviceWorker>(std::move(m), ownClock);
    }
    ~TMountRig()
    {
        // Empty when the test has already released the worker itself, as the hung driver test
        // does.
        if (worker)
        {
            worker->StopAndWait();
            ReleaseDeviceWorker(std::move(worker));
        }
    }
    bool Connected()
    {
        return Eventually([&] { return worker->State() == TDevWorkerState::dsConnected; });
    }
    bool Line(const std::string& text)
    {
        return Eventually([&] { return HasLine(*worker, log, text); });
    }
};

} // namespace

TEST(DeviceWorker, ConnectLinesPerKind)
{
    // Handed to the workers by reference, so it is declared before them and outlives them.
    TVirtualWaitClock clock(1000, 50);
    auto calls = std::make_shared<TCallLog>();
    auto gate = std::make_shared<TGate>();
    struct TCase
    {
        // A function instead of a finished device, because each worker takes ownership of the
        // device it is given.
        std::function<std::unique_ptr<TAstroDevice>()> make;
        std::vector<std::string> lines;
    };
    const TCase cases[] = {
        {[&] { return std::make_unique<TFakeMount>(calls); },
         {"Mount: Connecting: fake mount", "Mount: Connected: Fake Mount"}},
        {[&] { return std::make_unique<TFakeWheel>(calls); },
         {"Filter wheel: Connecting: fake wheel", "Filter wheel: Connected: Fake Wheel",
          "Filter wheel: 4 filters: L, R, G, B"}},
        {[&] { return std::make_unique<TFakeFocuser>(calls, gate); },
         {"Focuser: Connecting: fake focuser", "Focuser: Connected: Fake Focuser",
          "Focuser: absolute, max. 50000 steps, thermometer"}},
    };
    for (const TCase& c : cases)
    {
        auto worker = std::make_unique<TDeviceWorker>(c.make(), clock);
        ASSERT_TRUE(Eventually([&] { return worker->State() == TDevWorkerState::dsConnected; }));
        // Read once and without polling: every connect line must already be in the log when the
        // state turns to dsConnected.
        std::vector<std::string> all;
        Texts(*worker, all);
        EXPECT_EQ(all, c.lines);
        TDeviceInfoCopy info;
        ASSERT_TRUE(worker->InfoCopy(info));
        EXPECT_FALSE(info.Info.Name.empty());
        EXPECT_TRUE(worker->StopAndWait());
        ReleaseDeviceWorker(std::move(worker));
    }
}

TEST(DeviceWorker, EdgeCases)
{
    // GoTo and sync of impossible positions queue nothing and log nothing.
    {
        TMountRig rig;
        ASSERT_TRUE(rig.Connected());
        // 95 lies beyond the pole. The limits themselves are allowed: 90 is accepted a few lines
        // further down, while -90.5 is refused.
        EXPECT_FALSE(rig.worker->SlewTo(5, 95));
        EXPECT_FALSE(rig.worker->SlewTo(std::nan(""), 10));
        EXPECT_FALSE(rig.worker->SyncTo(5, -90.5));
        EXPECT_FALSE(rig.worker->SyncTo(INFINITY, 0));
        EXPECT_TRUE(rig.worker->SlewTo(5, 90));
        ASSERT_TRUE(rig.Line("Mount: GoTo RA 5.0000 h, Dec 90.0000\u00b0"));
        EXPECT_EQ(rig.calls->Count("SlewTo"), 1u);
        EXPECT_EQ(rig.calls->Count("SyncTo"), 0u);
    }
    // Manual motion: one start and one stop per press; the stop-all then calls nothing.
    {
        TMountRig rig;
        ASSERT_TRUE(rig.Connected());
        rig.worker->MoveAxis(TMoveDir::mdNorth, true, 2);
        rig.worker->MoveAxis(TMoveDir::mdNorth, true, 2);
        // Waits until the worker has acted on the press, so that the stop below meets a running
        // motion.
        ASSERT_TRUE(Eventually([&] { return rig.worker->ManualMotion(); }));
        rig.worker->MoveAxis(TMoveDir::mdNorth, false, 2);
        rig.worker->Command(TDevCmdKind::dcStopAll);
        ASSERT_TRUE(Eventually([&] { return !rig.worker->ManualMotion(); }));
        rig.worker->Command(TDevCmdKind::dcTrackRate); // a marker that the queue has run
        ASSERT_TRUE(Eventually([&] { return rig.calls->Count("SetTrackingRate") == 1; }));
        // One "on" and one "off". A second start for the repeated press, or a second stop from the
        // stop-all, would raise this to 3.
        EXPECT_EQ(rig.calls->Count("MoveAxis"), 2u);
        EXPECT_EQ(rig.calls->Count("MoveAxis 0 on 2"), 1u);
        EXPECT_EQ(rig.calls->Count("MoveAxis 0 off 2"), 1u);
        // Started and left running: the stop-all stops it (rate 0).
        rig.worker->MoveAxis(TMoveDir::mdWest, true, 1);
        rig.worker->Command(TDevCmdKind::dcStopAll);
        ASSERT_TRUE(Eventually([&] { return rig.calls->Count("MoveAxis 3 off 0") == 1; }));
    }
    // An 800 ms pulse counts as running from queueing until 1400 ms after the call (the driver's
    // own flag stays false), and then ends. The clock moves 100 ms per 5 ms of the worker's waits,
    // so how late this thread sees the end depends on how long the machine leaves it waiting: no
    // upper bound is read from it.
    {
        TMountRig rig(nullptr, 5000);
        ASSERT_TRUE(rig.Connected());
        // Taken before the pulse is queued, so the measured time can only be longer than the
        // pulse's own period, never shorter.
        const uint64_t queued = rig.clock.TickMs();
        rig.worker->PulseGuide(TMoveDir::mdEast, 800);
        // Checked at once after queueing, perhaps before the worker has called the driver; the
        // pulse must count as running already.
        EXPECT_TRUE(rig.worker->IsPulseGuiding());
        EXPECT_TRUE(Eventually([&] { return !rig.worker->IsPulseGuiding(); }));
        const double elapsed = double(rig.clock.TickMs() - queued);
        // 1400 is the 800 ms of the pulse plus 600 ms that the worker adds to it.
        EXPECT_GE(elapsed, 1400);
        // The log uses the letters S, J, Z and V for north, south, west and east.
        EXPECT_TRUE(rig.Line("Mount: Pulse V 800 ms"));
    }
    // A wheel that fails to move: the error line, the request cleared, the position kept.
    {
        TVirtualWaitClock clock(1000, 50);
        auto calls = std::make_shared<TCallLog>();
        auto wheel = std::make_unique<TFakeWheel>(calls);
        TFakeWheel* w = wheel.get();
        // Set before the worker exists, so that its first read finds slot 2.
        w->Pos = 2;
        auto worker = std::make_unique<TDeviceWorker>(std::move(wheel), clock);
        ASSERT_TRUE(Eventually([&] { return worker->State() == TDevWorkerState::dsConnected; }));
        // Must come before the selection, or the worker could move the wheel before the jam takes
        // effect.
        w->Jammed = true;
        worker->SelectFilter(3);
        int32_t requested = 0;
        // Returns the position last read and writes the pending slot into its argument, where -1
        // means that no change is pending.
        EXPECT_EQ(worker->FilterState(requested), 2);
        // The request shows until the worker has tried the move; it may have tried already.
        EXPECT_TRUE(requested == 3 || requested == -1) << requested;
        std::vector<std::string> log;
        ASSERT_TRUE(Eventually([&] { return HasLine(*worker, log, "Filter wheel: Error: wheel jammed"); }));
        // Needs no wait: the line for the request is written before the driver's error, and the
        // error has just been seen.
        EXPECT_TRUE(HasLine(*worker, log, "Filter wheel: Filter 4 (B)"));
        EXPECT_EQ(worker->FilterState(requested), 2);
        EXPECT_EQ(requested, -1);
        // A good change clears the request once the position is read back.
        w->Jammed = false;
        worker->SelectFilter(1);
        ASSERT_TRUE(Eventually(
            [&]
            {
                // Both values come from a single call, so the new position and the cleared request
                // have to show together.
                const int32_t pos = worker->FilterState(requested);
                return pos == 1 && requested == -1;
            }));
        worker->StopAndWait();
        ReleaseDeviceWorker(std::move(worker));
    }
    // Three failing reads log once; the next good read logs the recovery.
    {
        TMountRig rig;
        ASSERT_TRUE(rig.Connected());
        rig.mount->FailReads = 3;
        ASSERT_TRUE(Eventually([&] { return rig.mount->FailReads == 0; }));
        ASSERT_TRUE(rig.Line("Mount: Reading state works again"));
        // Searches everything the rig has collected. Three failures in a row may leave only one
        // line, or a dead device would flood the log at every poll.
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "Mount: Error reading state: no answer"), 1);
        EXPECT_TRUE(rig.worker->StateReadOk());
    }
    // A focuser move counts as moving from queueing until it has run.
    {
        TVirtualWaitClock clock(1000, 50);
        auto calls = std::make_shared<TCallLog>();
        auto gate = std::make_shared<TGate>();
        auto worker = std::make_unique<TDeviceWorker>(std::make_unique<TFakeFocuser>(calls, gate), clock);
        ASSERT_TRUE(Eventually([&] { return worker->State() == TDevWorkerState::dsConnected; }));
        EXPECT_FALSE(worker->FocuserStatus().IsMoving);
        // Closed before the move is queued, so that the move is sure to hang in the driver.
        gate->Close();
        worker->FocuserMoveTo(1200);
        EXPECT_TRUE(worker->FocuserStatus().IsMoving);
        // Real time for the worker to take the command from the queue. The next check then covers
        // the phase in which the call is running, as the one before covers the waiting command.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(worker->FocuserStatus().IsMoving);
        gate->Release();
        ASSERT_TRUE(Eventually([&] { return !worker->FocuserStatus().IsMoving; }));
        // Checked after the movement has ended: the flag may clear only once the driver call has
        // been made.
        EXPECT_EQ(calls->Count("MoveTo 1200"), 1u);
        worker->StopAndWait();
        ReleaseDeviceWorker(std::move(worker));
    }
}

TEST(DeviceWorker, CommandsInQueueOrderWithTheirLines)
{
    TMountRig rig;
    ASSERT_TRUE(rig.Connected());
    rig.mount->Tracking = false;
    rig.worker->SlewTo(1.5, -10.25); // tracking goes on first
    rig.worker->SyncTo(2, 3);
    rig.worker->SetTracking(false);
    rig.worker->Command(TDevCmdKind::dcPark);
    rig.worker->Command(TDevCmdKind::dcUnpark);
    rig.worker->Command(TDevCmdKind::dcHome);
    rig.worker->SetTrackingRate(2);
    rig.worker->PulseGuide(TMoveDir::mdNorth, 100);
    rig.worker->PulseGuide(TMoveDir::mdSouth, 100);
    rig.worker->PulseGuide(TMoveDir::mdWest, 100);
    rig.worker->Command(TDevCmdKind::dcAbort);
    rig.worker->SelectFilter(2);                   // not a mount's: ignored
    rig.worker->Command(TDevCmdKind::dcFocusHalt); // ignored
    // The abort's line serves as the end marker: commands run in queue order, so the lines and
    // calls of those queued before it are already there.
    ASSERT_TRUE(rig.Line("Mount: Stopped"));
    // The home command is missing because the fake throws without logging it. "SetTracking on"
    // comes from the GoTo, which finds the mount not tracking.
    const std::vector<std::string> expectedCalls = {
        "Connect",          "SetTracking on",    "SlewTo 1.500000 -10.250000",
        "SyncTo",           "SetTracking off",   "Park",
        "Unpark",           "SetTrackingRate 2", "PulseGuide 0 100",
        "PulseGuide 1 100", "PulseGuide 3 100",  "AbortSlew"};
    EXPECT_EQ(rig.calls->Get(), expectedCalls);
    // The GoTo line comes before "Tracking on" although the driver gets the tracking call first:
    // the worker logs the request, then carries out its steps.
    const std::vector<std::string> expectedLines = {"Mount: Connecting: fake mount",
                                                    "Mount: Connected: Fake Mount",
                                                    "Mount: GoTo RA 1.5000 h, Dec -10.2500\u00b0",
                                                    "Mount: Tracking on",
                                                    "Mount: Sync to RA 2.0000 h, Dec 3.0000\u00b0",
                                                    "Mount: Tracking off",
                                                    "Mount: Parking\u2026",
                                                    "Mount: Unparked",
                                                    "Mount: Finding home\u2026",
                                                    "Mount: Error: Mount does not support the home position",
                                                    "Mount: Pulse S 100 ms",
                                                    "Mount: Pulse J 100 ms",
                                                    "Mount: Pulse Z 100 ms",
                                                    "Mount: Stopped"};
    EXPECT_EQ(rig.log, expectedLines);
    // A parked mount gets no tracking before the GoTo.
    rig.mount->Parked = true;
    rig.mount->Tracking = false;
    rig.worker->SlewTo(3, 4);
    // The prefix matches "SlewTo 3.000000 4.000000" and not the earlier GoTo to 1.5 h.
    ASSERT_TRUE(Eventually([&] { return rig.calls->Count("SlewTo 3.0") == 1; }));
    // Still 1, from the first GoTo; tracking switched on for the parked mount would make it 2.
    EXPECT_EQ(rig.calls->Count("SetTracking on"), 1u);
}

TEST(DeviceWorker, FocuserStopAllAndTemperatureCompensation)
{
    TVirtualWaitClock clock(1000, 50);
    auto calls = std::make_shared<TCallLog>();
    auto gate = std::make_shared<TGate>();
    auto f = std::make_unique<TFakeFocuser>(calls, gate);
    TFakeFocuser* focuser = f.get();
    auto worker = std::make_unique<TDeviceWorker>(std::move(f), clock);
    ASSERT_TRUE(Eventually([&] { return worker->State() == TDevWorkerState::dsConnected; }));
    std::vector<std::string> log;
    worker->Command(TDevCmdKind::dcStopAll); // not moving: no halt
    worker->SetTempComp(true);
    // Also the marker for the stop-all queued before it: once this line is there, the stop-all has
    // run and the missing halt can be checked.
    ASSERT_TRUE(Eventually([&] { return HasLine(*worker, log, "Focuser: Temperature compensation on"); }));
    EXPECT_EQ(calls->Count("Halt"), 0u);
    focuser->Moving = true;
    // Waits until the worker has read the movement, because the stop-all halts only a focuser that
    // is moving.
    ASSERT_TRUE(Eventually([&] { return worker->FocuserStatus().IsMoving; }));
    worker->Command(TDevCmdKind::dcStopAll);
    ASSERT_TRUE(Eventually([&] { return calls->Count("Halt") == 1; }));
    // A direct halt leaves a line in the log, which this test waits for; the stop-all above is
    // checked through the driver call instead.
    worker->Command(TDevCmdKind::dcFocusHalt);
    ASSERT_TRUE(Eventually([&] { return HasLine(*worker, log, "Focuser: Focuser stopped"); }));
    worker->StopAndWait();
    ReleaseDeviceWorker(std::move(worker));
}

TEST(DeviceWorker, ConnectFailureAndHungDriver)
{
    // A device that cannot connect: the line, dsFailed, the thread ends and the worker is freed.
    {
        class TBroken : public TFakeMount
        {
        public:
            using TFakeMount::TFakeMount;
            void Connect() override { throw EDeviceError("port busy"); }
        };
        TVirtualWaitClock clock(1000, 50);
        auto worker = std::make_unique<TDeviceWorker>(std::make_unique<TBroken>(std::make_shared<TCallLog>()), clock);
        ASSERT_TRUE(Eventually([&] { return worker->State() == TDevWorkerState::dsFailed; }));
        std::vector<std::string> log;
        // No polling here: the failure line must be written before the state turns to dsFailed.
        EXPECT_TRUE(HasLine(*worker, log, "Mount: Connection failed: port busy"));
        EXPECT_TRUE(worker->StopAndWait());
        // The count covers the whole process, so the test compares it with the value from just
        // before and does not expect zero.
        const size_t parked = AbandonedDeviceWorkers();
        ReleaseDeviceWorker(std::move(worker));
        EXPECT_EQ(AbandonedDeviceWorkers(), parked);
    }
    // A driver hanging inside Connect: still connecting; the stop gives up after 15 s of the
    // clock; the worker is parked and its late return touches only memory that stays: the clock
    // it shares (the rig that made it has ended) and its own copy of its kind's name.
    auto gate = std::make_shared<TGate>();
    // Closed before the rig is made, because its worker starts to connect straight away.
    gate->Close();
    TDeviceWorker* parkedWorker = nullptr;
    std::shared_ptr<TCallLog> calls;
    // The text is global to the program, so it is kept here and put back at the end for the tests
    // that follow.
    const std::string keptName = utxtcore::rsmount.Text;
    {
        TMountRig rig(gate, 50);
        // The entry is written ahead of the gate, so from here on the driver is known to be inside
        // Connect.
        ASSERT_TRUE(Eventually([&] { return rig.calls->Count("Connect") == 1; }));
        EXPECT_EQ(rig.worker->State(), TDevWorkerState::dsConnecting);
        // The 15 s are measured on the virtual clock, so the stop gives up after far less real
        // time.
        const uint64_t t0 = rig.clock.TickMs();
        EXPECT_FALSE(rig.worker->StopAndWait());
        EXPECT_GE(rig.clock.TickMs() - t0, 15000u);
        std::vector<std::string> log;
        rig.worker->TakeLog(log);
        ASSERT_FALSE(log.empty());
        // Searches within the line because it still carries its time in front.
        EXPECT_NE(log.back().find("Mount: The driver did not respond within 15 s \u2013 the device thread keeps "
                                  "running in the background (restart the program before connecting the device "
                                  "again)"),
                  std::string::npos)
            << log.back();
        const size_t parked = AbandonedDeviceWorkers();
        // Taken before the worker is handed over. It stays usable after the release, since a
        // parked worker is kept and not freed.
        parkedWorker = rig.worker.get();
        // Shares the call log, so that the late Disconnect can still be seen once the rig is gone.
        calls = rig.calls;
        // Leaves the rig's pointer empty, so its destructor does not stop or release the worker a
        // second time.
        ReleaseDeviceWorker(std::move(rig.worker));
        EXPECT_EQ(AbandonedDeviceWorkers(), parked + 1);
    }
    // The program's exit destroying the text table stands for a changed text here.
    utxtcore::rsmount.Text = "table gone";
    gate->Release(); // the hung call returns; the parked worker's thread ends by itself
    // A connection that completes after the stop was asked for must be closed again by the
    // worker's thread.
    EXPECT_TRUE(Eventually([&] { return calls->Count("Disconnect") == 1; }));
    std::vector<std::string> log;
    // The line still begins with "Mount" although the global text has changed, which shows that
    // the worker uses its own copy of the name.
    EXPECT_TRUE(HasLine(*parkedWorker, log, "Mount: Connected: Fake Mount"));
    utxtcore::rsmount.Text = keptName;
}

namespace
{

// The same scenario through workers: connect lines, park and unpark, a slew read back, a filter
// change whose request clears on arrival, a focuser move. indiserver's telescope takes some
// 16 s to reach its park position: there the parking is seen under way and stopped.
void RunScenario(std::unique_ptr<TAstroDevice> mountDev, std::unique_ptr<TAstroDevice> wheelDev,
                 std::unique_ptr<TAstroDevice> focuserDev, TWaitClock& clock, int timeoutMs, bool parkToTheEnd,
                 const std::function<void()>& pass = {})
{
    // The caller's clock must outlive this function, as all three workers hold on to it until they
    // are destroyed at its end.
    TDeviceWorker mount(std::move(mountDev), clock), wheel(std::move(wheelDev), clock),
        focuser(std::move(focuserDev), clock);
    // Polls like Eventually, but with the caller's time limit and a hook between polls, through
    // which a virtual clock can be moved on.
    const auto wait = [&](const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            if (done())
                return true;
            if (pass)
                pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    // A failing ASSERT leaves only this function, and it requires the function to return void.
    for (TDeviceWorker* w : {&mount, &wheel, &focuser})
        ASSERT_TRUE(wait([&] { return w->State() == TDevWorkerState::dsConnected; })) << int(w->Kind());
    std::vector<std::string> mountLog, wheelLog, focuserLog;
    Texts(wheel, wheelLog);
    Texts(focuser, focuserLog);
    // The three lines are connecting, connected and the summary of the device, which is why index
    // 2 is examined below.
    ASSERT_GE(wheelLog.size(), 3u);
    EXPECT_EQ(wheelLog[2].rfind("Filter wheel: ", 0), 0u);
    EXPECT_NE(wheelLog[2].find(" filters: "), std::string::npos) << wheelLog[2];
    ASSERT_GE(focuserLog.size(), 3u);
    EXPECT_NE(focuserLog[2].find(", max. "), std::string::npos) << focuserLog[2];

    // Some mounts start out parked, so every run begins from the unparked state.
    mount.Command(TDevCmdKind::dcUnpark);
    ASSERT_TRUE(wait([&] { return HasLine(mount, mountLog, "Mount: Unparked"); }));
    // Waits for a finite right ascension as well, since the target below is worked out from a
    // position that was really read.
    ASSERT_TRUE(wait([&] { return !mount.MountStatus().AtPark && std::isfinite(mount.MountStatus().RightAscension); }));
    // Park: to the end where parking is quick, else until the mount is on its way, then stopped;
    // then unparked.
    mount.Command(TDevCmdKind::dcPark);
    if (parkToTheEnd)
    {
        ASSERT_TRUE(wait([&] { return mount.MountStatus().AtPark; }));
    }
    else
    {
        // AtPark is accepted too, because a fast mount may have arrived before this thread looks.
        ASSERT_TRUE(wait([&] { return mount.MountStatus().Slewing || mount.MountStatus().AtPark; }));
        mount.Command(TDevCmdKind::dcAbort);
        ASSERT_TRUE(wait([&] { return HasLine(mount, mountLog, "Mount: Stopped"); }));
    }
    mount.Command(TDevCmdKind::dcUnpark);
    // The mount must be at rest before its position is taken as the starting point of the slew.
    ASSERT_TRUE(wait([&] { return !mount.MountStatus().AtPark && !mount.MountStatus().Slewing; }));
    const TMountStatus s0 = mount.MountStatus();
    // Keeps the right ascension from 0 up to 24 h: 23.98 + 0.05 + 24 = 48.03, which wraps to 0.03.
    // The declination stays within 80 degrees of the equator, so a start at 90 gives a target of
    // 80.
    const double ra = std::fmod(s0.RightAscension + 0.05 + 24, 24.0),
                 dec = std::clamp(s0.Declination + 0.5, -80.0, 80.0);
    ASSERT_TRUE(mount.SlewTo(ra, dec));
    ASSERT_TRUE(wait(
        [&]
        {
            const TMountStatus s = mount.MountStatus();
            // The right ascension has to come within 0.02 h of a target 0.05 h away, so the old
            // position cannot pass for an arrival.
            return !s.Slewing && std::fabs(s.RightAscension - ra) < 0.02 && std::fabs(s.Declination - dec) < 0.2;
        }));

    int32_t requested = 0;
    const int32_t from = wheel.FilterState(requested);
    // Picks a slot other than the present one, so that there is a real change to wait for: 1 when
    // the wheel stands at 2, otherwise 2.
    const int32_t slot = from == 2 ? 1 : 2;
    wheel.SelectFilter(slot);
    wheel.FilterState(requested);
    // The request must show as soon as SelectFilter returns; the worker clears it only when the
    // new position has been read.
    EXPECT_EQ(requested, slot);
    ASSERT_TRUE(wait(
        [&]
        {
            const int32_t pos = wheel.FilterState(requested);
            return pos == slot && requested == -1;
        }));

    // Relative to the present position, so the move is 150 steps long wherever the focuser starts.
    const int32_t target = focuser.FocuserStatus().Position + 150;
    focuser.FocuserMoveTo(target);
    // The move is under way, or on a loaded machine already at its end: the worker's polls run
    // the simulators' virtual clock on, so a short move can end before this first look.
    const TFocuserStatus moving = focuser.FocuserStatus();
    EXPECT_TRUE(moving.IsMoving || moving.Position == target) << moving.Position;
    ASSERT_TRUE(wait(
        [&]
        {
            const TFocuserStatus f = focuser.FocuserStatus();
            return !f.IsMoving && f.Position == target;
        }));

    Texts(mount, mountLog);
    // Searched for only now because the waits in between look at the status and not at the log,
    // whichever way the parking went.
    EXPECT_NE(std::find(mountLog.begin(), mountLog.end(), "Mount: Parking\u2026"), mountLog.end());
    for (TDeviceWorker* w : {&mount, &wheel, &focuser})
        EXPECT_TRUE(w->StopAndWait());
}

} // namespace

TEST(DeviceWorker, ScenarioOnTheBuiltInSimulators)
{
    TVirtualWaitClock clock(1000, 200);
    // Simulators and workers share one clock, and each poll of the test moves it on by 100 ms, so
    // slews and moves finish in a fraction of their nominal time.
    RunScenario(std::make_unique<TSimMount>(clock), std::make_unique<TSimFilterWheel>(clock),
                std::make_unique<TSimFocuser>(clock), clock, 20000, true, [&] { clock.Advance(100); });
}

TEST(DeviceWorker, ScenarioOnIndiserverSimulators)
{
    // Declared before the workers are made, so the server process outlives their connections.
    capture::testing::TIndiServerProcess server(
        {"indi_simulator_telescope", "indi_simulator_wheel", "indi_simulator_focus"});
    ASSERT_TRUE(server.Running()) << server.Error();
    // These simulators run in real time, hence the system clock, the longer limit of 30 s, no hook
    // to move the time on, and a parking that is cut short.
    RunScenario(std::make_unique<TIndiMount>("127.0.0.1", server.Port(), "Telescope Simulator"),
                std::make_unique<TIndiFilterWheel>("127.0.0.1", server.Port(), "Filter Simulator"),
                std::make_unique<TIndiFocuser>("127.0.0.1", server.Port(), "Focuser Simulator"), SystemWaitClock(),
                30000, false);
}

// Alpaca accessories through workers against the stand-in server: the connect lines, a GoTo, a
// filter change whose request clears once the wheel reports the slot, a focuser move, park and
// unpark, each reaching the server as its request.
TEST(DeviceWorker, AlpacaAccessoriesAgainstTheStandInServer)
{
    test::TFakeAlpacaServer fake;
    // The answers must be in place before the workers below are created, because those connect at
    // once and read them.
    fake.SetValues("telescope", test::FakeTelescopeValues());
    fake.SetValues("filterwheel", test::FakeFilterWheelValues());
    fake.SetValues("focuser", test::FakeFocuserValues());
    TDeviceWorker mount(std::make_unique<TAlpacaMount>("127.0.0.1", fake.Port(), 0));
    TDeviceWorker wheel(std::make_unique<TAlpacaFilterWheel>("127.0.0.1", fake.Port(), 0));
    TDeviceWorker focuser(std::make_unique<TAlpacaFocuser>("127.0.0.1", fake.Port(), 0));
    for (TDeviceWorker* w : {&mount, &wheel, &focuser})
        ASSERT_TRUE(Eventually([&] { return w->State() == TDevWorkerState::dsConnected; })) << int(w->Kind());
    std::vector<std::string> wheelLog, focuserLog, mountLog;
    Texts(wheel, wheelLog);
    ASSERT_GE(wheelLog.size(), 3u);
    EXPECT_EQ(wheelLog[2], "Filter wheel: 3 filters: L, Filter 2, R");
    Texts(focuser, focuserLog);
    ASSERT_GE(focuserLog.size(), 3u);
    EXPECT_NE(focuserLog[2].find(", max. "), std::string::npos) << focuserLog[2];

    // Waits for the server to have received a request for the given member, which shows that the
    // command left the worker and travelled over HTTP.
    const auto requested = [&](const std::string& member)
    { return Eventually([&] { return !fake.Requests(member).empty(); }); };
    ASSERT_TRUE(mount.SlewTo(3.5, 12.25));
    EXPECT_TRUE(requested("slewtocoordinatesasync"));
    mount.Command(TDevCmdKind::dcPark);
    EXPECT_TRUE(requested("park"));
    mount.Command(TDevCmdKind::dcUnpark);
    EXPECT_TRUE(requested("unpark"));
    EXPECT_TRUE(Eventually([&] { return HasLine(mount, mountLog, "Mount: Unparked"); }));

    wheel.SelectFilter(2);
    EXPECT_TRUE(requested("position"));
    // The test plays the arrival of the wheel: the server now reports slot 2, and only this
    // reading lets the worker clear the request.
    fake.Set("filterwheel", "position", test::TFakeAnswer::Val(2));
    int32_t wanted = 0;
    EXPECT_TRUE(Eventually([&] { return wheel.FilterState(wanted) == 2 && wanted == -1; }));

    focuser.FocuserMoveTo(25100);
    EXPECT_TRUE(requested("move"));
    EXPECT_TRUE(Eventually([&] { return !focuser.FocuserStatus().IsMoving; }));
    for (TDeviceWorker* w : {&mount, &wheel, &focuser})
        EXPECT_TRUE(w->StopAndWait());
}

// Drivers that raise in every call, report NaN and infinite statuses, or carry no or very many
// filters with long names of control characters and invalid UTF-8: the texts, no crash.
TEST(DeviceWorker, BadDrivers)
{
    // Connect is inherited and succeeds, so the worker gets past the connection and meets the
    // errors in its reads and commands.
    class TRaising : public TFakeMount
    {
    public:
        using TFakeMount::TFakeMount;
        TMountStatus ReadStatus() override { throw EDeviceError("read broke"); }
        void SlewTo(double, double) override { throw EDeviceError("slew broke"); }
        void PulseGuide(TMoveDir, int32_t) override { throw EDeviceError("pulse broke"); }
        void AbortSlew() override { throw EDeviceError("abort broke"); }
    };
    {
        TVirtualWaitClock clock(1000, 50);
        TDeviceWorker w(std::make_unique<TRaising>(std::make_shared<TCallLog>()), clock);
        ASSERT_TRUE(Eventually([&] { return w.State() == TDevWorkerState::dsConnected; }));
        // The connection stands but no read has succeeded, so the state must not be reported as
        // good.
        EXPECT_FALSE(w.StateReadOk());
        w.SlewTo(1, 2);
        w.PulseGuide(TMoveDir::mdWest, 300);
        w.Command(TDevCmdKind::dcAbort);
        std::vector<std::string> log;
        // The abort is queued last, so its error line means that the other two are in the log
        // already and can be looked up without waiting.
        ASSERT_TRUE(Eventually([&] { return HasLine(w, log, "Mount: Error: abort broke"); }));
        EXPECT_TRUE(HasLine(w, log, "Mount: Error: slew broke"));
        EXPECT_TRUE(HasLine(w, log, "Mount: Error: pulse broke"));
        // Every read fails, yet the log may hold one line for the whole series.
        EXPECT_EQ(std::count(log.begin(), log.end(), "Mount: Error reading state: read broke"), 1);
        EXPECT_TRUE(Eventually([&] { return !w.IsPulseGuiding(); })); // a failed pulse is not pending
        EXPECT_TRUE(w.StopAndWait());
    }
    class TWildStatus : public TFakeMount
    {
    public:
        using TFakeMount::TFakeMount;
        // Gives values on which range checks and formatting could stumble; the worker must pass
        // them on as they are.
        TMountStatus ReadStatus() override
        {
            TMountStatus s;
            s.RightAscension = std::nan("");
            s.Declination = INFINITY;
            s.Altitude = -1e308;
            return s;
        }
    };
    {
        TVirtualWaitClock clock(1000, 50);
        TDeviceWorker w(std::make_unique<TWildStatus>(std::make_shared<TCallLog>()), clock);
        ASSERT_TRUE(Eventually([&] { return w.State() == TDevWorkerState::dsConnected; }));
        // Read without waiting: a first status has to be stored by the time the state shows
        // dsConnected.
        const TMountStatus s = w.MountStatus();
        EXPECT_TRUE(std::isnan(s.RightAscension));
        EXPECT_TRUE(std::isinf(s.Declination));
        EXPECT_TRUE(w.StopAndWait());
    }
    struct TWheelCase
    {
        size_t count;
        size_t nameLength;
    };
    // No filters at all, very many short names, and a few names of 64 KiB each.
    for (const TWheelCase c : {TWheelCase{0, 1}, TWheelCase{10000, 2}, TWheelCase{3, 65536}})
    {
        TVirtualWaitClock clock(1000, 50);
        auto wheel = std::make_unique<TFakeWheel>(std::make_shared<TCallLog>());
        std::string name(c.nameLength, 'x');
        // Only the long name gets the odd bytes; the short ones have no characters at these
        // positions.
        if (name.size() > 8)
        {
            name[5] = '\n';
            name[6] = '\x01';
            // The byte 0xFF can never occur in valid UTF-8.
            name[7] = '\xff';
        }
        // Done before the wheel is moved into the worker, whose connect line reads the list.
        wheel->Names.assign(c.count, name);
        TDeviceWorker w(std::move(wheel), clock);
        ASSERT_TRUE(Eventually([&] { return w.State() == TDevWorkerState::dsConnected; }));
        w.SelectFilter(int32_t(c.count) + 3); // beyond the list
        std::vector<std::string> log;
        // The text counts from 1 and has no name to show beyond the list: with 3 filters, position
        // 6 is logged as "Filter 7 ()".
        const std::string wanted = "Filter " + std::to_string(c.count + 4) + " ()";
        ASSERT_TRUE(Eventually(
            [&]
            {
                // Taken raw and not through Texts, because the long name holds a newline, which
                // the dot in its pattern does not match.
                w.TakeLog(log);
                return std::any_of(log.begin(), log.end(),
                                   [&](const std::string& l) { return l.find(wanted) != std::string::npos; });
            }));
        ASSERT_GE(log.size(), 3u);
        // An empty list must still give its line, with a count of 0.
        EXPECT_NE(log[2].find("Filter wheel: " + std::to_string(c.count) + " filters: "), std::string::npos);
        EXPECT_TRUE(w.StopAndWait());
    }
}
