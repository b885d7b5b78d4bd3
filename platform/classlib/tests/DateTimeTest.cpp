// Date and time values and texts against the class library's own output
// (data/numfmt_golden.tsv), plus the clock and Unix-time conversions.

#include "platform/classlib/DateTime.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/tests/GoldenTable.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>

namespace platform
{
namespace
{

using test::DoubleFromBits;
using test::GoldenRowsOfKind;

TEST(DateTime, EncodeMatchesClassLibrary)
{
    const auto rows = GoldenRowsOfKind("encode");
    ASSERT_GE(rows.size(), 8u);
    for (const auto& r : rows)
    {
        const int y = std::stoi(r.cells[0]), mo = std::stoi(r.cells[1]), d = std::stoi(r.cells[2]);
        const int h = std::stoi(r.cells[3]), n = std::stoi(r.cells[4]), s = std::stoi(r.cells[5]);
        const int ms = std::stoi(r.cells[6]);
        EXPECT_EQ(EncodeDateTime(y, mo, d, h, n, s, ms), DoubleFromBits(r.cells[7]))
            << y << "-" << mo << "-" << d << " " << h << ":" << n << ":" << s << "." << ms;
    }
    EXPECT_EQ(EncodeDateTime(1970, 1, 1, 0, 0, 0, 0), kUnixEpochDateTime);
}

TEST(DateTime, EncodeRejectsInvalidFields)
{
    const int bad[][7] = {{2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
                          {2024, 0, 1, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},
                          {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
                          {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}};
    for (const auto& f : bad)
        EXPECT_THROW(EncodeDateTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]), EConvertError)
            << f[0] << "-" << f[1] << "-" << f[2];
    EXPECT_NO_THROW(EncodeDateTime(2000, 2, 29, 0, 0, 0, 0));
    for (const double t : {std::nan(""), HUGE_VAL, -1e300})
        EXPECT_THROW(FormatDateTime("yyyy", t), EConvertError) << t;

    // The value in the message is a number text of the class library, whatever the locale
    // (it was "%f" of the C library: "12500000.500000", or with a comma).
    const struct
    {
        double Value;
        const char* Text;
    } messages[] = {{12500000.5, "12500000.5"}, {-3e6, "-3000000"}, {1e300, "1E300"}, {std::nan(""), "Nan"}};
    for (const auto& m : messages)
    {
        try
        {
            FormatDateTime("yyyy", m.Value);
            ADD_FAILURE() << m.Text;
        }
        catch (const EConvertError& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("invalid date and time value ") + m.Text);
        }
    }
}

TEST(DateTime, DecodeMatchesClassLibrary)
{
    const auto rows = GoldenRowsOfKind("decode");
    ASSERT_GE(rows.size(), 8u);
    for (const auto& r : rows)
    {
        int f[7];
        DecodeDateTime(DoubleFromBits(r.cells[0]), f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(f[i], std::stoi(r.cells[1 + i])) << r.cells[0] << " field " << i;
    }
    // Every day of a range of years decodes back to the date it was encoded from.
    for (double t = EncodeDateTime(1895, 1, 1, 0, 0, 0, 0); t < EncodeDateTime(2105, 1, 1, 0, 0, 0, 0); t += 1)
    {
        int y, mo, d, h, n, s, ms;
        DecodeDateTime(t, y, mo, d, h, n, s, ms);
        ASSERT_EQ(EncodeDateTime(y, mo, d, 0, 0, 0, 0), t) << t;
    }
}

TEST(DateTime, FormatMatchesClassLibrary)
{
    const auto rows = GoldenRowsOfKind("date");
    ASSERT_GE(rows.size(), 60u);
    for (const auto& r : rows)
        EXPECT_EQ(FormatDateTime(r.cells[1], DoubleFromBits(r.cells[0])), r.cells[2]) << r.cells[1];
    const TDateTime t = EncodeDateTime(2026, 12, 21, 9, 5, 7, 42);
    EXPECT_EQ(FormatDateTime("HH:NN:SS YYYY-MM-DD", t), "09:05:07 2026-12-21"); // letters are case-blind
    // "m" after an hour is the minute across separators and quoted texts, not across a blank
    // or another field (texts printed by the fpc oracle).
    struct Case
    {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"hh-mm", "09-05"},
        {"hh\"\"mm", "0905"},
        {"hh:'x'mm", "09:x05"},
        {"hh mm", "09 12"},
        {"hh 'mm' mm", "09 mm 12"},
        {"hh:nn:mm", "09:05:12"},
        {"h:mm:m", "9:05:12"},
        {"ss mm", "07 12"},
        {"z", "42"},
        {"zz", "042"},
        {"zzzz", "04242"},
        {"hhh", "099"},
        {"yyy", "2026"},
        {"y", "26"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
    EXPECT_EQ(FormatDateTime("'unterminated", t), "unterminated");
}

TEST(DateTime, UnixTimeAndNow)
{
    EXPECT_EQ(UnixToDateTime(0), kUnixEpochDateTime);
    EXPECT_EQ(UnixToDateTime(86400 * 1.5), kUnixEpochDateTime + 1.5);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(1700000000)), "2023-11-14 22:13:20");

    // Now() is local time: compare with the C library's local time of the same second.
    const std::time_t before = std::time(nullptr);
    const TDateTime now = Now();
    std::tm local{};
    localtime_r(&before, &local);
    const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                              local.tm_min, std::min(local.tm_sec, 59), 0);
    EXPECT_GE(now, expected - 1e-9);
    EXPECT_LT(now, expected + 5.0 / 86400);
}

} // namespace
} // namespace platform
