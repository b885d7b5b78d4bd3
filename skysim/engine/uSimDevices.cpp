/*
 * Holds the values a simulated camera renders from, and fills in the pointing from one of two
 * sources: a real mount's reported position or the simulated mount. The simulated mount integrates
 * its commands over the clock time elapsed since the last call, then adds a fixed pointing error,
 * the polar misalignment and the drift of the error model before it writes the result to the
 * state. The coordinates it reports to clients leave those errors out, so the reported position
 * and the rendered sky differ as on a real instrument. Angles change unit on the way: hours for
 * right ascension, degrees for declination and rates, radians inside the vector functions.
 */
#include "skysim/engine/uSimDevices.h"

#include "capture/devices/uMountCommon.h"
#include "capture/devices/uSimDevices.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skysim
{

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr double DegRad = Pi / 180.0;
constexpr double ArcsecRad = 4.84813681109536e-6;
constexpr double EarthRate = 7.292115857915991e-5; // radians per second
// Both axes slew at this rate independently, so a quarter turn takes 22.5 s.
constexpr double SlewDegPerS = 4.0;
// Half the sidereal rate: EarthRate is about 0.00417807 degrees per second.
constexpr double GuideDegPerS = 0.00208904;
constexpr const char* ParkedText = "Mount is parked";

double ClampDec(double dec)
{
    return std::clamp(dec, -90.0, 90.0);
}

double Wrap12(double hours)
{
    return capture::NormHours(hours + 12.0) - 12.0;
}

// Ticks are unsigned, so a clock that stepped back would give a huge difference; it counts as no
// time instead.
double Seconds(uint64_t from, uint64_t to)
{
    return to > from ? double(to - from) / 1000.0 : 0.0;
}

TVec3 Cross(const TVec3& a, const TVec3& b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

double Dot(const TVec3& a, const TVec3& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

TVec3 Normalised(const TVec3& v)
{
    const double n = std::sqrt(Dot(v, v));
    return {v.X / n, v.Y / n, v.Z / n};
}

// The unit tangent towards growing declination: the derivative of DirectionOf with respect to d.
// It stays defined at the pole, where the hour angle decides its direction.
TVec3 NorthAt(double h, double d)
{
    return {-std::sin(d) * std::cos(h), std::sin(d) * std::sin(h), std::cos(d)};
}

// The unit tangent towards falling hour angle, that is growing right ascension. It does not depend
// on the declination.
TVec3 EastAt(double h)
{
    return {std::sin(h), std::cos(h), 0.0};
}

// Rounding down rather than towards zero brings negative values into range as well: -10 with a
// period of 360 gives 350.
double Reduce(double x, double period)
{
    return x - period * std::floor(x / period);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared state.

double TSimSkyState::FocusBlurPx() const
{
    return RealFocuser_ ? RealBlurPx_.load() : capture::SimDefocus.load();
}

int32_t TSimSkyState::FilterIndex() const
{
    return RealWheel_ ? RealFilter_.load() : capture::SimFilterSlot.load();
}

void TSimSkyState::SetRealFocusBlur(double px)
{
    // The value goes in before the flag, so that a reader who sees the flag newly set finds this
    // blur and not the 0 from the last clear. SetRealFilterIndex keeps the same order.
    RealBlurPx_ = px;
    RealFocuser_ = true;
}

void TSimSkyState::ClearRealFocuser()
{
    RealFocuser_ = false;
    RealBlurPx_ = 0.0;
}

void TSimSkyState::SetRealFilterIndex(int32_t index)
{
    RealFilter_ = index;
    RealWheel_ = true;
}

void TSimSkyState::ClearRealWheel()
{
    RealWheel_ = false;
    RealFilter_ = -1;
}

std::string TSimSkyState::PtcFile() const
{
    std::lock_guard lock(StringLock_);
    return PtcFile_;
}

// Stores the name without comparing and reports no change, unlike SetStarSource and SetAstapPath.
void TSimSkyState::SetPtcFile(const std::string& file)
{
    std::lock_guard lock(StringLock_);
    PtcFile_ = file;
}

bool TSimSkyState::SetStarSource(int32_t kind, const std::string& path)
{
    std::lock_guard lock(StringLock_);
    if (StarSource_.Kind == kind && StarSource_.Path == path)
        return false;
    StarSource_ = {kind, path};
    return true;
}

// Returns a copy made under the lock, so the kind and the path belong together even if another
// thread changes the source right after.
TStarSourceParams TSimSkyState::GetStarSourceSpec() const
{
    std::lock_guard lock(StringLock_);
    return StarSource_;
}

bool TSimSkyState::SetAstapPath(const std::string& path)
{
    std::lock_guard lock(StringLock_);
    if (AstapPath_ == path)
        return false;
    AstapPath_ = path;
    return true;
}

std::string TSimSkyState::GetAstapPath() const
{
    std::lock_guard lock(StringLock_);
    return AstapPath_;
}

void TSimSkyState::ResetRealMountOffsets()
{
    std::lock_guard lock(RealLock_);
    // Makes the next published position a new reference: it is accepted without the jump test,
    // since there is nothing to compare it with.
    RealFirst_ = true;
    RealOffsetRa_ = RealOffsetDec_ = RealPrevRa_ = RealPrevDec_ = 0;
}

// The values repeat the initialisers in the class and must be changed together with them. The
// fields are set one by one, so a thread reading meanwhile can see a mixture. The simulated
// focuser's and wheel's own values in the capture namespace are left alone.
void TSimSkyState::Reset()
{
    MountRaHours = 0;
    MountDecDeg = 0;
    PointingValid = false;
    PointingTick = 0;
    PierFlip = false;
    PaOffsetDeg = 0;
    SiteLatDeg = SimSiteLatDeg;
    SiteLonDeg = SimSiteLonDeg;
    FocalMm = 0;
    PaDeg = 0;
    MagLimit = 18.0;
    ApertureMm = 0;
    Sqm = 20.5;
    Extinction = 0.2;
    RealSunMoon = false;
    Vignette = 0.12;
    DustCount = 2;
    SeeingArcsec = 2.5;
    SatRate = 0.5;
    ShowDso = ShowBodies = true;
    PeArcsec = 0;
    PePeriodS = 480;
    PolarAltArcmin = PolarAzArcmin = 0;
    HotFraction = 0.0002;
    CosmicRate = 0.02;
    Bits = 16;
    AmpGlow = 0;
    SensorWidth = 1936;
    SensorHeight = 1096;
    PixelUm = 2.9;
    ClearRealFocuser();
    ClearRealWheel();
    {
        std::lock_guard lock(StringLock_);
        StarSource_ = {};
        AstapPath_.clear();
        PtcFile_.clear();
    }
    ResetRealMountOffsets();
}

TSimSkyState& SimSky()
{
    static TSimSkyState state;
    return state;
}

bool PointingCurrent(const TSimSkyState& state, TSimClock& clock)
{
    if (!state.PointingValid)
        return false;
    const uint64_t tick = state.PointingTick;
    // The lifetime is added to the publication tick instead of subtracting the tick from now,
    // which could wrap below zero. A tick of 5000 holds until just before 125000.
    return tick == 0 || clock.TickMs() < tick + PointingLifetimeMs;
}

void PublishRealPointing(TSimSkyState& state, TSimClock& clock, bool pierFlip, bool moving, double ra, double dec,
                         double siteLat, double siteLon)
{
    // A position that is no number leaves the last pointing in place, which then expires by its
    // own tick.
    if (!std::isfinite(ra) || !std::isfinite(dec))
        return;
    double offRa = 0, offDec = 0;
    {
        std::lock_guard lock(state.RealLock_);
        if (state.RealFirst_)
        {
            state.RealFirst_ = false;
            state.RealOffsetRa_ = state.RealOffsetDec_ = 0;
        }
        else if (!moving)
        {
            const double dRa = Wrap12(ra - state.RealPrevRa_);
            const double dDec = dec - state.RealPrevDec_;
            // Right ascension hours become degrees of arc on the sky by 15 and the cosine of the
            // declination; without the cosine, small steps near the pole would look like syncs.
            const double arcmin = std::hypot(dRa * 15.0 * std::cos(dec * DegRad), dDec) * 60.0;
            if (arcmin > 1.0)
            {
                // A sync from 5.00 h to 5.10 h on the equator is a jump of 90', so the offset
                // falls by 0.10 h and the published value stays at 5.00 h.
                state.RealOffsetRa_ -= dRa;
                state.RealOffsetDec_ -= dDec;
            }
        }
        state.RealPrevRa_ = ra;
        state.RealPrevDec_ = dec;
        offRa = state.RealOffsetRa_;
        offDec = state.RealOffsetDec_;
    }
    state.MountRaHours = capture::NormHours(ra + offRa);
    state.MountDecDeg = ClampDec(dec + offDec);
    state.PierFlip = pierFlip;
    state.PaOffsetDeg = 0.0;
    if (std::isfinite(siteLat) && std::isfinite(siteLon))
    {
        state.SiteLatDeg = siteLat;
        state.SiteLonDeg = siteLon;
    }
    // A tick of 0 means "never expires"; a real mount's publication always has a time.
    state.PointingTick = std::max<uint64_t>(clock.TickMs(), 1);
    // Set last, so that a reader who sees the first publication become valid finds its position
    // and tick already written.
    state.PointingValid = true;
}

double SimLocalSiderealTime(TSimClock& clock)
{
    return capture::SimSiderealTime(clock);
}

// ---------------------------------------------------------------------------------------------
// Error model.

double PeriodicError(const TMountErrorModel& m, double t)
{
    if (m.PeArcsec == 0)
        return 0.0;
    const double phase = m.PePhaseDeg * DegRad;
    const double b = TwoPi * t / m.PePeriodS + phase;
    return m.PeArcsec * (std::sin(b) + m.PeHarmonic * std::sin(2 * b + 0.7)) -
           m.PeArcsec * (std::sin(phase) + m.PeHarmonic * std::sin(2 * phase + 0.7));
}

// The offsets are small angles used directly as X and Y beside a Z of 1: 10' of altitude is
// 0.0029. The Z of 1 also keeps the length above zero for Normalised. Both offsets change sign for
// southern latitudes, and the azimuth offset shrinks with the cosine of the latitude.
TVec3 TruePolarAxis(const TMountErrorModel& m)
{
    const double a = m.LatitudeDeg * DegRad;
    const double s = a >= 0 ? 1.0 : -1.0;
    return Normalised({s * m.PolarAltArcmin * 60 * ArcsecRad, s * m.PolarAzArcmin * 60 * ArcsecRad * std::cos(a), 1.0});
}

// X points to hour angle 0 on the equator and Z to the pole. Y has the opposite sign to the sine
// of the hour angle, so a positive turn about Z lowers the hour angle; ApplyMountErrors relies on
// this.
TVec3 DirectionOf(double h, double d)
{
    return {std::cos(d) * std::cos(h), -std::cos(d) * std::sin(h), std::sin(d)};
}

void AnglesOf(const TVec3& v, double& h, double& d)
{
    h = -std::atan2(v.Y, v.X);
    d = std::atan2(v.Z, std::hypot(v.X, v.Y));
}

// Rodrigues' rotation formula. An axis k that is not of unit length would also scale the result.
TVec3 TurnAbout(const TVec3& v, const TVec3& k, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    const TVec3 kv = Cross(k, v);
    const double kd = Dot(k, v) * (1 - c);
    return {v.X * c + kv.X * s + k.X * kd, v.Y * c + kv.Y * s + k.Y * kd, v.Z * c + kv.Z * s + k.Z * kd};
}

capture::TOrvoSkyView ApplyMountErrors(const TMountErrorModel& m, const capture::TOrvoSkyView& position, double t)
{
    const double c = EarthRate * t;
    // Tracking raises the hour angle, hence the minus sign. The worm error adds to the turn: 10"
    // too far shows up as a right ascension 10" too small.
    const double d = -(c + PeriodicError(m, t) * ArcsecRad);
    const TVec3 axis = TruePolarAxis(m);
    const TVec3 ideal{0, 0, 1};
    const double h = m.HourAngleDeg * DegRad, dec = position.DecRad, p = position.RotationDeg * DegRad;
    const TVec3 north = NorthAt(h, dec), east = EastAt(h);
    // The camera's up direction, p away from north towards east. It goes through the same turns as
    // the pointing, so field rotation comes out without a formula of its own.
    TVec3 n{std::cos(p) * north.X + std::sin(p) * east.X, std::cos(p) * north.Y + std::sin(p) * east.Y,
            std::cos(p) * north.Z + std::sin(p) * east.Z};
    TVec3 v = DirectionOf(h, dec);
    // The first turn is the mount following the sky about its real axis, the second takes the
    // sky's own motion out about the ideal axis. With no errors the two cancel and the position is
    // unchanged; what remains is the drift.
    v = TurnAbout(TurnAbout(v, axis, d), ideal, c);
    n = TurnAbout(TurnAbout(n, axis, d), ideal, c);
    double h2 = 0, d2 = 0;
    AnglesOf(v, h2, d2);
    capture::TOrvoSkyView out = position;
    out.DecRad = d2;
    // Right ascension grows as the hour angle falls, so the change enters as h - h2.
    out.RaRad = Reduce(position.RaRad + (h - h2), TwoPi);
    out.RotationDeg = Reduce(std::atan2(Dot(n, EastAt(h2)), Dot(n, NorthAt(h2, d2))) / DegRad, 360.0);
    return out;
}

// Applies the shortest rotation that carries the ideal axis onto the true one. The hour angle
// comes back between -180 and 180 degrees, so callers have to wrap what they derive from it.
void PolarTransform(const TMountErrorModel& m, double haDeg, double decDeg, double& haOut, double& decOut)
{
    const TVec3 axis = TruePolarAxis(m);
    const TVec3 k = Cross({0, 0, 1}, axis);
    const double len = std::sqrt(Dot(k, k));
    // Aligned axes have no cross product to use as a rotation axis; dividing by its length would
    // give no number.
    if (len < 1e-15)
    {
        haOut = haDeg;
        decOut = decDeg;
        return;
    }
    const TVec3 unit{k.X / len, k.Y / len, k.Z / len};
    const TVec3 v =
        TurnAbout(DirectionOf(haDeg * DegRad, decDeg * DegRad), unit, std::acos(std::clamp(axis.Z, -1.0, 1.0)));
    double h = 0, d = 0;
    AnglesOf(v, h, d);
    haOut = h / DegRad;
    decOut = d / DegRad;
}

// ---------------------------------------------------------------------------------------------
// Mount.

TSimMount::TSimMount(TSimClock& clock, TSimSkyState& state) : Clock_(clock), State_(state) {}

std::string TSimMount::Description()
{
    return "Built-in mount simulator";
}

void TSimMount::Connect()
{
    Info = capture::TDeviceInfo{"OrvoCapture Mount Simulator", "Equatorial mount simulator", "OrvoCapture", "1.0", 3};
    ResetMountCaps();
    capture::SetSimMountCaps(Caps, GuideDegPerS, SimSiteLatDeg, SimSiteLonDeg);

    const double lst = SimLocalSiderealTime(Clock_);
    AtPark_ = true;
    Tracking_ = Slewing_ = ParkPending_ = false;
    // At rest the hour angle is what the mount holds, and the right ascension follows from it:
    // hour angle -6 h means sidereal time plus 6 h.
    HaHours_ = -6.0;
    Dec_ = 90.0;
    Ra_ = capture::NormHours(lst + 6.0);
    TargetRa_ = Ra_;
    TargetDec_ = Dec_;
    MoveRateRa_ = MoveRateDec_ = 0;
    GuideRateRa_ = GuideRateDec_ = 0;
    GuideEndRa_ = GuideEndDec_ = 0;
    // The starting error is 0.004 h (3.6' on the equator) and -0.05 degrees (3'), until a sync
    // replaces it.
    PointErrRaH_ = 0.004;
    PointErrDecDeg_ = -0.05;
    ErrActive_ = false;
    ErrRaH_ = ErrDecDeg_ = ErrRotDeg_ = 0;
    // Starts the motion clock here, so that the first update does not integrate the time before
    // the connection.
    LastTick_ = Clock_.TickMs();
    Connected_ = true;

    // Removes the time and offsets a passed-through real mount may have left; with its old tick
    // the simulated pointing would expire.
    State_.PointingTick = 0;
    State_.ResetRealMountOffsets();
    State_.SiteLatDeg = SimSiteLatDeg;
    State_.SiteLonDeg = SimSiteLonDeg;
    // Comes after Connected_ is set, because the pointing is published as valid just when the
    // mount is connected.
    PublishPointing();
}

void TSimMount::Disconnect()
{
    Connected_ = false;
    State_.PointingValid = false;
}

void TSimMount::CheckNotParked() const
{
    if (AtPark_)
        throw capture::EDeviceError(ParkedText);
}

void TSimMount::CheckCoordinates(double ra, double dec)
{
    // A coordinate that is no number cannot be wrapped or clamped; it would stay in the state.
    if (!std::isfinite(ra) || !std::isfinite(dec))
        throw capture::EDeviceError(platform::Format("Invalid coordinates: RA %s, Dec %s",
                                                     {platform::FloatToStr(ra), platform::FloatToStr(dec)}));
}

// Charges the time since the last call to the rates and targets in force until now. Commands
// therefore call it before they change any of them; otherwise the new rate would also apply to
// time already past.
void TSimMount::UpdateMotion()
{
    const uint64_t now = Clock_.TickMs();
    const uint64_t previous = LastTick_;
    const double dt = Seconds(previous, now);
    // Does not follow a clock that steps back, so no interval is counted twice.
    LastTick_ = std::max(now, previous);
    const double lst = SimLocalSiderealTime(Clock_);
    // Tracking holds the right ascension and lets the hour angle run; standing still does the
    // opposite. Each later step that moves Ra_ renews HaHours_, or the next update without
    // tracking would undo the move.
    if (Tracking_)
        HaHours_ = capture::HourAngle(Ra_, lst);
    else
        Ra_ = capture::NormHours(lst - HaHours_);
    if (Slewing_)
    {
        // Half a second gives 2 degrees, or 0.133 h in right ascension. An axis within one step of
        // its target lands exactly on it, so it cannot swing around it.
        const double step = SlewDegPerS * dt;
        const double g = Wrap12(TargetRa_ - Ra_);
        const bool raArrived = std::fabs(g) <= step / 15.0;
        Ra_ = raArrived ? TargetRa_ : capture::NormHours(Ra_ + (g > 0 ? step : -step) / 15.0);
        const bool decArrived = std::fabs(TargetDec_ - Dec_) <= step;
        Dec_ = decArrived ? TargetDec_ : Dec_ + (TargetDec_ > Dec_ ? step : -step);
        HaHours_ = capture::HourAngle(Ra_, lst);
        if (raArrived && decArrived)
        {
            Slewing_ = false;
            if (ParkPending_)
            {
                AtPark_ = true;
                // Switched off again on arrival, since SetTracking accepts a request while the
                // park slew is still running.
                Tracking_ = false;
                ParkPending_ = false;
            }
        }
    }
    if (MoveRateRa_ != 0 || MoveRateDec_ != 0)
    {
        Ra_ = capture::NormHours(Ra_ + MoveRateRa_ * dt / 15.0);
        Dec_ = ClampDec(Dec_ + MoveRateDec_ * dt);
        HaHours_ = capture::HourAngle(Ra_, lst);
    }
    if (GuideEndRa_ != 0)
    {
        // Credits just the part of the pulse inside this interval. With the last update at tick
        // 1000, the end at 1500 and now at 3000, 0.5 s count, about 3.8".
        if (previous < GuideEndRa_)
            Ra_ = capture::NormHours(Ra_ + GuideRateRa_ * Seconds(previous, std::min(now, GuideEndRa_)) / 15.0);
        HaHours_ = capture::HourAngle(Ra_, lst);
        if (now >= GuideEndRa_)
            GuideEndRa_ = 0;
    }
    if (GuideEndDec_ != 0)
    {
        if (previous < GuideEndDec_)
            Dec_ = ClampDec(Dec_ + GuideRateDec_ * Seconds(previous, std::min(now, GuideEndDec_)));
        if (now >= GuideEndDec_)
            GuideEndDec_ = 0;
    }
}

void TSimMount::StartErrorModel(double lst)
{
    ErrStartTick_ = Clock_.TickMs();
    // The drift starts from where the camera points, fixed error included, while the hour angle
    // below comes from the mount's own coordinates.
    ErrStartRa_ = Ra_ + PointErrRaH_;
    ErrStartDec_ = Dec_ + PointErrDecDeg_;
    ErrStartHa_ = capture::HourAngle(Ra_, lst);
    ErrStartLst_ = lst;
    ErrActive_ = true;
    ErrRaH_ = ErrDecDeg_ = ErrRotDeg_ = 0;
}

void TSimMount::UpdateErrorModel(double lst)
{
    // The settings are read anew at each call but the start values stay, so a change while
    // tracking is applied to the whole time since the start and can move the pointing at once.
    const double pe = State_.PeArcsec, alt = State_.PolarAltArcmin, az = State_.PolarAzArcmin;
    const bool errors = pe != 0 || alt != 0 || az != 0;
    // Values that are no number cannot drive the model; it then rests like an error-free mount.
    if (!Tracking_ || Slewing_ || AtPark_ || !errors || !std::isfinite(pe) || !std::isfinite(alt) || !std::isfinite(az))
    {
        ErrActive_ = false;
        ErrRaH_ = ErrDecDeg_ = ErrRotDeg_ = 0;
        return;
    }
    if (!ErrActive_)
        StartErrorModel(lst);
    TMountErrorModel model;
    model.LatitudeDeg = SimSiteLatDeg;
    model.HourAngleDeg = ErrStartHa_ * 15.0;
    model.PolarAltArcmin = alt;
    model.PolarAzArcmin = az;
    model.PeArcsec = pe;
    model.PePeriodS = std::max(State_.PePeriodS.load(), 1.0);
    // std::max passes a period that is no number through, as its comparison is false; that case
    // and infinity end here.
    if (!std::isfinite(model.PePeriodS))
        model.PePeriodS = 480.0;
    // The worm's phase follows from the clock, not from the start of tracking: a start at 600 s
    // with a 480 s period is 1.25 turns, a phase of 90 degrees.
    const double turns = double(ErrStartTick_) / 1000.0 / model.PePeriodS;
    model.PePhaseDeg = 360.0 * (turns - std::floor(turns));
    capture::TOrvoSkyView start;
    start.RaRad = ErrStartRa_ * 15.0 * DegRad;
    start.DecRad = std::clamp(ErrStartDec_, -89.99, 89.99) * DegRad;
    start.RotationDeg = 0;
    const double t = Seconds(ErrStartTick_, Clock_.TickMs());
    const capture::TOrvoSkyView seen = ApplyMountErrors(model, start, t);
    // The model returns right ascension reduced to one turn, so a drift across 0 h would look like
    // nearly 24 h without the wrap.
    ErrRaH_ = Wrap12((seen.RaRad - start.RaRad) / DegRad / 15.0);
    ErrDecDeg_ = (seen.DecRad - start.DecRad) / DegRad;
    // A reduced angle of 359.9 degrees is a rotation of -0.1.
    ErrRotDeg_ = seen.RotationDeg > 180.0 ? seen.RotationDeg - 360.0 : seen.RotationDeg;
}

void TSimMount::PublishPointing()
{
    const double lst = SimLocalSiderealTime(Clock_);
    // Must run first: the code below uses the drift and the start time it sets.
    UpdateErrorModel(lst);
    double a = Ra_ + PointErrRaH_;
    double c = Dec_ + PointErrDecDeg_;
    const double alt = State_.PolarAltArcmin, az = State_.PolarAzArcmin;
    if ((alt != 0 || az != 0) && std::isfinite(alt) && std::isfinite(az))
    {
        // While the drift model runs, the misalignment is taken at the sidereal time of its start
        // and so stays constant; the drift since then comes from ErrRaH_ and ErrDecDeg_ alone.
        // Using the current time would count the polar error's change twice.
        const double lst0 = ErrActive_ ? ErrStartLst_ : lst;
        TMountErrorModel model;
        model.LatitudeDeg = SimSiteLatDeg;
        model.PolarAltArcmin = alt;
        model.PolarAzArcmin = az;
        double h = 0, d = 0;
        PolarTransform(model, capture::HourAngle(a, lst0) * 15.0, ClampDec(c), h, d);
        a = lst0 - h / 15.0;
        c = d;
    }
    State_.MountRaHours = capture::NormHours(a + ErrRaH_);
    State_.MountDecDeg = ClampDec(c + ErrDecDeg_);
    State_.PaOffsetDeg = ErrRotDeg_;
    State_.PierFlip = capture::HourAngle(Ra_, lst) < 0;
    State_.PointingValid = Connected_;
}

// Besides reporting, this carries the motion to the camera: SlewTo, MoveAxis and the other
// commands do not publish, so their effect is rendered after the next status read. The coordinates
// returned are the mount's own, without pointing error or drift.
capture::TMountStatus TSimMount::ReadStatus()
{
    UpdateMotion();
    PublishPointing();
    const double lst = SimLocalSiderealTime(Clock_);
    capture::TMountStatus s;
    s.RightAscension = Ra_;
    s.Declination = Dec_;
    capture::EquatorialToHorizontal(s.Altitude, s.Azimuth, Ra_, Dec_, lst, SimSiteLatDeg);
    s.SiderealTime = lst;
    s.Slewing = Slewing_;
    s.Tracking = Tracking_;
    s.AtPark = AtPark_;
    s.AtHome = false;
    // Uses the same hour angle test as PierFlip in PublishPointing; the two have to change
    // together.
    s.PierSide = capture::HourAngle(Ra_, lst) >= 0 ? capture::TPierSide::psEast : capture::TPierSide::psWest;
    s.TrackingRateIndex = TrackingRateIndex_;
    s.IsPulseGuiding = GuideEndRa_ != 0 || GuideEndDec_ != 0;
    return s;
}

void TSimMount::SlewTo(double ra, double dec)
{
    CheckNotParked();
    CheckCoordinates(ra, dec);
    UpdateMotion();
    TargetRa_ = capture::NormHours(ra);
    TargetDec_ = ClampDec(dec);
    Slewing_ = true;
}

// Moves the mount's coordinates but not the camera. At 5.000 h with an error of 0.004 h, a sync to
// 5.010 h makes the error -0.006 h, and the sum stays 5.004 h.
void TSimMount::SyncTo(double ra, double dec)
{
    CheckNotParked();
    CheckCoordinates(ra, dec);
    UpdateMotion();
    // The pointing error takes up the difference, so the camera keeps pointing at the same sky.
    PointErrRaH_ = Wrap12(Ra_ + PointErrRaH_ - ra);
    PointErrDecDeg_ = Dec_ + PointErrDecDeg_ - dec;
    Ra_ = capture::NormHours(ra);
    Dec_ = ClampDec(dec);
    // Without this a mount that is not tracking would return to its old right ascension at the
    // next update.
    HaHours_ = capture::HourAngle(Ra_, SimLocalSiderealTime(Clock_));
}

// Stops slews and axis moves; a guide pulse runs to its end. Dropping the pending park keeps a
// later slew from ending parked. Tracking stays off after an aborted park, as SlewToPark has
// already switched it off.
void TSimMount::AbortSlew()
{
    UpdateMotion();
    Slewing_ = ParkPending_ = false;
    MoveRateRa_ = MoveRateDec_ = 0;
}

void TSimMount::MoveAxis(capture::TMoveDir dir, bool on, int32_t rateIndex)
{
    CheckNotParked();
    UpdateMotion();
    capture::SetSimAxisRate(
        dir, on ? capture::kSimAxisFactors[std::clamp(rateIndex, 0, 6)] * capture::kSiderealRateDegPerS : 0.0,
        MoveRateRa_, MoveRateDec_);
}

// Each axis has one pulse: a new one on the same axis replaces the rate and end of the running
// one, whose elapsed part UpdateMotion has just credited. Pulses on the two axes can overlap. A
// negative duration counts as 0.
void TSimMount::PulseGuide(capture::TMoveDir dir, int32_t durationMs)
{
    CheckNotParked();
    UpdateMotion();
    // An end tick of 0 means "no pulse": a pulse of 0 ms still ends at a tick above 0.
    const uint64_t end = std::max<uint64_t>(LastTick_ + uint64_t(std::max(durationMs, 0)), 1);
    capture::SetSimAxisRate(dir, GuideDegPerS, GuideRateRa_, GuideRateDec_);
    (capture::SimDecAxis(dir) ? GuideEndDec_ : GuideEndRa_) = end;
}

void TSimMount::SetTracking(bool on)
{
    // Stopping is allowed while parked; starting is not.
    if (on)
        CheckNotParked();
    UpdateMotion();
    Tracking_ = on;
}

void TSimMount::SetTrackingRate(int32_t index)
{
    // The index is kept for ReadStatus; UpdateMotion does not use it.
    TrackingRateIndex_ = std::clamp(index, 0, 2);
}

// Heads for the pole at hour angle -6 h, the position Connect starts from. Callers bring the
// motion up to date first, so the slew does not cover time already past.
void TSimMount::SlewToPark(bool park)
{
    TargetRa_ = capture::NormHours(SimLocalSiderealTime(Clock_) + 6.0);
    TargetDec_ = 90.0;
    Slewing_ = true;
    if (park)
    {
        Tracking_ = false;
        ParkPending_ = true;
    }
}

void TSimMount::Park()
{
    UpdateMotion();
    SlewToPark(true);
}

// A park slew under way is not stopped: it goes on to its target but ends unparked. Tracking is
// not resumed.
void TSimMount::Unpark()
{
    UpdateMotion();
    AtPark_ = ParkPending_ = false;
}

// Unparking comes first, so that the mount arrives ready for commands; its update of the motion
// also serves SlewToPark.
void TSimMount::FindHome()
{
    Unpark();
    SlewToPark(false);
}

} // namespace skysim
