// The real devices in place of the simulated ones, with fake drivers built here: every wrapper
// operation reaches the driver with its arguments in the one worker thread; caps and caches after
// each command; errors; the connect in the background; the pointing, blur and band published into
// the simulation; and a driver that hangs: bounded waits, late answers dropped, bounded shutdown.

#include "capture/devices/uAlpacaDevices.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimExtDevices.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace
{

using namespace skysim;
using namespace std::chrono_literals;

// A gate a fake driver call can be held at until the test opens it.
struct TGate
{
    std::mutex Lock;
    std::condition_variable Opened;
    bool Closed = false;
    std::atomic<int32_t> Waiting{0};
    // Blocks while the gate is closed. The wait releases Lock, so Set can get in, and the
    // predicate handles both a gate that is already open and a spurious wakeup.
    void Pass()
    {
        std::unique_lock lock(Lock);
        ++Waiting;
        Opened.wait(lock, [&] { return !Closed; });
        --Waiting;
    }
    void Set(bool closed)
    {
        // Closed changes under Lock so that a thread between its check and its sleep in Pass
        // cannot miss the notification. Waiters woken by a closing gate check again and sleep on.
        std::lock_guard lock(Lock);
        Closed = closed;
        Opened.notify_all();
    }
};

// Written in the worker thread and read in the test's, hence the lock. The fakes hold it by shared
// pointer, so a test can read it after the wrapper has destroyed the fake.
struct TLog
{
    std::mutex Lock;
    std::vector<std::string> Calls;
    // One entry for each call, in the order of Calls. Take empties Calls alone, so after a Take
    // the indexes of the two lists no longer match.
    std::vector<std::thread::id> Threads;
    // Calls made on a thread without an alternate signal stack of its own (one the suite's
    // thread-start helper did not start).
    int32_t WithoutSignalStack = 0;
    void Add(const std::string& call)
    {
        std::lock_guard lock(Lock);
        Calls.push_back(call);
        Threads.push_back(std::this_thread::get_id());
        // With a null first argument sigaltstack changes nothing and reports the stack of the
        // calling thread. The setting belongs to a thread, so it has to be asked here, in the
        // thread that makes the driver call.
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0)
            ++WithoutSignalStack;
    }
    // Hands over the calls so far and leaves the list empty, so the next check sees just what came
    // after this one.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(Lock);
        return std::exchange(Calls, {});
    }
};

struct TFakeMount : capture::TAstroMount
{
    // Log and Gate are shared because the fake is moved into the wrapper: a test copies the
    // pointers first and keeps its hold on both.
    std::shared_ptr<TLog> Log = std::make_shared<TLog>();
    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
    capture::TMountStatus Status;
    bool On = false;
    // The answer of NeedsComThread. Attaching does not hang on it: the test of the hanging driver
    // leaves it false and still waits for "detach".
    bool Com = false;
    // Makes SyncTo throw a std::runtime_error with an empty text instead of an EDeviceError with a
    // message.
    bool ThrowEmpty = false;
    int32_t Commands = 0;
    std::string Description() override { return "fake mount"; }
    void AttachThread() override { Log->Add("attach"); }
    void DetachThread() override { Log->Add("detach"); }
    bool NeedsComThread() override { return Com; }
    // The gate comes before the log entry, so a connect that is held leaves no trace until it is
    // let through. It does not go through Step and so leaves the caps as they are.
    void Connect() override
    {
        Gate->Pass();
        Log->Add("connect");
        On = true;
    }
    void Disconnect() override
    {
        Log->Add("disconnect");
        On = false;
    }
    bool Connected() override { return On; }
    // Logs the call and then flips CanSlew: true after command 1, false after 2, true after 3. Two
    // commands in a row thus differ, and a wrapper that did not copy the caps again would be
    // caught.
    void Step(const std::string& call)
    {
        Log->Add(call);
        Caps.CanSlew = ++Commands % 2 == 1; // the caps change with every command
    }
    capture::TMountStatus ReadStatus() override
    {
        Step("status");
        return Status;
    }
    // Of the commands this is the one that can be held at the gate; abort runs through. "slew" is
    // logged after the gate has opened, that is, when the driver call really goes on.
    void SlewTo(double ra, double dec) override
    {
        Gate->Pass();
        Step("slew " + std::to_string(int(ra)) + " " + std::to_string(int(dec)));
    }
    // Step runs before the throw, so a refused sync is still logged and still changes the caps.
    void SyncTo(double, double) override
    {
        Step("sync");
        if (ThrowEmpty)
            throw std::runtime_error("");
        throw capture::EDeviceError("sync refused");
    }
    void AbortSlew() override { Step("abort"); }
    void MoveAxis(capture::TMoveDir dir, bool on, int32_t rate) override
    {
        // The bool is written as 1 or 0: east, on, at rate 2 becomes "move 2 1 2".
        Step("move " + std::to_string(int(dir)) + " " + std::to_string(on) + " " + std::to_string(rate));
    }
    void PulseGuide(capture::TMoveDir dir, int32_t ms) override
    {
        Step("guide " + std::to_string(int(dir)) + " " + std::to_string(ms));
    }
    void SetTracking(bool on) override { Step("tracking " + std::to_string(on)); }
    void SetTrackingRate(int32_t index) override { Step("rate " + std::to_string(index)); }
    void Park() override { Step("park"); }
    void Unpark() override { Step("unpark"); }
    void FindHome() override { Step("home"); }
};

