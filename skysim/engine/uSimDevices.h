#pragma once
// The sky simulator's shared simulation state and its equatorial mount.
//
// TSimSkyState is the one state the simulated camera renders from: the settings write the
// optics, sky, sensor and mount-error values, the mount publishes where the camera really points,
// the focuser and filter wheel their blur and slot. Every field is an atomic (written by one
// thread, read by the rendering thread without a lock) except the star-source selection and the
// offsets of a passed-through real mount, each group under a mutex of its own. The device
// layer's simulated focuser and wheel publish into capture::SimDefocus and capture::SimFilterSlot;
// FocusBlurPx() and FilterIndex() read those while no real device has taken their place, so the
// simulators are not copied here.
//
// TSimMount is the mount served to Alpaca clients. Its motion is brought up to the clock's tick at
// the start of every operation (no thread of its own). On top of the motion it keeps a fixed
// pointing error, a periodic worm error and a misaligned polar axis; the error model starts when
// the mount tracks and restarts from zero after every slew, park or stop of tracking. Each
// ReadStatus publishes the resulting pointing into the state. The mount is used under the
// server's device lock, by one thread at a time.

#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/sky/core/OrvoSkySim.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace skysim
{

using capture::TSimClock;

// The site of the camera program's simulated mount.
inline constexpr double SimSiteLatDeg = capture::kSimLatitude;
inline constexpr double SimSiteLonDeg = capture::kSimLongitude; // east
inline constexpr uint64_t PointingLifetimeMs = 120000;

// The chosen star source: its kind (StarSource...) and the file or folder it reads.
struct TStarSourceParams
{
    int32_t Kind = 0;
    std::string Path;
};

class TSimSkyState
{
public:
    // Pointing (hours and degrees of the date).
    std::atomic<double> MountRaHours{0.0};
    std::atomic<double> MountDecDeg{0.0};
    std::atomic<bool> PointingValid{false};
    std::atomic<uint64_t> PointingTick{0}; // 0: not set (the simulated mount never expires)
    std::atomic<bool> PierFlip{false};
    std::atomic<double> PaOffsetDeg{0.0};
    std::atomic<double> SiteLatDeg{SimSiteLatDeg};
    std::atomic<double> SiteLonDeg{SimSiteLonDeg};
    // Optics and sky.
    std::atomic<double> FocalMm{0.0};
    std::atomic<double> PaDeg{0.0};
    std::atomic<double> MagLimit{18.0};
    std::atomic<double> ApertureMm{0.0};
    std::atomic<double> Sqm{20.5};
    std::atomic<double> Extinction{0.2};
    std::atomic<bool> RealSunMoon{false};
    std::atomic<double> Vignette{0.12};
    std::atomic<int32_t> DustCount{2};
    std::atomic<double> SeeingArcsec{2.5};
    std::atomic<double> SatRate{0.5};
    std::atomic<bool> ShowDso{true};
    std::atomic<bool> ShowBodies{true};
    // Mount errors.
    std::atomic<double> PeArcsec{0.0};
    std::atomic<double> PePeriodS{480.0};
    std::atomic<double> PolarAltArcmin{0.0};
    std::atomic<double> PolarAzArcmin{0.0};
    // Sensor.
    std::atomic<double> HotFraction{0.0002};
    std::atomic<double> CosmicRate{0.02};
    std::atomic<int32_t> Bits{16};
    std::atomic<double> AmpGlow{0.0};
    std::atomic<int32_t> SensorWidth{1936};
    std::atomic<int32_t> SensorHeight{1096};
    std::atomic<double> PixelUm{2.9};

    // Gaussian defocus in sensor pixels (sigma): the real focuser's while one is in place, else
    // the device layer's simulated focuser's.
    double FocusBlurPx() const;
    // The filter slot in the beam (-1 none): the real wheel's while one is in place, else the
    // simulated wheel's.
    int32_t FilterIndex() const;
    // A real focuser or wheel takes the place of the simulated one (Clear... gives it back).
    void SetRealFocusBlur(double px);
    void ClearRealFocuser();
    void SetRealFilterIndex(int32_t index);
    void ClearRealWheel();

    // Strings, under their own lock; the setters change them only when they differ and say
    // whether they did.
    std::string PtcFile() const;
    void SetPtcFile(const std::string& file);
    bool SetStarSource(int32_t kind, const std::string& path);
    TStarSourceParams GetStarSourceSpec() const;
    bool SetAstapPath(const std::string& path);
    std::string GetAstapPath() const;

    // The offsets of a real mount passed through (see PublishRealPointing).
    void ResetRealMountOffsets();

    // Every field back to its value before the settings apply (tests).
    void Reset();

private:
    friend void PublishRealPointing(TSimSkyState&, TSimClock&, bool, bool, double, double, double, double);
    std::atomic<bool> RealFocuser_{false};
    std::atomic<double> RealBlurPx_{0.0};
    std::atomic<bool> RealWheel_{false};
    std::atomic<int32_t> RealFilter_{-1};
    mutable std::mutex StringLock_;
    TStarSourceParams StarSource_;
    std::string AstapPath_;
    std::string PtcFile_;
    std::mutex RealLock_;
    bool RealFirst_ = true;
    double RealOffsetRa_ = 0, RealOffsetDec_ = 0, RealPrevRa_ = 0, RealPrevDec_ = 0;
};

// The program's one state.
TSimSkyState& SimSky();

// True when the pointing is valid and either has no publication time (the simulated mount) or
// was published less than 120 s ago (a real mount).
bool PointingCurrent(const TSimSkyState& state, TSimClock& clock);
// Publishes the position of a real mount passed through: a jump of more than 1' while the mount
// is at rest (a sync) is taken up by offsets, so the rendered sky does not move.
void PublishRealPointing(TSimSkyState& state, TSimClock& clock, bool pierFlip, bool moving, double ra, double dec,
                         double siteLat, double siteLon);
// Local sidereal time (hours) of the simulated site.
double SimLocalSiderealTime(TSimClock& clock);

// ---- the error model ----

struct TMountErrorModel
{
    double LatitudeDeg = 50.0;
    double HourAngleDeg = 0.0;
    double PolarAltArcmin = 0.0;
    double PolarAzArcmin = 0.0;
    double PeArcsec = 0.0;
    double PePeriodS = 480.0;
    double PePhaseDeg = 0.0;
    double PeHarmonic = 0.3;
};

struct TVec3
{
    double X = 0, Y = 0, Z = 0;
};

// Arcseconds of worm error t seconds after the start (0 at t = 0).
double PeriodicError(const TMountErrorModel& model, double t);
// The mount's true polar axis as a unit vector (the ideal one is (0, 0, 1)).
TVec3 TruePolarAxis(const TMountErrorModel& model);
// The direction of (hour angle, declination) in radians, and back.
TVec3 DirectionOf(double h, double d);
void AnglesOf(const TVec3& v, double& h, double& d);
// v turned by theta about the unit axis k.
TVec3 TurnAbout(const TVec3& v, const TVec3& k, double theta);
// Where a position (RaRad, DecRad, RotationDeg) appears t seconds after the model's start.
capture::TOrvoSkyView ApplyMountErrors(const TMountErrorModel& model, const capture::TOrvoSkyView& position, double t);
// The position (degrees) seen through the misaligned polar axis.
void PolarTransform(const TMountErrorModel& model, double haDeg, double decDeg, double& haOut, double& decOut);

class TSimMount : public capture::TAstroMount
{
public:
    explicit TSimMount(TSimClock& clock = capture::SystemSimClock(), TSimSkyState& state = SimSky());

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Connected_; }
    capture::TMountStatus ReadStatus() override;
    void SlewTo(double ra, double dec) override;
    void SyncTo(double ra, double dec) override;
    void AbortSlew() override;
    void MoveAxis(capture::TMoveDir dir, bool on, int32_t rateIndex) override;
    void PulseGuide(capture::TMoveDir dir, int32_t durationMs) override;
    void SetTracking(bool on) override;
    void SetTrackingRate(int32_t index) override;
    void Park() override;
    void Unpark() override;
    void FindHome() override;

    // The fixed pointing error and the error model's state, for tests and benchmarks.
    double PointErrRaH() const { return PointErrRaH_; }
    double PointErrDecDeg() const { return PointErrDecDeg_; }
    bool ErrActive() const { return ErrActive_; }
    double ErrStartHa() const { return ErrStartHa_; }
    double ErrStartLst() const { return ErrStartLst_; }
    uint64_t ErrStartTick() const { return ErrStartTick_; }

private:
    TSimClock& Clock_;
    TSimSkyState& State_;
    bool Connected_ = false;
    double Ra_ = 0, Dec_ = 0, HaHours_ = 0;
    double TargetRa_ = 0, TargetDec_ = 0;
    bool Slewing_ = false, Tracking_ = false, AtPark_ = false, ParkPending_ = false;
    double MoveRateRa_ = 0, MoveRateDec_ = 0;
    int32_t TrackingRateIndex_ = 0;
    double PointErrRaH_ = 0, PointErrDecDeg_ = 0;
    double GuideRateRa_ = 0, GuideRateDec_ = 0;
    uint64_t GuideEndRa_ = 0, GuideEndDec_ = 0;
    uint64_t LastTick_ = 0;
    uint64_t ErrStartTick_ = 0;
    bool ErrActive_ = false;
    double ErrStartRa_ = 0, ErrStartDec_ = 0, ErrStartHa_ = 0, ErrStartLst_ = 0;
    double ErrRaH_ = 0, ErrDecDeg_ = 0, ErrRotDeg_ = 0;

    void CheckNotParked() const;
    static void CheckCoordinates(double ra, double dec);
    void UpdateMotion();
    void StartErrorModel(double lst);
    void UpdateErrorModel(double lst);
    void PublishPointing();
    void SlewToPark(bool park);
};

} // namespace skysim
