// The `.tkseq` file: written and read back, read by Python's configparser, the controller's form,
// the read rules of every kind of value, stale sections, replaced files and bad input.
#include "capture/core/uIniFiles.h"
#include "capture/sequencer/uSequencer.h"
#include "platform/classlib/FloatText.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

using namespace capture;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// A sequence within the limits, with values that survive the file exactly (times in whole
// minutes, numbers within 15 digits).
TSequence RandomSequence(uint32_t seed)
{
    // All values come from one generator in call order, so a field added in the middle changes
    // every later value for the same seed. The standard library's distributions may also differ
    // between implementations, so tests should not rely on the exact values of a seed.
    std::mt19937 rng(seed);
    auto pick = [&](double lo, double hi)
    {
        const double v = std::uniform_real_distribution<double>(lo, hi)(rng);
        // Going through text and back rounds the number to what the file can hold. A raw random
        // double may need 17 digits and would then not compare equal after loading.
        return std::stod(platform::FloatToStr(v));
    };
    auto coin = [&] { return std::bernoulli_distribution(0.5)(rng); };
    // A time of day is a fraction of a day: minute 425 gives 425 / 1440, which is 07:05. The file
    // holds only hours and minutes, so anything finer would be lost.
    auto minutes = [&] { return std::uniform_int_distribution<int>(0, 1439)(rng) / 1440.0; };
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TSequence s;
    TSeqOptions& o = s.Options;
    o.Target = coin() ? "NGC 7000" : "";
    // The other choice is the default template and not an empty one, because a blank template
    // reads back as the default and the comparison would fail.
    o.FileTemplate = coin() ? "{target}_{exp}" : o.FileTemplate;
    // The ranges here and below stay within the read limits (Repeats is held to 1..1000 on
    // loading). A value outside them would be clamped on loading, and the round trip would report
    // a difference that is no error.
    o.Repeats = integer(1, 1000);
    o.Order = coin() ? TSeqOrder::soRotate : TSeqOrder::soByStep;
    o.ConfirmTypeChange = coin();
    o.CenterAtStart = coin();
    o.RecenterMin = pick(0, 100);
    o.DitherEvery = integer(0, 20);
    o.DitherPx = pick(0, 50);
    // The numbers 0 to 2 must all be valid modes. If the enumeration changes, this range and the
    // one for FrameType have to follow.
    o.DitherMode = TSeqDitherMode(integer(0, 2));
    o.SettleSec = pick(0, 30);
    o.AfAtStart = coin();
    o.AfOnFilter = coin();
    o.AfEveryMin = pick(0, 120);
    o.AfTempDelta = pick(0, 3);
    o.AuxExposure = pick(0, 10);
    o.FlatAuto = coin();
    o.FlatTarget = pick(0.05, 0.95);
    o.FlatSky = coin();
    o.FlatSkyMaxExp = pick(0.001, 60);
    o.FlatSkyWaitMin = pick(0, 60);
    o.AfOnTarget = coin();
    o.SolveFrames = coin();
    o.GuideOn = coin();
    o.HorizonOn = coin();
    // The horizon is kept as plain text and is not parsed on loading, so its spacing comes back
    // unchanged.
    o.Horizon = coin() ? "0:20, 90:25" : "";
    o.StartAtOn = coin();
    o.StartAt = minutes();
    o.StartSunOn = coin();
    o.StartSunAlt = pick(-30, 10);
    o.StartTgtOn = coin();
    o.StartTgtAlt = pick(-10, 89);
    o.StopAtOn = coin();
    o.StopAt = minutes();
    o.StopSunOn = coin();
    o.StopSunAlt = pick(-30, 10);
    o.StopTgtOn = coin();
    o.StopTgtAlt = pick(-10, 89);
    o.ParkAtEnd = coin();
    o.CoolerOffAtEnd = coin();
    o.CoolOn = coin();
    o.CoolTemp = pick(-60, 30);
    o.CoolWaitMin = pick(0, 240);
    o.FlipOn = coin();
    o.FlipOffsetMin = pick(-30, 60);
    o.FlipRecenter = coin();
    o.FlipAf = coin();
    // The count is drawn once, in the loop's start, and then run down, so there are 0 to 4 targets
    // and the empty list is covered too.
    for (int i = integer(0, 4); i > 0; --i)
    {
        TSeqTarget t;
        t.Enabled = coin();
        t.Name = coin() ? "M " + std::to_string(integer(1, 110)) : "";
        t.CoordRA = coin() ? "18 53 35" : "";
        t.CoordDec = coin() ? "+33:01:45" : "";
        t.MinAlt = pick(-10, 89);
        t.FromOn = coin();
        t.From = minutes();
        t.TillOn = coin();
        t.Till = minutes();
        s.Targets.push_back(t);
    }
    for (int i = integer(0, 6); i > 0; --i)
    {
        TSeqStep st;
        st.Enabled = coin();
        st.FrameType = TSeqFrameType(integer(0, 3));
        st.Filter = coin() ? "Ha" : "";
        st.Exposure = pick(0, 600);
        st.Count = integer(0, 500);
        // -1 is the lowest value that Gain and Offset keep on reading (-7 becomes -1), so the
        // ranges start there and not at 0.
        st.Gain = integer(-1, 300);
        st.Offset = integer(-1, 100);
        st.Bin = integer(0, 4);
        s.Steps.push_back(st);
    }
    return s;
}

