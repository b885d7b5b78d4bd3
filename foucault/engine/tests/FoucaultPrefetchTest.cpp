// Foucaultgrams prepared and their series evaluated ahead: an adopted image is the one the
// evaluation would have prepared, a series taken over is the result the evaluation would have
// given, and whatever changed since (a file, the channel, calibration frames, the options or the
// image list) is left for the evaluation.

#include "foucault/engine/FoucaultPrefetch.h"
#include "foucault/engine/tests/FoucaultTestFits.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace foucault;

namespace
{

// A series of `count` rendered Foucaultgrams of a mirror of conic -0.8, as a job's set gives it.
struct TPrefetchSeries
{
    orvo::testing::TTempDir dir;
    TImageEvaluation input;

    explicit TPrefetchSeries(int32_t count)
    {
        TSynthMirror synth;
        synth.ActualConic = -0.8;
        synth.ImageSize = 160;
        synth.PupilRadiusPx = 64;
        synth.HotPixels = 5;
        input.Mirror = synth.Mirror;
        MakeEqualAreaZones(input.Zones, 6, synth.Mirror.DiameterMm, 10);
        input.Options = DefaultImageSeriesOptions();
        for (int32_t k = 0; k < count; ++k)
        {
            TFoucaultImageItem item;
            item.FileName = dir / ("f" + std::to_string(k) + ".fits");
            item.KnifeMm = -0.2 + 2.4 * k / (count - 1);
            TDoubleImage image;
            RenderSynthFoucaultgram(image, synth, item.KnifeMm, 0);
            foucault_test::WriteFits(item.FileName, image);
            input.Items.push_back(item);
        }
    }

