// The stack texts of the main window from given status records, the names of saved stacks, the
// planned colour sequences and the enhancement settings from control values.

#include "capture/app/core/uStackTexts.h"

#include "testing/CommaLocale.h"

#include <cmath>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

// Joins the lines with "|" so that one comparison checks their texts, order and number: {"a", "b"}
// gives "a|b", no lines give "".
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += (text.empty() ? "" : "|") + l;
    return text;
}

TStackStatus Status(int32_t stacked)
{
    TStackStatus s;
    s.Stacked = stacked;
    s.TotalExposure = stacked * 0.5;
    s.Rejected = 2;
    s.Dropped = 1;
    // More digits than the lines show, so the expected texts also pin the rounding: 1.24 becomes
    // 1.2, -3.04 becomes -3.0 and 0.123 becomes 0.12.
    s.TX = 1.24;
    s.TY = -3.04;
    s.Rotation = 0.123;
    s.Fwhm = 2.5;
    s.RefFwhm = 2.25;
    s.Weight = 0.8;
    s.RejectedPixels = 12;
    s.RejectedPercent = 0.5;
    s.RejectedPixelsTotal = 345;
    // Below 0.5, so the background line stays away until a case sets a larger offset of either
    // sign.
    s.BackgroundOffset = 0.49;
    s.GradientRange = 123.4;
    s.GradientTiles = 16;
    return s;
}

TEST(StackStatusLines, EveryLineAppearsUnderItsCondition)
{
    struct TCase
    {
        const char* name;
        TStackStatusInput in;
        std::string expected;
    };
    const std::string head = "Frames 4 (2.0 s)|rejected 2, dropped 1";
    const std::string motion = "|shift 1.2, -3.0  rot 0.12\u00b0|FWHM 2.50 (ref 2.25)";
    std::vector<TCase> cases;
    {
        TStackStatusInput in;
        in.Status = Status(4);
        cases.push_back({"a clipped total alone shows the clip line", in,
                         head + motion + "|\u03c3-clip: 12 px (0.50 %), total 345"});
        // The case above holds its own copy of the input, so this change reaches only the next
        // one. A total of 0 removes the clip line although the record still has 12 rejected
        // pixels.
        in.Status.RejectedPixelsTotal = 0;
        cases.push_back({"plain: no weight, no clip, background below 0.5", in, head + motion});
    }
    {
        TStackStatusInput in;
        in.Status = Status(4);
        in.Weighting = 1;
        in.SigmaClip = true;
        in.Status.BackgroundOffset = -0.6;
        in.Normalize = true;
        in.GradientDegree = 2;
        in.Status.Text = "OK (matches 40)";
        // The first pair is R and the second B, each printed with one decimal: -0.24 shows as
        // -0.2.
        in.Shift = {true, 0.5, -0.24, 1, 2};
        cases.push_back({"every option", in,
                         head + motion +
                             "|weight of the last frame 0.80|\u03c3-clip: 12 px (0.50 %), total 345"
                             "|background vs. reference: -1 ADU (matched)|gradient: range 123 ADU (tiles 16)"
                             "|Colors: R 0.5, -0.2 / B 1.0, 2.0 px|OK (matches 40)"});
    }
    {
        TStackStatusInput in;
        in.Status = Status(4);
        in.Status.RejectedPixelsTotal = 0;
        in.Status.BackgroundOffset = 3;
        cases.push_back({"background not matched", in, head + motion + "|background vs. reference: 3 ADU"});
    }
    {
        TStackStatusInput in;
        // Without a stacked frame the shift, FWHM, weight, clip and gradient lines are left out,
        // although weighting and gradient are on and the record holds values for them. The counts
        // and the status text remain.
        in.Status = Status(0);
        in.Status.TotalExposure = 0;
        in.Weighting = 2;
        in.GradientDegree = 3;
        in.Status.Text = "waiting for the reference frame";
        cases.push_back({"no frame yet", in, "Frames 0 (0.0 s)|rejected 2, dropped 1|waiting for the reference frame"});
    }
    {
        TStackStatusInput in;
        in.Planet = true;
        in.Status = Status(4);
        in.Status.Pairs = 9;
        in.Points = 12;
        in.MeanShift = 0.456;
        in.Status.Text = "ignored by the planetary lines";
        cases.push_back({"planet with points", in,
                         head + "|quality of the last 80 % of the best|shift 1.2, -3.0 px|AP: 9 of 12 points, local "
                                "shift 0.46 px"});
    }
    {
        TStackStatusInput in;
        in.Planet = true;
        // With no frame stacked the selecting line stands in place of the quality, shift and AP
        // lines, even with 12 points; the colour shifts are still shown.
        in.Status = Status(0);
        in.Status.TotalExposure = 0;
        in.Points = 12;
        in.Shift = {true, 1, 1, -1, -1};
        cases.push_back({"planet selecting", in,
                         "Frames 0 (0.0 s)|rejected 2, dropped 1|selecting the reference\u2026|Colors: R 1.0, 1.0 / B "
                         "-1.0, -1.0 px"});
    }
    for (const TCase& c : cases)
        EXPECT_EQ(Joined(RunningStackLines(c.in)), c.expected) << c.name;

    EXPECT_EQ(IdleStackText(false, "x", 1, 1), "Stack not running.");
    EXPECT_EQ(IdleStackText(true, "Mono stack from files", 640, 480),
              "Stack not running.\r\nMono stack from files 640 \u00d7 480: can be saved, exported and solved.");
    EXPECT_EQ(StackStoppedLine(Status(25)), "Live stack stopped: 25 frames (12.5 s), rejected 2, dropped 1");
}

