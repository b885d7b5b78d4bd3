// Multi-camera grouping: tagging from CAMID and MCSEQ cards, the camera list, choosing a camera
// and pairing intra- and extra-focal frames by their sequence number.

#include "suite/job/OrvoMultiCamera.h"

#include "services/OrvoStack.h"
#include "services/tests/SuiteTestTools.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

// An image file with the given header cards, added to the job.
int32_t AddFile(TOrvoJob& job, const orvo::testing::TTempDir& dir, const std::string& name,
                const std::vector<std::string>& cards)
{
    // The pixels play no part here. AddImage gets no extras, so any CamId or McSeq seen later can
    // only come from the cards.
    SaveFloatFits(dir / name, framework::TDoubleImage(4, 4, 1.0), cards);
    return job.AddImage(dir / name, {});
}

TEST(OrvoMultiCamera, TaggingFromTheCards)
{
    orvo::testing::TTempDir dir;
    TOrvoJob job;
    // Only the first and last rows get tags. A sequence of 0, an absent MCSEQ, a blank camera name
    // and 99999999999, which does not fit in 32 bits, each leave the image without both extras.
    // The doubled quote in 'it''s' is the FITS way to write one quote.
    struct
    {
        const char* Name;
        std::vector<std::string> Cards;
        const char* CamId;
        const char* Seq;
    } table[] = {
        {"tagged.fits", {"CAMID   = ' cam1 '", "MCSEQ   =                    7"}, "cam1", "7"},
        {"seq0.fits", {"CAMID   = 'A'", "MCSEQ   =                    0"}, "", ""},
        {"noseq.fits", {"CAMID   = 'A'"}, "", ""},
        {"blankcam.fits", {"CAMID   = '   '", "MCSEQ   =                    7"}, "", ""},
        {"overflow.fits", {"CAMID   = 'A'", "MCSEQ   =          99999999999"}, "", ""},
        {"quotes.fits", {"CAMID   = 'it''s'", "MCSEQ   =                   12"}, "it's", "12"},
    };
    for (const auto& row : table)
        AddFile(job, dir, row.Name, row.Cards);
    // An image whose file does not exist is passed over; it neither stops the tagging nor adds to
    // the count of 2.
    job.AddImage(dir / "missing.fits", {});
    EXPECT_EQ(TagCameraSequences(job), 2);
    for (size_t i = 0; i < std::size(table); ++i)
    {
        EXPECT_EQ(job.GetImageExtra(int32_t(i), "CamId"), table[i].CamId) << table[i].Name;
        EXPECT_EQ(job.GetImageExtra(int32_t(i), "McSeq"), table[i].Seq) << table[i].Name;
    }
    EXPECT_EQ(TagCameraSequences(job), 0) << "tagging twice tags nothing";
    std::string cam;
    int32_t seq = -1;
    // This file does carry CAMID 'A', yet cam must come back empty: a failed read hands out no
    // half result.
    EXPECT_FALSE(ReadCamSeq(dir / "seq0.fits", cam, seq));
    EXPECT_EQ(cam, "");
    EXPECT_EQ(seq, 0);
}

// Builds the job in memory with the same extras that tagging would leave, so the tests below need
// no image files.
TOrvoJob TaggedJob(const std::vector<std::pair<const char*, int32_t>>& frames)
{
    TOrvoJob job;
    for (const auto& [cam, seq] : frames)
    {
        TOrvoJobImage img;
        img.Extras = {std::string("CamId=") + cam, "McSeq=" + std::to_string(seq)};
        job.Images.push_back(img);
    }
    return job;
}

TEST(OrvoMultiCamera, CameraListAndChoice)
{
    TOrvoJob job = TaggedJob({{"cam2", 1}, {"cam1", 1}, {"CAM1", 2}, {"B", 3}, {"B", 4}});
    job.Images.push_back(TOrvoJobImage{});
    std::vector<std::string> ids;
    JobCameraIds(ids, job);
    // The list is sorted and names a camera once: cam2 comes first in the job but last here, and
    // the two B frames give one entry. CAM1 shares the entry of cam1, although choosing a camera
    // tells them apart. The untagged sixth image adds nothing.
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "cam1", "cam2"}));

    // A quality rejection is set first to show that it survives both choosing a camera and
    // clearing the choice; only the manual state is switched back and forth.
    job.Images[4].Use = TOrvoImageUse::oiuRejectedQuality;
    EXPECT_EQ(SelectCameraImages(job, "cam1"), 1);
    EXPECT_EQ(job.Images[3].Use, TOrvoImageUse::oiuRejectedManual);
    EXPECT_EQ(job.Images[4].Use, TOrvoImageUse::oiuRejectedQuality);
    EXPECT_EQ(job.Images[2].Use, TOrvoImageUse::oiuRejectedManual) << "CAM1 is another camera";
    EXPECT_EQ(job.Images[1].Use, TOrvoImageUse::oiuUsed);
    EXPECT_EQ(job.Images[5].Use, TOrvoImageUse::oiuUsed) << "untagged images are not touched";
    // An empty name clears the choice: images rejected by hand become used again.
    EXPECT_EQ(SelectCameraImages(job, ""), 0);
    EXPECT_EQ(job.Images[3].Use, TOrvoImageUse::oiuUsed);
    EXPECT_EQ(job.Images[4].Use, TOrvoImageUse::oiuRejectedQuality);
}

