#pragma once
// The mount panel's rules without any window: which driver tracking rate is sidereal, solar or
// lunar, the texts of the state, tracking, guide-rate, position and field-rotation values, the
// reversal of the manual motion directions, and the time-out of a park request.

#include "capture/devices/uDeviceIntf.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

enum class TTrackKind : int32_t
{
    tkSidereal,
    tkSolar,
    tkLunar,
    tkNone
};

// The kind a driver's tracking-rate name stands for (ASCII letters compared lower-cased), or -1.
int32_t ClassifyTrackRate(std::string_view name);
// For each kind the index of the first rate name of that kind, -1 when none (tkNone stays -1).
std::array<int32_t, 4> RatesOfKinds(const std::vector<std::string>& names);

enum class TStateColour : int32_t
{
    scText,
    scOk,
    scBusy
};

struct TStateText
{
    std::string Text;
    TStateColour Colour = TStateColour::scText;
};

// "parked", "slewing…", "manual motion", "guide pulse", "tracking" or "stopped (not tracking)",
// with ", home position" at home.
TStateText MountStateText(const TMountStatus& s, bool manualMotion, bool pulseGuiding);
// "off", "on" (rate unknown) or the driver's name of the current rate.
std::string TrackingText(const TMountStatus& s, const std::vector<std::string>& rateNames);
// Which tracking-kind buttons show pressed.
std::array<bool, 4> PressedTrackKinds(const TMountStatus& s, const std::array<int32_t, 4>& ratesOfKinds);
std::string GuideRateText(bool connected, bool canPulseGuide, double rateRA, double rateDec);
// "%.2f° / %.2f°", "–" without an altitude.
std::string AltAzText(double alt, double az);
// The sidereal time, and " / +h.hh h" of the hour angle when the RA is known; "–" without it.
std::string SiderealHaText(double siderealTime, double ra);
// "equatorial", the rate "%.3f°/min" of an alt-az mount with a known site, else "alt-az".
std::string FieldRotationText(bool altAz, bool siteKnown, double latitude, double alt, double az);
// The log line of the mount type after connecting or a type change (empty: none).
std::string MountTypeNote(bool isAltAz, bool driverAltAz);

// Direction indices 0 north, 1 south, 2 east, 3 west; the direction actually commanded.
int32_t EffectiveDirection(int32_t direction, bool reverseNS, bool reverseEW);

// A park or unpark request from the park check, pending until the mount reports the requested
// state or five minutes passed.
struct TParkPending
{
    static constexpr uint64_t kTimeoutMs = 300000;
    bool Pending = false;
    uint64_t Since = 0;
    void Start(uint64_t now)
    {
        Pending = true;
        Since = now;
    }
    void End() { Pending = false; }
    // Ends the request when the check (the requested state) equals the reported one or the time
    // ran out; answers whether it is still pending.
    bool Update(bool requestedParked, bool reportedParked, uint64_t now);
};

inline int32_t ClampMountType(int32_t type)
{
    return type < 0 ? 0 : type > 2 ? 2 : type;
}

} // namespace capture
