// Number texts against the class library's own output (data/numfmt_golden.tsv) and the
// strict parsers against tables of accepted and rejected texts.

#include "platform/classlib/FloatText.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/classlib/tests/GoldenTable.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace platform
{
namespace
{

using test::DoubleFromBits;
using test::GoldenRowsOfKind;
using test::ReadGoldenRows;

// Cells of a "num" row after the bit pattern: value text, FloatToStr, general 10, general 6,
// fixed 0..4, six FormatFloat patterns, Round.
enum Cell
{
    kBits = 0,
    kValue,
    kFloatToStr,
    kGeneral10,
    kGeneral6,
    kFixed0,
    kPattern0 = kFixed0 + 5,
    kRound = kPattern0 + 6,
    kCellCount
};
constexpr const char* kPatterns[] = {"0.0##", "0.000", "+0.000;-0.000;0.000", "0.000E+00", "0.00", "0"};

std::vector<test::TGoldenRow> NumRows()
{
    auto rows = GoldenRowsOfKind("num");
    EXPECT_GT(rows.size(), 80u);
    for (const auto& r : rows)
        EXPECT_EQ(r.cells.size(), static_cast<size_t>(kCellCount)) << r.cells[0];
    return rows;
}

TEST(FloatText, GeneralFormatMatchesClassLibrary)
{
    for (const auto& r : NumRows())
    {
        const double v = DoubleFromBits(r.cells[kBits]);
        EXPECT_EQ(FloatToStr(v), r.cells[kFloatToStr]) << r.cells[kValue];
        EXPECT_EQ(FormatGeneral(v, 15), r.cells[kFloatToStr]) << r.cells[kValue];
        EXPECT_EQ(FormatGeneral(v, 10), r.cells[kGeneral10]) << r.cells[kValue];
        EXPECT_EQ(FormatGeneral(v, 6), r.cells[kGeneral6]) << r.cells[kValue];
    }
}

TEST(FloatText, FixedFormatMatchesClassLibrary)
{
    for (const auto& r : NumRows())
    {
        const double v = DoubleFromBits(r.cells[kBits]);
        for (int d = 0; d <= 4; ++d)
        {
            // Up to 255 characters the text is fixed; longer ones (from about 1e252 on, by the
            // digits asked for) are exponent texts as the class library writes them.
            EXPECT_EQ(FormatFixed(v, d), r.cells[kFixed0 + d]) << r.cells[kValue] << " digits " << d;
        }
    }
}

// data/fixed_golden.tsv holds the texts of the earlier FormatFixed, which built its digits as
// heap strings, for edge values (ties, carries, signs, zero, the 255-character limit) and
// random ones at every digit count: the stack-digit form must give the very same characters.
TEST(FloatText, FixedFormatKeepsEveryCharacter)
{
    const auto rows = ReadGoldenRows("fixed_golden.tsv");
    ASSERT_GT(rows.size(), 2000u);
    for (const auto& r : rows)
    {
        ASSERT_EQ(r.cells.size(), 3u) << r.kind;
        const double v = DoubleFromBits(r.cells[0]);
        EXPECT_EQ(FormatFixed(v, std::stoi(r.cells[1])), r.cells[2]) << r.cells[0] << " digits " << r.cells[1];
    }
}

TEST(FloatText, FormatFloatMatchesClassLibrary)
{
    for (const auto& r : NumRows())
    {
        const double v = DoubleFromBits(r.cells[kBits]);
        for (int i = 0; i < 6; ++i)
        {
            // The class library raises for NaN and prints garbage for an infinity with an
            // exponent pattern; ours writes the FloatToStr texts of non-finite values.
            if (!std::isfinite(v))
            {
                EXPECT_EQ(FormatFloat(kPatterns[i], v), FloatToStr(v));
                continue;
            }
            EXPECT_EQ(FormatFloat(kPatterns[i], v), r.cells[kPattern0 + i]) << r.cells[kValue] << " " << kPatterns[i];
        }
    }
}

// Texts printed by the fpc oracle, except "#,##0": our texts never carry a thousands separator.
TEST(FloatText, FormatFloatPatternsBeyondTheGoldenTable)
{
    struct Case
    {
        const char* pattern;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {"#,##0", 1234567.4, "1234567"}, // grouping never writes a separator
        {"0.##", 2.0, "2"},
        {"0.##", 2.5, "2.5"},
        {"000", 7.0, "007"},
        {"#.##", 0.5, ".5"},
        {"'x='0.0' mm'", 1.25, "x=1.3 mm"},
        {"0.0;(0.0)", -1.25, "(1.3)"},
        {"0.0;;0.0", -1.25, "-1.25"}, // an empty section gives the general format
        {"0.0;-0.0;", 0.0, "0"},
        {"0.0;-0.0", 0.0, "0.0"},
        {"", 2.5, "2.5"},
        {"0.0##", 0.0004, "0.000"}, // a non-zero value that rounds to zero keeps its decimals
        {"0.0##", 1.0001, "1.0"},
        {"#.##", 0.001, ".00"},
        {"0.00E-00", 12345.0, "1.23E04"},
        {"0.00E-00", 0.00012345, "1.23E-04"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(FloatText, RoundHalvesToEvenLikeClassLibrary)
{
    for (const auto& r : NumRows())
    {
        const double v = DoubleFromBits(r.cells[kBits]);
        if (r.cells[kRound] == "-")
        {
            EXPECT_THROW(Round(v), EConvertError) << r.cells[kValue];
            continue;
        }
        EXPECT_EQ(Round(v), std::stoll(r.cells[kRound])) << r.cells[kValue];
    }
}

TEST(FloatText, TryStrToFloatIsStrict)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"0", true, 0.0},
        {"2.5", true, 2.5},
        {"-2.5", true, -2.5},
        {"+2.5", true, 2.5},
        {"1.5e-3", true, 1.5e-3},
        {"1.5E+3", true, 1500.0},
        {"5.", true, 5.0},
        {".5", true, 0.5},
        {"123456.789012345", true, 123456.789012345},
        {"1e-400", true, 0.0}, // underflow reads as zero
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"", false, 0},
        {" 2.5", false, 0},
        {"2.5 ", false, 0},
        {"2,5", false, 0},
        {"1,234.5", false, 0},
        {"2.5x", false, 0},
        {".", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"e5", false, 0},
        {"0x10", false, 0},
        {"NaN", false, 0},
        {"nan", false, 0},
        {"Inf", false, 0},
        {"-inf", false, 0},
        {"infinity", false, 0},
        {"1e999", false, 0},
        {"-1e999", false, 0},
    };
    for (const Case& c : cases)
    {
        double v = -12345.0;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -12345.0) << '"' << c.text << '"'; // untouched on failure
    }
    double v = 0;
    ASSERT_TRUE(TryStrToFloat("-0", v));
    EXPECT_TRUE(std::signbit(v));
}

