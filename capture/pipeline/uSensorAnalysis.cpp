/*
 * Runs the measurement as a state machine that moves one exposure at a time. StartExposure applies
 * the settings, arms the sink and asks the host for one frame; Tick collects that frame, and
 * HandleFrame passes it to the probe or the pair logic, which starts the next exposure or stage.
 * The dark pairs of all gains come first, so the user is asked to cover and to uncover the
 * telescope once per run; then each gain goes through probe, sweep and saturation. FitSensorGain
 * needs the offset, read noise, curve points and saturation level that these stages leave in the
 * gain's result.
 */
#include "capture/pipeline/uSensorAnalysis.h"

#include "capture/devices/uSimCamera.h"
#include "capture/pipeline/uTxtProcess.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace tp = utxtprocess;

uint64_t TSensorHost::NowMs()
{
    return SystemSimClock().TickMs();
}

// --- sink ------------------------------------------------------------------------------------------

void TSensorSink::Arm(uint64_t minStartTick)
{
    std::lock_guard lock(Lock);
    MinStartTick = minStartTick;
    // A frame left over from an earlier arming is dropped here, so TakeFrame cannot return one
    // taken with earlier settings.
    HasFrame = false;
    SameTickRefused = false;
    Armed = true;
}

void TSensorSink::Disarm()
{
    std::lock_guard lock(Lock);
    Armed = false;
    HasFrame = false;
    SameTickRefused = false;
}

bool TSensorSink::TakeFrame(TQVFrame& destination)
{
    std::lock_guard lock(Lock);
    if (!HasFrame)
        return false;
    destination.Assign(Captured);
    // Each captured frame is handed out once; the next call returns false until the sink is armed
    // again and filled.
    HasFrame = false;
    return true;
}

bool TSensorSink::TakeSameTickRefusal()
{
    std::lock_guard lock(Lock);
    const bool refused = SameTickRefused;
    SameTickRefused = false;
    return refused;
}

// The arming tick is the tick in which the new gain and exposure were applied: a frame whose
// exposure started in that same tick may still have been taken with the old settings, so only
// frames started strictly later count.
bool TSensorSink::Consume(TQVFrame& frame)
{
    std::lock_guard lock(Lock);
    if (!Armed)
        return true;
    // A frame with start tick 0 passes whatever the arming tick was. With MinStartTick 5000, a
    // start at 5001 is taken, 5000 is flagged as refused, and 4999 is ignored without a flag.
    if (frame.StartTick == 0 || frame.StartTick > MinStartTick)
    {
        Captured.Assign(frame);
        // One frame per arming: later frames must not overwrite Captured before Tick has taken it.
        Armed = false;
        HasFrame = true;
        SameTickRefused = false;
    }
    else if (frame.StartTick == MinStartTick)
        SameTickRefused = true;
    return true;
}

// --- statistics ------------------------------------------------------------------------------------

TPairStats PairStats(const TQVFrame& a, const TQVFrame& b)
{
    // The zeros of a fresh TPairStats are also the answer for frames of different size, for more
    // than one plane, and for fewer than two samples.
    TPairStats stats;
    if (a.Width != b.Width || a.Height != b.Height || a.Planes != 1 || b.Planes != 1)
        return stats;
    const int32_t w = a.Width, h = a.Height;
    int32_t x0 = w / 4, y0 = h / 4;
    // The window starts at a quarter of each side and spans half of it, at most 1024 pixels: a
    // width of 4000 gives columns 1000 to 2023.
    const int32_t x1 = std::min(w - w / 4, w / 4 + 1024), y1 = std::min(h - h / 4, h / 4 + 1024);
    int32_t step = 1;
    if (a.IsBayer())
    {
        // One green sub-channel: even rows, and the green column of an even row.
        y0 += y0 & 1;
        // With an even phase sum the even columns of an even row are red or blue, so green starts
        // one column further. Together with the step of 2 this keeps to one colour; mixed colours
        // would blend different signal levels into one curve point.
        x0 += x0 & 1;
        if (((a.BayerPhaseX() + a.BayerPhaseY()) & 1) == 0)
            x0 += 1;
        step = 2;
    }
    // Saturated means 99% of the maximum or more, in either frame: for MaxValue 4095 the threshold
    // is 4054.
    const double t = double(platform::Round(0.99 * a.MaxValue));
    double sumA = 0, sumB = 0, sumD = 0, sumD2 = 0;
    int64_t n = 0, saturated = 0;
    for (int32_t y = y0; y < y1; y += step)
        for (int32_t x = x0; x < x1; x += step)
        {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const double va = a.Pixels[i], vb = b.Pixels[i], d = va - vb;
            sumA += va;
            sumB += vb;
            sumD += d;
            sumD2 += d * d;
            if (va >= t || vb >= t)
                ++saturated;
            ++n;
        }
    if (n < 2)
        return stats;
    const double dn = double(n);
    stats.Mean = (sumA + sumB) / (2 * dn);
    // Subtracting the frames cancels the fixed pixel pattern but doubles the noise variance, hence
    // the factor 0.5. Taking off the squared mean difference removes a brightness shift between
    // the frames: differences 3 and -1 give 5 - 1 = 4, so 2 per frame.
    stats.Variance = 0.5 * (sumD2 / dn - (sumD / dn) * (sumD / dn));
    stats.SatFraction = double(saturated) / dn;
    return stats;
}

