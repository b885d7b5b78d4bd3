/*
 * Passes one report at a time from a worker thread to the window. Report blocks the worker until
 * Answer or Cancel sets a flag under the shared mutex and signals the condition variable. Begin
 * must come before a run's first Report.
 */
#include "framework/app/OrvoRunChannel.h"

#include <utility>

namespace framework
{

void TRunChannel::Begin()
{
    std::lock_guard<std::mutex> hold(lock_);
    // cancelled_ is not reset, so a cancelled channel also stops later runs.
    pending_ = taken_ = answer_ = stop_ = finished_ = false;
    failure_ = nullptr;
}

bool TRunChannel::Report(const std::string& text, double position)
{
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (cancelled_)
            return true;
        report_ = TReport{text, position};
        pending_ = true;
        taken_ = answer_ = false;
    }
    // Called with the mutex released: a Wake that calls TakeReport directly would otherwise
    // deadlock.
    if (Wake)
        Wake();
    std::unique_lock<std::mutex> hold(lock_);
    answered_.wait(hold, [&] { return answer_ || cancelled_; });
    pending_ = false;
    // Cancel alone ended the wait; an answer already given still counts.
    if (!answer_)
        return true;
    if (std::exception_ptr failure = std::exchange(failure_, nullptr))
        std::rethrow_exception(failure);
    return stop_;
}

void TRunChannel::Finish()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        finished_ = true;
    }
    if (Wake)
        Wake();
}

bool TRunChannel::TakeReport(TReport& report)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!pending_ || taken_)
        return false;
    taken_ = true;
    report = report_;
    return true;
}

void TRunChannel::Answer(bool stop, std::exception_ptr failure)
{
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = stop;
    failure_ = std::move(failure);
    answer_ = true;
    answered_.notify_all();
}

bool TRunChannel::Finished()
{
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
}

void TRunChannel::Cancel()
{
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
    answered_.notify_all();
}

} // namespace framework
