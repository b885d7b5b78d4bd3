// File-name routines and the few that touch the file system (in a temporary folder).

#include "platform/classlib/Paths.h"

#include "testing/OrvoTesting.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace platform
{
namespace
{

// Every row obeys one rule: path plus fileName gives back the whole name. A change that moves the
// split point must keep both halves in step.
TEST(Paths, NameParts)
{
    struct Case
    {
        const char* name;
        const char* fileName;
        const char* path;
        const char* dir;
        const char* ext;
    };
    // The dir column drops the slash that ends the path, except where that slash is the root or
    // follows another slash, so "/c" gives "/" and "a//b" keeps "a//". A dot in a folder name is
    // no extension: "/a.d/c" has none.
    const Case cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b/", "/a/b", ".txt"},
        {"c.tar.gz", "c.tar.gz", "", "", ".gz"},
        {"/a.d/c", "c", "/a.d/", "/a.d", ""},
        {"/a/b/", "", "/a/b/", "/a/b", ""},
        {"/c", "c", "/", "/", ""},
        {"/", "", "/", "/", ""},
        {"a//b", "b", "a//", "a//", ""},
        {".bashrc", ".bashrc", "", "", ""}, // a leading dot does not start an extension
        {"/x/.hidden.txt", ".hidden.txt", "/x/", "/x", ".txt"},
        {"dir/name.", "name.", "dir/", "dir", "."},
        {"a\\b.c", "a\\b.c", "", "", ".c"}, // "\" is an ordinary character of Linux names
        {"", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ExtractFileName(c.name), c.fileName) << c.name;
        EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(ExtractFileDir(c.name), c.dir) << c.name;
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    }
}

TEST(Paths, ChangeFileExt)
{
    struct Case
    {
        const char* name;
        const char* ext;
        const char* result;
    };
    // Just the last extension is replaced, so "a.tar.gz" becomes "a.tar.zip", and a name without
    // one gets it appended. The new text may hold several dots: "result.ini" loses ".ini" and
    // gains ".ini.tmp".
    const Case cases[] = {
        {"/x/image.fits", ".wft", "/x/image.wft"},
        {"/x/image", ".wft", "/x/image.wft"},
        {"/x.dir/image", ".wft", "/x.dir/image.wft"},
        {"a.tar.gz", ".zip", "a.tar.zip"},
        {"a.txt", "", "a"},
        {"result.ini", ".ini.tmp", "result.ini.tmp"},
        {"", ".a", ".a"},
        {"/x/.hidden", ".wft", "/x/.hidden.wft"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChangeFileExt(c.name, c.ext), c.result) << c.name << " " << c.ext;
}

TEST(Paths, TrailingDelimiter)
{
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    // An empty folder name turns into the root, not the current folder.
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a"), "/a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a/"); // one delimiter only
}

TEST(Paths, ExpandFileNameResolvesTextually)
{
    // Relative rows depend on where the test is run, so their expected values are built from the
    // current folder.
    const std::string cwd = std::filesystem::current_path().string();
    const std::string parent = std::filesystem::current_path().parent_path().string();
    struct Case
    {
        std::string name;
        std::string full;
    };
    // The folders named here need not exist: ".." just removes the part before it, so "/a/b/../c"
    // loses "b", and at the root it has nothing to remove. Runs of slashes shrink to one, but a
    // slash at the end stays.
    const Case cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c", "/a/b/c"},
        {"/a/b/", "/a/b/"},
        {"//a///b", "/a/b"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/", "/"},
        {"x.ini", cwd + "/x.ini"},
        {"sub/", cwd + "/sub/"},
        {"./sub/../y", cwd + "/y"},
        {"../z", parent == "/" ? "/z" : parent + "/z"},
        {"", cwd + "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandFileName(c.name), c.full) << c.name;
}

class PathsOnDisk : public ::testing::Test
{
protected:
    // Must stay declared before root_, whose initialiser reads it; members are initialised in
    // order of declaration.
    orvo::testing::TTempDir scratch_;
    std::string root_ = scratch_.Folder().string();
};

TEST_F(PathsOnDisk, ExistsForceAndDelete)
{
    const std::string file = root_ + "/f.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the checks below.
    std::ofstream(file) << "x";
    const std::string deep = root_ + "/a/b/c";

    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_TRUE(DirectoryExists(root_));
    EXPECT_TRUE(DirectoryExists(root_ + "/"));
    EXPECT_FALSE(FileExists(root_));
    EXPECT_FALSE(FileExists(root_ + "/missing"));
    EXPECT_FALSE(FileExists(""));

    // Neither a, b nor c exists yet, so one call has to create all three levels, here with a slash
    // at the end.
    EXPECT_TRUE(ForceDirectories(deep + "/"));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));           // already there
    EXPECT_FALSE(ForceDirectories(file + "/sub")); // a file is in the way
    EXPECT_FALSE(ForceDirectories(""));

    std::filesystem::create_symlink(file, root_ + "/link");
    // A link to a regular file counts as a file.
    EXPECT_TRUE(FileExists(root_ + "/link"));

    EXPECT_FALSE(DeleteFile(deep)); // folders are not files
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    // Deleting a file that is already gone reports false and does not throw.
    EXPECT_FALSE(DeleteFile(file));
}

} // namespace
} // namespace platform
