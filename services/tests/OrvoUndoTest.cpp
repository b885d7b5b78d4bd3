/*
 * Checks the undo history and the view state text without real waiting. The history tests push and
 * pop states through a stack whose clock is a plain counter, so merge windows are exact to the
 * unit. The text tests encode names and values, then read single values back.
 */
#include "services/OrvoUndo.h"

#include <gtest/gtest.h>

using namespace suite;

namespace
{

struct TClockedUndo
{
    // Declared before undo, so it is set before the constructor there receives the clock. The
    // lambda holds this, so a copied object would still read the first one's time.
    uint64_t now = 1000;
    TOrvoUndo undo;
    explicit TClockedUndo(int32_t depth) : undo(depth, [this] { return now; }) {}
};

std::string PopText(TOrvoUndo& undo)
{
    // The preset text shows that Pop on an empty stack overwrites its argument with "".
    std::string s = "untouched";
    undo.Pop(s);
    return s;
}

} // namespace

TEST(OrvoUndo, HistoryRules)
{
    {
        TClockedUndo u(0); // depth below 1 keeps one state
        u.undo.Push("A", 0);
        u.undo.Push("B", 0);
        EXPECT_EQ(u.undo.Count(), 1);
        EXPECT_EQ(PopText(u.undo), "B");
        EXPECT_FALSE(u.undo.CanUndo());
        EXPECT_EQ(PopText(u.undo), ""); // empty stack
    }
    {
        TClockedUndo u(50);
        for (int i = 0; i < 51; ++i)
            u.undo.Push("S" + std::to_string(i), 0);
        EXPECT_EQ(u.undo.Count(), 50);
        // Of S0 to S50 the oldest, S0, fell out at depth 50.
        for (int i = 50; i >= 1; --i)
            EXPECT_EQ(PopText(u.undo), "S" + std::to_string(i));
        EXPECT_FALSE(u.undo.CanUndo());
    }
    {
        TClockedUndo u(50);
        u.undo.Push("same", 0);
        u.undo.Push("same", 0);
        EXPECT_EQ(u.undo.Count(), 1);
    }
    {
        // A burst merges into the state from before it; the window runs from the last push.
        TClockedUndo u(50);
        u.undo.Push("A", 500);
        u.now += 200;
        u.undo.Push("B", 500);
        u.now += 200;
        u.undo.Push("C", 500);
        u.now += 499;
        // 499 after C is still inside the window, though 899 after A; at 500 after D, E is stored.
        u.undo.Push("D", 500);
        EXPECT_EQ(u.undo.Count(), 1);
        u.now += 500;
        u.undo.Push("E", 500);
        EXPECT_EQ(u.undo.Count(), 2);
        EXPECT_EQ(PopText(u.undo), "E");
        u.undo.Push("F", 500); // after a pop the next push is stored at once
        EXPECT_EQ(u.undo.Count(), 2);
        EXPECT_EQ(PopText(u.undo), "F");
        EXPECT_EQ(PopText(u.undo), "A");
        u.undo.Push("G", 500);
        u.undo.Clear();
        EXPECT_EQ(u.undo.Count(), 0);
    }
    {
        TClockedUndo u(2);
        const std::string big(8 << 20, 'x');
        u.undo.Push(big, 0);
        u.undo.Push(big + "y", 0);
        u.undo.Push(big + "z", 0);
        EXPECT_EQ(u.undo.Count(), 2);
        EXPECT_EQ(PopText(u.undo).back(), 'z');
    }
}

TEST(OrvoUndo, ViewStateText)
{
    std::string text;
    // Names match without regard to case: 3 replaces 2 under the first spelling. Hot is empty and
    // Extra has no value, so neither is written.
    EncodeViewState(text, {"Stretch", "Channel", "stretch", "Hot", "Extra"}, {"2", "G", "3", ""});
    EXPECT_EQ(text, "Stretch=3\r\nChannel=G\r\n");
    std::string value = "x";
    ViewStateValue(value, text, "stretch");
    EXPECT_EQ(value, "3");
    ViewStateValue(value, text, "Hot");
    EXPECT_EQ(value, "");
    EncodeViewState(text, {"A", "A"}, {"1", ""}); // an empty value takes a name out again
    EXPECT_EQ(text, "");
}