// Loads from memory, which leaves out the file checks of LoadFromFile. The sequence is new each
// time, so whatever the text does not mention holds its default.
TSequence LoadText(const std::string& text)
{
    TQvMemIniFile ini;
    ini.SetText(text);
    TSequence s;
    s.LoadFromIni(ini, "Sequence");
    return s;
}

// The arguments reach the script as sys.argv[1] onwards. A non-zero exit code is recorded as a
// failure along with the output, but the output is still returned and the calling test goes on.
std::string RunPython(const std::string& script, const std::vector<std::string>& args)
{
    TTempDir dir;
    WriteTextFile(dir / "s.py", script);
    std::vector<std::string> argv = {orvo::testing::Python(), dir / "s.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = orvo::testing::RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

} // namespace

TEST(SequenceFile, SeededSequencesRoundTrip)
{
    TTempDir dir;
    // The same file is written over on each pass, so a short sequence often follows a longer one.
    // On a mismatch the seed and the file text are printed, which is enough to repeat that one
    // case.
    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        const TSequence s = RandomSequence(seed);
        s.SaveToFile(dir / "a.tkseq");
        TSequence back;
        back.LoadFromFile(dir / "a.tkseq");
        ASSERT_EQ(back, s) << "seed " << seed << "\n" << ReadTextFile(dir / "a.tkseq");
    }
}

