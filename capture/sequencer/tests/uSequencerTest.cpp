// The sequence model, its frame plan (against an independent reference in plan_reference.py),
// the horizon, the clock texts and the calculations of a run.
#include "capture/sequencer/uSequencer.h"

#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace capture;

namespace
{

// Builds a step from the four fields the plan tests depend on. The remaining fields keep whatever
// a plain TSeqStep starts with, so a test that needs a filter, gain or binning must set it
// afterwards.
TSeqStep Step(TSeqFrameType type, int32_t count, double exposure = 60, bool enabled = true)
{
    TSeqStep s;
    s.FrameType = type;
    s.Count = count;
    s.Exposure = exposure;
    s.Enabled = enabled;
    return s;
}

// Splits on sep by getline, which keeps empty items between separators but adds none after a
// trailing one: "1,,0" gives three items, "1," gives one. An empty string gives no items, so an
// empty step or target list runs its loop zero times.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    if (s.empty())
        return out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        out.push_back(item);
    return out;
}

// Writes a plan as comma-joined blocks of step index, frames, set number and target index, so two
// plans compare as one string. "0:2:1:-1" is two frames of step 0 in set 1 with no target. An
// empty plan gives an empty string.
std::string PlanText(const TSeqPlan& plan)
{
    std::string out;
    for (const TSeqBlock& b : plan)
        out += (out.empty() ? "" : ",") + std::to_string(b.StepIndex) + ":" + std::to_string(b.Frames) + ":" +
               std::to_string(b.SetNo) + ":" + std::to_string(b.TargetIndex);
    return out;
}

} // namespace

TEST(SequenceModel, DefaultsAndStepEditing)
{
    const TSeqStep d = DefaultSeqStep();
    EXPECT_TRUE(d.Enabled);
    EXPECT_EQ(d.FrameType, TSeqFrameType::sfLight);
    EXPECT_EQ(d.Filter, "");
    EXPECT_EQ(d.Exposure, 60);
    EXPECT_EQ(d.Count, 10);
    EXPECT_EQ(d.Gain, -1);
    EXPECT_EQ(d.Offset, -1);
    EXPECT_EQ(d.Bin, 0);
    EXPECT_EQ(DefaultSeqOptions().FileTemplate, "{target}_{type}_{filter}_{exp}");
    // Clock times are held as fractions of a day, so 22.0 / 24 is 22:00.
    EXPECT_DOUBLE_EQ(DefaultSeqTarget().From, 22.0 / 24);

    TSequence seq;
    seq.AddStep(Step(TSeqFrameType::sfLight, 1));
    seq.AddStep(Step(TSeqFrameType::sfDark, 2));
    // MoveStep returns the index at which the step ends up. The first step cannot go further up,
    // so it stays at 0 and the list is unchanged.
    EXPECT_EQ(seq.MoveStep(0, -1), 0);
    EXPECT_EQ(seq.Steps[0].Count, 1);
    EXPECT_EQ(seq.MoveStep(0, 1), 1);
    EXPECT_EQ(seq.Steps[0].Count, 2);
    // A move past the end leaves the last step at index 1 and does not fail.
    EXPECT_EQ(seq.MoveStep(1, 5), 1);
    // Indexes just outside the list, -1 and 2 for two steps, must be ignored. After the earlier
    // swap the counts are 2 and 1, so deleting index 0 leaves the step with count 1.
    seq.DeleteStep(-1);
    seq.DeleteStep(2);
    EXPECT_EQ(seq.Steps.size(), 2u);
    seq.DeleteStep(0);
    ASSERT_EQ(seq.Steps.size(), 1u);
    EXPECT_EQ(seq.Steps[0].Count, 1);
    TSequence copy;
    copy.Assign(seq);
    EXPECT_EQ(copy, seq);
    seq.Clear();
    EXPECT_TRUE(seq.Steps.empty());
    EXPECT_EQ(seq.Options, DefaultSeqOptions());
}

