// Foucaultgrams prepared ahead: an adopted image is the one the evaluation would have prepared,
// and an image whose file, channel or calibration changed since is left for the evaluation.

#include "foucault/engine/FoucaultPrefetch.h"
#include "foucault/engine/tests/FoucaultTestFits.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

using namespace foucault;

namespace
{

struct TPrefetchSeries
{
    orvo::testing::TTempDir dir;
    TFoucaultImageItems items;

    explicit TPrefetchSeries(int32_t count)
    {
        TSynthMirror synth = DefaultSynthMirror();
        synth.ImageSize = 120;
        synth.PupilRadiusPx = 45;
        synth.HotPixels = 5;
        for (int32_t k = 0; k < count; ++k)
        {
            TFoucaultImageItem item;
            item.FileName = dir / ("f" + std::to_string(k) + ".fits");
            item.KnifeMm = 0.1 * k;
            TDoubleImage image;
            RenderSynthFoucaultgram(image, synth, item.KnifeMm, 0);
            foucault_test::WriteFits(item.FileName, image);
            items.push_back(item);
        }
    }
};

bool SameImage(const TDoubleImage& a, const TDoubleImage& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Data(), b.Data(), a.Size() * sizeof(double)) == 0;
}

TEST(FoucaultPrefetch, AdoptedImagesAreThoseThePreparationGives)
{
    TPrefetchSeries s(5);
    s.items[1].Enabled = false;
    TImagePrefetch prefetch;
    prefetch.Start(s.items, TOrvoChannel::ocAuto);
    TFoucaultImageItems items = s.items;
    EXPECT_EQ(prefetch.Adopt(items, TOrvoChannel::ocAuto, TOrvoCalibMasters{}), 4);
    EXPECT_FALSE(items[1].Prepared);
    for (size_t i : {0u, 2u, 3u, 4u})
    {
        TFoucaultImageItem plain = s.items[i];
        std::string error;
        PrepareFoucaultImage(error, plain, TOrvoChannel::ocAuto, TOrvoCalibMasters{});
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_TRUE(items[i].Prepared);
        EXPECT_TRUE(SameImage(items[i].Data, plain.Data)) << i;
        EXPECT_EQ(items[i].Info, plain.Info);
        EXPECT_EQ(items[i].Bin, plain.Bin);
        EXPECT_EQ(items[i].ChannelUsed, plain.ChannelUsed);
        EXPECT_EQ(items[i].KnifeMm, s.items[i].KnifeMm);
    }
    // Taken once: a second adoption has nothing left.
    TFoucaultImageItems again = s.items;
    EXPECT_EQ(prefetch.Adopt(again, TOrvoChannel::ocAuto, TOrvoCalibMasters{}), 0);
}

TEST(FoucaultPrefetch, ChangedInputsAreLeftForTheEvaluation)
{
    TPrefetchSeries s(4);
    TImagePrefetch prefetch;

    // Once the images are prepared, file 1 is written again (another size) and file 2 is deleted.
    prefetch.Start(s.items, TOrvoChannel::ocAuto);
    prefetch.Wait();
    foucault_test::WriteFits(s.items[1].FileName, TDoubleImage(60, 60, 1.0));
    std::remove(s.items[2].FileName.c_str());
    TFoucaultImageItems changed = s.items;
    EXPECT_EQ(prefetch.Adopt(changed, TOrvoChannel::ocAuto, TOrvoCalibMasters{}), 2);
    EXPECT_TRUE(changed[0].Prepared);
    EXPECT_FALSE(changed[1].Prepared);
    EXPECT_FALSE(changed[2].Prepared);
    EXPECT_TRUE(changed[3].Prepared);

    // Another channel, or calibration frames: nothing is taken.
    prefetch.Start(s.items, TOrvoChannel::ocAuto);
    TFoucaultImageItems red = s.items;
    EXPECT_EQ(prefetch.Adopt(red, TOrvoChannel::ocRed, TOrvoCalibMasters{}), 0);
    prefetch.Start(s.items, TOrvoChannel::ocAuto);
    TOrvoCalibMasters masters;
    masters.Valid = true;
    TFoucaultImageItems calibrated = s.items;
    EXPECT_EQ(prefetch.Adopt(calibrated, TOrvoChannel::ocAuto, masters), 0);
    EXPECT_FALSE(calibrated[0].Prepared);
}

} // namespace
