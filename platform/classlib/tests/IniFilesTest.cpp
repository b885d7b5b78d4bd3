// INI files: reading rules, the writer's layout byte for byte, and the file-backed variant.

#include "platform/classlib/IniFiles.h"

#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/tests/GoldenTable.h"
#include "platform/os/tests/WriteFaults.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{
namespace
{

std::string ReadAll(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& name, const std::string& text)
{
    std::ofstream(name, std::ios::binary) << text;
}

class IniFiles : public ::testing::Test
{
protected:
    orvo::testing::TTempDir scratch_;
    std::string dir_ = scratch_.Folder().string();
};

// A file as other programs and editors leave it: LF and CR line ends, blanks, comments,
// a repeated section in other letter case, quotes and a byte-order mark.
const char* const kMessyFile = "\xEF\xBB\xBF"
                               "; written by hand\n"
                               "[Result]\r\n"
                               "  Module  =  OrvoIF  \r\n"
                               "Quoted=\"a b\"\n"
                               "# hash comment\r"
                               "no equals sign\n"
                               "Dup=first\n"
                               "dup=second\n"
                               "\n"
                               "[Files]\n"
                               "Wft=wavefront.wft\n"
                               "[RESULT]\n"
                               "Extra=3\n"
                               "module=ignored\n"
                               "Empty=\n";

TEST_F(IniFiles, ReadsLikeTheClassLibrary)
{
    TMemIniFile ini;
    ini.SetText(kMessyFile);
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"result", "MODULE", "OrvoIF"},  // case-blind, blanks around "=" trimmed
        {"Result", "Quoted", "\"a b\""}, // quotes stay
        {"Result", "dup", "first"},      // the first of two keys
        {"Result", "Extra", "3"},        // the repeated section merged into the first
        {"Result", "Empty", ""},           {"Result", "# hash comment", "<def>"}, {"Result", "no equals sign", "<def>"},
        {"Files", "Wft", "wavefront.wft"}, {"Missing", "Wft", "<def>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.value) << c.section << "." << c.key;
    EXPECT_TRUE(ini.ValueExists("RESULT", "empty"));
    EXPECT_FALSE(ini.ValueExists("Result", "nothing"));
    EXPECT_TRUE(ini.SectionExists("files"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Result", "Files"}));
    EXPECT_EQ(ini.ReadSection("result"),
              (std::vector<std::string>{"Module", "Quoted", "Dup", "dup", "Extra", "module", "Empty"}));
    EXPECT_EQ(ini.ReadSectionValues("Files"), (std::vector<std::string>{"Wft=wavefront.wft"}));
}

TEST_F(IniFiles, TypedValues)
{
    TMemIniFile ini;
    ini.SetText("[N]\nInt=42\nNeg=-7\nBig=9000000000\nHex=$1F\nBlank= \nF1=632.8\nF2=1.5e-7\nComma=2,5\n"
                "NaN=NaN\nInf=Inf\nB0=0\nB1=1\nB2=-2\nBTrue=true\nBFloat=1.0\n");
    EXPECT_EQ(ini.ReadInteger("N", "Int", 0), 42);
    EXPECT_EQ(ini.ReadInteger("N", "Neg", 0), -7);
    EXPECT_EQ(ini.ReadInteger("N", "Big", -1), -1); // outside 32 bits
    EXPECT_EQ(ini.ReadInt64("N", "Big", -1), 9000000000LL);
    EXPECT_EQ(ini.ReadInteger("N", "Hex", -1), 31); // the class library's prefixes (see the "int" rows)
    EXPECT_EQ(ini.ReadInteger("N", "Missing", 5), 5);
    EXPECT_EQ(ini.ReadFloat("N", "F1", 0), 632.8);
    EXPECT_EQ(ini.ReadFloat("N", "F2", 0), 1.5e-7);
    for (const char* key : {"Comma", "NaN", "Inf", "Blank", "Missing"})
        EXPECT_EQ(ini.ReadFloat("N", key, -1.0), -1.0) << key;
    struct BoolCase
    {
        const char* key;
        bool def;
        bool value;
    };
    const BoolCase bools[] = {{"B0", true, false},     {"B1", false, true},      {"B2", false, true},
                              {"BTrue", false, false}, {"BTrue", true, true},    {"BFloat", false, false},
                              {"Missing", true, true}, {"Missing", false, false}};
    for (const BoolCase& c : bools)
        EXPECT_EQ(ini.ReadBool("N", c.key, c.def), c.value) << c.key << " default " << c.def;
}

TEST_F(IniFiles, WriterLayoutByteForByte)
{
    TMemIniFile ini;
    ini.WriteInteger("Result", "Contract", 1);
    ini.WriteString("Result", "Module", "OrvoIF");
    ini.WriteFloat("Result", "RmsNm", 123456.789012345);
    ini.WriteFloat("Result", "Small", 1e-6);
    ini.WriteBool("Result", "Surface", true);
    ini.WriteBool("Result", "Other", false);
    ini.WriteString("Files", "Wft", "wavefront.wft");
    ini.WriteString("RESULT", "MODULE", "OrvoRoddier");     // first spelling of section and key stays
    ini.WriteString("Files", "Note", "two\r\nlines\nhere"); // line ends cannot enter the file
    ini.WriteString("Empty", "", "");
    const std::string expected = "[Result]\r\n"
                                 "Contract=1\r\n"
                                 "Module=OrvoRoddier\r\n"
                                 "RmsNm=123456.789012345\r\n"
                                 "Small=1E-6\r\n"
                                 "Surface=1\r\n"
                                 "Other=0\r\n"
                                 "\r\n"
                                 "[Files]\r\n"
                                 "Wft=wavefront.wft\r\n"
                                 "Note=two lines here\r\n"
                                 "\r\n"
                                 "[Empty]\r\n"
                                 "=\r\n";
    EXPECT_EQ(ini.GetText(), expected);

    const std::string name = dir_ + "/result.ini";
    TMemIniFile file(name);
    file.SetText(expected);
    EXPECT_FALSE(std::filesystem::exists(name)); // nothing is written before UpdateFile
    file.UpdateFile();
    EXPECT_EQ(ReadAll(name), expected);
    EXPECT_EQ(TMemIniFile(name).GetText(), expected);

    // Erasing and deleting, then the messy file rewritten: comments survive, blank lines go.
    ini.SetText(kMessyFile);
    ini.EraseSection("FILES");
    ini.DeleteKey("result", "DUP");
    EXPECT_EQ(ini.GetText(), "; written by hand\r\n"
                             "[Result]\r\n"
                             "Module=OrvoIF\r\n"
                             "Quoted=\"a b\"\r\n"
                             "# hash comment\r\n"
                             "no equals sign\r\n"
                             "dup=second\r\n"
                             "Extra=3\r\n"
                             "module=ignored\r\n"
                             "Empty=\r\n");
    // Byte-order marks never reach the written text, so a rewrite reads back the same.
    ini.SetText("\xEF\xBB\xBF\xEF\xBB\xBF ; c\n[S]\n");
    EXPECT_EQ(ini.GetText(), "; c\r\n[S]\r\n");
    ini.Clear();
    EXPECT_EQ(ini.GetText(), "");
    EXPECT_TRUE(ini.ReadSections().empty());
}

TEST_F(IniFiles, FileBackedWritesThrough)
{
    const std::string name = dir_ + "/settings.cfg";
    WriteAll(name, "[A]\nx=1\n[B]\ny=2\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadInteger("a", "X", 0), 1);
    ini.WriteString("A", "z", "3");
    EXPECT_EQ(ReadAll(name), "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n");
    ini.DeleteKey("A", "x");
    EXPECT_EQ(ReadAll(name), "[A]\r\nz=3\r\n\r\n[B]\r\ny=2\r\n");
    ini.EraseSection("b");
    EXPECT_EQ(ReadAll(name), "[A]\r\nz=3\r\n");

    // A TMemIniFile through the base class also writes through when it is a TIniFile.
    TMemIniFile& base = ini;
    base.WriteBool("A", "flag", true);
    EXPECT_EQ(ReadAll(name), "[A]\r\nz=3\r\nflag=1\r\n");
}

TEST_F(IniFiles, MissingAndUnwritableFiles)
{
    TMemIniFile missing(dir_ + "/none.ini");
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.ini"));

    TMemIniFile inMissingFolder(dir_ + "/no/such/folder/x.ini");
    inMissingFolder.WriteString("S", "k", "v");
    try
    {
        inMissingFolder.UpdateFile();
        FAIL() << "UpdateFile into a missing folder succeeded";
    }
    catch (const EInOutError& e)
    {
        EXPECT_NE(std::string(e.what()).find(dir_ + "/no/such/folder/x.ini"), std::string::npos) << e.what();
    }
    EXPECT_THROW(TIniFile(dir_ + "/no/x.ini").WriteString("S", "k", "v"), EInOutError);
}

// Integer values and comment lines against the class library's own reader (the table's "int"
// and "iniline" rows carry its answers and ours; where they differ the table says why).
TEST_F(IniFiles, IntegersAndHashLinesReadAsTheTableRecords)
{
    int rows = 0;
    for (const auto& r : test::GoldenRows())
    {
        if (r.kind == "int")
        {
            ASSERT_EQ(r.cells.size(), 7u);
            const std::string& text = r.cells[0];
            TMemIniFile ini;
            ini.WriteString("S", "k", text);
            EXPECT_EQ(std::to_string(ini.ReadInteger("S", "k", -999)), r.cells[4]) << "[" << text << "]";
            EXPECT_EQ(std::to_string(ini.ReadInt64("S", "k", -999)), r.cells[6]) << "[" << text << "]";
            int32_t v = 0;
            EXPECT_EQ(TryStrToInt(text, v) ? std::to_string(v) : "fail", r.cells[2]) << "[" << text << "]";
            ++rows;
        }
        else if (r.kind == "iniline")
        {
            ASSERT_EQ(r.cells.size(), 3u);
            TMemIniFile ini;
            ini.SetText("[S]\r\n" + r.cells[0] + "\r\n");
            std::string keys;
            for (const std::string& key : ini.ReadSection("S"))
                keys += "{" + key + "}={" + ini.ReadString("S", key, "?") + "}";
            EXPECT_EQ(keys, r.cells[2]) << "[" << r.cells[0] << "]";
            ++rows;
        }
    }
    EXPECT_GT(rows, 40);
}

// A settings file bigger than the room left on the disk: the old file stays whole (it became a
// cut 2 048-byte file when the writer truncated it first); a killed writer leaves old or new.
TEST_F(IniFiles, FailedOrKilledWriteLeavesTheOldFile)
{
    const std::string name = dir_ + "/settings.cfg";
    TMemIniFile ini(name);
    for (int i = 0; ini.GetText().size() < 9719; ++i)
        ini.WriteString("Section" + std::to_string(i / 50), "Key" + std::to_string(i), std::string(40, 'v'));
    ini.UpdateFile();
    const std::string old = ReadAll(name);
    ini.WriteString("More", "Big", std::string(20000, 'n'));
    EXPECT_EQ(testing::RunWithFileSizeLimit(old.size() + 100,
                                            [&]
                                            {
                                                ini.UpdateFile();
                                                return true;
                                            }),
              1);
    EXPECT_EQ(ReadAll(name), old);
    EXPECT_EQ(testing::FolderEntries(dir_), std::vector<std::string>{"settings.cfg"});

    const std::string bigger = ini.GetText();
    testing::KillWriterInLoop(
        30, [&] { ini.UpdateFile(); },
        [&](int run)
        {
            const std::string now = ReadAll(name);
            ASSERT_TRUE(now == old || now == bigger) << "run " << run << ": " << now.size() << " bytes";
        },
        200, 100);
}

// Two objects on one file, each writing its own key: each write re-reads the file, so neither
// erases the other's keys (the second object used to rewrite the file from its old snapshot).
TEST_F(IniFiles, TwoObjectsOnOneFileKeepEachOthersKeys)
{
    const std::string name = dir_ + "/shared.cfg";
    WriteAll(name, "[Shared]\nBase=1\n");
    TIniFile a(name);
    TIniFile b(name);
    a.WriteString("FromA", "x", "1");
    b.WriteString("FromB", "y", "2");
    a.WriteString("Shared", "z", "3");
    b.DeleteKey("Shared", "Base");
    const TMemIniFile now(name);
    EXPECT_EQ(now.ReadString("FromA", "x", ""), "1");
    EXPECT_EQ(now.ReadString("FromB", "y", ""), "2");
    EXPECT_EQ(now.ReadString("Shared", "z", ""), "3");
    EXPECT_FALSE(now.ValueExists("Shared", "Base"));
    EXPECT_EQ(b.ReadString("FromA", "x", ""), "1"); // b read the file when it wrote
}

// Two programs writing different keys of one file in a loop: no key is lost.
TEST_F(IniFiles, TwoProcessesWritingInALoopLoseNoKey)
{
    const std::string name = dir_ + "/shared.cfg";
    constexpr int kKeys = 60;
    std::vector<pid_t> children;
    for (const char* who : {"P1", "P2"})
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            int failed = 0;
            try
            {
                TIniFile ini(name);
                for (int i = 0; i < kKeys; ++i)
                    ini.WriteInteger(who, "Key" + std::to_string(i), i);
            }
            catch (...)
            {
                failed = 1;
            }
            _exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const TMemIniFile now(name);
    for (const char* who : {"P1", "P2"})
        EXPECT_EQ(now.ReadSection(who).size(), size_t(kKeys)) << who;
}

} // namespace
} // namespace platform
