// The multi-frame window's Qt-free rules: the line splitter, the frame lines with their edge
// cases, the frame lines written back, the option lines and their round trip, the option
// controls both ways, the number edits with either separator, the table cells, the cell edits,
// the preview grey levels and the texts of the unattended runs.

#include "roddier/multiframe/MultiFrameLines.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "roddier/multiframe/MultiFrameFormRules.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace roddier
{
namespace
{

// Feeds short literal texts to the functions behind the multi-frame window and compares the
// results with exact strings and values, so a change of wording, rounding or order shows up here.
// Frame tests go through RunLines, which hands RunFrameLines a loader that appends frames without
// pixels. Writers are checked by giving their output back to the matching reader. The user decimal
// separator is state shared by the tests: several set it, and the fixture puts it back after each
// one.
class MultiFrameLines : public ::testing::Test
{
protected:
    void TearDown() override { platform::SetUserDecimalSeparator('\0'); }
};

// Kind is set before InitRoddierFrame, path and defocus after it, so the initialisation cannot
// overwrite them. SignedDefocusMm is left alone and reads 0 in the tests, which stands for a
// defocus nobody entered.
TRoddierFrame NewFrame(TRoddierFrameKind kind, const std::string& path)
{
    TRoddierFrame f;
    f.Kind = kind;
    InitRoddierFrame(f);
    f.FileName = path;
    f.DefocusMm = 0.8; // the default defocus of the moment
    return f;
}

// Frames without images; a path holding "missing" does not load.
TRoddierFrameArray RunLines(const std::vector<std::string>& lines, std::vector<std::string>* loads = nullptr)
{
    // The loader captures this array by reference and appends to the same list that RunFrameLines
    // is editing. The loader has to append the frame itself; its return value only reports whether
    // that happened.
    TRoddierFrameArray frames;
    RunFrameLines(lines, frames,
                  [&](TRoddierFrameKind kind, const std::string& path)
                  {
                      // Recorded before the check for a missing file, so failed attempts appear in
                      // the list too.
                      if (loads)
                          loads->push_back(FrameKindName(kind) + " " + path);
                      // Nothing is appended on failure, so the last frame in the array is then
                      // still the one loaded earlier.
                      if (path.find("missing") != std::string::npos)
                          return false;
                      AppendRoddierFrame(frames, NewFrame(kind, path));
                      return true;
                  });
    return frames;
}

// Only the first blank separates: "intra /d/my file.fit" gives INTRA and a path that keeps its own
// blank. The keyword comes back in upper case and the value without outer blanks. A line that
// starts with a blank has an empty keyword, so it matches no command.
TEST_F(MultiFrameLines, SplitLineAtTheFirstBlank)
{
    struct Case
    {
        const char* line;
        const char* keyword;
        const char* value;
    };
    const Case cases[] = {
        {"INTRA a.fit", "INTRA", "a.fit"},
        {"intra /d/my file.fit", "INTRA", "/d/my file.fit"},
        {"DISABLED", "DISABLED", ""},
        {" INTRA a.fit", "", "INTRA a.fit"},
        {"", "", ""},
        {"DEFOCUS\t-1.2", "DEFOCUS\t-1.2", ""}, // a tab is no blank: one keyword
        {"PAIR   7  ", "PAIR", "7"},
    };
    for (const Case& c : cases)
    {
        const TScriptLine s = SplitScriptLine(c.line);
        EXPECT_EQ(s.Keyword, c.keyword) << c.line;
        EXPECT_EQ(s.Value, c.value) << c.line;
    }
}

TEST_F(MultiFrameLines, FrameLinesAndTheirEdgeCases)
{
    struct Case
    {
        std::vector<std::string> lines;
        size_t frames;
        // DEFOCUS fills two fields: -1.2 is kept with its sign in SignedDefocusMm and as 1.2 in
        // DefocusMm. A row with 0 and 0.8 therefore means that the line left the frame as NewFrame
        // made it.
        double signedDefocus, defocus, disc;
        int32_t pair;
        bool use;
    };
    // The two kinds of bad value differ. A bad DEFOCUS or DISC keeps what was there, while a bad
    // PAIR overwrites: "PAIR 4" followed by "PAIR x" ends at 0, not 4. Numbers may use a comma
    // here, so "defocus 1,5" gives 1.5.
    const Case cases[] = {
        {{"INTRA a.fit", "DEFOCUS -1.2", "PAIR 3", "DISC 180", "DISABLED"}, 1, -1.2, 1.2, 180, 3, false},
        {{"DEFOCUS 2", "INTRA a.fit"}, 1, 0, 0.8, 0, 0, true},        // before any frame: ignored
        {{"INTRA a.fit", "DEFOCUS 0"}, 1, 0, 0.8, 0, 0, true},        // 0 changes nothing
        {{"INTRA a.fit", "DEFOCUS abc"}, 1, 0, 0.8, 0, 0, true},      // no number: nothing
        {{"INTRA a.fit", "DISC -5"}, 1, 0, 0.8, 0, 0, true},          // not above 0: nothing
        {{"INTRA a.fit", "PAIR -2"}, 1, 0, 0.8, 0, 0, true},          // stored as 0
        {{"INTRA a.fit", "PAIR 4", "PAIR x"}, 1, 0, 0.8, 0, 0, true}, // no integer: 0
        {{"intra a.fit", "defocus 1,5", "disc 99.5"}, 1, 1.5, 1.5, 99.5, 0, true},
        {{"INTRA a.fit", " DEFOCUS 2", "FOCUS 3", "DEFOCUS\t2"}, 1, 0, 0.8, 0, 0, true},
        {{"INTRA a.fit", "INTRA missing.fit", "DEFOCUS 3", "DISABLED"}, 1, 0, 0.8, 0, 0, true},
        {{"", "   ", "EXTRA b.fit", "DEFOCUS +2.5"}, 1, 2.5, 2.5, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        const TRoddierFrameArray frames = RunLines(c.lines);
        // This has to be an ASSERT: front() on an empty array below would be undefined.
        ASSERT_EQ(frames.size(), c.frames) << c.lines[0];
        const TRoddierFrame& f = frames.front();
        // Each case has at least two lines, so lines[1] exists; a new case with a single line
        // would break these messages.
        EXPECT_EQ(f.SignedDefocusMm, c.signedDefocus) << c.lines[1];
        EXPECT_EQ(f.DefocusMm, c.defocus) << c.lines[1];
        EXPECT_EQ(f.DiscDiameterPx, c.disc) << c.lines[1];
        EXPECT_EQ(f.PairId, c.pair) << c.lines[1];
        EXPECT_EQ(f.Use, c.use) << c.lines[1];
    }
    // A frame that did not load leaves the flag down until the next frame line that loads.
    std::vector<std::string> loads;
    // PAIR 5 follows the failed load and is dropped; without the flag it would land on b.fit, the
    // last frame in the array. PAIR 6 comes after c.fit has loaded and goes there.
    const TRoddierFrameArray frames =
        RunLines({"EXTRA b.fit", "EXTRA missing.fit", "PAIR 5", "INTRA c.fit", "PAIR 6"}, &loads);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].PairId, 0);
    EXPECT_EQ(frames[1].PairId, 6);
    EXPECT_EQ(loads, (std::vector<std::string>{"EXTRA b.fit", "EXTRA missing.fit", "INTRA c.fit"}));
    // A line of 100 000 characters is one keyword and nothing else.
    EXPECT_TRUE(RunLines({std::string(100000, 'X')}).empty());
    // A path has no length limit either: everything after the blank arrives in FileName.
    EXPECT_EQ(RunLines({"INTRA " + std::string(100000, 'a')}).front().FileName.size(), 100000u);
}

TEST_F(MultiFrameLines, FrameLinesWrittenBackReadToTheSameFrames)
{
    TRoddierFrameArray frames;
    AppendRoddierFrame(frames, NewFrame(TRoddierFrameKind::rfkIntra, "/data/night 1/i1.fits"));
    TRoddierFrame e = NewFrame(TRoddierFrameKind::rfkExtra, "/data/e1.png");
    // One third has no finite decimal form, so it shows how many digits the writer keeps. The
    // signed value and its magnitude are set together, as reading a DEFOCUS line would leave them.
    e.SignedDefocusMm = 1.0 / 3.0;
    e.DefocusMm = 1.0 / 3.0;
    e.PairId = 2;
    e.DiscDiameterPx = 123.456789012345678;
    e.Use = false;
    AppendRoddierFrame(frames, e);
    TRoddierFrame i2 = NewFrame(TRoddierFrameKind::rfkIntra, "/data/i2.tif");
    i2.SignedDefocusMm = -2.5e-7;
    i2.DefocusMm = 2.5e-7;
    AppendRoddierFrame(frames, i2);
    const std::vector<std::string> lines = MultiFrameFrameLines(frames);
    // Only what departs from a new frame is written: the first frame gives just its INTRA line,
    // and an enabled frame has no line saying so. The numbers carry 15 significant digits, and the
    // small defocus shows the exponent form, E-7 without padding zeros.
    EXPECT_EQ(lines, (std::vector<std::string>{"INTRA /data/night 1/i1.fits", "EXTRA /data/e1.png",
                                               "DEFOCUS 0.333333333333333", "PAIR 2", "DISC 123.456789012346",
                                               "DISABLED", "INTRA /data/i2.tif", "DEFOCUS -2.5E-7"}));
    const TRoddierFrameArray back = RunLines(lines);
    // The loop below indexes three elements of back, so a wrong size must end the test here.
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(back[i].Kind, frames[i].Kind);
        EXPECT_EQ(back[i].FileName, frames[i].FileName);
        // The tolerance is relative because the values range from 2.5e-7 to 1/3. Cutting 1/3 to 15
        // digits costs about 1e-15 of its value, well inside 1e-14. For the first frame the
        // tolerance becomes 0, so its signed defocus must come back as exactly 0.
        EXPECT_NEAR(back[i].SignedDefocusMm, frames[i].SignedDefocusMm, 1e-14 * std::abs(frames[i].SignedDefocusMm));
        // 123.456789012345678 is written as 123.456789012346, an error of about 3e-13.
        EXPECT_NEAR(back[i].DiscDiameterPx, frames[i].DiscDiameterPx, 1e-12);
        EXPECT_EQ(back[i].PairId, frames[i].PairId);
        EXPECT_EQ(back[i].Use, frames[i].Use);
    }
    // A frame whose defocus was never edited has no DEFOCUS line: it gets the default of the moment.
    EXPECT_EQ(back[0].DefocusMm, 0.8);
}

