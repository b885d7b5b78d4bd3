// The .mpd task file: the written layout (golden file), the round trip, Python's configparser in
// both directions, the read rules and bad files as tables, the Linux and Windows forms of plane
// paths, the durable write under a file-size limit and a killed writer, and the measurement planes
// that a task becomes.

#include "roddier/multiplane/DiffractionTask.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Runs the callable and hands back the message of a platform::Exception, or "" when nothing was
// thrown. Other exception types pass through and fail the test, so comparing the result with a
// message checks both the type and the text.
template <class F> std::string Raised(F&& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

// Every option and every enumeration away from its default, planes of every kind.
TDiffractionTaskData RichTask(const std::string& folder)
{
    // The folder is joined to the plane names by plain concatenation, so it must end in a
    // separator, as "/x/" does. Starting from the defaults leaves GivenStart, StartAstigmatismNm,
    // PreviousCoefficients and DefectAngles alone. They have no key in the file, and the round
    // trip counts on their default values here.
    TDiffractionTaskData t = DefaultTaskData();
    t.ApertureMm = 254.5;
    t.FocalLengthMm = 1200;
    t.PixelSizeUm = 2.9;
    t.Binning = 2;
    t.WavelengthNm = 632.8;
    t.Obstruction = 0.33;
    t.GainElectronsPerADU = 0.25;
    t.ReadNoiseElectrons = 1.6;
    t.SaturationADU = 65535;
    t.VarianceAuto = false;
    TDiffractionOptions& o = t.Options;
    o.Order = 11;
    o.Propagation = TDiffractionPropagation::dpmFresnel;
    o.Start = TDiffractionInitialization::dinMultiStart;
    o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
    o.Criterion = TDiffractionCriterion::dcPoissonGauss;
    o.MinPad = 3;
    o.PixelSubsamples = 2;
    o.PupilSamples = 96;
    o.GridSize = 512;
    o.PupilEdgeSubsamples = 4;
    o.MaxIterations = 77;
    o.FitShifts = false;
    o.FitBackground = false;
    o.UserWeights = false;
    o.LeaveOneOut = true;
    o.EstimateGain = false;
    o.ExactDefocus = true;
    o.BandNm = 40.5;
    o.BandSamples = 5;
    o.FitBlur = true;
    o.FitPupilAmplitude = true;
    o.AmplitudeOrder = 6;
    o.FitComaSlope = true;
    o.AmplitudeFromResiduals = true;
    o.WeightCheck = true;
    o.RemeasureWithFit = true;
    o.MaskEdgeDefects = true;
    o.ObstructionOffsetFromDiscs = TDiscScaleMode::dsmOff;
    o.PupilShapeFromDiscs = TDiscScaleMode::dsmScale;
    o.DiscScale = TDiscScaleMode::dsmOff;
    o.ObstructionFromDiscs = TDiscScaleMode::dsmScale;
    o.OutputRadiusPx = 64;
    o.RemoveTilt = false;
    o.RemoveDefocus = false;
    o.RemoveComa = true;
    o.RemoveAstigmatism = true;
    o.RemoveSpherical = true;
    o.Autocollimation = true;
    o.FitPlanePositions = true;
    o.PositionMode = TDiffractionPositionMode::dpoUnknownFocusOffset;
    // A plane in a subfolder of the task folder, with a blank in its name. It is stored as
    // "sub/intra 1.fits", which tests the relative path and the blank together.
    AddTaskPlane(t, folder + "sub/intra 1.fits");
    t.Planes.back().HasPosition = true;
    t.Planes.back().PositionMm = -2.25;
    t.Planes.back().PositionSource = TPlanePositionSource::ppsFocuser;
    t.Planes.back().PositionSigmaMm = 0.01;
    // This plane lies outside the task folder, so its name has to stay absolute through writing
    // and reading.
    AddTaskPlane(t, "/elsewhere/focus.fits");
    t.Planes.back().HasPosition = true;
    // Zero is a real position, at focus, and must not be confused with a missing one. HasPosition
    // carries that difference, not the number.
    t.Planes.back().PositionMm = 0;
    t.Planes.back().PositionSource = TPlanePositionSource::ppsExplicit;
    t.Planes.back().Weight = 0.5;
    AddTaskPlane(t, folder + "extra.fits");
    t.Planes.back().HasPosition = true;
    t.Planes.back().PositionMm = 0.75;
    t.Planes.back().PositionSource = TPlanePositionSource::ppsDiscEstimate;
    t.Planes.back().WavelengthNm = 656.3;
    AddTaskPlane(t, folder + "no position.fits");
    // This plane keeps the NaN position of a fresh plane, which the file shows as an empty
    // PositionMm. The Python test looks for exactly that in Plane4.
    t.Planes.back().Use = false;
    AddTaskPlane(t, folder + "legacy.fits");
    t.Planes.back().HasPosition = true;
    // A value small enough to be written with an exponent, "4E-7", so the reader has to accept
    // that form too.
    t.Planes.back().PositionMm = 4e-7;
    t.Planes.back().PositionSource = TPlanePositionSource::ppsLegacy;
    return t;
}

// Field by field, so that a failure names the field.
void ExpectSameTask(const TDiffractionTaskData& a, const TDiffractionTaskData& b)
{
    // The comparisons of floating-point fields are exact. That holds over a round trip because the
    // values used have at most 15 significant digits, which is what the file keeps. A value such
    // as 1.0 / 3 is written as 0.333333333333333 and would not come back equal.
    EXPECT_EQ(a.ApertureMm, b.ApertureMm);
    EXPECT_EQ(a.FocalLengthMm, b.FocalLengthMm);
    EXPECT_EQ(a.PixelSizeUm, b.PixelSizeUm);
    EXPECT_EQ(a.Binning, b.Binning);
    EXPECT_EQ(a.WavelengthNm, b.WavelengthNm);
    EXPECT_EQ(a.Obstruction, b.Obstruction);
    EXPECT_EQ(a.GainElectronsPerADU, b.GainElectronsPerADU);
    EXPECT_EQ(a.ReadNoiseElectrons, b.ReadNoiseElectrons);
    EXPECT_EQ(a.SaturationADU, b.SaturationADU);
    EXPECT_EQ(a.VarianceAuto, b.VarianceAuto);
    const TDiffractionOptions &x = a.Options, &y = b.Options;
// Compares one field of x and y and adds the field name to the failure text through the #
// operator. A new option needs its own SAME line below, otherwise losing it in the file goes
// unnoticed here.
#define SAME(f) EXPECT_EQ(x.f, y.f) << #f
    SAME(Order);
    SAME(Propagation);
    SAME(PositionMode);
    SAME(Start);
    SAME(GivenStart);
    SAME(PupilSamples);
    SAME(GridSize);
    SAME(PixelSubsamples);
    SAME(MinPad);
    SAME(PupilEdgeSubsamples);
    SAME(MaxIterations);
    SAME(FitShifts);
    SAME(UserWeights);
    SAME(Variance);
    SAME(Criterion);
    SAME(FitBackground);
    SAME(LeaveOneOut);
    SAME(EstimateGain);
    SAME(StartAstigmatismNm);
    SAME(OutputRadiusPx);
    SAME(FitPlanePositions);
    SAME(DiscScale);
    SAME(ObstructionFromDiscs);
    SAME(PupilShapeFromDiscs);
    SAME(ObstructionOffsetFromDiscs);
    SAME(AmplitudeFromResiduals);
    SAME(RemeasureWithFit);
    SAME(PreviousCoefficients);
    SAME(MaskEdgeDefects);
    SAME(DefectAngles);
    SAME(WeightCheck);
    SAME(ExactDefocus);
    SAME(BandNm);
    SAME(BandSamples);
    SAME(FitBlur);
    SAME(FitPupilAmplitude);
    SAME(AmplitudeOrder);
    SAME(FitComaSlope);
    SAME(RemoveTilt);
    SAME(RemoveDefocus);
    SAME(RemoveComa);
    SAME(RemoveAstigmatism);
    SAME(RemoveSpherical);
    SAME(Autocollimation);
#undef SAME
    // The loop below indexes both arrays with the size of the first, so unequal sizes must stop
    // here. ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(a.Planes.size(), b.Planes.size());
    for (size_t i = 0; i < a.Planes.size(); ++i)
    {
        const TDiffractionTaskPlane &p = a.Planes[i], &q = b.Planes[i];
        EXPECT_EQ(p.File, q.File) << i;
        EXPECT_EQ(p.Use, q.Use) << i;
        EXPECT_EQ(p.HasPosition, q.HasPosition) << i;
        // NaN compares unequal to itself, so two planes without a position would look different
        // under a plain ==. Two NaNs therefore count as the same position.
        EXPECT_TRUE(p.PositionMm == q.PositionMm || (std::isnan(p.PositionMm) && std::isnan(q.PositionMm))) << i;
        EXPECT_EQ(p.PositionSource, q.PositionSource) << i;
        EXPECT_EQ(p.PositionSigmaMm, q.PositionSigmaMm) << i;
        EXPECT_EQ(p.Weight, q.Weight) << i;
        EXPECT_EQ(p.WavelengthNm, q.WavelengthNm) << i;
    }
}

TEST(DiffractionTask, DefaultsAndAddedPlanes)
{
    TDiffractionTaskData t = DefaultTaskData();
    EXPECT_TRUE(t.Planes.empty());
    EXPECT_EQ(t.ApertureMm, 200);
    EXPECT_EQ(t.FocalLengthMm, 1000);
    EXPECT_EQ(t.PixelSizeUm, 3.76);
    EXPECT_EQ(t.Binning, 1);
    EXPECT_EQ(t.WavelengthNm, 550);
    EXPECT_EQ(t.Obstruction, 0);
    EXPECT_EQ(t.GainElectronsPerADU + t.ReadNoiseElectrons + t.SaturationADU, 0);
    EXPECT_TRUE(t.VarianceAuto);
    EXPECT_EQ(t.Options.Order, DefaultDiffractionOptions().Order);
    AddTaskPlane(t, "/a/b.fits");
    ASSERT_EQ(t.Planes.size(), 1u);
    const TDiffractionTaskPlane& p = t.Planes[0];
    EXPECT_EQ(p.File, "/a/b.fits");
    EXPECT_TRUE(p.Use);
    EXPECT_FALSE(p.HasPosition);
    // A fresh plane has NaN as its position, so code that forgets to look at HasPosition gets no
    // plausible number.
    EXPECT_TRUE(std::isnan(p.PositionMm));
    EXPECT_EQ(p.PositionSource, TPlanePositionSource::ppsUnknown);
    EXPECT_EQ(p.PositionSigmaMm, 0);
    EXPECT_EQ(p.Weight, 1);
    EXPECT_EQ(p.WavelengthNm, 0);
}

TEST(DiffractionTask, ConversionsOfTheFile)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The general 15-digit format of the class library (checked against fpc in platform/classlib).
    for (const Case& c : std::initializer_list<Case>{{0, "0"},
                                                     {-2.25, "-2.25"},
                                                     {1.0 / 3, "0.333333333333333"},
                                                     {4e-7, "4E-7"},
                                                     {65535, "65535"},
                                                     {1e20, "1E20"}})
        EXPECT_EQ(FloatToIniText(c.value), c.text) << c.value;
    struct Parse
    {
        const char* text;
        double def, expected;
    };
    // The fallback 9 is a value that none of the texts spells, so a 9 in the result can only be
    // the fallback. Blanks around the number are accepted. A decimal comma, "nan" and a number
    // beyond the range of a double all give the fallback, so no non-finite value gets in through
    // the text.
    for (const Parse& c : std::initializer_list<Parse>{{" 2.5 ", 9, 2.5},
                                                       {"1E3", 9, 1000},
                                                       {"", 9, 9},
                                                       {"2,5", 9, 9},
                                                       {"abc", 9, 9},
                                                       {"nan", 9, 9},
                                                       {"1e999", 9, 9}})
        EXPECT_EQ(IniTextToFloat(c.text, c.def), c.expected) << c.text;
    const std::pair<TPlanePositionSource, const char*> words[] = {{TPlanePositionSource::ppsUnknown, "unknown"},
                                                                  {TPlanePositionSource::ppsExplicit, "explicit"},
                                                                  {TPlanePositionSource::ppsFocuser, "focuser"},
                                                                  {TPlanePositionSource::ppsLegacy, "legacy"},
                                                                  {TPlanePositionSource::ppsDiscEstimate, "disc"}};
    for (const auto& [source, word] : words)
        EXPECT_EQ(PositionSourceKey(source), word);
    EXPECT_EQ(PositionSourceFromKey("FOCUSER"), TPlanePositionSource::ppsFocuser);
    EXPECT_EQ(PositionSourceFromKey("Disc"), TPlanePositionSource::ppsDiscEstimate);
    // The words do not map back one to one: "unknown" is written for ppsUnknown but reads as
    // explicit, like any word not in the list. A plane without a position still comes back as
    // ppsUnknown, because the reader takes that from the empty PositionMm and not from the word.
    EXPECT_EQ(PositionSourceFromKey("unknown"), TPlanePositionSource::ppsExplicit);
    EXPECT_EQ(PositionSourceFromKey("telepathy"), TPlanePositionSource::ppsExplicit);
    EXPECT_EQ(PositionSourceFromKey(""), TPlanePositionSource::ppsExplicit);
}

