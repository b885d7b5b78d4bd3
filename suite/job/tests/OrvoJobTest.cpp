// The job accessors the suite services rely on: image paths relative to the source folder,
// extras found without case, set sections.

#include "suite/job/OrvoJob.h"

#include "testing/OrvoTesting.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

// The first AddImage call also fixes the source folder, so the order of the calls matters: lights/
// becomes the base against which the two later images are stored.
TEST(OrvoJob, ImagePathsRelativeToTheSourceFolder)
{
    orvo::testing::TTempDir dir;
    std::filesystem::create_directories(dir / "lights/sub");
    std::filesystem::create_directories(dir / "other");
    std::ofstream(dir / "lights/a.fits") << "12345";
    std::ofstream(dir / "other/b.fits") << "x";

    TOrvoJob job;
    EXPECT_EQ(job.AddImage(dir / "lights/a.fits", {"Side=intra"}), 0);
    EXPECT_EQ(job.SourceDir, dir / "lights/");
    EXPECT_EQ(job.Images[0].File, "a.fits");
    EXPECT_EQ(job.Images[0].Size, 5);
    EXPECT_GT(job.Images[0].TimeUtc, 40000.0);
    EXPECT_EQ(job.Images[0].Use, TOrvoImageUse::oiuUsed);
    EXPECT_FALSE(job.Images[0].Quality.Valid);
    // The path is normalised before it is made relative, so lights/sub/../sub/c.fits is stored as
    // sub/c.fits. The file was never written, yet it still gets the next index.
    EXPECT_EQ(job.AddImage(dir / "lights/sub/../sub/c.fits", {}), 1);
    EXPECT_EQ(job.Images[1].File, "sub/c.fits");
    EXPECT_EQ(job.Images[1].Size, -1) << "a missing file";
    EXPECT_EQ(job.Images[1].TimeUtc, 0.0);
    EXPECT_EQ(job.AddImage(dir / "other/b.fits", {}), 2);
    // A file outside lights/ keeps its full path instead of a name that climbs out with "..".
    EXPECT_EQ(job.Images[2].File, dir / "other/b.fits");

    EXPECT_EQ(job.ImageFullPath(0), dir / "lights/a.fits");
    EXPECT_EQ(job.ImageFullPath(1), dir / "lights/sub/c.fits");
    EXPECT_EQ(job.ImageFullPath(2), dir / "other/b.fits");
    job.Images[0].File = "x/../a.fits";
    EXPECT_EQ(job.ImageFullPath(0), dir / "lights/a.fits") << "expanded";
    // With no source folder the stored name stands alone, and it is still normalised.
    job.SourceDir.clear();
    job.Images[0].File = "/abs/./y.fits";
    EXPECT_EQ(job.ImageFullPath(0), "/abs/y.fits");
}

TEST(OrvoJob, ExtrasTable)
{
    TOrvoJob job;
    job.Images.resize(1);
    // The entries cover the awkward forms: an empty key, one key in two spellings, a key without
    // "=" and a key with an empty value.
    job.Images[0].Extras = {"=odd", "CamId=cam1", "camid=second", "PairId", "Side=intra", "McSeq="};
    struct
    {
        const char* Key;
        const char* Value;
    } reads[] = {{"camid", "cam1"}, {"CAMID", "cam1"}, {"side", "intra"}, {"", ""},
                 {"PairId", ""},    {"mcseq", ""},     {"Cam", ""}};
    // The first match wins, so camid gives cam1 and not second. Keys must match whole: Cam does
    // not find CamId, and the empty key does not find "=odd".
    for (const auto& r : reads)
        EXPECT_EQ(job.GetImageExtra(0, r.Key), r.Value) << r.Key;

    job.SetImageExtra(0, "CAMID", "cam9"); // the first entry with the key, in the new spelling
    EXPECT_EQ(job.Images[0].Extras[1], "CAMID=cam9");
    EXPECT_EQ(job.Images[0].Extras[2], "camid=second");
    job.SetImageExtra(0, "side", ""); // an empty value removes
    EXPECT_EQ(job.GetImageExtra(0, "Side"), "");
    EXPECT_EQ(job.Images[0].Extras.size(), 5u);
    job.SetImageExtra(0, "Filter", "Ha");
    EXPECT_EQ(job.Images[0].Extras.back(), "Filter=Ha");
    // Removing a key that is absent adds no empty entry, so the count stays at 6.
    job.SetImageExtra(0, "Missing", "");
    EXPECT_EQ(job.Images[0].Extras.size(), 6u);
}

TEST(OrvoJob, SetSectionsWithoutCase)
{
    TOrvoJob job;
    // The first request creates the section and returns a reference to it, so the value added
    // through that reference must show up when the section is fetched as SET.
    TOrvoSetSection& set = job.SetSection("Set");
    EXPECT_TRUE(set.Values.empty());
    set.Values.emplace_back("Method", "multiframe");
    EXPECT_EQ(job.SetSection("SET").Values.size(), 1u);
    job.SetSection("Mask");
    EXPECT_EQ(job.SetSections.size(), 2u);
    EXPECT_EQ(job.SetSections[1].Name, "Mask");
}

} // namespace
} // namespace suite