// Fits variance = slope * signal by least squares. The line has no constant term because offset
// and read-noise variance were already subtracted from the points. On failure a message already in
// Msg is kept.
bool FitSensorGain(TSensorResult& r)
{
    const TPtcPoints& pts = r.Points;
    bool ok = pts.size() >= 3;
    size_t k = 0;
    if (ok)
    {
        for (size_t i = 1; i < pts.size(); ++i)
            if (pts[i].Variance > pts[k].Variance)
                k = i;
        // Variance falls once pixels start to clip, so points from the peak on are left out unless
        // the peak is the last point. With 8 points and the peak at index 5, points 0 to 4 are
        // fitted.
        if (k != pts.size() - 1)
            k = k == 0 ? 0 : k - 1;
        // k is the last index used, so this demands at least three points in the fit.
        ok = k > 1;
    }
    double slope = 0;
    if (ok)
    {
        double sxy = 0, sxx = 0;
        for (size_t i = 0; i <= k; ++i)
        {
            sxy += pts[i].Signal * pts[i].Variance;
            sxx += pts[i].Signal * pts[i].Signal;
        }
        // Both sums must be positive, which keeps the slope above zero for the division 1 / slope.
        ok = sxx > 0 && sxy > 0;
        if (ok)
            slope = sxy / sxx;
    }
    if (!ok)
    {
        r.Ok = false;
        if (r.Msg.empty())
            r.Msg = tp::rstoofewusablecurvepoints.Text;
        return false;
    }
    r.EPerAdu = 1 / slope;
    const double m = double(k + 1);
    double sv = 0, sv2 = 0, sres = 0;
    for (size_t i = 0; i <= k; ++i)
    {
        sv += pts[i].Variance;
        sv2 += pts[i].Variance * pts[i].Variance;
        const double res = pts[i].Variance - slope * pts[i].Signal;
        sres += res * res;
    }
    const double mean = sv / m;
    const double denominator = sv2 - m * mean * mean;
    // When all variances are equal there is no spread to explain, and R2 keeps its value.
    if (denominator > 0)
        r.R2 = 1 - sres / denominator;
    r.ReadNoiseE = r.ReadNoiseAdu * r.EPerAdu;
    // For example, saturation 4095, offset 95 and 2 electrons per ADU give a full well of 8000;
    // with a read noise of 4 electrons the range is log2(2000), about 11 EV.
    r.FullWellE = (r.SaturationAdu - r.OffsetAdu) * r.EPerAdu;
    if (r.FullWellE > 0 && r.ReadNoiseE > 0)
        r.DynamicRangeEv = std::log2(r.FullWellE / r.ReadNoiseE);
    r.Ok = true;
    return true;
}

// A gain whose fit failed still gets its row: the gain and eight empty fields, so the column count
// matches the header.
std::string BuildSensorCsv(const TSensorResults& results)
{
    std::string csv = "gain;e_per_adu;read_noise_e;read_noise_adu;full_well_e;dynamic_range_ev;offset_adu;"
                      "saturation_adu;r2\r\n";
    for (const TSensorResult& r : results)
    {
        if (r.Ok)
            csv += platform::Format("%d;%.4f;%.3f;%.3f;%.0f;%.2f;%.1f;%.1f;%.4f",
                                    {r.Gain, r.EPerAdu, r.ReadNoiseE, r.ReadNoiseAdu, r.FullWellE, r.DynamicRangeEv,
                                     r.OffsetAdu, r.SaturationAdu, r.R2});
        else
            csv += platform::Format("%d;;;;;;;;", {r.Gain});
        csv += "\r\n";
    }
    return csv;
}

// --- engine ----------------------------------------------------------------------------------------

TSensorEngine::TSensorEngine(TSensorHost& host) : Host(host), Sink(std::make_unique<TSensorSink>()) {}

