#pragma once
// The built-in accessory simulators: an equatorial mount that slews, tracks, syncs, parks, moves
// its axes by hand and pulse-guides against the real sidereal clock; an absolute focuser whose
// best focus drifts with a simulated temperature and whose distance from it blurs the camera
// simulator; and a five-slot filter wheel with focus offsets and a travel time.
//
// Motion is not run by a thread: every operation first brings the simulated state up to the
// clock's present tick, so it advances between calls. The objects are used by the device worker
// thread only. The unit publishes where the simulated mount truly points and which filter is in
// the beam, for a sky renderer in another thread; those values are atomics.
//
// Also here: the parser of number pairs of the sky simulator's command line, and the capabilities
// and the axis rates of a move or pulse that the sky simulator's mount shares with this one.

#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uSimCamera.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace capture
{

// A simulated mount is connected.
extern std::atomic<bool> SimMountConnected;
// Where the mount truly points: its reported position plus its pointing error (hours, degrees).
extern std::atomic<double> SimMountRA;
extern std::atomic<double> SimMountDec;
// The mount points east of the meridian (hour angle below 0).
extern std::atomic<bool> SimMountEast;
// The filter slot in the beam, 0-based; -1 while the wheel moves or is disconnected.
extern std::atomic<int32_t> SimFilterSlot;
// Puts the published values back to their start (tests).
void ResetSimDeviceVariables();

inline constexpr double kSimGuideRate = 0.0020890370833333335; // degrees per second, half sidereal
inline constexpr double kSimSlewSpeed = 4.0;                   // degrees per second on both axes
inline constexpr double kSimLatitude = 50.0;
inline constexpr double kSimLongitude = 15.0; // east

// The rates of a hand move, times sidereal (the axis rate index picks one).
inline constexpr double kSimAxisFactors[7] = {0.5, 1, 2, 8, 32, 128, 720};

// The capabilities both simulated mounts (this program's and the sky simulator's) announce, set on
// capabilities just reset, with the mount's guide rate (degrees per second) and site.
void SetSimMountCaps(TMountCaps& caps, double guideRate, double latitude, double longitude);
// A hand move or guide pulse in `dir` at `rate`: north and east positive, on the axis it moves.
void SetSimAxisRate(TMoveDir dir, double rate, double& raRate, double& decRate);
// North and south move the declination axis.
inline bool SimDecAxis(TMoveDir dir)
{
    return dir == TMoveDir::mdNorth || dir == TMoveDir::mdSouth;
}

// The trimmed text with its first "," read as the decimal point; `def` when it is no number.
double ParseSimFloat(std::string_view text, double def);
// "A:B" sets both, "A" only the first; an unreadable part keeps its old value.
void ParseSimFloatPair(std::string_view text, double& a, double& b);
// Local sidereal time of the simulated site, hours.
double SimSiderealTime(TSimClock& clock = SystemSimClock());

class TSimMount : public TAstroMount
{
public:
    explicit TSimMount(TSimClock& clock = SystemSimClock());

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsConnected; }
    TMountStatus ReadStatus() override;
    void SlewTo(double ra, double dec) override;
    void SyncTo(double ra, double dec) override;
    void AbortSlew() override;
    void MoveAxis(TMoveDir dir, bool on, int32_t rateIndex) override;
    void PulseGuide(TMoveDir dir, int32_t durationMs) override;
    void SetTracking(bool on) override;
    void SetTrackingRate(int32_t index) override;
    void Park() override;
    void Unpark() override;
    void FindHome() override;

    double PointingErrorRA() const { return RAError; }
    double PointingErrorDec() const { return DecError; }

private:
    TSimClock& Clock;
    bool IsConnected = false;
    double RA = 0;
    double Dec = 0;
    double HA = 0;
    double TargetRA = 0;
    double TargetDec = 0;
    bool Slewing = false;
    bool Tracking = false;
    bool AtPark = false;
    bool Parking = false;
    int32_t TrackingRateIndex = 0;
    double MoveRateRA = 0;
    double MoveRateDec = 0;
    double RAError = 0;
    double DecError = 0;
    double PulseRateRA = 0;
    double PulseRateDec = 0;
    uint64_t PulseEndRA = 0;
    uint64_t PulseEndDec = 0;
    uint64_t LastTick = 0;

    void CheckNotParked() const;
    void Update();
    void UpdateSlew(double dt, double lst);
    void UpdatePulses(uint64_t previous, uint64_t now, double lst);
    void Publish(double lst);
    void StartParkSlew(bool parking);
};

class TSimFocuser : public TAstroFocuser
{
public:
    explicit TSimFocuser(TSimClock& clock = SystemSimClock());
    ~TSimFocuser() override;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsConnected; }
    void MoveTo(int32_t steps) override;
    TFocuserStatus ReadStatus() override;
    void Halt() override;
    void SetTempComp(bool on) override;

    // Best focus at 10 degrees, drawn at Connect; settable so that tests know where it is.
    int32_t BestFocusAt10() const { return BestFocus; }
    void SetBestFocusAt10(int32_t steps) { BestFocus = steps; }
    // The simulated temperature now, degrees Celsius.
    double TemperatureNow();
    // The position at which the image is sharp now: best focus at 10 degrees, 25 steps lower per
    // degree above 10 (the rule of the blur), rounded.
    int32_t SharpPosition();

private:
    TSimClock& Clock;
    bool IsConnected = false;
    bool TempComp = false;
    double CurrentPos = 25000;
    int32_t TargetPos = 25000;
    int32_t BestFocus = 25000;
    uint64_t LastTick = 0;
    uint64_t StartTick = 0;
    double LastTemp = 8;

    void Update();
};

class TSimFilterWheel : public TAstroFilterWheel
{
public:
    explicit TSimFilterWheel(TSimClock& clock = SystemSimClock());

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsConnected; }
    int32_t GetPosition() override;
    void SetPosition(int32_t index) override;

private:
    TSimClock& Clock;
    bool IsConnected = false;
    int32_t CurrentSlot = 0;
    int32_t TargetSlot = 0;
    uint64_t ArrivalTick = 0;
};

} // namespace capture
