#pragma once
// Waits of the camera and device threads. Drivers that live in a single-threaded COM apartment
// need their thread to keep dispatching messages while it waits; here the COM stand-in has no
// apartments, so a worker thread has no message queue and PumpMessages dispatches nothing. The
// pumping wait still runs in 10 ms slices, so a dispatcher installed later plugs in unchanged.
//
// Every wait and tick of the pipeline goes through a TWaitClock: the monotonic millisecond tick
// shared with the device layer (frame start ticks, the simulated camera) in production, a virtual
// clock in tests, so that no test waits seconds or minutes for real.

#include "capture/devices/uSimCamera.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace capture
{

// An event: auto-reset (a successful wait clears it) or manual-reset (stays set until Reset).
class TWaitEvent
{
public:
    explicit TWaitEvent(bool manualReset = false) : ManualReset(manualReset) {}
    void Set();
    void Reset();
    bool IsSet();
    // Real-time wait of at most `us` microseconds; true when the event was set.
    bool WaitMicroseconds(int64_t us);

private:
    std::mutex Lock;
    std::condition_variable Cond;
    bool Signalled = false;
    bool ManualReset;
};

class TWaitClock : public TSimClock
{
public:
    // Waits until the event is set or `ms` milliseconds of this clock have passed.
    virtual bool WaitFor(TWaitEvent& event, int64_t ms) = 0;
    virtual void Sleep(int64_t ms) = 0;
};

// steady_clock milliseconds (the simulators' tick) and real waits.
TWaitClock& SystemWaitClock();

// Time that moves only through waits: a wait that is not ended by its event lets its whole
// time-out pass at once, after a short real pause that lets other threads run. Any thread may
// also Advance it. Thread-safe.
class TVirtualWaitClock : public TWaitClock
{
public:
    explicit TVirtualWaitClock(uint64_t startTick = 1000, int64_t realSliceUs = 200)
        : Tick(startTick), RealSliceUs(realSliceUs)
    {
    }
    uint64_t TickMs() override { return Tick.load(); }
    platform::TDateTime UtcNow() override { return 46000.5 + double(Tick.load()) / 86400000.0; }
    bool WaitFor(TWaitEvent& event, int64_t ms) override;
    void Sleep(int64_t ms) override;
    void Advance(int64_t ms) { Tick += uint64_t(std::max<int64_t>(0, ms)); }

private:
    std::atomic<uint64_t> Tick;
    int64_t RealSliceUs;
};

// Dispatches the calling thread's pending messages; nothing waits to be dispatched on Linux
// worker threads. Never waits.
void PumpMessages();

// Waits for the event or the time-out; with `pump` in 10 ms slices, dispatching messages before
// each slice and once more after the event.
void WaitEventPumping(TWaitEvent& event, int64_t timeoutMs, bool pump, TWaitClock& clock = SystemWaitClock());

} // namespace capture