TEST(OrvoMultiCamera, PairingByMcSeq)
{
    // Sequences 2 and 3 exist for both cameras and give two pairs. Frame 1 of in and frame 4 of ex
    // stay alone, which makes two unpaired. The frame of other also has sequence 2, but it joins
    // no pair and is not counted.
    TOrvoJob job = TaggedJob({{"in", 1}, {"ex", 2}, {"in", 2}, {"ex", 3}, {"in", 3}, {"ex", 4}, {"other", 2}});
    job.Module = "OrvoRoddier";
    job.SetSection("Set").Values = {{"Method", "single"}};
    job.Images[3].Use = TOrvoImageUse::oiuRejectedManual;
    int32_t pairs = -1, unpaired = -1;
    std::string error;
    ASSERT_TRUE(PairIntraExtra(job, "in", "ex", pairs, unpaired, error)) << error;
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(unpaired, 2);
    // Pairing switches the method from single to multiframe in the section that is already there,
    // found here under another spelling.
    EXPECT_EQ(job.SetSection("set").Values[0].second, "multiframe");
    const char* sides[] = {"intra", "extra", "intra", "extra", "intra", "extra", ""};
    // The shared sequence number serves as the PairId of both partners. Frames without a partner
    // still get a Side but no PairId.
    const char* pairIds[] = {"", "2", "2", "3", "3", "", ""};
    for (int32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(job.GetImageExtra(i, "Side"), sides[i]) << i;
        EXPECT_EQ(job.GetImageExtra(i, "PairId"), pairIds[i]) << i;
    }
    EXPECT_EQ(job.Images[3].Use, TOrvoImageUse::oiuUsed) << "the extra camera's frames are used again";
    EXPECT_EQ(job.Images[6].Use, TOrvoImageUse::oiuRejectedManual);

    // Equal names and an empty name share one message; after that, an unknown camera on either
    // side is reported by its name.
    const struct
    {
        const char* Intra;
        const char* Extra;
        const char* Error;
    } failures[] = {{"in", "in", "choose two different cameras for INTRA and EXTRA"},
                    {"", "ex", "choose two different cameras for INTRA and EXTRA"},
                    {"none", "ex", "no image of the camera none"},
                    {"in", "none", "no image of the camera none"}};
    for (const auto& f : failures)
    {
        EXPECT_FALSE(PairIntraExtra(job, f.Intra, f.Extra, pairs, unpaired, error));
        EXPECT_EQ(error, f.Error);
    }
    // Both cameras exist here but share no number, so the call fails and still reports both frames
    // as unpaired.
    TOrvoJob apart = TaggedJob({{"in", 1}, {"ex", 5}});
    EXPECT_FALSE(PairIntraExtra(apart, "in", "ex", pairs, unpaired, error));
    EXPECT_EQ(error, "no frame of in has a partner of the same MCSEQ in ex");
    EXPECT_EQ(unpaired, 2);
}

TEST(OrvoMultiCamera, FramesWrittenByAstropyPairUp)
{
    orvo::testing::TTempDir dir;
    // An empty string from the generator means success. The assertion ends the test here because
    // the folder read below would otherwise be absent.
    ASSERT_EQ(testing::RunOracle("make_calib_tree.py", "'" + dir.Path() + "'"), "") << "fixture generator";
    TOrvoJob job;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "cams"))
        names.push_back(e.path().string());
    // A directory iterator gives no fixed order, so the names are sorted to keep the image indexes
    // the same from run to run.
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
        job.AddImage(n, {});
    // All six files are tagged, which fits the result below: two pairs take four frames and two
    // are left alone.
    EXPECT_EQ(TagCameraSequences(job), 6);
    std::vector<std::string> ids;
    JobCameraIds(ids, job);
    EXPECT_EQ(ids, (std::vector<std::string>{"camA", "camB"}));
    int32_t pairs = 0, unpaired = 0;
    std::string error;
    ASSERT_TRUE(PairIntraExtra(job, "camA", "camB", pairs, unpaired, error)) << error;
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(unpaired, 2);
}

} // namespace
} // namespace suite
