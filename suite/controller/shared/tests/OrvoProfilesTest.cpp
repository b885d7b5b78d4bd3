// Optics profiles: validation in its order, test types, the INI number texts against Free
// Pascal's (also under a comma locale), file names, and the profile files.

#include "suite/controller/shared/OrvoProfiles.h"

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Every ordered comparison with NaN is false, which is what the negated conditions in
// ValidateProfile depend on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(OrvoProfiles, ValidationMessagesInOrder)
{
    struct Row
    {
        double diameter, focal, roc, obstruction, wavelength, pixel;
        const char* message;
    };
    // Rows with several bad values pin the order of the checks: the one with -1, 0, 0, 2, 10, -1
    // breaks all of them, yet must report the diameter. The values 200, 2000 and 0.999 sit at or
    // just inside the limits, with refused neighbours such as 199.99 and 1.0.
    const Row rows[] = {
        {200, 1000, 0, 0, 550, 0, ""},
        {0, 1000, 0, 0, 550, 0, "diameter must be positive"},
        {-1, 0, 0, 2, 10, -1, "diameter must be positive"},
        {kNaN, 1000, 0, 0, 550, 0, "diameter must be positive"},
        {200, 0, 0, 0, 550, 0, "focal length or radius of curvature is needed"},
        {200, -5, -5, 0, 550, 0, "focal length or radius of curvature is needed"},
        {200, 0, 2400, 0, 550, 0, ""},
        {200, -1, 2400, 0, 550, 0, "focal length / radius of curvature must not be negative"},
        {200, 800, -1, 0, 550, 0, "focal length / radius of curvature must not be negative"},
        {200, kNaN, 2400, 0, 550, 0, "focal length / radius of curvature must not be negative"},
        {200, 800, 0, 0.999, 550, 0, ""},
        {200, 800, 0, 1.0, 550, 0, "obstruction ratio must be 0 .. 1"},
        {200, 800, 0, -0.01, 550, 0, "obstruction ratio must be 0 .. 1"},
        {200, 800, 0, 1.0, 100, -1, "obstruction ratio must be 0 .. 1"},
        {200, 800, 0, 0, 200, 0, ""},
        {200, 800, 0, 0, 2000, 0, ""},
        {200, 800, 0, 0, 199.99, 0, "wavelength must be 200 .. 2000 nm"},
        {200, 800, 0, 0, 2000.01, -1, "wavelength must be 200 .. 2000 nm"},
        {200, 800, 0, 0, kNaN, 0, "wavelength must be 200 .. 2000 nm"},
        {200, 800, 0, 0, 550, -0.1, "pixel size must not be negative"},
        {200, 800, 0, 0, 550, 3.76, ""},
    };
    for (const Row& r : rows)
    {
        // Fields that are not in the table keep their defaults, so they cannot cause a message.
        TOrvoProfile p;
        p.DiameterMm = r.diameter;
        p.FocalMm = r.focal;
        p.RocMm = r.roc;
        p.ObstructionRatio = r.obstruction;
        p.WavelengthNm = r.wavelength;
        p.PixelUm = r.pixel;
        EXPECT_EQ(ValidateProfile(p), r.message)
            << r.diameter << " " << r.focal << " " << r.roc << " " << r.obstruction << " " << r.wavelength;
    }
}