// The written layout: sections and keys in the order of the format, numbers in the general format,
// Booleans 1 and 0, CR LF lines. The golden file was checked key by key against the format.
TEST(DiffractionTask, WrittenLayoutIsTheGoldenFile)
{
    TTempDir dir;
    const std::string file = dir / "rich.mpd";
    // The temporary folder differs between runs, but the golden text does not depend on it: planes
    // below the folder are stored relative to it, and the one outside has a fixed absolute name.
    WriteTaskFile(RichTask(dir.Path()), file);
    const std::string written = ReadTextFile(file);
    if (written != ReadTextFile(orvo::testing::SourcePath("roddier/multiplane/tests/golden/rich.mpd")))
    {
        // The text that was written is kept in the build tree, where it can be compared with the
        // golden file after the test has ended.
        WriteTextFile(orvo::testing::BinaryDir() + "/tests/rich.mpd", written);
        ADD_FAILURE() << "the task differs from the golden file; it is in " << orvo::testing::BinaryDir()
                      << "/tests/rich.mpd";
    }
}

TEST(DiffractionTask, RoundTripKeepsTheTaskButKeylessFields)
{
    TTempDir dir;
    // Needed for the moved copy further down, since copy_file does not create folders.
    std::filesystem::create_directories(dir.Folder() / "other");
    TDiffractionTaskData t = RichTask(dir.Path());
    const std::string file = dir / "a.mpd";
    WriteTaskFile(t, file);
    TDiffractionTaskData back;
    ReadTaskFile(back, file);
    ExpectSameTask(back, t);

    // The fields without a key come back as their defaults.
    TDiffractionTaskData keyless = t;
    // These four get values that differ from the defaults in t. If any of them came back from the
    // file, the comparison with t below would fail. The same object is read into again, so values
    // left from the earlier read would show as well.
    keyless.Options.GivenStart = {1, 2};
    keyless.Options.StartAstigmatismNm = 5;
    keyless.Options.PreviousCoefficients = {3};
    keyless.Options.DefectAngles = {0.5};
    WriteTaskFile(keyless, file);
    ReadTaskFile(back, file);
    ExpectSameTask(back, t);

    // Plane files inside the task's folder are stored relative and come back with the folder of
    // the file read; others stay absolute.
    const std::string moved = dir / "other/moved.mpd";
    // The bytes stay the same and only the folder changes. The stored "sub/intra 1.fits" must now
    // resolve below "other", although no image exists there: reading a task does not need its
    // plane files.
    std::filesystem::copy_file(file, moved);
    ReadTaskFile(back, moved);
    EXPECT_EQ(back.Planes[0].File, dir / "other/sub/intra 1.fits");
    EXPECT_EQ(back.Planes[1].File, "/elsewhere/focus.fits");
    EXPECT_EQ(back.Planes[2].File, dir / "other/extra.fits");

    // Every enumeration value survives on its own.
    for (int v = 0; v < 5; ++v)
    {
        // The remainders keep each cast within the range of its enumeration while v runs from 0 to
        // 4. For v = 4 the start is 0, DiscScale 1, ObstructionFromDiscs 2 and PupilShapeFromDiscs
        // 0. The offsets of 1 and 2 give DiscScale, ObstructionFromDiscs and PupilShapeFromDiscs
        // three different values in each round, so keys swapped among them would be noticed. A new
        // enumeration value needs a larger remainder or a longer loop.
        TDiffractionTaskData e = DefaultTaskData();
        e.Options.Variance = static_cast<TDiffractionVarianceModel>(v);
        e.Options.Start = static_cast<TDiffractionInitialization>(v % 4);
        e.Options.DiscScale = static_cast<TDiscScaleMode>(v % 3);
        e.Options.ObstructionFromDiscs = static_cast<TDiscScaleMode>((v + 1) % 3);
        e.Options.PupilShapeFromDiscs = static_cast<TDiscScaleMode>((v + 2) % 3);
        e.Options.ObstructionOffsetFromDiscs = static_cast<TDiscScaleMode>(v % 3);
        e.Options.Propagation = static_cast<TDiffractionPropagation>(v % 2);
        e.Options.Criterion = static_cast<TDiffractionCriterion>(v % 2);
        e.Options.PositionMode = static_cast<TDiffractionPositionMode>(v % 2);
        WriteTaskFile(e, file);
        ReadTaskFile(back, file);
        ExpectSameTask(back, e);
    }
}