TEST(SequenceFile, WrittenLayoutReadByConfigparser)
{
    TTempDir dir;
    TSequence s = RandomSequence(3);
    // Resizing cuts the lists or fills them with default entries, so there are exactly two targets
    // and two steps whatever the seed produced, and the section names below can be fixed.
    s.Targets.resize(2);
    s.Steps.resize(2);
    s.Options.FlatTarget = 0.5;
    s.Options.StartAt = ParseClockTime("7:05", 0);
    s.SaveToFile(dir / "a.tkseq");
    const std::string text = ReadTextFile(dir / "a.tkseq");
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_NE(text.find("FlatTarget=0.5\r\n"), std::string::npos);
    EXPECT_NE(text.find("StartAt=07:05\r\n"), std::string::npos);
    // Sections and keys in the written order, as configparser sees them.
    const std::string out = RunPython("import configparser,sys\n"
                                      "c=configparser.ConfigParser(interpolation=None);c.optionxform=str\n"
                                      "c.read(sys.argv[1],encoding='utf-8')\n"
                                      "for s in c.sections():\n"
                                      "  print('['+s+']')\n"
                                      "  for k,v in c[s].items(): print(k+'='+v)\n",
                                      {dir / "a.tkseq"});
    // The expected text is built with the program's own reader in the format the script prints, so
    // equality means that two independent readers agree on sections, keys, values and order. The
    // script turns off interpolation, so that a percent sign stays plain text, and the lowering of
    // key names, which configparser does by default.
    std::string expected;
    TQvMemIniFile ini(dir / "a.tkseq");
    for (const std::string& sec : ini.ReadSections())
    {
        expected += "[" + sec + "]\n";
        for (const std::string& line : ini.ReadSectionValues(sec))
            expected += line + "\n";
    }
    EXPECT_EQ(out, expected);
    const std::vector<std::string> sections = ini.ReadSections();
    const std::vector<std::string> order = {"Sequence", "Sequence.Target1", "Sequence.Target2", "Sequence.Step1",
                                            "Sequence.Step2"};
    EXPECT_EQ(sections, order);
    const std::vector<std::string> keys = ini.ReadSection("Sequence");
    // There are 47 options, from Target at index 0 to FlipAf at 46, followed by the two counts. A
    // new option changes this number and the indices below, and it should be set in RandomSequence
    // too, or the round trip covers it only with its default.
    ASSERT_EQ(keys.size(), 49u);
    EXPECT_EQ(keys.front(), "Target");
    EXPECT_EQ(keys[46], "FlipAf");
    EXPECT_EQ(keys[47], "Targets");
    EXPECT_EQ(keys[48], "Steps");
    // Whole lists are compared, so a key that is added, dropped or moved in a step or target
    // section fails here.
    EXPECT_EQ(ini.ReadSection("Sequence.Step1"),
              (std::vector<std::string>{"Enabled", "Type", "Filter", "Exposure", "Count", "Gain", "Offset", "Bin"}));
    EXPECT_EQ(ini.ReadSection("Sequence.Target1"),
              (std::vector<std::string>{"Enabled", "Name", "CoordRA", "CoordDec", "MinAlt", "FromOn", "From", "TillOn",
                                        "Till"}));
}

// The form the suite controller writes: CR LF, a comment line on top, only its keys.
TEST(SequenceFile, ControllerFormLoads)
{
    TTempDir dir;
    const std::string text =
        "; written by the suite controller\r\n[Sequence]\r\nTarget=Job 12\r\nFileTemplate={target}_{type}_{exp}\r\n"
        "Repeats=1\r\nOrder=steps\r\nConfirmTypeChange=0\r\nCenterAtStart=0\r\nRecenterMin=0\r\nDitherEvery=0\r\n"
        "DitherPx=0\r\nDitherMode=Auto\r\nSettleSec=0\r\nAfAtStart=0\r\nAfOnFilter=0\r\nAfEveryMin=0\r\n"
        "AfTempDelta=0\r\nAuxExposure=0\r\nFlatAuto=0\r\nFlatSky=0\r\nAfOnTarget=0\r\nSolveFrames=0\r\nGuideOn=0\r\n"
        "HorizonOn=0\r\nStartAtOn=0\r\nStartSunOn=0\r\nStartTgtOn=0\r\nStopAtOn=0\r\nStopSunOn=0\r\nStopTgtOn=0\r\n"
        "ParkAtEnd=0\r\nCoolerOffAtEnd=0\r\nCoolOn=0\r\nFlipOn=0\r\nTargets=0\r\nSteps=2\r\n"
        "[Sequence.Step1]\r\nEnabled=1\r\nType=Light\r\nFilter=\r\nExposure=0.25\r\nCount=40\r\nGain=-1\r\n"
        "Offset=-1\r\nBin=0\r\n[Sequence.Step2]\r\nEnabled=1\r\nType=Dark\r\nFilter=R\r\nExposure=1.5\r\n"
        "Count=10\r\nGain=120\r\nOffset=8\r\nBin=2\r\n";
    WriteTextFile(dir / "job.tkseq", text);
    TSequence s;
    s.LoadFromFile(dir / "job.tkseq");
    EXPECT_EQ(s.Options.Target, "Job 12");
    EXPECT_EQ(s.Options.FileTemplate, "{target}_{type}_{exp}");
    EXPECT_FALSE(s.Options.ConfirmTypeChange);
    EXPECT_FALSE(s.Options.FlatAuto);
    EXPECT_EQ(s.Options.AuxExposure, 0);
    EXPECT_TRUE(s.Options.FlipRecenter); // not written: the default
    ASSERT_EQ(s.Steps.size(), 2u);
    // 0.25 and 1.5 are exact in binary, so plain equality is enough.
    EXPECT_EQ(s.Steps[0].Exposure, 0.25);
    EXPECT_EQ(s.Steps[0].Count, 40);
    EXPECT_EQ(s.Steps[1].FrameType, TSeqFrameType::sfDark);
    EXPECT_EQ(s.Steps[1].Filter, "R");
    EXPECT_EQ(s.Steps[1].Gain, 120);
    EXPECT_EQ(s.Steps[1].Offset, 8);
    EXPECT_EQ(s.Steps[1].Bin, 2);
    // 40 + 10 frames with Repeats=1 make 50, and 40 * 0.25 + 10 * 1.5 = 10 + 15 makes 25.
    EXPECT_EQ(s.TotalFrames(), 50);
    EXPECT_DOUBLE_EQ(s.TotalExposure(), 25.0);
}

