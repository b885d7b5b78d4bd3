// TDateTime: whole days since 1899-12-30 plus the time of day as a fraction. Before that day
// the number is negative, but the fraction still counts forward from midnight: -1.25 is
// 1899-12-29 06:00, which is why encoding subtracts the time for negative days.

#include "platform/classlib/DateTime.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

namespace platform
{

namespace
{

constexpr int64_t kMsPerDay = 86400000;
// Days from 0000-03-01 (proleptic Gregorian) to 1899-12-30.
constexpr int64_t kDayZero = 693899;

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1899-12-30 of a valid date (the civil-calendar count from a March-based year).
int64_t DaysFromDate(int y, int m, int d)
{
    const int64_t yy = m <= 2 ? y - 1 : y;
    const int64_t mp = (m + 9) % 12; // March = 0
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400 + doy;
    return days - kDayZero;
}

void DateFromDays(int64_t days, int& y, int& m, int& d)
{
    const int64_t z = days + kDayZero; // days since 0000-03-01, non-negative for years >= 1
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(era * 400 + yoe + (m <= 2 ? 1 : 0));
}

std::string Padded(int value, int width)
{
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return s;
}

// Length of the run of letter `c` (either case) at `pos`.
size_t RunLength(std::string_view pattern, size_t pos)
{
    const int c = std::tolower(static_cast<unsigned char>(pattern[pos]));
    size_t n = 0;
    while (pos + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[pos + n])) == c)
        ++n;
    return n;
}

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
        throw EConvertError("invalid date and time " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                            std::to_string(day) + " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                            std::to_string(second) + "." + std::to_string(ms));
    const double date = static_cast<double>(DaysFromDate(year, month, day));
    const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / kMsPerDay;
    return date < 0 ? date - time : date + time;
}

void DecodeDateTime(TDateTime t, int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms)
{
    // Beyond these bounds lie no calendar dates (year 1 to 9999, with a margin).
    if (!(std::fabs(t) < 3.0e6))
        throw EConvertError("invalid date and time value " + FloatToStr(t));
    int64_t days = static_cast<int64_t>(std::trunc(t));
    int64_t time = static_cast<int64_t>(std::nearbyint(std::fabs(t - std::trunc(t)) * kMsPerDay));
    // A time that rounds up to midnight belongs to the next day.
    if (time >= kMsPerDay)
    {
        time -= kMsPerDay;
        ++days;
    }
    DateFromDays(days, year, month, day);
    hour = static_cast<int>(time / 3600000);
    minute = static_cast<int>(time / 60000 % 60);
    second = static_cast<int>(time / 1000 % 60);
    ms = static_cast<int>(time % 1000);
}

TDateTime Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          std::min(local.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime UnixToDateTime(double unixSeconds)
{
    return kUnixEpochDateTime + unixSeconds / 86400.0;
}

std::string FormatDateTime(std::string_view pattern, TDateTime t)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(t, year, month, day, hour, minute, second, ms);
    std::string out;
    bool afterHour = false; // "m" after an hour field (separators between) means minutes
    size_t i = 0;
    while (i < pattern.size())
    {
        const char c = pattern[i];
        if (c == '\'' || c == '"')
        {
            const size_t close = pattern.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t run = RunLength(pattern, i);
        // Fields other than the year and "zzz" take one or two letters; longer runs repeat.
        const size_t two = std::min<size_t>(run, 2);
        switch (lower)
        {
        case 'y':
            out += run <= 2 ? Padded(year % 100, 2) : Padded(year, 4);
            i += run;
            afterHour = false;
            continue;
        case 'm':
            out += Padded(afterHour ? minute : month, static_cast<int>(two));
            i += two;
            afterHour = false;
            continue;
        case 'd':
            out += Padded(day, static_cast<int>(two));
            i += two;
            afterHour = false;
            continue;
        case 'h':
            out += Padded(hour, static_cast<int>(two));
            i += two;
            afterHour = true;
            continue;
        case 'n':
            out += Padded(minute, static_cast<int>(two));
            i += two;
            afterHour = false;
            continue;
        case 's':
            out += Padded(second, static_cast<int>(two));
            i += two;
            afterHour = false;
            continue;
        case 'z':
            out += run >= 2 ? Padded(ms, 3) : std::to_string(ms);
            i += std::min<size_t>(run, 3);
            afterHour = false;
            continue;
        case ' ':
            // A blank ends the hour context; other separators and quoted texts do not.
            out += c;
            ++i;
            afterHour = false;
            continue;
        default:
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace platform
