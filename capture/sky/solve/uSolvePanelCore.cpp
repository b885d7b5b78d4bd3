/*
 * Runs plate solves for the panel as a state machine that never waits for ASTAP, except in the
 * blocking stack solve. mode_ tells on whose behalf it works and step_ what it waits for: the
 * mount, a frame or the solver. Tick watches the mount and the job, SolveFrame brings in camera
 * frames, and StartFrameSolve starts a TSolveJob whose result HandleSolveResult takes up. Single
 * solves end in Finish, which returns to idle; longer procedures get the result through callbacks
 * and decide the next step. Mount readings are kept in coordinates of the date, solutions in
 * J2000, so they are precessed before they are compared.
 */
#include "capture/sky/solve/uSolvePanelCore.h"

#include "capture/devices/uFitsReader.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uTxtSolve.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

const char* const kSection = "Solve";
const char* const kDash = "\u2013";
constexpr int64_t kSlewLimitMs = 300000;
// A mount may need a moment before it reports a slew it was just told to make, so "not slewing" is
// not believed earlier than this.
constexpr int64_t kSlewMinimumMs = 1500;
constexpr int32_t kFrameTimeoutSec = 120;
constexpr int32_t kFileTimeoutSec = 300;

// A missing or unreadable number gives the default, never a half-parsed value.
double ReadNumber(const platform::TMemIniFile& ini, const char* key, double def)
{
    double v = def;
    return platform::TryStrToFloat(platform::Trim(ini.ReadString(kSection, key, "")), v) ? v : def;
}

void WriteNumber(platform::TMemIniFile& ini, const char* key, double value)
{
    ini.WriteString(kSection, key, platform::FloatToStr(value));
}

bool IsFitsName(const std::string& name)
{
    const std::string ext = platform::ExtractFileExt(name);
    return platform::SameText(ext, ".fits") || platform::SameText(ext, ".fit") || platform::SameText(ext, ".fts");
}

// Only the plus has to be added; a negative number brings its own minus when formatted.
std::string Sign(double v)
{
    return v >= 0 ? "+" : "";
}

} // namespace

TSolvePanelCore::TSolvePanelCore(ISolveMount* mount, TSimClock& clock) : mount_(mount), clock_(clock)
{
    readout_.Status = utxtsolve::rsready.Text;
    Settings.Astap = FindAstapProgram();
    AstapPathChange(Settings.Astap);
    UpdateControls();
}

TSolvePanelCore::~TSolvePanelCore()
{
    *alive_ = false;
    job_.reset(); // stops ASTAP
}

// ---------------------------------------------------------------------------------------------
// Settings and options

void TSolvePanelCore::LoadSettings(const platform::TMemIniFile& ini)
{
    TSolveSettings d; // the defaults
    TSolveSettings& s = Settings;
    // A stored path counts only while the file still exists; otherwise the program found by the
    // constructor stays in use.
    const std::string astap = ini.ReadString(kSection, "Astap", "");
    if (!astap.empty() && platform::FileExists(astap))
        s.Astap = astap;
    // Out-of-range values from a hand-edited file are pulled to the nearest limit. A field of 0
    // stays allowed and means "work it out from the optics".
    s.FOV = std::clamp(ReadNumber(ini, "FOV", d.FOV), 0.0, 30.0);
    s.Radius = std::clamp(ReadNumber(ini, "Radius", d.Radius), 1.0, 180.0);
    s.Downsample = std::clamp(ini.ReadInteger(kSection, "Downsample", d.Downsample), 0, 4);
    s.Settle = std::clamp(ReadNumber(ini, "Settle", d.Settle), 0.0, 60.0);
    s.CenterTolerance = ReadNumber(ini, "CenterTolerance", d.CenterTolerance);
    s.CenterIterations = ini.ReadInteger(kSection, "CenterIterations", d.CenterIterations);
    s.TargetRA = ini.ReadString(kSection, "TargetRA", "");
    s.TargetDec = ini.ReadString(kSection, "TargetDec", "");
    s.PolarStep = ReadNumber(ini, "PolarStep", d.PolarStep);
    s.PolarDirection = std::clamp(ini.ReadInteger(kSection, "PolarDirection", d.PolarDirection), 0, 2);
    s.PolarStart = std::clamp(ini.ReadInteger(kSection, "PolarStart", d.PolarStart), 0, 4);
    s.PolarArrow = ini.ReadBool(kSection, "PolarArrow", d.PolarArrow);
    s.Outline = ini.ReadBool(kSection, "Outline", d.Outline);
    s.PolarRefraction = ini.ReadBool(kSection, "PolarRefraction", d.PolarRefraction);
    s.PolarManualRA = ini.ReadBool(kSection, "PolarManualRA", d.PolarManualRA);
    s.SiteLat = ReadNumber(ini, "SiteLat", d.SiteLat);
    s.SiteLon = ReadNumber(ini, "SiteLon", d.SiteLon);
    // Also run when the path did not change, so that the catalogue path is derived from the
    // setting in force.
    AstapPathChange(s.Astap);
    UpdateControls();
}