// The read rules: file text of one key -> the value read.
TEST(SequenceFile, ReadRules)
{
    struct Case
    {
        const char* text;
        std::function<bool(const TSequence&)> check;
        const char* what;
    };
    // Words are compared whole and without regard to case: DARK is read, while Darks gives Light
    // and Pulses gives Auto. A boolean goes by its first character, so 1yes is true and the word
    // true is false, but an empty value keeps the default. A time may lack its leading zeros, as
    // in 7:5, while an impossible one such as 25:00 gives the default of 22:00. An integer must be
    // well formed as a whole: 2.5 is not cut to 2.
    const Case cases[] = {
        {"[Sequence]\n", [](const TSequence& s) { return s == TSequence(); }, "empty section: defaults"},
        {"[Sequence]\nSteps=2\n[Sequence.Step1]\nType=Bias\nCount=3\n",
         [](const TSequence& s)
         { return s.Steps.size() == 2 && s.Steps[0].FrameType == TSeqFrameType::sfBias && s.Steps[1] == TSeqStep(); },
         "missing step section: default step"},
        {"[sequence]\nsteps=1\n[SEQUENCE.STEP1]\ntype=dark\n",
         [](const TSequence& s) { return s.Steps.size() == 1 && s.Steps[0].FrameType == TSeqFrameType::sfDark; },
         "names case-blind, dark"},
        {"[Sequence]\nSteps=1\n[Sequence.Step1]\nType=DARK\n",
         [](const TSequence& s) { return s.Steps[0].FrameType == TSeqFrameType::sfDark; }, "DARK"},
        {"[Sequence]\nSteps=1\n[Sequence.Step1]\nType=Darks\n",
         [](const TSequence& s) { return s.Steps[0].FrameType == TSeqFrameType::sfLight; }, "Darks"},
        {"[Sequence]\nDitherMode=pulse\n",
         [](const TSequence& s) { return s.Options.DitherMode == TSeqDitherMode::dmPulse; }, "pulse"},
        {"[Sequence]\nDitherMode=GOTO\n",
         [](const TSequence& s) { return s.Options.DitherMode == TSeqDitherMode::dmGoto; }, "GOTO"},
        {"[Sequence]\nDitherMode=Pulses\n",
         [](const TSequence& s) { return s.Options.DitherMode == TSeqDitherMode::dmAuto; }, "Pulses"},
        {"[Sequence]\nOrder=ROTATE\n", [](const TSequence& s) { return s.Options.Order == TSeqOrder::soRotate; },
         "ROTATE"},
        {"[Sequence]\nOrder=alternating\n", [](const TSequence& s) { return s.Options.Order == TSeqOrder::soByStep; },
         "other order"},
        {"[Sequence]\nSteps=1\n[Sequence.Step1]\nEnabled=true\n",
         [](const TSequence& s) { return !s.Steps[0].Enabled; }, "true is not 1"},
        {"[Sequence]\nSteps=1\n[Sequence.Step1]\nEnabled=\n", [](const TSequence& s) { return s.Steps[0].Enabled; },
         "empty boolean: default"},
        {"[Sequence]\nCenterAtStart=1yes\n", [](const TSequence& s) { return s.Options.CenterAtStart; },
         "first character 1"},
        {"[Sequence]\nFlatTarget=75\n", [](const TSequence& s) { return s.Options.FlatTarget == 0.95; }, "75"},
        {"[Sequence]\nFlatTarget=0,3\n", [](const TSequence& s) { return s.Options.FlatTarget == 0.3; }, "0,3"},
        {"[Sequence]\nStartAt=7:5\n", [](const TSequence& s) { return FormatClockTime(s.Options.StartAt) == "07:05"; },
         "7:5"},
        {"[Sequence]\nStartAt=25:00\n", [](const TSequence& s) { return s.Options.StartAt == 22.0 / 24; }, "25:00"},
        {"[Sequence]\nSteps=1\n[Sequence.Step1]\nExposure=-5\nGain=-7\nBin=-1\nOffset=-3\nCount=-2\n",
         [](const TSequence& s)
         {
             const TSeqStep& t = s.Steps[0];
             // A number out of range goes to the nearest limit and not to the default: exposure -5
             // becomes 0 and gain -7 becomes -1. The upper ends work alike, with FlatTarget 75
             // read as 0.95 and a count of a billion steps held to 1000, which bounds the memory a
             // file can ask for.
             return t.Exposure == 0 && t.Gain == -1 && t.Bin == 0 && t.Offset == -1 && t.Count == 0;
         },
         "lower limits"},
        {"[Sequence]\nRepeats=0\n", [](const TSequence& s) { return s.Options.Repeats == 1; }, "Repeats 0"},
        {"[Sequence]\nRepeats=5000\n", [](const TSequence& s) { return s.Options.Repeats == 1000; }, "Repeats 5000"},
        {"[Sequence]\nSettleSec=1e400\nDitherPx=nan\nCoolTemp=inf\nRecenterMin=-inf\n",
         [](const TSequence& s)
         {
             // Values that are not finite, including 1e400, which overflows a double, are not
             // clamped, so infinity does not end up at a limit. Each key falls back to its own
             // default, here 5, 10, -10 and 0.
             return s.Options.SettleSec == 5 && s.Options.DitherPx == 10 && s.Options.CoolTemp == -10 &&
                    s.Options.RecenterMin == 0;
         },
         "not finite: default"},
        {"[Sequence]\nFileTemplate=   \n",
         [](const TSequence& s) { return s.Options.FileTemplate == DefaultSeqOptions().FileTemplate; },
         "blank template"},
        {"[Sequence]\nSteps=1000000000\nTargets=-4\n",
         [](const TSequence& s) { return s.Steps.size() == 1000 && s.Targets.empty(); }, "huge and negative counts"},
        {"[Sequence]\nSteps=x\nRepeats=2.5\nDitherEvery=abc\n",
         [](const TSequence& s) { return s.Steps.empty() && s.Options.Repeats == 1 && s.Options.DitherEvery == 0; },
         "malformed integers"},
        {"[Sequence]\nSteps=1\nTargets=1\n[Sequence.Target1]\nMinAlt=95\nFrom=3:30\n[Sequence.Step2]\nCount=4\n",
         [](const TSequence& s)
         {
             // Steps=1 asks for Step1, which is not there, so that step is a default one. Step2
             // lies past the count, and its Count=4 goes nowhere. MinAlt 95 is cut to 89.
             return s.Steps.size() == 1 && s.Steps[0] == TSeqStep() && s.Targets[0].MinAlt == 89 &&
                    FormatClockTime(s.Targets[0].From) == "03:30";
         },
         "target clamp, section past the count ignored"},
        {"[Sequence]\r\nSteps=1\r[Sequence.Step1]\nFilter=L\r\n",
         [](const TSequence& s) { return s.Steps.size() == 1 && s.Steps[0].Filter == "L"; }, "mixed line ends"},
        {"[Sequence]\nTarget=\xff\xfe\x80zz\n", [](const TSequence& s) { return s.Options.Target == "\xff\xfe\x80zz"; },
         "invalid UTF-8 kept as bytes"},
    };
    // EXPECT and not ASSERT, so one broken rule does not hide the others; the name of the case is
    // printed with the failure.
    for (const Case& c : cases)
        EXPECT_TRUE(c.check(LoadText(c.text))) << c.what;
}

