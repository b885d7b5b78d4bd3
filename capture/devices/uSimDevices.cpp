/*
 * Simulates a mount, a focuser and a filter wheel on a clock passed in by the caller. Commands
 * mostly record targets, rates or end ticks; the motion is worked out on the next call from the
 * time elapsed. The mount and focuser therefore settle the past through their Update before a
 * command changes anything, or the new command would act on time already gone. Results leave
 * through atomics: the mount's on Connect and on status reads, the focuser's blur on every update
 * while connected, the wheel's slot on position reads. Connect has to come first, since it sets
 * the start state and the reference ticks.
 */
#include "capture/devices/uSimDevices.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/devices/uMountCommon.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>

namespace capture
{

// Each value is atomic by itself, but the group is not: a reader may pair a new right ascension
// with the previous declination.
std::atomic<bool> SimMountConnected{false};
std::atomic<double> SimMountRA{0.0};
std::atomic<double> SimMountDec{0.0};
std::atomic<bool> SimMountEast{false};
std::atomic<int32_t> SimFilterSlot{-1};

void ResetSimDeviceVariables()
{
    SimMountConnected = false;
    SimMountRA = 0.0;
    SimMountDec = 0.0;
    SimMountEast = false;
    SimFilterSlot = -1;
}

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kFocuserSpeed = 2000.0; // steps per second
// Sets both the drift of best focus and the temperature compensation, so a compensated focuser
// keeps its distance from best focus.
constexpr double kStepsPerDegree = 25.0;
constexpr double kPixelsPerStep = 0.003125; // 1 pixel of blur per 320 steps
constexpr int32_t kFocuserMax = 50000;
constexpr uint64_t kSlotTravelMs = 600;
// Temperature compensation keeps a fractional position with the target at its rounded value; a
// difference below half a step is that rounding, not a move (else every other update would take
// it for one and drop that interval's temperature change).
constexpr double kArrived = 0.5;

// Motion stops at the pole instead of crossing it, so right ascension never has to flip by 12
// hours.
double ClampDec(double dec)
{
    return dec < -90 ? -90 : (dec > 90 ? 90 : dec);
}

// The ticks are unsigned, so a plain subtraction would wrap to a huge interval if the clock
// stepped back; that case counts as no time.
double SecondsBetween(uint64_t from, uint64_t to)
{
    return to > from ? double(to - from) / 1000.0 : 0.0;
}

} // namespace

double ParseSimFloat(std::string_view text, double def)
{
    std::string s = platform::Trim(text);
    const size_t comma = s.find(',');
    if (comma != std::string::npos)
        s[comma] = '.';
    double value = 0;
    return platform::TryStrToFloat(s, value) ? value : def;
}

// The old value goes in as the default, which is how an unreadable part leaves it alone: with a =
// 5, "x:20" keeps 5 and sets b to 20.
void ParseSimFloatPair(std::string_view text, double& a, double& b)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
    {
        a = ParseSimFloat(text, a);
        return;
    }
    a = ParseSimFloat(text.substr(0, colon), a);
    b = ParseSimFloat(text.substr(colon + 1), b);
}

double SimSiderealTime(TSimClock& clock)
{
    return LocalSiderealTime(clock.UtcNow(), kSimLongitude);
}

void SetSimMountCaps(TMountCaps& caps, double guideRate, double latitude, double longitude)
{
    caps.CanSlew = caps.CanSync = caps.CanAbortSlew = caps.CanPark = caps.CanUnpark = true;
    caps.CanFindHome = caps.CanSetTracking = caps.CanMoveAxis = caps.CanPulseGuide = true;
    caps.TrackingRateNames = {"sidereal", "lunar", "solar"};
    caps.AxisRateNames.clear();
    // The names follow the order of the factors because MoveAxis uses the chosen index directly in
    // the same table; index 0 is 0.5 times sidereal, index 6 is 720 times.
    for (double f : kSimAxisFactors)
        caps.AxisRateNames.push_back(platform::FormatFloat("0.#", f) + "\u00d7");
    caps.CanReadAltAz = caps.HasPierSide = true;
    caps.SiteLatitude = latitude;
    caps.SiteLongitude = longitude;
    caps.GuideRateRA = caps.GuideRateDec = guideRate;
}