// Python's configparser reads what we write, and a file it writes with other key case and order
// reads as the same task.
TEST(DiffractionTask, PythonConfigParserBothWays)
{
    TTempDir dir;
    const TDiffractionTaskData t = RichTask(dir.Path());
    const std::string ours = dir / "ours.mpd", theirs = dir / "theirs.mpd";
    WriteTaskFile(t, ours);
    // The strict parser refuses a section or key that occurs twice, and newline='' keeps the CR LF
    // pairs visible to the assert. The script then writes sections and keys in reverse order.
    // Plane sections turn lower case and the others upper case; keys with an odd number of letters
    // turn upper case and the rest lower case, so "Count" becomes "COUNT" and "File" becomes
    // "file". The raw parser does no % interpolation, so values pass through unchanged.
    const char* script = R"(
import configparser, sys
src, dst = sys.argv[1], sys.argv[2]
c = configparser.RawConfigParser(strict=True)
c.optionxform = str
with open(src, newline='') as f:
    text = f.read()
assert '\r\n' in text and '\n' not in text.replace('\r\n', '')
c.read_string(text)
sections = c.sections()
print('|'.join(sections))
print(c['Task']['Kind'], c['Planes']['Count'], c['Plane1']['File'], c['Plane4']['PositionMm'] == '')
out = configparser.RawConfigParser()
out.optionxform = str
for s in reversed(sections):
    out.add_section(s.lower() if s.startswith('Plane') else s.upper())
    for k in reversed(list(c[s].keys())):
        out.set(out.sections()[-1], k.upper() if len(k) % 2 else k.lower(), c[s][k])
with open(dst, 'w') as f:
    out.write(f)
)";
    const auto run = orvo::testing::RunTool({orvo::testing::Python(), "-c", script, ours, theirs});
    // A failed assert in the script or a parse error ends Python with a non-zero code. Its
    // traceback is then the useful part of the output, and there is no second file to go on with.
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The first line fixes the section order. The second shows the kind, the plane count 5, the
    // relative name of the first plane, and True for the empty position of the fourth.
    EXPECT_EQ(run.Output, "Task|Instrument|Measurement|Options|Planes|Plane1|Plane2|Plane3|Plane4|Plane5\n"
                          "OrvoRoddier multi-plane diffraction 5 sub/intra 1.fits True\n");
    // Makes sure the second file really has the foreign form. Otherwise the read below could pass
    // on a file that looks like our own and would prove little.
    ASSERT_NE(ReadTextFile(theirs).find("[plane5]\n"), std::string::npos); // reversed, lower case, LF
    TDiffractionTaskData back;
    // Both files lie in the same folder, so the relative plane names resolve to the same paths as
    // in t.
    ReadTaskFile(back, theirs);
    ExpectSameTask(back, t);
}