TEST(SequenceModel, EnumerationTexts)
{
    // The order of these texts fixes the numeric values of the frame types, 0 to 3, because the
    // loop casts its index to the enumeration.
    const char* fits[] = {"Light Frame", "Dark Frame", "Flat Field", "Bias Frame"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(SequenceStepTypeName(TSeqFrameType(i)), fits[i]);
        TSeqFrameType t = TSeqFrameType::sfLight;
        // Text and parser must be inverses: what FrameTypeText writes for a type has to parse back
        // to that same type.
        EXPECT_TRUE(ParseFrameType(FrameTypeText(TSeqFrameType(i)), t));
        EXPECT_EQ(t, TSeqFrameType(i));
    }
    TSeqFrameType t = TSeqFrameType::sfLight;
    // Parsing ignores letter case but needs the whole text to match, so a plural or a leading
    // space is refused.
    EXPECT_TRUE(ParseFrameType("dARK", t));
    EXPECT_EQ(t, TSeqFrameType::sfDark);
    EXPECT_FALSE(ParseFrameType("Darks", t));
    EXPECT_FALSE(ParseFrameType(" Dark", t));
}

TEST(SequenceModel, PlanCases)
{
    const TSeqStep a = Step(TSeqFrameType::sfLight, 3), b = Step(TSeqFrameType::sfLight, 1);
    struct Case
    {
        TSeqSteps steps;
        TSeqTargets targets;
        TSeqOrder order;
        int32_t repeats;
        const char* plan;
    };
    TSeqTarget t1, t2;
    t1.Name = "M 31";
    t2.Name = "M 33";
    t2.Enabled = false;
    // The first case shows rotation: steps of 3 and 1 frames give one frame of each, then step 0
    // is alone and its last two frames form a single block. Zero repeats still runs one set.
    // Disabled steps and steps with count 0 are left out, yet the others keep their original
    // index, hence 3 for the last step. Lights carry the index of an enabled target; darks are
    // taken once per set, with target -1.
    const Case cases[] = {
        {{a, b}, {}, TSeqOrder::soRotate, 1, "0:1:1:-1,1:1:1:-1,0:2:1:-1"},
        {{a, b}, {}, TSeqOrder::soRotate, 2, "0:1:1:-1,1:1:1:-1,0:2:1:-1,0:1:2:-1,1:1:2:-1,0:2:2:-1"},
        {{a, b}, {}, TSeqOrder::soByStep, 0, "0:3:1:-1,1:1:1:-1"},
        {{a, Step(TSeqFrameType::sfLight, 9, 60, false), Step(TSeqFrameType::sfLight, 0), b},
         {},
         TSeqOrder::soRotate,
         1,
         "0:1:1:-1,3:1:1:-1,0:2:1:-1"},
        {{Step(TSeqFrameType::sfLight, 5), Step(TSeqFrameType::sfDark, 3)},
         {t1, t2},
         TSeqOrder::soByStep,
         1,
         "0:5:1:0,1:3:1:-1"},
        {{}, {t1}, TSeqOrder::soRotate, 3, ""},
    };
    for (const Case& c : cases)
    {
        TSeqOptions o;
        o.Order = c.order;
        o.Repeats = c.repeats;
        const TSeqPlan plan = BuildSeqPlan(c.steps, c.targets, o);
        EXPECT_EQ(PlanText(plan), c.plan);
        // The count is computed by a separate function, so it has to agree with the length of the
        // plan that was really built.
        const TSeqPlanCount n = CountSeqPlan(c.steps, c.targets, o);
        EXPECT_EQ(n.Blocks, int64_t(plan.size())) << c.plan;
    }
}