TEST(SequenceFile, StaleSectionsAndReplacedFiles)
{
    TTempDir dir;
    TQvMemIniFile ini;
    // Sections 1 to 5 stand for a longer sequence saved earlier. Number 6 is left out on purpose,
    // so that 7 lies behind a gap.
    for (int k = 1; k <= 5; ++k)
        ini.WriteString("Sequence.Step" + std::to_string(k), "Count", "1");
    ini.WriteString("Sequence.Step7", "Count", "1");
    ini.WriteString("Other", "Key", "kept");
    TSequence s;
    s.AddStep(TSeqStep());
    s.AddStep(TSeqStep());
    // Saving two steps writes sections 1 and 2 and removes the leftovers that follow them
    // directly. Step7 behind the gap stays, but loading goes by the Steps count, now 2, and does
    // not look at it.
    s.SaveToIni(ini, "Sequence");
    EXPECT_TRUE(ini.SectionExists("Sequence.Step2"));
    EXPECT_FALSE(ini.SectionExists("Sequence.Step3"));
    EXPECT_FALSE(ini.SectionExists("Sequence.Step5"));
    EXPECT_TRUE(ini.SectionExists("Sequence.Step7"));
    EXPECT_TRUE(ini.SectionExists("Other")); // a settings file keeps its other sections

    WriteTextFile(dir / "x.tkseq", "[Camera]\r\nGain=5\r\n[Sequence.Step9]\r\nCount=1\r\n");
    // SaveToFile, unlike SaveToIni, starts from nothing: the former content of the file is not
    // merged, so both Camera and Step9 are gone.
    s.SaveToFile(dir / "x.tkseq");
    TQvMemIniFile back(dir / "x.tkseq");
    EXPECT_EQ(back.ReadSections(), (std::vector<std::string>{"Sequence", "Sequence.Step1", "Sequence.Step2"}));
}

