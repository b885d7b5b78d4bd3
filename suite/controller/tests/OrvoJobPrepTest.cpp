// The image preparation of a job: side groups and references, grading of seeded star frames of
// two sides with a known quality order (and unreadable files), keeping the best, use / reject,
// stacking by groups, calibration masters from the services' calibration tree, and the camera
// choices of a synchronised sequence. No image file may change.

#include "suite/controller/OrvoJobPrep.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Paths.h"
#include "services/OrvoCalibLib.h"
#include "services/OrvoStack.h"
#include "services/tests/StarFieldFixtures.h"
#include "services/tests/SuiteTestTools.h"
#include "suite/job/OrvoMultiCamera.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

using U = TOrvoImageUse;

// Builds a job in memory from pairs of side and score. An empty side adds no Side extra at all,
// and a NaN score makes the quality invalid, as for an image never graded.
TOrvoJob JobOfUses(const std::vector<std::pair<std::string, double>>& sideScores)
{
    TOrvoJob job;
    for (size_t i = 0; i < sideScores.size(); ++i)
    {
        const auto& [side, score] = sideScores[i];
        job.AddImage("/img/" + std::to_string(i) + ".fits",
                     side.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Side=" + side});
        job.Images.back().Quality.Valid = !std::isnan(score);
        job.Images.back().Quality.Score = score;
    }
    return job;
}

// Puts the use of all images in one list, so that one comparison also catches an image that
// changed when it should not have.
std::vector<U> Uses(const TOrvoJob& job)
{
    std::vector<U> uses;
    for (const auto& image : job.Images)
        uses.push_back(image.Use);
    return uses;
}

const double kNaN = std::nan("");

TEST(OrvoJobPrep, SideGroupsIgnoreCaseAndReferencesTakeTheBestScore)
{
    // Three groups result: intra with 0 and 2, extra with 1 and 4, and the images without a side,
    // 3 and 5, which form a group of their own.
    TOrvoJob job = JobOfUses({{"INTRA", 1.0}, {"extra", 0.5}, {"intra", 2.0}, {"", 3.0}, {"Extra", 0.5}, {"", kNaN}});
    EXPECT_EQ(SideGroup(job, 0), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(SideGroup(job, 4), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(SideGroup(job, 5), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(SideGroups(job).size(), 3u);
    // Image 0 scores 1.0 against 2.0 of image 2, so this outdated reference has to go back to
    // plain use when the new one is chosen.
    job.Images[0].Use = U::oiuReference;
    ChooseReferences(job);
    // Equal scores: the first one; a group without a scored used image has no reference.
    EXPECT_EQ(Uses(job),
              (std::vector<U>{U::oiuUsed, U::oiuReference, U::oiuReference, U::oiuReference, U::oiuUsed, U::oiuUsed}));
    // With image 3 out, only the unscored image 5 is left in its group. It must not become the
    // reference, and choosing again must not undo the rejection by hand.
    job.Images[3].Use = U::oiuRejectedManual;
    ChooseReferences(job);
    EXPECT_EQ(job.Images[5].Use, U::oiuUsed);
    EXPECT_EQ(job.Images[3].Use, U::oiuRejectedManual);
}

TEST(OrvoJobPrep, KeepBestAndUseRejectByHand)
{
    // Five scored images of one group, one rejected by hand and one stacked (both take no part).
    TOrvoJob job = JobOfUses({{"", 5}, {"", 1}, {"", 4}, {"", 2}, {"", 3}, {"", 9}, {"", 8}});
    // The scores 9 and 8 of these two are the highest; if they took part, they would push others
    // out of the best 80 percent and change the reference.
    job.Images[5].Use = U::oiuRejectedManual;
    job.Images[6].Use = U::oiuStacked;
    // An earlier rejection by quality is no final state: the image is ranked again on each call,
    // and at 100 percent it comes back below.
    job.Images[1].Use = U::oiuRejectedQuality;
    int32_t rejected = 0, evaluated = 0;
    ASSERT_TRUE(KeepBestImages(job, 80, rejected, evaluated));
    // All seven scored images count as evaluated, also the two that take no part. Of the five
    // ranked ones, 80 percent are four, so only image 1 with score 1 falls out.
    EXPECT_EQ(evaluated, 7);
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(Uses(job), (std::vector<U>{U::oiuReference, U::oiuRejectedQuality, U::oiuUsed, U::oiuUsed, U::oiuUsed,
                                         U::oiuRejectedManual, U::oiuStacked}));
    EXPECT_EQ(KeepLogText(80, rejected, evaluated),
              "best 80 % kept (in each group by Side): 1 of 7 evaluated image(s) rejected by quality");
    ASSERT_TRUE(KeepBestImages(job, 100, rejected, evaluated));
    EXPECT_EQ(job.Images[1].Use, U::oiuUsed);

    // Use / reject on the reference: rejected by hand, the next best becomes the reference; a
    // rejected and a stacked image come back into use.
    ToggleImageUse(job, {0, 5, 6, 0});
    // Index 0 stands twice in the list but is switched once; switching it twice would have put it
    // back into use. Image 5 returns with score 9, the highest in the group, and so takes over as
    // reference.
    EXPECT_EQ(Uses(job), (std::vector<U>{U::oiuRejectedManual, U::oiuUsed, U::oiuUsed, U::oiuUsed, U::oiuUsed,
                                         U::oiuReference, U::oiuUsed}));

    // Without a single scored image there is nothing to rank, which is told by the return value
    // false and a count of 0.
    TOrvoJob fresh = JobOfUses({{"", kNaN}, {"", kNaN}});
    EXPECT_FALSE(KeepBestImages(fresh, 80, rejected, evaluated));
    EXPECT_EQ(evaluated, 0);
}

// Star frames of two sides whose sharpness order is known: the smaller the stars, the better.
struct TStarJob
{
    orvo::testing::TTempDir Dir;
    TOrvoJob Job;
    // Drawn by the first Add and shared by all later frames, so that the frames of a job show the
    // same star field and can be compared and stacked.
    std::vector<testing::TStarParams> Stars;

    // The folder has to exist before Add writes the first frame into it.
    TStarJob() { std::filesystem::create_directories(Dir / "lights"); }

    // Writes one frame and adds it to the job. The sigma sets the star size and so the expected
    // rank; the seed varies the field's random part but not the star positions, once these are
    // drawn.
    void Add(const std::string& name, double sigma, const std::string& side, uint64_t seed, int32_t size = 128)
    {
        testing::TFieldParams f;
        f.Width = f.Height = size;
        f.Seed = seed;
        if (Stars.empty())
            Stars = testing::RandomStars(f, 25, 2.0, 12, 14, 3);
        // Works on a copy: scaling Stars itself would multiply the flux by 3 again with each
        // frame.
        std::vector<testing::TStarParams> stars = Stars;
        for (auto& s : stars)
        {
            s.Sigma = sigma;
            s.Flux *= 3;
        }
        const std::string file = Dir / ("lights/" + name);
        SaveFloatFits(file, testing::RenderField(f, stars), {"EXPTIME =                 30.0"});
        Job.AddImage(file, side.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Side=" + side});
    }
};

TEST(OrvoJobPrep, GradingScoresEachSideAndCountsUnreadableImages)
{
    // By star size the intra order is i2 (1.5), i1 (2.2), i3 (3.0), and the extra order is e2
    // (1.8), e1 (2.6). In job order the indices are 0 i1, 1 e1, 2 i2, 3 e2 and 4 i3.
    TStarJob t;
    t.Add("i1.fits", 2.2, "intra", 1);
    t.Add("e1.fits", 2.6, "EXTRA", 2);
    t.Add("i2.fits", 1.5, "INTRA", 3);
    t.Add("e2.fits", 1.8, "extra", 4);
    t.Add("i3.fits", 3.0, "intra", 5);
    // Zero-size, truncated and garbage files beside them.
    std::ofstream(t.Dir / "lights/zero.fits");
    {
        // The copy keeps the start of a good file, so its header looks right, but 4000 bytes
        // cannot hold the 16384 pixels of a 128 x 128 frame.
        std::ifstream in(t.Dir / "lights/i1.fits", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(t.Dir / "lights/cut.fits", std::ios::binary) << bytes.substr(0, 4000);
    }
    orvo::testing::WriteTextFile(t.Dir / "lights/bad.png", "no picture");
    for (const char* name : {"zero.fits", "cut.fits", "bad.png"})
        t.Job.AddImage(t.Dir / (std::string("lights/") + name), {"Side=intra"});
    // Taken before the grading and compared at the end, to show that the frame was not written to.
    const auto before = std::filesystem::last_write_time(t.Dir / "lights/i1.fits");

    std::vector<std::string> progress, log;
    const TOrvoQualityCounts counts = EvaluateJobQuality(
        t.Job, [&](const std::string& text) { progress.push_back(text); },
        [&](const std::string& text) { log.push_back(text); });
    // Measured and unreadable images add up to the 8 of the job, and progress is reported for both
    // kinds.
    EXPECT_EQ(counts.Measured, 5);
    EXPECT_EQ(counts.Unreadable, 3);
    EXPECT_EQ(QualityLogText(counts), "quality of 5 image(s) evaluated, 3 not readable");
    EXPECT_EQ(QualityLogText({4, 0}), "quality of 4 image(s) evaluated");
    // The size is asserted first because front and back of an empty list are undefined; the same
    // holds for the log below.
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.front(), "quality 1 / 8");
    EXPECT_EQ(progress.back(), "quality 8 / 8");
    ASSERT_EQ(log.size(), 3u);
    // The log counts images from 1, so index 5 is "image 6". Only the start of the line is
    // compared, as the reason after it depends on the file's error.
    EXPECT_EQ(log[0].rfind("quality: image 6 - ", 0), 0u) << log[0];
    EXPECT_EQ(log[2].rfind("quality: image 8 - ", 0), 0u) << log[2];

    // Scores are compared within a side only, since the references too are chosen for each side.
    const auto score = [&](int i) { return t.Job.Images[size_t(i)].Quality.Score; };
    EXPECT_GT(score(2), score(0));
    EXPECT_GT(score(0), score(4));
    EXPECT_GT(score(3), score(1));
    for (int i = 5; i < 8; ++i)
    {
        EXPECT_FALSE(t.Job.Images[size_t(i)].Quality.Valid);
        EXPECT_TRUE(std::isnan(score(i)));
    }
    // Unreadable images are not rejected: they stay in use without a score, and just cannot become
    // the reference.
    EXPECT_EQ(Uses(t.Job), (std::vector<U>{U::oiuUsed, U::oiuUsed, U::oiuReference, U::oiuReference, U::oiuUsed,
                                           U::oiuUsed, U::oiuUsed, U::oiuUsed}));
    EXPECT_EQ(std::filesystem::last_write_time(t.Dir / "lights/i1.fits"), before);
}

// A 16-bit FITS frame (BZERO 32768): its samples reach 65535 at most, the loader's full scale.
void SaveUint16Fits(const std::string& file, const TDoubleMatrix& image)
{
    using framework::FitsCard;
    // FITS has no unsigned 16-bit type, so the values are stored signed and shifted by BZERO:
    // 65535 belongs to the stored 32767 and 0 to -32768.
    std::string bytes = FitsCard("SIMPLE  =                    T") + FitsCard("BITPIX  =                   16") +
                        FitsCard("NAXIS   =                    2") +
                        framework::FitsValueCard("NAXIS1", std::to_string(image.Width()), "") +
                        framework::FitsValueCard("NAXIS2", std::to_string(image.Height()), "") +
                        FitsCard("BZERO   =                32768") + FitsCard("BSCALE  =                    1") +
                        FitsCard("END");
    // FITS data begin at a multiple of 2880 bytes, and a header is filled up with spaces; without
    // this the samples would be read from the wrong offset.
    framework::PadFitsBlock(bytes, ' ');
    const double* v = image.Data();
    // Values are rounded and held within 0 to 65535, so that a bright star flattens at full scale
    // instead of wrapping around.
    bytes += framework::FitsData16(1, image.Size(),
                                   [v](size_t, size_t i) { return std::clamp(std::round(v[i]), 0.0, 65535.0); });
    std::ofstream(file, std::ios::binary) << bytes;
}

// The grading sees the full scale of each file: the clipped stars of a 16-bit frame are left out
// of HFR and FWHM and its saturation counts against its score; a float frame whose full scale
// is unknown says so (saturation unknown) and is not penalised.
TEST(OrvoJobPrep, GradingSeesTheSaturationOfTheFile)
{
    TStarJob t;
    testing::TFieldParams f;
    f.Width = f.Height = 128;
    f.Seed = 7;
    std::vector<testing::TStarParams> stars = testing::RandomStars(f, 25, 2.0, 12, 14, 3);
    for (auto& s : stars)
        s.Flux *= 3;
    // Rendered before the fluxes are raised and the saturation is set, so this frame stays free of
    // clipped stars.
    const TDoubleMatrix plain = testing::RenderField(f, stars);
    for (size_t k = 0; k < stars.size(); k += 2)
        stars[k].Flux *= 400; // every other star far above the full scale
    // Applies only to the render that follows, which cuts the raised stars off at the 16-bit full
    // scale.
    f.Saturation = 65535;
    const TDoubleMatrix clipped = testing::RenderField(f, stars);
    SaveUint16Fits(t.Dir / "lights/clipped.fits", clipped);
    SaveUint16Fits(t.Dir / "lights/plain.fits", plain);
    // The same clipped pixels as the first file, but as floats: any difference between the two
    // results comes from the known or unknown full scale.
    SaveFloatFits(t.Dir / "lights/float.fits", clipped, {});
    for (const char* name : {"clipped.fits", "plain.fits", "float.fits"})
        t.Job.AddImage(t.Dir / (std::string("lights/") + name), {});

    // Both callbacks may be left empty.
    EvaluateJobQuality(t.Job, {}, {});
    const TOrvoFrameQuality& hot = t.Job.Images[0].Quality;
    const TOrvoFrameQuality& cool = t.Job.Images[1].Quality;
    const TOrvoFrameQuality& unknown = t.Job.Images[2].Quality;
    // Asserted before the comparisons, which would mean nothing with an unmeasured frame.
    ASSERT_TRUE(hot.Valid && cool.Valid && unknown.Valid);
    EXPECT_GT(hot.Sat, 0);
    EXPECT_EQ(cool.Sat, 0);
    // NaN stands for unknown here and must stay distinct from the measured 0 of the plain frame.
    EXPECT_TRUE(std::isnan(unknown.Sat));
    // The clipped stars take no part in the star measures of the 16-bit frame.
    EXPECT_LT(hot.Stars, unknown.Stars);
    EXPECT_LT(hot.Score, cool.Score);
    // No image has a side, so all three compete in one group, and the unclipped frame wins it.
    EXPECT_EQ(t.Job.Images[1].Use, U::oiuReference);
}

TEST(OrvoJobPrep, StacksOfGroupsWithTheReferencesExtras)
{
    TStarJob t;
    t.Job.Folder = t.Dir / "job/";
    t.Add("a1.fits", 2.0, "intra", 1);
    t.Add("a2.fits", 2.0, "intra", 2);
    t.Add("a3.fits", 2.0, "intra", 3);
    t.Add("b1.fits", 2.0, "extra", 4);
    t.Add("b2.fits", 2.0, "extra", 5, 96); // another size: the group has one usable image
    t.Add("c1.fits", 2.0, "other", 6);
    t.Job.Images[1].Use = U::oiuReference;
    // The one image of "other" makes no group. The extra group is still offered with 2 images,
    // because the different size of b2 comes to light only when the frames are stacked; hence the
    // "(3, 2)" in the question.
    const TOrvoIndexLists groups = StackableGroups(t.Job);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(StackQuestionText(groups, "median"),
              "Stack 2 group(s) of images (3, 2) by median? The stacks are added to the job and replace their images "
              "in the set (Use / reject returns them).");
    // The index 2 selects the median; an index outside the list of methods, as 9 below, falls back
    // to the automatic choice.
    const TOrvoStackOptions options = JobStackOptions(2, false);
    EXPECT_EQ(options.Method, TOrvoStackMethod::osmMedian);
    EXPECT_EQ(JobStackOptions(9, true).Method, TOrvoStackMethod::osmAuto);
    EXPECT_TRUE(JobStackOptions(9, true).MaskTrails);

    std::vector<std::string> progress, log;
    const int32_t made = StackJobImages(
        t.Job, groups, options, false, [&](const std::string& text) { progress.push_back(text); },
        [&](const std::string& text) { log.push_back(text); });
    // Counts the stacks made, not the groups tried: progress runs to 2 / 2, while the second group
    // only leaves a log line with the reason.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(progress, (std::vector<std::string>{"stack 1 / 2", "stack 2 / 2"}));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("stack stack-1.fits: 3 of 3 images, ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("stack of group 2 not made: fewer than 2 usable images:", 0), 0u) << log[1];
    // Six frames and one new stack, which is appended so that the indices of the frames stay
    // valid.
    ASSERT_EQ(t.Job.Images.size(), 7u);
    const TOrvoJobImage& stack = t.Job.Images[6];
    EXPECT_EQ(stack.Extras, (std::vector<std::string>{"Side=intra"}));
    // The stack is graded at once and can be ranked without another quality run.
    EXPECT_TRUE(stack.Quality.Valid);
    EXPECT_GT(stack.Quality.Stars, 10);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.Job.Images[size_t(i)].Use, U::oiuStacked);
    // A group whose stack failed keeps its images in use; marking them as stacked would lose them
    // from the set with nothing in their place.
    EXPECT_EQ(t.Job.Images[3].Use, U::oiuUsed);

    TOrvoJob single = JobOfUses({{"a", 1}, {"b", 1}});
    EXPECT_TRUE(StackableGroups(single).empty());
}

TEST(OrvoJobPrep, CalibrationMastersFoundRemovedOrLeftAsTheyWere)
{
    orvo::testing::TTempDir dir;
    // The script writes the calibration tree into the scratch folder. An empty result means
    // success, and without the tree nothing below can hold, so the test stops here.
    ASSERT_EQ(testing::RunOracle("make_calib_tree.py", "'" + dir.Path() + "'"), "") << "fixture generator";
    TOrvoJob job;
    job.Folder = dir / "job/";
    job.AddImage(dir / "lights/light1.fits", {});
    // The result is an index into the job's images, here the only light frame.
    EXPECT_EQ(CalibrationReference(job), 0);
    std::vector<std::string> log;
    std::string info;
    ASSERT_TRUE(FindJobCalibration(
        job, dir / "data", [&](const std::string& t) { log.push_back(t); }, info))
        << info;
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[0], "calibration: light: 64x48 CamX gain 100 -10.0 °C 60 s L");
    EXPECT_TRUE(AnyMaster(job.CalibMasters));
    // The flat master lies in the job's own folder, the dark master in the Masters folder of the
    // data directory given to the search. Entry 0 is the dark and entry 1 the flat.
    EXPECT_EQ(job.CalibMasters[1].rfind(dir / "job/masters/master-flat-", 0), 0u) << job.CalibMasters[1];
    EXPECT_EQ(job.CalibMasters[0].rfind(dir / "data/Masters/master-dark-", 0), 0u) << job.CalibMasters[0];
    // The same summary goes to the caller and into the job, where the question text picks it up.
    EXPECT_EQ(job.CalibInfo, info);
    EXPECT_EQ(CalibrationQuestionText(job), "The job has calibration masters:\r\n" + info +
                                                "\r\n\r\nFind the calibration frames again, or remove the calibration "
                                                "of the job?");

    // A failed search leaves the masters as they were.
    const TOrvoCalibMasterFiles kept = job.CalibMasters;
    // This job starts with the masters found above but has a light frame that does not exist, so
    // the search fails before it can find any.
    TOrvoJob bare;
    bare.Folder = dir / "job2/";
    bare.AddImage(dir / "lights/picture-that-is-not-there.fits", {});
    bare.CalibMasters = kept;
    // Emptied so that the comparison below sees the lines of the failed search alone.
    log.clear();
    EXPECT_FALSE(FindJobCalibration(
        bare, dir / "empty", [&](const std::string& t) { log.push_back(t); }, info));
    EXPECT_EQ(info, "cannot read the light frame picture-that-is-not-there.fits");
    // The reason reaches the user twice: as info without a prefix and as one log line with it.
    EXPECT_EQ(log, (std::vector<std::string>{"calibration: " + info}));
    EXPECT_EQ(bare.CalibMasters, kept);

    RemoveJobCalibration(job);
    EXPECT_FALSE(AnyMaster(job.CalibMasters));
    EXPECT_TRUE(job.CalibInfo.empty());
}

TEST(OrvoJobPrep, CameraChoicesAndTheirOutcomes)
{
    // The position in this list is the number that ApplyCameraChoice takes: for two cameras 0 and
    // 1 pair them, 2 and 3 keep one, and 4 keeps all.
    EXPECT_EQ(
        CameraChoices({"A", "B"}),
        (std::vector<std::string>{"OrvoRoddier pairs: INTRA = A, EXTRA = B", "OrvoRoddier pairs: INTRA = B, EXTRA = A",
                                  "Only the camera A", "Only the camera B", "All cameras"}));
    EXPECT_EQ(CameraPrompt({"A", "B"}),
              "2 camera(s): A, B. Frames with the same MCSEQ were exposed at the same moment.");

    orvo::testing::TTempDir dir;
    ASSERT_EQ(testing::RunOracle("make_calib_tree.py", "'" + dir.Path() + "'"), "") << "fixture generator";
    TOrvoJob job;
    // By their names the frames 2 and 3 exist for both cameras, while camA_1 and camB_4 stand
    // alone. The images 0 to 2 are camA, 3 to 5 camB.
    for (const char* name : {"camA_1.fits", "camA_2.fits", "camA_3.fits", "camB_2.fits", "camB_3.fits", "camB_4.fits"})
        job.AddImage(dir / (std::string("cams/") + name), {});
    ASSERT_EQ(TagCameraSequences(job), 6);
    std::vector<std::string> ids;
    JobCameraIds(ids, job);
    ASSERT_EQ(ids, (std::vector<std::string>{"camA", "camB"}));
    std::string line, error;
    // The choices are applied one after the other to the same job, so each must also undo what the
    // one before it did.
    EXPECT_EQ(ApplyCameraChoice(job, ids, 2, line, error), TOrvoCameraOutcome::ocOnly);
    EXPECT_EQ(line, "cameras: only camA (3 image(s)), the others rejected by hand");
    EXPECT_EQ(job.Images[3].Use, U::oiuRejectedManual);
    EXPECT_EQ(ApplyCameraChoice(job, ids, 4, line, error), TOrvoCameraOutcome::ocAll);
    EXPECT_EQ(line, "cameras: the images of all cameras are used");
    EXPECT_EQ(job.Images[3].Use, U::oiuUsed);
    // Choice 1 is the swapped pairing, INTRA = camB and EXTRA = camA. The frames 2 and 3 give the
    // two pairs, camA_1 and camB_4 the two without a partner.
    EXPECT_EQ(ApplyCameraChoice(job, ids, 1, line, error), TOrvoCameraOutcome::ocPaired);
    EXPECT_EQ(line, "cameras: 2 INTRA / EXTRA pair(s) camB / camA by MCSEQ, 2 image(s) without a partner");
    EXPECT_EQ(job.GetImageExtra(3, "Side"), "intra");
    // Image 0 has no partner but carries the side of its camera all the same.
    EXPECT_EQ(job.GetImageExtra(0, "Side"), "extra");

    // A pairing error is given back; the choice beyond the list too.
    TOrvoJob apart;
    // One frame of each camera with different sequence numbers: both cameras are present, yet no
    // pair can be formed.
    apart.AddImage(dir / "cams/camA_1.fits", {});
    apart.AddImage(dir / "cams/camB_4.fits", {});
    TagCameraSequences(apart);
    EXPECT_EQ(ApplyCameraChoice(apart, ids, 0, line, error), TOrvoCameraOutcome::ocFailed);
    EXPECT_EQ(error, "no frame of camA has a partner of the same MCSEQ in camB");
    // With two cameras the last valid choice is 4, so 5 must fail rather than count as "All
    // cameras".
    EXPECT_EQ(ApplyCameraChoice(apart, ids, 5, line, error), TOrvoCameraOutcome::ocFailed);
}

} // namespace
} // namespace suite
