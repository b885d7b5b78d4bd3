// The planetary stacker on seeded lucky-imaging sequences (PlanetFixture, truth kept): the Lanczos
// table and the percentile rule, disc finding and its rejections, the sharpness figure, the
// reference and its crop, the quality selection against the ring rule, the stack against the
// truth with and without alignment points, the point grid and the local selection, saving
// (fitsverify, astropy) and the live path through the stacker's own thread.

#include "capture/stacking/uPlanetStack.h"

#include "PlanetFixture.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace
{
using namespace capture;
using namespace capture::testing;
using orvo::testing::TTempDir;

std::vector<float> GreyOf(const TQVFrame& f)
{
    std::vector<float> g(size_t(f.Width) * f.Height);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = f.Pixels[i * f.Planes];
    return g;
}

TEST(PlanetStack, LanczosTableAndPercentileRule)
{
    for (int32_t i = 0; i <= 1024; ++i)
    {
        const auto& row = LanczosRow(i);
        double sum = 0;
        for (float v : row)
            sum += v;
        ASSERT_NEAR(sum, 1.0, 1e-6) << "row " << i;
    }
    EXPECT_FLOAT_EQ(LanczosRow(0)[2], 1.0f);
    EXPECT_NEAR(LanczosRow(0)[1], 0.0f, 1e-7);
    EXPECT_NEAR(LanczosRow(512)[2], LanczosRow(512)[3], 1e-7); // half way: symmetric
    EXPECT_NEAR(LanczosRow(1024)[3], 1.0f, 1e-6);

    struct TCase
    {
        int32_t Percent;
        float Expected;
    } cases[] = {{30, 8}, {100, 1}, {101, 1}, {0, 10}, {1, 10}, {50, 6}, {10, 10}, {11, 9}};
    for (const auto& c : cases)
    {
        std::vector<float> v = {5, 3, 9, 1, 10, 2, 8, 4, 7, 6};
        EXPECT_EQ(PercentileThreshold(v.data(), 9, c.Percent), c.Expected) << c.Percent << " %";
    }
    EXPECT_EQ(PercentileThreshold(nullptr, -1, 30), -1);
}

TEST(PlanetStack, DiscFindingAndFramesWithoutDisc)
{
    TPlanetParams spec;
    spec.Width = 128;
    spec.Height = 96;
    spec.DiscX = 60.3;
    spec.DiscY = 50.7;
    spec.Radius = 25;
    spec.Jitter = 0;
    spec.Seeing = 0;
    spec.Noise = 50;
    TPlanetStacker st({});
    TPlanetDisc disc;
    ASSERT_TRUE(st.FindDiscOf(MakePlanetFrame(spec, 0), disc));
    EXPECT_NEAR(disc.X, spec.DiscX, 0.3);
    EXPECT_NEAR(disc.Y, spec.DiscY, 0.3);
    EXPECT_NEAR(disc.RX, spec.Radius, 1.5);
    EXPECT_NEAR(disc.RY, spec.Radius, 1.5);

    auto flat = [](int32_t w, int32_t h, uint16_t v)
    {
        TQVFrame f;
        f.SetSize(w, h, 1);
        std::fill(f.Pixels.begin(), f.Pixels.begin() + f.SampleCount(), v);
        return f;
    };
    TQVFrame noise = flat(128, 96, 0);
    uint32_t r = 7;
    for (size_t i = 0; i < noise.SampleCount(); ++i)
        noise.Pixels[i] = uint16_t(1000 + (((r = r * 1664525u + 1013904223u) >> 16) % 200));
    TPlanetParams faint = spec;
    faint.Level = 0.015 * 65535; // peak less than 2 % of the white level above the sky
    faint.Noise = 0;
    TPlanetParams tiny = spec;
    tiny.Width = 15;
    tiny.Height = 40;
    tiny.DiscX = 7;
    tiny.DiscY = 20;
    tiny.Radius = 5;
    struct TCase
    {
        const char* Name;
        TQVFrame Frame;
    } cases[] = {{"black", flat(128, 96, 0)},
                 {"pure noise", std::move(noise)},
                 {"faint", MakePlanetFrame(faint, 0)},
                 {"15 px wide", MakePlanetFrame(tiny, 0)}};
    for (auto& c : cases)
    {
        EXPECT_FALSE(st.FindDiscOf(c.Frame, disc)) << c.Name;
        double q = 1;
        EXPECT_FALSE(st.MeasureFrameQuality(c.Frame, q)) << c.Name;
        EXPECT_EQ(q, 0) << c.Name;
    }
    // Live: every frame without a disc counts as rejected; a frame without pixels counts nothing.
    for (auto& c : cases)
        st.AddFrame(c.Frame);
    TQVFrame empty;
    st.AddFrame(empty);
    TStackStatus status;
    st.GetStatus(status);
    EXPECT_EQ(status.Rejected, 4);
    EXPECT_EQ(status.Stacked, 0);
    EXPECT_TRUE(std::isnan(status.Fwhm));
}

TEST(PlanetStack, QualityFollowsSharpnessNotBrightnessOrNoise)
{
    TPlanetParams spec;
    spec.Width = 160;
    spec.Height = 128;
    spec.DiscX = 80;
    spec.DiscY = 64;
    spec.Radius = 40;
    spec.Jitter = 0;
    spec.Seeing = 0;
    spec.Noise = 300;
    TPlanetStacker st({});
    double previous = 1e300;
    for (double blur : {0.6, 1.2, 2.0, 3.0})
    {
        spec.BlurMin = spec.BlurMax = blur;
        const TQVFrame f = MakePlanetFrame(spec, 1);
        double q = 0, qHalf = 0;
        ASSERT_TRUE(st.MeasureFrameQuality(f, q));
        EXPECT_LT(q, previous) << "blur " << blur;
        previous = q;
        TQVFrame half;
        half.Assign(f);
        for (size_t i = 0; i < half.SampleCount(); ++i)
            half.Pixels[i] = uint16_t(half.Pixels[i] / 2);
        ASSERT_TRUE(st.MeasureFrameQuality(half, qHalf));
        EXPECT_NEAR(qHalf / q, 1.0, 0.03) << "blur " << blur;
    }
    // White noise on a disc without structure adds about 0.
    spec.BlurMin = spec.BlurMax = 0.6;
    double structured = 0, bare = 1, bareClean = 1;
    ASSERT_TRUE(st.MeasureFrameQuality(MakePlanetFrame(spec, 1), structured));
    spec.Structure = false;
    ASSERT_TRUE(st.MeasureFrameQuality(MakePlanetFrame(spec, 1), bare));
    spec.Noise = 0;
    ASSERT_TRUE(st.MeasureFrameQuality(MakePlanetFrame(spec, 1), bareClean));
    // The noise adds nothing: what is left of a bare disc is its limb, the same without noise.
    EXPECT_NEAR(bare, bareClean, 0.03 * bareClean);
    EXPECT_LT(bare, 0.5 * structured);
}

TEST(PlanetStack, CropSizeFromTheReferenceDisc)
{
    struct TCase
    {
        int32_t Width;
        double Radius;
        int32_t CropW;
    } cases[] = {{256, 50.3, 170}, {120, 50.3, 120}, {200, 10, 64}, {40, 10, 40}, {121, 50.3, 120}};
    for (const auto& c : cases)
    {
        TPlanetParams spec;
        spec.Width = c.Width;
        spec.Height = 200;
        spec.DiscX = c.Width / 2;
        spec.DiscY = 100;
        spec.Radius = c.Radius;
        spec.Jitter = 0;
        spec.Seeing = 0;
        spec.BlurMin = spec.BlurMax = 0;
        spec.Noise = 0;
        TPlanetStacker st({});
        st.SetRefFrames(1);
        st.AddFrame(MakePlanetFrame(spec, 0));
        const auto g = st.Geometry();
        ASSERT_TRUE(g.RefSet);
        EXPECT_EQ(g.CropW, c.CropW) << c.Width << " px, radius " << c.Radius;
        EXPECT_EQ(g.CropW % 2, 0);
        EXPECT_GE(g.CropX - g.CropW / 2, 0);
        EXPECT_LE(g.CropX + g.CropW / 2, c.Width);
        EXPECT_EQ(g.StackedCount, 1);
    }
}

// The reference is the sharpest of the first ten frames with a disc; with a full ring the frames
// that pass are exactly those the percentile rule lets through.
TEST(PlanetStack, ReferenceChoiceAndQualitySelection)
{
    TPlanetParams spec;
    spec.Width = 128;
    spec.Height = 96;
    spec.DiscX = 64;
    spec.DiscY = 48;
    spec.Radius = 25;
    spec.Noise = 200;
    const TPlanetSequence seq(spec);
    TPlanetStacker meas({});
    for (int32_t percent : {100, 30})
    {
        TPlanetSettings s;
        s.BestPercent = percent;
        TPlanetStacker st(s);
        std::vector<float> ring;
        int32_t expected = 0, bestIndex = -1;
        double bestQ = -1, maxQ = 1e-12;
        const int32_t frames = percent == 100 ? 40 : 240;
        for (int32_t i = 0; i < frames; ++i)
        {
            const TQVFrame f = seq.Frame(i);
            double q;
            ASSERT_TRUE(meas.MeasureFrameQuality(f, q));
            if (i < 10 && q > bestQ)
            {
                bestQ = q;
                bestIndex = i;
            }
            ring.push_back(float(q));
            maxQ = std::max(maxQ, q);
            if (ring.size() > 200)
                ring.erase(ring.begin());
            st.AddFrame(f);
            TStackStatus status;
            st.GetStatus(status);
            if (i < 9)
            {
                ASSERT_EQ(status.Stacked, 0) << i;
                continue;
            }
            if (i == 9)
            {
                ASSERT_EQ(status.Stacked, 1);
                EXPECT_EQ(status.Weight, 1);
                TPlanetDisc disc;
                ASSERT_TRUE(meas.FindDiscOf(seq.Frame(bestIndex), disc));
                const auto g = st.Geometry();
                EXPECT_EQ(g.DiscX, disc.X);
                EXPECT_EQ(g.DiscY, disc.Y);
                expected = 1;
                continue;
            }
            bool pass = true;
            if (i + 1 >= 20)
            {
                std::vector<float> copy = ring;
                std::sort(copy.begin(), copy.end());
                const int32_t n = int32_t(copy.size()), k = (n * percent - 1) / 100;
                pass = float(q) >= copy[n - k - 1];
            }
            expected += pass;
            ASSERT_EQ(status.Stacked, expected) << "frame " << i;
            ASSERT_EQ(status.Stacked + status.Rejected, i - 8);
            EXPECT_NEAR(status.Weight, q / maxQ, 1e-6);
        }
        if (percent == 100)
            EXPECT_EQ(expected, frames - 9);
        else
        {
            // Over the last 200 frames about 30 % went in.
            EXPECT_GT(expected, 40);
            EXPECT_LT(expected, 100);
        }
    }
}

// Lucky imaging against the truth. The stack lies on the reference frame's pixels, so its truth is
// the reference frame without blur and noise (jitter and seeing displacement kept); the best
// single frame is held against its own. The stack of the best half is closer to its truth than the
// best frame, alignment points bring it closer still, and the sharpened stack is sharper than it.
TEST(PlanetStack, StackBeatsTheBestSingleFrame)
{
    TPlanetParams spec;
    spec.Noise = 2000;
    spec.Seeing = 1.6;
    spec.SeeingScale = 160; // seeing cells larger than a point, as alignment points assume
    const TPlanetSequence seq(spec);
    TPlanetStacker meas({});
    std::vector<TQVFrame> frames;
    std::vector<double> q(40);
    int32_t best = 0, ref = 0;
    for (int32_t i = 0; i < 40; ++i)
    {
        frames.push_back(seq.Frame(i));
        ASSERT_TRUE(meas.MeasureFrameQuality(frames.back(), q[i]));
        best = q[i] > q[best] ? i : best;
        ref = i < 10 && q[i] > q[ref] ? i : ref;
    }
    // RMS over the bright disc, away from the crop's edges.
    auto rms = [&](const std::vector<float>& img, int32_t w, int32_t h, int32_t x0, int32_t y0,
                   const std::vector<double>& truth)
    {
        double sum = 0;
        int64_t n = 0;
        for (int32_t y = 8; y < h - 8; ++y)
            for (int32_t x = 8; x < w - 8; ++x)
            {
                const double t = truth[size_t(y0 + y) * spec.Width + x0 + x];
                if (t < spec.Sky + 0.5 * spec.Level)
                    continue;
                sum += (img[size_t(y) * w + x] - t) * (img[size_t(y) * w + x] - t);
                ++n;
            }
        return std::sqrt(sum / double(n));
    };
    const double bestRms = rms(GreyOf(frames[best]), spec.Width, spec.Height, 0, 0, seq.Geometry(best));
    const std::vector<double> refTruth = seq.Geometry(ref);
    double stackRms[2], sharpQ[2];
    for (int32_t k = 0; k < 2; ++k)
    {
        TPlanetSettings s;
        s.BestPercent = 50;
        s.PointSize = k == 0 ? 0 : 32;
        s.Sharpen = {2.0, 1.0, 0};
        TPlanetStacker st(s);
        for (const auto& f : frames)
            st.AddFrame(f);
        const auto g = st.Geometry();
        stackRms[k] = rms(st.Average(), g.CropW, g.CropH, g.CropX - g.CropW / 2, g.CropY - g.CropH / 2, refTruth);
        st.RefreshPreview();
        TQVFrame preview;
        ASSERT_TRUE(st.TakePreview(preview));
        ASSERT_TRUE(meas.MeasureFrameQuality(preview, sharpQ[k]));
        int32_t points;
        double shift;
        EXPECT_EQ(st.GetQualityStats(points, shift), k == 1);
        TStackStatus status;
        st.GetStatus(status);
        if (k == 1)
        {
            EXPECT_GT(points, 0);
            EXPECT_GT(shift, 0.1);
            EXPECT_LT(shift, 2.0);
            EXPECT_GT(status.Pairs, 0);
        }
    }
    EXPECT_LT(stackRms[0], bestRms);
    EXPECT_LT(stackRms[1], stackRms[0]);
    EXPECT_GT(sharpQ[0], q[best]);
    EXPECT_GT(sharpQ[1], sharpQ[0]);
}

TPlanetParams BigDisc()
{
    TPlanetParams spec; // radius 50 in 256 x 192: a crop of 170 x 170
    spec.Noise = 300;
    spec.Seeing = 1.0;
    spec.SeeingScale = 160;
    return spec;
}

TEST(PlanetStack, AlignmentPointGridSizes)
{
    TPlanetParams spec = BigDisc();
    spec.Jitter = spec.Seeing = spec.BlurMin = spec.BlurMax = spec.Noise = 0; // half extent 50.5
    spec.Radius = 50.3;
    const TPlanetSequence seq(spec);
    struct TCase
    {
        int32_t Asked, Size, Step, Radius, PointsX;
    } cases[] = {{0, 0, 0, 0, 0},     {15, 0, 0, 0, 0},
                 {16, 16, 8, 3, 20},  {17, 16, 8, 3, 20},
                 {24, 24, 12, 3, 13}, {32, 32, 16, 4, 9},
                 {33, 32, 16, 4, 9},  {48, 48, 24, 6, 6},
                 {64, 64, 32, 8, 4},  {84, 84, 42, 10, 0} /* no point of 84 px lies on the disc */,
                 {86, 0, 0, 0, 0},    {-32, 0, 0, 0, 0}};
    for (const auto& c : cases)
    {
        TPlanetSettings s;
        s.PointSize = c.Asked;
        TPlanetStacker st(s);
        st.SetRefFrames(1);
        st.AddFrame(seq.Frame(0));
        const auto g = st.Geometry();
        ASSERT_EQ(g.CropW, 170);
        ASSERT_EQ(g.CropH, 170);
        EXPECT_EQ(g.PointSize, c.Size) << c.Asked;
        EXPECT_EQ(g.PointStep, c.Step) << c.Asked;
        EXPECT_EQ(g.SearchRadius, c.Radius) << c.Asked;
        EXPECT_EQ(g.PointsX, c.PointsX) << c.Asked;
        EXPECT_EQ(g.PointsY, c.PointsX) << c.Asked;
        EXPECT_EQ(st.PointCount(), c.PointsX * c.PointsX);
        // Usable points lie on the disc: their centres are on it, and most points well inside it
        // hold enough structure.
        int32_t inside = 0, centred = 0;
        for (int32_t j = 0; j < g.PointsY; ++j)
            for (int32_t i = 0; i < g.PointsX; ++i)
            {
                const double x0 = g.CropX - g.CropW / 2 + i * g.PointStep, y0 = g.CropY - g.CropH / 2 + j * g.PointStep;
                bool in = true;
                for (int32_t cy : {0, 1})
                    for (int32_t cx : {0, 1})
                        in = in && std::hypot(x0 + cx * (g.PointSize - 1) - g.DiscX,
                                              y0 + cy * (g.PointSize - 1) - g.DiscY) < g.DiscRX - 2;
                inside += in;
                centred += std::hypot(x0 + g.PointSize / 2 - g.DiscX, y0 + g.PointSize / 2 - g.DiscY) < g.DiscRX;
            }
        int32_t usable;
        double shift;
        EXPECT_EQ(st.GetQualityStats(usable, shift), c.PointsX > 0) << c.Asked;
        EXPECT_EQ(usable, g.UsablePoints);
        EXPECT_LE(usable, centred) << c.Asked;
        EXPECT_GE(usable, inside / 2) << c.Asked;
    }
}

// A point size changed while stacking rebuilds the grid before the next frame and restarts the
// shift statistics; the local selection keeps every frame until a point has 20 values, then about
// the asked share; fixed thresholds no point reaches reject the frame.
TEST(PlanetStack, PointSizeChangesAndLocalSelection)
{
    const TPlanetParams spec = BigDisc();
    const TPlanetSequence seq(spec);
    TPlanetSettings s;
    s.BestPercent = 100;
    TPlanetStacker st(s);
    st.SetRefFrames(1);
    int32_t index = 0;
    for (; index < 3; ++index)
        st.AddFrame(seq.Frame(index));
    int32_t points;
    double shift;
    EXPECT_FALSE(st.GetQualityStats(points, shift));
    s.PointSize = 32;
    s.PointBestPercent = 50;
    st.ApplySettings(s);
    EXPECT_EQ(st.Geometry().PointsX, 0); // not before the next frame
    st.AddFrame(seq.Frame(index++));
    EXPECT_EQ(st.Geometry().PointsX, 9);
    ASSERT_TRUE(st.GetQualityStats(points, shift));
    EXPECT_GT(shift, 0);
    double share = 0;
    ASSERT_TRUE(st.GetSelectionShare(share));
    EXPECT_EQ(share, 100);
    for (; index < 22; ++index)
        st.AddFrame(seq.Frame(index));
    ASSERT_TRUE(st.GetSelectionShare(share));
    EXPECT_EQ(share, 100); // 19 frames through the selection: every point kept every frame
    for (; index < 60; ++index)
        st.AddFrame(seq.Frame(index));
    ASSERT_TRUE(st.GetSelectionShare(share));
    EXPECT_GT(share, 60);
    EXPECT_LT(share, 90);
    TStackStatus before, after;
    st.GetStatus(before);
    EXPECT_EQ(before.Stacked + before.Rejected, 60);

    // Measuring a frame's points leaves the statistics as they were.
    std::vector<float> local(st.PointCount() - 1);
    EXPECT_FALSE(st.MeasureLocalFrame(seq.Frame(70), local));
    local.resize(st.PointCount());
    int32_t points2;
    double shift2;
    st.GetQualityStats(points, shift);
    ASSERT_TRUE(st.MeasureLocalFrame(seq.Frame(70), local));
    st.GetQualityStats(points2, shift2);
    EXPECT_EQ(shift2, shift);
    EXPECT_EQ(int32_t(std::count_if(local.begin(), local.end(), [](float v) { return v >= 0; })), points);
    EXPECT_EQ(int32_t(std::count(local.begin(), local.end(), -1.0f)), st.PointCount() - points);

    st.SetPointThresholds(std::vector<float>(3, 1e9f)); // wrong length: ignored
    st.AddFrame(seq.Frame(71));
    st.GetStatus(after);
    EXPECT_EQ(after.Stacked + after.Rejected, before.Stacked + before.Rejected + 1);
    st.SetPointThresholds(std::vector<float>(st.PointCount(), 1e9f));
    st.GetStatus(before);
    st.AddFrame(seq.Frame(72));
    st.GetStatus(after);
    EXPECT_EQ(after.Rejected, before.Rejected + 1);
    EXPECT_EQ(after.Stacked, before.Stacked);

    // Back to no points: the grid empties before the next frame.
    s.PointSize = 0;
    st.ApplySettings(s);
    st.AddFrame(seq.Frame(73));
    EXPECT_EQ(st.Geometry().PointsX, 0);
    EXPECT_FALSE(st.GetQualityStats(points, shift));
}

// Without local shifts the stacker filters separably; the sum must equal the 36-tap Lanczos
// resampling of the frame at the matched position, clamped to its four nearest samples.
TEST(PlanetStack, SeparableResamplingEqualsTheFullKernel)
{
    TPlanetParams spec = BigDisc();
    spec.Jitter = 2.5;
    spec.Seeing = 0;
    const TPlanetSequence seq(spec);
    TPlanetSettings s;
    s.BestPercent = 100;
    TPlanetStacker st(s);
    st.SetRefFrames(1);
    const TQVFrame a = seq.Frame(0), b = seq.Frame(1);
    st.AddFrame(a);
    st.AddFrame(b);
    TStackStatus status;
    st.GetStatus(status);
    ASSERT_EQ(status.Stacked, 2);
    const auto g = st.Geometry();
    const double x = g.CropX + status.TX, y = g.CropY + status.TY;
    ASSERT_NE(x, std::floor(x));
    const std::vector<float> avg = st.Average();
    const int32_t W = b.Width, H = b.Height;
    auto px = [&](int32_t ix, int32_t iy)
    { return double(b.Pixels[size_t(std::clamp(iy, 0, H - 1)) * W + std::clamp(ix, 0, W - 1)]); };
    double worst = 0;
    for (int32_t r = 0; r < g.CropH; ++r)
        for (int32_t c = 0; c < g.CropW; ++c)
        {
            const double sx = x - g.CropW / 2 + c, sy = y - g.CropH / 2 + r;
            const int32_t ix = int32_t(std::floor(sx)), iy = int32_t(std::floor(sy));
            const auto& wx = LanczosRow(int32_t(std::nearbyint((sx - ix) * 1024)));
            const auto& wy = LanczosRow(int32_t(std::nearbyint((sy - iy) * 1024)));
            double v = 0;
            for (int32_t j = 0; j < 6; ++j)
                for (int32_t i = 0; i < 6; ++i)
                    v += wy[j] * wx[i] * px(ix - 2 + i, iy - 2 + j);
            const double lo = std::min({px(ix, iy), px(ix + 1, iy), px(ix, iy + 1), px(ix + 1, iy + 1)});
            const double hi = std::max({px(ix, iy), px(ix + 1, iy), px(ix, iy + 1), px(ix + 1, iy + 1)});
            v = std::clamp(v, lo, hi);
            const double ref = a.Pixels[size_t(g.CropY - g.CropH / 2 + r) * W + g.CropX - g.CropW / 2 + c];
            worst = std::max(worst, std::fabs(avg[size_t(r) * g.CropW + c] - (ref + v) / 2));
        }
    EXPECT_LT(worst, 0.05);
}

TEST(PlanetStack, SaveFitsWritesTheAverageAndTheSharpenedCopy)
{
    TTempDir dir;
    TPlanetParams spec = BigDisc();
    const TPlanetSequence seq(spec);
    TPlanetSettings s;
    s.BestPercent = 100;
    TPlanetStacker st(s);
    st.SetRefFrames(1);
    EXPECT_FALSE(st.SaveFits(dir.File("empty.fits"), {}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty.fits")));
    std::string error;
    EXPECT_FALSE(st.SaveState(dir.File("x.state")));
    EXPECT_FALSE(st.LoadState(dir.File("x.state"), error));
    EXPECT_EQ(error, "Planetary stack state is not saved.");
    for (int32_t i = 0; i < 4; ++i)
        st.AddFrame(seq.Frame(i));
    ASSERT_TRUE(st.SaveFits(dir.File("plain.fits"), {}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("plain_sharp.fits")));
    s.Sharpen = {1.5, 0, 0};
    st.ApplySettings(s);
    st.RefreshPreview();
    ASSERT_TRUE(st.SaveFits(dir.File("moon.fits"), {}));
    const auto g = st.Geometry();
    const std::vector<float> avg = st.Average();
    for (const char* name : {"plain.fits", "moon.fits", "moon_sharp.fits"})
    {
        const auto verify = orvo::testing::RunTool({"fitsverify", "-q", dir.File(name)});
        EXPECT_EQ(verify.ExitCode, 0) << name << verify.Output;
    }
    const auto r = orvo::testing::RunTool(
        {"/usr/bin/python3", "-c",
         "import sys; from astropy.io import fits\n"
         "a = fits.open(sys.argv[1])[0]; b = fits.open(sys.argv[2])[0]\n"
         "print(a.header['BITPIX'], a.data.shape, '%.3f' % a.data[85, 85], b.header['BITPIX'], b.data.shape)",
         dir.File("moon.fits"), dir.File("moon_sharp.fits")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    char expected[128];
    std::snprintf(expected, sizeof expected, "-32 (%d, %d) %.3f 16 (%d, %d)\n", g.CropH, g.CropW,
                  avg[85 * g.CropW + 85], g.CropH, g.CropW);
    EXPECT_EQ(r.Output, expected);
}

// Colour: a Bayer stream stacks in three planes; a three-plane frame after a mono reference is
// rejected; the preview's channel alignment reports its offsets.
TEST(PlanetStack, ColourStreams)
{
    TPlanetParams spec = BigDisc();
    spec.Bayer = true;
    const TPlanetSequence bayer(spec);
    TPlanetSettings s;
    s.BestPercent = 100;
    s.FixDispersion = true;
    TPlanetStacker st(s);
    st.SetRefFrames(1);
    for (int32_t i = 0; i < 3; ++i)
        st.AddFrame(bayer.Frame(i));
    st.RefreshPreview();
    TQVFrame preview;
    ASSERT_TRUE(st.TakePreview(preview));
    EXPECT_EQ(preview.Planes, 3);
    EXPECT_EQ(preview.SensorType, TSensorType::stColor);
    const auto g = st.Geometry();
    EXPECT_EQ(preview.Width, g.CropW);
    EXPECT_TRUE(st.GetChannelShifts().Ok);
    EXPECT_EQ(st.Average().size(), size_t(g.CropW * g.CropH * 3));

    TPlanetParams mono = BigDisc();
    TPlanetParams rgb = BigDisc();
    rgb.Planes = 3;
    TPlanetStacker st2(s);
    st2.SetRefFrames(1);
    st2.AddFrame(MakePlanetFrame(mono, 0));
    st2.AddFrame(MakePlanetFrame(rgb, 1));
    TStackStatus status;
    st2.GetStatus(status);
    EXPECT_EQ(status.Stacked, 1);
    EXPECT_EQ(status.Rejected, 1);
}

class TVirtualClock final : public IStackClock
{
public:
    int64_t NowMs() const override { return now_.load(); }
    void Advance(int64_t ms) { now_ += ms; }

private:
    std::atomic<int64_t> now_{1000};
};

// Waits, bounded, until `done` holds; the bound is generous because the sanitizers slow the
// stack thread by far more than ten times.
template <class F> bool WaitUntil(F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The camera path: frames handed in from another thread while the window polls; the stack thread
// builds previews at most every 250 ms, and a reset empties everything. Each frame is handed in
// once the thread has taken the one before, so none is dropped and the counts are exact however
// slow the thread runs.
TEST(PlanetStack, LiveThreadConsumesPreviewsAndResets)
{
    TVirtualClock clock;
    const TPlanetSequence seq(BigDisc());
    std::vector<TQVFrame> frames;
    for (int32_t i = 0; i < 30; ++i)
        frames.push_back(seq.Frame(i));
    TPlanetSettings s;
    s.PointSize = 32;
    TPlanetStacker st(s, clock);
    TStackStatus status;
    auto counted = [&]
    {
        st.GetStatus(status);
        return status.Stacked + status.Rejected + status.Dropped;
    };
    for (auto& f : frames)
    {
        ASSERT_TRUE(WaitUntil([&] { return !st.FrameWaiting(); }));
        st.Consume(f);
    }
    ASSERT_TRUE(WaitUntil([&] { return counted() >= 21; }));
    EXPECT_EQ(status.Dropped, 0);
    EXPECT_EQ(counted(), 21) << "ten frames choose the reference";
    EXPECT_GE(status.Stacked, 1);
    // The first stacked frame gave a preview; the clock has stood still since, so no other came.
    TQVFrame preview;
    EXPECT_TRUE(st.TakePreview(preview));
    EXPECT_FALSE(st.TakePreview(preview));
    clock.Advance(300);
    TQVFrame empty;
    st.Consume(empty);   // no picture: not counted
    st.ApplySettings(s); // wakes the thread for a preview
    ASSERT_TRUE(WaitUntil([&] { return st.TakePreview(preview); }));
    EXPECT_EQ(preview.Width, st.Geometry().CropW);
    EXPECT_EQ(preview.MaxValue, 65535);
    EXPECT_FALSE(st.TakePreview(preview)); // taken once
    st.RequestReset();
    EXPECT_FALSE(st.TakePreview(preview));
    st.GetStatus(status);
    EXPECT_EQ(status.Stacked, 0);
    EXPECT_EQ(status.Dropped, 0);
    EXPECT_TRUE(std::isnan(status.RefFwhm));
    EXPECT_EQ(st.PointCount(), 0);
    EXPECT_FALSE(st.Geometry().RefSet);
}

// The stacker's persistent workers: every index exactly once, chunks no smaller than asked (but
// the last), the same pool reused run after run, and a chunk's exception raised in the caller.
TEST(PlanetStack, BandPoolCoversEveryIndexOnceAndRaisesFailures)
{
    struct TCase
    {
        int32_t Workers, First, Last, MinChunk;
    };
    const TCase cases[] = {{0, 0, 99, 1}, {3, 0, 80, 2}, {7, -4, 4, 1}, {7, 5, 5, 16}, {7, 3, 2, 1}, {15, 0, 1083, 16}};
    for (const TCase& c : cases)
    {
        TPlanetBandPool pool(c.Workers);
        for (int32_t run = 0; run < 3; ++run)
        {
            const int32_t n = std::max(0, c.Last - c.First + 1);
            std::vector<std::atomic<int32_t>> hits(size_t(n) + 1);
            std::atomic<int32_t> shortChunks{0};
            pool.Run(c.First, c.Last, c.MinChunk,
                     [&](int32_t from, int32_t to)
                     {
                         if (to - from + 1 < c.MinChunk && to != c.Last)
                             ++shortChunks;
                         for (int32_t i = from; i <= to; ++i)
                             ++hits[size_t(i - c.First)];
                     });
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(hits[size_t(i)].load(), 1) << "workers " << c.Workers << " index " << c.First + i;
            EXPECT_EQ(shortChunks.load(), 0) << "workers " << c.Workers;
        }
    }
    TPlanetBandPool pool(4);
    EXPECT_THROW(pool.Run(0, 999, 1,
                          [](int32_t from, int32_t to)
                          {
                              if (from <= 500 && 500 <= to)
                                  throw std::runtime_error("chunk failed");
                          }),
                 std::runtime_error);
    std::atomic<int32_t> after{0};
    pool.Run(0, 999, 1, [&](int32_t from, int32_t to) { after += to - from + 1; });
    EXPECT_EQ(after.load(), 1000);
}

} // namespace
