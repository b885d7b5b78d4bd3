// Job stacks on a temporary job tree of rendered star frames written as FITS files: grouping by
// extras, loading with channel and calibration, alignment choices, the stack files and their
// cards as astropy reads them, and adding the stack back to the job.

#include "suite/job/OrvoJobStack.h"

#include "platform/classlib/Exception.h"
#include "services/OrvoFrameQuality.h"
#include "services/OrvoRegister.h"
#include "services/tests/StarFieldFixtures.h"
#include "services/tests/SuiteTestTools.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace suite
{
namespace
{

using framework::TDoubleMatrix;

// A job whose images share one star list, so frames differ by shift, seed, size and number of
// stars. The temporary folder lives as long as this object, and paths taken from it are of no use
// afterwards.
struct TJobTree
{
    orvo::testing::TTempDir Dir;
    TOrvoJob Job;
    std::vector<testing::TStarParams> Stars;

    TJobTree()
    {
        std::filesystem::create_directories(Dir / "job");
        std::filesystem::create_directories(Dir / "lights");
        // The trailing slash matters, as the tests append names such as "stack" directly to
        // Folder.
        Job.Folder = Dir / "job/";
    }

    // A frame of the star field moved by (dx, dy), written as FITS with a 30 s exposure.
    int32_t AddFrame(const std::string& name, double dx, double dy, uint64_t seed, std::vector<std::string> extras = {},
                     int32_t stars = 40, int32_t w = 320, int32_t h = 240)
    {
        testing::TFieldParams f;
        f.Width = w;
        f.Height = h;
        f.Seed = seed;
        // The list is drawn once, from the size and seed of the first frame, and then reused.
        // Later frames therefore show the same stars, which alignment needs, while their own seed
        // still goes to the renderer.
        if (Stars.empty())
            Stars = testing::RandomStars(f, 60, 1.8, 25, 22, 4);
        std::vector<testing::TStarParams> moved;
        // Frames take stars from the front of the list, so two frames of seven stars share the
        // same seven. A count of 0 gives a frame without stars.
        for (int32_t i = 0; i < stars && i < int32_t(Stars.size()); ++i)
        {
            auto s = Stars[size_t(i)];
            s.X += dx;
            s.Y += dy;
            s.Flux *= 3; // bright: peaks far above 30 ADU
            moved.push_back(s);
        }
        const std::string file = Dir / ("lights/" + name);
        // The file has to exist before AddImage, which records its size and time. The index
        // returned is the image's place in the job.
        SaveFloatFits(file, testing::RenderField(f, moved), {"EXPTIME =                 30.0"});
        return Job.AddImage(file, extras);
    }
};

TEST(OrvoJobStack, GroupsByExtrasWithoutCase)
{
    TOrvoJob job;
    for (const auto& extras : std::vector<std::vector<std::string>>{{"Side=intra", "Filter=R"},
                                                                    {"Filter=R", "Side=intra"},
                                                                    {"Side=extra"},
                                                                    {"side=INTRA", "filter=r"},
                                                                    {"Side=intra", "Filter=R"},
                                                                    {}})
    {
        TOrvoJobImage img;
        img.Extras = extras;
        job.Images.push_back(img);
    }
    // The rejected image has the same extras as the first, yet it must be absent from every group.
    // The reference mark on image 2 keeps it in.
    job.Images[4].Use = TOrvoImageUse::oiuRejectedManual;
    job.Images[2].Use = TOrvoImageUse::oiuReference;
    TOrvoIndexLists groups;
    JobStackGroups(groups, job);
    // Neither the order nor the case of extras separates images, so 0, 1 and 3 belong together.
    // Groups follow their first member, and the image without extras forms one of its own.
    EXPECT_EQ(groups, (TOrvoIndexLists{{0, 1, 3}, {2}, {5}}));
    std::string key;
    JobImageExtras(key, job, 0);
    // The key that makes this work is put in lower case and sorted, with a line break after each
    // entry.
    EXPECT_EQ(key, "filter=r\nside=intra\n");
}

TEST(OrvoJobStack, LoadJobImageWithChannelAndCalibration)
{
    TJobTree t;
    const int32_t i = t.AddFrame("a.fits", 0, 0, 1);
    TDoubleMatrix img;
    double exposure = 0;
    std::string error;
    // The frame has a single plane, so each choice must load, and the unknown name "sepia" is no
    // error either.
    for (const char* channel : {"auto", "luminance", "RED", "green", "blue", "sepia"})
    {
        t.Job.Profile.Channel = channel;
        ASSERT_TRUE(LoadJobImage(t.Job, i, img, exposure, error, true)) << channel << ": " << error;
        EXPECT_EQ(img.Width(), 320);
        EXPECT_EQ(exposure, 30.0);
    }
    // The matrix img is filled again by the loads below, so the uncalibrated values need a copy of
    // their own.
    const TDoubleMatrix plain = img.Clone();

    // A dark of the same exposure with one warm pixel: that pixel loses 100 more than the rest.
    TDoubleMatrix dark(240, 320, 40.0);
    dark[100][100] = 140;
    SaveFloatFits(t.Dir / "dark.fits", dark, {"EXPTIME =                 30.0"});
    t.Job.CalibMasters[0] = t.Dir / "dark.fits";
    ASSERT_TRUE(LoadJobImage(t.Job, i, img, exposure, error, true)) << error;
    // The warm pixel is 140 in the dark and its neighbour 40. Taking the difference of the two
    // losses cancels any constant added to the whole frame and leaves 140 - 40 = 100.
    EXPECT_NEAR((plain[100][100] - img[100][100]) - (plain[100][101] - img[100][101]), 100.0, 1e-3);
    // With the last argument false the dark is still set in the job but not applied, so the pixel
    // matches the plain frame exactly.
    ASSERT_TRUE(LoadJobImage(t.Job, i, img, exposure, error, false));
    EXPECT_EQ(img[100][100], plain[100][100]);

    t.Job.CalibMasters[0] = t.Dir / "nodark.fits";
    // A master that is set but cannot be read fails the load; the frame is not handed on
    // uncalibrated.
    EXPECT_FALSE(LoadJobImage(t.Job, i, img, exposure, error, true));
    EXPECT_EQ(error.rfind("calibration: ", 0), 0u) << error;
    t.Job.CalibMasters[0].clear();

    t.Job.Images[size_t(i)].File = "missing.fits";
    EXPECT_FALSE(LoadJobImage(t.Job, i, img, exposure, error, false));
    EXPECT_FALSE(error.empty());
}

TEST(OrvoJobStack, StackGroupTexts)
{
    TJobTree t;
    TOrvoGroupStack g;
    std::string error;
    const int32_t a = t.AddFrame("a.fits", 0, 0, 1);
    EXPECT_FALSE(StackJobGroup(t.Job, {a}, DefaultStackOptions(), TOrvoStackAlign::osaAuto, false, g, error));
    EXPECT_EQ(error, "at least 2 images are needed");

    const int32_t gone = t.Job.AddImage(t.Dir / "lights/gone.fits", {});
    // An unreadable image is first skipped, which leaves one, and one is too few. The remark
    // counts images from 1, so index 1 appears as #2.
    EXPECT_FALSE(StackJobGroup(t.Job, {a, gone}, DefaultStackOptions(), TOrvoStackAlign::osaAuto, false, g, error));
    EXPECT_EQ(error, "fewer than 2 usable images: #2 unreadable;");
    // As the reference the same image can no longer be skipped, since the others are measured
    // against it, and the error names it directly.
    t.Job.Images[size_t(gone)].Use = TOrvoImageUse::oiuReference;
    EXPECT_FALSE(StackJobGroup(t.Job, {a, gone}, DefaultStackOptions(), TOrvoStackAlign::osaAuto, false, g, error));
    EXPECT_EQ(error.rfind("reference image 2: ", 0), 0u) << error;

    // Another size and a frame without stars are left out with a remark.
    const int32_t b = t.AddFrame("b.fits", 3, -2, 2);
    // This frame is 300 pixels wide instead of 320, so its values cannot be combined with the
    // others.
    const int32_t small = t.AddFrame("small.fits", 0, 0, 3, {}, 40, 300, 240);
    const int32_t blank = t.AddFrame("blank.fits", 0, 0, 4, {}, 0);
    ASSERT_TRUE(
        StackJobGroup(t.Job, {a, b, small, blank}, DefaultStackOptions(), TOrvoStackAlign::osaAuto, false, g, error))
        << error;
    EXPECT_EQ(g.Align, TOrvoStackAlign::osaStars) << "30 s frames with bright stars align by stars";
    EXPECT_EQ(g.Used, 2);
    EXPECT_EQ(g.Skipped, 2);
    EXPECT_EQ(g.Indices, (TOrvoIndexList{a, b}));
    // The numbers in the note are places in the whole job plus one, not places in the group: small
    // has index 3 and appears as #4. Two frames are combined by mean, while the five of the next
    // test use the median.
    EXPECT_EQ(g.Note, "2 of 4 images, mean, alignment stars, rejected 0.00 % of the values #" +
                          std::to_string(small + 1) + " other size; #" + std::to_string(blank + 1) +
                          " not registered (too few stars (frame 0, reference 40));");

    // Seven stars without AllowCentroid: no alignment.
    TJobTree few;
    // Seven stars are too few for alignment by stars. The automatic choice then gives up
    // alignment, unless the flag before the result allows the centroid, as in the second call.
    const int32_t f1 = few.AddFrame("f1.fits", 0, 0, 5, {}, 7), f2 = few.AddFrame("f2.fits", 0, 0, 6, {}, 7);
    TOrvoStackOptions o = DefaultStackOptions();
    // Masking adds the trail count to the note even when no trail was found.
    o.MaskTrails = true;
    ASSERT_TRUE(StackJobGroup(few.Job, {f1, f2}, o, TOrvoStackAlign::osaAuto, false, g, error)) << error;
    EXPECT_EQ(g.Align, TOrvoStackAlign::osaNone);
    EXPECT_EQ(g.Note,
              "2 of 2 images, mean, alignment none, rejected 0.00 % of the values, 0 trail(s) masked (0 values)");
    ASSERT_TRUE(StackJobGroup(few.Job, {f1, f2}, o, TOrvoStackAlign::osaAuto, true, g, error)) << error;
    EXPECT_EQ(g.Align, TOrvoStackAlign::osaCentroid);
}

TEST(OrvoJobStack, ShiftedFramesStackSharplyIntoNumberedFiles)
{
    TJobTree t;
    // The shifts include fractions of a pixel, so moving frames by whole pixels would leave
    // visible blur.
    const double shifts[5][2] = {{0, 0}, {4.3, -2.6}, {-6.5, 3.2}, {2.25, 7.75}, {-3.1, -5.4}};
    TOrvoIndexList group;
    for (int32_t i = 0; i < 5; ++i)
        group.push_back(t.AddFrame("s" + std::to_string(i) + ".fits", shifts[i][0], shifts[i][1], uint64_t(10 + i),
                                   {"Side=intra"}));
    // The reference is deliberately not the first frame; index 3 has to appear as STACKREF=4 in
    // the cards.
    t.Job.Images[3].Use = TOrvoImageUse::oiuReference;
    std::filesystem::create_directories(t.Job.Folder + "stack");
    // Numbers 1 and 2 are taken, so the stack must become number 3 without touching the existing
    // files. The rejection and coverage maps share its number.
    std::ofstream(t.Job.Folder + "stack/stack-1.fits") << "x";
    std::ofstream(t.Job.Folder + "stack/stack-2.fits") << "x";

    TOrvoGroupStack g;
    std::string error;
    ASSERT_TRUE(StackJobGroup(t.Job, group, DefaultStackOptions(), TOrvoStackAlign::osaAuto, false, g, error)) << error;
    EXPECT_EQ(g.FileName, t.Job.Folder + "stack/stack-3.fits");
    EXPECT_TRUE(std::filesystem::exists(t.Job.Folder + "stack/stack-3-rejected.fits"));
    EXPECT_TRUE(std::filesystem::exists(t.Job.Folder + "stack/stack-3-coverage.fits"));
    EXPECT_EQ(g.Indices, group);
    EXPECT_EQ(g.Used, 5);

    TDoubleMatrix single;
    double exposure;
    ASSERT_TRUE(LoadJobImage(t.Job, 3, single, exposure, error, false));
    const TOrvoFrameQuality one = MeasureFrameQuality(single, 0);
    const TOrvoFrameQuality stacked = MeasureFrameQuality(g.Result.Image, 0);
    // If the shifts were not undone, the stars would spread and the width would grow beyond 5 %.
    // The noise of a median of five independent values falls to a little over half, so the limit
    // of 0.7 leaves some room.
    EXPECT_NEAR(stacked.Fwhm, one.Fwhm, 0.05 * one.Fwhm);
    EXPECT_LT(stacked.Noise, one.Noise * 0.7);

    const std::string cards = testing::RunOracle("job_stack_cards.py", "'" + g.FileName + "'");
    EXPECT_EQ(cards, "STACKN=5\nSTACKMTH=median\nSTACKALN=stars\nSTACKREF=4\nSTACKTRL=0\n");

    const int32_t added = AddGroupStackImage(t.Job, g.Indices, g.FileName);
    EXPECT_EQ(added, 5);
    EXPECT_EQ(t.Job.GetImageExtra(added, "side"), "intra");
    TOrvoIndexLists groups;
    JobStackGroups(groups, t.Job);
    // The stack inherits Side=intra and would fall into one group with its sources. Only the new
    // image is left, so adding it also took the five sources out of stacking.
    EXPECT_EQ(groups, (TOrvoIndexLists{{added}}));
}

TEST(OrvoJobStack, StackFolderThatCannotBeMadeRaises)
{
    // A file where the stack folder belongs: even root cannot create the folder.
    TJobTree t;
    const int32_t a = t.AddFrame("a.fits", 0, 0, 1), b = t.AddFrame("b.fits", 1, 1, 2);
    // The stream is a temporary and closes at the end of the statement, so the file is on disk
    // before stacking starts.
    std::ofstream(t.Job.Folder + "stack") << "in the way";
    TOrvoGroupStack g;
    std::string error;
    // This failure arrives as an exception, not as false with a text in error, so callers of
    // StackJobGroup have to be ready for both.
    EXPECT_THROW(StackJobGroup(t.Job, {a, b}, DefaultStackOptions(), TOrvoStackAlign::osaNone, false, g, error),
                 platform::EInOutError);
}

TEST(OrvoJobStack, ColourChannelsOfTheJob)
{
    orvo::testing::TTempDir dir;
    // The generator prints nothing on success, so any output shows up as the reason for the
    // failure.
    ASSERT_EQ(testing::RunOracle("make_calib_tree.py", "'" + dir.Path() + "'"), "") << "fixture generator";
    TOrvoJob job;
    const int32_t i = job.AddImage(dir / "lights/rgb.fits", {});
    // Each plane holds one constant value, which makes the choice of channel visible in any pixel.
    // The luminance is 2.99 + 11.74 + 3.42 = 18.15, and the upper-case GREEN shows that case does
    // not matter.
    const std::pair<const char*, double> table[] = {
        {"red", 10}, {"GREEN", 20}, {"blue", 30}, {"luminance", 0.299 * 10 + 0.587 * 20 + 0.114 * 30}};
    for (const auto& [channel, value] : table)
    {
        job.Profile.Channel = channel;
        TDoubleMatrix img;
        // Starting at -1 proves that the call itself sets the exposure to 0 for this file.
        double exposure = -1;
        std::string error;
        ASSERT_TRUE(LoadJobImage(job, i, img, exposure, error, false)) << channel << ": " << error;
        EXPECT_NEAR(img[5][7], value, 1e-9) << channel;
        EXPECT_EQ(exposure, 0.0);
    }
}

} // namespace
} // namespace suite