TEST(OrvoProfiles, TestTypesAndRadius)
{
    EXPECT_EQ(TestTypeToText(TOrvoTestType::ottSinglePass), "singlepass");
    EXPECT_EQ(TestTypeToText(TOrvoTestType::ottAutocollimation), "autocollimation");
    EXPECT_EQ(TestTypeToText(TOrvoTestType::ottCenterOfCurvature), "coc");
    // 7 names no enumerator, so this goes through the default branch.
    EXPECT_EQ(TestTypeToText(TOrvoTestType(7)), "autocollimation");
    struct Row
    {
        const char* text;
        TOrvoTestType expected;
    };
    // Differs from the type that "coc" stands for, so the padded "coc " and " coc" show that
    // nothing is trimmed before the comparison.
    const auto def = TOrvoTestType::ottSinglePass;
    const Row rows[] = {
        {"singlepass", TOrvoTestType::ottSinglePass},
        {"AUTOCOLLIMATION", TOrvoTestType::ottAutocollimation},
        {"CoC", TOrvoTestType::ottCenterOfCurvature},
        {"coc ", def},
        {" coc", def},
        {"", def},
        {"center", def},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TestTypeFromText(r.text, def), r.expected) << r.text;
    // A second fallback shows that the argument itself comes back, not a fixed type.
    EXPECT_EQ(TestTypeFromText("x", TOrvoTestType::ottCenterOfCurvature), TOrvoTestType::ottCenterOfCurvature);

    TOrvoProfile p;
    p.FocalMm = 0;
    p.RocMm = 2400;
    EXPECT_EQ(EffectiveRocMm(p), 2400);
    p.FocalMm = 800;
    p.RocMm = 0;
    EXPECT_EQ(EffectiveRocMm(p), 1600);
    // A negative radius counts as not given, so the result stays at twice 800.
    p.RocMm = -3;
    EXPECT_EQ(EffectiveRocMm(p), 1600);

    // These numbers are also what a profile file with missing keys loads as, so changing one
    // changes how existing files read.
    const TOrvoProfile d = DefaultProfile();
    EXPECT_EQ(d.Name, "Default");
    EXPECT_EQ(d.DiameterMm, 200);
    EXPECT_EQ(d.FocalMm, 1000);
    EXPECT_EQ(d.RocMm, 0);
    EXPECT_EQ(d.ConicTarget, -1);
    EXPECT_EQ(d.ObstructionRatio, 0);
    EXPECT_EQ(d.WavelengthNm, 550);
    EXPECT_EQ(d.TestType, TOrvoTestType::ottAutocollimation);
    EXPECT_EQ(d.PixelUm, 0);
    EXPECT_EQ(d.Channel, "auto");
}

// Rows of the controller's Free Pascal table: the value and FloatToStr's text (last column).
std::vector<std::pair<double, std::string>> FloatToStrRows()
{
    std::ifstream in(orvo::testing::SourcePath("suite/controller/tests/data/controller_numbers.tsv"));
    std::vector<std::pair<double, std::string>> rows;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        // The first column holds the bits of the double in hexadecimal, so the value is exact and
        // no decimal parsing is involved: 3FF8000000000000 is 1.5. Searching for the last tab
        // skips any columns in between.
        rows.emplace_back(std::bit_cast<double>(uint64_t(std::stoull(line.substr(0, tab), nullptr, 16))),
                          line.substr(line.rfind('\t') + 1));
    }
    return rows;
}

void ExpectIniNumbers()
{
    const auto rows = FloatToStrRows();
    // A table that is missing or empty would let the loop below pass without checking anything.
    ASSERT_GT(rows.size(), 20u);
    for (const auto& [value, text] : rows)
    {
        EXPECT_EQ(FloatToIniStr(value), text) << value;
        // The fallback 7 marks a failed parse, here and in the second table.
        const double back = IniStrToFloat(text, 7);
        // Fifteen digits do not restore every double exactly. Rounding there shifts a value by at
        // most about 5e-15 of its size, so 1e-14 leaves room, and writing the value read back must
        // still give the same text.
        EXPECT_NEAR(back, value, 1e-14 * std::fabs(value)) << text;
        EXPECT_EQ(FloatToIniStr(back), text);
    }
    struct Row
    {
        const char* text;
        double expected;
    };
    // Surrounding blanks and a leading plus are accepted. A decimal comma, trailing letters, a
    // number too large for a double and "nan" all give the fallback.
    const Row rows2[] = {{" 1.5 ", 1.5}, {"\t-2E-3\r", -0.002}, {"1,5", 7}, {"", 7},   {"  ", 7},
                         {"abc", 7},     {"1e999", 7},          {"nan", 7}, {"+4", 4}, {"1.5x", 7}};
    for (const Row& r : rows2)
        EXPECT_EQ(IniStrToFloat(r.text, 7), r.expected) << r.text;
}

TEST(OrvoProfiles, IniNumbersAsFreePascalWritesThem)
{
    ExpectIniNumbers();
}