// The list is compared as a whole, so the order of the keys is fixed along with their texts.
// Enumerations are stored as numbers, for example Pairing=2 for pmManual and Registration=1 for
// rmDiscEdge; renumbering them would change the meaning of lines already saved. The asymmetry
// threshold is a fraction in the options but a percentage in the line: 0.125 becomes 12.5.
TEST_F(MultiFrameLines, OptionLinesInOrderAndRoundTrip)
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.Model = TMultiFrameModel::mfmDiffraction;
    o.UseRegistration = true;
    o.RotateExtra180 = false;
    o.UseMedian = true;
    o.RobustSigmaLimit = 3.25;
    // One seventh is cut to 12 digits, 0.142857142857, which is why MinCorrelation is later
    // compared with a tolerance and not for equality.
    o.MinCorrelation = 1.0 / 7.0;
    o.PairingMode = TPairingMode::pmManual;
    o.PairingToleranceMm = 0.05;
    o.RegistrationMethod = TRegistrationMethod::rmDiscEdge;
    o.AutoModelByAsymmetry = true;
    o.AsymmetryThreshold = 0.125;
    o.RejectInconsistentPairs = true;
    o.CombineWeighting = TCombineWeighting::cwResidual;
    o.GroupCombination = TGroupCombination::gcConsistentGroupsOnly;
    const std::vector<std::string> lines = WriteMultiFrameOptionLines(o);
    EXPECT_EQ(lines, (std::vector<std::string>{"Model=DM", "UseRegistration=1", "RotateExtra180=0", "UseMedian=1",
                                               "RobustSigma=3.25", "MinCorrelation=0.142857142857", "Pairing=2",
                                               "PairToleranceMm=0.05", "Registration=1", "AutoModel=1",
                                               "AsymmetryThresholdPct=12.5", "RejectInconsistent=1",
                                               "ResidualWeights=1", "AllGroups=0"}));
    TMultiFrameOptions back = DefaultMultiFrameOptions();
    ReadMultiFrameOptionLines(lines, back);
    // Writing the options again and comparing the lines covers each written key at once. An option
    // without a line of its own would not be noticed here.
    EXPECT_EQ(WriteMultiFrameOptionLines(back), lines);
    EXPECT_NEAR(back.MinCorrelation, o.MinCorrelation, 1e-12);
    EXPECT_EQ(back.GroupCombination, TGroupCombination::gcConsistentGroupsOnly);
    EXPECT_EQ(back.CombineWeighting, TCombineWeighting::cwResidual);
    // A comma locale changes nothing in the lines.
    platform::SetUserDecimalSeparator(',');
    // The lines keep the point because the reader takes nothing else: with a comma,
    // RobustSigma=3,25 would be ignored on the next read.
    EXPECT_EQ(WriteMultiFrameOptionLines(o), lines);
}

