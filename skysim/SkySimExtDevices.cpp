/*
 * Turns loosely typed text and optical figures into usable values through three independent
 * functions that share no state. Unusable input yields a fallback instead of an error, so a caller
 * cannot tell a default from a real result.
 */
#include "skysim/SkySimExtDevices.h"

#include "platform/classlib/Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace skysim
{

void ParseHostPort(const std::string& address, int32_t defaultPort, std::string& host, int32_t& port)
{
    std::string s = platform::Trim(address);
    if (const size_t scheme = s.find("://"); scheme != std::string::npos)
        s = s.substr(scheme + 3);
    // The scheme has to be gone by now, or this cut would stop at its slashes.
    if (const size_t path = s.find('/'); path != std::string::npos)
        s = s.substr(0, path);
    port = defaultPort;
    const size_t colon = s.rfind(':');
    const size_t bracket = s.rfind(']');
    // A colon before the closing bracket belongs to the IPv6 address: "[::1]" stays whole,
    // "[::1]:80" splits at the last colon.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
    {
        host = s.substr(0, colon);
        const std::string text = s.substr(colon + 1);
        int32_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The number must fill the whole text, so "80a" keeps the default port.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
            port = n;
    }
    else
        host = s;
    if (host.empty())
        host = "127.0.0.1";
}

int32_t FilterBand(const std::string& name)
{
    std::string s;
    for (const char c : platform::UpperCase(platform::Trim(name)))
        if (c != '-' && c != ' ' && c != '_')
            s += c;
    const auto any = [&](std::initializer_list<const char*> words)
    { return std::any_of(words.begin(), words.end(), [&](const char* w) { return s.find(w) != std::string::npos; }); };
    if (s.empty())
        return 0;
    // Matches anywhere in the name, so "H-Alpha 7nm", reduced to "HALPHA7NM", gives 4.
    if (any({"HA", "HALPHA", "OIII", "O3", "SII", "S2", "HB", "HBETA", "NII", "N2", "NARROW", "NB"}))
        return 4;
    if (any({"LUM", "CLEAR", "UVIR", "IRCUT", "NONE", "EMPTY", "OPEN"}))
        return 0;
    // Single letters must be the whole name, since "GREEN" also contains an R.
    if (s == "R" || any({"RED"}))
        return 1;
    if (s == "G" || any({"GREEN"}))
        return 2;
    if (s == "B" || any({"BLUE"}))
        return 3;
    return 0;
}

double SuggestStepsPerPx(double stepSizeUm, double focalRatio, double pixelUm)
{
    // The negated comparisons also catch NaN.
    if (!(stepSizeUm > 0) || !(focalRatio > 0) || !(pixelUm > 0))
        return 50;
    // At f/5 with 4 µm pixels and 2 µm steps: 4 × 5 × 4 / 2 = 40.
    const double v = 4 * focalRatio * pixelUm / stepSizeUm;
    return std::isfinite(v) ? std::clamp(v, 0.5, 100000.0) : 100000.0;
}

} // namespace skysim