// The size matters only with points on, and the share per point only with points on and below 100:
// 50 without points changes nothing, 99 with points adds the last clause.
TEST(StackStatusLines, PlanetStartLineByOptions)
{
    struct TCase
    {
        int32_t keep;
        bool points;
        int32_t size, local;
        const char* expected;
    } cases[] = {
        {30, false, 32, 100, "Planet stack started: best 30 % of frames, reference from the first ten."},
        {30, false, 32, 50, "Planet stack started: best 30 % of frames, reference from the first ten."},
        {10, true, 64, 100,
         "Planet stack started: best 10 % of frames, reference from the first ten, multi-point alignment of 64 px."},
        {10, true, 64, 99,
         "Planet stack started: best 10 % of frames, reference from the first ten, multi-point alignment of 64 px, "
         "in each point the best 99 % (selection per AP)."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PlanetStartLine(c.keep, c.points, c.size, c.local), c.expected);
}

TEST(StackNames, NamesOfSavedStacksAlsoUnderACommaLocale)
{
    // Lives to the end of the test, so the names below are built under the comma locale and must
    // still carry a decimal point, as in 0.5s.
    orvo::testing::TCommaLocale comma;
    EXPECT_EQ(LiveStackFileName("M 42", 25, 0.5, "21_03_04"), "M 42_stack_25x0.5s_21_03_04");
    EXPECT_EQ(LiveStackFileName("", 3, 120, "01_02_03"), "Capture_stack_3x120s_01_02_03");
    EXPECT_EQ(LiveStackFileName("a/b", 1, 0.00125, "t"), "a_b_stack_1x0.001s_t");
    EXPECT_EQ(LiveStackFileName("x", 1, std::nan(""), "t"), "x_stack_1x0s_t");
    EXPECT_EQ(LiveStackExportName("", 7, "t"), "Capture_stack_7x_t");
    // Slashes become underscores and dots stay, so the result is a single file name and not a
    // path.
    EXPECT_EQ(FileStackFileName("../..", "R_stack", "t"), ".._.._R_stack_t");
    EXPECT_EQ(FileStackFileName("M1", FileStackBaseName(TFileStackMode::fmMono, "R/.."), "t"), "M1_R_.._stack_t");

    // Only the mono mode uses the given name, as base and as filter; an empty one gives "stack"
    // without a leading underscore.
    struct TCase
    {
        TFileStackMode mode;
        const char* name;
        const char* title;
        const char* base;
        const char* filter;
    } cases[] = {
        {TFileStackMode::fmColor, "ignored", "Color from files", "LRGB", "LRGB"},
        {TFileStackMode::fmMono, "R", "Mono stack from files", "R_stack", "R"},
        {TFileStackMode::fmMono, "", "Mono stack from files", "stack", ""},
        {TFileStackMode::fmPlanet, "x", "Planetary stack from files", "planet", ""},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(FileStackTitle(c.mode), c.title);
        EXPECT_EQ(FileStackBaseName(c.mode, c.name), c.base);
        EXPECT_EQ(FileStackFilter(c.mode, c.name), c.filter);
    }

    // Indexes 1, 3 and 4 stand for png, 2 and 5 for tif. Only the part after the file name's last
    // dot is replaced, and the dot in the folder x.y is not taken for an extension.
    struct TExt
    {
        int32_t index;
        const char* typed;
        const char* expected;
    } exts[] = {{1, "/d/a.tif", "/d/a.png"},
                {2, "/d/a.png", "/d/a.tif"},
                {3, "/d/a", "/d/a.png"},
                {4, "/d/a.b.jpg", "/d/a.b.png"},
                {5, "/d/x.y/a", "/d/x.y/a.tif"}};
    for (const TExt& e : exts)
        EXPECT_EQ(ReplaceExtension(e.typed, ExportExtension(e.index)), e.expected);
}

// The slots are wheel positions from 0, listed in the order of the letters in the plan's name, not
// in wheel order.
TEST(ColorSequence, PlannedFromTheWheelNames)
{
    // Ha, Blue, green, Red, R gives {3, 2, 1}: colour words count like letters, Ha is passed over,
    // and Red at 3 wins over the later R at 4. L is optional, but a missing B fails the plan.
    struct TCase
    {
        std::vector<std::string> names;
        bool ok;
        const char* name;
        std::vector<int32_t> slots;
    } cases[] = {
        {{"L", "R", "G", "B"}, true, "LRGB", {0, 1, 2, 3}},
        {{"R", "G", "B"}, true, "RGB", {0, 1, 2}},
        {{"Ha", "Blue", "green", "Red", "R"}, true, "RGB", {3, 2, 1}},
        {{"B", "R", "G", "L", "L"}, true, "LRGB", {3, 1, 2, 0}},
        {{"L", "R", "G"}, false, "", {}},
        {{}, false, "", {}},
    };
    for (const TCase& c : cases)
    {
        const TColorSequence s = PlanColorSequence(c.names);
        EXPECT_EQ(s.Ok, c.ok) << c.name;
        EXPECT_EQ(s.Name, c.name);
        EXPECT_EQ(s.Slots, c.slots) << c.name;
        // A slot planned twice would count once in the set and make the two sizes differ.
        EXPECT_EQ(s.Set.count(), c.slots.size());
    }
    EXPECT_EQ(ColorCountsText({3, 2, 2, 1}), "L 3   R 2   G 2   B 1");
    // Channel 3 leads back to 1 and not to 0, so the repeating cycle leaves out channel 0.
    const int32_t next[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}};
    for (const auto& n : next)
        EXPECT_EQ(NextPromptChannel(n[0]), n[1]);
}

