/*
 * Exercises the file, environment and library-loading functions on real files, with real
 * permissions, locks and signals. Each test that touches files works in a temporary folder of its
 * own, so the order of tests does not matter. The tests of durable writing mostly prepare a
 * target, replace it under some difficulty, and then check the content and the folder's listing,
 * because a left-over temporary shows only in the listing. Process-wide settings, such as the
 * umask and environment variables, are changed just for the span that needs them.
 */
#include "platform/os/Files.h"

#include "platform/os/DynLib.h"
#include "platform/os/System.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

TEST(Files, MoveFileReplaceReplacesOrLeavesTheSource)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteWholeFile(tmp / "a", "new"));
    ASSERT_TRUE(WriteWholeFile(tmp / "b", "old"));
    EXPECT_TRUE(MoveFileReplace(tmp / "a", tmp / "b"));
    std::string content;
    ASSERT_TRUE(ReadWholeFile(tmp / "b", content));
    EXPECT_EQ(content, "new");
    EXPECT_FALSE(QueryFileInfo(tmp / "a").exists);

    // Target is a non-empty folder: the move fails and the source stays.
    std::filesystem::create_directories(tmp / "dir/inner");
    ASSERT_TRUE(WriteWholeFile(tmp / "c", "keep"));
    EXPECT_FALSE(MoveFileReplace(tmp / "c", tmp / "dir"));
    EXPECT_TRUE(QueryFileInfo(tmp / "c").exists);
    // The destination exists and was replaced without trouble above, so this failure can only come
    // from the missing source.
    EXPECT_FALSE(MoveFileReplace(tmp / "missing", tmp / "b"));
}

TEST(Files, FileInfoKeepsNanoseconds)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteWholeFile(tmp / "f", "12345"));
    // The first entry is the access time and the second the modification time; QueryFileInfo is
    // checked against the second. The nine-digit fraction would not survive a detour through
    // microseconds or a coarser unit.
    timespec times[2] = {{1000, 123456789}, {1000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tmp / "f").c_str(), times, 0), 0);
    const auto info = QueryFileInfo(tmp / "f");
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.mtimeSeconds, 1000);
    EXPECT_EQ(info.mtimeNanoseconds, 123456789);
    EXPECT_TRUE(QueryFileInfo(tmp.Path()).isDirectory);
    EXPECT_FALSE(QueryFileInfo("").exists);
}

TEST(Files, CreateUniqueFileMakesAnOrdinaryNewFile)
{
    TTempDir tmp;
    // With this mask an ordinary new file gets 0666 & ~027 = 0640, the mode expected below. The
    // mask belongs to the whole process, so it is put back before the first ASSERT, which could
    // leave the test early; for the same reason the result of stat is stored and asserted later.
    const mode_t previous = umask(027);
    const std::string a = CreateUniqueFile(tmp / "out.pdf.XXXXXX");
    const std::string b = CreateUniqueFile(tmp / "out.pdf.XXXXXX");
    struct stat st
    {
    };
    const bool statOk = stat(a.c_str(), &st) == 0;
    umask(previous);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // rfind with position 0 can match only at the start, so this is a prefix test: the pattern's
    // fixed part must be kept and only the X's replaced.
    EXPECT_EQ(a.rfind(tmp / "out.pdf.", 0), 0u) << a;
    ASSERT_TRUE(statOk);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // not mkstemp's owner-only mode
    EXPECT_EQ(QueryFileInfo(a).size, 0);

    // The errno of a failure tells why.
    errno = 0;
    EXPECT_EQ(CreateUniqueFile(tmp / "missing/out.XXXXXX"), "");
    EXPECT_EQ(errno, ENOENT);
    // Cleared again so that the ENOENT of the call before cannot be mistaken for this call's own
    // result.
    errno = 0;
    EXPECT_EQ(CreateUniqueFile(tmp / "no-pattern"), "");
    EXPECT_EQ(errno, EINVAL);
}