// Stop takes the sink out of the host before the sink is destroyed, so the host must outlive a
// running engine.
TSensorEngine::~TSensorEngine()
{
    if (IsRunning())
        Stop();
}

// Waiting for the user and paused count as running, because the sink is still registered with the
// host in those states.
bool TSensorEngine::IsRunning() const
{
    return State == TSensorState::seRunning || State == TSensorState::seWaitUser || State == TSensorState::sePaused;
}

int32_t TSensorEngine::CurrentGain() const
{
    return GainIndex >= 0 && size_t(GainIndex) < Gains.size() ? Gains[size_t(GainIndex)] : -1;
}

// A refused start leaves the results of the previous run untouched.
bool TSensorEngine::Start(const TGainList& gains, std::string& message)
{
    if (IsRunning())
    {
        message = tp::rsanalysisisalreadyrunning.Text;
        return false;
    }
    message.clear();
    if (!Host.CanStart(message))
        return false;
    Gains = gains.empty() ? TGainList{-1} : gains;
    Results.assign(Gains.size(), TSensorResult());
    for (size_t i = 0; i < Gains.size(); ++i)
        Results[i].Gain = Gains[i];
    GainIndex = 0;
    DarkDone = false;
    PauseReason.clear();
    FramesDone = 0;
    ProbeCount = 0;
    LevelIndex = 0;
    BaseExposure = 0;
    Waiting = false;
    // Each gain needs 20 frames in pairs: 2 dark, 16 for the eight levels and 2 saturated. That
    // leaves 3 for the probe, which may take up to 24, so FramesDone can end above this estimate.
    FramesPlanned = 23 * int32_t(Gains.size());
    Stage = TSensorStage::sgNone;
    Host.AddSink(Sink.get());
    Host.SetFrameCount(0);
    if (!Host.IsLive())
        Host.StartLive();
    Prompt = Status = tp::rscoverthetelescope.Text;
    State = TSensorState::seWaitUser;
    return true;
}

void TSensorEngine::Continue()
{
    if (State == TSensorState::seWaitUser)
    {
        Prompt.clear();
        State = TSensorState::seRunning;
        Host.SetFrameCount(0);
        if (!Host.IsLive())
            Host.StartLive();
        // DarkDone tells the two prompts apart: it is set once the last gain has its dark pair, so
        // the second Continue starts the light stages.
        StartStage(DarkDone ? TSensorStage::sgProbe : TSensorStage::sgDark);
    }
    else if (State == TSensorState::sePaused)
    {
        PauseReason.clear();
        State = TSensorState::seRunning;
        Host.SetFrameCount(0);
        if (!Host.IsLive())
            Host.StartLive();
        StartStage(Stage);
    }
}

// Results are kept, so gains already measured stay readable after a stop.
void TSensorEngine::Stop()
{
    if (!IsRunning())
        return;
    Sink->Disarm();
    Waiting = false;
    Host.SetFrameCount(-1);
    Host.RemoveSink(Sink.get());
    State = TSensorState::seIdle;
    Stage = TSensorStage::sgNone;
    Prompt.clear();
    Status = tp::rsanalysisstopped.Text;
    Host.Log(Status);
}

// Unlike Stop and Finish, this leaves the sink registered and keeps Stage and GainIndex, which
// Continue needs to resume.
void TSensorEngine::Pause(const std::string& reason)
{
    PauseReason = reason;
    Sink->Disarm();
    Waiting = false;
    Host.SetFrameCount(-1);
    State = TSensorState::sePaused;
    Status = tp::rspaused.Text + reason;
    Host.Log(tp::rssensoranalysis.Text + reason);
}

void TSensorEngine::Finish()
{
    Sink->Disarm();
    Waiting = false;
    Host.SetFrameCount(-1);
    Host.RemoveSink(Sink.get());
    State = TSensorState::seDone;
    Stage = TSensorStage::sgNone;
    Status = tp::rsanalysisfinished.Text;
    Host.Log(Status);
}

// The order matters: the tick is read after the settings are applied, so frames begun before them
// are refused, and the sink is armed before the frame is requested, so a quick frame does not find
// it disarmed.
void TSensorEngine::StartExposure(double seconds)
{
    Host.ApplySettings(CurrentGain(), seconds);
    const uint64_t now = Host.NowMs();
    Sink->Arm(now);
    Host.SetFrameCount(1);
    // The exposure time plus two minutes: 2.5 s allows 122500 ms. The lower bound of 0 keeps a
    // negative time from wrapping to a huge unsigned value.
    Deadline = now + uint64_t(std::max<int64_t>(0, platform::Round(seconds * 1000))) + 120000;
    Waiting = true;
}

