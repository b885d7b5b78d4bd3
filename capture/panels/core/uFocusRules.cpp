/*
 * Builds the filter-wheel and focuser texts and answers slot and step-base lookups from the
 * arguments alone, keeping no state between calls.
 */
#include "capture/panels/core/uFocusRules.h"

#include "platform/classlib/Strings.h"

namespace capture
{

namespace
{

// Changes only the bytes A to Z, so accented UTF-8 letters pass through intact and still compare
// case-sensitively.
std::string AsciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string NameOf(const std::vector<std::string>& names, int32_t slot)
{
    return slot >= 0 && size_t(slot) < names.size() ? names[size_t(slot)] : std::string();
}

} // namespace

std::string FilterItemText(int32_t slot, const std::string& name)
{
    return std::to_string(slot + 1) + ": " + name;
}

TWheelStateText WheelStateText(const std::vector<std::string>& names, int32_t current, int32_t movingTo)
{
    // A target wins over a known position; with both negative the last return applies.
    if (movingTo < 0 && current >= 0)
        return {"in place: " + NameOf(names, current), true};
    if (movingTo >= 0)
        return {"moving \u2192 " + NameOf(names, movingTo), false};
    return {"moving\u2026", false};
}

int32_t FindFilterByName(const std::vector<std::string>& names, const std::string& name)
{
    const std::string wanted = AsciiLower(platform::Trim(name));
    // Without this exit a blank name would match the first unnamed slot.
    if (wanted.empty())
        return -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (AsciiLower(platform::Trim(names[i])) == wanted)
            return int32_t(i);
    return -1;
}

std::string FocuserPositionText(const TFocuserCaps& caps, int32_t position)
{
    if (!caps.Absolute)
        return std::to_string(position) + " (relative)";
    if (caps.MaxStep > 0)
        return std::to_string(position) + " / " + std::to_string(caps.MaxStep);
    return std::to_string(position);
}

// With a move from 1000 to 1100 under way, another +100 step counts from 1100 and gives 1200,
// whatever position is passed midway.
int32_t FocuserMoveBase(const TFocuserStatus& status, int32_t pendingTarget)
{
    return status.IsMoving ? pendingTarget : status.Position;
}

} // namespace capture