// Block for block against the independent Python plan of 300 seeded random sequences.
TEST(SequenceModel, PlanAgreesWithReference)
{
    std::ifstream in(orvo::testing::SourcePath("capture/sequencer/tests/data/plan_reference.txt"));
    ASSERT_TRUE(in);
    std::string line;
    int cases = 0;
    while (std::getline(in, line))
    {
        // A line holds the order and repeats, the steps, the targets and the expected plan,
        // separated by bars. Split drops an empty last field, so the added bar keeps one that is
        // empty at the end of the line.
        const std::vector<std::string> parts = Split(line + "|", '|');
        ASSERT_GE(parts.size(), 3u) << line;
        const std::string head = parts[0];
        TSeqOptions o;
        o.Order = head.rfind("rotate", 0) == 0 ? TSeqOrder::soRotate : TSeqOrder::soByStep;
        // The number after the first space is the repeat count, so "rotate 3" gives 3.
        o.Repeats = std::stoi(head.substr(head.find(' ') + 1));
        TSeqSteps steps;
        for (const std::string& s : Split(parts[1], ','))
        {
            const auto f = Split(s, ':');
            // A step is written as enabled flag, light flag and count. Steps that are not lights
            // take type 1, 2 or 3 by their position, so the plan is tried with each of those
            // types; steps.size() is read before the new step is added.
            steps.push_back(Step(f[1] == "1" ? TSeqFrameType::sfLight : TSeqFrameType(1 + steps.size() % 3),
                                 std::stoi(f[2]), 1.5, f[0] == "1"));
        }
        TSeqTargets targets;
        for (const std::string& s : Split(parts[2], ','))
        {
            TSeqTarget t;
            t.Name = "T";
            t.Enabled = s == "1";
            targets.push_back(t);
        }
        const std::string expected = parts.size() > 3 ? parts[3] : "";
        const TSeqPlan plan = BuildSeqPlan(steps, targets, o);
        ASSERT_EQ(PlanText(plan), expected) << line;
        const TSeqPlanCount n = CountSeqPlan(steps, targets, o);
        // The total is summed in 64 bits, as adding up the 32-bit frame counts of many blocks
        // could overflow.
        int64_t frames = 0;
        for (const auto& b : plan)
            frames += b.Frames;
        ASSERT_EQ(n.Blocks, int64_t(plan.size())) << line;
        ASSERT_EQ(n.Frames, frames) << line;
        ++cases;
    }
    // Guards against a shortened or empty data file, with which the loop would pass without
    // comparing enough.
    EXPECT_EQ(cases, 300);
}

// A file may ask for billions of frames: counted exactly in 64 bits, never built.
TEST(SequenceModel, HugePlansAreCountedNotBuilt)
{
    TSequence seq;
    for (int i = 0; i < 1000; ++i)
        seq.AddStep(Step(i % 2 ? TSeqFrameType::sfDark : TSeqFrameType::sfLight, 2147483647, 2));
    for (int i = 0; i < 1000; ++i)
    {
        TSeqTarget t;
        t.Name = "T" + std::to_string(i);
        seq.Targets.push_back(t);
    }
    seq.Options.Repeats = 1000;
    seq.Options.Order = TSeqOrder::soRotate;
    // Held in 64 bits so that the products below are evaluated without int overflow.
    const int64_t perStep = 2147483647;
    // Of the 1000 steps 500 are lights, repeated for each of the 1000 targets, and 500 are darks,
    // taken once per set; the outer 1000 is the number of sets. The result, about 1.07e18, still
    // fits in int64_t.
    EXPECT_EQ(seq.TotalFrames(), 1000 * (1000 * 500 * perStep + 500 * perStep));
    EXPECT_DOUBLE_EQ(seq.TotalExposure(), 2.0 * double(seq.TotalFrames()));
    // BuildPlan must refuse with ESequenceError, and the message has to contain the exact frame
    // total. FAIL is reached when nothing was thrown.
    try
    {
        (void)seq.BuildPlan();
        FAIL() << "a plan of billions of blocks was built";
    }
    catch (const ESequenceError& e)
    {
        EXPECT_NE(std::string(e.what()).find(std::to_string(seq.TotalFrames())), std::string::npos) << e.what();
    }
    // One step left alone repeats as one growing block: few blocks, many frames, built.
    TSequence lone;
    lone.AddStep(Step(TSeqFrameType::sfLight, 2000000000, 1));
    lone.AddStep(Step(TSeqFrameType::sfLight, 1, 1));
    lone.Options.Order = TSeqOrder::soRotate;
    // One frame of each step, then the remaining 1999999999 frames of step 0 as a single block.
    // The size of a plan is therefore governed by its blocks and not by its frames.
    EXPECT_EQ(lone.CountPlan().Blocks, 3);
    EXPECT_EQ(PlanText(lone.BuildPlan()), "0:1:1:-1,1:1:1:-1,0:1999999999:1:-1");
    EXPECT_DOUBLE_EQ(lone.TotalExposure(), 2000000001.0);
}