void TSensorEngine::StartStage(TSensorStage stage)
{
    Stage = stage;
    // Both frames of a pair must come from the same stage and gain, so a half-finished pair is
    // forgotten.
    HavePairFirst = false;
    const int32_t gain = CurrentGain();
    switch (stage)
    {
    case TSensorStage::sgDark:
        Status = platform::Format(tp::rsdarkgaind.Text, {gain});
        Exposure = Host.ClampExposure(0);
        break;
    case TSensorStage::sgProbe:
        ProbeCount = 0;
        PrevExposure = PrevLevel = RefExposure = RefLevel = SatLevel = 0;
        Status = platform::Format(tp::rslightgaindsearching.Text, {gain});
        // Later gains start from half the exposure found for the gain before; the first starts at
        // 10 ms.
        Exposure = Host.ClampExposure(BaseExposure > 0 ? 0.5 * BaseExposure : 0.01);
        break;
    case TSensorStage::sgSweep:
        LevelIndex = 0;
        // BaseExposure reaches half the saturation level, so twice a level's fraction times it
        // gives that fraction of saturation: level 0.1 uses 0.2 * BaseExposure.
        Exposure = Host.ClampExposure(BaseExposure * kLevels[0] * 2);
        Status = platform::Format(tp::rslightgaindlevel.Text, {gain, kLevels[0] * 100});
        break;
    case TSensorStage::sgSaturate:
        // Four times the half-saturation exposure aims at twice the saturation level, well into
        // clipping.
        Exposure = Host.ClampExposure(4 * BaseExposure);
        Status = platform::Format(tp::rslightgaindsaturation.Text, {gain});
        break;
    case TSensorStage::sgNone:
        return;
    }
    StartExposure(Exposure);
}

void TSensorEngine::Tick()
{
    if (State != TSensorState::seRunning || !Waiting)
        return;
    // The frame is looked for before the live and deadline checks, so one that arrived just in
    // time is still used.
    if (Sink->TakeFrame(WorkFrame))
    {
        Waiting = false;
        Host.SetFrameCount(0);
        if (WorkFrame.Planes == 1)
            HandleFrame();
        else
            Pause(tp::rstheanalysisneedsrawframesthe.Text);
        return;
    }
    if (Sink->TakeSameTickRefusal())
    {
        // The refused frame may have used up the one frame asked for: ask again, with its time.
        Host.SetFrameCount(1);
        Deadline = Host.NowMs() + uint64_t(std::max<int64_t>(0, platform::Round(Exposure * 1000))) + 120000;
        return;
    }
    if (!Host.IsLive())
        Pause(tp::rscameraliveviewwasstopped.Text);
    else if (Deadline < Host.NowMs())
        Pause(tp::rscameradidnotdeliveraframe.Text);
}

void TSensorEngine::HandleFrame()
{
    ++FramesDone;
    if (Stage == TSensorStage::sgProbe)
        HandleProbe();
    else
        HandlePair();
}

// Searches for the exposure that gives half saturation. It needs a saturation level and an
// unsaturated reference at most 60% as bright, and it lengthens or shortens the exposure until it
// has both.
void TSensorEngine::HandleProbe()
{
    const TSensorResult& r = Current();
    // Passing the same frame twice uses PairStats only for the mean of its window.
    const double s = PairStats(WorkFrame, WorkFrame).Mean - r.OffsetAdu;
    const double range = double(std::max(1.0f, float(WorkFrame.MaxValue - r.OffsetAdu)));
    ++ProbeCount;
    // The limit ends a search that does not settle.
    if (ProbeCount >= 24)
    {
        Pause(platform::Format(tp::rslevel0fexposurecannotbefound.Text, {s / range * 100}));
        return;
    }
    double c;
    if (s < 0.02 * range)
    {
        // Below 2% of the range the level is too weak for a reference, so the exposure grows
        // eightfold. If clamping leaves practically no increase, the longest exposure is reached
        // and the run pauses.
        c = 8 * Exposure;
        if (Host.ClampExposure(c) <= 1.001 * Exposure)
        {
            Pause(tp::rsilluminationistooweakevenat.Text);
            return;
        }
    }
    else
    {
        if (RefLevel == 0 || s < 0.9 * RefLevel)
        {
            RefLevel = s;
            RefExposure = Exposure;
        }
        // Saturation shows as a plateau: exposure up by half or more, but level up by less than
        // 20%, such as 3900 to 4000 ADU after doubling. A level of 97% of the range counts too.
        if (PrevLevel > 0 && Exposure >= 1.5 * PrevExposure && s < 1.2 * PrevLevel)
            SatLevel = std::max(s, PrevLevel);
        else if (s >= 0.97 * range)
            SatLevel = std::max(SatLevel, s);
        if (SatLevel > 0 && RefLevel <= 0.6 * SatLevel)
        {
            // RefLevel / RefExposure is the signal rate: 1000 ADU in 0.01 s with saturation at
            // 4000 gives 2000 / 100000 = 0.02 s.
            BaseExposure = 0.5 * SatLevel / (RefLevel / RefExposure);
            StartStage(TSensorStage::sgSweep);
            return;
        }
        if (SatLevel > 0)
        {
            // Saturation is known but the reference is too close to it, so a much shorter exposure
            // is tried for a new one.
            c = 0.125 * RefExposure;
            if (Host.ClampExposure(c) >= 0.999 * RefExposure)
            {
                Pause(tp::rsilluminationistoostrongevenat.Text);
                return;
            }
        }
        else
        {
            c = 2 * Exposure;
            if (Host.ClampExposure(c) <= 1.001 * Exposure)
            {
                Pause(tp::rsilluminationistooweakforsaturation.Text);
                return;
            }
        }
    }
    PrevExposure = Exposure;
    PrevLevel = s;
    Exposure = Host.ClampExposure(c);
    StartExposure(Exposure);
}