// A value that is no number keeps the option, while a number outside the range is moved to the
// nearest limit: RobustSigma=0 becomes 0.1 and MinCorrelation=1.5 becomes 1. Keys match in any
// case and blanks around a value are dropped.
TEST_F(MultiFrameLines, OptionLinesReadWithLimitsAndBadValues)
{
    // The reference for unchanged options. Lambdas that compare with it capture it by reference,
    // so it has to outlive the table.
    const TMultiFrameOptions d = DefaultMultiFrameOptions();
    struct Case
    {
        std::string line;
        std::function<bool(const TMultiFrameOptions&)> holds;
    };
    // Flags are on for the value 1 and not for words: "true" does not switch the median on, and
    // "1=2" does not count as 1. Pairing is limited at both ends, so 7 gives pmManual and -3 gives
    // pmSymmetric. AsymmetryThresholdPct is divided by 100, so 30 gives 0.3, compared with a small
    // tolerance because of the division.
    const std::vector<Case> cases = {
        {"Model=dm", [](auto& o) { return o.Model == TMultiFrameModel::mfmDiffraction; }},
        {"model=Sorry", [](auto& o) { return o.Model == TMultiFrameModel::mfmSOR; }},
        {"UseMedian=true", [](auto& o) { return !o.UseMedian; }},
        {"USEREGISTRATION= 1 ", [](auto& o) { return o.UseRegistration; }},
        {"RobustSigma=0", [](auto& o) { return o.RobustSigmaLimit == 0.1; }},
        {"RobustSigma=2,5", [&d](auto& o) { return o.RobustSigmaLimit == d.RobustSigmaLimit; }}, // point only
        {"MinCorrelation=1.5", [](auto& o) { return o.MinCorrelation == 1; }},
        {"MinCorrelation=-7", [](auto& o) { return o.MinCorrelation == -1; }},
        {"Pairing=7", [](auto& o) { return o.PairingMode == TPairingMode::pmManual; }},
        {"Pairing=-3", [](auto& o) { return o.PairingMode == TPairingMode::pmSymmetric; }},
        {"Pairing=two", [&d](auto& o) { return o.PairingMode == d.PairingMode; }},
        {"Registration=2", [](auto& o) { return o.RegistrationMethod == TRegistrationMethod::rmGradientCorrelation; }},
        {"PairToleranceMm=-1", [](auto& o) { return o.PairingToleranceMm == 0; }},
        {"AsymmetryThresholdPct=30", [](auto& o) { return std::abs(o.AsymmetryThreshold - 0.3) < 1e-15; }},
        {"AsymmetryThresholdPct=-30", [](auto& o) { return o.AsymmetryThreshold == 0; }},
        {"AsymmetryThresholdPct=lots", [&d](auto& o) { return o.AsymmetryThreshold == d.AsymmetryThreshold; }},
        {"ResidualWeights=0", [](auto& o) { return o.CombineWeighting == TCombineWeighting::cwEqual; }},
        {"AllGroups=0", [](auto& o) { return o.GroupCombination == TGroupCombination::gcConsistentGroupsOnly; }},
        {"AllGroups=1=2", [](auto& o) { return o.GroupCombination == TGroupCombination::gcConsistentGroupsOnly; }},
        {"Iterations=5", [&d](auto& o) { return o.Iterations == d.Iterations; }},
        {"RobustSigma", [&d](auto& o) { return o.RobustSigmaLimit == d.RobustSigmaLimit; }}, // no "="
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each line keeps one case from hiding the result of the next.
        TMultiFrameOptions o = d;
        ReadMultiFrameOptionLines({c.line}, o);
        EXPECT_TRUE(c.holds(o)) << c.line;
    }
    // The first line of a key counts.
    TMultiFrameOptions o = d;
    // The two spellings are the same key, so this is a duplicate and the second value, 5, is
    // ignored.
    ReadMultiFrameOptionLines({"RobustSigma=4", "robustsigma=5"}, o);
    EXPECT_EQ(o.RobustSigmaLimit, 4);
    // Only the keys present are limited: out-of-range options that no line names stay as they are.
    TMultiFrameOptions wide = d;
    wide.RobustSigmaLimit = 0.01;
    wide.MinCorrelation = -3;
    wide.PairingToleranceMm = -2;
    wide.PairingMode = TPairingMode(5);
    wide.RegistrationMethod = TRegistrationMethod(9);
    o = wide;
    ReadMultiFrameOptionLines({"UseMedian=1"}, o);
    EXPECT_TRUE(o.UseMedian);
    EXPECT_EQ(o.RobustSigmaLimit, 0.01);
    EXPECT_EQ(o.MinCorrelation, -3);
    EXPECT_EQ(o.PairingToleranceMm, -2);
    EXPECT_EQ(int32_t(o.PairingMode), 5);
    EXPECT_EQ(int32_t(o.RegistrationMethod), 9);
}