TEST(SequenceModel, Targets)
{
    struct Case
    {
        const char *name, *ra, *dec;
        bool enabled, usable, coords;
        const char* display;
    };
    // An enabled target is usable with a name or an RA text, even one that does not parse, but
    // coordinates need both values to be valid. RA is in hours and Dec in degrees, either
    // sexagesimal or decimal: 5.5 h becomes 053000 and -5.25 degrees becomes -051500. The display
    // name is the trimmed name, else J with the coordinates, else "Target". RA 25 is outside the
    // day, so that row has no coordinates.
    const Case cases[] = {
        {"  M 57 ", "", "", true, true, false, "M 57"},
        {"", "18 53 35", "", true, true, false, "Target"},
        {"", "18:53:35", "+33:01:45", true, true, true, "J185335+330145"},
        {"", "5.5", "-5.25", true, true, true, "J053000-051500"},
        {"", "", "", true, false, false, "Target"},
        {"M 1", "", "", false, false, false, "M 1"},
        {"", "25", "10", true, true, false, "Target"},
    };
    for (const Case& c : cases)
    {
        TSeqTarget t;
        t.Name = c.name;
        t.CoordRA = c.ra;
        t.CoordDec = c.dec;
        t.Enabled = c.enabled;
        double ra = 0, dec = 0;
        EXPECT_EQ(TargetIsUsable(t), c.usable) << c.name << c.ra;
        EXPECT_EQ(TargetCoordinates(t, ra, dec), c.coords) << c.ra << " " << c.dec;
        EXPECT_EQ(TargetDisplayName(t), c.display) << c.ra << " " << c.dec;
    }
}

TEST(SequenceModel, HorizonParse)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* error;
        size_t points;
    };
    // Commas, semicolons and line breaks all separate points, and empty items are skipped. A
    // decimal comma therefore cuts a number in two: "10,5:20" fails at "10". In "10:20,5" the
    // first point is read before "5" fails, so one point remains in the output although the parse
    // returns false.
    const Case cases[] = {
        {"90:25; 0:20", true, "", 2},
        {"0:20, 0:30", true, "", 2},
        {"", true, "", 0},
        {" , ;\r\n", true, "", 0},
        {"0:20\r\n90:30", true, "", 2},
        {"10,20", false, "Horizon: \"10\" is not in the form azimuth:altitude", 0},
        {"400:10", false,
         "Horizon: invalid value \"400:10\" (azimuth 0\u2013360, altitude \u221290\u201390, decimal point)", 0},
        {"10:95", false,
         "Horizon: invalid value \"10:95\" (azimuth 0\u2013360, altitude \u221290\u201390, decimal point)", 0},
        {"10,5:20", false, "Horizon: \"10\" is not in the form azimuth:altitude", 0},
        {"10:20,5", false, "Horizon: \"5\" is not in the form azimuth:altitude", 1},
        {"1e2:nan", false,
         "Horizon: invalid value \"1e2:nan\" (azimuth 0\u2013360, altitude \u221290\u201390, decimal point)", 0},
    };
    for (const Case& c : cases)
    {
        THorizon p;
        std::string error;
        EXPECT_EQ(ParseHorizon(c.text, p, error), c.ok) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(p.size(), c.points) << c.text;
    }
    THorizon p;
    std::string error;
    ASSERT_TRUE(ParseHorizon("90:25; 0:20", p, error));
    // Points come out sorted by azimuth, whatever their order in the text.
    EXPECT_EQ(p[0].Azimuth, 0);
    EXPECT_EQ(p[1].Azimuth, 90);
    // Halfway between 20 at azimuth 0 and 25 at azimuth 90.
    EXPECT_DOUBLE_EQ(HorizonAltitude(p, 45), 22.5);
    // Past the last point the line runs on through north to the first: azimuth 180 is 90 of the
    // 270 degrees from 90 to 360, so the altitude falls from 25 to about 23.33.
    EXPECT_DOUBLE_EQ(HorizonAltitude(p, 180), 25 + (20.0 - 25) * 90 / 270);
    // Azimuths outside 0 to 360 are wrapped first; -315 is the same direction as 45.
    EXPECT_DOUBLE_EQ(HorizonAltitude(p, -315), 22.5);
    ASSERT_TRUE(ParseHorizon("0:20, 0:30", p, error));
    EXPECT_EQ(p[1].Altitude, 30);
    // With two points at one azimuth the later one applies at that azimuth itself. Going round
    // from there the line starts at 30 and returns to 20, which gives 25 at azimuth 180.
    EXPECT_DOUBLE_EQ(HorizonAltitude(p, 0), 30);
    EXPECT_DOUBLE_EQ(HorizonAltitude(p, 180), 25);
    // 100,000 points in random order: sorted, equal azimuths in text order.
    std::string many;
    std::mt19937 rng(3);
    for (int i = 0; i < 100000; ++i)
        many += std::to_string(rng() % 3600 / 10.0) + ":" + std::to_string(int(rng() % 90)) + ",";
    // Two more points at azimuth 10 close the text, so in a stable order they are the last two of
    // that azimuth, altitude 1 before altitude 2.
    many += "10:1;10:2";
    ASSERT_TRUE(ParseHorizon(many, p, error)) << error;
    ASSERT_EQ(p.size(), 100002u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](auto& a, auto& b) { return a.Azimuth < b.Azimuth; }));
    // Searching from the back finds the last point at azimuth 10; adding one to the reverse
    // iterator then steps to the point before it.
    const auto last10 = std::find_if(p.rbegin(), p.rend(), [](auto& q) { return q.Azimuth == 10; });
    ASSERT_NE(last10, p.rend());
    EXPECT_EQ(last10->Altitude, 2);
    EXPECT_EQ((last10 + 1)->Altitude, 1);
    // Without points the horizon lies at -90, the lowest altitude there is. A single point holds
    // for every azimuth.
    EXPECT_EQ(HorizonAltitude({}, 10), -90);
    EXPECT_EQ(HorizonAltitude({{100, 12}}, 10), 12);
}

