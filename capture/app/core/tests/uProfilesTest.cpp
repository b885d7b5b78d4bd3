// Profile sections in the settings file as text: names, the key order, the camera keys only for
// existing controls, clamped and ignored values, the old template's update and the list of
// sections in any letter case.

#include "capture/app/core/uProfiles.h"

#include "capture/core/uIniFiles.h"

#include <functional>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

TEST(ProfileNames, SaveNameReplacesBracketsAndControlCharacters)
{
    struct TCase
    {
        const char* Typed;
        const char* Saved;
        const char* Trimmed;
    };
    const TCase cases[] = {
        {"M42 [Ha]", "M42 (Ha)", "M42 [Ha]"},
        {"  \t Night ]x[ \r\n", "Night )x(", "Night ]x["},
        {"two\nlines", "two lines", "two\nlines"},
        {"R&D \xc4\x8c"
         "erven\xc3\xa9",
         "R&D \xc4\x8c"
         "erven\xc3\xa9",
         "R&D \xc4\x8c"
         "erven\xc3\xa9"},
        {" \x01\x7f ", "", ""},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(ProfileSaveName(c.Typed), c.Saved) << c.Typed;
        EXPECT_EQ(ProfileTrimmedName(c.Typed), c.Trimmed) << c.Typed;
    }
}

TEST(ProfileNames, SectionsListedInAnyLetterCaseAndFileOrder)
{
    TQvMemIniFile ini;
    ini.SetText("[Window]\nLeft=1\n[profile.Test]\nGain=1\n[Profile.M42 (Ha)]\nGain=2\n[PROFILE.x]\n[Profile]\n"
                "[Profiles.y]\n[Profile.]\n");
    const std::vector<std::string> names = ProfileNames(ini);
    EXPECT_EQ(names, (std::vector<std::string>{"Test", "M42 (Ha)", "x", ""}));
    EXPECT_TRUE(ProfileListed(names, "test"));
    EXPECT_TRUE(ProfileListed(names, "m42 (HA)"));
    EXPECT_FALSE(ProfileListed(names, "M42"));
}

TEST(ProfileKeys, WrittenInOrderCameraKeysOnlyForControls)
{
    TQvMemIniFile ini;
    TProfileCamera cam;
    cam.Exposure = 0.5;
    cam.Gain = 3; // a gain list's index
    cam.Bin = 2;
    TProfileGeneral g;
    g.Target = "M 42";
    g.FileTemplate = "{target}_{time}";
    g.SubfolderTemplate = "{date}";
    g.FocalLength = 800;
    g.Filter = "Ha";
    WriteProfileCamera(ini, "Profile.A", cam);
    WriteProfileGeneral(ini, "Profile.A", g);
    EXPECT_EQ(ini.GetText(),
              "[Profile.A]\r\nExposure=0.5\r\nGain=3\r\nBin=2\r\nTarget=M 42\r\nFormat=0\r\nLimitKind=1\r\n"
              "LimitValue=100\r\nSubfolderTemplate={date}\r\nFileTemplate={target}_{time}\r\nNameVersion=2\r\n"
              "StackAlign=1\r\nStackFWHM=1.5\r\nStackMinStars=8\r\nStackMaxShift=0\r\nStackSigmaClip=1\r\n"
              "StackSigmaK=3\r\nStackNormalizeBg=1\r\nStackGradient=0\r\nStackWeight=0\r\nStackDrizzle=0\r\n"
              "StackColor=0\r\nStackColorAuto=0\r\nStackColorR=1\r\nStackColorB=1\r\nDebayerQ=0\r\nDebayer=1\r\n"
              "Reticle=0\r\nFocalLength=800\r\nFilter=Ha\r\n");
    // Written version 2: the template stays as it is.
    EXPECT_EQ(ReadProfileGeneral(ini, "Profile.A", {}).FileTemplate, "{target}_{time}");
    const TProfileCamera back = ReadProfileCamera(ini, "Profile.A");
    EXPECT_EQ(back.Exposure, 0.5);
    EXPECT_EQ(back.Gain, 3);
    EXPECT_EQ(back.Bin, 2);
    EXPECT_FALSE(back.Offset || back.ReadoutMode || back.TargetTemp || back.CoolerOn);
}