TEST(EnhanceSettings, ControlValuesAreClampedIntoTheirRanges)
{
    // The sharpen values arrive in tenths and are limited to 0 .. 10: 25 gives 2.5, while 250
    // would be 25 and ends at 10.
    const TEnhanceSettings s = EnhanceSettingsOf({25, 250, -3}, 140, true, std::nan(""), 11.5, -12, 0.3);
    EXPECT_DOUBLE_EQ(s.Sharpen[0], 2.5);
    EXPECT_DOUBLE_EQ(s.Sharpen[1], 10);
    EXPECT_DOUBLE_EQ(s.Sharpen[2], 0);
    EXPECT_EQ(s.HaloPct, 100);
    EXPECT_TRUE(s.AutoAlign);
    // NaN becomes 0; the other shifts are limited to -10 .. 10.
    EXPECT_DOUBLE_EQ(s.ShiftRX, 0);
    EXPECT_DOUBLE_EQ(s.ShiftRY, 10);
    EXPECT_DOUBLE_EQ(s.ShiftBX, -10);
    EXPECT_DOUBLE_EQ(s.ShiftBY, 0.3);
    EXPECT_FALSE(EnhanceIsActive(EnhanceSettingsOf({0, 0, 0}, 0, false, 0, 0, 0, 0)));
    // The values are joined as given, without the division by ten, and the flag is written as 1.
    EXPECT_EQ(EnhanceStateValue({1, 2, 3}, 4, true, 0.5, -1, 0, 2.25), "1;2;3;4;1;0.5;-1;0;2.25");
}

} // namespace
} // namespace capture
