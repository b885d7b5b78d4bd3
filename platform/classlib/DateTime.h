#pragma once
// TDateTime: days since 1899-12-30 as a double, the fraction being the time of day.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform
{

using TDateTime = double;

inline constexpr double kUnixEpochDateTime = 25569.0; // 1970-01-01 as a TDateTime

// The local date and time now.
TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
void DecodeDateTime(TDateTime t, int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms);
// Seconds (with fraction) since 1970-01-01 UTC, as a TDateTime without any time-zone shift.
TDateTime UnixToDateTime(double unixSeconds);

// FormatDateTime with the class library's pattern letters: yyyy, yy, mm, m, dd, d, hh, h,
// nn, n, ss, s, zzz, and quoted literals; "mm" right after "hh" or "h" means minutes.
std::string FormatDateTime(std::string_view pattern, TDateTime t);

} // namespace platform