// Only the rate of the axis that `dir` belongs to is written. Stopping north thus leaves a running
// east move alone, and two axes can move together.
void SetSimAxisRate(TMoveDir dir, double rate, double& raRate, double& decRate)
{
    switch (dir)
    {
    case TMoveDir::mdNorth:
        decRate = rate;
        break;
    case TMoveDir::mdSouth:
        decRate = -rate;
        break;
    case TMoveDir::mdEast:
        raRate = rate;
        break;
    case TMoveDir::mdWest:
        raRate = -rate;
        break;
    }
}

// ---- mount ----

TSimMount::TSimMount(TSimClock& clock) : Clock(clock) {}

std::string TSimMount::Description()
{
    return utxtdrivers::rsbuiltinmountsimulator.Text;
}

void TSimMount::Connect()
{
    Info = TDeviceInfo{"OrvoCapture Mount Simulator", utxtdrivers::rsequatorialmountsimulator.Text, "OrvoCapture",
                       "1.0", 3};
    ResetMountCaps();
    SetSimMountCaps(Caps, kSimGuideRate, kSimLatitude, kSimLongitude);
    Caps.UsesJ2000 = Caps.IsAltAz = false;

    const double lst = SimSiderealTime(Clock);
    AtPark = true;
    Parking = Slewing = Tracking = false;
    // The mount starts parked at the pole. Hour angle is sidereal time minus right ascension, so
    // -6 here and lst + 6 below describe the same pointing.
    HA = -6;
    Dec = 90;
    RA = NormHours(lst + 6);
    TargetRA = RA;
    TargetDec = Dec;
    MoveRateRA = MoveRateDec = 0;
    PulseRateRA = PulseRateDec = 0;
    PulseEndRA = PulseEndDec = 0;
    // Pointing error until the first sync: 0.004 hours is 0.06 degrees in right ascension, and
    // declination is 0.05 degrees low.
    RAError = 0.004;
    DecError = -0.05;
    LastTick = Clock.TickMs();
    IsConnected = true;
    Publish(lst);
}

void TSimMount::Disconnect()
{
    IsConnected = false;
    SimMountConnected = false;
}

// Callers run this before touching any state, so a refused command changes nothing.
void TSimMount::CheckNotParked() const
{
    if (AtPark)
        throw EDeviceError(utxtdrivers::rsmountisparked.Text);
}

// Advances the mount from LastTick to now. Sky drift comes first, then the slew, the hand move and
// the pulses, each building on the position left by the one before.
void TSimMount::Update()
{
    const uint64_t now = Clock.TickMs();
    const uint64_t previous = LastTick;
    const double dt = SecondsBetween(previous, now);
    // Never moves backwards, so an interval is not counted twice after the clock steps back.
    LastTick = std::max(now, previous);
    const double lst = SimSiderealTime(Clock);
    // Tracking holds the RA; otherwise the hour angle stays and the pointing drifts with the sky.
    if (Tracking)
        HA = HourAngle(RA, lst);
    else
        RA = NormHours(lst - HA);
    if (Slewing)
        UpdateSlew(dt, lst);
    if (MoveRateRA != 0 || MoveRateDec != 0)
    {
        // Rates are in degrees per second and RA is in hours, hence the division by 15.
        RA = NormHours(RA + MoveRateRA * dt / 15.0);
        Dec = ClampDec(Dec + MoveRateDec * dt);
        // Without tracking, the next Update derives RA from HA, so a stale HA would undo this
        // move.
        HA = HourAngle(RA, lst);
    }
    UpdatePulses(previous, now, lst);
}

void TSimMount::UpdateSlew(double dt, double lst)
{
    const double m = kSimSlewSpeed * dt;
    // The shorter way round in right ascension.
    const double g = NormHours(TargetRA - RA + 12.0) - 12.0;
    // The remaining way is signed: from 23 h to 1 h, g is +2 rather than -22. An axis within reach
    // of this step lands exactly on its target, so it cannot overshoot and oscillate.
    const bool raArrived = std::fabs(g) <= m / 15.0;
    RA = raArrived ? TargetRA : NormHours(RA + (g > 0 ? 1 : -1) * m / 15.0);
    const bool decArrived = m >= std::fabs(TargetDec - Dec);
    Dec = decArrived ? TargetDec : Dec + (TargetDec > Dec ? m : -m);
    HA = HourAngle(RA, lst);
    // The axes arrive independently; the slew lasts until the slower one is there. Only a slew
    // begun by Park ends parked.
    if (raArrived && decArrived)
    {
        Slewing = false;
        if (Parking)
        {
            Parking = false;
            AtPark = true;
            Tracking = false;
        }
    }
}