// The second argument is the fallback, and 9 is not a result that any of these texts could give by
// itself. Both separators are read whichever one is set. "1.2.3" is refused as a whole and not
// read as 1.2. This is wider than the option lines, where only the point counts.
TEST_F(MultiFrameLines, NumberEditsWithEitherSeparator)
{
    for (char sep : {'.', ','})
    {
        platform::SetUserDecimalSeparator(sep);
        EXPECT_EQ(ParseNumberText("1,25", 9), 1.25) << sep;
        EXPECT_EQ(ParseNumberText(" 1.25 ", 9), 1.25) << sep;
        EXPECT_EQ(ParseNumberText("-3", 9), -3) << sep;
        EXPECT_EQ(ParseNumberText("abc", 9), 9) << sep;
        EXPECT_EQ(ParseNumberText("", 9), 9) << sep;
        EXPECT_EQ(ParseNumberText("1.2.3", 9), 9) << sep;
    }
}

TEST_F(MultiFrameLines, ControlsAndOptionsBothWays)
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    // These values fit the decimals shown in the controls, such as 0.25 as 0.250 and 0.15 as 15.0
    // percent. A value with more digits would be rounded on the way through the text, and the
    // comparison of the lines would fail.
    o.RobustSigmaLimit = 3.5;
    o.MinCorrelation = 0.25;
    o.PairingToleranceMm = 0.1;
    o.AsymmetryThreshold = 0.15;
    o.Model = TMultiFrameModel::mfmDiffraction;
    o.CombineWeighting = TCombineWeighting::cwResidual;
    o.GroupCombination = TGroupCombination::gcAllGroups;
    // The last value is negative, so the check on DefaultDefocus shows that the control holds the
    // magnitude, 1.250000.
    TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, -1.25};
    for (char sep : {'.', ','})
    {
        platform::SetUserDecimalSeparator(sep);
        TMultiFrameControls c;
        OptionsToControls(o, instrument, c);
        // Builds the expected text for the current separator: "3.5" stays as it is for a point and
        // becomes "3,5" for a comma.
        const auto s = [sep](std::string t)
        {
            for (char& ch : t)
                if (ch == '.')
                    ch = sep;
            return t;
        };
        EXPECT_EQ(c.DefaultDefocus, s("1.250000"));
        EXPECT_EQ(c.RobustSigma, s("3.5"));
        EXPECT_EQ(c.MinCorrelation, s("0.250"));
        EXPECT_EQ(c.PairTolerance, s("0.100"));
        EXPECT_EQ(c.AsymThreshold, s("15.0"));
        EXPECT_EQ(c.Mode, 1);
        EXPECT_TRUE(c.ResidualWeights);
        EXPECT_TRUE(c.AllGroups);
        TMultiFrameOptions back = DefaultMultiFrameOptions();
        ControlsToOptions(c, back);
        // The options are compared by their lines, which absorbs the last-bit differences that
        // dividing a percentage by 100 may leave.
        EXPECT_EQ(WriteMultiFrameOptionLines(back), WriteMultiFrameOptionLines(o)) << sep;
    }
    // The floors and clamps, and what does not convert keeps the option.
    struct Case
    {
        const char *sigma, *corr, *tol, *asym;
        double eSigma, eCorr, eTol, eAsym;
    };
    // Numbers below a floor are raised and those beyond a limit are moved to it: sigma -4 gives
    // 0.1 and correlation -2 gives -1. Texts that are no numbers give the values set in o. The
    // asymmetry text is a percentage, so 20 is expected as 0.2. The separator is still the comma
    // from the loop above, yet "0.5" is read as well.
    const Case cases[] = {
        {"0", "1.5", "-1", "-10", 0.1, 1, 0, 0},
        {"-4", "-2", "0,2", "20", 0.1, -1, 0.2, 0.2},
        {"x", "y", "z", "w", 3.5, 0.25, 0.1, 0.15},
        {"2,75", "0.5", "0", "0", 2.75, 0.5, 0, 0},
    };
    for (const Case& k : cases)
    {
        TMultiFrameControls c;
        OptionsToControls(o, instrument, c);
        c.RobustSigma = k.sigma;
        c.MinCorrelation = k.corr;
        c.PairTolerance = k.tol;
        c.AsymThreshold = k.asym;
        // An index of -1 is a list without a selection; turned into an enumeration value it would
        // be invalid.
        c.Pairing = -1;
        c.Registration = -1;
        TMultiFrameOptions r = o;
        // Set after the controls were filled, so the value can only survive if ControlsToOptions
        // leaves the mode alone.
        r.PairingMode = TPairingMode::pmManual;
        ControlsToOptions(c, r);
        EXPECT_DOUBLE_EQ(r.RobustSigmaLimit, k.eSigma) << k.sigma;
        EXPECT_DOUBLE_EQ(r.MinCorrelation, k.eCorr) << k.corr;
        EXPECT_DOUBLE_EQ(r.PairingToleranceMm, k.eTol) << k.tol;
        EXPECT_NEAR(r.AsymmetryThreshold, k.eAsym, 1e-15) << k.asym;
        EXPECT_EQ(r.PairingMode, TPairingMode::pmManual); // no item selected: unchanged
    }
}

