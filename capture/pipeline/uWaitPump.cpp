/*
 * Implements the event and the clocks that the pipeline waits on. An event guards its flag with a
 * mutex and wakes waiters through a condition variable; the real clock waits for true time, while
 * the virtual one pauses briefly and then jumps ahead. WaitEventPumping builds on either clock, so
 * its time-out follows the clock it is given.
 */
#include "capture/pipeline/uWaitPump.h"

#include "platform/classlib/DateTime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace capture
{

void TWaitEvent::Set()
{
    {
        std::lock_guard lock(Lock);
        Signalled = true;
    }
    Cond.notify_all();
}

void TWaitEvent::Reset()
{
    std::lock_guard lock(Lock);
    Signalled = false;
}

bool TWaitEvent::IsSet()
{
    std::lock_guard lock(Lock);
    return Signalled;
}

bool TWaitEvent::WaitMicroseconds(int64_t us)
{
    std::unique_lock lock(Lock);
    const bool set =
        Cond.wait_for(lock, std::chrono::microseconds(std::max<int64_t>(0, us)), [&] { return Signalled; });
    // Cleared under the same lock that saw it set, so one Set releases only one auto-reset waiter,
    // although notify_all wakes them all.
    if (set && !ManualReset)
        Signalled = false;
    return set;
}

namespace
{

class TSystemWaitClock : public TWaitClock
{
public:
    uint64_t TickMs() override { return SystemSimClock().TickMs(); }
    platform::TDateTime UtcNow() override { return SystemSimClock().UtcNow(); }
    bool WaitFor(TWaitEvent& event, int64_t ms) override { return event.WaitMicroseconds(ms * 1000); }
    void Sleep(int64_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, ms)));
    }
};

} // namespace

TWaitClock& SystemWaitClock()
{
    // Never destroyed: a camera worker parked on a hung driver may still read it at the exit.
    static TSystemWaitClock* clock = new TSystemWaitClock;
    return *clock;
}

bool TVirtualWaitClock::WaitFor(TWaitEvent& event, int64_t ms)
{
    if (event.WaitMicroseconds(std::min<int64_t>(RealSliceUs, std::max<int64_t>(0, ms) * 1000)))
        return true;
    // The full time-out is added whatever the real pause was: 500 ms costs about 200 µs with the
    // default slice.
    Advance(ms);
    return false;
}

void TVirtualWaitClock::Sleep(int64_t ms)
{
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min<int64_t>(RealSliceUs, std::max<int64_t>(0, ms) * 1000)));
    Advance(ms);
}

void PumpMessages() {}

void WaitEventPumping(TWaitEvent& event, int64_t timeoutMs, bool pump, TWaitClock& clock)
{
    if (!pump)
    {
        clock.WaitFor(event, std::max<int64_t>(0, timeoutMs));
        return;
    }
    const uint64_t start = clock.TickMs();
    for (;;)
    {
        PumpMessages();
        // Recomputed from the clock because slices may overrun; 25 ms gives slices of at most 10,
        // 10 and 5.
        const int64_t remaining = timeoutMs - int64_t(clock.TickMs() - start);
        if (remaining <= 0)
            return;
        if (clock.WaitFor(event, std::min<int64_t>(10, remaining)))
        {
            PumpMessages();
            return;
        }
    }
}

} // namespace capture
