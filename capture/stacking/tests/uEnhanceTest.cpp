// Enhancement filters: a trous sharpening against numpy, channel alignment against planes moved
// by scipy, halo suppression of a synthetic disc, and what passes through unchanged.

#include "capture/stacking/uEnhance.h"

#include "testing/OrvoTesting.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

using namespace capture;

// The bytes are copied as they stand, so a fixture must hold bare 32 bit floats in the byte order
// of the host. It carries no dimensions; each test passes the width and height that belong to its
// plane.
std::vector<float> ReadPlane(const std::string& name)
{
    const std::string bytes = orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("capture/stacking/tests/make_enhance_fixtures.py") + "/" + name);
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// The sizes are checked first because the loop indexes both vectors by the length of the first. A
// failed ASSERT leaves this helper but not the test that called it.
void ExpectClose(const std::vector<float>& got, const std::vector<float>& want, float tolerance)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

// Multiplying the index and reducing it modulo the white level gives a scattered but repeatable
// pattern in 0..white-1: with white 4095, sample 0 is 0 and sample 1 is 3526. No sample can exceed
// the white level, so clipping has nothing to change in an untouched frame.
TQVFrame MakeFrame(int32_t w, int32_t h, int32_t p, int32_t white)
{
    TQVFrame f;
    f.SetSize(w, h, p);
    f.MaxValue = white;
    f.SensorType = p == 3 ? TSensorType::stColor : TSensorType::stMono;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t((i * 2654435761u) % uint32_t(white));
    return f;
}

// Limits the comparison to the samples that belong to the picture, whatever the length of the
// buffer.
std::vector<uint16_t> Samples(const TQVFrame& f)
{
    return {f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount())};
}

TEST(Enhance, BorderMedian)
{
    // 12 border values, the centre left out; of the two middle values (4 and 6) the upper one.
    const float plane[9] = {1, 2, 3, 4, 100, 6, 7, 8, 9};
    // The corners count twice, once for their row and once for their column: sorted, the border is
    // 1 1 2 3 3 4 6 7 7 8 9 9.
    EXPECT_EQ(BorderMedian(plane, 3, 3), 6);
}

TEST(Enhance, SharpeningMatchesTheReference)
{
    const std::vector<float> plane = ReadPlane("plane.in");
    std::vector<float> tmp(plane.size()), smooth(plane.size());
    AtrousSmooth(plane.data(), tmp.data(), smooth.data(), 70, 50, 2);
    ExpectClose(smooth, ReadPlane("atrous2.out"), 1e-3f);

    // WaveletSharpen works in place, so it gets a copy and the input stays available for the
    // zero-gain check.
    std::vector<float> sharp = plane;
    const double gains[3] = {1.5, 0, 0.25};
    WaveletSharpen(sharp.data(), 70, 50, gains, 2);
    ExpectClose(sharp, ReadPlane("sharpen.out"), 2e-3f);

    const double none[3] = {0, 0, 0};
    std::vector<float> same = plane;
    WaveletSharpen(same.data(), 70, 50, none, 2);
    // Exact equality is intended: with all gains at zero not even rounding may alter the plane.
    EXPECT_EQ(same, plane);
}

TEST(Enhance, ChannelsAreMeasuredAndAligned)
{
    const std::vector<float> g = ReadPlane("align_g.in");
    std::vector<float> r = ReadPlane("align_r.in"), b = ReadPlane("align_b.in");
    TRGBShift shift;
    // Green is the fixed reference; red and blue are measured against it and overwritten with
    // their shifted versions, which is why red is read from its file again below.
    ASSERT_TRUE(AlignRGB(r.data(), g.data(), b.data(), 160, 120, shift));
    EXPECT_TRUE(shift.Ok);
    EXPECT_NEAR(shift.RX, 0.3, 0.05);
    EXPECT_NEAR(shift.RY, -1.7, 0.05);
    EXPECT_NEAR(shift.BX, -2.45, 0.05);
    EXPECT_NEAR(shift.BY, 0.8, 0.05);
    // After the shift red lies on green: far closer than before.
    const std::vector<float> before = ReadPlane("align_r.in");
    double errBefore = 0, errAfter = 0;
    // The 20 pixel margin keeps out the borders, where a shifted plane has no source samples.
    for (int32_t y = 20; y < 100; ++y)
        for (int32_t x = 20; x < 140; ++x)
        {
            const size_t i = size_t(y) * 160 + size_t(x);
            errBefore += std::fabs(before[i] - g[i]);
            errAfter += std::fabs(r[i] - g[i]);
        }
    EXPECT_LT(errAfter, errBefore / 10);
}

