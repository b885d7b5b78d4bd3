#include "capture/pipeline/uWaitPump.h"

#include "platform/os/Threads.h"

#include <gtest/gtest.h>

using namespace capture;

TEST(WaitPump, TimeOutsAndEventsOnTheVirtualClock)
{
    struct
    {
        int64_t TimeoutMs;
        bool Pump;
        bool SetBefore;
        uint64_t Passed; // virtual ms that went by
    } cases[] = {
        {0, true, false, 0},    // dispatches once, waits for nothing
        {0, false, false, 0},   //
        {35, true, false, 35},  // slices of at most 10 ms, the last one shortened
        {35, false, false, 35}, // one plain wait with the whole time-out
        {500, true, true, 0},   // a set event ends the wait at once
        {500, false, true, 0},  //
    };
    for (const auto& k : cases)
    {
        TVirtualWaitClock clock(1000, 10);
        TWaitEvent event;
        if (k.SetBefore)
            event.Set();
        WaitEventPumping(event, k.TimeoutMs, k.Pump, clock);
        EXPECT_EQ(clock.TickMs() - 1000, k.Passed) << k.TimeoutMs << " " << k.Pump << " " << k.SetBefore;
        EXPECT_FALSE(event.IsSet()); // auto-reset: a wait that saw it cleared it
    }
}

TEST(WaitPump, EventFromAnotherThreadEndsARealWait)
{
    TWaitEvent event;
    const uint64_t start = SystemWaitClock().TickMs();
    platform::TThread setter = platform::StartThread(
        [&]
        {
            SystemWaitClock().Sleep(20);
            event.Set();
        });
    WaitEventPumping(event, 5000, true);
    setter.Join();
    EXPECT_LT(SystemWaitClock().TickMs() - start, 4000u);

    TWaitEvent manual(true);
    manual.Set();
    EXPECT_TRUE(manual.WaitMicroseconds(0));
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.WaitMicroseconds(100));
}
