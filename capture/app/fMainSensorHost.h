#pragma once
// TMainSensorHost: the main window as the sensor analysis sees it: its log, the reasons that
// refuse a start, the camera worker's live view, frame count and sinks, and the camera settings
// through the window's one way of changing them.

#include "capture/pipeline/uSensorAnalysis.h"

namespace capture
{

class TfrmMain;

class TMainSensorHost : public TSensorHost
{
public:
    explicit TMainSensorHost(TfrmMain& owner) : owner_(owner) {}
    // The window's tick: the monotonic clock that frames carry as their start tick, or the clock
    // a test put in place of it for the window and its camera worker.
    uint64_t NowMs() override;
    void Log(const std::string& text) override;
    bool CanStart(std::string& message) override;
    bool IsLive() override;
    void StartLive() override;
    void SetFrameCount(int32_t n) override;
    void ApplySettings(int32_t gain, double exposure) override;
    double ClampExposure(double seconds) override;
    void AddSink(TFrameSink* sink) override;
    void RemoveSink(TFrameSink* sink) override;

private:
    TfrmMain& owner_;
};

} // namespace capture
