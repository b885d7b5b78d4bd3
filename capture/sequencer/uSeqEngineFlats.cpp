// The sequence engine's flats (automatic and sky), dithering and meridian flip.
#include "capture/sequencer/uSeqEngine.h"
#include "capture/sequencer/uSeqEngineText.h"
#include "capture/sky/core/uAstroCalc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace capture
{

using namespace seqengine;

// ---------------------------------------------------------------- flats

namespace
{

// Formats a number and trims trailing zeros: "0.0500" becomes "0.05" and "2.0000" becomes "2".
// Without a decimal point nothing is trimmed, otherwise "100" would shrink to "1".
std::string Decimals(double v, const char* pattern)
{
    std::string t = Fmt(pattern, v);
    if (t.find('.') != std::string::npos)
    {
        while (t.back() == '0')
            t.pop_back();
        if (t.back() == '.')
            t.pop_back();
    }
    return t;
}

} // namespace

// The sky flat limit passes through the camera's own range, so the start value and the later
// search work with the same reachable maximum.
double TSeqEngine::FlatSkyMax()
{
    return host_.ClampExposure(seq_.Options.FlatSkyMaxExp);
}

void TSeqEngine::StartFlatSearch(const TSeqStep& step)
{
    flatTries_ = 0;
    // A step with exposure 0 still needs a positive starting point, because the search works from
    // the exposure just tested.
    flatExp_ = host_.ClampExposure(std::max(step.Exposure, 0.001));
    if (seq_.Options.FlatSky)
        flatExp_ = std::min(flatExp_, FlatSkyMax());
    // Written as a negated comparison so that NaN is refused too.
    if (!(flatExp_ > 0) || !std::isfinite(flatExp_))
    {
        PauseWithError("flat: the camera gives no usable exposure");
        return;
    }
    host_.ApplyCamera(step.Gain, step.Offset, step.Bin, flatExp_);
    StatusText = "Flat: searching for exposure (" + ExposureText(flatExp_) + ")…";
    SetPhase(TSeqPhase::spFlatTest);
    ExposeFrame(true, nullptr, false, flatExp_);
}

void TSeqEngine::FlatTestResult(double x)
{
    // x is the measured level as a fraction of full scale, 0.5 being logged as 50 %. An accepted
    // result is stored and the phase returns to spPrepare; otherwise another test, a wait for the
    // sky, a skipped step or a pause follows.
    const TSeqOptions& o = seq_.Options;
    const TSeqBlock block = plan_[BlockIndex];
    const TSeqStep& step = seq_.Steps[block.StepIndex];
    ++flatTries_;
    host_.Log(Fmt("Sequence: flat test %d – exposure %s s, level %.0f %%", flatTries_,
                  Decimals(flatExp_, "%.4f").c_str(), x * 100));
    if (std::isnan(x))
    {
        PauseWithError("flat: frame level cannot be measured");
        return;
    }
    // The tolerance is relative to the target: with FlatTarget 0.4, levels from 0.36 to 0.44 pass.
    bool ok = std::fabs(x - o.FlatTarget) <= 0.1 * o.FlatTarget;
    if (!ok)
    {
        const double max = o.FlatSky ? FlatSkyMax() : host_.ClampExposure(1000000);
        const double min = host_.ClampExposure(0);
        const double e = NextFlatExposure(flatExp_, x, o.FlatTarget, min, max);
        // The proposed exposure equals the one just tested, so another frame would bring nothing
        // new. The margin is absolute up to 1 s and relative above it: 1e-8 s at 10 s.
        const bool same = std::fabs(e - flatExp_) <= 1e-9 * std::max(1.0, flatExp_);
        // A sky flat that cannot move its exposure may still succeed, as the sky's brightness
        // changes with time. It therefore waits up to FlatSkyWaitMin minutes; after that the block
        // is marked done and the run goes on without it.
        if (o.FlatSky && same)
        {
            const uint64_t now = host_.TickCount();
            if (skyWaitStart_ == 0)
                skyWaitStart_ = now;
            if (now - skyWaitStart_ < RoundMs(o.FlatSkyWaitMin * 60))
            {
                StatusText = Fmt("Sky flat: level %.0f %%, waiting for the sky…", x * 100);
                host_.SetFrameCount(0);
                SetPhase(TSeqPhase::spFlatWait);
                return;
            }
            skyWaitStart_ = 0;
            host_.Log(Fmt("Sequence: sky flat – sky did not reach the range (level %.0f %%), step skipped", x * 100));
            MarkBlockDone(BlockIndex);
            cameraSet_ = false;
            host_.SetFrameCount(0);
            SetPhase(TSeqPhase::spPrepare);
            return;
        }
        // The counter was raised on entry, so the eighth result no longer starts another test.
        if (!same && std::isfinite(e) && e > 0 && flatTries_ < 8)
        {
            flatExp_ = e;
            host_.ApplyCamera(step.Gain, step.Offset, step.Bin, e);
            StatusText = "Flat: searching for exposure (" + ExposureText(e) + ")…";
            ExposeFrame(true, nullptr, false, e);
            // The phase stays spFlatTest and SetPhase is not called, so the clock is restarted by
            // hand; otherwise the next test frame would inherit the time used by earlier ones.
            phaseStartTick_ = host_.TickCount();
            return;
        }
        // With no better exposure to try, a nearly black or nearly saturated frame pauses the run.
        // A level between 5 % and 95 % is accepted below although it misses the target.
        if (x < 0.05 || x > 0.95)
        {
            PauseWithError(Fmt("flat: level %.0f %% – exposure cannot be set (check the illumination)", x * 100));
            flatTries_ = 0;
            return;
        }
        host_.Log("Sequence: flat – target level cannot be reached exactly, using the nearest exposure");
    }
    skyWaitStart_ = 0;
    flatExposure_[block.StepIndex] = flatExp_;
    host_.Log("Sequence: flat exposure " + Decimals(flatExp_, "%.4f") + " s");
    host_.SetFrameCount(0);
    // The search left its own exposure in the camera, so the settings no longer count as applied.
    cameraSet_ = false;
    SetPhase(TSeqPhase::spPrepare);
}

// ---------------------------------------------------------------- dithering

bool TSeqEngine::DitherStep(const TSeqStep&)
{
    const TSeqOptions& o = seq_.Options;
    // Options left at zero switch dithering off here, before any device is asked.
    if (!(o.DitherEvery > 0 && framesSinceDither_ >= o.DitherEvery && o.DitherPx > 0))
        return false;
    if (o.GuideOn)
    {
        // Reset before the attempt, so a refused dither is tried again only after another
        // DitherEvery frames and not before every frame.
        framesSinceDither_ = 0;
        std::string message;
        const double scale = host_.PixelScale();
        // The guider gets the distance in pixels and in scaled units; an unusable scale is passed
        // on as 0 and does not stop the dither.
        if (host_.GuideDither(o.DitherPx, o.DitherPx * (std::isfinite(scale) ? scale : 0), message))
        {
            ditherViaGuider_ = true;
            StatusText = "Dithering (PHD2)…";
            SetPhase(TSeqPhase::spGuideSettle);
            return true;
        }
        host_.Log("Sequence: PHD2 dithering failed – continuing: " + message);
        return false;
    }
    // Nothing to offset from without a saved position. The counter is left alone here, so the
    // dither stays due.
    if (!host_.MountConnected() || !mountPosSaved_)
        return false;
    framesSinceDither_ = 0;
    const double scale = host_.PixelScale();
    if (!(scale > 0) || !std::isfinite(scale))
    {
        if (!scaleWarned_)
            host_.Log("Sequence: unknown image scale (enter the focal length) – dithering skipped");
        scaleWarned_ = true;
        return false;
    }
    double dRA = 0, dDec = 0;
    // The offset is drawn around the saved position, not around the last dither, so repeated
    // dithers do not wander away from the target.
    RandomDitherOffset(o.DitherPx * scale, savedDec_, dRA, dDec, Uniform);
    // RA hours become arcseconds on the sky through 15 × 3600 and the cosine of the declination:
    // 0.0001 h at Dec 60° is 5.4″ × 0.5 = 2.7″.
    host_.Log(Fmt("Sequence: dithering %.1f″ / %.1f″", dRA * 15 * 3600 * std::cos(savedDec_ * kDegToRad), dDec * 3600));
    StatusText = "Dithering…";
    const bool pulse =
        o.DitherMode == TSeqDitherMode::dmPulse || (o.DitherMode == TSeqDitherMode::dmAuto && host_.CanPulseGuide());
    if (pulse)
    {
        double rRa = 0, rDec = 0;
        const bool rates = host_.GuideRates(rRa, rDec);
        // Both rates must be positive and finite, since pulse lengths are worked out from them;
        // one bad value replaces both.
        if (!rates || !(rRa > 0) || !(rDec > 0) || !std::isfinite(rRa) || !std::isfinite(rDec))
        {
            rRa = rDec = 0.0020890370833333335;
            if (!guideRateWarned_)
                host_.Log("Sequence: driver does not report the guide rate – assuming 0.5× sidereal");
            guideRateWarned_ = true;
        }
        // Pulses move relative to where the mount stands, so only the difference to the present
        // offset is sent. With an offset of 0.002° in Dec and a new one of -0.001°, the move is
        // -0.003°.
        ditherPulses_ = BuildDitherPulses(dRA - ditherOffsetRA_, dDec - ditherOffsetDec_, rRa, rDec);
        pulseIndex_ = 0;
        SetPhase(TSeqPhase::spDitherPulse);
        return true;
    }
    // Near the pole the offset could push the declination past 90°, which is no valid slew target;
    // RA wraps at 24 h for the same reason.
    const double dec = std::clamp(savedDec_ + dDec, -90.0, 90.0);
    host_.SlewTo(WrapHours24(savedRA_ + dRA), dec);
    ditherOffsetRA_ = dRA;
    ditherOffsetDec_ = dDec;
    SetPhase(TSeqPhase::spDither);
    return true;
}

void TSeqEngine::PulsePhase(uint64_t elapsed)
{
    // One pulse at a time: the next is sent only after the mount reports the last one finished,
    // and settling begins only after the final one.
    if (host_.IsPulseGuiding())
    {
        if (elapsed > 60000)
            PauseWithError("mount pulse did not finish");
        return;
    }
    if (pulseIndex_ < static_cast<int32_t>(ditherPulses_.size()))
    {
        const TDitherPulse& p = ditherPulses_[pulseIndex_];
        host_.PulseGuide(p.Direction, p.DurationMs);
        // The offset grows with each pulse sent, so after an interrupted series it holds just the
        // part already requested.
        ditherOffsetRA_ += p.RaShare;
        ditherOffsetDec_ += p.DecShare;
        ++pulseIndex_;
        // Entering the same phase again gives each pulse its own 60 s limit.
        SetPhase(TSeqPhase::spDitherPulse);
        return;
    }
    StatusText = "Dithering – settling…";
    SetPhase(TSeqPhase::spSettle);
}

// ---------------------------------------------------------------- meridian flip

bool TSeqEngine::FlipCheck(int32_t stepIndex)
{
    if (host_.MountConnected() && host_.IsAltAz())
    {
        if (!altAzNoted_)
            host_.Log("Sequence: alt-az mount - the meridian flip is skipped");
        altAzNoted_ = true;
        return false;
    }
    double ha = 0;
    if (noFlip_ || centerPending_ || !host_.MountConnected() || !host_.MountHourAngle(ha) || !std::isfinite(ha))
        return false;
    // Minutes to hours, the unit of the hour angle.
    const double off = seq_.Options.FlipOffsetMin / 60;
    // Done once, at the first usable hour angle. A target already past the flip point normally
    // needs no flip, so noFlip_ is set; with the pier side reported as psWest the flip is still
    // carried out.
    if (!flipChecked_)
    {
        flipChecked_ = true;
        if (ha >= off)
        {
            if (host_.PierSide() == TPierSide::psWest)
                host_.Log("Sequence: target is past the meridian but the mount has not flipped yet");
            else
            {
                noFlip_ = true;
                host_.Log(
                    Fmt("Sequence: target is already %.0f min past the meridian – no flip will be done", ha * 60));
            }
        }
    }
    if (noFlip_ || !(ha > -6))
        return false;
    const double x = StepExposure(stepIndex);
    // The flip is due when the coming frame would end past the flip point. With an offset of 5
    // min, an hour angle of 3 min and a 300 s exposure, the end lies at 8 min, so the frame is
    // held back and the wait is 2 min.
    if (!(ha + x / 3600 > off))
        return false;
    if (!mountPosSaved_)
    {
        double ra = 0, dec = 0;
        mountPosSaved_ = host_.MountPosition(ra, dec) && std::isfinite(ra) && std::isfinite(dec);
        if (mountPosSaved_)
        {
            savedRA_ = ra;
            savedDec_ = dec;
        }
    }
    host_.SetFrameCount(0);
    if (ha >= off)
        StartFlip();
    else
    {
        SetStatus(Fmt("Sequence: waiting for the flip (%.0f min)", (off - ha) * 60));
        SetPhase(TSeqPhase::spFlipWait);
    }
    return true;
}

// The pier side must be read before the slew, as the old side can no longer be asked for
// afterwards; guiding is stopped first so that it does not work against the slew.
void TSeqEngine::StartFlip()
{
    SetStatus("Sequence: meridian flip");
    StopGuidingIfOn();
    pierSideBeforeFlip_ = host_.PierSide();
    host_.SlewTo(savedRA_, savedDec_);
    SetPhase(TSeqPhase::spFlip);
}

} // namespace capture
