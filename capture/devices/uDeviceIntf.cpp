/*
 * Supplies the display names and the shared behaviour of mounts, filter wheels and focusers. Mount
 * coordinates are precessed in place only when Caps says the mount works in J2000, and filter
 * lookups accept any index. Focuser moves pass through ClampPosition before the driver's MoveTo,
 * which gets a position or a signed step count depending on Caps.Absolute.
 */
#include "capture/devices/uDeviceIntf.h"

#include "capture/core/uTxtCore.h"
#include "capture/sky/core/uAstroCalc.h"

#include <algorithm>
#include <cstdlib>

namespace capture
{

std::string DeviceKindName(TDeviceKind kind)
{
    switch (kind)
    {
    case TDeviceKind::dkCamera:
        return utxtcore::rscamera.Text;
    case TDeviceKind::dkMount:
        return utxtcore::rsmount.Text;
    case TDeviceKind::dkFilterWheel:
        return utxtcore::rsfilterwheel.Text;
    case TDeviceKind::dkFocuser:
        return utxtcore::rsfocuser.Text;
    }
    return {};
}

std::string PierSideName(TPierSide side)
{
    switch (side)
    {
    case TPierSide::psEast:
        return utxtcore::rseast.Text;
    case TPierSide::psWest:
        return utxtcore::rswest.Text;
    default:
        return utxtcore::rstext.Text;
    }
}

double PositiveOrNaN(double x)
{
    return x > 0 ? x : std::nan("");
}

void TAstroMount::ResetMountCaps()
{
    Caps = TMountCaps{};
    // NaN marks a value as unknown; the record's default of 0 would read as a real site or rate.
    Caps.SiteLatitude = std::nan("");
    Caps.SiteLongitude = std::nan("");
    Caps.GuideRateRA = std::nan("");
    Caps.GuideRateDec = std::nan("");
}

void TAstroMount::FromMountCoords(double& ra, double& dec) const
{
    if (Caps.UsesJ2000 && !std::isnan(ra) && !std::isnan(dec))
        PrecessJ2000ToNow(ra, dec);
}

void TAstroMount::ToMountCoords(double& ra, double& dec) const
{
    if (Caps.UsesJ2000)
        PrecessNowToJ2000(ra, dec);
}

std::string TAstroFilterWheel::FilterName(int32_t index) const
{
    return index >= 0 && size_t(index) < Names.size() ? Names[size_t(index)] : std::string();
}

int32_t TAstroFilterWheel::FocusOffset(int32_t index) const
{
    return index >= 0 && size_t(index) < FocusOffsets.size() ? FocusOffsets[size_t(index)] : 0;
}

bool TAstroFilterWheel::HasFocusOffsets() const
{
    return std::any_of(FocusOffsets.begin(), FocusOffsets.end(), [](int32_t o) { return o != 0; });
}

void TAstroFocuser::ResetFocuserCaps()
{
    Caps = TFocuserCaps{};
    Caps.StepSize = std::nan("");
    Position = 0;
}

int32_t TAstroFocuser::ClampPosition(int32_t target) const
{
    // A MaxStep of 0 means no known limit, so the target passes unchanged, as it does for a
    // relative focuser.
    if (Caps.Absolute && Caps.MaxStep > 0)
        return std::clamp(target, 0, Caps.MaxStep);
    return target;
}

void TAstroFocuser::MoveToPosition(int32_t target)
{
    const int32_t t = ClampPosition(target);
    if (Caps.Absolute)
    {
        MoveTo(t);
        return;
    }
    if (t == Position)
        return;
    // 64 bits: the distance between two 32-bit positions can exceed 32 bits.
    int64_t delta = int64_t(t) - Position;
    // From Position 1000 to target 5000 with MaxIncrement 1500, successive calls send 1500, 1500
    // and 1000, so the caller repeats until Position equals the target.
    if (Caps.MaxIncrement > 0 && std::llabs(delta) > Caps.MaxIncrement)
        delta = delta < 0 ? -int64_t(Caps.MaxIncrement) : Caps.MaxIncrement;
    delta = std::clamp<int64_t>(delta, INT32_MIN, INT32_MAX);
    MoveTo(static_cast<int32_t>(delta));
    // Position advances by the steps sent, not to the target, and only after MoveTo has returned
    // without an exception.
    Position = static_cast<int32_t>(std::clamp<int64_t>(int64_t(Position) + delta, INT32_MIN, INT32_MAX));
}

} // namespace capture