void TSolvePanelCore::SaveSettings(platform::TMemIniFile& ini) const
{
    const TSolveSettings& s = Settings;
    ini.WriteString(kSection, "Astap", AstapPath());
    WriteNumber(ini, "FOV", s.FOV);
    WriteNumber(ini, "Radius", s.Radius);
    ini.WriteInteger(kSection, "Downsample", s.Downsample);
    WriteNumber(ini, "Settle", s.Settle);
    WriteNumber(ini, "CenterTolerance", s.CenterTolerance);
    ini.WriteInteger(kSection, "CenterIterations", s.CenterIterations);
    ini.WriteString(kSection, "TargetRA", s.TargetRA);
    ini.WriteString(kSection, "TargetDec", s.TargetDec);
    WriteNumber(ini, "PolarStep", s.PolarStep);
    ini.WriteInteger(kSection, "PolarDirection", s.PolarDirection);
    ini.WriteInteger(kSection, "PolarStart", s.PolarStart);
    ini.WriteBool(kSection, "PolarArrow", s.PolarArrow);
    ini.WriteBool(kSection, "Outline", s.Outline);
    ini.WriteBool(kSection, "PolarRefraction", s.PolarRefraction);
    ini.WriteBool(kSection, "PolarManualRA", s.PolarManualRA);
    WriteNumber(ini, "SiteLat", s.SiteLat);
    WriteNumber(ini, "SiteLon", s.SiteLon);
}

// The star and object catalogue is looked for relative to the program, so the path must be changed
// through here; writing Settings.Astap alone would leave the catalogue path behind.
void TSolvePanelCore::AstapPathChange(const std::string& path)
{
    Settings.Astap = path;
    ObjectCatalogPath = CatalogFileFromAstap(platform::Trim(path));
}

void TSolvePanelCore::GetSolverOptions(std::string& path, double& fieldDeg, double& radiusDeg) const
{
    path = AstapPath();
    fieldDeg = Settings.FOV;
    radiusDeg = Settings.Radius;
}

// Applies the same limits as LoadSettings, so both ways in leave the same valid ranges.
void TSolvePanelCore::SetSolverOptions(const std::string& path, double fieldDeg, double radiusDeg)
{
    AstapPathChange(platform::Trim(path));
    Settings.FOV = std::clamp(fieldDeg, 0.0, 30.0);
    Settings.Radius = std::clamp(radiusDeg, 1.0, 180.0);
}

std::string TSolvePanelCore::AstapPath() const
{
    return platform::Trim(Settings.Astap);
}

void TSolvePanelCore::GetSolveParams(TSolveParams& params) const
{
    params = FillSolveParams(kFrameTimeoutSec);
}

// Both values stay 0 when nobody supplies the optics, which callers treat as unknown.
void TSolvePanelCore::GetOptics(double& pixelUm, double& focalMm) const
{
    pixelUm = 0;
    focalMm = 0;
    if (OnGetOptics)
        OnGetOptics(pixelUm, focalMm);
}

