#pragma once
// The photon-transfer measurement of a camera sensor, per gain: offset and read noise from dark
// frame pairs, then pairs at rising signal levels under even illumination whose variance against
// the signal gives electrons per ADU, and a saturated pair for the full well.
//
// TSensorEngine runs in the GUI thread: it reaches the camera only through TSensorHost (the main
// window), receives frames through its TSensorSink (Consume runs in the camera worker's thread;
// the sink's lock guards its four operations and a frame crosses threads only as a copy) and is
// stepped by Tick from a timer. Trouble pauses the run with a reason; Continue repeats the stage.

#include "capture/devices/uFrame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

using TGainList = std::vector<int32_t>; // -1 keeps the camera's gain

struct TPtcPoint
{
    double Signal = 0;   // mean ADU above the offset
    double Variance = 0; // ADU², single-frame noise variance minus the read-noise variance
};
using TPtcPoints = std::vector<TPtcPoint>;

struct TPairStats
{
    double Mean = 0;
    double Variance = 0;
    double SatFraction = 0;
};

struct TSensorResult
{
    int32_t Gain = 0;
    bool Ok = false;
    std::string Msg;
    double OffsetAdu = 0;
    double ReadNoiseAdu = 0;
    double SaturationAdu = 0;
    double EPerAdu = 0;
    double ReadNoiseE = 0;
    double FullWellE = 0;
    double DynamicRangeEv = 0;
    double R2 = 0;
    TPtcPoints Points;
};
using TSensorResults = std::vector<TSensorResult>;

enum class TSensorState : int32_t
{
    seIdle,
    seRunning,
    seWaitUser,
    sePaused,
    seDone
};

enum class TSensorStage : int32_t
{
    sgNone,
    sgDark,
    sgProbe,
    sgSweep,
    sgSaturate
};

class TSensorHost
{
public:
    virtual ~TSensorHost() = default;
    // The shared monotonic millisecond tick (the one frames carry as StartTick).
    virtual uint64_t NowMs();
    virtual void Log(const std::string& text) = 0;
    virtual bool CanStart(std::string& message) = 0;
    virtual bool IsLive() = 0;
    virtual void StartLive() = 0;
    virtual void SetFrameCount(int32_t n) = 0;
    virtual void ApplySettings(int32_t gain, double exposure) = 0;
    virtual double ClampExposure(double seconds) = 0;
    virtual void AddSink(TFrameSink* sink) = 0;
    virtual void RemoveSink(TFrameSink* sink) = 0;
};

class TSensorSink : public TFrameSink
{
public:
    void Arm(uint64_t minStartTick);
    void Disarm();
    bool TakeFrame(TQVFrame& destination);
    // True once after a frame that started in the arming tick itself was refused: it may have
    // been the frame asked for, so the engine asks for another one.
    bool TakeSameTickRefusal();
    bool Consume(TQVFrame& frame) override;

private:
    std::mutex Lock;
    bool Armed = false;
    bool HasFrame = false;
    bool SameTickRefused = false;
    uint64_t MinStartTick = 0;
    TQVFrame Captured;
};

// Mean, single-frame noise variance and saturated fraction over the centre of two frames.
TPairStats PairStats(const TQVFrame& a, const TQVFrame& b);
// Fits electrons per ADU through the curve points; false with Msg when too few are usable.
bool FitSensorGain(TSensorResult& result);
// CSV with CR LF lines and points as decimal separators.
std::string BuildSensorCsv(const TSensorResults& results);

class TSensorEngine
{
public:
    static constexpr int32_t kLevelCount = 8;
    static constexpr double kLevels[kLevelCount] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};

    explicit TSensorEngine(TSensorHost& host);
    ~TSensorEngine();
    TSensorEngine(const TSensorEngine&) = delete;
    TSensorEngine& operator=(const TSensorEngine&) = delete;

    bool IsRunning() const;
    bool Start(const TGainList& gains, std::string& message);
    void Continue();
    void Stop();
    void Tick();
    int32_t CurrentGain() const;
    TSensorSink& SensorSink() { return *Sink; }

    // Read by the dialog.
    TSensorState State = TSensorState::seIdle;
    TSensorStage Stage = TSensorStage::sgNone;
    std::string Status;
    std::string Prompt;
    std::string PauseReason;
    TSensorResults Results;
    int32_t FramesDone = 0;
    int32_t FramesPlanned = 0;

private:
    TSensorHost& Host;
    std::unique_ptr<TSensorSink> Sink;
    TGainList Gains;
    int32_t GainIndex = 0;
    int32_t LevelIndex = 0;
    int32_t ProbeCount = 0;
    bool HavePairFirst = false;
    TQVFrame WorkFrame;
    TQVFrame PairFirst;
    double Exposure = 0;
    double BaseExposure = 0;
    double PrevExposure = 0;
    double PrevLevel = 0;
    double RefExposure = 0;
    double RefLevel = 0;
    double SatLevel = 0;
    uint64_t Deadline = 0;
    bool Waiting = false;
    bool DarkDone = false;

    void StartExposure(double seconds);
    void StartStage(TSensorStage stage);
    void Pause(const std::string& reason);
    void Finish();
    void HandleFrame();
    void HandleProbe();
    void HandlePair();
    TSensorResult& Current() { return Results[size_t(GainIndex)]; }
};

} // namespace capture