// A write that fails half-way (the file-size limit stops it) leaves the former file whole.
TEST(SequenceFile, FailedWriteKeepsOldFile)
{
    TTempDir dir;
    const std::string path = dir / "a.tkseq";
    TSequence s = RandomSequence(5);
    s.SaveToFile(path);
    const std::string before = ReadTextFile(path);
    TSequence other = RandomSequence(6);
    // The text has to be well past the limit of 1000 bytes set below. 200 section headers of at
    // least 16 characters already take 3200.
    other.Steps.resize(200);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, and that error can become the exception
    // expected here.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. A process without privileges can raise that again up to the
    // hard limit, but could not restore a lowered hard limit.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(other.SaveToFile(path), platform::EInOutError);
    // Limit and signal handler belong to the whole process, so both are put back before anything
    // else is written. EXPECT_THROW lets the test go on after a failure, so these lines run in
    // that case too.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The former file is compared byte for byte, so a write straight into it would be noticed even
    // if the result still loaded.
    EXPECT_EQ(ReadTextFile(path), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Folder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.tkseq"}); // no temporary file left behind
}

TEST(SequenceFile, LoadErrorsLeaveSequenceUnchanged)
{
    TTempDir dir;
    TSequence s = RandomSequence(9);
    // The sequence starts with random content and not with defaults, so a load that cleared it
    // before failing would be caught.
    const TSequence before = s;
    struct Case
    {
        // An empty content means that no file is written, for the missing file and for the folder;
        // a single dash means a file of zero length.
        std::string path, content, message;
    };
    // A folder is reported in the same way as a missing file. The binary case gives its length
    // explicitly, because its first byte is zero and a string built without a length would end up
    // empty.
    const std::vector<Case> cases = {
        {dir / "missing.tkseq", "", "File does not exist: " + dir / "missing.tkseq"},
        {dir.Folder().string(), "", "File does not exist: " + dir.Folder().string()},
        {dir / "empty.tkseq", "-", "File does not contain a OrvoCapture sequence: " + dir / "empty.tkseq"},
        {dir / "other.qvseq", "[Camera]\nGain=1\n",
         "File does not contain a OrvoCapture sequence: " + dir / "other.qvseq"},
        {dir / "bin.tkseq", std::string("\x00\x01[Seq\xff\x00uence]\r\n\x7f", 16),
         "File does not contain a OrvoCapture sequence: " + dir / "bin.tkseq"},
    };
    for (const Case& c : cases)
    {
        if (!c.content.empty())
            WriteTextFile(c.path, c.content == "-" ? "" : c.content);
        try
        {
            s.LoadFromFile(c.path);
            // Reached only if the load did not throw, so a bad file that loads quietly counts as a
            // failure.
            ADD_FAILURE() << c.path;
        }
        catch (const ESequenceError& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Checked after every case, as all of them share one sequence and a change made by one
        // would spoil the next.
        EXPECT_EQ(s, before);
    }
    // The older extension reads the same way.
    before.SaveToFile(dir / "old.qvseq");
    TSequence old;
    old.LoadFromFile(dir / "old.qvseq");
    EXPECT_EQ(old, before);
}

// A 50 MB file of garbage with a [Sequence] section: defaults where nothing reads.
TEST(SequenceFile, LargeGarbageFile)
{
    TTempDir dir;
    std::string text = "[Sequence]\r\nSteps=3\r\nHorizon=";
    std::mt19937 rng(1);
    // Each pair is valid in itself, with azimuth 0..359 and altitude 0..89. An x is put in after
    // every seventh pair, beginning with the first, so the parser meets a bad entry at once in a
    // very long value.
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(rng() % 360) + ":" + std::to_string(rng() % 90) + (i % 7 ? "," : ",x,");
    text += "\r\n";
    // 50 << 20 is 52,428,800 bytes. A random byte at every 97th place can be a line end, a
    // bracket, an equals sign or a zero, so the junk breaks up into odd lines. The fixed seed
    // keeps the file the same on each run.
    std::string junk(50 << 20, 'a');
    for (size_t i = 0; i < junk.size(); i += 97)
        junk[i] = char(rng() & 0xff);
    // The good lines come first, so Steps and Horizon are read before the junk begins.
    WriteTextFile(dir / "big.tkseq", text + junk);
    TSequence s;
    s.LoadFromFile(dir / "big.tkseq");
    EXPECT_EQ(s.Steps.size(), 3u);
    THorizon h;
    std::string error;
    // Loading accepted the horizon as text; only ParseHorizon judges it, and it names the first
    // entry that it cannot read.
    EXPECT_FALSE(ParseHorizon(s.Options.Horizon, h, error));
    EXPECT_EQ(error, "Horizon: \"x\" is not in the form azimuth:altitude");
}

// Under a comma locale numbers are still written with a point, and commas still read.
TEST(SequenceFile, CommaLocale)
{
    orvo::testing::TCommaLocale comma;
    // The locale has to be installed on the machine. Without one the checks would run under a
    // point locale and prove nothing, so the test is skipped and not passed.
    if (!comma.Active())
        GTEST_SKIP() << "no comma locale";
    TTempDir dir;
    TSequence s = RandomSequence(11);
    // 0.375 is 3/8, exact in binary and short in decimal, so the text to look for is certain.
    s.Options.FlatTarget = 0.375;
    s.SaveToFile(dir / "c.tkseq");
    EXPECT_NE(ReadTextFile(dir / "c.tkseq").find("FlatTarget=0.375\r\n"), std::string::npos);
    TSequence back;
    back.LoadFromFile(dir / "c.tkseq");
    EXPECT_EQ(back, s);
    // Reading only up to the comma would give 2, and rejecting the value would give the default 5,
    // so 2.5 shows that the comma was taken as the decimal sign.
    EXPECT_EQ(LoadText("[Sequence]\nSettleSec=2,5\n").Options.SettleSec, 2.5);
}
