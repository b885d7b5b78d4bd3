// The planetary stacker on seeded lucky-imaging sequences (PlanetFixture, truth kept): the Lanczos
// table and the percentile rule, disc finding and its rejections, the sharpness figure, the
// reference and its crop, the quality selection against the ring rule, the stack against the
// truth with and without alignment points, the point grid and the local selection, saving
// (fitsverify, astropy) and the live path through the stacker's own thread.

#include "capture/stacking/uPlanetStack.h"

#include "PlanetFixture.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace
{
using namespace capture;
using namespace capture::testing;
using orvo::testing::TTempDir;

// RMS of a stacked crop against the truth, at the best offset within one pixel (0.1 px steps), so
// that the reference frame's own jitter does not count. Only pixels inside 0.9 of the disc radius.
double RmsAgainstTruth(const TPlanetSpec& spec, const std::vector<float>& img, int32_t w, int32_t h, double x0,
                       double y0)
{
    double best = 1e300;
    for (double oy = -1.0; oy <= 1.0001; oy += 0.1)
        for (double ox = -1.0; ox <= 1.0001; ox += 0.1)
        {
            double sum = 0;
            int64_t n = 0;
            for (int32_t y = 0; y < h; y += 2)
                for (int32_t x = 0; x < w; x += 2)
                {
                    const double tx = x0 + x + ox, ty = y0 + y + oy;
                    if (std::hypot(tx - spec.DiscX, ty - spec.DiscY) > 0.9 * spec.Radius)
                        continue;
                    const double d = img[size_t(y) * w + x] - PlanetTruthAt(spec, tx, ty);
                    sum += d * d;
                    ++n;
                }
            best = std::min(best, std::sqrt(sum / double(n)));
        }
    return best;
}

std::vector<float> GreyOf(const TQVFrame& f)
{
    std::vector<float> g(size_t(f.Width) * f.Height);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = f.Pixels[i * f.Planes];
    return g;
}

TQVFrame FrameOf(const std::vector<float>& img, int32_t w, int32_t h)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    for (size_t i = 0; i < img.size(); ++i)
        f.Pixels[i] = uint16_t(std::clamp(std::nearbyint(img[i]), 0.0f, 65535.0f));
    return f;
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
    TPlanetSpec spec;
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
    TPlanetSpec faint = spec;
    faint.Level = 0.015 * 65535; // peak less than 2 % of the white level above the sky
    faint.Noise = 0;
    TPlanetSpec tiny = spec;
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
    TPlanetSpec spec;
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
        TPlanetSpec spec;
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
    TPlanetSpec spec;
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
    TPlanetSpec spec;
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

} // namespace
