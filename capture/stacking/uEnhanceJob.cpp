/*
 * Passes one frame at a time from the caller to a worker thread and holds the finished picture
 * until it is fetched. Submit fills the input and wakes the worker, which runs the enhancement
 * unlocked and then swaps pending for ready. TakeResult or DiscardResult clears ready, and until
 * then Submit refuses. One mutex guards the flags, the serial and the result.
 */
#include "capture/stacking/uEnhanceJob.h"

#include <exception>

namespace capture
{

TEnhanceJob::TEnhanceJob(TEnhanceProc proc) : proc_(std::move(proc))
{
    thread_ = platform::StartThread([this] { WorkerLoop(); }, 4194304);
}

TEnhanceJob::~TEnhanceJob()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        terminated_ = true;
        wake_ = true;
    }
    wakeSignal_.notify_one();
    // An enhancement under way still runs to its end. The wake flag set above persists, so the
    // worker's next wait returns at once and sees the termination.
    thread_.Join();
}

bool TEnhanceJob::Submit(const TQVFrame& frame, const TEnhanceSettings& settings, int32_t serial)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // This refusal is what lets the worker use both frames without the lock: neither is
        // rewritten while it works or while a result waits.
        if (pending_ || ready_)
            return false;
        if (frame.Width > 0 && frame.Height > 0)
            input_.Assign(frame);
        else
        {
            input_.Empty();
            input_.AssignInfo(frame);
        }
        settings_ = settings;
        serial_ = serial;
        pending_ = true;
        wake_ = true;
    }
    wakeSignal_.notify_one();
    return true;
}

bool TEnhanceJob::Busy()
{
    const std::lock_guard<std::mutex> hold(lock_);
    return pending_;
}

bool TEnhanceJob::GetState(int32_t& serial)
{
    const std::lock_guard<std::mutex> hold(lock_);
    serial = serial_;
    return ready_;
}

bool TEnhanceJob::TakeResult(TQVFrame& destination, TRGBShift& shift, std::string& error)
{
    const std::lock_guard<std::mutex> hold(lock_);
    shift = shift_;
    error = error_;
    if (!ready_)
        return false;
    // An empty error text is the success mark.
    const bool ok = error_.empty();
    if (ok)
        destination.Exchange(output_);
    output_.Empty();
    ready_ = false;
    return ok;
}

void TEnhanceJob::DiscardResult()
{
    const std::lock_guard<std::mutex> hold(lock_);
    // A request still being worked on is not cancelled; its result appears later and has to be
    // discarded then.
    if (!ready_)
        return;
    output_.Empty();
    ready_ = false;
}

void TEnhanceJob::WorkerLoop()
{
    for (;;)
    {
        TEnhanceSettings settings;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wakeSignal_.wait(hold, [this] { return wake_; });
            wake_ = false;
            if (terminated_)
                return;
            if (!pending_)
                continue;
            settings = settings_;
        }
        // The long work runs outside the lock: while pending, only this thread touches the frames.
        TRGBShift shift;
        std::string error;
        try
        {
            shift = proc_(input_, output_, settings);
        }
        catch (const std::exception& e)
        {
            shift = TRGBShift{};
            error = e.what();
            if (error.empty()) // an empty text would read as success
                error = "enhancement failed";
        }
        // Emptied before pending is cleared, because afterwards a new Submit may fill the input.
        input_.Empty();
        const std::lock_guard<std::mutex> hold(lock_);
        shift_ = shift;
        error_ = error;
        pending_ = false;
        ready_ = true;
    }
}

} // namespace capture
