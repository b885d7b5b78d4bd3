// The INI merge: name patterns, file keys, and whole merges of an old and a new set text.

#include "foucault/shared/OrvoIniMerge.h"

#include <gtest/gtest.h>

using namespace foucault;
using platform::TMemIniFile;

namespace
{

std::unique_ptr<TMemIniFile> Ini(const std::string& text)
{
    auto ini = std::make_unique<TMemIniFile>();
    ini->SetText(text);
    return ini;
}

} // namespace

TEST(OrvoIniMerge, NamePatterns)
{
    struct Case
    {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"Run1", "Run#", true},       {"Run12", "Run#", true},  {"run7", "Run#", true},     {"Run", "Run#", false},
        {"Run1a", "Run#", false},     {"Runs1", "Run#", false}, {"Mirror", "Mirror", true}, {"MIRROR", "mirror", true},
        {"Mirror1", "Mirror", false}, {"", "#", false},         {"5", "#", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IniNameMatches(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
    EXPECT_TRUE(IsOwnedIniSection("Zone3", {"Mirror", "Zone#"}));
    EXPECT_FALSE(IsOwnedIniSection("Notes", {"Mirror", "Zone#"}));
    EXPECT_TRUE(IsOwnedIniKey("file", {"File", "Knife"}));
    EXPECT_FALSE(IsOwnedIniKey("File2", {"File"}));
}

TEST(OrvoIniMerge, FileKeys)
{
    const std::string base = "/data/set/";
    struct Case
    {
        const char* value;
        const char* key;
    };
    const Case cases[] = {
        {"a.fits", "/data/set/a.fits"},
        {"  a.fits\t", "/data/set/a.fits"},
        {"/data/set/a.fits", "/data/set/a.fits"},
        {"sub\\b.fits", "/data/set/sub/b.fits"},
        {"../other/c.fits", "/data/other/c.fits"},
        {"C:\\Images\\a.fits", "C:/Images/a.fits"},
        {"A.FITS", "/data/set/A.FITS"}, // file names keep their case on Linux
        {"", ""},
        {" \t ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveIniFilePath(base, c.value), c.key) << "[" << c.value << "]";
    EXPECT_EQ(ResolveIniFilePath("/data/set", "a.fits"), "/data/set/a.fits");
}

TEST(OrvoIniMerge, MergesWhatTheWriterDoesNotOwn)
{
    const std::string oldText = "[Mirror]\r\nDiameter=200\r\n"
                                "[Notes]\r\nText=figured on Sunday\r\nBy=me\r\n"
                                "[Run3]\r\nName=old run\r\n"
                                "[Controller]\r\nJob=17\r\n"
                                "[Image2]\r\nFile=a.fits\r\nKnife=1.5\r\nCamera=ASI\r\nPupilX=12\r\n"
                                "[Image3]\r\nFile=/set/a.fits\r\nCamera=second section of a.fits\r\n"
                                "[Image4]\r\nFile=gone.fits\r\nCamera=QHY\r\n"
                                "[Image5]\r\nCamera=no file\r\n";
    const std::string newText = "[Mirror]\r\nDiameter=250\r\n"
                                "[Run1]\r\nName=new run\r\n"
                                "[Controller]\r\nJob=18\r\n"
                                "[Image1]\r\nFile=/set/a.fits\r\nKnife=2.5\r\n"
                                "[Image2]\r\nFile=b.fits\r\nKnife=0.5\r\n";
    auto oldIni = Ini(oldText);
    auto newIni = Ini(newText);
    MergeIniFiles(oldIni.get(), newIni.get(), {"Mirror", "Run#"}, "Image", {"PupilX"}, "/set");
    // A foreign section is copied whole, in order; an owned one and a stale Run3 are not.
    EXPECT_EQ(newIni->ReadString("Notes", "Text", ""), "figured on Sunday");
    EXPECT_EQ(newIni->ReadSection("Notes"), (std::vector<std::string>{"Text", "By"}));
    EXPECT_FALSE(newIni->SectionExists("Run3"));
    EXPECT_EQ(newIni->ReadString("Mirror", "Diameter", ""), "250");
    // A section the new file has keeps the new values.
    EXPECT_EQ(newIni->ReadString("Controller", "Job", ""), "18");
    // Image1 is a.fits (absolute there, relative in the old Image2): the old key it lacks comes
    // over, its own keys keep their values, owned keys never come back, the first old section of
    // a file wins.
    EXPECT_EQ(newIni->ReadString("Image1", "Camera", ""), "ASI");
    EXPECT_EQ(newIni->ReadString("Image1", "Knife", ""), "2.5");
    EXPECT_FALSE(newIni->ValueExists("Image1", "PupilX"));
    // b.fits had no old section; gone.fits and the section without a file are not carried over.
    EXPECT_FALSE(newIni->ValueExists("Image2", "Camera"));
    EXPECT_FALSE(newIni->SectionExists("Image4"));
    EXPECT_FALSE(newIni->SectionExists("Image5"));

    // File names compare with their case.
    auto upper = Ini("[Image1]\r\nFile=A.FITS\r\n");
    auto previous = Ini("[Image1]\r\nFile=a.fits\r\nCamera=ASI\r\n");
    MergeIniFiles(previous.get(), upper.get(), {}, "Image", {}, "/set");
    EXPECT_FALSE(upper->ValueExists("Image1", "Camera"));

    // Null objects: nothing happens.
    MergeIniFiles(nullptr, newIni.get(), {}, "Image", {}, "/set");
    MergeIniFiles(oldIni.get(), nullptr, {}, "Image", {}, "/set");
}