TEST(OrvoProfiles, IniNumbersIgnoreACommaLocale)
{
    // de_DE.UTF-8 compiled into a scratch folder and found through LOCPATH: no system locale is
    // needed or changed.
    TTempDir dir;
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir.Path() + "de_DE.UTF-8 >/dev/null 2>&1";
    // Without the tool or the locale source the test is skipped, not failed.
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot compile de_DE.UTF-8 (package locales)";
    // Must be set before setlocale, which looks here for the compiled locale.
    const TScopedEnv path("LOCPATH", dir.Path().c_str());
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    // Proves that the C library now prints a comma; otherwise the number checks would pass without
    // testing the locale at all.
    EXPECT_STREQ(text, "1,5") << "the comma locale is in force";
    ExpectIniNumbers();
    // The locale belongs to the whole process, so it is put back for the tests that follow. A
    // failed ASSERT in ExpectIniNumbers leaves only that function, so this line still runs.
    std::setlocale(LC_NUMERIC, old.c_str());
}

TEST(OrvoProfiles, SafeFileNames)
{
    struct Row
    {
        std::string name, file;
    };
    // The rows cover each replaced punctuation character, control characters inside and around the
    // name, and names that clean down to nothing. The accented name must come through byte for
    // byte, which guards the unsigned comparison in SafeFileName.
    const Row rows[] = {
        {" Newton: f/5 ", "Newton_ f_5"},
        {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\tin\x01side", "tab_in_side"},
        {"\t\r\n ", "_"},
        {"", "_"},
        {"***", "___"},
        {"ok.name-1 (2)", "ok.name-1 (2)"},
        {"Žluťoučký", "Žluťoučký"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SafeFileName(r.name), r.file) << r.name;
}

class OrvoProfileFiles : public ::testing::Test
{
protected:
    // Has to stay the first member: the two below are initialised from it, in order of
    // declaration.
    TTempDir dir_;
    // Points the configuration folder into the scratch folder, so the tests never touch the user's
    // own profiles.
    TScopedEnv config_{"ORVO_CONFIG_DIR", (dir_ / "cfg").c_str()};
    std::string profiles_ = dir_ / "cfg/OrvoAnalyser/Profiles/";
};

TEST_F(OrvoProfileFiles, ProfilesDirIsCreatedOnEveryCall)
{
    EXPECT_EQ(ProfilesDir(), profiles_);
    EXPECT_TRUE(platform::DirectoryExists(profiles_));
    // Removing the folder between the calls shows that its creation is not remembered; asking for
    // a file name alone brings it back.
    std::filesystem::remove_all(dir_ / "cfg");
    EXPECT_EQ(ProfileFileName(" a:b "), profiles_ + "a_b.ini");
    EXPECT_TRUE(platform::DirectoryExists(profiles_));
}

TEST_F(OrvoProfileFiles, SaveLoadAndList)
{
    TOrvoProfile p;
    p.Name = " Newton: f/5 ";
    p.DiameterMm = 150;
    p.FocalMm = 750;
    p.RocMm = 1500.5;
    p.ConicTarget = -1.0001;
    p.ObstructionRatio = 0.25;
    p.WavelengthNm = 632.8;
    p.TestType = TOrvoTestType::ottCenterOfCurvature;
    p.PixelUm = 3.76;
    p.Channel = "green";
    const std::string file = profiles_ + "Newton_ f_5.ini";
    // Nothing in this test has called ProfilesDir yet, so the folder must exist before the older
    // file is planted.
    std::filesystem::create_directories(profiles_);
    // Holds a foreign section and an unknown key inside [Profile]; both must be gone after saving.
    WriteTextFile(file, "[Old]\r\nKey=1\r\n[Profile]\r\nExtra=2\r\n");
    std::string error = "stale";
    ASSERT_TRUE(SaveProfile(p, error)) << error;
    EXPECT_EQ(error, "");
    // Comparing the whole file pins the key order, the CRLF line ends, the number texts and the
    // name with its outer blanks.
    EXPECT_EQ(ReadTextFile(file), "[Profile]\r\nName= Newton: f/5 \r\nDiameterMm=150\r\nFocalMm=750\r\nRocMm=1500.5\r\n"
                                  "ConicTarget=-1.0001\r\nObstructionRatio=0.25\r\nWavelengthNm=632.8\r\n"
                                  "TestType=coc\r\nPixelUm=3.76\r\nChannel=green\r\n")
        << "older content dropped";

    TOrvoProfile back;
    // The uncleaned name leads to the same file because loading and saving share ProfileFileName.
    ASSERT_TRUE(LoadProfile(" Newton: f/5 ", back));
    EXPECT_EQ(back.Name, "Newton: f/5") << "the INI reader trims values";
    EXPECT_EQ(back.DiameterMm, 150);
    EXPECT_EQ(back.RocMm, 1500.5);
    EXPECT_EQ(back.ConicTarget, -1.0001);
    EXPECT_EQ(back.WavelengthNm, 632.8);
    EXPECT_EQ(back.TestType, TOrvoTestType::ottCenterOfCurvature);
    EXPECT_EQ(back.PixelUm, 3.76);
    EXPECT_EQ(back.Channel, "green");

    // No name, or an invalid profile: nothing is written.
    TOrvoProfile blank;
    blank.Name = "   ";
    EXPECT_FALSE(SaveProfile(blank, error));
    EXPECT_EQ(error, "the profile needs a name");
    TOrvoProfile bad;
    bad.Name = "Bad";
    bad.WavelengthNm = 100;
    EXPECT_FALSE(SaveProfile(bad, error));
    EXPECT_EQ(error, "wavelength must be 200 .. 2000 nm");
    EXPECT_FALSE(std::filesystem::exists(profiles_ + "Bad.ini"));
    // "_.ini" is where the blank name would have landed.
    EXPECT_FALSE(std::filesystem::exists(profiles_ + "_.ini"));

    // A hand-edited file: missing and unreadable values keep the defaults.
    WriteTextFile(profiles_ + "hand.ini", "[profile]\nfocalmm=abc\nDiameterMm=1e999\nTESTTYPE=SinglePass\n"
                                          "WavelengthNm= 500 \nChannel=\n");
    TOrvoProfile hand;
    hand.Name = "stale";
    // The section and some keys are spelled in another case here and must still be found.
    ASSERT_TRUE(LoadProfile("hand", hand));
    EXPECT_EQ(hand.Name, "Default") << "no Name key";
    EXPECT_EQ(hand.FocalMm, 1000);
    // 1e999 does not fit a double, so it counts as unreadable.
    EXPECT_EQ(hand.DiameterMm, 200);
    EXPECT_EQ(hand.TestType, TOrvoTestType::ottSinglePass);
    EXPECT_EQ(hand.WavelengthNm, 500);
    // A key that is present but empty stays empty; "auto" is used only when the key is absent.
    EXPECT_EQ(hand.Channel, "");

    TOrvoProfile none;
    // A value unlike the default, so the 200 below proves that a failed load resets the record.
    none.DiameterMm = 1;
    EXPECT_FALSE(LoadProfile("missing", none));
    EXPECT_EQ(none.DiameterMm, 200);

    // Listing: names from the files, sorted without case, each once; a file without a Name
    // under its file name; folders and other extensions are not profiles.
    WriteTextFile(profiles_ + "copy.ini", "[Profile]\r\nName=Newton: f/5\r\n");
    WriteTextFile(profiles_ + "apo.ini", "[Profile]\r\nName=apo 80\r\n");
    WriteTextFile(profiles_ + "Other.INI", "[Profile]\r\nName=Upper extension\r\n");
    WriteTextFile(profiles_ + "notes.txt", "x");
    // Has the right ending but is a folder.
    std::filesystem::create_directories(profiles_ + "folder.ini");
    std::vector<std::string> list = {"stale"};
    ListProfiles(list);
    // "hand" comes before "Newton", which a bytewise sort would reverse. The saved profile and
    // copy.ini give the same name once the reader has trimmed it, so it appears once, and the old
    // entry "stale" is gone.
    EXPECT_EQ(list, (std::vector<std::string>{"apo 80", "hand", "Newton: f/5"}));
}

} // namespace
} // namespace suite