TEST_F(MultiFrameLines, FrameTableCellsAndEdits)
{
    platform::SetUserDecimalSeparator(',');
    TRoddierFrame f = NewFrame(TRoddierFrameKind::rfkExtra, "/data/e1.fits");
    // The image takes its height first, 30 rows of 40 pixels, while the table shows width first:
    // "40 x 30".
    f.Image.Assign(30, 40, 1.0);
    f.DiscDiameterPx = 85.5;
    f.StatusText = "OK";
    // The defocus has no sign yet because only the magnitude is known. Once a cell edit gives a
    // signed value, the same column shows "-1,500000" or "+1,250000".
    EXPECT_EQ(FrameGridRow(f), (std::vector<std::string>{"YES", "EXTRA", "e1.fits", "0,800000", "85,50", "40 x 30",
                                                         "Loaded: OK", "0", "n/a"}));
    struct Case
    {
        int32_t column;
        const char* text;
        const char* cell; // the cell of that column afterwards
    };
    // The edits run one after another on the same frame, so the order of the rows matters: "abc"
    // leaves the +1,250000 of the row before, and "x" leaves pair 4. Bad pair text thus keeps the
    // number here, unlike a PAIR line, which sets 0. A negative diameter is refused but 0 is
    // taken. In column 0 only the whole word "no" disables the frame; "n" and an empty cell enable
    // it. The file name cannot be edited.
    const Case cases[] = {
        {3, "-1.5", "-1,500000"},
        {3, "1,25", "+1,250000"},
        {3, "abc", "+1,250000"},
        {4, "-2", "85,50"},
        {4, "0", "0,00"},
        {7, "-3", "0"},
        {7, "4", "4"},
        {7, "x", "4"},
        {0, "no", "NO"},
        {0, "n", "YES"},
        {0, " No ", "NO"},
        {0, "", "YES"},
        {2, "other.fits", "e1.fits"},
    };
    for (const Case& c : cases)
    {
        ApplyFrameCellEdit(f, c.column, c.text);
        EXPECT_EQ(FrameGridRow(f)[size_t(c.column)], c.cell) << c.column << " " << c.text;
    }
    // The last valid defocus edit, "1,25", has set the magnitude as well as the signed value.
    EXPECT_EQ(f.DefocusMm, 1.25);
    f.MeasuredDiscPx = 84.126;
    f.MeasuredDiscSigmaPx = 0.5;
    f.Status = TRoddierFrameStatus::rfsError;
    // With a status text the cell reads "Loaded: OK"; without one the status name stands alone,
    // with no colon after it.
    f.StatusText.clear();
    const std::vector<std::string> row = FrameGridRow(f);
    EXPECT_EQ(row[6], "Error");
    EXPECT_EQ(row[8], "84,13 +/- 0,50");
    // An empty list: the header and one empty row.
    const TMultiFrameGrid grid = FrameGridRows({});
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid[0], kFrameGridHeader);
    // The empty row has nine cells, as many as a row with a frame, so the table keeps its width.
    EXPECT_EQ(grid[1], std::vector<std::string>(9));
}

