// The folder watch on a scratch tree that the test writes step by step: what is reported, when,
// in which order, how deep, and what happens when the folder goes away.

#include "suite/controller/OrvoWatch.h"

#include "testing/OrvoTesting.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Missing parent folders are created on the way, and the byte count is the file size the watch
// will see.
void Write(const std::string& path, size_t bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteTextFile(path, std::string(bytes, 'x'));
}

// The list starts with a leftover entry, so a Poll that appended instead of replacing the content
// would fail every comparison. The returned count must match the list even when nothing is ready.
std::vector<std::string> PollOnce(TOrvoFolderWatch& watch)
{
    std::vector<std::string> ready = {"stale"};
    const int32_t n = watch.Poll(ready);
    EXPECT_EQ(size_t(n), ready.size());
    return ready;
}

using Names = std::vector<std::string>;

TEST(OrvoWatch, NewFilesAreReportedOnceTheirSizeStands)
{
    TTempDir dir;
    const std::string root = dir / "cap/";
    Write(root + "old.fits", 100);
    TOrvoFolderWatch watch;
    EXPECT_FALSE(watch.Active);
    // The trailing "/." must be normalised away: Folder is expected to be the plain path ending in
    // one slash, which the reported names then start with.
    ASSERT_TRUE(watch.Start(dir / "cap/."));
    EXPECT_TRUE(watch.Active);
    EXPECT_EQ(watch.Folder, root);
    EXPECT_EQ(watch.MaxDepth, 3);

    // This file was there at the start, so even its growth from 100 to 5000 bytes must not make it
    // count as new.
    Write(root + "old.fits", 5000);
    Write(root + "new.fits", 1000);
    Write(root + "grow.png", 10);
    Write(root + "empty.fits", 0);
    EXPECT_EQ(PollOnce(watch), Names{}) << "first sight only";
    // The size differs from the 10 bytes seen before, so grow.png waits one more poll, while
    // new.fits stands at 1000 twice and is reported. The next poll finds 20 again and reports
    // grow.png.
    Write(root + "grow.png", 20);
    EXPECT_EQ(PollOnce(watch), Names{root + "new.fits"});
    EXPECT_EQ(PollOnce(watch), Names{root + "grow.png"});
    EXPECT_EQ(PollOnce(watch), Names{});
    Write(root + "new.fits", 3000);
    EXPECT_EQ(PollOnce(watch), Names{}) << "reported once, present at start never";
    EXPECT_EQ(PollOnce(watch), Names{});
    EXPECT_EQ(watch.Pending.count(root + "empty.fits"), 1u) << "an empty file waits";

    // Deleted and written again: not reported again.
    std::filesystem::remove(root + "new.fits");
    // This poll runs while the file is gone, giving the watch the chance to notice the deletion;
    // the path must still count as reported afterwards.
    PollOnce(watch);
    Write(root + "new.fits", 10);
    PollOnce(watch);
    EXPECT_EQ(PollOnce(watch), Names{});
}

TEST(OrvoWatch, DepthExtensionsAndCase)
{
    TTempDir dir;
    const std::string root = dir.Path();
    TOrvoFolderWatch watch;
    ASSERT_TRUE(watch.Start(root));
    // The folder itself is depth 0, so a/b/c is depth 3 and still searched, while d below it lies
    // beyond MaxDepth.
    Write(root + "a/b/c/depth3.fits", 1);
    Write(root + "a/b/c/d/depth4.fits", 1);
    const char* watched[] = {"x.fits", "x.FIT", "x.Fts", "x.png", "x.tif", "x.TIFF", "x.jpg", "x.jpeg", "x.bmp"};
    for (const char* n : watched)
        Write(root + n, 1);
    // Only the last extension counts, so "x.fits.tmp" is left out, and "fits" without a dot has
    // none.
    for (const char* n : {"x.xisf", "x.cr2", "x.fits.tmp", "fits", "x.txt"})
        Write(root + n, 1);
    Write(root + "A.fits", 1);
    Write(root + "a.fits", 1);
    // A folder is not reported even when its name ends in a watched extension.
    std::filesystem::create_directories(root + "folder.fits");
    PollOnce(watch);
    const Names ready = PollOnce(watch);
    Names expected = {root + "A.fits", root + "a.fits", root + "a/b/c/depth3.fits"};
    for (const char* n : watched)
        expected.push_back(root + n);
    Names sorted = ready;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(watch.Known.count(root + "A.fits") + watch.Known.count(root + "a.fits"), 2u) << "two files";
}

