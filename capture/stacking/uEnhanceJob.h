#pragma once
// Runs ApplyEnhancement on a worker thread so that the GUI stays responsive with large frames.
// At most one request and one finished result at a time: the caller submits a frame with its
// settings and a serial, polls from its timer, then takes or discards the result. The serial
// lets the caller recognise and drop a result that belongs to an older request.

#include "capture/stacking/uEnhance.h"
#include "platform/os/Threads.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace capture
{

// The enhancement the worker runs; tests put their own in.
using TEnhanceProc = std::function<TRGBShift(const TQVFrame&, TQVFrame&, const TEnhanceSettings&)>;

class TEnhanceJob
{
public:
    explicit TEnhanceJob(TEnhanceProc proc = ApplyEnhancement);
    // Waits for an enhancement in progress to end.
    ~TEnhanceJob();
    TEnhanceJob(const TEnhanceJob&) = delete;
    TEnhanceJob& operator=(const TEnhanceJob&) = delete;

    // False (and nothing changes) while a request is pending or a result waits to be taken.
    bool Submit(const TQVFrame& frame, const TEnhanceSettings& settings, int32_t serial);
    bool Busy();
    // The serial of the last submitted request; true when its result is ready.
    bool GetState(int32_t& serial);
    // True with the enhanced frame exchanged into `destination`. After a failed enhancement:
    // false with its message in `error`, the destination untouched. Either way the job is idle.
    bool TakeResult(TQVFrame& destination, TRGBShift& shift, std::string& error);
    void DiscardResult();

private:
    void WorkerLoop();

    TEnhanceProc proc_;
    std::mutex lock_;
    std::condition_variable wakeSignal_;
    bool wake_ = false; // auto-reset: consumed by the worker
    bool terminated_ = false;
    TQVFrame input_;
    TQVFrame output_;
    TEnhanceSettings settings_;
    int32_t serial_ = 0;
    bool pending_ = false;
    bool ready_ = false;
    TRGBShift shift_;
    std::string error_;
    platform::TThread thread_; // last: started after every other member exists
};

} // namespace capture
