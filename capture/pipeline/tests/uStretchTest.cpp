// Display stretch: histogram statistics, automatic levels, lookup tables and rendering, the last
// two against numpy references (make_pipeline_fixtures.py).

#include "capture/pipeline/uStretch.h"

#include "platform/os/Parallel.h"
#include "testing/OrvoTesting.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <tuple>

namespace
{

using namespace capture;

TQVFrame MakeFrame(int32_t w, int32_t h, int32_t p, int32_t maxValue, TSensorType type = TSensorType::stMono)
{
    TQVFrame f;
    f.SetSize(w, h, p);
    f.MaxValue = maxValue;
    f.SensorType = type;
    std::fill(f.Pixels.begin(), f.Pixels.end(), uint16_t(0));
    return f;
}

std::string Fixture(const std::string& name)
{
    return orvo::testing::GeneratedDir("capture/pipeline/tests/make_pipeline_fixtures.py") + "/" + name;
}

template <typename T> std::vector<T> ReadArray(const std::string& path)
{
    const std::string bytes = orvo::testing::ReadTextFile(path);
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

TEST(Stretch, HistogramShiftsChannelsAndStatistics)
{
    // The coarse bin of the white level is 255 for every white level: the shift brings it below 256.
    for (const int32_t white : {65535, 4095, 255})
    {
        TQVFrame f = MakeFrame(2, 1, 1, white);
        f.Pixels[0] = uint16_t(white);
        f.Pixels[1] = uint16_t(white) / 2;
        THistogram h;
        ComputeHistogram(f, h);
        EXPECT_EQ(h.Bins[0][255], 1) << white;
        EXPECT_EQ(h.Channels, 1);
        EXPECT_EQ(h.ChannelCount[0] + h.ChannelCount[1] + h.ChannelCount[2], 0);
        EXPECT_EQ(HistogramChannelMedian(h, 1), 0);
    }

    // Samples above the white level count as the white level.
    TQVFrame f = MakeFrame(4, 1, 1, 100);
    const uint16_t samples[] = {10, 20, 30, 5000};
    std::copy(std::begin(samples), std::end(samples), f.Pixels.begin());
    THistogram h;
    ComputeHistogram(f, h);
    EXPECT_EQ(h.Count, 4);
    EXPECT_EQ(h.Min, 10);
    EXPECT_EQ(h.Max, 100);
    EXPECT_DOUBLE_EQ(h.Mean, 40.0);
    EXPECT_EQ(h.Full[100], 1u);
    EXPECT_EQ(HistogramMedian(h), 30); // the running count first exceeds 4 div 2 at the third sample

    TQVFrame empty;
    empty.MaxValue = 0;
    ComputeHistogram(empty, h);
    EXPECT_EQ(h.Count, 0);
    EXPECT_EQ(h.MaxADU, 1);
    EXPECT_EQ(HistogramMedian(h), 0);
}

TEST(Stretch, RawSitesFollowTheSubFrameOrigin)
{
    // 2 x 2 raw cell with samples 1, 2 / 3, 4: RGGB from origin (0, 0), GRBG from origin (1, 0).
    struct TCase
    {
        int32_t StartX, StartY, OffsetX, OffsetY;
        int32_t Red, Blue;
    } cases[] = {{0, 0, 0, 0, 1, 4}, {1, 0, 0, 0, 2, 3}, {0, 1, 0, 0, 3, 2}, {0, 0, 1, 1, 4, 1}};
    for (const TCase& c : cases)
    {
        TQVFrame f = MakeFrame(2, 2, 1, 255, TSensorType::stRGGB);
        f.StartX = c.StartX;
        f.StartY = c.StartY;
        f.BayerOffsetX = c.OffsetX;
        f.BayerOffsetY = c.OffsetY;
        for (int i = 0; i < 4; ++i)
            f.Pixels[size_t(i)] = uint16_t(i + 1);
        THistogram h;
        ComputeHistogram(f, h);
        ASSERT_EQ(h.Channels, 3);
        EXPECT_EQ(h.ChannelCount[0], 1);
        EXPECT_EQ(h.ChannelCount[1], 2);
        EXPECT_EQ(h.ChannelMin[0], c.Red) << c.StartX << c.StartY;
        EXPECT_EQ(h.ChannelMin[2], c.Blue);
        EXPECT_EQ(h.ChannelSum[1], 10 - c.Red - c.Blue);
    }
}

TEST(Stretch, AutomaticLevels)
{
    THistogram empty;
    ComputeHistogram(TQVFrame{}, empty);
    const TStretchParams d = AutoStretch(empty, 0.25, -2.8);
    EXPECT_EQ(d.Black, 0);
    EXPECT_EQ(d.White, 1);
    EXPECT_EQ(d.Midtone, 0.5);

    // A noisy background: black sits below the median, the midtone lifts it to the target.
    TQVFrame f = MakeFrame(64, 64, 3, 4095, TSensorType::stColor);
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t(200 + (i * 7919) % 41 + (i % 3) * 100); // red 200.., green 300.., blue 400..
    THistogram h;
    ComputeHistogram(f, h);
    // All samples together spread over three backgrounds: black clips at 0. One channel is narrow:
    // black sits a few sigma below its median, and the midtone lifts it towards the target.
    const TStretchParams s = AutoStretch(h, 0.25, -2.8);
    EXPECT_EQ(s.Black, 0);
    EXPECT_EQ(s.Offset, 0);
    const TStretchParams red = AutoStretchChannel(h, 0, 0.25, -2.8);
    const TStretchParams blue = AutoStretchChannel(h, 2, 0.25, -2.8);
    EXPECT_GT(red.Black, 0);
    EXPECT_LT(red.Black, HistogramChannelMedian(h, 0) / 4095.0);
    EXPECT_LT(red.Midtone, 0.5);
    EXPECT_LT(red.Black, blue.Black);

    // Background neutralisation moves red and blue onto green's median.
    const TColorLevels offsets = ChannelOffsetsFromHistogram(h, DefaultColorLevels());
    EXPECT_NEAR(offsets[0].Offset, 100 / 4095.0, 1e-12);
    EXPECT_EQ(offsets[1].Offset, 0);
    EXPECT_NEAR(offsets[2].Offset, -100 / 4095.0, 1e-12);

    // Too few bright samples: only the backgrounds are matched.
    const TColorLevels few = AutoWhiteBalance(f, h);
    const int32_t mg = HistogramChannelMedian(h, 1);
    for (int32_t c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(few[size_t(c)].Black, (HistogramChannelMedian(h, c) - mg) / 4095.0, 1e-12);
        EXPECT_NEAR(few[size_t(c)].White, few[size_t(c)].Black + 1, 1e-12);
    }

    // Stars whose red rises twice as much as green, blue half as much: factors 0.5 and 2.
    for (int i = 0; i < 40; ++i)
    {
        const size_t p = size_t(i) * 9 * 3;
        f.Pixels[p] = uint16_t(HistogramChannelMedian(h, 0) + 2000);
        f.Pixels[p + 1] = uint16_t(mg + 1000);
        f.Pixels[p + 2] = uint16_t(HistogramChannelMedian(h, 2) + 500);
    }
    ComputeHistogram(f, h);
    const TColorLevels wb = AutoWhiteBalance(f, h);
    EXPECT_NEAR(wb[0].White - wb[0].Black, 2.0, 0.01);
    EXPECT_NEAR(wb[1].White - wb[1].Black, 1.0, 1e-12);
    EXPECT_NEAR(wb[2].White - wb[2].Black, 0.5, 0.01);
}

TEST(Stretch, DefaultLevelsGiveALinearTable)
{
    TByteLUT t;
    BuildLut(DefaultStretchParams(), 4095, t);
    ASSERT_EQ(t.size(), 4096u);
    for (int32_t j = 0; j <= 4095; ++j)
        ASSERT_EQ(t[size_t(j)], uint8_t(std::nearbyint(255.0 * j / 4095))) << j;
    BuildLut(DefaultStretchParams(), 0, t); // a white level below 1 counts as 1
    EXPECT_EQ(t, (TByteLUT{0, 255}));
}

TEST(Stretch, TablesAndRenderingMatchTheReference)
{
    const TStretchParams master{0.05, 0.9, 0.3, 0.0};
    const TColorLevels levels = {TStretchParams{0.02, 0.8, 0.4, 0.01}, TStretchParams{0.0, 1.0, 0.5, 0.0},
                                 TStretchParams{0.1, 0.95, 0.6, -0.03}};
    struct TCase
    {
        const char* Name;
        int32_t W, H, Planes, White;
        bool Bayer;
        int32_t StartX, StartY;
        bool Preview;
    } cases[] = {{"mono", 7, 5, 1, 4095, false, 0, 0, false},
                 {"rgb", 6, 4, 3, 65535, false, 0, 0, false},
                 {"bayer_preview", 5, 3, 1, 4095, true, 1, 0, true},
                 {"bayer_odd", 7, 5, 1, 4095, true, 0, 1, true},
                 {"bayer_grey", 5, 3, 1, 4095, true, 0, 0, false}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TRgbLUT luts;
        BuildRgbLut(master, levels, c.White, luts);
        std::vector<uint8_t> joined;
        for (const TByteLUT& t : luts)
            joined.insert(joined.end(), t.begin(), t.end());
        EXPECT_EQ(joined, ReadArray<uint8_t>(Fixture(std::string(c.Name) + ".lut")));

        TQVFrame f = MakeFrame(c.W, c.H, c.Planes, c.White,
                               c.Bayer         ? TSensorType::stRGGB
                               : c.Planes == 3 ? TSensorType::stColor
                                               : TSensorType::stMono);
        f.StartX = c.StartX;
        f.StartY = c.StartY;
        const std::vector<uint16_t> in = ReadArray<uint16_t>(Fixture(std::string(c.Name) + ".in"));
        ASSERT_EQ(in.size(), f.SampleCount());
        std::copy(in.begin(), in.end(), f.Pixels.begin());
        TBitmap32 bitmap;
        RenderFrame(f, luts, c.Preview, bitmap);
        EXPECT_EQ(bitmap.Width, c.W);
        EXPECT_EQ(bitmap.Height, c.H);
        EXPECT_EQ(bitmap.Pixels, ReadArray<uint32_t>(Fixture(std::string(c.Name) + ".out")));
    }
}

TEST(Stretch, RenderingEdgesAndNightPicture)
{
    TRgbLUT luts;
    BuildRgbLut(DefaultStretchParams(), DefaultColorLevels(), 255, luts);
    TBitmap32 bitmap;
    bitmap.Width = 9;
    RenderFrame(TQVFrame{}, luts, true, bitmap); // an empty frame leaves the bitmap alone
    EXPECT_EQ(bitmap.Width, 9);

    // Channel positions and alpha come from the buffer's description.
    TQVFrame f = MakeFrame(1, 1, 3, 255, TSensorType::stColor);
    f.Pixels[0] = 10;
    f.Pixels[1] = 20;
    f.Pixels[2] = 30;
    bitmap.RedShift = 0;
    bitmap.GreenShift = 8;
    bitmap.BlueShift = 16;
    bitmap.AlphaShift = -1;
    RenderFrame(f, luts, false, bitmap);
    EXPECT_EQ(bitmap.Pixels, (std::vector<uint32_t>{0x1E140Au}));
    DesaturateBitmap(bitmap);
    EXPECT_EQ(bitmap.Pixels, (std::vector<uint32_t>{0x1Eu}));

    // A 1 x 3 raw frame is too small for the colour preview: grey through the green table.
    TQVFrame raw = MakeFrame(1, 3, 1, 255, TSensorType::stRGGB);
    raw.Pixels[1] = 7;
    TBitmap32 grey;
    RenderFrame(raw, luts, true, grey);
    EXPECT_EQ(grey.Pixels[1], 0xFF070707u);

    TBitmap32 part;
    EXPECT_TRUE(CopyBitmapRect(grey, part, 0, 1, 1, 2));
    EXPECT_EQ(part.Pixels, (std::vector<uint32_t>{0xFF070707u, 0xFF000000u}));
    EXPECT_FALSE(CopyBitmapRect(grey, part, 0, 2, 1, 2));
}

// The histogram, the tables, the rendering and the night picture of large odd frames on many
// threads equal those of one thread: every mosaic phase, samples above the white level, and a
// last chunk that holds only the last row of an odd height.
TEST(Stretch, ManyThreadsGiveTheOneThreadResult)
{
    const struct TProcessors
    {
        ~TProcessors() { platform::SetProcessorCount(0); }
    } restore;
    struct TCase
    {
        const char* Name;
        int32_t Planes, White;
        bool Bayer;
        int32_t OffsetX, OffsetY;
    } cases[] = {{"mono", 1, 4095, false, 0, 0},    {"rgb", 3, 65535, false, 0, 0},
                 {"bayer 00", 1, 4095, true, 0, 0}, {"bayer 10", 1, 65535, true, 1, 0},
                 {"bayer 01", 1, 1000, true, 0, 1}, {"bayer 11", 1, 16383, true, 1, 1}};
    const TStretchParams master{0.02, 0.9, 0.3, 0.0};
    const TColorLevels levels = {TStretchParams{0.02, 0.8, 0.4, 0.01}, TStretchParams{0.0, 1.0, 0.5, 0.0},
                                 TStretchParams{0.1, 0.95, 0.6, -0.03}};
    struct TResult
    {
        THistogram Histogram;
        TRgbLUT Luts;
        std::vector<uint32_t> Preview, Plain, Night;
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // 1031 x 513: 8 workers take chunks of 16 rows, the last chunk is row 512 alone.
        TQVFrame f = MakeFrame(1031, 513, c.Planes, c.White,
                               c.Bayer         ? TSensorType::stRGGB
                               : c.Planes == 3 ? TSensorType::stColor
                                               : TSensorType::stMono);
        f.BayerOffsetX = c.OffsetX;
        f.BayerOffsetY = c.OffsetY;
        f.StartY = 1;
        std::mt19937 rng(7);
        for (uint16_t& v : f.Pixels)
            v = uint16_t(rng() % uint32_t(c.White + 200));
        const auto run = [&](int32_t processors)
        {
            platform::SetProcessorCount(processors);
            TResult r;
            ComputeHistogram(f, r.Histogram);
            BuildRgbLut(master, levels, c.White, r.Luts);
            TBitmap32 bitmap;
            RenderFrame(f, r.Luts, true, bitmap);
            r.Preview = bitmap.Pixels;
            DesaturateBitmap(bitmap);
            r.Night = bitmap.Pixels;
            RenderFrame(f, r.Luts, false, bitmap);
            r.Plain = bitmap.Pixels;
            return r;
        };
        const TResult one = run(1), many = run(8);
        const THistogram &a = one.Histogram, &b = many.Histogram;
        EXPECT_EQ(a.Bins, b.Bins);
        EXPECT_EQ(a.Full, b.Full);
        EXPECT_EQ(a.ChannelFull, b.ChannelFull);
        EXPECT_EQ(a.ChannelCount, b.ChannelCount);
        EXPECT_EQ(a.ChannelSum, b.ChannelSum);
        EXPECT_EQ(a.ChannelMin, b.ChannelMin);
        EXPECT_EQ(a.ChannelMax, b.ChannelMax);
        EXPECT_EQ(std::tie(a.Channels, a.MaxADU, a.Count, a.Min, a.Max),
                  std::tie(b.Channels, b.MaxADU, b.Count, b.Min, b.Max));
        EXPECT_EQ(a.Mean, b.Mean);
        EXPECT_EQ(a.Max, c.White); // the samples above it were counted as the white level
        EXPECT_EQ(one.Luts, many.Luts);
        EXPECT_EQ(one.Preview, many.Preview);
        EXPECT_EQ(one.Night, many.Night);
        EXPECT_EQ(one.Plain, many.Plain);
    }
}

} // namespace
