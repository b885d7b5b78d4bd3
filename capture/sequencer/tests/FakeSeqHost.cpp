/*
 * Simulates the devices a sequencer drives on a virtual clock, so long sessions run without real
 * waiting. Commands change public fields and, where an action takes time, store a deadline of the
 * current tick plus a duration. Advance moves the clock and then calls Step, which ends exposures,
 * slews and pulses and shifts the sensor temperature. Wheel, focuser, autofocus, centring and
 * settling have no part in Step: their queries compare the deadline with the clock. Outcomes come
 * from flags that a test sets beforehand.
 */
#include "capture/sequencer/tests/FakeSeqHost.h"

#include "capture/sky/core/uAstroCalc.h"

#include <algorithm>
#include <cmath>

namespace capture::test
{

TFakeSeqHost::TFakeSeqHost(TVirtualWaitClock& clock, std::string captureFolder)
    : Clock(clock), CaptureFolder(std::move(captureFolder))
{
}

TFakeSeqHost::~TFakeSeqHost()
{
    for (auto& s : Sessions)
        s->Stop();
}

void TFakeSeqHost::Advance(int64_t ms, int64_t stepMs)
{
    while (ms > 0)
    {
        // A step below 1 is raised to 1 so that the loop ends. With ms 250 and stepMs 100 the
        // devices move by 100, 100 and 50.
        const int64_t d = std::min(ms, std::max<int64_t>(stepMs, 1));
        Clock.Advance(d);
        Step(d);
        ms -= d;
    }
}

// Takes one from a positive FrameCount and leaves -1 alone, then fixes the end tick: with Exposure
// 1 and ReadoutS 0.5 it lies 1500 ms ahead. A negative exposure counts as 0.
void TFakeSeqHost::StartExposure()
{
    // The frame count limits the exposures started; one under way always ends.
    if (FrameCount > 0)
        --FrameCount;
    exposing_ = true;
    exposureStart_ = Clock.TickMs();
    exposureEnd_ = exposureStart_ + uint64_t(std::llround((std::max(Exposure, 0.0) + ReadoutS) * 1000));
}

void TFakeSeqHost::Step(int64_t ms)
{
    const uint64_t now = Clock.TickMs();
    // Camera: a frame at the end of each exposure while looping and frames are allowed.
    if (Looping && !exposing_ && FrameCount != 0)
        StartExposure();
    // At most one frame is delivered per step, so steps longer than a frame give fewer frames: at
    // the default 1.5 s per frame, a 5000 ms step still delivers no more than one.
    if (exposing_ && now >= exposureEnd_)
    {
        exposing_ = false;
        TQVFrame f;
        f.SetSize(32, 24, 1);
        f.MaxValue = 65535;
        // Clamped so the product fits 16 bits: the default level 0.1 fills the frame with 6554,
        // and a level above 1 with 65535.
        const double level = std::clamp(Level(Exposure), 0.0, 1.0);
        std::fill(f.Pixels.begin(), f.Pixels.end(), uint16_t(std::lround(level * 65535)));
        f.Exposure = Exposure;
        f.StartTick = exposureStart_;
        ++FramesDelivered;
        // Consume runs inside this loop, so a sink must not add or remove sinks from there.
        for (TFrameSink* s : Sinks)
            s->Consume(f);
        if (Looping && FrameCount != 0)
            StartExposure();
    }
    // Mount: a slew ends at its time and sets the pier side from the hour angle.
    if (SlewUntil != 0 && now >= SlewUntil && !NeverStops)
    {
        // Ra and Dec keep their old values for the whole slew and jump to the target here. With
        // NeverStops this is not reached, and MountSlewing stays true until AbortAll.
        SlewUntil = 0;
        Ra = TargetRa;
        Dec = TargetDec;
        if (SideFollowsSlew)
            Side = HourAngleNow() < 0 ? TPierSide::psWest : TPierSide::psEast;
    }
    if (PulseUntil != 0 && now >= PulseUntil)
        PulseUntil = 0;
    // Cooler lags towards its set point.
    if (Cooling)
    {
        // At 2 degrees a minute, a step of 30000 ms moves the sensor by 1 degree; max and min stop
        // it at the set point from either side.
        const double step = CoolRatePerMin * double(ms) / 60000.0;
        SensorTemp =
            SensorTemp > SetPoint ? std::max(SetPoint, SensorTemp - step) : std::min(SetPoint, SensorTemp + step);
    }
}

double TFakeSeqHost::HourAngleNow()
{
    const double lst = LocalSiderealTime(UtcStart + double(Clock.TickMs()) / 86400000.0, Longitude);
    double ha = lst - Ra;
    // Wraps into -12 up to but not including 12: 20 becomes -4 and -13 becomes 11. A negative
    // value is before the meridian, which Step maps to psWest.
    ha -= 24 * std::floor((ha + 12) / 24);
    return ha;
}

uint64_t TFakeSeqHost::TickCount()
{
    return Clock.TickMs();
}

void TFakeSeqHost::Log(const std::string& text)
{
    Logs.push_back(text);
}

bool TFakeSeqHost::CheckCamera(std::string& message)
{
    Calls.push_back("CheckCamera");
    message = CameraMessage;
    return CameraOk;
}

bool TFakeSeqHost::IsLooping()
{
    return Looping;
}

void TFakeSeqHost::StartLooping()
{
    Calls.push_back("StartLooping");
    Looping = true;
}

void TFakeSeqHost::SetFrameCount(int32_t count)
{
    Calls.push_back("SetFrameCount " + std::to_string(count));
    FrameCount = count;
}

void TFakeSeqHost::ApplyCamera(int32_t gain, int32_t offset, int32_t binning, double exposure)
{
    Calls.push_back("ApplyCamera " + std::to_string(gain) + " " + std::to_string(offset) + " " +
                    std::to_string(binning) + " " + std::to_string(exposure));
    // A value that is not finite and positive keeps the previous exposure; gain, offset and
    // binning only reach the log.
    if (std::isfinite(exposure) && exposure > 0)
        Exposure = exposure;
}

double TFakeSeqHost::ClampExposure(double seconds)
{
    return std::clamp(seconds, MinExposure, MaxExposure);
}

void TFakeSeqHost::AddSink(TFrameSink* sink)
{
    Calls.push_back("AddSink");
    Sinks.push_back(sink);
}

void TFakeSeqHost::RemoveSink(TFrameSink* sink)
{
    Calls.push_back("RemoveSink");
    Sinks.erase(std::remove(Sinks.begin(), Sinks.end(), sink), Sinks.end());
}

// Sessions owns the new session, and the returned pointer is valid until StopCapture erases it. An
// empty folder gives null and a message.
TCaptureSession* TFakeSeqHost::StartCapture(const TSeqStep& step, const TSeqOptions&, std::string& message)
{
    Calls.push_back("StartCapture " + FrameTypeText(step.FrameType) + " " + step.Filter);
    if (CaptureFolder.empty())
    {
        message = "no capture folder";
        return nullptr;
    }
    TCaptureSettings settings;
    settings.Folder = CaptureFolder;
    settings.NameTemplate = FrameTypeText(step.FrameType) + "_" + step.Filter + "_" + std::to_string(Sessions.size());
    Sessions.push_back(std::make_unique<TCaptureSession>(settings));
    return Sessions.back().get();
}

void TFakeSeqHost::UpdateCapture(TCaptureSession*, const TSeqStep&, const TSeqOptions&)
{
    Calls.push_back("UpdateCapture");
}

// Reads the count after stopping the session and takes off UnwrittenAtStop: 10 written with 2
// unwritten gives 8, and the result is never below 0. A session not in the list gives 0.
int32_t TFakeSeqHost::StopCapture(TCaptureSession* session)
{
    Calls.push_back("StopCapture");
    const auto it = std::find_if(Sessions.begin(), Sessions.end(), [&](auto& s) { return s.get() == session; });
    if (it == Sessions.end())
        return 0;
    (*it)->Stop();
    const int32_t written = std::max(0, int32_t((*it)->GetStats().Written) - UnwrittenAtStop);
    Sessions.erase(it);
    return written;
}

std::string TFakeSeqHost::CaptureError(TCaptureSession* session)
{
    return session ? session->GetStats().ErrorText : std::string();
}

double TFakeSeqHost::PixelScale()
{
    return Scale;
}

bool TFakeSeqHost::WheelConnected()
{
    return WheelOn;
}

int32_t TFakeSeqHost::FilterIndex(const std::string& name)
{
    for (size_t i = 0; i < FilterNames.size(); ++i)
        if (FilterNames[i] == name)
            return int32_t(i);
    return -1;
}

void TFakeSeqHost::SelectFilter(int32_t slot)
{
    Calls.push_back("SelectFilter " + std::to_string(slot));
    SlotWanted = slot;
    WheelUntil = Clock.TickMs() + uint64_t(WheelMs);
}

// Gives -1 while the wheel turns. The first call at or after the deadline sets the slot and clears
// the deadline; with slot 2 wanted and SlotOffset 1 it reports 3.
int32_t TFakeSeqHost::CurrentFilter()
{
    if (WheelUntil != 0 && Clock.TickMs() < WheelUntil)
        return -1;
    if (WheelUntil != 0)
    {
        Slot = SlotWanted + SlotOffset;
        WheelUntil = 0;
    }
    return Slot;
}

bool TFakeSeqHost::FocuserConnected()
{
    return FocuserOn;
}

bool TFakeSeqHost::FocuserMoving()
{
    return Clock.TickMs() < FocuserUntil;
}

double TFakeSeqHost::FocuserTemperature()
{
    return Temperature;
}

bool TFakeSeqHost::StartAutofocus()
{
    Calls.push_back("StartAutofocus");
    if (!AfStarts)
        return false;
    ++AfRuns;
    AfUntil = Clock.TickMs() + uint64_t(AfMs);
    FocuserUntil = AfUntil;
    return true;
}

bool TFakeSeqHost::AutofocusRunning()
{
    return Clock.TickMs() < AfUntil;
}

bool TFakeSeqHost::AutofocusSucceeded()
{
    return AfSucceeds;
}

bool TFakeSeqHost::MountConnected()
{
    return MountOn;
}

// On failure the outputs are left untouched; a test can set Ra or Dec to NaN to script it.
bool TFakeSeqHost::MountPosition(double& raHours, double& decDeg)
{
    if (!MountOn || !std::isfinite(Ra) || !std::isfinite(Dec))
        return false;
    raHours = Ra;
    decDeg = Dec;
    return true;
}

bool TFakeSeqHost::MountSlewing()
{
    return SlewUntil != 0;
}

void TFakeSeqHost::SlewTo(double raHours, double decDeg)
{
    Calls.push_back("SlewTo " + std::to_string(raHours) + " " + std::to_string(decDeg));
    ++Slews;
    Parked = false;
    TargetRa = raHours;
    TargetDec = decDeg;
    SlewUntil = Clock.TickMs() + uint64_t(SlewMs);
}

bool TFakeSeqHost::CanPulseGuide()
{
    return CanPulse;
}

bool TFakeSeqHost::GuideRates(double& raRate, double& decRate)
{
    raRate = RateRa;
    decRate = RateDec;
    return RatesOk;
}

// The position changes at once, while IsPulseGuiding stays true until a Step at or after the
// deadline. Rates are in degrees a second and RA is in hours, hence the 15: a rate of 0.002 over
// 1000 ms moves Dec by 0.002 degrees or RA by about 0.00013 hours.
void TFakeSeqHost::PulseGuide(TMoveDir direction, int32_t ms)
{
    Calls.push_back("PulseGuide " + std::to_string(int(direction)) + " " + std::to_string(ms));
    ++Pulses;
    const double s = double(ms) / 1000;
    switch (direction)
    {
    case TMoveDir::mdEast:
        Ra += RateRa * s / 15;
        break;
    case TMoveDir::mdWest:
        Ra -= RateRa * s / 15;
        break;
    case TMoveDir::mdNorth:
        Dec += RateDec * s;
        break;
    case TMoveDir::mdSouth:
        Dec -= RateDec * s;
        break;
    }
    PulseUntil = Clock.TickMs() + uint64_t(std::max(ms, 0));
}

bool TFakeSeqHost::IsPulseGuiding()
{
    return PulseUntil != 0;
}

bool TFakeSeqHost::ResolveObject(const std::string& name, double& raHours, double& decDeg)
{
    for (const auto& [n, ra, dec] : Objects)
        if (n == name)
        {
            raHours = ra;
            decDeg = dec;
            return true;
        }
    return false;
}

// With CenterSucceeds the mount is at the given position right away, with or without the goto,
// though CenteringBusy stays true for CenterMs. Otherwise it stays where it was.
bool TFakeSeqHost::StartCentering(bool withGoto, double raHours, double decDeg)
{
    Calls.push_back(std::string("StartCentering ") + (withGoto ? "goto" : "here"));
    if (!CenterStarts)
        return false;
    ++Centerings;
    if (withGoto)
    {
        TargetRa = raHours;
        TargetDec = decDeg;
    }
    CenterUntil = Clock.TickMs() + uint64_t(CenterMs);
    if (CenterSucceeds)
    {
        Ra = raHours;
        Dec = decDeg;
    }
    return true;
}

bool TFakeSeqHost::CenteringBusy()
{
    return Clock.TickMs() < CenterUntil;
}

bool TFakeSeqHost::CenteringSucceeded()
{
    return CenterSucceeds;
}

// An aborted slew leaves the mount at its old position, since SlewTo sets only the target.
// Guiding, pulses and looping are not touched.
void TFakeSeqHost::AbortAll()
{
    Calls.push_back("AbortAll");
    AfUntil = CenterUntil = 0;
    FocuserUntil = 0;
    if (SlewUntil != 0)
        SlewUntil = 0;
}

platform::TDateTime TFakeSeqHost::NowUtc()
{
    return UtcStart + double(Clock.TickMs()) / 86400000.0;
}

platform::TDateTime TFakeSeqHost::NowLocal()
{
    return NowUtc() + TimeZoneHours / 24;
}

bool TFakeSeqHost::SiteLocation(double& latitude, double& eastLongitude)
{
    latitude = Latitude;
    eastLongitude = Longitude;
    return SiteOk;
}

bool TFakeSeqHost::MountHourAngle(double& hours)
{
    if (!MountOn)
        return false;
    hours = HourAngleNow();
    return std::isfinite(hours);
}

void TFakeSeqHost::ParkMount()
{
    Calls.push_back("ParkMount");
    Parked = true;
    Tracking = false;
}

void TFakeSeqHost::UnparkAndTrack()
{
    Calls.push_back("UnparkAndTrack");
    Parked = false;
    Tracking = true;
}

void TFakeSeqHost::StopTracking()
{
    Calls.push_back("StopTracking");
    Tracking = false;
}

bool TFakeSeqHost::GuiderConnected()
{
    return GuiderOn;
}

bool TFakeSeqHost::IsGuiding()
{
    return Guiding;
}

bool TFakeSeqHost::StartGuiding(std::string& message)
{
    Calls.push_back("StartGuiding");
    if (!GuiderOn || !GuideStarts)
    {
        message = "guider refused";
        return false;
    }
    Guiding = true;
    SettleUntil = Clock.TickMs() + uint64_t(SettleMs);
    return true;
}

void TFakeSeqHost::StopGuiding()
{
    Calls.push_back("StopGuiding");
    Guiding = false;
    SettleUntil = 0;
}

// Restarts the settle time; the arcseconds are ignored, and guiding need not be on.
bool TFakeSeqHost::GuideDither(double pixels, double, std::string& message)
{
    Calls.push_back("GuideDither " + std::to_string(pixels));
    if (!GuiderOn || !DitherStarts)
    {
        message = "dither refused";
        return false;
    }
    ++GuiderDithers;
    SettleUntil = Clock.TickMs() + uint64_t(SettleMs);
    return true;
}

// NeverSettles keeps this true even after StopGuiding has cleared the deadline.
bool TFakeSeqHost::GuideSettling()
{
    return NeverSettles || (SettleUntil != 0 && Clock.TickMs() < SettleUntil);
}

bool TFakeSeqHost::GuideSettleResult(std::string& message)
{
    message = SettleOk ? std::string() : SettleMessage;
    return SettleOk;
}

TPierSide TFakeSeqHost::PierSide()
{
    return Side;
}

bool TFakeSeqHost::IsAltAz()
{
    return AltAz;
}

bool TFakeSeqHost::HasCooler()
{
    return CoolerOn;
}

void TFakeSeqHost::SetCooling(bool on, double setpoint)
{
    Calls.push_back(std::string("SetCooling ") + (on ? "on " : "off ") + std::to_string(setpoint));
    Cooling = on;
    SetPoint = on ? setpoint : 25;
}

double TFakeSeqHost::SensorTemperature()
{
    return CoolerOn ? SensorTemp : std::nan("");
}

} // namespace capture::test
