#pragma once
// Helpers of the real devices that take the place of the simulated ones: the address of a server
// typed by the user, the simulated band of a filter name, and the focuser steps that blur a star
// by one pixel.

#include <cstdint>
#include <string>

namespace skysim
{

// "host:port", with or without a scheme ("http://") and a path; a bare IPv6 address in brackets
// stays whole. The port is `defaultPort` when none is given or it is no number; an empty host is
// "127.0.0.1".
void ParseHostPort(const std::string& address, int32_t defaultPort, std::string& host, int32_t& port);

// 0 luminance, 1 red, 2 green, 3 blue, 4 narrow band (the narrow-band names win).
int32_t FilterBand(const std::string& name);

// 4 × focal ratio × pixel size / step size, within 0.5 .. 100000; 50 when the step size is
// unknown or a value is not above 0.
double SuggestStepsPerPx(double stepSizeUm, double focalRatio, double pixelUm);

} // namespace skysim