TEST_F(MultiFrameLines, PairTexts)
{
    platform::SetUserDecimalSeparator('.');
    TRoddierPairResult p;
    p.Accepted = true;
    p.Model = TMultiFrameModel::mfmDiffraction;
    p.Diagnostics.Improved = true;
    p.Diagnostics.Passes = 2;
    p.Diagnostics.Evaluations = 140;
    p.Diagnostics.ContextReused = true;
    p.Backend = "CPU";
    p.SorIterations = 900;
    p.IntraDefocusMm = 1.6;
    p.ExtraDefocusMm = 1.55;
    p.IntraDefocusSource = TDefocusSource::dsFrame;
    p.ExtraDefocusSource = TDefocusSource::dsInstrument;
    p.IntraDiameterSource = TDiameterSource::dmsDiscFit;
    p.ExtraDiameterSource = TDiameterSource::dmsFrame;
    // 2.25 and the centre discrepancy of 0.125 lie exactly halfway between two printed values.
    // They are expected as 2.3 and 0.13, so these texts round halves away from zero; rounding
    // halves to even would give 2.2 and 0.12.
    p.ArtificialStarCorrectionNm = 2.25;
    p.Warnings = "disc clipped";
    p.Weight = 0.5;
    p.LeaveOneOutNm = 3.14159;
    p.Mapping.ShiftX = 1.234;
    p.Mapping.ShiftY = -0.5;
    p.Mapping.CenterDiscrepancy = 0.125;
    p.DiameterRatioDeviation = 0.0123;
    p.Group = 1;
    p.ModelReason = "asymmetry 4 %";
    const std::string q = PairQualityText(p);
    // Everything before the defocus part is compared exactly, which fixes the order of verdict,
    // model result and backend. The later parts are only searched for.
    EXPECT_EQ(q.substr(0, q.find("; dz")), "ACCEPTED; DM improved (2 passes, 140 evaluations); CPU, 900 SOR it., CUDA "
                                           "context reused");
    EXPECT_NE(q.find("; dz I 1.6000 ("), std::string::npos) << q;
    EXPECT_NE(q.find("; art. star W040 2.3 nm removed; WARNING: disc clipped"), std::string::npos) << q;
    const std::string m = PairModelText(p);
    EXPECT_NE(m.find("; shift 1.23, -0.50 px; centroid-edge 0.13 px; group 1; D-ratio dev. 1.23 %; weight 0.5000; "
                     "LOO 3.142 nm"),
              std::string::npos)
        << m;
    // No geometry deviation was set in the record, so its part is left out altogether.
    EXPECT_EQ(m.find("geometry dev."), std::string::npos);
    p.Accepted = false;
    p.RejectionReason = "correlation 0.1 below -0.5";
    p.Diagnostics.Improved = false;
    // Searching with rfind from position 0 tests the start of the text. The rejection reason takes
    // the place of the model result and is followed directly by the backend.
    EXPECT_EQ(PairQualityText(p).rfind("REJECTED: correlation 0.1 below -0.5; CPU", 0), 0u);
    // A rejected pair has no weight in its text, although the record still holds 0.5.
    EXPECT_EQ(PairModelText(p).find("weight"), std::string::npos);
    p.Accepted = true;
    // An accepted diffraction pair without improvement names the SOR result as the one kept.
    EXPECT_EQ(PairQualityText(p).rfind("ACCEPTED; DM retained SOR result", 0), 0u);
    TRoddierFrameArray frames;
    AppendRoddierFrame(frames, NewFrame(TRoddierFrameKind::rfkIntra, "/a/i.fits"));
    AppendRoddierFrame(frames, NewFrame(TRoddierFrameKind::rfkExtra, "/a/e.fits"));
    // The indices refer to the frame array from 0. The table takes the file names from there and
    // drops the directory, while its first column counts pairs from 1.
    p.IntraFrame = 0;
    p.ExtraFrame = 1;
    const TMultiFrameGrid grid = PairGridRows({p}, frames);
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid[1][0], "1");
    EXPECT_EQ(grid[1][1], "i.fits");
    EXPECT_EQ(grid[1][6], "n/a"); // not registered
    EXPECT_EQ(grid[1].size(), 14u);
}

