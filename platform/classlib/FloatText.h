#pragma once
// Number texts with the class library's observable behaviour: point as decimal separator,
// no thousands separator, whatever the user's locale. Every unit of the suite that formats,
// parses or rounds a number goes through these routines, so files written on one machine read
// the same on any other.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform
{

// Rounds halves to even (the class library's Round): 0.5 -> 0, 1.5 -> 2, -2.5 -> -2.
int64_t Round(double value);

// General format with `precision` significant digits: trailing zeros dropped, the point only
// when needed, scientific notation ("1E-6", "1.5E20", "-2.5E-10") once the exponent leaves the
// range of fixed notation. NaN and the infinities give "Nan", "+Inf", "-Inf" as the class
// library writes them.
std::string FormatGeneral(double value, int precision);

// FloatToStr: the general format with 15 significant digits.
std::string FloatToStr(double value);

// Fixed notation with exactly `digits` decimals, no exponent: (-1.5, 2) -> "-1.50", (3.0, 0) -> "3".
std::string FormatFixed(double value, int digits);

// FormatFloat patterns: "0.0##", "0.000", "+0.000;-0.000;0.000", "0.000E+00", "#,##0" (the ","
// groups with no separator, since texts never carry thousands separators).
std::string FormatFloat(std::string_view pattern, double value);

// Strict point-decimal parse: optional sign, digits, optional fraction and exponent, nothing
// else (no blanks, no trailing garbage). Rejects NaN, infinities and overflow to infinity.
bool TryStrToFloat(std::string_view text, double& value);

// Strict decimal integer parse (optional sign, digits, nothing else); false on overflow. For
// the integers of file formats and switches, which are decimal by their definition.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

// An integer as the class library's INI reader takes it: leading blanks, an optional sign, then
// decimal digits or digits after a prefix "$", "0x" or "0X" (hexadecimal), "&" (octal) or "%"
// (binary). A prefixed number is a bit pattern of the type's width ("$FFFFFFFF" is -1 as a
// 32-bit integer). Unlike the class library, a value beyond the type's range is refused rather
// than wrapped round.
bool TryIniStrToInt(std::string_view text, int32_t& value);
bool TryIniStrToInt64(std::string_view text, int64_t& value);

} // namespace platform
