#pragma once
// The abstract accessories besides the camera: TAstroDevice and its mount, filter wheel and
// focuser, their capability and status records, and the routines every driver family shares
// (coordinate-epoch conversion, focuser clamping and relative steps, filter names and focus
// offsets, display names). Order of use: construct, AttachThread in the device worker's thread,
// Connect, operations and status polling, Disconnect, DetachThread, destruction; one thread at a
// time.

#include "platform/classlib/Exception.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

enum class TDeviceKind : int32_t
{
    dkCamera = 0,
    dkMount = 1,
    dkFilterWheel = 2,
    dkFocuser = 3
};

enum class TMoveDir : int32_t
{
    mdNorth = 0,
    mdSouth = 1,
    mdEast = 2,
    mdWest = 3
};

enum class TPierSide : int32_t
{
    psUnknown = 0,
    psEast = 1,
    psWest = 2
};

std::string DeviceKindName(TDeviceKind kind);
std::string PierSideName(TPierSide side);
// NaN unless x is above 0.
double PositiveOrNaN(double x);

struct TDeviceInfo
{
    std::string Name;
    std::string Description;
    std::string DriverInfo;
    std::string DriverVersion;
    int32_t InterfaceVersion = 0;
};

struct TMountCaps
{
    bool CanSlew = false;
    bool CanSync = false;
    bool CanAbortSlew = false;
    bool CanPark = false;
    bool CanUnpark = false;
    bool CanFindHome = false;
    bool CanSetTracking = false;
    bool CanMoveAxis = false;
    bool CanPulseGuide = false;
    std::vector<std::string> TrackingRateNames;
    std::vector<std::string> AxisRateNames;
    bool CanReadAltAz = false;
    bool HasPierSide = false;
    double SiteLatitude = 0;
    double SiteLongitude = 0; // east positive
    double GuideRateRA = 0;   // degrees per second
    double GuideRateDec = 0;
    bool UsesJ2000 = false;
    bool IsAltAz = false;
};

struct TMountStatus
{
    double RightAscension = 0; // hours, of the date
    double Declination = 0;
    double Altitude = 0;
    double Azimuth = 0;
    double SiderealTime = 0;
    bool Slewing = false;
    bool Tracking = false;
    bool AtPark = false;
    bool AtHome = false;
    TPierSide PierSide = TPierSide::psUnknown;
    int32_t TrackingRateIndex = 0;
    bool IsPulseGuiding = false;
};

struct TFocuserCaps
{
    bool Absolute = false;
    int32_t MaxStep = 0;
    int32_t MaxIncrement = 0;
    double StepSize = 0; // micrometres
    bool HasTemperature = false;
    bool TempCompAvailable = false;
    bool CanHalt = false;
};

struct TFocuserStatus
{
    int32_t Position = 0;
    bool IsMoving = false;
    double Temperature = std::nan("");
    bool TempComp = false;
};

// One range of axis rates a mount reports, degrees per second.
struct TRateRange
{
    double Min = 0;
    double Max = 0;
};

// What the Alpaca and ASCOM mounts keep of their rates.
struct TMountRates
{
    std::vector<int32_t> TrackingCodes;
    std::vector<std::string> TrackingNames;
    std::vector<double> AxisRates; // degrees per second
    std::vector<std::string> AxisRateNames;
};

class EDeviceError : public platform::Exception
{
public:
    using Exception::Exception;
};

class TAstroDevice
{
public:
    virtual ~TAstroDevice() = default;
    TAstroDevice(const TAstroDevice&) = delete;
    TAstroDevice& operator=(const TAstroDevice&) = delete;

    TDeviceInfo Info;

    virtual TDeviceKind DeviceKind() = 0;
    virtual void AttachThread() {}
    virtual void DetachThread() {}
    virtual bool NeedsComThread() { return false; }
    virtual std::string Description() = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() = 0;
    // Drivers whose server sends messages of its own append them.
    virtual void Poll(std::vector<std::string>&) {}

protected:
    TAstroDevice() = default;
};

class TAstroMount : public TAstroDevice
{
public:
    TMountCaps Caps;

    TDeviceKind DeviceKind() override { return TDeviceKind::dkMount; }
    virtual TMountStatus ReadStatus() = 0;
    virtual void SlewTo(double ra, double dec) = 0; // hours and degrees of the date
    virtual void SyncTo(double ra, double dec) = 0;
    virtual void AbortSlew() = 0;
    virtual void MoveAxis(TMoveDir dir, bool on, int32_t rateIndex) = 0;
    virtual void PulseGuide(TMoveDir dir, int32_t durationMs) = 0;
    virtual void SetTracking(bool on) = 0;
    virtual void SetTrackingRate(int32_t index) = 0;
    virtual void Park() = 0;
    virtual void Unpark() = 0;
    virtual void FindHome() = 0;

    void ResetMountCaps();
    // J2000 coordinates of the mount to those of the date (when the mount uses J2000).
    void FromMountCoords(double& ra, double& dec) const;
    // Coordinates of the date to the mount's J2000 (when the mount uses J2000).
    void ToMountCoords(double& ra, double& dec) const;

protected:
    TAstroMount() { ResetMountCaps(); }
};

class TAstroFilterWheel : public TAstroDevice
{
public:
    std::vector<std::string> Names;
    std::vector<int32_t> FocusOffsets; // may be shorter than Names

    TDeviceKind DeviceKind() override { return TDeviceKind::dkFilterWheel; }
    virtual int32_t GetPosition() = 0; // 0-based
    virtual void SetPosition(int32_t index) = 0;

    int32_t FilterCount() const { return static_cast<int32_t>(Names.size()); }
    std::string FilterName(int32_t index) const;
    int32_t FocusOffset(int32_t index) const;
    bool HasFocusOffsets() const;

protected:
    TAstroFilterWheel() = default;
};

class TAstroFocuser : public TAstroDevice
{
public:
    TFocuserCaps Caps;
    int32_t Position = 0; // kept by the program for a relative focuser

    TDeviceKind DeviceKind() override { return TDeviceKind::dkFocuser; }
    // The target position (absolute) or a signed number of steps (relative).
    virtual void MoveTo(int32_t steps) = 0;
    virtual TFocuserStatus ReadStatus() = 0;
    virtual void Halt() = 0;
    virtual void SetTempComp(bool on) = 0;

    void ResetFocuserCaps();
    int32_t ClampPosition(int32_t target) const;
    // One move towards the target: a relative focuser goes at most one increment per call.
    void MoveToPosition(int32_t target);

protected:
    TAstroFocuser() { ResetFocuserCaps(); }
};

} // namespace capture
