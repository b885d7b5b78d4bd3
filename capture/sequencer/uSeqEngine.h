/*
 * Runs one capture sequence as a state machine over a plan of blocks: State tells whether the run
 * is going on, Phase which operation is in flight. Methods such as DitherStep and FlipCheck decide
 * whether something must happen before the next frame, start it through the host and set the
 * phase; methods such as PulsePhase then poll it and wait, pause the run or move on. The private
 * fields carry what has to survive between ticks: the saved mount position, the dither offset, the
 * flat search and the log-once flags.
 */
#pragma once
// The sequence engine: runs one capture sequence unattended through a `TSeqHost`. A state machine
// stepped by the panel's timer: every `Tick` does a little work and returns; long operations are
// started through the host and polled with time-outs. It never raises to its caller: a refused
// start returns false with a message, a later failure pauses the run ("Paused: " and the reason).
// All clocks come from the host (`TickCount`, `NowUtc`, `NowLocal`), so tests run a night in
// virtual time.

#include "capture/sequencer/uSeqHost.h"
#include "capture/sequencer/uSequencer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

enum class TSeqState : int32_t
{
    ssIdle,
    ssRunning,
    ssPaused,
    ssWaitUser,
    ssDone
};

// What the engine is waiting for. A phase can be entered again to restart its clock: spDitherPulse
// is set anew for each pulse before it gives way to spSettle. spFlatTest goes back to spPrepare
// once an exposure is accepted.
enum class TSeqPhase : int32_t
{
    spNone,
    spPrepare,
    spCenter,
    spFilter,
    spFilterSettle,
    spAutofocus,
    spDither,
    spDitherPulse,
    spSettle,
    spFlatTest,
    spExposing,
    spWaitStart,
    spCooling,
    spFlipWait,
    spFlip,
    spTargetSlew,
    spWaitTarget,
    spFlatWait,
    spGuideSettle
};

enum class TWinState : int32_t
{
    wsNow,
    wsLater,
    wsOver
};

struct TSeqTargetPos
{
    double RA = 0;
    double Dec = 0;
    platform::TDateTime WinStart = 0;
    platform::TDateTime WinEnd = 0;
};

class TSeqEngine
{
public:
    // Keeps a reference to the host without owning it, so the host must outlive the engine.
    explicit TSeqEngine(TSeqHost& host);
    ~TSeqEngine();
    // A copy would drive the same host and hold the same session pointers, hence no copying.
    TSeqEngine(const TSeqEngine&) = delete;
    TSeqEngine& operator=(const TSeqEngine&) = delete;

    bool Start(const TSequence& sequence, std::string& message);
    void Stop(const std::string& reason);
    void Pause();
    void Resume();
    void Confirm();
    void Tick();

    bool IsActive() const;
    int32_t CurrentStepIndex() const;
    int32_t CurrentSetNo() const;
    std::string CurrentTargetName() const;
    int32_t CurrentBlockFrames() const;
    double RemainingSeconds() const;
    platform::TDateTime EstimatedEnd() const;

    // Visibility of a target (index >= 0) or of the condition position (-1).
    bool TargetUp(int32_t index, platform::TDateTime utc, platform::TDateTime local) const;
    TWinState WindowState(int32_t index) const;