TEST(System, SearchPathAndEnvironment)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteWholeFile(tmp / "tool", "#!/bin/sh\n"));
    ASSERT_TRUE(WriteWholeFile(tmp / "data", "x"));
    chmod((tmp / "tool").c_str(), 0755);
    // The first folder does not exist, so the search has to go on past a failed candidate to the
    // second entry. That entry ends in a slash, and FindOnSearchPath adds none of its own then,
    // which is why the expected path is a plain concatenation.
    TScopedEnv path("PATH", (tmp.Path() + "nowhere:" + tmp.Path()).c_str());
    EXPECT_EQ(FindOnSearchPath("tool"), tmp.Path() + "tool");
    EXPECT_EQ(FindOnSearchPath("data"), ""); // not executable
    EXPECT_EQ(FindOnSearchPath("absent"), "");
    TScopedEnv set("ORVO_TEST_VALUE", "v");
    EXPECT_EQ(GetEnv("ORVO_TEST_VALUE").value_or(""), "v");
    // A null value removes the variable, as the next check shows. The guards are destroyed in
    // reverse order, so this one ends before `set` does.
    TScopedEnv unset("ORVO_TEST_VALUE", nullptr);
    EXPECT_FALSE(GetEnv("ORVO_TEST_VALUE").has_value());
    EXPECT_FALSE(ExecutablePath().empty());
}

TEST(DynLib, MissingLibraryAndSymbolSayWhat)
{
    TDynLib lib;
    EXPECT_FALSE(lib.Load("liborvo_does_not_exist.so"));
    EXPECT_NE(lib.Error().find("liborvo_does_not_exist.so"), std::string::npos);
    ASSERT_TRUE(lib.Load("libm.so.6"));
    // The pointer's type is the only statement of the symbol's signature: a lookup by name cannot
    // check it, so it must match the C declaration of cos.
    double (*cosFn)(double) = nullptr;
    EXPECT_TRUE(lib.Bind("cos", cosFn));
    EXPECT_DOUBLE_EQ(cosFn(0.0), 1.0);
    EXPECT_FALSE(lib.Bind("no_such_symbol_here", cosFn));
    EXPECT_NE(lib.Error().find("no_such_symbol_here"), std::string::npos);
}

using platform::testing::FolderEntries;
using platform::testing::KillWriterInLoop;
using platform::testing::RunWithFileSizeLimit;

TEST(DurableFile, FullDiskLeavesTheOldFileAndNoTemporary)
{
    TTempDir tmp;
    const std::string target = tmp / "settings.ini";
    const std::string old(9719, 'o');
    ASSERT_TRUE(ReplaceFileContents(target, old));
    const std::string bigger(20000, 'n');
    // The 20000 new bytes cannot fit under the 2048-byte limit, so the write must fail part way.
    // The old content, at 9719 bytes, is above the limit too, so a target cut at 2048 bytes could
    // not pass for the old one.
    EXPECT_EQ(RunWithFileSizeLimit(2048, [&] { return ReplaceFileContents(target, bigger); }), 1);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(target, content));
    EXPECT_EQ(content, old);
    EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"settings.ini"});

    std::string error;
    EXPECT_FALSE(ReplaceFileContents(tmp / "no/such/folder/x", "1", &error));
    EXPECT_NE(error.find("cannot write " + tmp / "no/such/folder/x"), std::string::npos) << error;
}

TEST(DurableFile, KilledWriterLeavesOldOrNewNeverBetween)
{
    TTempDir tmp;
    const std::string target = tmp / "master.dat";
    const std::string oldData(1 << 20, 'a');
    const std::string newData(1 << 20, 'b');
    ASSERT_TRUE(ReplaceFileContents(target, oldData));
    // The writer sends 1 MiB in 256 blocks of 4096 bytes, which gives a kill many places to land
    // before Commit. A run that gets through leaves the new data as the starting point of the
    // next, so the check accepts either content after each run.
    KillWriterInLoop(
        40,
        [&]
        {
            TDurableFile file(target);
            for (size_t at = 0; at < newData.size(); at += 4096)
                file.Write(newData.data() + at, 4096);
            file.Commit();
        },
        [&](int run)
        {
            std::string content;
            // A failing ASSERT in here returns from this lambda only, not from the test.
            ASSERT_TRUE(ReadWholeFile(target, content));
            // The two contents differ in every byte, so any mixture or shortened file fails both
            // comparisons. Comparing inside ASSERT_TRUE keeps a failure message to the run and the
            // size instead of printing megabytes of text.
            ASSERT_TRUE(content == oldData || content == newData)
                << "run " << run << ": " << content.size() << " bytes";
        });
    // Unnamed temporaries vanish with the killed writer; a linked one caught between its link
    // and its rename goes with the next write.
    ASSERT_TRUE(ReplaceFileContents(target, oldData));
    EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"master.dat"});
}

