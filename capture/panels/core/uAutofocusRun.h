#pragma once
// The V-curve autofocus run without its window. The focuser panel owns one, steps it on every
// timer tick with the millisecond tick of its clock and hands it the measurement of every live
// frame; the run moves the focuser through the panel (never the device), never waits and never
// blocks.
//
// Order of a run: Start plans a row of 2N + 1 positions around the start position -> each
// position is approached (the first from below, through the backlash position) and settles ->
// F frames with stars are measured there (at most F + 3 frames) -> when the row is done, a
// minimum at an edge extends the row (at most 3 times), else the V-curve is fitted -> the
// focuser goes to the best position (through the backlash position) and one more measurement
// there verifies it. A failure or an abort returns the focuser to the start position.
//
// GUI thread only.

#include "capture/devices/uDeviceIntf.h"
#include "capture/sequencer/uAutoFocus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capture
{

enum class TAfPhase
{
    afIdle,
    afMoving,
    afMeasure
};

enum class TAfAfterMove
{
    amMeasure,
    amVerify,
    amIdle
};

struct TAfParams
{
    int32_t PointStep = 100;
    int32_t PointsPerSide = 4;
    int32_t FramesPerPoint = 2;
    int32_t Backlash = 100;
    double Exposure = 0; // seconds, 0 = the camera's own
    int32_t Binning = 0; // 0 = the camera's own
};

// 0..max step for an absolute focuser with a max step, the target unchanged otherwise.
int32_t ClampFocuserPosition(const TFocuserCaps& caps, int32_t target);

// What the run needs of the focuser panel: the cached status, the capability copy and the
// worker's queue.
class IAfFocuser
{
public:
    virtual ~IAfFocuser() = default;
    virtual bool Connected() = 0;
    virtual TFocuserStatus Status() = 0;
    virtual const TFocuserCaps& Caps() = 0;
    virtual void MoveTo(int32_t position) = 0;
    virtual void Halt() = 0;
    virtual void SetTempComp(bool on) = 0;
};

// Why Start refused, with the text of its message box.
struct TAfStartResult
{
    bool Started = false;
    bool Warning = false; // a warning box, else an information box
    std::string Text;
};

// The chart's geometry (pixels) as the run's points and fit give it.
struct TAfChartPoint
{
    int32_t X = 0, Y = 0;
};
struct TAfChart
{
    bool HasPoints = false;
    double XLow = 0, XHigh = 0, YLow = 0, YHigh = 0;
    int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
    std::vector<TAfChartPoint> Points; // every point with a finite HFR
    std::vector<TAfChartPoint> Curve;  // 81 points of a valid fit, clamped to the plot area
    bool FinalLine = false;
    int32_t FinalX = 0;
};

class TAutofocusRun
{
public:
    static constexpr int64_t kSettleMs = 300;
    static constexpr int64_t kStuckMs = 3000;
    static constexpr int64_t kFrameTimeoutMs = 120000;
    static constexpr int64_t kMoveTimeoutMs = 120000;
    static constexpr int32_t kMaxExtensions = 3;

    explicit TAutofocusRun(IAfFocuser& focuser) : focuser_(focuser) {}

    // Events. OnLog gets the text after "Autofocus: "; OnChanged asks for the controls' enabling
    // and the chart to be refreshed.
    std::function<void(const std::string&)> OnLog;
    std::function<void(const std::string&)> OnStatus;
    std::function<void(const std::string&)> OnResult;
    std::function<void(int32_t binning, bool on, double exposure)> OnSetAfCamera;
    std::function<void()> OnChanged;

    // `cameraReady` is the host's answer (a camera is connected and its live view runs).
    TAfStartResult Start(const TAfParams& params, bool cameraReady, int64_t now);
    void Tick(int64_t now);
    // One live frame: its exposure start tick (0 none), the stars found and their median HFR.
    void Frame(uint64_t startTick, int32_t stars, double hfr, int64_t now);
    void Abort(const std::string& reason);
    // The panel's STOP: ends without the return (the panel halts the focuser itself).
    void Stop();
    // The focuser went away: the run simply ends, the camera gets its own settings back.
    void FocuserLost();

    bool Running() const { return phase_ != TAfPhase::afIdle; }
    bool Succeeded() const { return succeeded_; }
    TAfPhase Phase() const { return phase_; }
    TAfAfterMove AfterMove() const { return after_; }
    const std::vector<int32_t>& Row() const { return row_; }
    const TFocusPoints& Points() const { return points_; }
    const TVCurveFit& Fit() const { return fit_; }
    int32_t FinalPosition() const { return final_; }
    int32_t StartPosition() const { return start_; }
    double VerificationHFR() const { return verifyHfr_; }
    int32_t Extensions() const { return extensions_; }
    int32_t CurrentTarget() const { return target_; }

    TAfChart Chart(int32_t width, int32_t height, int32_t scale100 = 100) const;

private:
    int32_t Clamp(int32_t p) { return ClampFocuserPosition(focuser_.Caps(), p); }
    void Move(int32_t target, bool withBacklash, TAfAfterMove after);
    void StartMeasure(int64_t now);
    void PointDone(double mean);
    void Evaluate();
    void Finish(const std::string& text, bool returnToStart);
    void Log(const std::string& text);
    void Status(const std::string& text);
    void Changed();

    IAfFocuser& focuser_;
    TAfParams params_;
    TAfPhase phase_ = TAfPhase::afIdle;
    TAfAfterMove after_ = TAfAfterMove::amIdle;
    std::vector<int32_t> queue_;
    bool inProgress_ = false;
    int32_t target_ = 0;
    int64_t moveStarted_ = 0, lastMoving_ = 0;
    std::vector<int32_t> row_;
    size_t rowIndex_ = 0;
    TFocusPoints points_;
    TVCurveFit fit_;
    int32_t start_ = 0;
    int32_t final_ = -1;
    int32_t extensions_ = 0;
    int64_t measureStart_ = 0, lastFrame_ = 0;
    std::vector<double> samples_;
    int32_t framesSeen_ = 0, untimed_ = 0, mostStars_ = 0;
    double verifyHfr_ = 0;
    bool compWasOn_ = false;
    bool cameraSwitched_ = false;
    bool succeeded_ = false;
    std::string status_;
};

} // namespace capture