TEST(Enhance, MeasurementFailures)
{
    const std::vector<float> g = ReadPlane("align_g.in");
    const std::vector<float> far = ReadPlane("align_far.in"); // 12 px off: beyond the search
    double dx = 1, dy = 1;
    EXPECT_FALSE(MeasureShiftSsd(far.data(), g.data(), 160, 120, dx, dy));
    // Comparing green with itself would match at zero shift, so these two calls can fail on size
    // alone; 39 is one below the minimum.
    EXPECT_FALSE(MeasureShiftSsd(g.data(), g.data(), 39, 120, dx, dy)); // under 40 wide
    EXPECT_FALSE(MeasureShiftSsd(g.data(), g.data(), 160, 39, dx, dy));
    const std::vector<float> dark(g.size(), 0.0f);
    EXPECT_FALSE(MeasureShiftSsd(dark.data(), g.data(), 160, 120, dx, dy));

    // A failed automatic measurement leaves the manual shift alone: +1 in x moves red right.
    std::vector<float> r = far, b = g;
    TEnhanceSettings s;
    s.AutoAlign = true;
    s.ShiftRX = 1;
    TRGBShift shift;
    // Red lies beyond the automatic search, so just the manual pixel is applied to it: in row 60
    // each sample must equal its left neighbour in the input. Column 0 has no such neighbour and
    // is skipped. The reported shift holds the measured part and therefore stays 0.
    AlignAndShift(r.data(), g.data(), b.data(), 160, 120, s, shift);
    EXPECT_FALSE(shift.Ok);
    EXPECT_EQ(shift.RX, 0);
    for (int32_t x = 1; x < 160; ++x)
        ASSERT_FLOAT_EQ(r[size_t(60 * 160 + x)], far[size_t(60 * 160 + x - 1)]);
    EXPECT_EQ(b, g); // below 0.01 px: untouched
}

TEST(Enhance, HaloLeavesTheCoreAndTakesTheRim)
{
    const int32_t w = 80, h = 80;
    std::vector<float> r(size_t(w * h)), g(size_t(w * h)), b(size_t(w * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double d = std::hypot(x - 40.0, y - 40.0);
            const size_t i = size_t(y * w + x);
            g[i] = d <= 8 ? 2100.0f : 100.0f;
            r[i] = g[i] + (d > 8 && d <= 14 ? 300.0f : 0.0f); // a red rim around a white disc
            b[i] = g[i];
        }
    const std::vector<float> r0 = r, b0 = b;
    // At strength 1.0 the whole red excess over green goes: a rim sample of 400 comes down to the
    // green level of 100. The disc must stay bit for bit the same.
    ASSERT_TRUE(RemoveColorHalo(r.data(), g.data(), b.data(), w, h, 1.0));
    for (size_t i = 0; i < r.size(); ++i)
        if (g[i] > 1000)
            ASSERT_EQ(r[i], r0[i]) << "core at " << i;
        else
            ASSERT_NEAR(r[i], 100.0f, 1e-3) << "rim at " << i;
    // Blue equals green everywhere, so it has no excess to remove.
    EXPECT_EQ(b, b0);

    // Nothing bright: nothing changes.
    std::vector<float> flat(size_t(w * h), 100.0f), fr = flat;
    EXPECT_FALSE(RemoveColorHalo(fr.data(), flat.data(), flat.data(), w, h, 1.0));
    EXPECT_EQ(fr, flat);
}

TEST(Enhance, FramesThatPassThrough)
{
    struct TCase
    {
        const char* What;
        int32_t Planes;
        TEnhanceSettings Settings;
        bool Active;
    };
    TEnhanceSettings halo, manual, four;
    halo.HaloPct = 50;
    manual.ShiftBY = 0.5;
    four.Sharpen = {2, 0, 0};
    const TCase cases[] = {{"all off, colour", 3, {}, false},
                           {"halo on a mono frame", 1, halo, true},
                           {"shift on a mono frame", 1, manual, true},
                           {"four planes", 4, four, true}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        const TQVFrame src = MakeFrame(50, 40, c.Planes, 4095);
        TQVFrame dst;
        // Activity depends on the settings alone. An active setting on a frame with one or four
        // planes must still give a plain copy with an empty shift.
        EXPECT_EQ(EnhanceIsActive(c.Settings), c.Active);
        const TRGBShift shift = ApplyEnhancement(src, dst, c.Settings);
        EXPECT_FALSE(shift.Ok);
        EXPECT_EQ(shift.RX, 0);
        EXPECT_EQ(dst.Planes, c.Planes);
        EXPECT_EQ(Samples(dst), Samples(src));
    }
    TQVFrame empty, out;
    EXPECT_NO_THROW(EnhanceFrame(empty, out, four));
    EXPECT_EQ(out.Width, 0);
}

TEST(Enhance, SharpenedSamplesAreClippedToTheWhiteLevel)
{
    TQVFrame src = MakeFrame(64, 64, 3, 1000);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            for (int32_t p = 0; p < 3; ++p)
                src.Pixels[size_t((y * 64 + x) * 3 + p)] = x < 32 ? 0 : 1000;
    TQVFrame dst;
    const double gains[3] = {3, 3, 0};
    EnhanceFrameWith(src, dst, gains, 3, false, 0);
    // Each plane is sharpened on its own; the overshoot on both sides of the edge is clipped.
    const std::vector<uint16_t> out = Samples(dst);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 1000);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(out, Samples(src)); // a hard 0 / white edge only overshoots: clipped back exactly
    // A value between black and white leaves room for sharpening to show, which the clipped edge
    // alone cannot prove: a filter that did nothing would pass the checks above. The changed
    // sample is red at column 31, row 10; the next index is green of the same pixel.
    src.Pixels[size_t((10 * 64 + 31) * 3)] = 500;
    EnhanceFrameWith(src, dst, gains, 3, false, 0);
    EXPECT_NE(dst.Pixels[size_t((10 * 64 + 31) * 3)], 500);
    EXPECT_EQ(dst.Pixels[size_t((10 * 64 + 31) * 3 + 1)], 0); // green and blue unchanged
}

} // namespace