    // A copy of the input as the window hands it to an evaluation.
    TImageEvaluation Copy() const { return input; }
};

bool SameImage(const TDoubleImage& a, const TDoubleImage& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Data(), b.Data(), a.Size() * sizeof(double)) == 0;
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The figures of a series result, bit for bit.
void ExpectSameSeries(const TImageSeriesResult& a, const TImageSeriesResult& b)
{
    EXPECT_EQ(a.Valid, b.Valid);
    EXPECT_EQ(a.Error, b.Error);
    EXPECT_EQ(a.Notes, b.Notes);
    EXPECT_TRUE(a.Pupil == b.Pupil);
    EXPECT_EQ(a.ImageIndex, b.ImageIndex);
    EXPECT_EQ(a.NullCount, b.NullCount);
    EXPECT_EQ(a.Sign, b.Sign);
    for (const auto& [x, y] : {std::pair{a.Signal, b.Signal}, {a.Background, b.Background}, {a.Noise, b.Noise},
                               {a.Gradient, b.Gradient}, {a.ShadowWidth, b.ShadowWidth},
                               {a.LateralScatter, b.LateralScatter}, {a.MaxWidthCorrection, b.MaxWidthCorrection}})
        EXPECT_TRUE(SameBits(x, y)) << x << " " << y;
    ASSERT_EQ(a.Zones.size(), b.Zones.size());
    for (size_t k = 0; k < a.Zones.size(); ++k)
    {
        EXPECT_TRUE(SameBits(a.Zones[k].Null, b.Zones[k].Null)) << k;
        EXPECT_TRUE(SameBits(a.Zones[k].NullSigma, b.Zones[k].NullSigma)) << k;
        ASSERT_EQ(a.Zones[k].Contrast.size(), b.Zones[k].Contrast.size());
        for (size_t j = 0; j < a.Zones[k].Contrast.size(); ++j)
            EXPECT_TRUE(SameBits(a.Zones[k].Contrast[j], b.Zones[k].Contrast[j])) << k << " " << j;
    }
    ASSERT_EQ(a.Lateral.size(), b.Lateral.size());
    for (size_t j = 0; j < a.Lateral.size(); ++j)
        EXPECT_TRUE(SameBits(a.Lateral[j], b.Lateral[j])) << j;
}

TEST(FoucaultPrefetch, AdoptedImagesAreThoseThePreparationGives)
{
    TPrefetchSeries s(5);
    s.input.Items[1].Enabled = false;
    TImagePrefetch prefetch;
    prefetch.Start(s.input, false);
    prefetch.Wait();
    TFoucaultImageItems items = s.Copy().Items;
    EXPECT_EQ(prefetch.Adopt(items, TOrvoChannel::ocAuto, TOrvoCalibMasters{}), 4);
    EXPECT_FALSE(items[1].Prepared);
    for (size_t i : {0u, 2u, 3u, 4u})
    {
        TFoucaultImageItem plain(s.input.Items[i]);
        std::string error;
        PrepareFoucaultImage(error, plain, TOrvoChannel::ocAuto, TOrvoCalibMasters{});
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_TRUE(items[i].Prepared);
        EXPECT_TRUE(SameImage(items[i].Data, plain.Data)) << i;
        EXPECT_EQ(items[i].Info, plain.Info);
        EXPECT_EQ(items[i].Bin, plain.Bin);
        EXPECT_EQ(items[i].ChannelUsed, plain.ChannelUsed);
        EXPECT_EQ(items[i].KnifeMm, s.input.Items[i].KnifeMm);
    }
    // Handed out once: a second adoption has nothing left.
    TFoucaultImageItems again = s.Copy().Items;
    EXPECT_EQ(prefetch.Adopt(again, TOrvoChannel::ocAuto, TOrvoCalibMasters{}), 0);
}

TEST(FoucaultPrefetch, SeriesEvaluatedAheadIsTheEvaluationsResult)
{
    TPrefetchSeries s(8);
    TImageSeriesResult plain;
    TImageEvaluation evaluated = s.Copy();
    EvaluateFoucaultSeries(plain, evaluated);
    ASSERT_TRUE(plain.Valid) << plain.Error;
    // Taken over directly, and after the images were adopted first, as the window does.
    for (const bool adoptFirst : {false, true})
    {
        TImagePrefetch prefetch;
        prefetch.Start(s.input, true);
        TImageEvaluation input = s.Copy();
        prefetch.Wait();
        if (adoptFirst)
        {
            EXPECT_EQ(prefetch.Adopt(input.Items, input.Options.Channel, input.Masters), 8);
        }
        TImageSeriesResult ahead;
        ASSERT_TRUE(prefetch.TakeSeries(input, ahead)) << adoptFirst;
        ExpectSameSeries(ahead, plain);
        for (size_t i = 0; i < input.Items.size(); ++i)
        {
            EXPECT_TRUE(input.Items[i].Prepared) << i;
            EXPECT_TRUE(SameImage(input.Items[i].Data, evaluated.Items[i].Data)) << i;
        }
        TImageSeriesResult twice;
        TImageEvaluation again = s.Copy();
        EXPECT_FALSE(prefetch.TakeSeries(again, twice)) << "taken once";
    }
    // An evaluation that starts before the work is done stops it: what it takes over is still
    // the evaluation's result.
    TImagePrefetch early;
    early.Start(s.input, true);
    TImageEvaluation input = s.Copy();
    early.Adopt(input.Items, input.Options.Channel, input.Masters);
    TImageSeriesResult result;
    if (!early.TakeSeries(input, result))
        EvaluateFoucaultSeries(result, input);
    ExpectSameSeries(result, plain);
}

TEST(FoucaultPrefetch, ChangedInputsAreLeftForTheEvaluation)
{
    TPrefetchSeries s(6);
    TImagePrefetch prefetch;
    const auto takes = [&](const std::function<void(TImageEvaluation&)>& change)
    {
        prefetch.Start(s.input, true);
        prefetch.Wait();
        TImageEvaluation input = s.Copy();
        change(input);
        TImageSeriesResult result;
        return prefetch.TakeSeries(input, result);
    };
    EXPECT_TRUE(takes([](TImageEvaluation&) {}));
    EXPECT_FALSE(takes([](TImageEvaluation& e) { e.Options.AxisDeg = 10; }));
    EXPECT_FALSE(takes([](TImageEvaluation& e) { e.Mirror.RocMm += 1; }));
    EXPECT_FALSE(takes([](TImageEvaluation& e) { e.Zones.pop_back(); }));
    EXPECT_FALSE(takes([](TImageEvaluation& e) { e.Items[2].Enabled = false; }));
    EXPECT_FALSE(takes([](TImageEvaluation& e) { e.Items[3].KnifeMm += 0.01; }));
    EXPECT_FALSE(takes([](TImageEvaluation& e) { e.Masters.Valid = true; }));
    // An evaluation before (of a single Foucaultgram) took images: the series is evaluated anew.
    EXPECT_FALSE(takes([&](TImageEvaluation& e)
                       {
                           TFoucaultImageItems before = s.Copy().Items;
                           prefetch.Adopt(before, TOrvoChannel::ocAuto, TOrvoCalibMasters{});
                           prefetch.Adopt(e.Items, TOrvoChannel::ocAuto, TOrvoCalibMasters{});
                       }));

    // Once the work is done, file 1 is written again (another size) and file 2 is deleted: the
    // series is not taken over, and only the unchanged images are handed out.
    prefetch.Start(s.input, true);
    prefetch.Wait();
    foucault_test::WriteFits(s.input.Items[1].FileName, TDoubleImage(60, 60, 1.0));
    std::remove(s.input.Items[2].FileName.c_str());
    TImageEvaluation changed = s.Copy();
    EXPECT_EQ(prefetch.Adopt(changed.Items, TOrvoChannel::ocAuto, TOrvoCalibMasters{}), 4);
    EXPECT_FALSE(changed.Items[1].Prepared);
    EXPECT_FALSE(changed.Items[2].Prepared);
    TImageSeriesResult result;
    EXPECT_FALSE(prefetch.TakeSeries(changed, result));

    // Another channel, or calibration frames: no image is handed out.
    prefetch.Start(s.input, false);
    prefetch.Wait();
    TFoucaultImageItems red = s.Copy().Items;
    EXPECT_EQ(prefetch.Adopt(red, TOrvoChannel::ocRed, TOrvoCalibMasters{}), 0);
    prefetch.Start(s.input, false);
    prefetch.Wait();
    TOrvoCalibMasters masters;
    masters.Valid = true;
    TFoucaultImageItems calibrated = s.Copy().Items;
    EXPECT_EQ(prefetch.Adopt(calibrated, TOrvoChannel::ocAuto, masters), 0);
    EXPECT_FALSE(calibrated[0].Prepared);
}

} // namespace
