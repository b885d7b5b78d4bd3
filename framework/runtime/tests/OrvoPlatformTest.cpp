/*
 * Checks the platform layer as it behaves on Linux: where settings live, how program names and
 * versions are found, and how files are stamped, copied and read. Tests that touch files work in a
 * temporary folder of their own, and environment variables are changed through scoped objects, so
 * a setting ends with its block. Two helpers build exact inputs: one fixes a file's times to the
 * nanosecond, the other assembles a tiny ELF image in memory. Several tests run a table of inputs
 * and expected answers through one function, so a new case is usually a new row.
 */
#include "framework/runtime/OrvoPlatform.h"

#include "OrvoVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace framework;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// Sets access and modification time alike. A failed ASSERT here marks the test as failed but
// leaves this helper alone, so the calling test runs on.
void SetMtime(const std::string& name, time_t sec, long nsec)
{
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// A small ELF file: a body that holds `bodyMarker`, then the section `sectionName` holding
// `sectionMarker`, then the section-name table and the section table (unless `cutTable`).
std::string ElfWithVersionSection(const std::string& sectionName, const std::string& sectionMarker,
                                  const std::string& bodyMarker, bool cutTable = false)
{
    // Zero bytes hold the place of the header, which can be filled in only when the offset of the
    // section table is known.
    std::string file(sizeof(Elf64_Ehdr), '\0');
    file += "padding " + bodyMarker + " padding";
    // Offsets are taken from the file size just before each part is appended, so the order of
    // these statements is the layout of the file.
    const size_t markerAt = file.size();
    file += sectionMarker;
    const size_t namesAt = file.size();
    // The length 11 is given because the literal starts with a zero byte and would otherwise end
    // there. Name 0 is empty, ".shstrtab" starts at 1 and, after its 9 letters and a zero byte,
    // sectionName starts at 11; the sh_name values below rely on this.
    const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    file += names;
    // Entry 0 stays all zero, as ELF reserves the first section entry.
    Elf64_Shdr sections[3]{};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = namesAt;
    sections[1].sh_size = names.size();
    sections[2].sh_name = 11;
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_offset = markerAt;
    sections[2].sh_size = sectionMarker.size();
    const size_t tableAt = file.size();
    // A cut table holds the first entry alone, while the header still announces three, so the
    // table runs past the end of the file.
    file.append(reinterpret_cast<const char*>(sections), cutTable ? sizeof(Elf64_Shdr) : sizeof sections);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_shoff = tableAt;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    // Written over the placeholder, so the size of the file and the offsets stored in it stay
    // valid.
    std::memcpy(file.data(), &header, sizeof header);
    return file;
}

} // namespace

TEST(OrvoPlatform, ConfigDirFromEnvironment)
{
    TTempDir tmp;
    const std::string cwd = std::filesystem::current_path().string();
    struct Case
    {
        const char* env;
        std::string expected;
    } cases[] = {
        {"rel/cfg", cwd + "/rel/cfg/"}, {"rel/cfg/", cwd + "/rel/cfg/"}, {"/abs/x", "/abs/x/"},
        {"/abs/x/", "/abs/x/"},         {"/abs/./y/../x", "/abs/x/"},
    };
    for (const auto& c : cases)
    {
        TScopedEnv env("ORVO_CONFIG_DIR", c.env);
        EXPECT_EQ(ConfigDir(), c.expected) << c.env;
    }
}

TEST(OrvoPlatform, ConfigDirFallsBackToXdgFolderNamedAfterController)
{
    // An empty override counts as none, so the lookup goes on to the XDG variable.
    TScopedEnv noOverride("ORVO_CONFIG_DIR", "");
    {
        TScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/home");
        EXPECT_EQ(ConfigDir(), "/xdg/home/OrvoAnalyser/");
        EXPECT_EQ(SuiteConfigFile(), "/xdg/home/OrvoAnalyser/OrvoAnalyser.cfg");
        // The sibling folder takes the place of the last folder of the configuration path:
        // OrvoAnalyser is exchanged for OldName under the same parent.
        EXPECT_EQ(ConfigSiblingDir("OldName"), "/xdg/home/OldName/");
    }
    // With the XDG variable removed, the path is built from HOME and ".config".
    TScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    TScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(ConfigDir(), "/home/someone/.config/OrvoAnalyser/");
}

