/*
 * Runs a capture plan as a state machine that is driven from outside by repeated Tick calls and
 * does its work through the host interface. Start checks and copies the sequence, resets the run's
 * state and enters the first phase; after that a tick looks at the current phase, acts if its wait
 * is over, and returns. Handlers of finished phases lead back to the prepare phase, where
 * NextAction picks a block and starts the next thing still needed before a frame. Flags such as
 * filterSet_, cameraSet_ and afPending_ carry between ticks what is done and what is due. Frames
 * come back through sink_, which is registered with the host from Start until CloseCaptures.
 */
#include "capture/sequencer/uSeqEngine.h"

#include "capture/sequencer/uSeqEngineText.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace capture
{

using namespace seqengine;

TSeqEngine::TSeqEngine(TSeqHost& host) : host_(host)
{
    StatusText = "Sequence not running.";
    // The generator is held by a shared pointer so that the lambda can stay const and copies of
    // Uniform draw from one stream instead of repeating the same numbers.
    auto rng = std::make_shared<std::mt19937_64>(std::random_device{}());
    Uniform = [rng] { return std::uniform_real_distribution<double>(0, 1)(*rng); };
}

// The host has to outlive the engine: Stop calls it, and through CloseCaptures takes sink_ off its
// list before that member is destroyed.
TSeqEngine::~TSeqEngine()
{
    if (IsActive())
        Stop("shutdown");
}

// Paused and waiting for confirmation count as active: Start is refused in both, and Stop still
// has sessions to close.
bool TSeqEngine::IsActive() const
{
    return State == TSeqState::ssRunning || State == TSeqState::ssPaused || State == TSeqState::ssWaitUser;
}

// Gives -1 when there is no current step. The upper bound matters because PickBlock sets
// BlockIndex to the plan's size once no block is left.
int32_t TSeqEngine::CurrentStepIndex() const
{
    if (!IsActive() || BlockIndex < 0 || BlockIndex >= static_cast<int32_t>(plan_.size()))
        return -1;
    return plan_[BlockIndex].StepIndex;
}

int32_t TSeqEngine::CurrentSetNo() const
{
    if (!IsActive() || BlockIndex < 0 || BlockIndex >= static_cast<int32_t>(plan_.size()))
        return 0;
    return plan_[BlockIndex].SetNo;
}

std::string TSeqEngine::CurrentTargetName() const
{
    if (!IsActive() || TargetIndex < 0 || TargetIndex >= static_cast<int32_t>(seq_.Targets.size()))
        return {};
    return TargetDisplayName(seq_.Targets[TargetIndex]);
}

// Unlike its neighbours this does not ask IsActive, so after a Stop it still gives the frame count
// of the block that was current.
int32_t TSeqEngine::CurrentBlockFrames() const
{
    if (BlockIndex < 0 || BlockIndex >= static_cast<int32_t>(plan_.size()))
        return 0;
    return plan_[BlockIndex].Frames;
}

// Phase changes go through here so that the phase clock starts again; the minimum waits and time
// limits in the handlers are measured from this tick.
void TSeqEngine::SetPhase(TSeqPhase p)
{
    Phase = p;
    phaseStartTick_ = host_.TickCount();
}

// For texts that belong in the log as well. Texts that change from tick to tick, such as
// temperatures, are written to StatusText directly, so they do not fill the log.
void TSeqEngine::SetStatus(const std::string& text)
{
    StatusText = text;
    host_.Log(text);
}

// Phase is left as it is, because Resume decides by it how to go on. A caller that wants a
// different way back sets the phase before calling this, as GuideSettlePhase does.
void TSeqEngine::PauseWithError(const std::string& text)
{
    LastError = text;
    sink_.Disarm();
    // The engine sets -1 when it gives up the camera (pause, stop, confirmation, centering,
    // autofocus), 0 between its own frames and 1 to request a frame.
    host_.SetFrameCount(-1);
    State = TSeqState::ssPaused;
    StatusText = "Paused: " + text;
    host_.Log("ERROR: " + text + " – sequence paused (Resume / Stop)");
}

void TSeqEngine::ExposeFrame(bool testOnly, TCaptureSession* session, bool measureLevel, double exposure)
{
    const uint64_t t = host_.TickCount();
    // The sink is armed before the frame is requested, so a frame that comes back at once already
    // finds it ready.
    sink_.Arm(session, testOnly, t, measureLevel);
    frameRequestTick_ = t;
    host_.SetFrameCount(1);
    const double e = std::isfinite(exposure) ? std::max(exposure, 0.0) : 0.0;
    // The deadline is generous and grows with the exposure: for 10 s it is 3 * (10 + 62) + 120 =
    // 336 s after the request. An exposure that is not finite counts as 0 and gives 306 s.
    frameDeadline_ = t + RoundMs(3 * (e + 60 + 2) + 120);
}

// With automatic flats a found exposure comes first, then the one being tried while the current
// block's flat test runs, then the value entered in the step. NaN in flatExposure_ means none has
// been found.
double TSeqEngine::StepExposure(int32_t stepIndex) const
{
    const TSeqStep& step = seq_.Steps[stepIndex];
    if (step.FrameType == TSeqFrameType::sfFlat && seq_.Options.FlatAuto)
    {
        if (stepIndex < static_cast<int32_t>(flatExposure_.size()) && !std::isnan(flatExposure_[stepIndex]))
            return flatExposure_[stepIndex];
        if (Phase == TSeqPhase::spFlatTest && BlockIndex < static_cast<int32_t>(plan_.size()) &&
            plan_[BlockIndex].StepIndex == stepIndex)
            return flatExp_;
    }
    return step.Exposure;
}

// Blocks with the same step and target share one session slot, whatever their set. Target -1 takes
// the first row: with 3 steps, step 1 without a target is slot 1 and step 1 of target 0 is slot 1
// + 3 * 1 = 4. Start sizes captures_ to match.
int32_t TSeqEngine::CaptureIndex(const TSeqBlock& b) const
{
    return b.StepIndex + static_cast<int32_t>(seq_.Steps.size()) * (b.TargetIndex + 1);
}

// To be called whenever the mount gets a new centre position: the offsets and queued pulses are
// relative to the old one.
void TSeqEngine::ResetDither()
{
    framesSinceDither_ = 0;
    ditherOffsetRA_ = ditherOffsetDec_ = 0;
    ditherPulses_.clear();
    pulseIndex_ = 0;
}

void TSeqEngine::StopGuidingIfOn()
{
    // Guiding is stopped only when the options ask the sequence to guide; otherwise the guider is
    // left alone.
    if (seq_.Options.GuideOn && host_.IsGuiding())
        host_.StopGuiding();
}

void TSeqEngine::ApplyAuxExposure()
{
    if (seq_.Options.AuxExposure > 0)
        host_.ApplyCamera(-1, -1, 0, seq_.Options.AuxExposure);
    // Cleared even when no separate exposure is set, since centering or autofocus may change the
    // camera; NextAction then applies the step's own settings again.
    cameraSet_ = false;
}

// Not a pure query: it can store the first temperature reading, and it logs a change. NextAction
// therefore calls it last in its condition, with a focuser known to be connected.
bool TSeqEngine::AutofocusDue()
{
    const TSeqOptions& o = seq_.Options;
    if (afPending_)
        return true;
    if (o.AfEveryMin > 0 && host_.TickCount() - lastAfTick_ >= RoundMs(o.AfEveryMin * 60))
        return true;
    if (o.AfTempDelta > 0)
    {
        const double t = host_.FocuserTemperature();
        if (!std::isfinite(t))
            return false;
        // With no reading from the start of the run, the first finite one becomes the reference
        // and does not trigger a run by itself.
        if (std::isnan(lastAfTemp_))
        {
            lastAfTemp_ = t;
            return false;
        }
        // The comparison is with the temperature at the last autofocus, not with the previous
        // reading, so slow drift adds up: with a limit of 1.0 and a reference of 12.0, 11.4 does
        // nothing and 11.0 triggers.
        if (std::fabs(t - lastAfTemp_) >= o.AfTempDelta)
        {
            host_.Log(Fmt("Sequence: temperature changed by %.1f °C", t - lastAfTemp_));
            return true;
        }
    }
    return false;
}

// The index is not checked; callers pass one below the plan's size.
bool TSeqEngine::IsLightBlock(int32_t b) const
{
    return seq_.Steps[plan_[b].StepIndex].FrameType == TSeqFrameType::sfLight;
}

bool TSeqEngine::AnyLightLeft() const
{
    for (size_t b = 0; b < plan_.size(); ++b)
        if (!blockDone_[b] && IsLightBlock(static_cast<int32_t>(b)))
            return true;
    return false;
}

// Progress of the current block is kept in BlockFramesDone, that of the others in blockFrames_.
// Ask only for blocks that are not done: a finished current block has BlockFramesDone back at 0
// and would seem untouched.
int32_t TSeqEngine::RemainingFrames(int32_t b) const
{
    return plan_[b].Frames - (b == BlockIndex ? BlockFramesDone : blockFrames_[b]);
}

void TSeqEngine::MarkBlockDone(int32_t b)
{
    // Frames that will not be taken leave the total: a block of 20 with 5 done lowers it by 15.
    // Calling this twice for one block would subtract twice, so callers test blockDone_ first.
    FramesTotal -= std::max(0, RemainingFrames(b));
    blockDone_[b] = true;
}

void TSeqEngine::SkipLightBlocks()
{
    for (size_t b = 0; b < plan_.size(); ++b)
        if (!blockDone_[b] && IsLightBlock(static_cast<int32_t>(b)))
            MarkBlockDone(static_cast<int32_t>(b));
}

// Returns how many frames the engine had counted that the host reports as not written; the callers
// take them off FramesDone.
int32_t TSeqEngine::CloseCaptures()
{
    // The sink goes first so that no frame is delivered to a session that is being closed.
    host_.RemoveSink(&sink_);
    sink_.Disarm();
    int32_t lost = 0;
    const int32_t steps = static_cast<int32_t>(seq_.Steps.size());
    for (size_t k = 0; k < captures_.size(); ++k)
    {
        if (captures_[k] == nullptr)
            continue;
        const int32_t n = host_.StopCapture(captures_[k]);
        // Cleared so that the stopped session is not used again and a second pass skips the slot.
        captures_[k] = nullptr;
        // The remainder undoes CaptureIndex: with 3 steps, slot 4 belongs to step index 1, shown
        // as step 2.
        const TSeqStep& step = seq_.Steps[static_cast<int32_t>(k) % steps];
        host_.Log(Fmt("  step %d (%s %s): %d frames written", static_cast<int32_t>(k) % steps + 1,
                      SequenceStepTypeName(step.FrameType).c_str(), step.Filter.c_str(), n));
        if (n < captureFrames_[k])
        {
            host_.Log(Fmt("Sequence: %d frame(s) were not written (write error at the end) - not counted as done",
                          captureFrames_[k] - n));
            lost += captureFrames_[k] - n;
            captureFrames_[k] = n;
        }
    }
    return lost;
}

void TSeqEngine::Finish()
{
    host_.SetFrameCount(-1);
    StopGuidingIfOn();
    // The sessions are closed before the result is reported, because only closing them tells how
    // many frames were really written.
    const int32_t lost = CloseCaptures();
    FramesDone = std::max(0, FramesDone - lost);
    if (seq_.Options.ParkAtEnd && host_.MountConnected())
    {
        host_.Log("Sequence: parking the mount");
        host_.ParkMount();
    }
    if (seq_.Options.CoolerOffAtEnd && host_.HasCooler())
    {
        host_.Log("Sequence: turning off camera cooling");
        host_.SetCooling(false, 0);
    }
    State = TSeqState::ssDone;
    Phase = TSeqPhase::spNone;
    const double secs = startTick_ == 0 ? 0 : static_cast<double>(host_.TickCount() - startTick_) / 1000;
    SetStatus(Fmt("Sequence finished: %d frames in %s.", FramesDone, FormatDuration(secs).c_str()));
    // Written after the finish text, so the loss is what stays visible in StatusText; the log has
    // both.
    if (lost > 0)
        SetStatus(Fmt("Sequence: %d frame(s) were not written (write error at the end) - not counted as done", lost));
}

// ---------------------------------------------------------------- start

bool TSeqEngine::StartChecks(const TSequence& sequence, std::string& message)
{
    // This test has to come first: the checks below overwrite seq_, plan_ and the target
    // positions, which a running sequence is using. A later refusal leaves them changed, with the
    // state still not active.
    if (IsActive())
    {
        message = "Sequence is already running.";
        return false;
    }
    seq_.Assign(sequence);
    try
    {
        plan_ = seq_.BuildPlan();
    }
    catch (const ESequenceError& e)
    {
        // An empty plan makes the index tests in the accessors fail, so nothing is read from the
        // plan of an earlier run.
        plan_.clear();
        message = e.what();
        return false;
    }
    if (plan_.empty())
    {
        message = "Sequence has no frames (add a step with count > 0).";
        return false;
    }
    if (!host_.CheckCamera(message))
        return false;
    const TSeqOptions& o = seq_.Options;
    for (size_t i = 0; i < seq_.Steps.size(); ++i)
    {
        const TSeqStep& s = seq_.Steps[i];
        // Steps that are disabled or have no frames are not checked, so they may name a filter the
        // wheel lacks.
        if (!s.Enabled || s.Count < 1)
            continue;
        const int n = static_cast<int>(i) + 1;
        const std::string filter = Trimmed(s.Filter);
        // Written as a negated comparison so that NaN is refused too. Bias frames may have an
        // exposure of 0.
        if (!(s.Exposure > 0) && s.FrameType != TSeqFrameType::sfBias)
        {
            message = Fmt("Step %d: enter the exposure.", n);
            return false;
        }
        if (!filter.empty() && !host_.WheelConnected())
        {
            message = Fmt("Step %d requires filter \"%s\", but the filter wheel is not connected.", n, filter.c_str());
            return false;
        }
        if (!filter.empty() && host_.FilterIndex(filter) < 0)
        {
            message = Fmt("Step %d: filter \"%s\" is not in the filter wheel.", n, filter.c_str());
            return false;
        }
    }
    if (o.DitherEvery > 0 && o.DitherMode == TSeqDitherMode::dmPulse && host_.MountConnected() &&
        !host_.CanPulseGuide())
    {
        message = "Mount does not support pulse guiding – choose dithering via GoTo.";
        return false;
    }
    if (o.GuideOn && !host_.GuiderConnected())
    {
        message = "Guiding: PHD2 is not connected (Guiding sub-tab in the Devices panel).";
        return false;
    }
    TargetIndex = -1;
    // One entry per target, unusable ones included, so the index of a target in the sequence is
    // also its index here. A window limit of 0 means no limit.
    targetPos_.assign(seq_.Targets.size(), TSeqTargetPos{kNaN, kNaN, 0, 0});
    hasTargetList_ = false;
    int32_t firstTarget = -1;
    for (size_t j = 0; j < seq_.Targets.size(); ++j)
    {
        const TSeqTarget& t = seq_.Targets[j];
        if (!TargetIsUsable(t))
            continue;
        TSeqTargetPos& p = targetPos_[j];
        // Typed coordinates win over the name. They are taken as J2000 and precessed to the
        // present, while a catalog position is used as the host returns it.
        if (TargetHasCoordText(t))
        {
            if (!TargetCoordinates(t, p.RA, p.Dec))
            {
                message = Fmt("Target %d: invalid coordinates \"%s\", \"%s\" (e.g. 18 53 35 and +33 01 45).",
                              static_cast<int>(j) + 1, t.CoordRA.c_str(), t.CoordDec.c_str());
                return false;
            }
            PrecessJ2000ToNow(p.RA, p.Dec);
        }
        else if (!host_.ResolveObject(Trimmed(t.Name), p.RA, p.Dec))
        {
            message = "Target \"" + Trimmed(t.Name) + "\" was not found in the object catalog (or enter coordinates).";
            return false;
        }
        const double now = host_.NowLocal();
        if (t.FromOn)
            p.WinStart = UpcomingClockTime(now, t.From);
        // The end is looked up from the later of now and the window's start: with 22:00 to 02:00
        // and a start of the run at 20:00, the end is 02:00 after that 22:00.
        if (t.TillOn)
            p.WinEnd = NextClockTime(std::max(now, p.WinStart), t.Till);
        hasTargetList_ = true;
        if (firstTarget < 0)
            firstTarget = static_cast<int32_t>(j);
    }
    if (hasTargetList_ && !host_.MountConnected())
    {
        message = "Target list requires a connected mount.";
        return false;
    }
    // Cleared even when the horizon is switched off, since the visibility tests go by whether it
    // is empty and would otherwise use the one of an earlier run.
    horizon_.clear();
    if (o.HorizonOn)
    {
        std::string error;
        if (!ParseHorizon(o.Horizon, horizon_, error))
        {
            message = error;
            return false;
        }
        if (horizon_.empty())
        {
            message = "Horizon: enter at least one azimuth:altitude point, or disable the horizon.";
            return false;
        }
    }
    centerPending_ = false;
    // With a target list, SwitchTarget requests centering for a target when it becomes current, so
    // the single target of the options is not looked up.
    if (o.CenterAtStart && !hasTargetList_)
    {
        if (!host_.MountConnected())
        {
            message = "Centering at start requires a connected mount.";
            return false;
        }
        if (!host_.ResolveObject(Trimmed(o.Target), gotoRA_, gotoDec_))
        {
            message = "Target \"" + Trimmed(o.Target) +
                      "\" was not found in the object catalog (enter the object name, e.g. M57, or disable centering).";
            return false;
        }
        centerPending_ = true;
    }
    double lat = 0, lon = 0;
    if ((o.StartSunOn || o.StopSunOn || o.StartTgtOn || o.StopTgtOn || o.HorizonOn || hasTargetList_) &&
        !host_.SiteLocation(lat, lon))
    {
        message = "Conditions on Sun or target altitude, horizon and target list need the site location "
                  "(connect a mount that knows latitude and longitude).";
        return false;
    }
    // The position used for altitude conditions comes from the first usable target, else the
    // centering target, else the named object, else where the mount points now. NaN means unknown,
    // and TargetAltitude then reports no altitude, so conditions would pass unnoticed; that is why
    // a missing position is refused here.
    condRA_ = condDec_ = kNaN;
    if (hasTargetList_)
    {
        condRA_ = targetPos_[firstTarget].RA;
        condDec_ = targetPos_[firstTarget].Dec;
    }
    else if (o.StartTgtOn || o.StopTgtOn || o.HorizonOn)
    {
        double ra = 0, dec = 0;
        if (centerPending_)
        {
            condRA_ = gotoRA_;
            condDec_ = gotoDec_;
        }
        else if ((!Trimmed(o.Target).empty() && host_.ResolveObject(Trimmed(o.Target), ra, dec)) ||
                 (host_.MountConnected() && host_.MountPosition(ra, dec)))
        {
            condRA_ = ra;
            condDec_ = dec;
        }
        if (!std::isfinite(condRA_) || !std::isfinite(condDec_))
        {
            condRA_ = condDec_ = kNaN;
            message = "Target altitude condition: enter a catalog object or connect the mount (target position).";
            return false;
        }
    }
    if (o.CoolOn && !host_.HasCooler())
    {
        message = "Camera has no regulated cooling – disable \"cool before start\".";
        return false;
    }
    if (o.FlipOn && !host_.MountConnected())
    {
        message = "Meridian flip requires a connected mount.";
        return false;
    }
    return true;
}

// On refusal the message says why and the state is not changed. After the checks pass, nothing
// below can refuse, so the run's counters and flags are reset only then.
bool TSeqEngine::Start(const TSequence& sequence, std::string& message)
{
    message.clear();
    if (!StartChecks(sequence, message))
        return false;
    const TSeqOptions& o = seq_.Options;
    const double nowLocal = host_.NowLocal();
    startAt_ = o.StartAtOn ? UpcomingClockTime(nowLocal, o.StartAt) : 0;
    // Counted from the later of now and the start time: started at 18:00 with start 22:00 and stop
    // 05:00, the stop is the 05:00 that follows the 22:00.
    stopAt_ = o.StopAtOn ? NextClockTime(std::max(nowLocal, startAt_), o.StopAt) : 0;
    LightsFinished = noFlip_ = flipChecked_ = altAzNoted_ = recenterPending_ = false;
    FrameOverhead = 0;
    startWaitText_.clear();
    FramesTotal = 0;
    for (const TSeqBlock& b : plan_)
        FramesTotal += b.Frames;
    // One row of steps for blocks without a target and one per target: 2 targets and 3 steps give
    // 9 slots, and the highest CaptureIndex is 2 + 3 * 2 = 8.
    const size_t slots = (seq_.Targets.size() + 1) * seq_.Steps.size();
    captures_.assign(slots, nullptr);
    captureFrames_.assign(slots, 0);
    // NaN makes NextAction search for the exposure before the first flat of the step.
    flatExposure_.assign(seq_.Steps.size(), kNaN);
    blockDone_.assign(plan_.size(), false);
    blockFrames_.assign(plan_.size(), 0);
    WaitingVisible = gotoPending_ = false;
    visWaitText_.clear();
    BlockIndex = BlockFramesDone = FramesDone = 0;
    typeChecked_ = filterSet_ = cameraSet_ = hasLastType_ = false;
    ResetDither();
    LastError.clear();
    ConfirmText.clear();
    startTick_ = host_.TickCount();
    const bool focuser = host_.FocuserConnected();
    afPending_ = o.AfAtStart && focuser;
    lastAfTick_ = startTick_;
    // Without a focuser the reference is NaN, and AutofocusDue takes the first usable reading
    // instead.
    lastAfTemp_ = focuser ? host_.FocuserTemperature() : kNaN;
    lastCenterTick_ = startTick_;
    mountPosSaved_ = false;
    // Balanced by RemoveSink in CloseCaptures, which both Stop and Finish reach. The sink stays
    // disarmed until ExposeFrame arms it for a frame.
    host_.AddSink(&sink_);
    sink_.Disarm();
    host_.SetFrameCount(0);
    if (!host_.IsLooping())
        host_.StartLooping();
    // Cooling starts right away, even if the start conditions are hours off; waiting for the
    // temperature comes after they are met.
    if (o.CoolOn)
    {
        host_.SetCooling(true, o.CoolTemp);
        host_.Log(Fmt("Sequence: cooling to %.1f °C", o.CoolTemp));
    }
    State = TSeqState::ssRunning;
    // The start conditions are first looked at on the next tick. If there are none, that tick goes
    // straight on.
    SetPhase(TSeqPhase::spWaitStart);
    SetStatus(Fmt("Sequence started: %d frames, total exposure %s", FramesTotal,
                  FormatDuration(seq_.TotalExposure()).c_str()));
    return true;
}

// ---------------------------------------------------------------- run control

void TSeqEngine::Pause()
{
    // A confirmation wait cannot be paused. Disarming gives up a frame under way; since Phase is
    // kept, Resume sees that and has it taken again.
    if (State != TSeqState::ssRunning)
        return;
    sink_.Disarm();
    host_.SetFrameCount(-1);
    State = TSeqState::ssPaused;
    StatusText = "Paused.";
    host_.Log("Sequence paused.");
}

void TSeqEngine::Resume()
{
    if (State != TSeqState::ssPaused)
        return;
    // A session that met a write error has ended for good: close it so that the next frame starts
    // a new one instead of pausing the run again.
    if (BlockIndex < static_cast<int32_t>(plan_.size()))
    {
        const int32_t i = CaptureIndex(plan_[BlockIndex]);
        // The error has to be looked for here: the old session would report it again at the next
        // frame and pause the run once more.
        if (captures_[i] != nullptr && !host_.CaptureError(captures_[i]).empty())
        {
            const int32_t n = host_.StopCapture(captures_[i]);
            captures_[i] = nullptr;
            if (n < captureFrames_[i])
            {
                const int32_t lost = captureFrames_[i] - n;
                host_.Log(Fmt("Sequence: %d frame(s) were not written (write error) - not counted as done", lost));
                FramesDone = std::max(0, FramesDone - lost);
                // The frames are taken again: those of the current block first, then those of
                // earlier blocks of the same session, which are opened again.
                int32_t left = lost;
                for (int32_t b = BlockIndex; b >= 0 && left > 0; --b)
                {
                    if (CaptureIndex(plan_[b]) != i)
                        continue;
                    const bool open = b == BlockIndex && !blockDone_[b];
                    // The open current block counts in BlockFramesDone, a finished one in
                    // blockFrames_. Example: 12 frames counted and 9 written leave 3 to give back;
                    // with 2 done in the current block it drops to 0, and the third comes from the
                    // latest earlier block of the same slot.
                    int32_t& done = open ? BlockFramesDone : blockFrames_[b];
                    const int32_t back = std::min(left, done);
                    if (back <= 0)
                        continue;
                    done -= back;
                    left -= back;
                    if (!open)
                    {
                        // The current block can be finished already when the error shows up right
                        // after its last frame. PickBlock then stays on it, so BlockFramesDone
                        // needs the reduced count; left at 0, the whole block would be taken
                        // again.
                        blockDone_[b] = false;
                        if (b == BlockIndex)
                            BlockFramesDone = done;
                    }
                }
            }
            // The next session in this slot starts counting from zero; an old count would make its
            // frames look lost when it is closed.
            captureFrames_[i] = 0;
        }
    }
    LastError.clear();
    State = TSeqState::ssRunning;
    if (!host_.IsLooping())
        host_.StartLooping();
    switch (Phase)
    {
    case TSeqPhase::spNone:
    case TSeqPhase::spFlatTest:
    case TSeqPhase::spExposing:
        // The requested frame was given up by the pause, so the run goes back through NextAction,
        // which sets the camera again and asks for a new one.
        host_.SetFrameCount(0);
        cameraSet_ = false;
        SetPhase(TSeqPhase::spPrepare);
        break;
    case TSeqPhase::spCenter:
    case TSeqPhase::spAutofocus:
        // The host's centering or autofocus run may still need the camera, so the engine keeps its
        // hands off and goes on waiting for the result.
        host_.SetFrameCount(-1);
        break;
    default:
        host_.SetFrameCount(0);
        // Restarting the phase clock keeps the time spent paused from counting towards a limit,
        // such as the two minutes for the filter wheel.
        phaseStartTick_ = host_.TickCount();
        break;
    }
    SetStatus("Sequence resumed.");
}

void TSeqEngine::Confirm()
{
    if (State != TSeqState::ssWaitUser)
        return;
    ConfirmText.clear();
    State = TSeqState::ssRunning;
    if (!host_.IsLooping())
        host_.StartLooping();
    host_.SetFrameCount(0);
    // NextAction does not ask again, because it set typeChecked_ before it began to wait.
    SetPhase(TSeqPhase::spPrepare);
}

void TSeqEngine::Stop(const std::string& reason)
{
    if (!IsActive())
        return;
    // Phase survives a pause, so a movement begun before the pause is still aborted here. The
    // remaining phases start no abort.
    switch (Phase)
    {
    case TSeqPhase::spCenter:
    case TSeqPhase::spAutofocus:
    case TSeqPhase::spDither:
    case TSeqPhase::spDitherPulse:
    case TSeqPhase::spSettle:
    case TSeqPhase::spFlip:
    case TSeqPhase::spTargetSlew:
        host_.AbortAll();
        break;
    default:
        break;
    }
    StopGuidingIfOn();
    host_.SetFrameCount(-1);
    // Closing the sessions comes before the status text so that its count leaves out unwritten
    // frames.
    FramesDone = std::max(0, FramesDone - CloseCaptures());
    State = TSeqState::ssIdle;
    Phase = TSeqPhase::spNone;
    ConfirmText.clear();
    SetStatus(Fmt("Sequence stopped (%s): %d of %d frames done.", reason.c_str(), FramesDone, FramesTotal));
}

void TSeqEngine::Tick()
{
    // Host calls made inside a phase may lead back to Tick; the flag turns such a nested call away
    // before it can act on half-changed state.
    if (State != TSeqState::ssRunning || inTick_)
        return;
    inTick_ = true;
    try
    {
        RunPhase();
    }
    catch (...)
    {
        // Without this reset one exception would leave the flag set, and later ticks would do
        // nothing.
        inTick_ = false;
        throw;
    }
    inTick_ = false;
}

// ---------------------------------------------------------------- phases

void TSeqEngine::RunPhase()
{
    // Nothing here waits: a handler tests its condition and returns, and the next tick asks again.
    const uint64_t now = host_.TickCount();
    const uint64_t elapsed = now - phaseStartTick_;
    // With the live view off no frame can come. Pausing at once avoids sitting out the frame
    // deadline, which is at least 306 s.
    if ((Phase == TSeqPhase::spFlatTest || Phase == TSeqPhase::spExposing) && !host_.IsLooping())
    {
        PauseWithError("camera live view was stopped");
        return;
    }
    switch (Phase)
    {
    case TSeqPhase::spNone:
    case TSeqPhase::spPrepare:
        NextAction();
        break;
    case TSeqPhase::spCenter:
        CenterPhase(now, elapsed);
        break;
    case TSeqPhase::spFilter:
        FilterPhase(elapsed);
        break;
    case TSeqPhase::spFilterSettle:
        // At least one second after the wheel arrives, and longer while a connected focuser is
        // still moving.
        if (elapsed >= 1000 && !(host_.FocuserConnected() && host_.FocuserMoving()))
            SetPhase(TSeqPhase::spPrepare);
        break;
    case TSeqPhase::spAutofocus:
        AutofocusPhase(now, elapsed);
        break;
    case TSeqPhase::spSettle:
        if (elapsed >= RoundMs(seq_.Options.SettleSec))
            SetPhase(TSeqPhase::spPrepare);
        break;
    case TSeqPhase::spFlatTest:
    case TSeqPhase::spExposing:
        FramePhase(now);
        break;
    case TSeqPhase::spWaitStart:
        WaitStartPhase();
        break;
    case TSeqPhase::spCooling:
        CoolingPhase(elapsed);
        break;
    case TSeqPhase::spTargetSlew:
        TargetSlewPhase(now, elapsed);
        break;
    case TSeqPhase::spWaitTarget:
        // After 30 s NextAction looks at the visibility again; if the target is still down,
        // PickBlock enters this phase anew.
        if (elapsed >= 30000)
            SetPhase(TSeqPhase::spPrepare);
        break;
    case TSeqPhase::spFlatWait:
        if (elapsed >= 15000)
        {
            cameraSet_ = false;
            SetPhase(TSeqPhase::spPrepare);
        }
        break;
    case TSeqPhase::spGuideSettle:
        GuideSettlePhase(elapsed);
        break;
    case TSeqPhase::spDither:
        DitherPhase(elapsed);
        break;
    case TSeqPhase::spDitherPulse:
        PulsePhase(elapsed);
        break;
    case TSeqPhase::spFlipWait:
        FlipWaitPhase();
        break;
    case TSeqPhase::spFlip:
        FlipPhase(elapsed);
        break;
    }
}

// Centering: done when the host is no longer busy; the mount position becomes the dither centre.
void TSeqEngine::CenterPhase(uint64_t now, uint64_t elapsed)
{
    // The first half second is ignored so that a run the host has not yet begun to report is not
    // taken for a finished one. A failed centering is logged and the sequence goes on from where
    // the mount points.
    if (elapsed >= 500 && !host_.CenteringBusy())
    {
        host_.Log(host_.CenteringSucceeded() ? "Sequence: centered" : "Sequence: centering failed – continuing");
        SaveMountPosition();
        ResetDither();
        lastCenterTick_ = now;
        host_.SetFrameCount(0);
        cameraSet_ = false;
        SetPhase(TSeqPhase::spPrepare);
    }
}

// Filter change: wait for the wheel, at most two minutes.
void TSeqEngine::FilterPhase(uint64_t elapsed)
{
    if (host_.CurrentFilter() == filterSlotWanted_)
        SetPhase(TSeqPhase::spFilterSettle);
    else if (elapsed > 120000)
    {
        // Resume stays in this phase with a fresh two minutes. Once the wheel arrives, the cleared
        // flag makes NextAction check the filter again.
        filterSet_ = false;
        PauseWithError("filter wheel did not reach the filter");
    }
}

// Autofocus: done when the run and the focuser have stopped.
void TSeqEngine::AutofocusPhase(uint64_t now, uint64_t elapsed)
{
    if (elapsed >= 500 && !host_.AutofocusRunning() && !(host_.FocuserConnected() && host_.FocuserMoving()))
    {
        host_.Log(host_.AutofocusSucceeded() ? "Sequence: autofocus done"
                                             : "Sequence: autofocus did not find a sharp position – continuing");
        // Time and temperature count from the end of the run whether it succeeded or not, so a
        // failed autofocus is not repeated before it is next due.
        lastAfTick_ = now;
        if (host_.FocuserConnected())
            lastAfTemp_ = host_.FocuserTemperature();
        host_.SetFrameCount(0);
        cameraSet_ = false;
        SetPhase(TSeqPhase::spPrepare);
    }
}

// A flat test frame or a frame of the step: its result, or the frame deadline.
void TSeqEngine::FramePhase(uint64_t now)
{
    double level = 0, exposure = 0;
    // The result is looked for before the deadline, so a frame that did arrive counts even if this
    // tick comes late.
    if (sink_.TakeResult(level, exposure))
    {
        lastLevel_ = level;
        lastExposure_ = exposure;
        if (Phase == TSeqPhase::spExposing)
            FrameArrived();
        else
            FlatTestResult(level);
    }
    else if (now > frameDeadline_)
        PauseWithError("camera did not deliver a frame");
}

// Waiting for the start conditions (time, Sun, target altitude).
void TSeqEngine::WaitStartPhase()
{
    const TSeqOptions& o = seq_.Options;
    const std::string reason = StartReason();
    if (reason.empty())
    {
        if (!startWaitText_.empty())
            host_.Log("Sequence: start");
        startWaitText_.clear();
        if (o.CoolOn)
        {
            StatusText = "Cooling the camera…";
            SetPhase(TSeqPhase::spCooling);
        }
        else
            SetPhase(TSeqPhase::spPrepare);
    }
    else
    {
        StatusText = "Waiting for start: " + reason;
        // The reason is logged once, when the wait begins, while StatusText follows it on later
        // ticks.
        if (startWaitText_.empty())
        {
            startWaitText_ = reason;
            host_.Log("Sequence waiting for start: " + reason);
        }
    }
}

// Cooling: within 1 °C of the set point, or the longest wait.
void TSeqEngine::CoolingPhase(uint64_t elapsed)
{
    const TSeqOptions& o = seq_.Options;
    const double t = host_.SensorTemperature();
    // With a set point of -10 °C, readings from -11 to -9 are accepted. A missing reading does not
    // pass, so such a camera waits the full CoolWaitMin minutes and then goes on with a log line.
    if (std::isfinite(t) && std::fabs(t - o.CoolTemp) <= 1.0)
    {
        host_.Log(Fmt("Sequence: camera cooled (%.1f °C)", t));
        SetPhase(TSeqPhase::spPrepare);
    }
    else if (elapsed >= RoundMs(o.CoolWaitMin * 60))
    {
        host_.Log(Fmt("Sequence: cooling did not reach %.1f °C (now %.1f °C) – continuing", o.CoolTemp, t));
        SetPhase(TSeqPhase::spPrepare);
    }
    else
        StatusText = std::isfinite(t) ? Fmt("Camera cooling: %.1f °C → %.1f °C", t, o.CoolTemp)
                                      : std::string("Cooling the camera…");
}

// Slew to the next target.
void TSeqEngine::TargetSlewPhase(uint64_t now, uint64_t elapsed)
{
    // The 1.5 s give the mount time to report that it is moving. The position reached becomes the
    // dither centre, and periodic re-centering counts from here.
    if (elapsed >= 1500 && !host_.MountSlewing())
    {
        SaveMountPosition();
        lastCenterTick_ = now;
        cameraSet_ = false;
        SetPhase(TSeqPhase::spPrepare);
    }
    else if (elapsed > 300000)
        PauseWithError("mount did not reach the target");
}

// Guiding settle after start or dithering through the guider.
void TSeqEngine::GuideSettlePhase(uint64_t elapsed)
{
    if (elapsed >= 500 && !host_.GuideSettling())
    {
        std::string message;
        const bool ok = host_.GuideSettleResult(message);
        // The phase is set before a possible PauseWithError so that Resume goes through
        // NextAction, which starts guiding again if it is not on, instead of returning to this
        // wait.
        SetPhase(TSeqPhase::spPrepare);
        cameraSet_ = false;
        // Failing to settle after a dither is only logged, since guiding had already been running;
        // failing at the start of guiding pauses the run.
        if (ok)
            host_.Log("Sequence: guiding settled");
        else if (ditherViaGuider_)
            host_.Log("Sequence: guiding did not settle after dithering (" + message + ") – continuing");
        else
            PauseWithError("guiding did not start: " + message);
    }
    else if (elapsed > 600000)
    {
        SetPhase(TSeqPhase::spPrepare);
        PauseWithError("guiding did not settle");
    }
}

// Dither by GoTo: the slew ends, then the settle time.
void TSeqEngine::DitherPhase(uint64_t elapsed)
{
    if (elapsed >= 1500 && !host_.MountSlewing())
    {
        StatusText = "Dithering – settling…";
        SetPhase(TSeqPhase::spSettle);
    }
    else if (elapsed > 300000)
        PauseWithError("mount did not finish moving after dithering");
}

// Waiting for the meridian flip limit.
void TSeqEngine::FlipWaitPhase()
{
    const TSeqOptions& o = seq_.Options;
    double ha = 0;
    const double off = o.FlipOffsetMin / 60;
    // Without a usable hour angle the wait ends and NextAction decides afresh. Hour angles are in
    // hours: with an offset of 5 min the limit is 0.083 h, and at 0.05 h the status shows 2.0 min
    // to go.
    if (!host_.MountHourAngle(ha) || !std::isfinite(ha))
        SetPhase(TSeqPhase::spPrepare);
    else if (ha >= off)
        StartFlip();
    else
        StatusText = Fmt("Waiting for the meridian flip (%.1f min)", (off - ha) * 60);
}

// The flip's GoTo: the mount has stopped.
void TSeqEngine::FlipPhase(uint64_t elapsed)
{
    const TSeqOptions& o = seq_.Options;
    if (elapsed >= 1500 && !host_.MountSlewing())
    {
        // Marks the flip as done; SwitchTarget and the return from a visibility wait clear it
        // again.
        noFlip_ = true;
        host_.Log("Sequence: mount flipped");
        const TPierSide side = host_.PierSide();
        // A warning is possible only when the side before the flip was known. The run continues
        // either way.
        if (pierSideBeforeFlip_ != TPierSide::psUnknown && side == pierSideBeforeFlip_)
            host_.Log("WARNING: pier side did not change after the flip – check the mount");
        if (o.FlipRecenter)
            recenterPending_ = true;
        if (o.FlipAf && host_.FocuserConnected())
            afPending_ = true;
        ResetDither();
        cameraSet_ = false;
        SetPhase(TSeqPhase::spPrepare);
    }
    else if (elapsed > 300000)
        PauseWithError("mount did not finish moving after the flip");
}

// The mount's position, when it has a finite one, becomes the position dithering and flips return to.
void TSeqEngine::SaveMountPosition()
{
    double ra = 0, dec = 0;
    // If the mount gives no usable position, the one saved earlier stays valid.
    if (host_.MountPosition(ra, dec) && std::isfinite(ra) && std::isfinite(dec))
    {
        savedRA_ = ra;
        savedDec_ = dec;
        mountPosSaved_ = true;
    }
}

void TSeqEngine::FrameArrived()
{
    const int32_t i = CaptureIndex(plan_[BlockIndex]);
    const std::string text = captures_[i] ? host_.CaptureError(captures_[i]) : std::string();
    // An error already present means this frame is not counted; the phase is still exposing, so
    // Resume takes it again.
    if (!text.empty())
    {
        PauseWithError(text);
        return;
    }
    FrameDone(lastExposure_, lastLevel_);
    // The session is looked at again after counting. A host call in FrameDone may have led to
    // Stop, which clears the slot, hence the two tests. Resume gives back whatever was counted but
    // not written.
    if (IsActive() && captures_[i] != nullptr)
    {
        const std::string after = host_.CaptureError(captures_[i]);
        if (!after.empty())
            PauseWithError(after);
    }
}

void TSeqEngine::FrameDone(double exposure, double level)
{
    const TSeqBlock b = plan_[BlockIndex];
    const TSeqStep& step = seq_.Steps[b.StepIndex];
    ++BlockFramesDone;
    ++FramesDone;
    // Kept per session, to be compared with the number of written frames that StopCapture returns.
    ++captureFrames_[CaptureIndex(b)];
    if (frameRequestTick_ != 0)
    {
        const double e = std::isfinite(exposure) ? exposure : 0;
        // Time beyond the exposure itself, smoothed for the estimate of the remaining time. The
        // first value is taken as it is; later, an old 5 s and a new 3 s give 0.7 * 5 + 0.3 * 3 =
        // 4.4 s.
        const double o = std::max(0.0, static_cast<double>(host_.TickCount() - frameRequestTick_) / 1000 - e);
        FrameOverhead = FrameOverhead == 0 ? o : 0.7 * FrameOverhead + 0.3 * o;
    }
    if (step.FrameType == TSeqFrameType::sfLight)
    {
        ++framesSinceDither_;
        if (seq_.Options.GuideOn && !host_.IsGuiding())
            host_.Log(Fmt("WARNING: guiding stopped during frame %d – check the frame", FramesDone));
    }
    const TSeqOptions& o = seq_.Options;
    if (step.FrameType == TSeqFrameType::sfFlat && o.FlatAuto && o.FlatSky && std::isfinite(level))
    {
        // The sky's brightness keeps changing, so each sky flat is checked: with a target of 0.5,
        // levels from 0.25 to 0.75 are accepted. Outside that the exposure is forgotten and
        // NextAction searches again; the frame itself still counts.
        if (level < 0.5 * o.FlatTarget || level > 1.5 * o.FlatTarget)
        {
            host_.Log(
                Fmt("Sequence: sky flat out of range (level %.0f %%) – searching for exposure again", level * 100));
            flatExposure_[b.StepIndex] = kNaN;
        }
        else
        {
            // The next exposure scales with the level: 2 s at level 0.4 and target 0.5 gives 2.5
            // s. It is kept between the camera's shortest exposure and FlatSkyMax, and the 0.001
            // avoids dividing by zero on a black frame.
            flatExposure_[b.StepIndex] = std::min(
                FlatSkyMax(), std::max(host_.ClampExposure(0), exposure * o.FlatTarget / std::max(level, 0.001)));
            cameraSet_ = false;
        }
    }
    host_.SetFrameCount(0);
    if (BlockFramesDone >= b.Frames)
    {
        if (b.Frames > 1)
            host_.Log(Fmt("Sequence: step %d (%s %s, %s) – %d frames done (total %d / %d)", b.StepIndex + 1,
                          FrameTypeText(step.FrameType).c_str(), step.Filter.c_str(),
                          ExposureText(StepExposure(b.StepIndex)).c_str(), b.Frames, FramesDone, FramesTotal));
        blockDone_[BlockIndex] = true;
        // The full count is stored because Resume lowers it if frames of this block turn out not
        // to be written.
        blockFrames_[BlockIndex] = b.Frames;
        BlockFramesDone = 0;
        typeChecked_ = filterSet_ = cameraSet_ = false;
    }
    SetPhase(TSeqPhase::spPrepare);
}

// ---------------------------------------------------------------- next action

void TSeqEngine::NextAction()
{
    // The checks run in a fixed order: block, confirmation, filter, mount, focus, camera, guiding,
    // dither, frame. One that needs time starts its action, sets the phase and returns; afterwards
    // the function runs again from the top, and the flags skip what is done. The order matters: a
    // filter change can make autofocus due, and guiding may start only once the mount is in place.
    const int32_t blocks = static_cast<int32_t>(plan_.size());
    // Stop conditions concern light frames, so they are asked only while a light block is current
    // and some are left. Once met they stay met for the rest of the run.
    if (!LightsFinished && BlockIndex < blocks && IsLightBlock(BlockIndex) && AnyLightLeft())
    {
        const std::string reason = StopReason();
        if (!reason.empty())
        {
            LightsFinished = true;
            host_.Log("Sequence: light frames finished – " + reason);
        }
    }
    // Repeated on each pass because Resume can reopen a light block after a write error.
    if (LightsFinished)
        SkipLightBlocks();
    // On false, PickBlock has already entered the visibility wait or finished the sequence.
    if (!PickBlock())
        return;

    const TSeqBlock block = plan_[BlockIndex];
    const TSeqStep step = seq_.Steps[block.StepIndex];
    // A copy, so that the session can be given the name of the block's target without changing the
    // sequence.
    TSeqOptions options = seq_.Options;
    if (block.TargetIndex >= 0)
        options.Target = TargetDisplayName(seq_.Targets[block.TargetIndex]);
    const bool light = step.FrameType == TSeqFrameType::sfLight;

    if (!typeChecked_)
    {
        // Set before the question is asked, so that the pass after Confirm goes on instead of
        // asking again.
        typeChecked_ = true;
        const std::string prompt =
            options.ConfirmTypeChange ? TypeChangePrompt(lastFrameType_, step.FrameType, !hasLastType_) : std::string();
        lastFrameType_ = step.FrameType;
        hasLastType_ = true;
        if (!prompt.empty())
        {
            ConfirmText = prompt;
            sink_.Disarm();
            host_.SetFrameCount(-1);
            State = TSeqState::ssWaitUser;
            SetStatus("Sequence waiting for confirmation: " + prompt);
            return;
        }
    }

    const std::string filter = Trimmed(step.Filter);
    if (!filterSet_)
    {
        filterSet_ = true;
        if (!filter.empty() && host_.WheelConnected())
        {
            const int32_t slot = host_.FilterIndex(filter);
            if (slot < 0)
            {
                PauseWithError("filter \"" + filter + "\" is not in the filter wheel");
                // Cleared again so that Resume looks for the filter once more.
                filterSet_ = false;
                return;
            }
            // If the wheel is already at the slot there is no wait, and no autofocus is requested
            // for the filter.
            if (slot != host_.CurrentFilter())
            {
                filterSlotWanted_ = slot;
                host_.SelectFilter(slot);
                if (options.AfOnFilter && host_.FocuserConnected())
                    afPending_ = true;
                SetStatus("Sequence: filter " + filter);
                SetPhase(TSeqPhase::spFilter);
                return;
            }
        }
    }

    if (light)
    {
        if (gotoPending_)
        {
            gotoPending_ = false;
            host_.SetFrameCount(0);
            // Guiding has to end before the mount slews, as the guider would work against the
            // movement.
            StopGuidingIfOn();
            SetStatus("Sequence: GoTo to " + options.Target);
            host_.SlewTo(gotoRA_, gotoDec_);
            SetPhase(TSeqPhase::spTargetSlew);
            return;
        }
        // True means that FlipCheck has taken over this pass.
        if (options.FlipOn && FlipCheck(block.StepIndex))
            return;
        const uint64_t now = host_.TickCount();
        // Centering on the target uses the GoTo position, re-centering needs a saved one. With
        // RecenterMin at 30, the periodic case is due 1,800,000 ms after the last centering.
        if (host_.MountConnected() &&
            (centerPending_ || (recenterPending_ && mountPosSaved_) ||
             (options.RecenterMin > 0 && mountPosSaved_ && now - lastCenterTick_ >= RoundMs(options.RecenterMin * 60))))
        {
            StopGuidingIfOn();
            ApplyAuxExposure();
            host_.SetFrameCount(-1);
            if (centerPending_)
            {
                centerPending_ = flipChecked_ = false;
                SetStatus("Sequence: GoTo + centering on " + options.Target);
                if (!host_.StartCentering(true, gotoRA_, gotoDec_))
                {
                    PauseWithError("centering cannot be started");
                    // Set again so that Resume retries the centering; otherwise light frames would
                    // start on an uncentred target.
                    centerPending_ = true;
                    return;
                }
            }
            else
            {
                SetStatus("Sequence: re-centering");
                // If this fails, the centering phase is entered all the same; it finds the host
                // not busy, and gives the camera back to the step.
                if (!host_.StartCentering(false, savedRA_, savedDec_))
                    host_.Log("Sequence: centering cannot be started – continuing");
            }
            recenterPending_ = false;
            lastCenterTick_ = host_.TickCount();
            SetPhase(TSeqPhase::spCenter);
            return;
        }
        if (host_.FocuserConnected() && AutofocusDue())
        {
            // Request, time and temperature are settled before the start, so an autofocus that
            // cannot be started is not tried again before every frame.
            afPending_ = false;
            lastAfTick_ = host_.TickCount();
            lastAfTemp_ = host_.FocuserTemperature();
            ApplyAuxExposure();
            host_.SetFrameCount(-1);
            SetStatus("Sequence: autofocus");
            if (host_.StartAutofocus())
            {
                SetPhase(TSeqPhase::spAutofocus);
                return;
            }
            host_.Log("Sequence: autofocus cannot be started – continuing without it");
            // Takes the camera back from -1 and goes on in the same pass; the camera block below
            // restores the step's settings that ApplyAuxExposure replaced.
            host_.SetFrameCount(0);
        }
    }

    if (!cameraSet_)
    {
        cameraSet_ = true;
        host_.ApplyCamera(step.Gain, step.Offset, step.Bin, host_.ClampExposure(StepExposure(block.StepIndex)));
    }

    // The search comes after the camera setup, so its test frames use the step's gain, offset and
    // binning.
    if (step.FrameType == TSeqFrameType::sfFlat && options.FlatAuto && std::isnan(flatExposure_[block.StepIndex]))
    {
        StartFlatSearch(step);
        return;
    }

    if (options.GuideOn)
    {
        if (!light)
            StopGuidingIfOn();
        else if (!host_.IsGuiding())
        {
            std::string message;
            if (!host_.StartGuiding(message))
            {
                PauseWithError("guiding cannot be started: " + message);
                return;
            }
            // Tells GuideSettlePhase that this is a start of guiding, where a failure has to pause
            // the run.
            ditherViaGuider_ = false;
            SetStatus("Sequence: starting guiding");
            SetPhase(TSeqPhase::spGuideSettle);
            return;
        }
    }

    // True means that a dither has been started or is due first, and the frame waits for a later
    // pass.
    if (light && DitherStep(step))
        return;

    // If nothing has centred or slewed before, the place where the mount points at the first light
    // frame becomes the position to return to.
    if (light && !mountPosSaved_ && host_.MountConnected())
        SaveMountPosition();

    const int32_t i = CaptureIndex(block);
    // A session is opened at the first frame that needs it and then reused by later blocks of the
    // same step and target, until CloseCaptures or a write error ends it.
    if (captures_[i] == nullptr)
    {
        std::string message;
        captures_[i] = host_.StartCapture(step, options, message);
        if (captures_[i] == nullptr)
        {
            PauseWithError("capture cannot be started: " + message);
            return;
        }
    }
    host_.UpdateCapture(captures_[i], step, options);
    const double e = StepExposure(block.StepIndex);
    StatusText = Fmt("%s %s %s: frame %d / %d", FrameTypeText(step.FrameType).c_str(), step.Filter.c_str(),
                     ExposureText(e).c_str(), BlockFramesDone + 1, block.Frames);
    ExposeFrame(false, captures_[i], step.FrameType == TSeqFrameType::sfFlat && options.FlatAuto && options.FlatSky, e);
    SetPhase(TSeqPhase::spExposing);
}

// ---------------------------------------------------------------- targets and conditions

namespace
{

// What the visibility test of one target needs, worked out once: the block choice asks it at up
// to 145 moments per target on one tick.
struct TUpQuery
{
    bool always = false; // position or site unknown
    double ra = 0, dec = 0, minAlt = -90, lat = 0, lon = 0;
    // The parts of sin(alt) = sin(dec) sin(lat) + cos(dec) cos(lat) cos(h) that do not change with
    // time. The defaults of -90 and -1 set no minimum altitude.
    double sinDecSinLat = 0, cosDecCosLat = 0, sinMinAlt = -1;
    platform::TDateTime winStart = 0, winEnd = 0;
};

} // namespace

// The altitude's sine alone decides against the minimum altitude (one cosine per moment); the
// azimuth is worked out only when a horizon has to be looked up.
static bool UpAt(const TUpQuery& q, const THorizon& horizon, platform::TDateTime utc, platform::TDateTime local)
{
    // The start belongs to the window and the end does not; 0 means no limit. The window is tested
    // first, so it also holds when the position or site is unknown.
    if ((q.winStart > 0 && local < q.winStart) || (q.winEnd > 0 && local >= q.winEnd))
        return false;
    if (q.always)
        return true;
    const double lst = LocalSiderealTime(utc, q.lon);
    if (!(q.minAlt > -90))
    {
        if (std::isnan(q.minAlt))
            return false;
    }
    else
    {
        // A minimum above 90 cannot be reached and has to be caught here: the sine folds back, so
        // 100 degrees would be compared like 80.
        if (!(q.minAlt <= 90))
            return false;
        // Hour angle in radians, at 15 degrees an hour. At h = 0, declination 40 and latitude 50
        // the sum below is 0.985, the sine of 80 degrees.
        const double h = (lst - q.ra) * (15.0 * M_PI / 180.0);
        // The small margin leaves borderline cases to the exact comparison of altitudes below, so
        // rounding here does not turn a target down.
        if (q.sinDecSinLat + q.cosDecCosLat * std::cos(h) < q.sinMinAlt - 1e-12)
            return false;
    }
    double alt = 0, az = 0;
    EquatorialToHorizontal(alt, az, q.ra, q.dec, lst, q.lat);
    if (!(alt >= q.minAlt))
        return false;
    return horizon.empty() || alt >= HorizonAltitude(horizon, az);
}

// Index -1 stands for a block without a target: it takes the condition position and has neither
// window nor minimum altitude, so only a horizon can hold it back.
static TUpQuery MakeUpQuery(TSeqHost& host, const std::vector<TSeqTargetPos>& targetPos, const TSequence& seq,
                            double condRA, double condDec, int32_t index)
{
    TUpQuery q;
    q.ra = condRA;
    q.dec = condDec;
    if (index >= 0)
    {
        const TSeqTargetPos& p = targetPos[index];
        q.winStart = p.WinStart;
        q.winEnd = p.WinEnd;
        q.ra = p.RA;
        q.dec = p.Dec;
        q.minAlt = seq.Targets[index].MinAlt;
    }
    if (std::isnan(q.ra) || !host.SiteLocation(q.lat, q.lon))
    {
        q.always = true;
        return q;
    }
    const double d = q.dec * M_PI / 180.0, phi = q.lat * M_PI / 180.0;
    q.sinDecSinLat = std::sin(d) * std::sin(phi);
    q.cosDecCosLat = std::cos(d) * std::cos(phi);
    q.sinMinAlt = std::sin(q.minAlt * M_PI / 180.0);
    return q;
}

bool TSeqEngine::TargetUp(int32_t index, platform::TDateTime utc, platform::TDateTime local) const
{
    return UpAt(MakeUpQuery(host_, targetPos_, seq_, condRA_, condDec_, index), horizon_, utc, local);
}

// Tells whether a target is usable now, within the next 12 hours, or not in that time, in which
// case PickBlock drops its light blocks.
TWinState TSeqEngine::WindowState(int32_t index) const
{
    if (index < 0 && horizon_.empty())
        return TWinState::wsNow;
    const double u = host_.NowUtc(), l = host_.NowLocal();
    const TUpQuery q = MakeUpQuery(host_, targetPos_, seq_, condRA_, condDec_, index);
    if (UpAt(q, horizon_, u, l))
        return TWinState::wsNow;
    // Samples 5 minutes apart, as fractions of a day: 144 * 5 min = 12 h. UTC and local time move
    // together because the altitude needs one and the window the other.
    for (int k = 1; k <= 144; ++k)
    {
        const double d = k * 5.0 / 1440;
        if (UpAt(q, horizon_, u + d, l + d))
            return TWinState::wsLater;
    }
    return TWinState::wsOver;
}

bool TSeqEngine::PickBlock()
{
    // Preference goes to the current block while it can continue, then to the current target's
    // next block, then to plan order. True means BlockIndex is ready to be worked on.
    const int32_t blocks = static_cast<int32_t>(plan_.size());
    if (BlockIndex < blocks && !blockDone_[BlockIndex])
    {
        const TSeqBlock& b = plan_[BlockIndex];
        const bool light = IsLightBlock(BlockIndex);
        // Flats, darks and the like do not depend on the sky and stay until finished. A light
        // block stays only while it has no other target than the current one and is visible now.
        const bool stays = !light || ((b.TargetIndex == -1 || b.TargetIndex == TargetIndex) &&
                                      WindowState(b.TargetIndex) == TWinState::wsNow);
        if (stays)
        {
            // The target came up during a wait: SwitchToBlock turns tracking on again and sends
            // the mount back.
            if (WaitingVisible && light)
                SwitchToBlock(BlockIndex);
            return true;
        }
    }
    int32_t chosen = -1;
    bool later = false;
    if (TargetIndex >= 0)
    {
        // Staying with the target avoids slews. Only its first open block is looked at, since
        // visibility belongs to the target and would be the same for the next.
        for (int32_t a = 0; a < blocks; ++a)
            if (!blockDone_[a] && plan_[a].TargetIndex == TargetIndex)
            {
                if (WindowState(TargetIndex) == TWinState::wsNow)
                    chosen = a;
                break;
            }
    }
    if (chosen < 0)
    {
        for (int32_t a = 0; a < blocks; ++a)
        {
            if (blockDone_[a])
                continue;
            if (!IsLightBlock(a))
            {
                // A block without light frames is taken only if no light block before it is still
                // waiting to become visible; in that case the sequence waits, keeping the plan's
                // order. The search ends here either way.
                if (!later)
                    chosen = a;
                break;
            }
            const int32_t t = plan_[a].TargetIndex;
            const TWinState w = WindowState(t);
            if (w == TWinState::wsNow)
            {
                chosen = a;
                break;
            }
            if (w == TWinState::wsLater)
                later = true;
            else
            {
                host_.Log(Fmt("Sequence: %s – visibility window ended, step %d skipped",
                              t >= 0 ? TargetDisplayName(seq_.Targets[t]).c_str() : "target", plan_[a].StepIndex + 1));
                MarkBlockDone(a);
            }
        }
    }
    if (chosen >= 0)
    {
        visWaitText_.clear();
        SwitchToBlock(chosen);
        return true;
    }
    if (later)
    {
        sink_.Disarm();
        host_.SetFrameCount(0);
        // Done once per wait. The flag also tells SwitchToBlock that tracking is off and has to be
        // started again.
        if (!WaitingVisible)
        {
            WaitingVisible = true;
            StopGuidingIfOn();
            if (host_.MountConnected())
                host_.StopTracking();
        }
        StatusText = "Waiting for the target to be visible…";
        if (visWaitText_.empty())
        {
            visWaitText_ = StatusText;
            host_.Log("Sequence waiting for the target to be visible (tracking off)");
        }
        SetPhase(TSeqPhase::spWaitTarget);
        return false;
    }
    // One past the end means no current block; the accessors test for it.
    BlockIndex = blocks;
    Finish();
    return false;
}

void TSeqEngine::SwitchToBlock(int32_t a)
{
    const int32_t blocks = static_cast<int32_t>(plan_.size());
    // Progress is saved so that an interrupted block goes on later: left after 8 of 20 frames, it
    // returns at frame 9. A finished block is left out, because its BlockFramesDone is already 0
    // and would overwrite the full count.
    if (BlockIndex < blocks && BlockIndex != a && !blockDone_[BlockIndex])
        blockFrames_[BlockIndex] = BlockFramesDone;
    if (a != BlockIndex)
    {
        BlockIndex = a;
        BlockFramesDone = blockFrames_[a];
        typeChecked_ = filterSet_ = cameraSet_ = false;
    }
    // Blocks without light frames leave the mount alone. WaitingVisible stays set, so the next
    // light block still restarts tracking.
    if (!IsLightBlock(a))
        return;
    const int32_t t = plan_[a].TargetIndex;
    if (t >= 0 && t != TargetIndex)
        SwitchTarget(t);
    else if (WaitingVisible)
    {
        // The sky has moved on while tracking was off, so the mount is sent back to the saved
        // position and flip and dither state start afresh. Without a saved position only tracking
        // is resumed.
        host_.UnparkAndTrack();
        if (mountPosSaved_)
        {
            gotoRA_ = savedRA_;
            gotoDec_ = savedDec_;
            gotoPending_ = true;
            noFlip_ = flipChecked_ = false;
            ResetDither();
            if (seq_.Options.CenterAtStart)
                recenterPending_ = true;
        }
    }
    WaitingVisible = false;
}

void TSeqEngine::SwitchTarget(int32_t t)
{
    // What belongs to the previous target is dropped, above all its saved position, which
    // re-centering would otherwise return to. Nothing slews here: the pending flags are acted on
    // by NextAction, either centering or a plain GoTo.
    TargetIndex = t;
    gotoRA_ = condRA_ = targetPos_[t].RA;
    gotoDec_ = condDec_ = targetPos_[t].Dec;
    mountPosSaved_ = false;
    noFlip_ = flipChecked_ = recenterPending_ = false;
    ResetDither();
    host_.Log("Sequence: target " + TargetDisplayName(seq_.Targets[t]));
    host_.UnparkAndTrack();
    if (seq_.Options.CenterAtStart)
        centerPending_ = true;
    else
        gotoPending_ = true;
    if (seq_.Options.AfOnTarget && host_.FocuserConnected())
        afPending_ = true;
}

// NaN when the position or the site is unknown; the callers treat that as no condition.
double TSeqEngine::TargetAltitude(platform::TDateTime u) const
{
    double lat = 0, lon = 0;
    if (std::isnan(condRA_) || !host_.SiteLocation(lat, lon))
        return kNaN;
    double alt = 0, az = 0;
    EquatorialToHorizontal(alt, az, condRA_, condDec_, LocalSiderealTime(u, lon), lat);
    return alt;
}

std::string TSeqEngine::StartReason()
{
    const TSeqOptions& o = seq_.Options;
    const double u = host_.NowUtc();
    std::string reason;
    double lat = 0, lon = 0;
    if (o.StartAtOn && host_.NowLocal() < startAt_)
        reason = "start at " + platform::FormatDateTime("hh:nn", startAt_);
    else if (o.StartSunOn && host_.SiteLocation(lat, lon))
    {
        const double s = SunAltitude(u, lat, lon);
        if (s > o.StartSunAlt)
            reason = Fmt("Sun %.1f° (start below %.0f°)", s, o.StartSunAlt);
    }
    if (reason.empty() && o.StartTgtOn)
    {
        const double a = TargetAltitude(u);
        if (!std::isnan(a) && a < o.StartTgtAlt)
            reason = Fmt("target at altitude %.1f° (start above %.0f°)", a, o.StartTgtAlt);
    }
    return reason;
}

std::string TSeqEngine::StopReason()
{
    const TSeqOptions& o = seq_.Options;
    // The second moment is ten minutes earlier (1/144 day) and shows which way the altitude is
    // moving.
    const double u = host_.NowUtc(), u10 = u - 1.0 / 144;
    double lat = 0, lon = 0;
    if (o.StopAtOn && stopAt_ > 0 && host_.NowLocal() >= stopAt_)
        return "time " + platform::FormatDateTime("hh:nn", stopAt_);
    if (o.StopSunOn && host_.SiteLocation(lat, lon))
    {
        const double s = SunAltitude(u, lat, lon), s10 = SunAltitude(u10, lat, lon);
        // The Sun must also be rising, so a Sun above the limit at dusk does not end the run.
        if (s >= o.StopSunAlt && s > s10)
            return Fmt("dawn (Sun %.1f°)", s);
    }
    // With a target list the windows and minimum altitudes of the targets decide instead. The
    // target must be sinking: one still climbing towards the limit does not stop the run.
    if (o.StopTgtOn && !hasTargetList_)
    {
        const double a = TargetAltitude(u), a10 = TargetAltitude(u10);
        if (!std::isnan(a) && a < o.StopTgtAlt && a < a10)
            return Fmt("target dropped to %.1f°", a);
    }
    return {};
}

// Counts exposures and the average overhead per frame; slews, autofocus and waiting times are not
// included.
double TSeqEngine::RemainingSeconds() const
{
    if (!IsActive())
        return 0;
    double total = 0;
    std::vector<bool> searched(seq_.Steps.size(), false);
    for (int32_t b = 0; b < static_cast<int32_t>(plan_.size()); ++b)
    {
        if (blockDone_[b] || (LightsFinished && IsLightBlock(b)))
            continue;
        const int32_t s = plan_[b].StepIndex;
        const double per = StepExposure(s) + FrameOverhead;
        total += RemainingFrames(b) * per;
        if (seq_.Options.FlatAuto && seq_.Steps[s].FrameType == TSeqFrameType::sfFlat && std::isnan(flatExposure_[s]) &&
            !searched[s])
        {
            searched[s] = true;
            // A flat step without a found exposure gets three extra frames for the search, once
            // per step even if several blocks use it: 10 frames at 2 s with 3 s overhead give 50 +
            // 15 = 65 s.
            total += 3 * per;
        }
    }
    return total;
}

platform::TDateTime TSeqEngine::EstimatedEnd() const
{
    if (!IsActive())
        return 0;
    double e = host_.NowLocal();
    // While waiting to start, the work is counted from the start time; startAt_ is 0 when none is
    // set, which leaves the present time.
    if (Phase == TSeqPhase::spWaitStart)
        e = std::max(e, startAt_);
    e += RemainingSeconds() / 86400;
    // The stop time caps the estimate while light frames are still open. After they have ended it
    // no longer applies to the rest of the plan.
    if (stopAt_ > 0 && !LightsFinished && stopAt_ < e)
        return stopAt_;
    return e;
}

} // namespace capture
