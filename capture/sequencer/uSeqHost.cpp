/*
 * Supplies the fallback answers of a host without guiding or session error reports, and hands the
 * one awaited frame from the camera thread to the engine. The engine arms the sink, the worker's
 * next fresh frame disarms it and leaves a result, and TakeResult fetches that result once.
 */
#include "capture/sequencer/uSeqHost.h"

#include "capture/pipeline/uCaptureSession.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/sky/core/uAstroCalc.h"

#include <cmath>

namespace capture
{

namespace
{
constexpr const char* kNoGuiding = "guiding is not available";
}

uint64_t TSeqHost::TickCount()
{
    return SystemWaitClock().TickMs();
}

std::string TSeqHost::CaptureError(TCaptureSession*)
{
    return {};
}

platform::TDateTime TSeqHost::NowUtc()
{
    return capture::NowUtc();
}

platform::TDateTime TSeqHost::NowLocal()
{
    return platform::Now();
}

bool TSeqHost::StartGuiding(std::string& message)
{
    message = kNoGuiding;
    return false;
}

bool TSeqHost::GuideDither(double, double, std::string& message)
{
    message = kNoGuiding;
    return false;
}

bool TSeqHost::GuideSettleResult(std::string& message)
{
    message.clear();
    return false;
}

void TSeqSink::Arm(TCaptureSession* session, bool testOnly, uint64_t armTick, bool measureLevel)
{
    std::lock_guard guard(lock_);
    capture_ = session;
    testOnly_ = testOnly;
    armTick_ = armTick;
    measureLevel_ = measureLevel;
    arrived_ = false;
    armed_ = true;
}

void TSeqSink::Disarm()
{
    // Consume feeds the session while holding this lock, so once Disarm returns no frame is still
    // on its way into the session through this sink.
    std::lock_guard guard(lock_);
    armed_ = false;
    arrived_ = false;
    capture_ = nullptr;
}

bool TSeqSink::TakeResult(double& level, double& exposureS)
{
    std::lock_guard guard(lock_);
    const bool arrived = arrived_;
    // Both outputs are written even when nothing arrived and then hold old values, so only the
    // return value tells whether they count.
    level = level_;
    exposureS = exposureS_;
    arrived_ = false;
    return arrived;
}

bool TSeqSink::Consume(TQVFrame& frame)
{
    std::lock_guard guard(lock_);
    if (!armed_)
        return true;
    if (frame.StartTick != 0 && frame.StartTick < armTick_)
        return true; // exposed before the sink was armed
    armed_ = false;
    exposureS_ = frame.Exposure;
    if (testOnly_)
        level_ = FrameMedianLevel(frame);
    else
    {
        level_ = measureLevel_ ? FrameMedianLevel(frame) : std::nan("");
        if (capture_)
            capture_->Consume(frame);
    }
    arrived_ = true;
    return true;
}

} // namespace capture