TEST(FloatText, FloatToStrRoundTripsThroughTryStrToFloat)
{
    for (const auto& r : NumRows())
    {
        const double v = DoubleFromBits(r.cells[kBits]);
        // The 15-digit text of the largest doubles lies beyond the double range.
        if (!std::isfinite(v) || v == 0 || std::fabs(v) > 1.797693134862315e308)
            continue;
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStr(v), back)) << FloatToStr(v);
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << FloatToStr(v);
    }
}

TEST(FloatText, TryStrToIntIsStrict)
{
    struct Case
    {
        const char* text;
        bool ok32;
        bool ok64;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, true, 0},
        {"42", true, true, 42},
        {"+42", true, true, 42},
        {"-42", true, true, -42},
        {"007", true, true, 7},
        {"2147483647", true, true, 2147483647},
        {"-2147483648", true, true, -2147483648LL},
        {"2147483648", false, true, 2147483648LL},
        {"9223372036854775807", false, true, INT64_MAX},
        {"-9223372036854775808", false, true, INT64_MIN},
        {"9223372036854775808", false, false, 0},
        {"", false, false, 0},
        {"+", false, false, 0},
        {"-", false, false, 0},
        {"+-1", false, false, 0},
        {" 1", false, false, 0},
        {"1 ", false, false, 0},
        {"1.0", false, false, 0},
        {"1e3", false, false, 0},
        {"0x1F", false, false, 0},
        {"12a", false, false, 0},
    };
    for (const Case& c : cases)
    {
        int32_t v32 = -7;
        int64_t v64 = -7;
        EXPECT_EQ(TryStrToInt(c.text, v32), c.ok32) << '"' << c.text << '"';
        EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64) << '"' << c.text << '"';
        EXPECT_EQ(v32, c.ok32 ? c.value : -7) << c.text;
        EXPECT_EQ(v64, c.ok64 ? c.value : -7) << c.text;
    }
}

// Only the points of numbers take the user's separator; a point between letters stays.
TEST(UserDecimal, NumbersOfATextTakeTheSeparator)
{
    struct Case
    {
        const char* text;
        const char* comma;
    };
    constexpr Case cases[] = {
        {"1.5E-03", "1,5E-03"},
        {"-0.25", "-0,25"},
        {"pair1.fits: RMS 12.50 nm.", "pair1.fits: RMS 12,50 nm."},
        {"omega 1.9500, v2.3.1", "omega 1,9500, v2,3,1"},
        {".5 and 5.", ".5 and 5."},
        {"", ""},
    };
    SetUserDecimalSeparator(',');
    for (const Case& c : cases)
        EXPECT_EQ(WithUserDecimalSeparator(c.text), c.comma) << c.text;
    EXPECT_EQ(UserFixed(-1.5, 2), "-1,50");
    SetUserDecimalSeparator('.');
    EXPECT_EQ(WithUserDecimalSeparator("12.50"), "12.50");
    SetUserDecimalSeparator('\0');
}

} // namespace
} // namespace platform