// The read rules as one table: an INI text (after "[Task] Format=1") and what it must give.
TEST(DiffractionTask, ReadRulesAndDefaults)
{
    using TCheck = std::function<void(const TDiffractionTaskData&)>;
    // One rule of the reader: the name shown on failure, the INI text that follows the fixed
    // header, and the check run on the resulting task.
    struct Case
    {
        const char* name;
        const char* text;
        TCheck check;
    };
    const TDiffractionOptions d = DefaultDiffractionOptions();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    (void)nan;
    const std::vector<Case> cases = {
        {"nothing but the format gives the defaults", "",
         [&](const TDiffractionTaskData& t)
         {
             // The task passed to the reader is a RichTask, so this case shows that reading resets
             // fields the file does not mention instead of leaving their old values.
             ExpectSameTask(t, DefaultTaskData());
             EXPECT_TRUE(t.VarianceAuto);
         }},
        {"fresnel in any case", "[Options]\nPropagation=FreSNel\n",
         [](const TDiffractionTaskData& t) { EXPECT_EQ(t.Options.Propagation, TDiffractionPropagation::dpmFresnel); }},
        {"an empty propagation is focal-scale", "[Options]\nPropagation=\n",
         [](const TDiffractionTaskData& t)
         { EXPECT_EQ(t.Options.Propagation, TDiffractionPropagation::dpmFocalScale); }},
        {"any other propagation is focal-scale", "[Options]\nPropagation=angular\n",
         [](const TDiffractionTaskData& t)
         { EXPECT_EQ(t.Options.Propagation, TDiffractionPropagation::dpmFocalScale); }},
        {"gain in capitals", "[Options]\nVariance=GAIN\n",
         [](const TDiffractionTaskData& t)
         { EXPECT_EQ(t.Options.Variance, TDiffractionVarianceModel::dvmGainReadNoise); }},
        {"an unknown variance leaves background", "[Options]\nVariance=poisson\n",
         [](const TDiffractionTaskData& t)
         { EXPECT_EQ(t.Options.Variance, TDiffractionVarianceModel::dvmBackground); }},
        {"start words", "[Options]\nStart=SOR\n",
         [](const TDiffractionTaskData& t) { EXPECT_EQ(t.Options.Start, TDiffractionInitialization::dinSORPair); }},
        {"an unknown start leaves auto", "[Options]\nStart=random\n",
         [](const TDiffractionTaskData& t) { EXPECT_EQ(t.Options.Start, TDiffractionInitialization::dinAuto); }},
        {"criterion words", "[Options]\nCriterion=Poisson-Gauss\n",
         [](const TDiffractionTaskData& t) { EXPECT_EQ(t.Options.Criterion, TDiffractionCriterion::dcPoissonGauss); }},
        {"any other criterion is least squares", "[Options]\nCriterion=chi2\n",
         [](const TDiffractionTaskData& t) { EXPECT_EQ(t.Options.Criterion, TDiffractionCriterion::dcLeastSquares); }},
        {"disc modes in capitals, unknown and missing give check",
         "[Options]\nDiscScale=SCALE\nObstructionFromDiscs=OFF\nPupilShapeFromDiscs=maybe\n",
         [](const TDiffractionTaskData& t)
         {
             EXPECT_EQ(t.Options.DiscScale, TDiscScaleMode::dsmScale);
             EXPECT_EQ(t.Options.ObstructionFromDiscs, TDiscScaleMode::dsmOff);
             EXPECT_EQ(t.Options.PupilShapeFromDiscs, TDiscScaleMode::dsmCheck);
             EXPECT_EQ(t.Options.ObstructionOffsetFromDiscs, TDiscScaleMode::dsmCheck);
         }},
        {"position mode", "[Options]\nPositionMode=Unknown-Focus-Offset\n",
         [](const TDiffractionTaskData& t)
         { EXPECT_EQ(t.Options.PositionMode, TDiffractionPositionMode::dpoUnknownFocusOffset); }},
        {"an unknown position mode is calibrated", "[Options]\nPositionMode=guess\n",
         [](const TDiffractionTaskData& t)
         { EXPECT_EQ(t.Options.PositionMode, TDiffractionPositionMode::dpoCalibrated); }},
        {"keys and sections in any letter case, blanks around =",
         "[OPTIONS]\n  order =  12 \nfitblur = 1\n[instrument]\nAPERTUREMM = 150.5\n",
         [](const TDiffractionTaskData& t)
         {
             // The blanks before the key, around "=" and after the value are all dropped: "  order
             // =  12 " gives 12.
             EXPECT_EQ(t.Options.Order, 12);
             EXPECT_TRUE(t.Options.FitBlur);
             EXPECT_EQ(t.ApertureMm, 150.5);
         }},
        {"values that do not parse keep their defaults",
         "[Instrument]\nApertureMm=wide\nBinning=2,0\nObstruction=x\n[Options]\nOrder=eight\nFitShifts=yes\n"
         "VarianceAuto=no\nBandNm=narrow\n[Measurement]\nSaturationADU=full\n",
         [&](const TDiffractionTaskData& t)
         {
             // A value that does not parse is treated like a missing key and raises nothing. "2,0"
             // is no integer, so Binning stays 1.
             EXPECT_EQ(t.ApertureMm, 200);
             EXPECT_EQ(t.Binning, 1);
             EXPECT_EQ(t.Obstruction, 0);
             EXPECT_EQ(t.Options.Order, d.Order);
             // Booleans are read as integers, so "yes" and "no" are not understood and the default
             // stays. VarianceAuto=no therefore leaves it true.
             EXPECT_EQ(t.Options.FitShifts, d.FitShifts);
             EXPECT_TRUE(t.VarianceAuto);
             EXPECT_EQ(t.Options.BandNm, 0);
             EXPECT_EQ(t.SaturationADU, 0);
         }},
        {"Booleans: any non-zero integer is true", "[Options]\nFitShifts=0\nLeaveOneOut=-3\nRemoveComa=1\n",
         [](const TDiffractionTaskData& t)
         {
             EXPECT_FALSE(t.Options.FitShifts);
             EXPECT_TRUE(t.Options.LeaveOneOut);
             EXPECT_TRUE(t.Options.RemoveComa);
         }},
        {"planes: empty position with a source has none; a position without a source is explicit",
         "[Planes]\nCount=3\n[Plane1]\nFile=/a.fits\nPositionMm=\nPositionSource=focuser\n"
         "[Plane2]\nFile=/b.fits\nPositionMm= -1.5 \n[Plane3]\nFile=/c.fits\nPositionMm=near\nPositionSource=Legacy\n",
         [](const TDiffractionTaskData& t)
         {
             ASSERT_EQ(t.Planes.size(), 3u);
             // The empty PositionMm decides: the plane has no position, and the word "focuser" is
             // dropped with it.
             EXPECT_FALSE(t.Planes[0].HasPosition);
             EXPECT_TRUE(std::isnan(t.Planes[0].PositionMm));
             EXPECT_EQ(t.Planes[0].PositionSource, TPlanePositionSource::ppsUnknown);
             EXPECT_TRUE(t.Planes[1].HasPosition);
             EXPECT_EQ(t.Planes[1].PositionMm, -1.5);
             EXPECT_EQ(t.Planes[1].PositionSource, TPlanePositionSource::ppsExplicit);
             // Whether a plane has a position depends on the text being non-empty, not on it being
             // a number. "near" thus counts as a position whose value is NaN, and the source word
             // is kept, so the mistake stays visible instead of turning into a plane without a
             // position.
             EXPECT_TRUE(t.Planes[2].HasPosition); // refused later by the plane validation
             EXPECT_TRUE(std::isnan(t.Planes[2].PositionMm));
             EXPECT_EQ(t.Planes[2].PositionSource, TPlanePositionSource::ppsLegacy);
         }},
        {"planes: missing keys and negative sigmas and wavelengths",
         "[Planes]\nCount=1\n[Plane1]\nPositionSigmaMm=-0.5\nWavelengthNm=-600\n",
         [](const TDiffractionTaskData& t)
         {
             ASSERT_EQ(t.Planes.size(), 1u);
             // A missing name stays empty and is not joined with the task folder, which would make
             // it look like a path.
             EXPECT_EQ(t.Planes[0].File, "");
             EXPECT_TRUE(t.Planes[0].Use);
             EXPECT_EQ(t.Planes[0].Weight, 1);
             // A negative sigma or wavelength is raised to 0, the value a fresh plane has.
             EXPECT_EQ(t.Planes[0].PositionSigmaMm, 0);
             EXPECT_EQ(t.Planes[0].WavelengthNm, 0);
         }},
        {"no [Planes] section gives no planes", "[Plane1]\nFile=/a.fits\n",
         [](const TDiffractionTaskData& t) { EXPECT_TRUE(t.Planes.empty()); }},
        {"Count -1", "[Planes]\nCount=-1\n[Plane1]\nFile=/a.fits\n",
         [](const TDiffractionTaskData& t) { EXPECT_TRUE(t.Planes.empty()); }},
        {"Count below the sections reads Count planes", "[Planes]\nCount=1\n[Plane1]\nFile=/a\n[Plane2]\nFile=/b\n",
         [](const TDiffractionTaskData& t) { ASSERT_EQ(t.Planes.size(), 1u); }},
        {"Count 1000000000 stops at the last plane section",
         "[Planes]\nCount=1000000000\n[Plane1]\nFile=/a\n[Plane3]\nFile=/c\n",
         [](const TDiffractionTaskData& t)
         {
             // The highest plane section is 3, so three planes are made and not a thousand
             // million. The case after this one has a far number in a single section; there the
             // limit is the number of sections in the file, which is three: Task, Planes and the
             // plane itself.
             ASSERT_EQ(t.Planes.size(), 3u);
             EXPECT_EQ(t.Planes[1].File, ""); // a gap keeps its place, as the count says
             EXPECT_EQ(t.Planes[2].File, "/c");
         }},
        {"a far plane number alone is bounded by the sections of the file",
         "[Planes]\nCount=2000000000\n[Plane1999999999]\nFile=/far\n",
         [](const TDiffractionTaskData& t) { EXPECT_LE(t.Planes.size(), 3u); }},
        {"Count in hexadecimal as the INI class reads it", "[Planes]\nCount=$2\n[Plane1]\n[Plane2]\n",
         [](const TDiffractionTaskData& t) { EXPECT_EQ(t.Planes.size(), 2u); }},
        {"a section written twice merges", "[Planes]\nCount=1\n[Plane1]\nFile=/a\n[Options]\n[Plane1]\nUse=0\n",
         [](const TDiffractionTaskData& t)
         {
             ASSERT_EQ(t.Planes.size(), 1u);
             // File comes from the first [Plane1] and Use from the second, so a later section adds
             // keys without clearing the earlier ones.
             EXPECT_EQ(t.Planes[0].File, "/a");
             EXPECT_FALSE(t.Planes[0].Use);
         }},
    };
    for (const Case& c : cases)
    {
        // The checks are lambdas far from this loop, and the trace ties a failure to its table
        // row. An ASSERT inside a lambda leaves only that lambda, so the remaining rows still run.
        SCOPED_TRACE(c.name);
        // Starting from a task full of other values makes each field the reader fails to reset
        // stand out, which a fresh task would hide.
        TDiffractionTaskData t = RichTask("/x/");
        ReadTaskText(t, std::string("[Task]\nFormat=1\n") + c.text, "/x/t.mpd");
        c.check(t);
    }
}