TEST(ProfileKeys, OldTemplateIsUpdated)
{
    struct TCase
    {
        const char* Section;
        const char* Template;
    };
    const TCase cases[] = {
        {"[P]\nFileTemplate={target}_{time}\n", "{target}_{yymmdd}_{hhmm}"},
        {"[P]\nFileTemplate={target}_{time}\nNameVersion=1\n", "{target}_{yymmdd}_{hhmm}"},
        {"[P]\nFileTemplate={target}_{time}\nNameVersion=2\n", "{target}_{time}"},
        {"[P]\nFileTemplate={target}_{time}_x\n", "{target}_{time}_x"},
        {"[P]\n", "mine"},
    };
    for (const TCase& c : cases)
    {
        TQvMemIniFile ini;
        ini.SetText(c.Section);
        TProfileGeneral current;
        current.FileTemplate = "mine";
        EXPECT_EQ(ReadProfileGeneral(ini, "P", current).FileTemplate, c.Template) << c.Section;
    }
}

TEST(ProfileKeys, ClampedAndGarbageValues)
{
    TProfileGeneral current;
    current.LimitValue = 7;
    current.StackFWHM = 2.5;
    current.StackMinStars = 11;
    current.FocalLength = 600;
    struct TCase
    {
        const char* Line;
        std::function<bool(const TProfileGeneral&)> Check;
    };
    const TCase cases[] = {
        {"StackGradient=7", [](const TProfileGeneral& g) { return g.StackGradient == 3; }},
        {"StackAlign=-1", [](const TProfileGeneral& g) { return g.StackAlign == 0; }},
        {"Format=9", [](const TProfileGeneral& g) { return g.Format == 1; }},
        {"LimitKind=-4", [](const TProfileGeneral& g) { return g.LimitKind == 0; }},
        {"StackWeight=3", [](const TProfileGeneral& g) { return g.StackWeight == 2; }},
        {"StackDrizzle=2", [](const TProfileGeneral& g) { return g.StackDrizzle == 1; }},
        {"DebayerQ=-1", [](const TProfileGeneral& g) { return g.DebayerQ == 0; }},
        {"Reticle=99", [](const TProfileGeneral& g) { return g.Reticle == 3; }},
        {"LimitValue=abc", [](const TProfileGeneral& g) { return g.LimitValue == 7; }},
        {"LimitValue=2,5", [](const TProfileGeneral& g) { return g.LimitValue == 2.5; }},
        {"StackFWHM=nan", [](const TProfileGeneral& g) { return g.StackFWHM == 2.5; }},
        {"StackMinStars=lots", [](const TProfileGeneral& g) { return g.StackMinStars == 11; }},
        {"Other=1", [](const TProfileGeneral& g) { return !g.FocalLength && !g.Filter && g.LimitValue == 7; }},
        {"FocalLength=x", [](const TProfileGeneral& g) { return g.FocalLength == 600; }},
        {"Filter=", [](const TProfileGeneral& g) { return g.Filter == std::string(); }},
    };
    for (const TCase& c : cases)
    {
        TQvMemIniFile ini;
        ini.SetText(std::string("[P]\n") + c.Line + "\n");
        EXPECT_TRUE(c.Check(ReadProfileGeneral(ini, "P", current))) << c.Line;
    }
    // Camera values: present keys are read (their range is the camera controls' business).
    TQvMemIniFile ini;
    ini.SetText("[P]\nBin=0\nReadoutMode=-1\nExposure=inf\nTargetTemp=cold\nCoolerOn=yes\n");
    const TProfileCamera c = ReadProfileCamera(ini, "P");
    EXPECT_EQ(c.Bin, 0);
    EXPECT_EQ(c.ReadoutMode, -1);
    EXPECT_EQ(c.Exposure, 0.1);
    EXPECT_EQ(c.TargetTemp, -10);
    EXPECT_TRUE(c.CoolerOn.has_value());
}

} // namespace
} // namespace capture