// Counts only the part of the interval before the pulse ended. With the last update at 10000, the
// end at 10500 and now at 12000, the axis moves for 0.5 s, so slow polling does not lengthen a
// pulse.
void TSimMount::UpdatePulses(uint64_t previous, uint64_t now, double lst)
{
    if (PulseEndRA != 0)
    {
        RA = NormHours(RA + PulseRateRA * SecondsBetween(previous, std::min(now, PulseEndRA)) / 15.0);
        HA = HourAngle(RA, lst);
        if (now >= PulseEndRA)
            PulseEndRA = 0;
    }
    if (PulseEndDec != 0)
    {
        Dec = ClampDec(Dec + PulseRateDec * SecondsBetween(previous, std::min(now, PulseEndDec)));
        HA = HourAngle(RA, lst);
        if (now >= PulseEndDec)
            PulseEndDec = 0;
    }
}

void TSimMount::Publish(double lst)
{
    SimMountRA = NormHours(RA + RAError);
    SimMountDec = ClampDec(Dec + DecError);
    SimMountEast = HourAngle(RA, lst) < 0;
    // Written last, so a reader that sees the first connection also finds the position already
    // published.
    SimMountConnected = IsConnected;
}

TMountStatus TSimMount::ReadStatus()
{
    Update();
    const double lst = SimSiderealTime(Clock);
    Publish(lst);
    TMountStatus status;
    status.RightAscension = RA;
    status.Declination = Dec;
    EquatorialToHorizontal(status.Altitude, status.Azimuth, RA, Dec, lst, kSimLatitude);
    status.SiderealTime = lst;
    status.Slewing = Slewing;
    status.Tracking = Tracking;
    status.AtPark = AtPark;
    status.AtHome = false;
    // The side of the pier is opposite to the pointing: at or west of the meridian (HA 0 or more)
    // the mount reports east.
    status.PierSide = HA >= 0 ? TPierSide::psEast : TPierSide::psWest;
    status.TrackingRateIndex = TrackingRateIndex;
    status.IsPulseGuiding = PulseEndRA != 0 || PulseEndDec != 0;
    return status;
}

void TSimMount::SlewTo(double ra, double dec)
{
    CheckNotParked();
    Update();
    TargetRA = NormHours(ra);
    TargetDec = ClampDec(dec);
    Slewing = true;
}

void TSimMount::SyncTo(double ra, double dec)
{
    CheckNotParked();
    Update();
    const double newDec = ClampDec(dec);
    // The pointing error absorbs the difference, so the true pointing stays where it is.
    RAError = NormHours(RA + RAError - ra + 12.0) - 12.0;
    // Both errors must be computed before RA and Dec are overwritten. With Dec 40 and error -0.05,
    // a sync to 39.95 leaves error 0, and the sum stays 39.95.
    DecError = Dec + DecError - newDec;
    RA = NormHours(ra);
    Dec = newDec;
    HA = HourAngle(RA, SimSiderealTime(Clock));
}

// Clearing Parking keeps a later slew from ending parked. Guide pulses run on to their own end.
void TSimMount::AbortSlew()
{
    Update();
    Slewing = Parking = false;
    MoveRateRA = MoveRateDec = 0;
}

void TSimMount::MoveAxis(TMoveDir dir, bool on, int32_t rateIndex)
{
    CheckNotParked();
    Update();
    // Releasing the button passes rate 0 for that axis; the index is limited to the seven factors.
    SetSimAxisRate(dir, on ? kSimAxisFactors[std::clamp(rateIndex, 0, 6)] * kSiderealRateDegPerS : 0.0, MoveRateRA,
                   MoveRateDec);
}

