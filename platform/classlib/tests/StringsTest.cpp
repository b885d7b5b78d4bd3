// String routines: trimming, ASCII case folding, comparisons, replacing, line splitting.

#include "platform/classlib/Strings.h"

#include <gtest/gtest.h>

namespace platform
{
namespace
{

TEST(Strings, TrimRemovesCodesUpTo32Only)
{
    // The pieces between the two blanks at the ends are control codes; the blank inside "a b" has
    // to survive, as trimming works on the ends alone.
    const std::string s = std::string("\t\r\n \x01") + "a b" + " \x1F\x20";
    EXPECT_EQ(Trim(s), "a b");
    EXPECT_EQ(TrimLeft(" \ta "), "a ");
    EXPECT_EQ(TrimRight(" a \t"), " a");
    // The literal is split after \x7F because a hex escape takes every hex digit that follows, and
    // the "a" would become part of it.
    EXPECT_EQ(Trim("\x7F"
                   "a\xC2\xA0"),
              "\x7F"
              "a\xC2\xA0"); // DEL and UTF-8 no-break space stay
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim(""), "");
}

TEST(Strings, CaseFoldingIsAsciiOnly)
{
    EXPECT_EQ(UpperCase("abcXYZ09_\xC3\xA4"), "ABCXYZ09_\xC3\xA4");
    EXPECT_EQ(LowerCase("ABCxyz09_\xC3\x84"), "abcxyz09_\xC3\x84");
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    // In the last row the lead bytes match and 0xA4 is greater than 0x84, hence 1.
    const Case cases[] = {
        {"OrvoIF", "orvoif", 0},     {"", "", 0},        {"a", "B", -1},  {"b", "A", 1},
        {"abc", "ABCD", -1},         {"abcd", "ABC", 1}, {"a_", "A[", 1}, // '_' > '[' after folding
        {"\xC3\xA4", "\xC3\x84", 1},                                      // no folding beyond ASCII
    };
    for (const Case& c : cases)
    {
        const int r = CompareText(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so that the test relies on its sign and not on its
        // size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(SameText(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(StartsText("--JOB=", "--job=x.set"));
    EXPECT_TRUE(StartsText("", "x"));
    // A prefix longer than the text is no match.
    EXPECT_FALSE(StartsText("--job=", "--jo"));
}

TEST(Strings, ReplaceAllReplacesEveryOccurrenceOnce)
{
    EXPECT_EQ(ReplaceAll("a\r\nb\r\nc", "\r\n", " | "), "a | b | c");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa"); // the replacement is not scanned again
    EXPECT_EQ(ReplaceAll("abab", "ab", ""), "");
    EXPECT_EQ(ReplaceAll("abc", "x", "y"), "abc");
    // An empty search text leaves the input unchanged.
    EXPECT_EQ(ReplaceAll("abc", "", "y"), "abc");
}

TEST(Strings, SplitLinesAndJoinLines)
{
    using V = std::vector<std::string>;
    struct Case
    {
        const char* text;
        V lines;
    };
    // A line end closes a line and does not open another: "a\r\n" is one line, "\r\n" is one empty
    // line and "" is none. CR LF counts as one end, while "\r\r" is two, with an empty line
    // between them.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << '"' << c.text << '"';
    // The last line gets a line end too, which is why the round trip below returns the same three
    // lines.
    EXPECT_EQ(JoinLines({"[Status]", "Phase=open"}), "[Status]\r\nPhase=open\r\n");
    EXPECT_EQ(JoinLines({"a", ""}, "\n"), "a\n\n");
    EXPECT_EQ(JoinLines({}), "");
    EXPECT_EQ(SplitLines(JoinLines({"a", "", "b"})), (V{"a", "", "b"}));
}

} // namespace
} // namespace platform