TEST_F(MultiFrameLines, StatisticsRows)
{
    TMultiFrameStatistics s;
    TCoefficientStatistics c;
    c.N = 2;
    c.M = 2;
    c.Name = "Astigmatism 0";
    c.Median = 40.0004;
    // A confidence interval that is not a number must show as "n/a".
    c.CI95 = std::nan("");
    c.DriftTested = true;
    c.Drift = true;
    c.GroupSpreadNm = 5;
    s.Coefficients = {c};
    TMultiFrameGrid g = StatisticsGridRows(s, true);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1][3], "40.000");
    EXPECT_EQ(g[1][10], "n/a");
    EXPECT_EQ(g[1][11], "5.000 DRIFT");
    // Drift is still true, so the "-" shows that an untested coefficient reports neither spread
    // nor drift.
    s.Coefficients[0].DriftTested = false;
    EXPECT_EQ(StatisticsGridRows(s, true)[1][11], "-");
    // With false as the second argument the coefficients are not listed, though s still holds one;
    // the header and a single row of 12 empty cells come back.
    g = StatisticsGridRows(s, false);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1], std::vector<std::string>(12));
}

TEST_F(MultiFrameLines, PreviewGreyLevels)
{
    // Two rows of three pixels: the height comes first and the second index is the column.
    TDoubleImage img(2, 3);
    const double v[2][3] = {{10, 12, 20}, {15, 11.5, 10.2}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            img[y][x] = v[y][x];
    const TRgbImage p = PreviewPicture(img);
    ASSERT_EQ(p.Width, 3);
    // 255 x (v - 10) / 10, halves to even: 12 -> 51, 15 -> 127.5 -> 128, 11.5 -> 38.25 -> 38.
    const int expect[2][3] = {{0, 51, 255}, {128, 38, 5}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(RgbImageLine(p, y)[3 * x + k], expect[y][x]) << y << "," << x;
    TDoubleImage flat(2, 2, 7.0);
    // Minimum and maximum are equal here, so the stretch would divide by zero; a flat image comes
    // out black.
    EXPECT_EQ(RgbImageLine(PreviewPicture(flat), 0)[0], 0);
    EXPECT_EQ(PreviewPicture(TDoubleImage()).Width, 0);
}

TEST_F(MultiFrameLines, UnattendedRunTexts)
{
    // The log mixes two load errors with two other lines. The last one resembles a load error but
    // is in lower case, so the notes must leave it out.
    const std::vector<std::string> log = {LoadErrorLine("/d/a.fit", "Failed to load FITS file."), "2 frames",
                                          LoadErrorLine("/d/b.png", "The image is too small."),
                                          "load error lower case"};
    EXPECT_EQ(ResultNotesOfLog(log),
              "image not loaded: /d/a.fit: Failed to load FITS file. | image not loaded: /d/b.png: The image is too "
              "small.");
    // Unlike the notes, the job error joins all lines and keeps the LOAD ERROR prefix.
    EXPECT_EQ(JobErrorOfLog(log), "LOAD ERROR /d/a.fit: Failed to load FITS file. | 2 frames | LOAD ERROR /d/b.png: "
                                  "The image is too small. | load error lower case");
    EXPECT_EQ(JobErrorOfLog({}), "MultiFrame: no result");
    // Blank lines count as no log at all, so the fallback text appears and not a row of
    // separators.
    EXPECT_EQ(JobErrorOfLog({"  ", ""}), "MultiFrame: no result");
    // A line break inside an entry becomes a single separator, though it is two characters long,
    // so the message stays on one line. The leading blanks of the second entry are kept.
    EXPECT_EQ(JobErrorOfLog({"EXCEPTION E: two\r\nlines", "  at $1"}), "EXCEPTION E: two | lines |   at $1");
    EXPECT_EQ(AfterRemoveLine(9, 3, 4, "i1.fits"), "after REMOVE 9: 3 frames, grid rows 4, row 1 file \"i1.fits\"");
    // The class name and the first word of the frame lines.
    try
    {
        throw platform::Exception("Bad things.");
    }
    catch (...)
    {
        // std::current_exception gives the exception only while it is being handled, so this call
        // belongs inside the catch block.
        const std::vector<std::string> lines = ExceptionLogLines("EXCEPTION ", std::current_exception());
        // The message and at least one address line are needed, because lines[1] is read below.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "EXCEPTION Exception: Bad things.");
        // The first address line starts with "at" and the following ones with the bare "$", so a
        // reader of the log can tell where a trace begins.
        EXPECT_EQ(lines[1].rfind("  at $", 0), 0u) << lines[1];
        for (size_t i = 2; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("  $", 0), 0u) << lines[i];
    }
    try
    {
        throw std::runtime_error("odd");
    }
    catch (...)
    {
        // The last argument limits the trace: with 1, two lines come back, the message and one
        // more. The class name appears without its namespace.
        const std::vector<std::string> lines = ExceptionLogLines("TEST ERROR ", std::current_exception(), 1);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("TEST ERROR runtime_error: odd", 0), 0u) << lines[0];
    }
}

} // namespace
} // namespace roddier