// Files that are not tasks: the format refusal (task reset), the missing file (task unchanged), and
// text forms that must read alike.
TEST(DiffractionTask, BadFilesAndTheirTexts)
{
    // The bytes include NULs, the first of them at the very start. The table therefore builds the
    // string with an explicit length: taken as a C string it would be empty and merely repeat the
    // row before it. The - 1 drops the terminating NUL.
    static const char kGarbage[] = "\x00\x01\xff[Ta\x00sk]\r\nFormat\x7f=1\n\xfe\x80";
    TTempDir dir;
    struct Case
    {
        const char* name;
        std::string content;
        std::string error; // %s: the file name
    };
    const std::vector<Case> refused = {
        {"empty.mpd", "", "Unknown multi-plane task format 0 in %s"},
        {"garbage.mpd", std::string(kGarbage, sizeof kGarbage - 1), "Unknown multi-plane task format 0 in %s"},
        {"notask.mpd", "[Instrument]\nApertureMm=100\n", "Unknown multi-plane task format 0 in %s"},
        {"format2.mpd", "[Task]\nFormat=2\n", "Unknown multi-plane task format 2 in %s"},
        {"formattext.mpd", "[Task]\nFormat=one\n", "Unknown multi-plane task format 0 in %s"},
    };
    for (const Case& c : refused)
    {
        const std::string file = dir / c.name;
        WriteTextFile(file, c.content);
        TDiffractionTaskData t = RichTask(dir.Path());
        std::string expected = c.error;
        // Each expected text must contain "%s". Without it find gives npos and replace throws
        // std::out_of_range.
        expected.replace(expected.find("%s"), 2, file);
        // A missing [Task] section, a missing Format and a Format that is no number all read as
        // format 0, which is refused like the unknown format 2. The comparison below then shows
        // that the task was already reset to the defaults when the exception left the reader.
        EXPECT_EQ(Raised([&] { ReadTaskFile(t, file); }), expected) << c.name;
        ExpectSameTask(t, DefaultTaskData());
    }

    // Missing files and folders leave the task as it was.
    for (const std::string& missing : {dir / "missing.mpd", dir.Folder().string()})
    {
        TDiffractionTaskData t = RichTask(dir.Path());
        // A folder is reported like a missing file. Here the check comes before the reset, so the
        // caller's task must still equal a fresh RichTask, unlike after a refused format.
        EXPECT_EQ(Raised([&] { ReadTaskFile(t, missing); }), "Task file not found: " + missing);
        ExpectSameTask(t, RichTask(dir.Path()));
    }

    // CR LF, LF, a byte-order mark and blanks around "=" read alike.
    const std::string lf =
        "[Task]\nFormat=1\n[Instrument]\nApertureMm=123\n[Planes]\nCount=1\n[Plane1]\nFile=a b.fits\n";
    std::string crlf;
    for (char ch : lf)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // The third form has the UTF-8 byte-order mark directly before "[Task]". If it were taken as
    // part of the line, the section would not be found and the read would end in the format 0
    // refusal.
    const std::string forms[] = {lf, crlf, "\xEF\xBB\xBF" + crlf,
                                 "[Task]\r\nFormat = 1\r\n[Instrument]\r\nApertureMm  =123 \r\n[Planes]\r\nCount= 1\r\n"
                                 "[Plane1]\r\nFile = a b.fits\r\n"};
    for (const std::string& text : forms)
    {
        const std::string file = dir / "form.mpd";
        WriteTextFile(file, text);
        TDiffractionTaskData t;
        ReadTaskFile(t, file);
        EXPECT_EQ(t.ApertureMm, 123);
        ASSERT_EQ(t.Planes.size(), 1u);
        // Blanks around the value go, but the one inside "a b.fits" belongs to the name and has to
        // stay.
        EXPECT_EQ(t.Planes[0].File, dir / "a b.fits");
    }
}