void TSimMount::PulseGuide(TMoveDir dir, int32_t durationMs)
{
    CheckNotParked();
    Update();
    // A new pulse on an axis replaces the running one; an end tick of 0 would mean "no pulse".
    const uint64_t end = std::max<uint64_t>(LastTick + uint64_t(std::max(durationMs, 0)), 1);
    // Update has already credited the old pulse at its old rate. A 1000 ms pulse north moves
    // 0.00209 degrees, about 7.5 arcseconds.
    SetSimAxisRate(dir, kSimGuideRate, PulseRateRA, PulseRateDec);
    (SimDecAxis(dir) ? PulseEndDec : PulseEndRA) = end;
}

void TSimMount::SetTracking(bool on)
{
    // Tracking may be switched off while parked, but not on.
    if (on)
        CheckNotParked();
    Update();
    Tracking = on;
}

void TSimMount::SetTrackingRate(int32_t index)
{
    TrackingRateIndex = std::clamp(index, 0, 2);
}

void TSimMount::StartParkSlew(bool parking)
{
    TargetRA = NormHours(SimSiderealTime(Clock) + 6.0);
    TargetDec = 90;
    Tracking = false;
    Slewing = true;
    Parking = parking;
}

void TSimMount::Park()
{
    Update();
    StartParkSlew(true);
}

// During a park slew this does not stop the motion; the slew runs on to the pole and ends
// unparked.
void TSimMount::Unpark()
{
    Update();
    AtPark = false;
    Parking = false;
}

void TSimMount::FindHome()
{
    // Home is the park position; the mount never reports being at home.
    Unpark();
    StartParkSlew(false);
}

// ---- focuser ----

TSimFocuser::TSimFocuser(TSimClock& clock) : Clock(clock) {}

// Clears the blur so that the camera does not stay defocused; a focuser that is not connected
// leaves the shared values alone.
TSimFocuser::~TSimFocuser()
{
    if (IsConnected)
    {
        SimDefocus = 0.0;
        SimFocusOffset = 0.0;
    }
}

std::string TSimFocuser::Description()
{
    return utxtdrivers::rsbuiltinfocusersimulator.Text;
}

double TSimFocuser::TemperatureNow()
{
    // A 20-minute cycle between 6 and 10 degrees.
    const double t = SecondsBetween(StartTick, Clock.TickMs());
    // Starts at 8 degrees on connection, reaches 10 after 300 s and 6 after 900 s.
    return 8.0 + 2.0 * std::sin(2.0 * kPi * t / 1200.0);
}

int32_t TSimFocuser::SharpPosition()
{
    // At 8 degrees this is BestFocus + 50.
    return BestFocus + int32_t(platform::Round(-kStepsPerDegree * (TemperatureNow() - 10.0)));
}

void TSimFocuser::Connect()
{
    ResetFocuserCaps();
    Info = TDeviceInfo{"OrvoCapture Focuser Simulator", utxtdrivers::rsfocusersimulatordefocusesthecamerasimulator.Text,
                       "OrvoCapture", "1.0", 3};
    Caps.Absolute = true;
    Caps.MaxStep = kFocuserMax;
    Caps.MaxIncrement = kFocuserMax;
    Caps.StepSize = 5;
    Caps.HasTemperature = Caps.TempCompAvailable = Caps.CanHalt = true;
    // 300 to 899 steps on either side of 25000, new at every connection.
    const int32_t distance = SimRandomInt(600) + 300;
    // The second draw gives a sign of -1 or +1.
    BestFocus = 25000 + distance * (SimRandomInt(2) * 2 - 1);
    CurrentPos = 25000;
    TargetPos = 25000;
    TempComp = false;
    // StartTick must be set before TemperatureNow, which measures from it.
    LastTick = StartTick = Clock.TickMs();
    LastTemp = TemperatureNow();
    IsConnected = true;
    Update();
}

void TSimFocuser::Disconnect()
{
    IsConnected = false;
    SimDefocus = 0.0;
    SimFocusOffset = 0.0;
}

