#pragma once
// The rules of the filter wheel and focuser panels without their controls: the filter list's
// items, the wheel's state text, the search of a filter by name, the focuser's position text and
// the base from which step moves count.

#include "capture/devices/uDeviceIntf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

// "%d: %s" of the slot counted from 1 and the filter's name.
std::string FilterItemText(int32_t slot, const std::string& name);

struct TWheelStateText
{
    std::string Text;
    bool InPlace = false; // the OK colour, else the busy colour
};
// In place at `current` (no target), moving to a known slot, or moving with the position unknown.
TWheelStateText WheelStateText(const std::vector<std::string>& names, int32_t current, int32_t movingTo);

// The first slot whose trimmed name equals the trimmed `name` ignoring ASCII case; -1 none.
int32_t FindFilterByName(const std::vector<std::string>& names, const std::string& name);

// "1234 / 50000", "1234" (absolute without a maximum) or "1234 (relative)".
std::string FocuserPositionText(const TFocuserCaps& caps, int32_t position);

// Where a step move counts from: the last commanded target while the focuser moves, else the
// position it reports.
int32_t FocuserMoveBase(const TFocuserStatus& status, int32_t pendingTarget);

} // namespace capture