// Plane names as stored, and what the reader makes of them below the task folder /data/Task/.
TEST(DiffractionTask, PlanePathsLinuxAndWindowsForms)
{
    struct Read
    {
        const char* stored;
        const char* file;
    };
    // Backslashes become slashes, and "." and ".." are resolved, unless the name starts with a
    // drive letter. Such a name is kept exactly as stored, even "d:rel.fits", which has no root.
    // An empty name stays empty.
    const Read reads[] = {
        {"a.fits", "/data/Task/a.fits"},
        {"sub/a.fits", "/data/Task/sub/a.fits"},
        {"sub\\deeper\\a.fits", "/data/Task/sub/deeper/a.fits"}, // the Windows build's separators
        {"../up/a.fits", "/data/up/a.fits"},
        {"./ä ö/α β.fits", "/data/Task/ä ö/α β.fits"},
        {"/abs/a.fits", "/abs/a.fits"},
        {"\\abs\\a.fits", "/abs/a.fits"},
        {"C:\\Data\\a.fits", "C:\\Data\\a.fits"}, // a drive: absolute, and absent here
        {"d:rel.fits", "d:rel.fits"},
        {"night/", "/data/Task/night/"}, // a folder: the loader refuses it later
        {"", ""},
    };
    for (const Read& r : reads)
    {
        TDiffractionTaskData t;
        // The last argument only supplies the folder for relative names. The text comes from
        // memory, so /data/Task need not exist.
        ReadTaskText(t, std::string("[Task]\nFormat=1\n[Planes]\nCount=1\n[Plane1]\nFile=") + r.stored + "\n",
                     "/data/Task/t.mpd");
        ASSERT_EQ(t.Planes.size(), 1u);
        EXPECT_EQ(t.Planes[0].File, r.file) << r.stored;
    }

    struct Write
    {
        const char* file;
        const char* stored;
    };
    // A name becomes relative only if the file lies below the task folder once ".." is resolved:
    // "sub/../b.fits" is stored as "b.fits". "/data/TaskOther" shares its first letters with
    // "/data/Task" but is a different folder, so comparing plain prefixes would be wrong. A file
    // above the folder stays absolute and is not written with "..".
    const Write writes[] = {
        {"/data/Task/a.fits", "a.fits"},
        {"/data/Task/sub/../b.fits", "b.fits"},
        {"/data/task/a.fits", "/data/task/a.fits"}, // another folder on Linux: case counts
        {"/data/TaskOther/a.fits", "/data/TaskOther/a.fits"},
        {"/data/a.fits", "/data/a.fits"},
        {"C:\\Data\\a.fits", "C:\\Data\\a.fits"},
        {"", ""},
    };
    for (const Write& w : writes)
    {
        TDiffractionTaskData t;
        AddTaskPlane(t, w.file);
        const std::string text = TaskFileText(t, "/data/Task/t.mpd");
        // The line breaks on both sides make the search match a whole line. Without the closing
        // one, the empty name would be found in any "File=" line.
        EXPECT_NE(text.find(std::string("\r\nFile=") + w.stored + "\r\n"), std::string::npos) << w.file;
    }
}

