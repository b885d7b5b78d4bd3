// Texts and small conversions that the sequence engine's sources share (not for other users).
#pragma once

#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace capture::seqengine
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Log and status texts through the class library's Format, so a GUI's regional settings never
// turn the decimal point into a comma.
template <class... TArgs> inline std::string Fmt(std::string_view pattern, const TArgs&... args)
{
    return platform::Format(pattern, {platform::TFormatArg(args)...});
}

inline uint64_t RoundMs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    return static_cast<uint64_t>(std::llround(std::min(seconds, 1e12) * 1000));
}

inline std::string Trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The exposure as "0.###" followed by " s".
inline std::string ExposureText(double e)
{
    std::string t = Fmt("%.3f", e);
    while (!t.empty() && t.back() == '0')
        t.pop_back();
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t + " s";
}

} // namespace capture::seqengine
