#pragma once
// Number texts of the Foucault tables and protocol, with a point whatever the locale: "-" or an
// empty text for NaN, else the fixed-point text. The Ronchigram and Shack-Hartmann windows use
// them too.

#include <cstdint>
#include <string>

namespace foucault
{

std::string FormatFloatOrDash(double value, int32_t decimals);
std::string FormatFloatOrEmpty(double value, int32_t decimals);

} // namespace foucault