// The old task stays whole when the write is cut short, by a file-size limit or by a kill.
TEST(DiffractionTask, DurableWriteKeepsTheOldTask)
{
    TTempDir dir;
    const std::string file = dir / "task.mpd";
    TDiffractionTaskData small = DefaultTaskData();
    AddTaskPlane(small, dir / "one.fits");
    WriteTaskFile(small, file);
    const std::string old = ReadTextFile(file);

    TDiffractionTaskData big = RichTask(dir.Path());
    for (int i = 0; i < 300; ++i)
        AddTaskPlane(big, dir / ("plane" + std::to_string(i) + ".fits"));
    // The text that a finished write must leave in the file. Together with old it gives the only
    // two contents allowed after an interrupted write.
    const std::string complete = TaskFileText(big, file);
    // The text has to be clearly longer than the 4096-byte limit set below, otherwise the write
    // would fit and nothing would be cut short.
    ASSERT_GT(complete.size(), 8192u);

    // fork copies the stdio buffers as well. Emptying them first keeps pending test output from
    // being printed a second time by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // By default this signal ends the process at the limit. When it is ignored, the write call
        // fails with an error instead, and the writer gets the chance to report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // Set in the child only, since a lowered hard limit cannot be raised again by an ordinary
        // process and would restrict the rest of the test program.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the result to the parent: 0 for the expected EInOutError, 1 for a
        // write that returned as if it had succeeded. _exit runs no destructors, so the child does
        // not destroy its copy of dir, whose folder the parent still uses.
        try
        {
            WriteTaskFile(big, file);
        }
        catch (const platform::EInOutError&)
        {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status has a meaning only for a child that ended by
    // itself and was not stopped by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut write must raise";
    EXPECT_EQ(ReadTextFile(file), old);

    // The delay before the kill grows from 500 to 8600 microseconds in steps of 900, so the kills
    // land at different points of the writing loop.
    for (int round = 0; round < 10; ++round)
    {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child rewrites the same file without end and stops only through SIGKILL. That signal
        // cannot be caught, so no cleanup code of the writer runs.
        if (pid == 0)
            for (;;)
                WriteTaskFile(big, file);
        ::usleep(static_cast<useconds_t>(500 + 900 * round));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child has been waited for by now, so nothing writes to the file any more while it is
        // read.
        const std::string now = ReadTextFile(file);
        // The old text is allowed when no write had finished, and the new text once one had. A
        // mixture, a shortened file or an empty one fails. The size in the message helps to tell
        // these apart.
        EXPECT_TRUE(now == old || now == complete) << "round " << round << ": " << now.size() << " bytes";
    }
    // Whatever the killed writers left behind must not hinder a later ordinary write.
    WriteTaskFile(big, file);
    EXPECT_EQ(ReadTextFile(file), complete);

    // A name that cannot be written reports why.
    const std::string folder = dir / "busy.mpd";
    // The target name belongs to a folder with a file in it, so a task file cannot take its place.
    // The error text must then contain the path.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteTextFile(folder + "/inside", "x");
    EXPECT_NE(Raised([&] { WriteTaskFile(small, folder); }).find(folder), std::string::npos);
    EXPECT_NE(Raised([&] { WriteTaskFile(small, dir / "no/such/folder/t.mpd"); }), "");
}

// A task turned into measurement planes, with a loader that records its calls.
TEST(DiffractionTask, BuildMeasurementPlanes)
{
    TDiffractionTaskData t = DefaultTaskData();
    t.PixelSizeUm = 2.5;
    t.Binning = 2;
    t.GainElectronsPerADU = 0.5;
    t.ReadNoiseElectrons = 3;
    t.SaturationADU = 4000;
    t.Obstruction = 0.25;
    AddTaskPlane(t, "/d/intra.fits");
    t.Planes[0].HasPosition = true;
    t.Planes[0].PositionMm = -2;
    t.Planes[0].PositionSource = TPlanePositionSource::ppsFocuser;
    t.Planes[0].PositionSigmaMm = 0.02;
    t.Planes[0].Weight = 0.7;
    // A plane without a file name is still enabled. The loader is called for it with "", and its
    // display name falls back to its position in the list counted from one, "plane 2".
    AddTaskPlane(t, "");
    t.Planes[1].HasPosition = true;
    t.Planes[1].PositionMm = 0;
    t.Planes[1].PositionSource = TPlanePositionSource::ppsUnknown; // a known position is explicit
    t.Planes[1].WavelengthNm = 600;
    AddTaskPlane(t, "/d/off.fits");
    t.Planes[2].Use = false;
    AddTaskPlane(t, "/d/given.fits");

    std::vector<std::string> calls;
    const TDiffractionImageLoader loader = [&](const std::string& name, framework::TDoubleImage& image, std::string&)
    {
        calls.push_back(name);
        // The first size is the height and the second the width: the check further down expects
        // Width() to be 7. The fill value 1.0 tells loaded images from the given one, which holds
        // 2.0.
        image.Assign(5, 7, 1.0);
        return true;
    };
    // Images belong to planes by index. An empty entry means that the image still has to be
    // loaded, so only the fourth plane comes with its own.
    std::vector<framework::TDoubleImage> images(4);
    images[3].Assign(3, 3, 2.0);
    TMeasurementPlaneArray planes;
    TPupilModel pupil;
    BuildMeasurementPlanes(t, images, loader, planes, pupil);
    EXPECT_EQ(calls, (std::vector<std::string>{"/d/intra.fits", ""})); // given images win, disabled load nothing
    ASSERT_EQ(planes.size(), 4u);
    EXPECT_EQ(planes[0].Name, "intra.fits");
    EXPECT_EQ(planes[1].Name, "plane 2");
    EXPECT_EQ(planes[0].FileName, "/d/intra.fits");
    EXPECT_TRUE(planes[0].HasPosition);
    EXPECT_EQ(planes[0].ZMm, -2);
    EXPECT_EQ(planes[0].Source, TPlanePositionSource::ppsFocuser);
    EXPECT_EQ(planes[0].SigmaMm, 0.02);
    EXPECT_EQ(planes[0].Weight, 0.7);
    EXPECT_EQ(planes[1].Source, TPlanePositionSource::ppsExplicit);
    EXPECT_EQ(planes[1].WavelengthNm, 600);
    EXPECT_FALSE(planes[2].Enabled);
    // A disabled plane keeps its place in the result, so indices still agree with the task, but it
    // has no image.
    EXPECT_TRUE(planes[2].Image.Empty());
    EXPECT_FALSE(planes[3].HasPosition);
    EXPECT_EQ(planes[3].Image.Width(), 3);
    EXPECT_EQ(planes[3].Image[0][0], 2.0);
    EXPECT_EQ(planes[0].Image.Width(), 7);
    for (const TMeasurementPlane& p : planes)
    {
        // The pitch is the pixel size times the binning, 2.5 * 2 = 5, in both directions. It and
        // the camera values below are set for all four planes, the disabled one included.
        EXPECT_EQ(p.PitchXUm, 5);
        EXPECT_EQ(p.PitchYUm, 5);
        EXPECT_EQ(p.GainElectronsPerADU, 0.5);
        EXPECT_EQ(p.ReadNoiseElectrons, 3);
        EXPECT_EQ(p.SaturationADU, 4000);
    }
    EXPECT_EQ(pupil.DiameterMm, 200);
    EXPECT_EQ(pupil.Obstruction, 0.25);
    EXPECT_EQ(pupil.FocalLengthMm, 1000);
    EXPECT_EQ(pupil.WavelengthNm, 550);
    EXPECT_EQ(pupil.Samples, 16);

    // Binning that is not above zero counts as 1.
    for (const double binning : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()})
    {
        // NaN is the awkward value: it fails every ordered comparison, so a test for binning <= 0
        // would let it through and make the pitch NaN. With a factor of 1 the pitch is the bare
        // pixel size, 2.5.
        t.Binning = binning;
        BuildMeasurementPlanes(t, images, loader, planes, pupil);
        EXPECT_EQ(planes[0].PitchXUm, 2.5) << binning;
    }

    // The two loading errors.
    t.Planes.resize(1);
    // The image list is empty and so shorter than the plane list, which is allowed and means that
    // the plane has to be loaded. The missing loader must be noticed before it is called, since
    // calling an empty std::function throws std::bad_function_call and not the message expected
    // here.
    EXPECT_EQ(Raised([&] { BuildMeasurementPlanes(t, {}, nullptr, planes, pupil); }),
              "No image loader for /d/intra.fits");
    const TDiffractionImageLoader failing = [](const std::string&, framework::TDoubleImage&, std::string& message)
    {
        message = "no such file";
        return false;
    };
    // The loader's reason follows the name.
    EXPECT_EQ(Raised([&] { BuildMeasurementPlanes(t, {}, failing, planes, pupil); }),
              "Cannot load /d/intra.fits: no such file");
    // A Windows drive name read from a file is taken as it stands and cannot be loaded here.
    TDiffractionTaskData w;
    // The name must not be joined with "/x/". The error below shows it exactly as it is stored,
    // backslashes included.
    ReadTaskText(w, "[Task]\nFormat=1\n[Planes]\nCount=1\n[Plane1]\nFile=C:\\Stars\\a.fits\n", "/x/t.mpd");
    EXPECT_EQ(Raised([&] { BuildMeasurementPlanes(w, {}, failing, planes, pupil); }),
              "Cannot load C:\\Stars\\a.fits: no such file");
}

} // namespace