void TSensorEngine::HandlePair()
{
    if (!HavePairFirst)
    {
        PairFirst.Assign(WorkFrame);
        HavePairFirst = true;
        // The second frame repeats the same exposure, since PairStats relies on equal settings.
        StartExposure(Exposure);
        return;
    }
    HavePairFirst = false;
    const TPairStats p = PairStats(WorkFrame, PairFirst);
    TSensorResult& r = Current();
    const int32_t gain = CurrentGain();
    switch (Stage)
    {
    case TSensorStage::sgDark:
    {
        r.OffsetAdu = p.Mean;
        const float noise = std::sqrt(float(p.Variance));
        // A negative variance or a NaN root is stored as zero read noise.
        r.ReadNoiseAdu = p.Variance < 0 || std::isnan(noise) ? 0 : double(noise);
        Host.Log(platform::Format(tp::rsanalysisgaindoffset.Text, {gain, r.OffsetAdu, r.ReadNoiseAdu}));
        if (size_t(GainIndex) + 1 < Gains.size())
        {
            ++GainIndex;
            StartStage(TSensorStage::sgDark);
            return;
        }
        // Back to the first gain for the light stages; clearing BaseExposure makes its probe start
        // at the default exposure.
        GainIndex = 0;
        DarkDone = true;
        BaseExposure = 0;
        Sink->Disarm();
        Waiting = false;
        Host.SetFrameCount(0);
        Prompt = Status = tp::rsuncoverthetelescope.Text;
        State = TSensorState::seWaitUser;
        return;
    }
    case TSensorStage::sgSweep:
        // Clipping lowers the measured variance, so a level with 0.1% or more saturated samples
        // adds no point. With a read noise of 3 ADU, a pair variance of 109 is stored as 100.
        if (p.SatFraction < 0.001)
            r.Points.push_back({p.Mean - r.OffsetAdu, p.Variance - r.ReadNoiseAdu * r.ReadNoiseAdu});
        ++LevelIndex;
        if (LevelIndex > kLevelCount - 1)
        {
            StartStage(TSensorStage::sgSaturate);
            return;
        }
        Exposure = Host.ClampExposure(BaseExposure * kLevels[LevelIndex] * 2);
        Status = platform::Format(tp::rslightgaindlevel.Text, {gain, kLevels[LevelIndex] * 100});
        StartExposure(Exposure);
        return;
    case TSensorStage::sgSaturate:
        r.SaturationAdu = p.Mean;
        if (FitSensorGain(r))
            Host.Log(platform::Format(tp::rsanalysisgaindresult.Text,
                                      {gain, r.EPerAdu, r.ReadNoiseE, r.FullWellE, r.DynamicRangeEv}));
        else
            Host.Log(platform::Format(tp::rsanalysisgainds.Text, {gain, r.Msg}));
        // A failed fit does not end the run; the next gain starts with its probe, as its dark pair
        // is already measured.
        if (size_t(GainIndex) + 1 < Gains.size())
        {
            ++GainIndex;
            StartStage(TSensorStage::sgProbe);
        }
        else
            Finish();
        return;
    default:
        return;
    }
}

} // namespace capture