TEST(SkySimExtMount, CommandsReachTheDriverInItsOwnThread)
{
    TSimSkyState state;
    capture::TManualSimClock clock;
    auto fake = std::make_unique<TFakeMount>();
    TFakeMount& real = *fake;
    real.Com = true;
    // Three rates, so the last valid index is 2, to which the 9 given to MoveAxis below is
    // clamped.
    real.Caps.AxisRateNames = {"a", "b", "c"};
    real.Caps.SiteLatitude = 40;
    real.Caps.SiteLongitude = 10;
    real.Status.RightAscension = 5.5;
    real.Status.Declination = 20;
    real.Status.PierSide = capture::TPierSide::psWest;
    // The log is kept here because the wrapper, and the fake with it, is gone at the end of the
    // inner block, before the calls are compared.
    const std::shared_ptr<TLog> log = real.Log;
    {
        TSkyExtMount mount(std::move(fake), state, clock);
        EXPECT_EQ(mount.Description(), "fake mount");
        // Connect also reads the status once, which is the "status" right after "connect" in the
        // expected list.
        mount.Connect();
        EXPECT_TRUE(mount.Connected());
        EXPECT_EQ(mount.Caps.AxisRateNames.size(), 3u);
        mount.SlewTo(5, 20);
        mount.MoveAxis(capture::TMoveDir::mdEast, true, 9); // clamped to the last of three rates
        mount.PulseGuide(capture::TMoveDir::mdSouth, 250);
        mount.SetTracking(true);
        mount.SetTrackingRate(1);
        mount.Park();
        mount.Unpark();
        mount.FindHome();
        mount.AbortSlew();
        // Abort was the tenth command, counting the status read by Connect, so CanSlew is false
        // here. The refused sync is the eleventh and makes it true.
        const bool capsBefore = mount.Caps.CanSlew;
        // The inner catch checks the text and throws on, so that EXPECT_THROW can check the type
        // as well.
        EXPECT_THROW(
            {
                try
                {
                    mount.SyncTo(1, 2);
                }
                catch (const capture::EDeviceError& e)
                {
                    EXPECT_STREQ(e.what(), "sync refused");
                    throw;
                }
            },
            capture::EDeviceError);
        EXPECT_NE(mount.Caps.CanSlew, capsBefore); // copied after the failed command too
        const capture::TMountStatus s = mount.ReadStatus();
        EXPECT_EQ(s.RightAscension, 5.5);
        // The status read has published the mount into the simulation: the west pier side as
        // PierFlip, the pointing in hours and degrees, and the latitude from the caps.
        EXPECT_TRUE(state.PierFlip);
        EXPECT_NEAR(state.MountRaHours, 5.5, 1e-9);
        EXPECT_NEAR(state.MountDecDeg, 20, 1e-9);
        EXPECT_EQ(state.SiteLatDeg, 40);
    }
    // Nothing above calls Disconnect: "disconnect" and "detach" come from freeing the wrapper.
    // That has to wait for the worker here, as Calls is read without its lock.
    const std::vector<std::string> want = {
        "attach", "connect", "status", "slew 5 20", "move 2 1 2", "guide 1 250", "tracking 1", "rate 1",
        "park",   "unpark",  "home",   "abort",     "sync",       "status",      "disconnect", "detach"};
    EXPECT_EQ(log->Calls, want);
    EXPECT_EQ(log->WithoutSignalStack, 0);
    // Attach and detach are included, so the whole life of the driver is held to one thread, and
    // that is not the test's. On an empty log the loop does not run, so Threads[0] exists whenever
    // it is read.
    for (const std::thread::id id : log->Threads)
    {
        EXPECT_EQ(id, log->Threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SkySimExtMount, ConnectInTheBackgroundAndErrorsWithoutText)
{
    TSimSkyState state;
    capture::TManualSimClock clock;
    auto fake = std::make_unique<TFakeMount>();
    fake->ThrowEmpty = true;
    fake->Caps.AxisRateNames = {"x", "y"};
    const std::shared_ptr<TGate> gate = fake->Gate;
    // Closed before BeginConnect, so the connect cannot be over by the first poll and the errors
    // below do not depend on timing.
    gate->Set(true); // a slow connect
    TSkyExtMount mount(std::move(fake), state, clock);
    mount.Worker().BeginConnect();
    std::string message;
    // A poll that comes back at once, with false as long as the driver is held at the gate.
    EXPECT_FALSE(mount.Worker().ConnectFinished(message));
    try
    {
        // A command during the connect is refused with an error; it does not wait for the connect
        // to end.
        mount.AbortSlew();
        ADD_FAILURE() << "no error while connecting";
    }
    catch (const capture::EDeviceError& e)
    {
        EXPECT_STREQ(e.what(), "the device is connecting");
    }
    gate->Set(false);
    // The deadline turns a connect that does not end into a failed assertion instead of an endless
    // loop.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!mount.Worker().ConnectFinished(message) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    // Asked again after the loop has seen true, so the answer has to stay true on later calls.
    ASSERT_TRUE(mount.Worker().ConnectFinished(message));
    EXPECT_EQ(message, "");
    // Takes over what the background connect has found; the two rate names are looked for after
    // it.
    mount.FinishConnect();
    EXPECT_EQ(mount.Caps.AxisRateNames.size(), 2u);
    try
    {
        mount.SyncTo(1, 2); // an exception without a message names its class
        ADD_FAILURE();
    }
    catch (const capture::EDeviceError& e)
    {
        // The runtime_error of the driver arrives as EDeviceError, so a caller needs to catch one
        // type. The text of a class name differs between compilers, so it is just checked not to
        // be empty.
        EXPECT_NE(std::string(e.what()), "");
    }
}

// A driver that hangs: the command times out, the next fails at once while the worker is still
// inside the call, the late answer is dropped, and freeing the wrapper ends in bounded time.
TEST(SkySimExtMount, AHangingDriverNeverHangsTheSimulator)
{
    TSimSkyState state;
    capture::TManualSimClock clock;
    auto fake = std::make_unique<TFakeMount>();
    const std::shared_ptr<TGate> gate = fake->Gate;
    const std::shared_ptr<TLog> log = fake->Log;
    // Short waits in place of the defaults keep the test quick. The limits checked below, 2 s for
    // the command and 1 s for freeing, leave room for a busy machine.
    const TSkyExtTimes times{100ms, 200ms};
    auto mount = std::make_unique<TSkyExtMount>(std::move(fake), state, clock, times);
    mount->Connect();
    // Drops the entries of the connect, so the comparison further down starts with the slew.
    log->Take();
    gate->Set(true);
    // Turns the outcome of a call into text: empty on success, otherwise the message of the
    // EDeviceError. Exceptions of other types pass through and fail the test.
    const auto say = [&](auto&& call)
    {
        try
        {
            call();
            return std::string();
        }
        catch (const capture::EDeviceError& e)
        {
            return std::string(e.what());
        }
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(say([&] { mount->SlewTo(1, 2); }), "the device does not respond");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(say([&] { mount->AbortSlew(); }), "the device does not respond");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms); // at once, not after another wait
    gate->Set(false);                                       // the late answer of the slew comes in and is dropped
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Aborts are refused until the worker is out of the old slew; the first one accepted ends the
    // loop.
    while (say([&] { mount->AbortSlew(); }) != "" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    // The slew did run to its end in the driver, and just its answer was dropped. A single "abort"
    // shows that the refused ones were not queued and carried out later.
    EXPECT_EQ(log->Take(), (std::vector<std::string>{"slew 1 2", "abort"}));

    // Stuck again at the end: the wrapper is freed within its shutdown wait and leaves the
    // thread behind, which ends once the driver returns.
    gate->Set(true);
    EXPECT_EQ(say([&] { mount->SlewTo(3, 4); }), "the device does not respond");
    t0 = std::chrono::steady_clock::now();
    // The worker is still held inside SlewTo, so the wrapper cannot wait for it to end. What the
    // thread goes on using, the gate and the log, is kept alive by shared pointers.
    mount.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Without this the thread left behind would stay at the gate for the rest of the test run.
    gate->Set(false);
    const auto ended = std::chrono::steady_clock::now() + 5s;
    for (;;)
    {
        {
            // The lock is needed although the wrapper is gone, because the thread left behind may
            // be writing to the log at this moment.
            std::lock_guard lock(log->Lock);
            if (!log->Calls.empty() && log->Calls.back() == "detach")
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), ended);
        std::this_thread::sleep_for(5ms);
    }
}

struct TFakeFocuser : capture::TAstroFocuser
{
    int32_t Pos = 3000;
    bool On = false;
    TFakeFocuser()
    {
        Caps.Absolute = true;
        // Zero stands for a driver that does not tell its range.
        Caps.MaxStep = 0;
        Caps.StepSize = 4;
    }
    std::string Description() override { return "fake focuser"; }
    void Connect() override { On = true; }
    void Disconnect() override { On = false; }
    bool Connected() override { return On; }
    void MoveTo(int32_t steps) override { Pos = steps; }
    capture::TFocuserStatus ReadStatus() override
    {
        capture::TFocuserStatus s;
        s.Position = Pos;
        return s;
    }
    void Halt() override {}
    void SetTempComp(bool) override {}
};

TEST(SkySimExtFocuser, BlurFromTheSharpPosition)
{
    TSimSkyState state;
    TSkyExtFocuser focuser(std::make_unique<TFakeFocuser>(), state);
    EXPECT_TRUE(focuser.Caps.Absolute);
    // The MaxStep of 0 has been replaced by a usable range, and that before any connection: the
    // caps are ready once the wrapper is made.
    EXPECT_EQ(focuser.Caps.MaxStep, 1000000);
    EXPECT_EQ(focuser.Caps.MaxIncrement, 1000000);
    focuser.Worker().BeginConnect();
    std::string message;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!focuser.Worker().ConnectFinished(message) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    focuser.FinishConnect();
    EXPECT_EQ(focuser.SharpPos, 3000); // -1: sharp where it was at the connection
    // The blur is the distance from SharpPos divided by StepsPerPx. Right after the connect the
    // position is SharpPos itself, so it is 0.
    EXPECT_DOUBLE_EQ(state.FocusBlurPx(), 0);
    focuser.MoveTo(3100);
    EXPECT_EQ(focuser.ReadStatus().Position, 3100);
    EXPECT_DOUBLE_EQ(state.FocusBlurPx(), 2.0); // 100 steps / 50
    focuser.StepsPerPx = 25;
    // The distance has no sign: 2900 is 100 steps below 3000, and 100 / 25 = 4.
    focuser.UpdateDefocus(2900);
    EXPECT_DOUBLE_EQ(state.FocusBlurPx(), 4.0);
    focuser.Disconnect();
    // A disconnected focuser leaves no blur behind in the simulation.
    EXPECT_DOUBLE_EQ(state.FocusBlurPx(), 0);
}

struct TFakeWheel : capture::TAstroFilterWheel
{
    int32_t Pos = 2;
    bool On = false;
    // The blank second name is there to be replaced: the wrapper shows the number of the slot,
    // counted from 1, so it becomes "2".
    TFakeWheel() { Names = {"L", " ", "Ha 7nm", "Red"}; }
    std::string Description() override { return "fake wheel"; }
    void Connect() override { On = true; }
    void Disconnect() override { On = false; }
    bool Connected() override { return On; }
    int32_t GetPosition() override { return Pos; }
    void SetPosition(int32_t index) override { Pos = index; }
};

TEST(SkySimExtWheel, NamesAndTheBandOfTheFilter)
{
    TSimSkyState state;
    TSkyExtWheel wheel(std::make_unique<TFakeWheel>(), state);
    wheel.Connect();
    EXPECT_EQ(wheel.Names, (std::vector<std::string>{"L", "2", "Ha 7nm", "Red"}));
    EXPECT_EQ(wheel.GetPosition(), 2);
    // Index 2 is "Ha 7nm", a narrow-band name, hence band 4. The simulation is given the band and
    // not the slot.
    EXPECT_EQ(state.FilterIndex(), 4);
    wheel.SetPosition(3);
    EXPECT_EQ(wheel.GetPosition(), 3);
    EXPECT_EQ(state.FilterIndex(), 1);
    try
    {
        // Four names allow the indexes 0 to 3. The message counts from 1, so index 4 is reported
        // as position 5.
        wheel.SetPosition(4);
        ADD_FAILURE();
    }
    catch (const capture::EDeviceError& e)
    {
        EXPECT_STREQ(e.what(), "invalid filter position 5");
    }
    wheel.Disconnect();
    // -1 means that no real wheel sets the band any more, as opposed to 0, the luminance band.
    EXPECT_EQ(state.FilterIndex(), -1);
}

TEST(SkySimExtFactory, DevicesForEveryKindAndTheirErrors)
{
    struct TCase
    {
        // Devices: 1 mount, 2 filter wheel, 3 focuser. Connections: 1 Alpaca, 2 INDI, 3 ASCOM.
        // Numbers outside these give an error text and a null pointer.
        int32_t DeviceKind, ConnectionKind;
        const char* Address;
        const char* Device;
        const char* Error; // empty: a device of that kind
        // Compared for rows that make a device; in the rows with an error dkCamera just fills the
        // place.
        capture::TDeviceKind Made;
    };
    using capture::TDeviceKind;
    // Making a device does not contact it, so the rows work with no server behind their addresses.
    // Alpaca accepts "x" or nothing as its device, while INDI insists on a name and ASCOM on a
    // ProgID, blanks not counting as either.
    const TCase cases[] = {
        {1, 1, "127.0.0.1:11111", "0", "", TDeviceKind::dkMount},
        {2, 1, "host", "x", "", TDeviceKind::dkFilterWheel},
        {3, 1, "", "", "", TDeviceKind::dkFocuser},
        {1, 2, "localhost", "Telescope Simulator", "", TDeviceKind::dkMount},
        {2, 2, "localhost:7625", " Filter Simulator ", "", TDeviceKind::dkFilterWheel},
        {3, 2, "localhost", "Focuser Simulator", "", TDeviceKind::dkFocuser},
        {1, 2, "localhost", "  ", "INDI: the name of the device is missing", TDeviceKind::dkCamera},
        {1, 3, "Fake.Telescope", "", "", TDeviceKind::dkMount},
        {3, 3, " ", "", "ASCOM: the driver (ProgID) is missing", TDeviceKind::dkCamera},
        {0, 1, "host", "0", "unsupported device", TDeviceKind::dkCamera},
        {4, 1, "host", "0", "unsupported device", TDeviceKind::dkCamera},
        {1, 0, "host", "0", "unknown kind of device", TDeviceKind::dkCamera},
        {1, 4, "host", "0", "unknown kind of device", TDeviceKind::dkCamera},
    };
    for (const TCase& c : cases)
    {
        std::string error;
        const auto device = CreateExtDevice(c.DeviceKind, c.ConnectionKind, c.Address, c.Device, error);
        EXPECT_EQ(error, c.Error) << c.DeviceKind << "/" << c.ConnectionKind;
        // The first character is 0 exactly when the expected error is empty, so a device and an
        // error exclude each other.
        EXPECT_EQ(device != nullptr, *c.Error == 0);
        if (device)
        {
            EXPECT_EQ(device->DeviceKind(), c.Made);
        }
    }
    TSimSkyState state;
    capture::TManualSimClock clock;
    // A device of a kind that has no wrapper, which WrapExtDevice has to refuse.
    struct TCamera : capture::TAstroDevice
    {
        capture::TDeviceKind DeviceKind() override { return capture::TDeviceKind::dkCamera; }
        std::string Description() override { return "camera"; }
        void Connect() override {}
        void Disconnect() override {}
        bool Connected() override { return false; }
    };
    EXPECT_THROW(WrapExtDevice(std::make_unique<TCamera>(), state, clock), capture::EDeviceError);
    TCamera other;
    std::string message = "x";
    // There is no background connect to wait for in such a device, so the poll reports it as
    // finished and clears the old "x" from the message.
    EXPECT_TRUE(PollExtConnect(other, message));
    EXPECT_EQ(message, "");
}

// A second simulator on the loopback as the real mount of the first (Alpaca): what clients of the
// first read follows the second's mount, and a slew through the first moves the second's.
TEST(SkySimExtFactory, ASecondSimulatorPassedThroughOverAlpaca)
{
    orvo::testing::TTempDir temp;
    // Both simulators take their configuration folder from here, which keeps the test away from
    // the user's own settings.
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", temp.Path().c_str());
    TSimSkyState stateA, stateB;
    stateA.SensorWidth = stateB.SensorWidth = 96;
    stateA.SensorHeight = stateB.SensorHeight = 64;
    const auto portB = uint16_t(platform::FreeLoopbackPort());
    TSkySimServer second(portB, "127.0.0.1", capture::SystemSimClock(), stateB);
    ASSERT_TRUE(second.Start()) << second.LastError();
    // The first simulator is not started: its requests are given straight to Route, and just the
    // second one listens on a port.
    TSkySimServer first(uint16_t(platform::FreeLoopbackPort()), "127.0.0.1", capture::SystemSimClock(), stateA);
    std::string error;
    auto real = CreateExtDevice(1, 1, "127.0.0.1:" + std::to_string(portB), "0", error);
    ASSERT_TRUE(real) << error;
    auto wrapper = WrapExtDevice(std::move(real), stateA, capture::SystemSimClock());
    std::string message;
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Nothing here calls BeginConnect; WrapExtDevice has already set the connect going, and the
    // loop waits for its end.
    while (!PollExtConnect(*wrapper, message) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(message, "");
    auto* mount = dynamic_cast<capture::TAstroMount*>(wrapper.get());
    ASSERT_TRUE(mount);
    EXPECT_TRUE(mount->Caps.CanSlew);
    // A plain pointer is handed over, so the wrapper has to live until SetExtMount(nullptr) below.
    first.SetExtMount(mount);
    const auto call = [&](const std::string& method, const std::string& member, const std::string& body = "")
    {
        TAlpacaRequest r;
        r.Method = method;
        r.Path = "/api/v1/telescope/0/" + member;
        r.Body = body;
        r.ContentType = body.empty() ? "" : "application/x-www-form-urlencoded";
        return nlohmann::json::parse(first.Route(r).Body);
    };
    EXPECT_EQ(call("PUT", "connected", "Connected=true")["ErrorNumber"], 0);
    EXPECT_EQ(call("PUT", "unpark")["ErrorNumber"], 0);
    // The second server handles requests in threads of its own, so its mount is read under its
    // lock.
    second.Lock();
    EXPECT_FALSE(second.SimMount().ReadStatus().AtPark);
    second.Unlock();
    EXPECT_EQ(call("PUT", "slewtocoordinatesasync", "RightAscension=3&Declination=60")["ErrorNumber"], 0);
    second.Lock();
    // The status is copied, and the lock released before the next call, as that call goes through
    // the second server again.
    const capture::TMountStatus s = second.SimMount().ReadStatus();
    second.Unlock();
    EXPECT_TRUE(s.Slewing);
    const double ra = call("GET", "rightascension")["Value"];
    // The mount is moving between the two reads, hence the wide tolerance of 0.05 hours.
    EXPECT_NEAR(ra, s.RightAscension, 0.05);
    EXPECT_TRUE(call("GET", "slewing")["Value"].get<bool>());
    // The first simulator's sky follows the real mount's pointing.
    EXPECT_NEAR(stateA.MountRaHours, ra, 0.05);
    EXPECT_EQ(call("PUT", "abortslew")["ErrorNumber"], 0);
    // The order matters: the first simulator lets go of the pointer, then the wrapper is freed,
    // and the server it talks to stops last.
    first.SetExtMount(nullptr);
    wrapper.reset();
    // Stop runs in another thread so that its time can be measured against the 5 s.
    auto stopped = std::async(std::launch::async, [&] { second.Stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

} // namespace