void TSimFocuser::Update()
{
    const uint64_t now = Clock.TickMs();
    const double dt = SecondsBetween(LastTick, now);
    LastTick = std::max(now, LastTick);
    const double t = TemperatureNow();
    const double remaining = TargetPos - CurrentPos;
    if (std::fabs(remaining) > kArrived)
    {
        // Half a second allows 1000 steps; a shorter remainder ends exactly on the target.
        const double step = kFocuserSpeed * dt;
        CurrentPos = std::fabs(remaining) <= step ? TargetPos : CurrentPos + (remaining > 0 ? step : -step);
    }
    else if (TempComp)
    {
        // Warming from 8 to 8.1 degrees lowers the position by 2.5 steps. Keeping the fraction
        // lets small changes add up instead of being rounded away.
        CurrentPos = std::clamp(CurrentPos - kStepsPerDegree * (t - LastTemp), 0.0, double(kFocuserMax));
        TargetPos = int32_t(platform::Round(CurrentPos));
    }
    // Updated even during a move or with compensation off, so compensation never makes up for
    // earlier changes.
    LastTemp = t;
    const double best = BestFocus - kStepsPerDegree * (t - 10.0);
    if (IsConnected)
    {
        // 320 steps from best focus give 1 pixel; the offset below keeps the sign, positive above
        // best focus.
        SimDefocus = std::fabs(CurrentPos - best) * kPixelsPerStep;
        SimFocusOffset = (CurrentPos - best) * kPixelsPerStep;
    }
}

void TSimFocuser::MoveTo(int32_t steps)
{
    // Without this, 10 idle seconds would count as travel and the next update could jump 20000
    // steps.
    Update();
    TargetPos = std::clamp(steps, 0, kFocuserMax);
}

TFocuserStatus TSimFocuser::ReadStatus()
{
    Update();
    TFocuserStatus status;
    status.Position = int32_t(platform::Round(CurrentPos));
    status.IsMoving = std::fabs(TargetPos - CurrentPos) > kArrived;
    status.Temperature = double(platform::Round(TemperatureNow() * 100.0)) / 100.0;
    status.TempComp = TempComp;
    return status;
}

void TSimFocuser::Halt()
{
    Update();
    // Rounding both to the same whole step leaves no remainder, so the focuser reads as stopped.
    CurrentPos = double(platform::Round(CurrentPos));
    TargetPos = int32_t(CurrentPos);
}

void TSimFocuser::SetTempComp(bool on)
{
    Update();
    TempComp = on;
}

// ---- filter wheel ----

TSimFilterWheel::TSimFilterWheel(TSimClock& clock) : Clock(clock) {}

std::string TSimFilterWheel::Description()
{
    return utxtdrivers::rsbuiltinfilterwheelsimulator.Text;
}

void TSimFilterWheel::Connect()
{
    Info = TDeviceInfo{"OrvoCapture Filter Wheel Simulator", "", "OrvoCapture", "1.0", 2};
    Names = {"L", "R", "G", "B", "Ha"};
    FocusOffsets = {0, 30, 15, -20, 60};
    CurrentSlot = TargetSlot = 0;
    ArrivalTick = 0;
    IsConnected = true;
    SimFilterSlot = 0;
}

void TSimFilterWheel::Disconnect()
{
    IsConnected = false;
    SimFilterSlot = -1;
}

int32_t TSimFilterWheel::GetPosition()
{
    // The move completes here, on the first read at or after the arrival tick.
    if (TargetSlot != CurrentSlot && Clock.TickMs() >= ArrivalTick)
        CurrentSlot = TargetSlot;
    const int32_t result = CurrentSlot == TargetSlot ? CurrentSlot : -1;
    SimFilterSlot = result;
    return result;
}

void TSimFilterWheel::SetPosition(int32_t index)
{
    // Slots count from 0, but the message shows them from 1.
    if (index < 0 || index >= FilterCount())
        throw EDeviceError(platform::Format(utxtdrivers::rsinvalidfilterpositiond.Text, {int64_t(index) + 1}));
    // Settles a finished move first, so the distance below starts from the slot really reached.
    GetPosition();
    // Repeating the current target does not postpone its arrival.
    if (index == TargetSlot)
        return;
    // From slot 0 to slot 3 takes 3 x 600 = 1800 ms.
    ArrivalTick = Clock.TickMs() + uint64_t(std::max(1, std::abs(index - CurrentSlot))) * kSlotTravelMs;
    TargetSlot = index;
}

} // namespace capture