// Fills in only what the settings know. The position hint stays off; StartFrameSolve adds it when
// the mount gives a usable reading.
TSolveParams TSolvePanelCore::FillSolveParams(int32_t timeoutSec) const
{
    TSolveParams p;
    p.AstapPath = AstapPath();
    p.FieldDeg = Settings.FOV;
    p.RadiusDeg = Settings.Radius;
    p.Downsample = Settings.Downsample;
    p.TimeoutSec = timeoutSec;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Controls

void TSolvePanelCore::UpdateControls()
{
    const bool idle = mode_ == TSolveMode::smIdle;
    const bool connected = mount_ && mount_->IsConnected();
    // Capabilities are asked for only while connected; otherwise the default set stands in.
    const TMountCaps caps = connected ? mount_->GetMountCaps() : TMountCaps{};
    readout_.SolveFrameEnabled = idle;
    readout_.SolveFileEnabled = idle;
    readout_.AbortEnabled = !idle;
    // A solution from a file says nothing about where the mount points now, so it must not offer a
    // sync.
    readout_.SyncEnabled = idle && hasSolution_ && !solutionFromFile_ && connected && caps.CanSync;
    if (OnGetOptics)
    {
        double pixel = 0, focal = 0;
        OnGetOptics(pixel, focal);
        if (pixel > 0 && focal > 0)
            readout_.FieldInfo = platform::Format(utxtsolve::rspixel2fmfocallength0fmm2fpxbin1.Text,
                                                  {pixel, focal, PixelScaleArcsec(pixel, focal)});
        else if (focal > 0)
            readout_.FieldInfo = utxtsolve::rscamerapixelsizeunknownenterthefi.Text;
        else
            readout_.FieldInfo = utxtsolve::rsenterthefocallengthcaptureprevie.Text;
    }
}

// Checks only that the file exists, not that it runs. Automatic solves pass false, so a missing
// program does not raise a warning for every frame.
bool TSolvePanelCore::CheckAstap(bool showMessage)
{
    const std::string path = AstapPath();
    if (!path.empty() && platform::FileExists(path))
        return true;
    if (showMessage && OnWarning)
        OnWarning(utxtsolve::rsastrometry.Text, utxtsolve::rsastapprogramnotfoundenterthepath.Text);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Live, file and stack solves

void TSolvePanelCore::StartLiveSolve()
{
    SolveNextFrame(true);
}

void TSolvePanelCore::AutoSolveNext()
{
    SolveNextFrame(false);
}

void TSolvePanelCore::SolveNextFrame(bool showMessage)
{
    if (mode_ != TSolveMode::smIdle || !CheckAstap(showMessage))
        return;
    // Mode and status come before WaitForFrame because that call can end in Finish when the camera
    // is not ready; set afterwards, they would overwrite the idle state and its message.
    mode_ = TSolveMode::smSingle;
    SetStatus(utxtsolve::rswaitingforaframe.Text);
    WaitForFrame(0);
    UpdateControls();
}

void TSolvePanelCore::WaitForFrame(int64_t settleMs)
{
    const int64_t now = int64_t(clock_.TickMs());
    // Frames must begin their exposure after this moment, so one exposed while the mount was still
    // moving or settling is not solved.
    frameNotBefore_ = now + std::max<int64_t>(settleMs, 0);
    stepStart_ = now;
    step_ = TSolveStep::ssWaitFrame;
    // The step is already set here, so Finish can take it back to idle.
    if (OnCameraReady && !OnCameraReady())
        Finish(utxtsolve::rscameraisnotconnected.Text);
}

bool TSolvePanelCore::PassesFrameRule(const TQVFrame& frame) const
{
    if (frame.StartTick != 0)
        return int64_t(frame.StartTick) >= frameNotBefore_;
    // A driver that gives no start tick: wait until a whole exposure begun after the limit can
    // have ended.
    const int64_t exposureMs = platform::Round(frame.Exposure * 1000);
    // Example: with a limit of 10000 ms and a 5 s exposure, frames are accepted from tick 15300
    // on; the last 300 ms allow for delivery.
    return int64_t(clock_.TickMs()) >= frameNotBefore_ + exposureMs + 300;
}

void TSolvePanelCore::SolveFrame(const TQVFrame& frame)
{
    // Callers may offer every frame: outside the waiting step it is ignored, and the first one
    // accepted moves the step on to solving.
    if (step_ != TSolveStep::ssWaitFrame || frame.Width <= 0 || !PassesFrameRule(frame))
        return;
    StartFrameSolve(frame);
}

void TSolvePanelCore::StartFrameSolve(const TQVFrame& frame)
{
    double pixel = 0, focal = 0;
    GetOptics(pixel, focal);
    TSolveParams p = FillSolveParams(kFrameTimeoutSec);
    // A field entered by the user wins over the computed one. Binning enlarges the pixel, and the
    // divisor undoes an enlarged stack: 6000 rows with divisor 2 count as 3000.
    if (!(p.FieldDeg > 0))
        p.FieldDeg = FieldSizeDeg(frame.Height / std::max(1, heightDivisor_), pixel * frame.BinY, focal);

    TMountStatus status;
    // A mount that cannot tell its position reports no numbers: such a position is not valid.
    mountValid_ = mount_ && mount_->GetMountStatus(status) && !status.Slewing && std::isfinite(status.RightAscension) &&
                  std::isfinite(status.Declination);
    mountTracking_ = false;
    if (mountValid_)
    {
        // The raw reading is kept for MountAtFrame and ShowSolution; only the copies below are
        // precessed, because the solver's hint is in J2000.
        mountRA_ = status.RightAscension;
        mountDec_ = status.Declination;
        mountTracking_ = status.Tracking;
        double ra = mountRA_, dec = mountDec_;
        PrecessToJ2000(ra, dec);
        p.HasPosition = true;
        p.RA = ra;
        p.Dec = dec;
    }
    // The middle of the exposure, counted in days: a 60 s frame adds 30 / 86400, about 0.00035. A
    // DateObs below 1 counts as not given, and the current time is used.
    solveTime_ = frame.DateObs >= 1 ? frame.DateObs + frame.Exposure / 2 / 86400 : clock_.UtcNow();

    std::string file, base;
    try
    {
        // Fixed names suffice because one job runs at a time. A failure to create the folder or
        // write the file ends the whole procedure, not just this frame.
        const std::string folder = SolveTempFolder();
        file = folder + "solve.fits";
        base = folder + "solve";
        SaveSolveFits(file, frame, mountValid_, pixel, focal, mountRA_, mountDec_);
    }
    catch (const std::exception& e)
    {
        Finish(utxtsolve::rscannotsavetheframeforsolving.Text + e.what());
        return;
    }
    // Cleared before the job starts, since ShowSolution uses the flag to decide whether the mount
    // offset means anything.
    solutionFromFile_ = false;
    if (OnFrameForSolve)
        OnFrameForSolve(frame);
    job_ = std::make_unique<TSolveJob>(p, file, base, frame.Width, frame.Height, false);
    step_ = TSolveStep::ssSolving;
    stepStart_ = int64_t(clock_.TickMs());
    if (p.FieldDeg > 0)
        SetStatus(platform::Format(utxtsolve::rssolvingframedxdfield2f.Text, {frame.Width, frame.Height, p.FieldDeg}));
    else
        SetStatus(platform::Format(utxtsolve::rssolvingframedxdunknownfieldslow.Text, {frame.Width, frame.Height}));
}

void TSolvePanelCore::SolveFileClick()
{
    if (mode_ != TSolveMode::smIdle || !CheckAstap(true) || !OnChooseFile)
        return;
    const std::string file = OnChooseFile(utxtsolve::rssolveframe.Text, utxtsolve::rssolvefilefilter.Text);
    // The mode is checked again because the chooser may let other events run, and a solve may have
    // begun in the meantime.
    if (file.empty() || mode_ != TSolveMode::smIdle)
        return;
    // A size of 0 means unknown and is allowed. Other formats, and FITS files that cannot be read
    // here, are still handed to ASTAP; ShowSolution then leaves out the field size.
    int32_t width = 0, height = 0;
    if (IsFitsName(file))
    {
        try
        {
            TQVFrame frame;
            LoadImageFrame(file, frame);
            width = frame.Width;
            height = frame.Height;
        }
        catch (const std::exception& e)
        {
            Log(utxtsolve::rsthefilecannotberead.Text + e.what());
        }
    }
    const TSolveParams p = FillSolveParams(kFileTimeoutSec);
    std::string base;
    try
    {
        base = SolveTempFolder() + "solvefile";
    }
    catch (const std::exception& e)
    {
        Finish(e.what());
        return;
    }
    mode_ = TSolveMode::smSingle;
    solutionFromFile_ = true;
    // Forgets the last frame's mount reading, so that MountAtFrame does not pair it with this
    // file's solution.
    mountValid_ = false;
    solveTime_ = clock_.UtcNow();
    job_ = std::make_unique<TSolveJob>(p, file, base, width, height, false);
    step_ = TSolveStep::ssSolving;
    stepStart_ = int64_t(clock_.TickMs());
    SetStatus(platform::Format(utxtsolve::rssolvings.Text, {platform::ExtractFileName(file)}));
    Log(utxtsolve::rssolvingfile.Text + file);
    UpdateControls();
}

void TSolvePanelCore::SolveStack(const TQVFrame& image, int32_t heightDivisor)
{
    if (mode_ != TSolveMode::smIdle || image.Width <= 0 || !CheckAstap(true))
        return;
    mode_ = TSolveMode::smSingle;
    SetStatus(utxtsolve::rssolvingstack.Text);
    // The stack is in hand: no camera is needed and the image is taken at once, whatever its
    // exposure start says.
    const int64_t now = int64_t(clock_.TickMs());
    frameNotBefore_ = 0;
    stepStart_ = now;
    step_ = TSolveStep::ssWaitFrame;
    // The divisor is a field only to reach StartFrameSolve. It is set back to 1 right after the
    // call, or later camera frames would be given too small a field.
    heightDivisor_ = std::max(1, heightDivisor);
    StartFrameSolve(image);
    heightDivisor_ = 1;
    UpdateControls();
}

bool TSolvePanelCore::SolveStackBlocking(const TQVFrame& image, int32_t heightDivisor, TSolveResult& result)
{
    result = TSolveResult{};
    if (mode_ != TSolveMode::smIdle || blocking_ || closing_)
        return false;
    // hasSolution_ serves as the success flag of this wait: it is cleared here and set again only
    // by a successful solve. The old solution is saved so that a failure can restore it.
    const TSolveResult previous = solution_;
    const bool hadSolution = hasSolution_;
    hasSolution_ = false;
    blocking_ = true;
    SolveStack(image, heightDivisor);
    // A copy of the shared flag outlives this object. The pump may destroy the panel, after which
    // no member may be touched, so the flag is tested first in the loop and again after each
    // round.
    const std::shared_ptr<bool> alive = alive_;
    while (*alive && mode_ != TSolveMode::smIdle && !closing_)
    {
        // With a pump set, something it dispatches must call Tick, since nothing else here moves
        // the solve on. When SolveStack refused to start, the mode is still idle and the loop is
        // skipped.
        if (OnPumpMessages)
            OnPumpMessages();
        else
            Tick();
        if (!*alive)
            return false; // the panel went while we waited
    }
    blocking_ = false;
    if (hasSolution_)
    {
        result = solution_;
        return true;
    }
    // Labels cached for the old solution stay valid, because a failed solve does not raise
    // solveCount_.
    solution_ = previous;
    hasSolution_ = hadSolution;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The state machine

bool TSolvePanelCore::BeginSlew(TSolveMode mode, double raDate, double decDate)
{
    // Expects coordinates of the date. The state changes only after the mount accepted the slew,
    // so a refusal leaves everything as it was.
    if (!mount_ || !mount_->IsConnected() || !mount_->SlewTo(raDate, decDate))
        return false;
    mode_ = mode;
    step_ = TSolveStep::ssWaitSlew;
    slewStart_ = stepStart_ = int64_t(clock_.TickMs());
    UpdateControls();
    return true;
}

// Like BeginSlew, but for a movement not commanded here; Tick then waits for the mount to stop in
// the same way.
bool TSolvePanelCore::BeginWait(TSolveMode mode)
{
    if (!mount_ || !mount_->IsConnected())
        return false;
    mode_ = mode;
    step_ = TSolveStep::ssWaitSlew;
    slewStart_ = stepStart_ = int64_t(clock_.TickMs());
    UpdateControls();
    return true;
}

// The numbers are filled in even when the result is false; they are usable only when it is true.
bool TSolvePanelCore::MountAtFrame(double& ra, double& dec) const
{
    ra = mountRA_;
    dec = mountDec_;
    return mountValid_;
}

void TSolvePanelCore::Tick()
{
    UpdateControls();
    const int64_t now = int64_t(clock_.TickMs());
    switch (step_)
    {
    case TSolveStep::ssWaitSlew:
    {
        const int64_t elapsed = now - slewStart_;
        TMountStatus status;
        // An unreadable status on a connected mount is tolerated until the slew limit; a lost
        // connection ends the wait at once.
        if (!mount_ || !mount_->GetMountStatus(status))
        {
            if (!mount_ || !mount_->IsConnected())
                Finish(utxtsolve::rsmountdisconnected.Text);
            // A mount whose status stays unreadable still ends the wait at the slew limit.
            else if (elapsed > kSlewLimitMs)
                Finish(utxtsolve::rsmountdidnotarrivetimeout.Text);
            return;
        }
        // The time limit is tested first, so a mount that reports slewing forever still ends after
        // 300 s. At 800 ms the wait goes on even when the mount says it stands still; from 1500 ms
        // its word counts, and the settle time begins.
        if (elapsed > kSlewLimitMs)
            Finish(utxtsolve::rsmountdidnotarrivetimeout.Text);
        else if (elapsed < kSlewMinimumMs || status.Slewing)
            SetStatus(platform::Format(utxtsolve::rsmountslewing0fs.Text, {double(elapsed) / 1000}));
        else
            WaitForFrame(platform::Round(Settings.Settle * 1000));
        break;
    }
    case TSolveStep::ssWaitFrame:
        // Only shows the waiting time. SolveFrame leaves this step when a fitting frame arrives,
        // or Abort does; there is no time limit.
        SetStatus(platform::Format(utxtsolve::rswaitingforaframe0fs.Text, {double(now - stepStart_) / 1000}));
        break;
    case TSolveStep::ssSolving:
        // The job's result and output may be read only once Finished() is true, so nothing else of
        // it is touched before.
        if (job_ && job_->Finished())
            HandleSolveResult();
        else
            SetStatus(platform::Format(utxtsolve::rssolving0fs.Text, {double(now - stepStart_) / 1000}));
        break;
    case TSolveStep::ssIdle:
        break;
    }
}

void TSolvePanelCore::HandleSolveResult()
{
    // A copy, because the job that owns the result is destroyed before the result is used.
    const TSolveResult result = job_->Result();
    if (!result.Solved)
    {
        // ASTAP tends to say why it failed at the end, so the last three lines are logged: of 10
        // lines, those with index 7 to 9.
        const auto& lines = job_->Output();
        for (size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
            if (const std::string line = platform::Trim(lines[i]); !line.empty())
                Log("  ASTAP: " + line);
    }
    // The job goes before any callback runs, since a callback may start the next slew or solve.
    job_.reset();
    if (result.Solved)
    {
        solution_ = result;
        hasSolution_ = true;
        ++solveCount_;
        ShowSolution();
        // A procedure that takes the result must move the state on or finish; otherwise the step
        // stays at solving with no job left. On failure OnProcedureNotSolved returns true when it
        // has taken over; false, or no handler, ends the procedure with the solver's message.
        if (mode_ != TSolveMode::smSingle && OnProcedureSolved)
            OnProcedureSolved(result);
        else
            Finish(platform::Format(utxtsolve::rssolvedin1fsss.Text,
                                    {result.Seconds, FormatRA(result.RA), FormatDec(result.Dec)}));
    }
    else if (mode_ == TSolveMode::smSingle || !OnProcedureNotSolved || !OnProcedureNotSolved(result))
        Finish(platform::Format(utxtsolve::rsnotsolveds1fs.Text, {result.Message, result.Seconds}));
    UpdateControls();
}

void TSolvePanelCore::ShowSolution()
{
    const TSolveResult& s = solution_;
    readout_.CenterJ2000 = FormatRA(s.RA) + "  " + FormatDec(s.Dec);
    // Precessed to the date because the mount reading compared below is in those coordinates.
    double ra = s.RA, dec = s.Dec;
    PrecessToDate(ra, dec);
    readout_.CenterJNow = FormatRA(ra) + "  " + FormatDec(dec);
    if (s.Width == 0 || s.Height == 0)
        readout_.ScaleField = platform::Format("%.2f\u2033/px", {s.ScaleArcsec});
    else
        readout_.ScaleField =
            platform::Format("%.2f\u2033/px, %.2f\u00b0 \u00d7 %.2f\u00b0",
                             {s.ScaleArcsec, s.Width * s.ScaleArcsec / 3600, s.Height * s.ScaleArcsec / 3600});
    // Rounds to the tenth shown before wrapping: 359.96 becomes 360.0 and then 0.0, where wrapping
    // first would print 360.0.
    double rotation = double(platform::Round(s.RotationDeg * 10)) / 10;
    rotation -= 360 * std::trunc(rotation / 360);
    const std::string mirrored = s.Mirrored ? utxtsolve::rsmirrored.Text : std::string();
    readout_.Rotation = platform::Format("%.1f\u00b0%s", {rotation, mirrored});

    if (!mountValid_ || solutionFromFile_)
        readout_.MountOffBy = kDash;
    else
    {
        const double total = AngularSeparationDeg(mountRA_, mountDec_, ra, dec) * 60;
        // Wraps the RA difference to the short way round and scales it to true arcminutes. Mount
        // 0.1 h against solved 23.9 h gives -23.8, wrapped to 0.2 h, or 180 arcminutes, which at
        // Dec 60 is 90 on the sky.
        const double dRA = (NormHours(mountRA_ - ra + 12) - 12) * 15 * 60 * std::cos(dec * kDegToRad);
        const double dDec = (mountDec_ - dec) * 60;
        readout_.MountOffBy =
            platform::Format("%s (RA %s%.1f\u2032, Dec %s%.1f\u2032)",
                             {platform::Format("%.1f\u2032", {total}), Sign(dRA), dRA, Sign(dDec), dDec});
    }
    std::string line = platform::Format(utxtsolve::rssolvedlogline.Text, {s.Seconds, FormatRA(s.RA), FormatDec(s.Dec),
                                                                          s.ScaleArcsec, rotation, mirrored});
    // The dash doubles as the mark for "no offset known", so the log line leaves that part out.
    if (readout_.MountOffBy != kDash)
        line += utxtsolve::rsmountoffby.Text + readout_.MountOffBy;
    Log(line);
}

void TSolvePanelCore::SyncMountClick()
{
    // Repeats conditions behind the button's enabled state, as the mount may have gone since the
    // controls were last updated.
    if (!hasSolution_ || solutionFromFile_ || !mount_ || !mount_->IsConnected())
        return;
    // The mount is synced in coordinates of the date, the same kind it reports, not in the
    // solution's J2000.
    double ra = solution_.RA, dec = solution_.Dec;
    PrecessToDate(ra, dec);
    mount_->SyncTo(ra, dec);
    Log(platform::Format(utxtsolve::rsmountsynctossjnow.Text, {FormatRA(ra), FormatDec(dec)}));
    SetStatus(utxtsolve::rsmountsynchronized.Text);
}

void TSolvePanelCore::Abort(const std::string& reason)
{
    // Does nothing while idle, so calling it twice neither logs again nor replaces the last
    // status.
    if (mode_ == TSolveMode::smIdle)
        return;
    job_.reset(); // kills ASTAP
    // Only a slew being waited for is stopped; in the other steps the mount is left alone.
    if (step_ == TSolveStep::ssWaitSlew && mount_ && mount_->IsConnected())
        mount_->Command(TMountCommand::dcAbort);
    Finish(platform::Format(utxtsolve::rsinterrupteds.Text, {reason}));
}

void TSolvePanelCore::Shutdown()
{
    // Set before aborting, so that a waiting SolveStackBlocking leaves its loop and no new
    // blocking solve can start.
    closing_ = true;
    Abort(utxtsolve::rswindowclosed.Text);
}

void TSolvePanelCore::Finish(const std::string& text)
{
    // Goes idle before the controls are updated, because UpdateControls derives the buttons from
    // mode_. It does not touch job_; a caller with a running job has to drop it first.
    mode_ = TSolveMode::smIdle;
    step_ = TSolveStep::ssIdle;
    SetStatus(text);
    Log(text);
    UpdateControls();
}

void TSolvePanelCore::Log(const std::string& text)
{
    if (!OnLog)
        return;
    const std::vector<std::string> lines = {platform::FormatDateTime("hh:nn:ss", platform::Now()) +
                                            " Astrometry: " + text};
    OnLog(lines);
}

// The date is the clock's current time, not the time of the exposure. Both this and its inverse
// below change hours and degrees in place, so callers pass copies when they still need the
// originals.
void TSolvePanelCore::PrecessToDate(double& ra, double& dec) const
{
    Precess(ra, dec, kJ2000, JulianDateFromDateTime(clock_.UtcNow()));
}

void TSolvePanelCore::PrecessToJ2000(double& ra, double& dec) const
{
    Precess(ra, dec, JulianDateFromDateTime(clock_.UtcNow()), kJ2000);
}

} // namespace capture
