#pragma once
// The astrometry panel without its window: settings, the state machine that solves the next
// camera frame, an image file or the stack through a TSolveJob, the solution readout and the
// mount sync. The Qt panel (capture/sky/ui/uSolvePanel) only builds controls, copies their values
// into Settings and shows Readout; tests drive this class directly.
//
// Order of a live solve: StartLiveSolve -> ssWaitFrame (the owner hands every new frame to
// SolveFrame; the first that passes the frame rule is written to the scratch folder) ->
// ssSolving (Tick polls the job) -> HandleSolveResult -> Finish. Slews (used by the GoTo and
// polar procedures) wait in ssWaitSlew for the mount to arrive, at most 5 minutes.
//
// Everything runs in the owner's (GUI) thread; the only other thread is the TSolveJob, read
// once it has finished. Time comes from a TSimClock (ticks and UTC), the mount from an
// ISolveMount.

#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uFrame.h"
#include "capture/devices/uSimCamera.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/IniFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture
{

enum class TSolveMode
{
    smIdle,
    smSingle,
    smCenter,
    smPolar
};

enum class TSolveStep
{
    ssIdle,
    ssWaitSlew,
    ssWaitFrame,
    ssSolving
};

// The commands of the mount's device worker that take no arguments.
enum class TMountCommand
{
    dcAbort,
    dcUnpark
};

// What the panel needs of the mount panel and its device worker. Commands are queued and run
// in the worker's thread; the panel sees their effect only in later cached states.
class ISolveMount
{
public:
    virtual ~ISolveMount() = default;
    virtual bool IsConnected() = 0;
    // The cached status; true only when connected and a status has been read.
    virtual bool GetMountStatus(TMountStatus& status) = 0;
    // Empty when not connected.
    virtual TMountCaps GetMountCaps() = 0;
    virtual bool IsAltAz() = 0;
    // RA hours, Dec degrees, coordinates of the date. False (nothing queued) for a value that is
    // not finite or abs(Dec) > 90.
    virtual bool SlewTo(double ra, double dec) = 0;
    virtual bool SyncTo(double ra, double dec) = 0;
    virtual void SetTracking(bool on) = 0;
    virtual void Command(TMountCommand kind) = 0;
};

// The section "Solve" of the settings file, as the controls hold it.
struct TSolveSettings
{
    std::string Astap;
    double FOV = 0;
    double Radius = 30;
    int32_t Downsample = 0;
    double Settle = 2;
    double CenterTolerance = 1;
    int32_t CenterIterations = 4;
    std::string TargetRA;
    std::string TargetDec;
    double PolarStep = 30;
    int32_t PolarDirection = 0;
    int32_t PolarStart = 1;
    bool PolarArrow = true;
    bool Outline = true;
    bool PolarRefraction = true;
    bool PolarManualRA = false;
    double SiteLat = 50;
    double SiteLon = 15;
};

// The texts and enabling the panel shows.
struct TSolveReadout
{
    std::string Status = "Ready.";
    std::string CenterJ2000 = "\u2013";
    std::string CenterJNow = "\u2013";
    std::string ScaleField = "\u2013";
    std::string Rotation = "\u2013";
    std::string MountOffBy = "\u2013";
    std::string FieldInfo;
    bool SolveFrameEnabled = true;
    bool SolveFileEnabled = true;
    bool AbortEnabled = false;
    bool SyncEnabled = false;
};

class TSolvePanelCore
{
public:
    TSolvePanelCore(ISolveMount* mount, TSimClock& clock);
    ~TSolvePanelCore();
    TSolvePanelCore(const TSolvePanelCore&) = delete;
    TSolvePanelCore& operator=(const TSolvePanelCore&) = delete;

    // Events, set by the owner.
    std::function<void(const std::vector<std::string>&)> OnLog; // exactly one new line
    std::function<bool()> OnCameraReady;
    std::function<void(double& pixelUm, double& focalMm)> OnGetOptics;
    // The warning box: title, text.
    std::function<void(const std::string&, const std::string&)> OnWarning;
    // The own open dialog: title, filter; the chosen file or empty when cancelled.
    std::function<std::string(const std::string&, const std::string&)> OnChooseFile;
    // One round of the message loop while SolveStackBlocking waits (the main timer keeps calling
    // Tick from it).
    std::function<void()> OnPumpMessages;
    // A solved frame in the GoTo or polar procedures: they take over from here.
    std::function<void(const TSolveResult&)> OnProcedureSolved;
    // A failed solve in a procedure's mode: true when the procedure carries on by itself, else
    // the run ends with the "Not solved" text.
    std::function<bool(const TSolveResult&)> OnProcedureNotSolved;
    // Every frame that is handed to the solver, before the solve starts.
    std::function<void(const TQVFrame&)> OnFrameForSolve;

    TSolveSettings Settings;
    const TSolveReadout& Readout() const { return readout_; }

    void LoadSettings(const platform::TMemIniFile& ini);
    void SaveSettings(platform::TMemIniFile& ini) const;
    // Every change of the path: the object catalogue follows the program's folder.
    void AstapPathChange(const std::string& path);

    void GetSolverOptions(std::string& path, double& fieldDeg, double& radiusDeg) const;
    void SetSolverOptions(const std::string& path, double fieldDeg, double radiusDeg);
    std::string AstapPath() const;
    void GetSolveParams(TSolveParams& params) const;
    void GetOptics(double& pixelUm, double& focalMm) const;
    bool IsBusy() const { return mode_ != TSolveMode::smIdle; }
    bool WaitingForFrame() const { return step_ == TSolveStep::ssWaitFrame; }
    TSolveMode Mode() const { return mode_; }
    TSolveStep Step() const { return step_; }

    void StartLiveSolve();
    void AutoSolveNext();
    void SolveFrame(const TQVFrame& frame);
    void SolveFileClick();
    void SolveFileFromMenu() { SolveFileClick(); }
    void SolveStack(const TQVFrame& image, int32_t heightDivisor);
    bool SolveStackBlocking(const TQVFrame& image, int32_t heightDivisor, TSolveResult& result);
    void SyncMountClick();
    void Abort(const std::string& reason);
    void Tick();
    // The window goes: whatever runs is aborted and a waiting SolveStackBlocking returns.
    void Shutdown();

    // Sends the slew and waits for the mount (the GoTo and polar procedures start here).
    bool BeginSlew(TSolveMode mode, double raDate, double decDate);
    // The same wait without a slew: it ends after the minimum once the mount is not slewing.
    bool BeginWait(TSolveMode mode);

    // What the procedures (GoTo and centring, polar alignment) use of the machine.
    void FinishProcedure(const std::string& text) { Finish(text); }
    // A procedure that starts without a slew takes the machine here, then waits for a frame.
    void EnterMode(TSolveMode mode) { mode_ = mode; }
    void LogLine(const std::string& text) { Log(text); }
    void ShowStatus(const std::string& text) { SetStatus(text); }
    bool CheckAstapProgram(bool showMessage) { return CheckAstap(showMessage); }
    ISolveMount* Mount() const { return mount_; }
    TSimClock& Clock() const { return clock_; }
    // The mount position (of the date) read when the last solved frame was taken; false when
    // none was readable then.
    bool MountAtFrame(double& ra, double& dec) const;
    bool MountTrackingAtFrame() const { return mountTracking_; }
    // Waits for the next frame begun `settleMs` from now.
    void WaitForNextFrame(int64_t settleMs) { WaitForFrame(settleMs); }
    void PrecessToDate(double& ra, double& dec) const;
    void PrecessToJ2000(double& ra, double& dec) const;

    bool HasSolution() const { return hasSolution_; }
    const TSolveResult& Solution() const { return solution_; }
    int32_t SolveCount() const { return solveCount_; }
    platform::TDateTime SolveTime() const { return solveTime_; }

private:
    void UpdateControls();
    bool CheckAstap(bool showMessage);
    void SolveNextFrame(bool showMessage);
    TSolveParams FillSolveParams(int32_t timeoutSec) const;
    void WaitForFrame(int64_t settleMs);
    bool PassesFrameRule(const TQVFrame& frame) const;
    void StartFrameSolve(const TQVFrame& frame);
    void HandleSolveResult();
    void ShowSolution();
    void Finish(const std::string& text);
    void Log(const std::string& text);
    void SetStatus(const std::string& text) { readout_.Status = text; }

    ISolveMount* mount_;
    TSimClock& clock_;
    TSolveReadout readout_;
    TSolveMode mode_ = TSolveMode::smIdle;
    TSolveStep step_ = TSolveStep::ssIdle;
    std::unique_ptr<TSolveJob> job_;
    int64_t frameNotBefore_ = 0;
    int64_t slewStart_ = 0;
    int64_t stepStart_ = 0;
    TSolveResult solution_;
    bool hasSolution_ = false;
    bool solutionFromFile_ = false;
    int32_t solveCount_ = 0;
    platform::TDateTime solveTime_ = 0;
    bool mountValid_ = false;
    double mountRA_ = 0;
    double mountDec_ = 0;
    bool mountTracking_ = false;
    int32_t heightDivisor_ = 1;
    bool blocking_ = false;
    bool closing_ = false;
    // Cleared by the destructor, so that a blocking wait whose pump destroyed the panel returns
    // without touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace capture
