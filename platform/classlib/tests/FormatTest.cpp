// Format against the class library's own texts (data/format_golden.tsv, printed by
// tools/fpc/format_golden.pas), then the one intended difference and the refused patterns.

#include "platform/classlib/Format.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/tests/GoldenTable.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// Reads the tab-separated table, by default relative to the working directory. A file that can't
// be opened records a failure here and yields no rows, which the row count check in the test then
// stops on.
std::vector<std::vector<std::string>> FormatRows()
{
    std::string path = "data/format_golden.tsv";
    if (const char* src = std::getenv("ORVO_SOURCE_DIR"))
        path = std::string(src) + "/platform/classlib/tests/" + path;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            cells.push_back(cell);
        // The cells are pattern, kind, argument and expected text. getline yields no cell after a
        // final tab, so a line with an empty last cell counts three and is passed over.
        if (cells.size() == 4)
            rows.push_back(cells);
    }
    return rows;
}

// The kind cell picks the C++ type handed to Format, since the argument's type matters as well as
// its value. Kind "f" holds the bits of the double, so no decimal parsing can shift the value; any
// other kind goes in as text.
std::string FormatRow(const std::vector<std::string>& row)
{
    const std::string& kind = row[1];
    if (kind == "i")
        return platform::Format(row[0], {static_cast<int64_t>(std::stoll(row[2]))});
    if (kind == "u")
        return platform::Format(row[0], {static_cast<uint32_t>(std::stoul(row[2]))});
    if (kind == "f")
        return platform::Format(row[0], {platform::test::DoubleFromBits(row[2])});
    return platform::Format(row[0], {row[2]});
}

TEST(Format, MatchesTheClassLibraryTable)
{
    const auto rows = FormatRows();
    ASSERT_GT(rows.size(), 50u);
    for (const auto& row : rows)
        EXPECT_EQ(FormatRow(row), row[3]) << row[0] << " " << row[2];
}

// The width counts sign and point: 5.25 becomes "5.3" and one zero fills it to four. The zeros go
// behind a minus sign, and 123.4, already wider than four, isn't cut.
TEST(Format, LeadingZeroWidthPadsWithZeros)
{
    struct Case
    {
        const char* pattern;
        double value;
        const char* text;
    } const cases[] = {{"%04.1f", 5.25, "05.3"},
                       {"%04.1f", 0.0, "00.0"},
                       {"%04.1f", 59.95, "60.0"},
                       {"%05.1f", -2.25, "-02.3"},
                       {"%04.1f", 123.4, "123.4"}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::Format(c.pattern, {c.value}), c.text) << c.pattern << " " << c.value;
    EXPECT_EQ(platform::Format("%05d", {-42}), "-0042");
    // The number before the colon picks the argument from zero, so 2, 0, 1 gives "c", "a", "b".
    EXPECT_EQ(platform::Format("%2:s%0:s%1:s", {"a", "b", "c"}), "cab");
}

TEST(Format, RefusesMissingAndMismatchedArguments)
{
    // Each pattern gets the single text "x": "%s %s" lacks its second argument, and "%" and "%.5"
    // end before a type letter.
    const char* patterns[] = {"%d", "%s %s", "%", "%.5", "%q", "%1234567d"};
    for (const char* p : patterns)
        EXPECT_THROW(platform::Format(p, {"x"}), platform::EConvertError) << p;
    // Number kinds don't convert into each other: "%d" refuses a double and "%g" an integer.
    EXPECT_THROW(platform::Format("%d", {1.5}), platform::EConvertError);
    EXPECT_THROW(platform::Format("%g", {1}), platform::EConvertError);
    EXPECT_EQ(platform::Format("no specifiers", {}), "no specifiers");
}

} // namespace