TEST(OrvoWatch, NaturalOrder)
{
    struct Row
    {
        Names files, order;
    };
    // Digit runs compare by value, so 9 comes before 010 and 0011, and letters compare without
    // case. Names still equal are settled by exact comparison: "x_001" precedes "x_01" because '0'
    // is below '1' at the third digit position, but "z_0.fits" precedes "z_00.fits" because '.' is
    // below '0'.
    const Row rows[] = {
        {{"frame_2.fits", "frame_10.fits", "frame_1.fits"}, {"frame_1.fits", "frame_2.fits", "frame_10.fits"}},
        {{"f_010.fits", "f_9.fits", "f_0011.fits"}, {"f_9.fits", "f_010.fits", "f_0011.fits"}},
        {{"b.fits", "A.fits", "a.fits", "C.fits"}, {"A.fits", "a.fits", "b.fits", "C.fits"}},
        {{"x_01.fits", "x_1.fits", "x_001.fits"}, {"x_001.fits", "x_01.fits", "x_1.fits"}},
        {{"img2b.png", "img2.png", "img10.png"}, {"img2.png", "img2b.png", "img10.png"}},
        {{"z_0.fits", "z_00.fits", "z_.fits"}, {"z_.fits", "z_0.fits", "z_00.fits"}},
    };
    for (const Row& r : rows)
    {
        TTempDir dir;
        TOrvoFolderWatch watch;
        ASSERT_TRUE(watch.Start(dir.Path()));
        // The files are written after Start, otherwise they would count as already present and
        // never be reported.
        for (const auto& f : r.files)
            Write(dir / f, 1);
        PollOnce(watch);
        Names expected;
        for (const auto& f : r.order)
            expected.push_back(dir / f);
        EXPECT_EQ(PollOnce(watch), expected) << r.files[0];
    }
    EXPECT_EQ(TOrvoFolderWatch::NaturalCompare("a", "a"), 0);
    EXPECT_LT(TOrvoFolderWatch::NaturalCompare("a", "ab"), 0);
    EXPECT_GT(TOrvoFolderWatch::NaturalCompare("a10", "a9"), 0);
    EXPECT_LT(TOrvoFolderWatch::NaturalCompare("A", "a"), 0) << "exact comparison decides a tie";
}

TEST(OrvoWatch, MissingOrRemovedFolder)
{
    TTempDir dir;
    TOrvoFolderWatch watch;
    EXPECT_FALSE(watch.Start(dir / "missing"));
    EXPECT_FALSE(watch.Active);
    // Polling after a failed Start is allowed and yields an empty list.
    EXPECT_EQ(PollOnce(watch), Names{});
    EXPECT_FALSE(watch.Start(""));
    WriteTextFile(dir / "plain", "x");
    EXPECT_FALSE(watch.Start(dir / "plain"));

    Write(dir / "cap/a.fits", 1);
    ASSERT_TRUE(watch.Start(dir / "cap"));
    Write(dir / "cap/b.fits", 1);
    // b.fits is seen here once but vanishes with its folder before a second look, so it is never
    // reported. Losing the folder does not end the watch.
    PollOnce(watch);
    std::filesystem::remove_all(dir / "cap");
    EXPECT_EQ(PollOnce(watch), Names{});
    EXPECT_TRUE(watch.Active);
    WriteTextFile(dir / "cap", "now a file");
    EXPECT_EQ(PollOnce(watch), Names{});
    EXPECT_TRUE(watch.Active);
    // The plain file has to go first, because create_directories cannot make a folder where a file
    // stands.
    std::filesystem::remove(dir / "cap");
    Write(dir / "cap/c.fits", 1);
    PollOnce(watch);
    EXPECT_EQ(PollOnce(watch), Names{dir / "cap/c.fits"}) << "the folder came back";

    // A link loop inside the tree ends at the depth limit.
    std::filesystem::create_directory_symlink(dir / "cap", dir / "cap/loop");
    // c.fits was reported under its direct path, yet it counts as new under loop/, since files are
    // known by path and not by identity.
    Write(dir / "cap/d.fits", 1);
    PollOnce(watch);
    const Names ready = PollOnce(watch);
    // d.fits itself, then c.fits and d.fits again under loop/, loop/loop/ and loop/loop/loop/.
    EXPECT_EQ(ready.size(), 7u);
    // "d.fits" sorts before "loop/", so the direct path comes first. at() throws on an empty list,
    // which matters because the size check above does not stop the test.
    EXPECT_EQ(ready.at(0), dir / "cap/d.fits");

    watch.Reset();
    EXPECT_FALSE(watch.Active);
    EXPECT_EQ(watch.Folder, "");
    EXPECT_TRUE(watch.Known.empty());
}

} // namespace
} // namespace suite