TEST(OrvoPlatform, ProgramFilesCreateTheirFolders)
{
    TTempDir tmp;
    // The folder does not exist yet; asking for a path below it is what creates it.
    TScopedEnv env("ORVO_CONFIG_DIR", (tmp / "cfg").c_str());
    EXPECT_EQ(ProgramConfigFile("OrvoIF"), tmp / "cfg/OrvoIF.cfg");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "cfg"));
    EXPECT_EQ(ProgramDataDir("OrvoRonchi"), tmp / "cfg/OrvoRonchi/");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "cfg/OrvoRonchi"));

    // A configuration folder below a plain file cannot be created.
    WriteTextFile(tmp / "file", "x");
    // A path component that is a plain file makes folder creation fail, and the failure must reach
    // the caller as an exception rather than as an unusable path.
    TScopedEnv bad("ORVO_CONFIG_DIR", (tmp / "file/cfg").c_str());
    EXPECT_THROW(ProgramConfigFile("OrvoIF"), platform::EInOutError);
    EXPECT_THROW(ProgramDataDir("OrvoIF"), platform::EInOutError);
}

TEST(OrvoPlatform, PlatformAnswers)
{
    struct Case
    {
        const char* path;
        // A leading slash decides alone. A drive letter means nothing on Linux, so "C:x" is
        // relative.
        bool absolute;
    } cases[] = {{"/x", true}, {"//a", true}, {"/", true}, {"x", false}, {"", false}, {"./x", false}, {"C:x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_FALSE(IsWindows());
    EXPECT_FALSE(IsStorePackaged());
    EXPECT_EQ(ExeExtension(), "");
    EXPECT_EQ(PlatformText(), "Linux " + CpuArchName());
}

TEST(OrvoPlatform, SuiteProgramNames)
{
    struct Case
    {
        const char* exe;
        const char* name;
    } cases[] = {{"/opt/orvo/ORVOIF.EXE", "OrvoIF"},
                 {"/usr/bin/orvocapture", "OrvoCapture"},
                 {"OrvoRoddier", "OrvoRoddier"},
                 {"/x/Tool.exe", "Tool"},
                 {"", "OrvoAnalyser"},
                 {"/x/OrvoSkySim", "OrvoSkySim"}};
    for (const auto& c : cases)
        EXPECT_EQ(SuiteProgramNameOf(c.exe), c.name) << c.exe;
    // An empty argument stands for the running program.
    EXPECT_EQ(UserGuidePath(""), ProgramDir() + "Help/" + SuiteProgramName() + "-UserGuide.pdf");
    EXPECT_EQ(UserGuidePath("OrvoIF"), ProgramDir() + "Help/OrvoIF-UserGuide.pdf");
}

TEST(OrvoPlatform, VersionComesFromTheExecutable)
{
    EXPECT_EQ(ProgramVersion(), ORVO_VERSION_TEXT);
    // The temporary folder lives until the end of this statement, so it is the file that is
    // missing, not its folder.
    EXPECT_EQ(FileVersionOf(orvo::testing::TTempDir().Path() + "missing"), "");
    // The test program links this unit, so its file carries the version like every program.
    EXPECT_EQ(FileVersionOf("/proc/self/exe"), ORVO_VERSION_TEXT);
    TTempDir tmp;
    WriteTextFile(tmp / "plain", "no version here");
    EXPECT_EQ(FileVersionOf(tmp / "plain"), "");
}

TEST(OrvoPlatform, VersionOfAnElfProgramComesFromItsVersionSection)
{
    // A \x escape takes in all hex digits that follow. It ends here because "O" is none; a marker
    // text starting with a letter from A to F would be swallowed into the escape.
    const std::string marker = "\x01OrvoFileVersion=9.9.9\x01";
    // The decoy lies in the body, ahead of the section, so a search through the whole file meets
    // it first. The version returned therefore tells which way was taken.
    const std::string decoy = "\x01OrvoFileVersion=1.1.1\x01";
    const struct
    {
        const char* what;
        std::string file;
        const char* version;
    } cases[] = {
        // The section is read, not the first marker of the file.
        {"section", ElfWithVersionSection(".orvo_version", marker, decoy), "9.9.9"},
        // Older builds and damaged tables: the whole file is searched as before.
        {"no section", ElfWithVersionSection(".other", marker, decoy), "1.1.1"},
        {"cut table", ElfWithVersionSection(".orvo_version", marker, decoy, true), "1.1.1"},
        {"empty section", ElfWithVersionSection(".orvo_version", "", decoy), "1.1.1"},
        {"nothing", ElfWithVersionSection(".orvo_version", "none", "none"), ""},
    };
    TTempDir tmp;
    for (const auto& c : cases)
    {
        // The same path is rewritten for each case, so the answer has to come from the current
        // content and not from an earlier call.
        WriteTextFile(tmp / "program", c.file);
        EXPECT_EQ(FileVersionOf(tmp / "program"), c.version) << c.what;
    }
}

TEST(OrvoPlatform, FileStampAndModifiedTime)
{
    TTempDir tmp;
    const std::string f = tmp / "a.txt";
    // A missing file and a folder give the same answers, an empty stamp and time 0, so callers
    // need no separate check for either.
    EXPECT_EQ(FileStamp(f), "");
    EXPECT_EQ(FileModifiedTime(f), 0);
    EXPECT_EQ(FileStamp(tmp.Path()), "");
    EXPECT_EQ(FileModifiedTime(tmp.Path()), 0);

    WriteTextFile(f, "12345");
    SetMtime(f, 1577836800, 0); // 2020-01-01 00:00:00 UTC
    // The time is a day count from 1899-12-30: 1577836800 / 86400 = 18262 days since 1970, plus
    // 25569 days up to 1970, gives 43831.
    EXPECT_DOUBLE_EQ(FileModifiedTime(f), 43831.0);
    // 100-ns units since 1601: (1577836800 + 11644473600) * 10^7.
    EXPECT_EQ(FileStamp(f), "132223104000000000:5");

    // Rewritten with the same size within the same second: the stamp still changes.
    const std::string before = FileStamp(f);
    WriteTextFile(f, "54321");
    // 500 ns are five units of 100 ns, so the time part ends in 5 instead of 0 while the size
    // stays 5.
    SetMtime(f, 1577836800, 500);
    EXPECT_NE(FileStamp(f), before);
}

TEST(OrvoPlatform, CopyLegacyFile)
{
    TTempDir tmp;
    WriteTextFile(tmp / "old1.cfg", "one");
    WriteTextFile(tmp / "old2.cfg", "two");

    // An existing target is never overwritten.
    WriteTextFile(tmp / "have.cfg", "mine");
    // The return value names the source that was copied; an empty string means that nothing was
    // copied.
    EXPECT_EQ(CopyLegacyFile(tmp / "have.cfg", {tmp / "old1.cfg"}), "");
    EXPECT_EQ(ReadTextFile(tmp / "have.cfg"), "mine");

    // Missing and self-naming candidates are skipped; the first remaining one is copied, with
    // the target's missing folders created.
    const std::string target = tmp / "new/sub/OrvoIF.cfg";
    // Spelled differently but resolving to the target itself, so plain text comparison would not
    // recognise it.
    const std::string selfRelative = tmp / "new/sub/../sub/./OrvoIF.cfg";
    // The order of the list is the priority: the empty, the missing and the self-naming entries
    // are passed over, old2.cfg is taken and old1.cfg is not reached.
    EXPECT_EQ(CopyLegacyFile(target, {"", tmp / "missing.cfg", selfRelative, tmp / "old2.cfg", tmp / "old1.cfg"}),
              tmp / "old2.cfg");
    EXPECT_EQ(ReadTextFile(target), "two");
    EXPECT_EQ(CopyLegacyFile("", {tmp / "old1.cfg"}), "");

    // An empty settings file is taken over like any other.
    WriteTextFile(tmp / "empty.cfg", "");
    EXPECT_EQ(CopyLegacyFile(tmp / "fromEmpty.cfg", {tmp / "empty.cfg"}), tmp / "empty.cfg");
    EXPECT_EQ(ReadTextFile(tmp / "fromEmpty.cfg"), "");
}

// A copy cut short (a full disk, a kill) leaves no target, so the next call copies again; the
// copy used to stay cut and the next call saw the target and returned "".
TEST(OrvoPlatform, CopyLegacyFileCutShortIsRepairedByTheNextCall)
{
    TTempDir tmp;
    const std::string legacy(20000, 'w');
    WriteTextFile(tmp / "old.txt", legacy);
    const std::string target = tmp / "new/fftw-wisdom.txt";
    // 20000 bytes cannot be written under a limit of 2048, so the copy is bound to stop part way.
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(
                  2048, [&] { return CopyLegacyFile(target, {tmp / "old.txt"}) == tmp / "old.txt"; }),
              1);
    EXPECT_FALSE(std::filesystem::exists(target));
    platform::testing::KillWriterInLoop(
        20,
        [&]
        {
            // Needed in each round, because an existing target would make the copy return at once
            // and leave nothing to interrupt.
            std::filesystem::remove(target);
            CopyLegacyFile(target, {tmp / "old.txt"});
        },
        [&](int run)
        {
            // After a kill the target may be missing or complete, both are fine; a shorter file is
            // the failure looked for.
            if (std::filesystem::exists(target))
            {
                ASSERT_EQ(ReadTextFile(target).size(), legacy.size()) << "run " << run;
            }
        },
        100, 50);
    std::filesystem::remove(target);
    // Whatever the killed rounds left behind must not hinder a normal copy, and the folder must
    // end up holding the target and nothing else.
    EXPECT_EQ(CopyLegacyFile(target, {tmp / "old.txt"}), tmp / "old.txt");
    EXPECT_EQ(ReadTextFile(target), legacy);
    EXPECT_EQ(platform::testing::FolderEntries(tmp / "new"), std::vector<std::string>{"fftw-wisdom.txt"});
}

TEST(OrvoPlatform, LoadUtf8Lines)
{
    TTempDir tmp;
    // The old entry shows that the list is emptied even when the file cannot be read.
    std::vector<std::string> lines{"stale"};
    EXPECT_FALSE(LoadUtf8Lines(tmp / "missing", lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(LoadUtf8Lines(tmp.Path(), lines));

    // Another program holds the file open for writing.
    const std::string f = tmp / "log.txt";
    // The descriptor stays open until the lines have been read, so the load happens while a writer
    // holds the file.
    int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // CR LF, a lone LF and a lone CR each end a line, and the ending after the last line adds no
    // empty one. The two bytes C3 A9 are one UTF-8 letter and must come through unchanged.
    const std::string text = "a\r\nb\nc\rd \xC3\xA9\r\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    EXPECT_TRUE(LoadUtf8Lines(f, lines));
    close(fd);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d \xC3\xA9"}));
}

TEST(OrvoPlatform, MsSinceStartAdvances)
{
    const double a = MsSinceStart();
    usleep(2000);
    // The sleep lasts at least 2 ms; the bound of 1.9 leaves room for small differences between
    // the clocks.
    EXPECT_GE(MsSinceStart() - a, 1.9);
    EXPECT_GT(PerfFrequency(), 0);
}

TEST(OrvoPlatform, CurlIsTakenFromTheSearchPath)
{
    TTempDir tmp;
    WriteTextFile(tmp / "curl", "#!/bin/sh\n");
    // The script is not run here; it just has to be found as an executable file on the search
    // path.
    chmod((tmp / "curl").c_str(), 0755);
    {
        TScopedEnv path("PATH", tmp.Path().c_str());
        EXPECT_EQ(CurlExePath(), tmp / "curl");
    }
    // This folder was not created, so the search finds nothing and the bare name is returned.
    TScopedEnv path("PATH", (tmp / "empty").c_str());
    EXPECT_EQ(CurlExePath(), "curl");
}