    TSeqState State = TSeqState::ssIdle;
    TSeqPhase Phase = TSeqPhase::spNone;
    std::string StatusText;
    std::string ConfirmText;
    std::string LastError;
    // Index into the plan, not into the sequence's steps; the step is found through the block's
    // StepIndex.
    int32_t BlockIndex = 0;
    int32_t BlockFramesDone = 0;
    int32_t FramesDone = 0;
    int32_t FramesTotal = 0;
    int32_t TargetIndex = -1;
    bool LightsFinished = false;
    bool WaitingVisible = false;
    double FrameOverhead = 0;
    // Uniform numbers in [0, 1) for the dither offsets; tests may seed their own.
    TUniformSource Uniform;
    const TSeqPlan& Plan() const { return plan_; }

private:
    void SetPhase(TSeqPhase p);
    void SetStatus(const std::string& text);
    void PauseWithError(const std::string& text);
    // The flat search calls this with testOnly set and no session.
    void ExposeFrame(bool testOnly, TCaptureSession* session, bool measureLevel, double exposure);
    double StepExposure(int32_t stepIndex) const;
    int32_t CaptureIndex(const TSeqBlock& b) const;
    void ResetDither();
    void StopGuidingIfOn();
    void ApplyAuxExposure();
    bool AutofocusDue();
    bool IsLightBlock(int32_t b) const;
    bool AnyLightLeft() const;
    int32_t RemainingFrames(int32_t b) const;
    void MarkBlockDone(int32_t b);
    void SkipLightBlocks();
    int32_t CloseCaptures();
    void Finish();
    void RunPhase();
    void CenterPhase(uint64_t now, uint64_t elapsed);
    void FilterPhase(uint64_t elapsed);
    void AutofocusPhase(uint64_t now, uint64_t elapsed);
    void FramePhase(uint64_t now);
    void WaitStartPhase();
    void CoolingPhase(uint64_t elapsed);
    void TargetSlewPhase(uint64_t now, uint64_t elapsed);
    void GuideSettlePhase(uint64_t elapsed);
    void DitherPhase(uint64_t elapsed);
    void FlipWaitPhase();
    void FlipPhase(uint64_t elapsed);
    void SaveMountPosition();
    void NextAction();
    void FrameArrived();
    void FrameDone(double exposure, double level);
    bool PickBlock();
    void SwitchToBlock(int32_t a);
    void SwitchTarget(int32_t t);
    std::string StartReason();
    std::string StopReason();
    double TargetAltitude(platform::TDateTime u) const;
    bool StartChecks(const TSequence& sequence, std::string& message);
    void StartFlatSearch(const TSeqStep& step);
    void FlatTestResult(double x);
    double FlatSkyMax();
    // True means a dither was started and the phase set, so no frame may begin yet; false lets the
    // sequence carry on, also when dithering was due but impossible.
    bool DitherStep(const TSeqStep& step);
    // True means the flip, or the wait for it, has taken over the phase; false leaves the way free
    // for the frame.
    bool FlipCheck(int32_t stepIndex);
    void StartFlip();
    void PulsePhase(uint64_t elapsed);

    TSeqHost& host_;
    TSequence seq_;
    TSeqSink sink_;
    TSeqPlan plan_;
    std::vector<TCaptureSession*> captures_;
    std::vector<int32_t> captureFrames_;
    std::vector<bool> blockDone_;
    std::vector<int32_t> blockFrames_;
    std::vector<TSeqTargetPos> targetPos_;
    // Found flat exposures in seconds, indexed by step and not by block, so blocks of one step
    // share a result.
    std::vector<double> flatExposure_;
    THorizon horizon_;
    bool gotoPending_ = false, hasTargetList_ = false;
    std::string visWaitText_, startWaitText_;
    TPierSide pierSideBeforeFlip_ = TPierSide::psUnknown;
    bool typeChecked_ = false, filterSet_ = false, cameraSet_ = false;
    TSeqFrameType lastFrameType_ = TSeqFrameType::sfLight;
    bool hasLastType_ = false;
    bool afPending_ = false;
    uint64_t lastAfTick_ = 0;
    double lastAfTemp_ = 0;
    bool centerPending_ = false;
    uint64_t lastCenterTick_ = 0;
    double gotoRA_ = 0, gotoDec_ = 0;
    bool mountPosSaved_ = false;
    // RA in hours, Dec in degrees; meaningful only while mountPosSaved_ is true. Dither offsets
    // are added to this position and the flip slews back to it.
    double savedRA_ = 0, savedDec_ = 0;
    int32_t framesSinceDither_ = 0;
    // Present displacement from the saved position, RA in hours and Dec in degrees.
    double ditherOffsetRA_ = 0, ditherOffsetDec_ = 0;
    TDitherPulses ditherPulses_;
    // The next pulse to send, not the one running.
    int32_t pulseIndex_ = 0;
    bool ditherViaGuider_ = false;
    uint64_t phaseStartTick_ = 0, frameDeadline_ = 0, startTick_ = 0, frameRequestTick_ = 0;
    int32_t filterSlotWanted_ = 0;
    double flatExp_ = 0;
    double lastLevel_ = 0, lastExposure_ = 0;
    int32_t flatTries_ = 0;
    // Host tick in milliseconds at which the wait for the sky began; 0 means no wait is running.
    uint64_t skyWaitStart_ = 0;
    bool guideRateWarned_ = false, scaleWarned_ = false;
    bool inTick_ = false;
    platform::TDateTime startAt_ = 0, stopAt_ = 0;
    double condRA_ = 0, condDec_ = 0;
    bool noFlip_ = false, flipChecked_ = false, altAzNoted_ = false, recenterPending_ = false;
};

} // namespace capture