// Against a periodic linear interpolation in numpy over a sweep of azimuths.
TEST(SequenceModel, HorizonAgreesWithNumpy)
{
    const std::string text = "0:20, 45:10, 45:35, 120:5, 200:-3, 300:60, 359.5:20";
    THorizon p;
    std::string error;
    ASSERT_TRUE(ParseHorizon(text, p, error));
    orvo::testing::TTempDir dir;
    const std::string script = dir / "h.py";
    orvo::testing::WriteTextFile(script,
                                 "import numpy as np\n"
                                 "az=np.array([0,45,45,120,200,300,359.5]);alt=np.array([20,10,35,5,-3,60,20])\n"
                                 "x=np.arange(-360,720,0.7)\n"
                                 "for v in np.interp(np.mod(x,360),az,alt,period=360): print(repr(float(v)))\n");
    const auto r = orvo::testing::RunTool({orvo::testing::Python(), script});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(r.Output);
    int i = 0;
    // The index rises in the loop header, so it stays in step with the printed values even when a
    // sample is skipped. It also rebuilds the azimuth, so the start and step here must match those
    // in the script.
    for (double v; in >> v; ++i)
    {
        const double x = -360 + 0.7 * i;
        const double xr = x - 360 * std::floor(x / 360);
        if (std::fabs(xr - 45) < 1e-6)
            continue; // two points at one azimuth: ours takes the later one, numpy either
        EXPECT_NEAR(HorizonAltitude(p, x), v, 1e-9) << x;
    }
    // The sweep has about 1540 samples; this catches a script that printed little or nothing.
    EXPECT_GT(i, 1000);
}

TEST(SequenceModel, ClockTextsAndDurations)
{
    // 0.123 of a day is not a whole minute, so a returned default cannot be confused with a parsed
    // time.
    const double def = 0.123;
    struct Case
    {
        const char* text;
        double value;
    };
    const Case cases[] = {{"7:5", (7 * 60 + 5) / 1440.0},
                          {"07:05:59", (7 * 60 + 5) / 1440.0},
                          {" 23 : 59", (23 * 60 + 5) / 1440.0},
                          {"23: 9", (23 * 60 + 9) / 1440.0},
                          {"24:00", def},
                          {"12:60", def},
                          {"abc", def},
                          {"", def},
                          {"-1:00", def},
                          {"1:5x", def},
                          {":30", def}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ParseClockTime(c.text, def), c.value) << c.text;
    EXPECT_EQ(FormatClockTime(ParseClockTime("7:5", 0)), "07:05");
    EXPECT_EQ(FormatClockTime(22.0 / 24), "22:00");

    struct Dur
    {
        double s;
        const char* text;
    };
    // Seconds are rounded before they are split into units, so 59.6 becomes 1 min 0 s and not 60
    // s. Halves go to the even number: 0.5 gives 0, while 1.5 and 2.5 both give 2. From one hour
    // on the seconds are left out. Negative and NaN durations give a dash.
    const Dur durs[] = {
        {59.6, "1 min 0 s"}, {3599, "59 min 59 s"}, {7260, "2 h 1 min"}, {-1, "\u2013"}, {std::nan(""), "\u2013"},
        {0.5, "0 s"},        {1.5, "2 s"},          {2.5, "2 s"},        {59.4, "59 s"}};
    for (const Dur& d : durs)
        EXPECT_EQ(FormatDuration(d.s), d.text) << d.s;
}