TEST(DurableFile, NextWriteRemovesStaleTemporariesButNotLiveOnes)
{
    TTempDir tmp;
    const std::string target = tmp / "x.pdf";
    WriteWholeFile(tmp / "x.pdf.abcd1234.tmp", "stale");
    WriteWholeFile(tmp / "x.pdf.live0000.tmp", "being written");
    WriteWholeFile(tmp / "x.pdf.notours.tmp", "other name"); // not a temporary name of ours
    WriteWholeFile(tmp / "y.pdf.abcd1234.tmp", "another target's");
    const int live = open((tmp / "x.pdf.live0000.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    // The lock is what marks this temporary as still being written. flock locks belong to the open
    // file description, so even another open of the file in this same process meets the conflict.
    // The descriptor must therefore stay open until the replacement is done. A read-only
    // descriptor is enough for an exclusive flock.
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    ASSERT_TRUE(ReplaceFileContents(target, "pdf"));
    close(live);
    // Of the four files prepared, only x.pdf.abcd1234.tmp is gone: it had the right target, the
    // right form of name and no lock. Each survivor fails exactly one of these conditions.
    EXPECT_EQ(FolderEntries(tmp.Path()),
              (std::vector<std::string>{"x.pdf", "x.pdf.live0000.tmp", "x.pdf.notours.tmp", "y.pdf.abcd1234.tmp"}));
}

TEST(DurableFile, KeepsTheModeOfTheFileItReplaces)
{
    TTempDir tmp;
    const std::string target = tmp / "private";
    ASSERT_TRUE(WriteWholeFile(target, "x"));
    // Under the common umask 022 a new file would get 0644, so 0600 afterwards shows that the mode
    // was carried over from the old file.
    chmod(target.c_str(), 0600);
    ASSERT_TRUE(ReplaceFileContents(target, "y"));
    struct stat st
    {
    };
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TDurableFile abandoned(target);
    abandoned.Write("z");
    // Not committed: the destructor discards it.
}

// A target that is a symbolic link (relative, absolute, a chain, one whose file does not exist
// yet) keeps the link: the file at the end of the chain gets the content. A chain that loops
// fails with its reason and changes nothing.
TEST(Files, DurableWriteThroughALinkReplacesTheFileItPointsTo)
{
    namespace fs = std::filesystem;
    TTempDir tmp;
    fs::create_directories(tmp / "sets");
    // All cases share one folder, so each uses names of its own, and the listing of "sets" after
    // the loop covers them together. The first link of a case is the one written through; "chain"
    // goes from c.set to c2.set and on to sets/c.set.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link name -> where it points
        const char* file;                                        // the file at the end
        bool existing;
    } cases[] = {
        {"relative", {{"a.set", "sets/a.set"}}, "sets/a.set", true},
        {"absolute", {{"b.set", tmp / "sets/b.set"}}, "sets/b.set", true},
        {"chain", {{"c.set", "c2.set"}, {"c2.set", "sets/c.set"}}, "sets/c.set", true},
        {"to a new file", {{"d.set", "sets/d.set"}}, "sets/d.set", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.existing)
        {
            ASSERT_TRUE(WriteWholeFile(tmp / c.file, "old"));
        }
        // symlink stores its first argument as plain text without looking it up, so c.set can be
        // made before c2.set exists, and d.set can point to a file that is still to come. A
        // relative text is resolved from the folder of the link.
        for (const auto& [link, to] : c.links)
            ASSERT_EQ(symlink(to.c_str(), (tmp / link).c_str()), 0);
        std::string error;
        ASSERT_TRUE(ReplaceFileContents(tmp / c.links.front().first, "new", &error)) << error;
        // Renaming the new file onto the link's own name would turn the link into a regular file
        // and leave the old content in "sets"; this check and the reading below catch both halves
        // of that.
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(tmp / link.first));
        std::string content;
        ASSERT_TRUE(ReadWholeFile(tmp / c.file, content));
        EXPECT_EQ(content, "new");
    }
    // Also shows that no temporary stays beside the real files, where a write that follows the
    // links may have put one.
    EXPECT_EQ(platform::testing::FolderEntries(tmp / "sets"),
              (std::vector<std::string>{"a.set", "b.set", "c.set", "d.set"}));

    // loop1 leads to loop2 and back, so resolving either never reaches a file and the system
    // reports ELOOP. The message must name the path as the caller gave it, not a link further
    // along.
    ASSERT_EQ(symlink("loop2", (tmp / "loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (tmp / "loop2").c_str()), 0);
    std::string error;
    EXPECT_FALSE(ReplaceFileContents(tmp / "loop1", "new", &error));
    EXPECT_EQ(error, "cannot write " + (tmp / "loop1") + ": " + std::strerror(ELOOP));
    EXPECT_TRUE(fs::is_symlink(tmp / "loop1"));
    EXPECT_TRUE(fs::is_symlink(tmp / "loop2"));
}
