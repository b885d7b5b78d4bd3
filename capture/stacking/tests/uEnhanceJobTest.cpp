// The background enhancement job: one request and one result at a time, the serial, failures.

#include "capture/stacking/uEnhanceJob.h"

#include "platform/classlib/Exception.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace capture;

// The whole 8 x 4 mono frame gets one value, so a single pixel tells which request a result came
// from.
TQVFrame MakeFrame(uint16_t value)
{
    TQVFrame f;
    f.SetSize(8, 4, 1);
    std::fill(f.Pixels.begin(), f.Pixels.end(), value);
    return f;
}

// Polls up to 500 times with 2 ms sleeps, so it gives up after one second at the earliest. The
// call after the loop still counts a condition that came true during the last sleep. The predicate
// runs many times and must tolerate that.
template <typename F> bool WaitFor(F done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

TEST(EnhanceJob, OneRequestAndOneResultAtATime)
{
    std::promise<void> release;
    // The enhancement function stops at this gate until the test opens it, which keeps the busy
    // checks below independent of thread timing. Once set, the gate stays open, so requests 10 and
    // 11 run straight through.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int32_t> running{0}, maxRunning{0};
    TEnhanceJob job(
        [&](const TQVFrame& in, TQVFrame& out, const TEnhanceSettings&)
        {
            maxRunning = std::max(maxRunning.load(), ++running);
            gate.wait();
            out.Assign(in);
            out.Pixels[0] = uint16_t(in.Pixels[0] + 1);
            --running;
            return TRGBShift{true, 1, 2, 3, 4};
        });
    ASSERT_TRUE(job.Submit(MakeFrame(10), {}, 7));
    EXPECT_TRUE(job.Busy());
    EXPECT_FALSE(job.Submit(MakeFrame(20), {}, 8)); // refused while busy
    int32_t serial = 0;
    // While a request runs, GetState returns false but still reports that request's serial.
    EXPECT_FALSE(job.GetState(serial));
    EXPECT_EQ(serial, 7);
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return job.GetState(serial); }));
    EXPECT_FALSE(job.Busy());
    EXPECT_FALSE(job.Submit(MakeFrame(30), {}, 9)); // a result still waits
    TQVFrame result;
    TRGBShift shift;
    std::string error;
    ASSERT_TRUE(job.TakeResult(result, shift, error));
    EXPECT_EQ(result.Pixels[0], 11);
    EXPECT_EQ(result.Width, 8);
    EXPECT_TRUE(shift.Ok);
    EXPECT_EQ(shift.BY, 4);
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(job.TakeResult(result, shift, error)); // nothing waits any more

    ASSERT_TRUE(job.Submit(MakeFrame(40), {}, 10));
    ASSERT_TRUE(WaitFor([&] { return job.GetState(serial); }));
    EXPECT_EQ(serial, 10);
    // Dropping a result frees the slot just as taking it does; otherwise request 11 would be
    // refused the way request 9 was.
    job.DiscardResult();
    EXPECT_FALSE(job.GetState(serial));
    EXPECT_TRUE(job.Submit(MakeFrame(50), {}, 11));
    ASSERT_TRUE(WaitFor([&] { return job.GetState(serial); }));
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(EnhanceJob, AFailureBecomesAnErrorResult)
{
    // The return type is spelled out because a body that just throws would deduce void.
    TEnhanceJob job([](const TQVFrame&, TQVFrame&, const TEnhanceSettings&) -> TRGBShift
                    { throw platform::Exception("out of memory for planes"); });
    ASSERT_TRUE(job.Submit(MakeFrame(1), {}, 3));
    int32_t serial = 0;
    ASSERT_TRUE(WaitFor([&] { return job.GetState(serial); }));
    TQVFrame keep = MakeFrame(99);
    TRGBShift shift;
    std::string error;
    // A failed run makes TakeResult return false, yet the message is handed over and the slot is
    // cleared, as the accepted Submit below shows.
    EXPECT_FALSE(job.TakeResult(keep, shift, error));
    EXPECT_EQ(error, "out of memory for planes");
    EXPECT_FALSE(shift.Ok);
    EXPECT_EQ(keep.Pixels[0], 99);                // the destination is untouched
    EXPECT_TRUE(job.Submit(MakeFrame(2), {}, 4)); // idle again
}

TEST(EnhanceJob, TheRealEnhancementAndDestructionWhileRunning)
{
    TQVFrame big;
    big.SetSize(300, 200, 3);
    big.MaxValue = 4095;
    std::fill(big.Pixels.begin(), big.Pixels.end(), uint16_t(500));
    TEnhanceSettings s;
    s.Sharpen = {1, 1, 1};
    {
        TEnhanceJob job;
        // The same frame is submitted again below and that result still has 300 columns, so Submit
        // must leave the caller's frame intact.
        ASSERT_TRUE(job.Submit(big, s, 1));
        // Leaving the scope waits for the enhancement to end.
    }
    TEnhanceJob job;
    ASSERT_TRUE(job.Submit(big, s, 2));
    int32_t serial = 0;
    ASSERT_TRUE(WaitFor([&] { return job.GetState(serial); }));
    TQVFrame out;
    TRGBShift shift;
    std::string error;
    ASSERT_TRUE(job.TakeResult(out, shift, error));
    EXPECT_EQ(out.Width, 300);
    EXPECT_EQ(out.Pixels[1234], 500); // a flat frame stays flat
}

} // namespace