TEST(SequenceCalc, TypeChangePrompts)
{
    using F = TSeqFrameType;
    struct Case
    {
        F prev, next;
        bool first;
        const char* text;
    };
    // A prompt appears when the state of the telescope has to change. Dark to bias needs none, as
    // both are taken covered. With first set, a light step gives no prompt even though the
    // previous type is dark, while a dark step still asks for the cover.
    const Case cases[] = {
        {F::sfLight, F::sfDark, true, "Cover the telescope (frames follow: Dark)."},
        {F::sfDark, F::sfLight, true, ""},
        {F::sfDark, F::sfBias, false, ""},
        {F::sfBias, F::sfFlat, false, "Prepare a flat panel / evenly lit field (flat frames follow)."},
        {F::sfFlat, F::sfLight, false, "Uncover the telescope (light frames follow)."},
        {F::sfLight, F::sfBias, false, "Cover the telescope (frames follow: Bias)."},
        {F::sfLight, F::sfLight, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeChangePrompt(c.prev, c.next, c.first), c.text);
}

TEST(SequenceCalc, NextFlatExposure)
{
    struct Case
    {
        double e, level, target, lo, hi, expected;
    };
    // The exposure is scaled by target over level: 0.25 to 0.5 doubles it. A level of 0.99 is too
    // near saturation to scale from, so the exposure is quartered. At 0.001 it grows tenfold, and
    // at 0.01 the wanted factor of 50 is held to 20. The result is then kept within lo and hi;
    // when lo exceeds hi, as with 5 and 3, hi wins.
    const Case cases[] = {{1, 0.25, 0.5, 0.001, 30, 2},   {1, 0.99, 0.5, 0.001, 30, 0.25},
                          {1, 0.001, 0.5, 0.001, 30, 10}, {1, 0.01, 0.5, 0.001, 30, 20},
                          {1, 0.25, 0.5, 5, 3, 3},        {1, 0.25, 0.5, 0.001, 1.5, 1.5},
                          {0.01, 0.5, 0.5, 0.1, 30, 0.1}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NextFlatExposure(c.e, c.level, c.target, c.lo, c.hi), c.expected) << c.level;
}

TEST(SequenceCalc, FrameMedianLevel)
{
    TQVFrame f;
    // A frame without pixels has no median, and a maximum of 0 gives no scale to divide by; both
    // answer NaN.
    EXPECT_TRUE(std::isnan(FrameMedianLevel(f)));
    f.SetSize(100, 100, 1);
    f.MaxValue = 4000;
    std::fill(f.Pixels.begin(), f.Pixels.end(), 1000);
    // The level is the median as a fraction of MaxValue: 1000 / 4000.
    EXPECT_DOUBLE_EQ(FrameMedianLevel(f), 0.25);
    f.MaxValue = 0;
    EXPECT_TRUE(std::isnan(FrameMedianLevel(f)));
    f.MaxValue = 100;
    EXPECT_DOUBLE_EQ(FrameMedianLevel(f), 1.0); // samples above the maximum count in its bin

    // Against numpy's median of the same strided samples: stride 3 (2 made odd) and 5.
    orvo::testing::TTempDir dir;
    // FrameMedianLevel chooses its stride from the frame size; the stride listed here goes only to
    // the script. If that choice changes, this table has to follow, or the two medians come from
    // different samples.
    for (const auto& [w, h, stride] : {std::tuple{800, 500, 3}, std::tuple{1000, 1000, 5}, std::tuple{1001, 999, 5}})
    {
        f.SetSize(w, h, 1);
        f.MaxValue = 65535;
        // Seeding with the width gives each size its own pixels, the same on every run.
        std::mt19937 rng{uint32_t(w)};
        std::uniform_int_distribution<int> u(0, 60000);
        for (int64_t i = 0; i < int64_t(w) * h; ++i)
            f.Pixels[size_t(i)] = uint16_t(u(rng));
        const std::string raw = dir / "f.raw";
        // The pixels are written as raw bytes in the host's order and the script reads them as
        // little-endian 16-bit values, so the comparison needs a little-endian host.
        orvo::testing::WriteTextFile(raw,
                                     std::string(reinterpret_cast<const char*>(f.Pixels.data()), size_t(w) * h * 2));
        const std::string script = dir / "m.py";
        orvo::testing::WriteTextFile(script, "import numpy as np,sys\n"
                                             "a=np.fromfile(sys.argv[1],dtype='<u2')[::int(sys.argv[2])]\n"
                                             "s=np.sort(a);print(int(s[len(s)//2]))\n");
        const auto r = orvo::testing::RunTool({orvo::testing::Python(), script, raw, std::to_string(stride)});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        // The walk's bin is the (c div 2)-th sample in sorted order, which is numpy's upper median.
        EXPECT_DOUBLE_EQ(FrameMedianLevel(f), std::stoi(r.Output) / 65535.0) << w << "x" << h;
    }
}

TEST(SequenceCalc, DitherPulses)
{
    // RA moves are in hours, Dec moves in degrees and rates in degrees per second. 0.001 h is
    // 0.015 degrees, which at 0.002 takes 7500 ms; positive RA goes east. -0.01 degrees of Dec
    // takes 5000 ms south.
    TDitherPulses p = BuildDitherPulses(0.001, -0.01, 0.002, 0.002);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].Direction, TMoveDir::mdEast);
    EXPECT_EQ(p[0].DurationMs, 7500);
    EXPECT_EQ(p[1].Direction, TMoveDir::mdSouth);
    EXPECT_EQ(p[1].DurationMs, 5000);
    // 0.05 degrees needs 25 s, more than one pulse may last, so it is split into 10, 10 and 5 s
    // with shares of 0.02, 0.02 and 0.01 degrees.
    p = BuildDitherPulses(0, 0.05, 0.002, 0.002);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].DurationMs, 10000);
    EXPECT_EQ(p[2].DurationMs, 5000);
    EXPECT_NEAR(p[0].DecShare, 0.02, 1e-15);
    EXPECT_NEAR(p[2].DecShare, 0.01, 1e-15);

    // Random moves: every pulse 10..10000 ms, RA pulses first, shares summing to the move.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-0.02, 0.02);
    for (int i = 0; i < 2000; ++i)
    {
        // The RA range is divided by 15 as it is in hours. The Dec range is tripled to 0.06
        // degrees, almost 29 s at this rate, so that many moves need several pulses.
        const double ra = u(rng) / 15, dec = u(rng) * 3;
        p = BuildDitherPulses(ra, dec, 0.0020890370833333335, 0.0020890370833333335);
        double sra = 0, sdec = 0;
        bool seenDec = false;
        for (const TDitherPulse& q : p)
        {
            EXPECT_GE(q.DurationMs, 10);
            EXPECT_LE(q.DurationMs, 10000);
            const bool isDec = q.Direction == TMoveDir::mdNorth || q.Direction == TMoveDir::mdSouth;
            // Fails when an RA pulse comes after a Dec pulse.
            EXPECT_FALSE(seenDec && !isDec);
            seenDec = seenDec || isDec;
            sra += q.RaShare;
            sdec += q.DecShare;
        }
        // Durations are rounded to whole milliseconds, so a move from 9.5 ms up counts as 10 and
        // is kept. Shorter moves give no pulse, and their shares cannot add up to the move, so the
        // sums are checked just for the kept ones.
        const bool raKept = std::fabs(ra) * 15 / 0.0020890370833333335 * 1000 >= 9.5;
        const bool decKept = std::fabs(dec) / 0.0020890370833333335 * 1000 >= 9.5;
        if (raKept)
        {
            EXPECT_NEAR(sra, ra, 1e-12);
        }
        if (decKept)
        {
            EXPECT_NEAR(sdec, dec, 1e-12);
        }
    }
}

