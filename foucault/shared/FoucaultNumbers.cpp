/*
 * Turns a double into fixed-point table text; only NaN is caught beforehand, an infinite value
 * goes to FloatToFixedStr like any number.
 */
#include "foucault/shared/FoucaultNumbers.h"

#include "framework/image/shared/OrvoTypes.h"

#include <cmath>

namespace foucault
{

std::string FormatFloatOrDash(double value, int32_t decimals)
{
    return std::isnan(value) ? "-" : framework::FloatToFixedStr(value, decimals);
}

std::string FormatFloatOrEmpty(double value, int32_t decimals)
{
    return std::isnan(value) ? "" : framework::FloatToFixedStr(value, decimals);
}

} // namespace foucault
