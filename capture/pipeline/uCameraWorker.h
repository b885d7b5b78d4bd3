#pragma once
// TCameraWorker: the thread that owns one camera driver while the camera is in use. It connects,
// exposes back to back or streams while live capture is on, applies the settings the window
// queues, regulates the cooler, calibrates every frame, hands it to the registered sinks and
// double-buffers the newest frame for the window.
//
// Locks: FStateLock (queue, state, phase, live, frame count, cooler status, cool phase, timing,
// log), FFrameLock (latest-frame slot), FSinkLock (sinks; every Consume runs under it). No code
// path holds two of them; a sink's own lock is taken inside FSinkLock, never around it. The
// driver is called only from the worker thread. Frames travel work -> latest -> window by
// exchanging frame objects, never by copying pixels.
//
// A driver call that never returns keeps the thread alive: StopAndWait gives up after 15 s and
// Release parks such a worker (with its camera) for the rest of the process, so a late return
// never touches freed memory. The clock is shared with the worker when the caller's own may end
// before a parked thread does (the system clock is never destroyed), and the worker logs from its
// own copy of its texts, taken when it is made (after the translation is in place), since a
// parked thread can outlive the program's text tables at the exit.

#include "capture/core/uTxtCore.h"
#include "capture/devices/uCameraIntf.h"
#include "capture/pipeline/uCalibration.h"
#include "capture/pipeline/uWaitPump.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace capture
{

enum class TWorkerState : int32_t
{
    wsConnecting,
    wsConnected,
    wsFailed,
    wsDisconnected
};

enum class TWorkerPhase : int32_t
{
    wpIdle,
    wpExposing,
    wpWaitingImage,
    wpDownloading
};

enum class TCamCmdKind : int32_t
{
    ccExposure,
    ccGain,
    ccOffset,
    ccBinning,
    ccROI,
    ccFullFrame,
    ccReadoutMode,
    ccCoolerOn,
    ccTargetTemp,
    ccStreamMode,
    ccUsbLimit,
    ccRestartExposure,
    ccCoolRamp
};

enum class TCoolPhase : int32_t
{
    cpNone,
    cpRamp,
    cpWarming
};

struct TCamCommand
{
    TCamCmdKind Kind = TCamCmdKind::ccExposure;
    int32_t IntValue = 0; // also the ROI's X
    int32_t RoiY = 0;
    int32_t RoiWidth = 0;
    int32_t RoiHeight = 0;
    int32_t RoiBin = 0;
    double FloatValue = 0;
    bool BoolValue = false;
};

// Commands of these kinds wait for the running exposure to end; every other kind interrupts it.
bool CommandInterruptsExposure(TCamCmdKind kind);

class TCameraWorker
{
public:
    static constexpr size_t kStackSize = 4 * 1024 * 1024;
    static constexpr int32_t kStopTimeoutMs = 15000;

    // Starts the thread at once.
    explicit TCameraWorker(std::unique_ptr<TAstroCamera> camera, TWaitClock& clock = SystemWaitClock());
    TCameraWorker(std::unique_ptr<TAstroCamera> camera, std::shared_ptr<TWaitClock> clock);
    ~TCameraWorker();
    TCameraWorker(const TCameraWorker&) = delete;
    TCameraWorker& operator=(const TCameraWorker&) = delete;

    bool StopAndWait();
    // Frees a worker whose thread has ended; parks one whose thread still runs (detached, no
    // sinks, no calibration, never freed).
    static void Release(std::unique_ptr<TCameraWorker> worker);

    TWorkerState GetState();
    TWorkerPhase GetPhase();
    bool IsLive();
    void SetLive(bool on);
    void QueueIntCommand(TCamCmdKind kind, int32_t value);
    void QueueFloatCommand(TCamCmdKind kind, double value);
    void QueueBoolCommand(TCamCmdKind kind, bool value);
    // Rectangle in pixels of binning `bin` (0 or less: the current binning).
    void QueueRoi(int32_t x, int32_t y, int32_t width, int32_t height, int32_t bin);
    void QueueCoolRamp(bool warmUpBeforeOff, double ratePerMinute);
    void QueueCommand(const TCamCommand& command);
    void SetFrameCount(int32_t n);
    int32_t GetFrameCount();
    void AddSink(TFrameSink* sink);
    void RemoveSink(TFrameSink* sink);
    // Exchanges the caller's frame object with the newest frame when there is one not yet taken.
    bool TakeLatestFrame(std::unique_ptr<TQVFrame>& frame);
    void DrainLog(std::vector<std::string>& lines);
    double WaitingSeconds();
    double ExposureProgress();
    TCameraStatus GetCoolerStatus();
    TCoolPhase GetCoolPhase(double& target);
    double Fps() const { return FFps.load(); }
    void SetCalibration(TCalibration* calibration);
    // The queued commands, oldest first (for the window and tests).
    std::vector<TCamCommand> PendingCommands();

private:
    // Declared before the camera, which may use the clock until it is destroyed.
    std::shared_ptr<TWaitClock> FClockOwner;
    std::unique_ptr<TAstroCamera> FCamera;
    TWaitClock& FClock;
    TWaitEvent FWakeEvent;
    TWaitEvent FFinished{true};
    std::mutex FStateLock;
    std::mutex FFrameLock;
    std::vector<TCamCommand> FCommands;
    std::vector<std::string> FLog;
    TWorkerState FState = TWorkerState::wsConnecting;
    TWorkerPhase FPhase = TWorkerPhase::wpIdle;
    TCameraStatus FCoolerStatus;
    bool FLive = false;
    double FExposure = 0.1;
    uint64_t FExposureStartTick = 0;
    double FExposureSeconds = 0;
    uint64_t FWaitStartTick = 0;
    std::unique_ptr<TQVFrame> FWorkFrame;
    std::unique_ptr<TQVFrame> FLatestFrame;
    bool FNewFrame = false;
    int64_t FFrameCounter = 0;
    std::atomic<double> FFps{0};
    uint64_t FLastFrameTick = 0;
    int32_t FRetryCount = 0;
    std::vector<TFrameSink*> FSinks;
    std::mutex FSinkLock;
    bool FStreamMode = false;
    bool FStreaming = false;
    std::vector<std::string> FDriverLog;
    TCalibration* FCalibration = nullptr;
    // Held while the calibration is applied, so Release can take the calibration away safely.
    std::mutex FCalibrationUse;
    bool FCalibrationSkipped = false;
    int32_t FFramesRemaining = -1;
    bool FPumpMessages = false;
    bool FSlowStartWarned = false;
    std::atomic<bool> FTerminated{false};

    // Cooler regulation, worker thread only (status and phase under FStateLock).
    uint64_t FLastCoolerPoll = 0;
    bool FCoolerErrorShown = false;
    double FRampRate = 0;
    bool FWarmUpBeforeOff = false;
    double FTargetTemp;
    double FRampSetPoint;
    uint64_t FRampTick = 0;
    bool FWarming = false;
    uint64_t FWarmLagTick = 0;
    TCoolPhase FCoolPhase = TCoolPhase::cpNone;
    double FReportedTarget;

    // The texts the thread logs, keyed by their table entry (whose address stays a valid key).
    std::vector<std::pair<const TResourceString*, std::string>> FTexts;

    platform::TThread FThread;

    void Execute();
    void RunLoop();
    void Shutdown();
    void Log(const std::string& text);
    const std::string& Text(const TResourceString& entry) const;
    void SetState(TWorkerState state);
    void SetPhase(TWorkerPhase phase);
    void Wait(int64_t ms);
    uint64_t Tick() { return FClock.TickMs(); }
    void ProcessCommands();
    void ApplyCommand(const TCamCommand& command);
    bool QueueHoldsInterruption();
    bool TakeFrameSlot();
    void GiveFrameSlotBack();
    void HandleCaptureError(const std::string& message);
    bool RunExposure();
    bool WaitUntilCameraIdle();
    void AbortRunningExposure();
    void StreamStep();
    void StopStream();
    void PublishFrame();
    void CalibrateWorkFrame();
    void TakeDriverLog();

    void PollCooler(bool force);
    void RampStep(const TCameraStatus& status);
    void SetTarget(double target);
    void SwitchCoolerOn();
    void SwitchCoolerOff();
    void SetCoolRamp(bool warmUpBeforeOff, double rate);
    void EndWarmUp(double sensor);
    void UpdateCoolPhase();
    TCameraStatus CoolerStatusCopy();
};

} // namespace capture