TEST(SequenceCalc, DitherNineMillisecondsDropped)
{
    const double rate = 0.002;
    const double ra = 0.009 * rate / 15; // 9 ms of RA pulse
    EXPECT_TRUE(BuildDitherPulses(ra, 0, rate, rate).empty());
    // Scaling by 10 / 9 makes it a 10 ms pulse, the shortest that is kept.
    EXPECT_EQ(BuildDitherPulses(ra * 10 / 9, 0, rate, rate).size(), 1u);
}

// Uniform over the disc: Kolmogorov-Smirnov of r^2 and of the angle against the uniform law.
TEST(SequenceCalc, RandomDitherOffsetIsUniform)
{
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(0, 1);
    // The lambda holds rng by reference, so successive calls go on through one fixed sequence and
    // the p-values below repeat from run to run.
    const TUniformSource source = [&] { return u(rng); };
    orvo::testing::TTempDir dir;
    std::string data;
    const double radius = 30, dec = 89.9; // cos Dec below the 0.05 floor
    for (int i = 0; i < 100000; ++i)
    {
        double ra = 0, d = 0;
        RandomDitherOffset(radius, dec, ra, d, source);
        // Turns the offset back into arcseconds on the sky: hours times 15 times 3600, times the
        // cosine. At Dec 89.9 the true cosine is about 0.0017, so the offset was divided by the
        // floor of 0.05 and must be multiplied by the same value here.
        const double x = ra * 15 * 3600 * 0.05, y = d * 3600;
        data += std::to_string(x) + " " + std::to_string(y) + "\n";
        // The small factor allows for rounding in the conversion there and back.
        ASSERT_LE(x * x + y * y, radius * radius * (1 + 1e-6));
    }
    orvo::testing::WriteTextFile(dir / "d.txt", data);
    orvo::testing::WriteTextFile(dir / "ks.py", "import numpy as np,sys\nfrom scipy import stats\n"
                                                "x,y=np.loadtxt(sys.argv[1]).T\n"
                                                "r2=(x*x+y*y)/900.0;th=np.mod(np.arctan2(y,x),2*np.pi)/(2*np.pi)\n"
                                                "print(stats.kstest(r2,'uniform').pvalue, "
                                                "stats.kstest(th,'uniform').pvalue)\n");
    const auto r = orvo::testing::RunTool({orvo::testing::Python(), dir / "ks.py", dir / "d.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(r.Output);
    double p1 = 0, p2 = 0;
    in >> p1 >> p2;
    EXPECT_GT(p1, 0.001) << r.Output;
    EXPECT_GT(p2, 0.001) << r.Output;
}

TEST(SequenceCalc, ClockTimes)
{
    const double day = 47000; // some date at midnight
    // Turns hours since that midnight into a date value; hours above 24 fall on the next day, so
    // h(28) is 04:00 tomorrow.
    auto h = [&](double hours) { return day + hours / 24; };
    EXPECT_DOUBLE_EQ(UpcomingClockTime(h(3), 4.0 / 24), h(4));
    // A clock time that has already passed gives the current moment and not tomorrow's time. At
    // 15:00, 04:00 is 11 hours back and still counts as passed.
    EXPECT_DOUBLE_EQ(UpcomingClockTime(h(5), 4.0 / 24), h(5));
    EXPECT_DOUBLE_EQ(UpcomingClockTime(h(15), 4.0 / 24), h(15));
    EXPECT_DOUBLE_EQ(UpcomingClockTime(h(15), 22.0 / 24), h(22));
    EXPECT_DOUBLE_EQ(UpcomingClockTime(h(23), 22.0 / 24), h(23));
    EXPECT_DOUBLE_EQ(UpcomingClockTime(h(21), 22.0 / 24), h(22));
    // Unlike UpcomingClockTime, NextClockTime goes on to the following day once the time has
    // passed. A time equal to now is returned as it is.
    EXPECT_DOUBLE_EQ(NextClockTime(h(5), 4.0 / 24), h(28));
    EXPECT_DOUBLE_EQ(NextClockTime(h(4), 4.0 / 24), h(4));
    // Negative hours wrap upwards, and several whole days are removed: 49 is two days and one
    // hour.
    EXPECT_DOUBLE_EQ(WrapHours24(-1), 23);
    EXPECT_DOUBLE_EQ(WrapHours24(49), 1);
}
