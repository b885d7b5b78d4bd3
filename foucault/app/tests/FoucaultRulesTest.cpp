// The window rules of OrvoFoucault that need no window: the start-up decision of its command line,
// the settings keys, the column widths, the control states and the axis of a new image run.
#include "foucault/app/FoucaultApplication.h"
#include "foucault/app/FoucaultWindowRules.h"
#include "framework/app/OrvoStartUp.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace foucault;

namespace
{

// One command line and what must come of it. Contract is what the contract query will answer for
// this case; Mode, TestSet and Files are the expected start.
struct TCommandCase
{
    std::vector<std::string> Args;
    bool Contract;
    framework::TAnalyserStartMode Mode;
    std::string TestSet;
    std::vector<std::string> Files;
};

// Parsing and deciding are checked separately: the parser alone yields TestSet and Files, and the
// start mode then comes from the parsed line together with the contract answer.
TEST(FoucaultStartUp, CommandLineDecision)
{
    using M = framework::TAnalyserStartMode;
    // Arguments that begin with a dash do not reach the file list, not even "--verbose" or a lone
    // "-", and neither does an empty argument. Of two --test-set options the later one counts, and
    // a self-test wins over a job even when the contract query says yes. Files named beside a job
    // stay in the list although the mode is smJob.
    const TCommandCase cases[] = {
        {{}, false, M::smPlain, "", {}},
        {{"a.foucaultset", "--verbose", "-x", "b c.fit", "mirä.png"},
         false,
         M::smOpenFiles,
         "",
         {"a.foucaultset", "b c.fit", "mirä.png"}},
        {{"--test-set=one;d;p", "--job=j.foucaultset", "f.fit", "--test-set=two"},
         true,
         M::smTestSet,
         "two",
         {"f.fit"}},
        {{"--job=j.foucaultset", "--batch", "f.fit"}, true, M::smJob, "", {"f.fit"}},
        {{"--out=/tmp/x", "--setup"}, true, M::smJob, "", {}},
        // An empty self-test text is a plain start, or opens the files beside it.
        {{"--test-set="}, false, M::smPlain, "", {}},
        {{"--test-set=", "a.foucaultset"}, false, M::smOpenFiles, "", {"a.foucaultset"}},
        {{"", "-"}, false, M::smPlain, "", {}},
    };
    for (const TCommandCase& c : cases)
    {
        const framework::TAnalyserCommandLine line = framework::ParseAnalyserCommandLine(c.Args, FoucaultStartRules());
        // The contract answer goes in as a callable, so the table sets it freely and the result
        // does not hang on the environment the tests run in.
        EXPECT_EQ(framework::DecideAnalyserStart(
                      line, [&] { return c.Contract; }, FoucaultStartRules()),
                  c.Mode)
            << ::testing::PrintToString(c.Args);
        EXPECT_EQ(line.TestSet, c.TestSet) << ::testing::PrintToString(c.Args);
        EXPECT_EQ(line.Files, c.Files) << ::testing::PrintToString(c.Args);
    }
}

// Reading is checked from raw file text, writing through the strings left in the ini object, so a
// mistake in one direction cannot hide behind the same mistake in the other.
TEST(FoucaultSettings, DefaultsAreReadWithClampsAndCommas)
{
    struct TCase
    {
        std::string Text;
        TFoucaultDefaults Expected;
    };
    const TFoucaultDefaults d;
    // Source is clamped to 0..1, so 5 gives 1 and -3 gives 0. "632,8" reads as 632.8. A word or
    // the overflowing 1e999 gives the default, here 550 and 0.02. The fourth text splits the
    // section in two and spells it "[defaults]" the second time; keys of both parts count. Pure
    // garbage leaves all four defaults.
    const TCase cases[] = {
        {"", d},
        {"[Defaults]\nWavelengthNm=632,8\nSource=5\nReadingsIncreaseAway=0\nReadingErrorMm=0.0500\n",
         {632.8, 1, false, 0.05}},
        {"[Defaults]\nSource=-3\nWavelengthNm=green\nReadingErrorMm=1e999\n", {550, 0, true, 0.02}},
        {"[Defaults]\nSource=1\n[Paths]\nLastDir=/x\n[defaults]\nWavelengthNm=500\n", {500, 1, true, 0.02}},
        {"\x01\xff garbage [[[\n=\n[Defaults\nSource", d},
    };
    orvo::testing::TTempDir dir;
    for (const TCase& c : cases)
    {
        // The same file is rewritten for each case, so the ini object is built afresh after the
        // text is on disk.
        orvo::testing::WriteTextFile(dir.File("s.cfg"), c.Text);
        platform::TMemIniFile ini(dir.File("s.cfg"));
        TFoucaultDefaults read;
        ReadFoucaultDefaults(ini, read);
        EXPECT_DOUBLE_EQ(read.WavelengthNm, c.Expected.WavelengthNm) << c.Text;
        EXPECT_EQ(read.Source, c.Expected.Source) << c.Text;
        EXPECT_EQ(read.ReadingsIncreaseAway, c.Expected.ReadingsIncreaseAway) << c.Text;
        EXPECT_DOUBLE_EQ(read.ReadingErrorMm, c.Expected.ReadingErrorMm) << c.Text;
    }
    platform::TMemIniFile ini(dir.File("w.cfg"));
    // Values are rounded on writing: the wavelength to one decimal, 632.81 to "632.8", and the
    // reading error to four, 0.00016 to "0.0002". What is read back later can therefore differ
    // from what was set.
    WriteFoucaultDefaults(ini, {632.81, 1, false, 0.00016});
    EXPECT_EQ(ini.ReadString("Defaults", "WavelengthNm", ""), "632.8");
    EXPECT_EQ(ini.ReadString("Defaults", "Source", ""), "1");
    EXPECT_EQ(ini.ReadString("Defaults", "ReadingsIncreaseAway", ""), "0");
    EXPECT_EQ(ini.ReadString("Defaults", "ReadingErrorMm", ""), "0.0002");
}

TEST(FoucaultTables, ColumnWidthsTakeTheSpare)
{
    // Stretch is the index of the column that takes all the spare, or -1 to spread it. Client is
    // the inner width of the grid, of which 2 pixels are kept back.
    struct TCase
    {
        std::vector<int32_t> Widths;
        int32_t Columns, Stretch, Client;
        std::vector<int32_t> Expected;
    };
    // In the third case the four columns after the fixed one add up to 66 + 78 + 86 + 86 = 316, so
    // 100 spare pixels give 66 * 100 / 316 = 20, then 24 and 27, rounded down; the last column
    // gets the remaining 29. In the fifth case the stretch index 3 lies outside the two columns,
    // so the 400 - 2 - 96 = 302 pixels are spread as if none were named.
    const TCase cases[] = {
        // 3 pixels wider than the columns: 1 pixel of spare, given to the last column.
        {{40, 70, 70, 70, 70}, 5, -1, 323, {40, 70, 70, 70, 71}},
        // Narrower: the design widths stay (the grid scrolls).
        {{40, 70, 70, 70, 70}, 5, -1, 200, {40, 70, 70, 70, 70}},
        // Spread in proportion over the columns after the fixed one, the last one takes the rest.
        {{46, 66, 78, 86}, 5, -1, 46 + 66 + 78 + 86 + 86 + 2 + 100, {46, 66 + 20, 78 + 24, 86 + 27, 86 + 29}},
        // The last entry serves every further column; a stretch column takes everything.
        {{30, 200, 80, 44}, 4, 1, 30 + 200 + 80 + 44 + 2 + 50, {30, 250, 80, 44}},
        {{34, 62, 74, 130}, 2, 3, 400, {34, 62 + 302}},
        {{34, 62}, 0, -1, 400, {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FitColumnWidths(c.Widths, c.Columns, 1, c.Stretch, c.Client), c.Expected) << c.Client;
}

TEST(FoucaultControls, StatesFollowTheMeasurement)
{
    struct TCase
    {
        int32_t Zones, Runs, Images, UsedImages;
        bool FromImages, ResultOk;
        int32_t SelectedRun, SelectedImage;
        TFoucaultControlStates Expected;
    };
    // Fields of the expectation: protocol, analyze, evaluate images, evaluate single, keep run,
    // remove image, clear images, remove run, remove zone, add zone, add run.
    const TCase cases[] = {
        {2, 0, 0, 0, false, false, -1, -1, {false, false, false, false, false, false, false, false, false, true, true}},
        {2, 0, 3, 3, false, false, -1, 0, {false, true, true, true, false, true, true, false, false, true, true}},
        {2, 0, 3, 2, false, false, -1, 0, {false, false, false, true, false, true, true, false, false, true, true}},
        {3, 1, 0, 0, true, true, 0, -1, {true, true, false, false, true, false, false, true, true, true, true}},
        {20, 20, 1, 1, false, false, 5, 3, {false, true, false, false, false, true, true, true, true, false, false}},
        {1, 2, 0, 0, false, false, 2, -1, {false, false, false, false, false, false, false, true, false, true, true}},
    };
    for (const TCase& c : cases)
    {
        TFoucaultMeasurement m;
        // The zones all get the same dummy range, as the cases differ in the number of zones and
        // not in their borders.
        m.Zones.assign(size_t(c.Zones), {0, 1});
        for (int32_t i = 0; i < c.Runs; ++i)
            m.Runs.push_back(NewReadingRun("r", c.Zones));
        // Without the check, a case with no runs would index an empty vector. Marking the first
        // run is enough, because the case that expects the keep button selects run 0.
        if (c.Runs > 0)
            m.Runs[0].FromImages = c.FromImages;
        for (int32_t i = 0; i < c.Images; ++i)
        {
            TFoucaultImageItem item;
            // The first UsedImages items are switched on and the rest stay listed but off, which
            // keeps the two counts apart.
            item.Enabled = i < c.UsedImages;
            m.Images.push_back(std::move(item));
        }
        const TFoucaultControlStates s = FoucaultControlStates(m, c.ResultOk, c.SelectedRun, c.SelectedImage);
        const TFoucaultControlStates& e = c.Expected;
        // Both lists must name the fields in the same order. A new control state has to be added
        // to the two lists and to the table, or it goes untested.
        const std::vector<bool> got = {s.ShowProtocol, s.Analyze,     s.EvaluateImages, s.EvaluateSingle,
                                       s.KeepImageRun, s.RemoveImage, s.ClearImages,    s.RemoveRun,
                                       s.RemoveZone,   s.AddZone,     s.AddRun};
        const std::vector<bool> want = {e.ShowProtocol, e.Analyze,     e.EvaluateImages, e.EvaluateSingle,
                                        e.KeepImageRun, e.RemoveImage, e.ClearImages,    e.RemoveRun,
                                        e.RemoveZone,   e.AddZone,     e.AddRun};
        EXPECT_EQ(got, want) << c.Zones << " zones, " << c.Runs << " runs, " << c.UsedImages << " images in use";
    }
}

TEST(FoucaultImageRuns, AxisClassOfTheSeriesOption)
{
    // Angles repeat after 180 degrees, so 270 counts as 90 and -30 as 150, which is class 0. The
    // changes between 44.4 and 44.6 and between 134.4 and 134.6 fit rounding to whole degrees
    // before comparing with 45 and 135. NaN gives 0.
    const std::pair<double, int32_t> cases[] = {{0, 0},     {44.4, 0}, {44.6, 90}, {100, 90}, {134.4, 90},
                                                {134.6, 0}, {-30, 0},  {-90, 90},  {270, 90}, {NAN, 0}};
    for (const auto& [angle, axis] : cases)
        EXPECT_EQ(AxisClassDeg(angle), axis) << angle;
}

} // namespace
