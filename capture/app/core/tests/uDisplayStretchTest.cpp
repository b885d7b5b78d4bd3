// The display stretch: the view-state text round trip and the restores of short, garbage and huge
// texts, the automatic stretch's channel choice, the labels, and the preview render of mono, colour
// and Bayer frames (both debayers, night red) including empty and out-of-range frames.

#include "capture/app/core/uDisplayStretch.h"

#include <gtest/gtest.h>
#include <random>

namespace capture
{
namespace
{

// The seed is fixed, so a failing case repeats with the same samples. The top of the sample range
// is separate from the declared maximum, which lets a caller build frames whose samples exceed
// MaxValue.
TQVFrame NoiseFrame(int32_t w, int32_t h, int32_t planes, TSensorType type, int32_t maxValue, int32_t top)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> u(0, top);
    TQVFrame f;
    f.SetSize(w, h, planes);
    f.SensorType = type;
    f.MaxValue = maxValue;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = static_cast<uint16_t>(u(rng));
    return f;
}

TEST(DisplayState, TextRoundTripAndBadTexts)
{
    TDisplayState s;
    s.Master = {0.0123456789, 0.9, 0.25, 0.001};
    s.Levels[0] = {0.01, 1, 0.4, -0.02};
    s.Levels[2] = {0.02, 0.95, 0.6, 0.03};
    s.Auto = true;
    s.Balance = true;
    s.BalanceMode = bmBackground;
    const std::string text = ViewStateText(s);
    // The text orders the values black, midtone, white, offset, while the braces above give white
    // before midtone.
    EXPECT_NE(text.find("s=0.0123456789;0.25;0.9;0.001"), std::string::npos) << text;
    TDisplayState r;
    RestoreViewState(text, r);
    EXPECT_EQ(ViewStateText(r), text);
    // Comparing texts alone would miss a writer and reader that swap the same two fields, so two
    // values are also checked directly.
    EXPECT_EQ(r.Master.Midtone, 0.25);
    EXPECT_EQ(r.Levels[2].Offset, 0.03);

    const TStretchParams def = DefaultStretchParams();
    // These are three values instead of four, letters, a NaN, control bytes and 1 MiB without any
    // separator.
    for (const std::string& bad : {std::string("s=0.1;0.2;0.3"), std::string("s=a;b;c;d"), std::string("s=nan;1;1;1"),
                                   std::string("garbage\n\x01\xff"), std::string(1 << 20, 'x')})
    {
        // Starting from the filled state proves that the restore itself puts the defaults back; a
        // fresh state would pass even if nothing were written.
        TDisplayState g = s;
        RestoreViewState(bad, g);
        EXPECT_EQ(g.Master.Black, def.Black);
        EXPECT_EQ(g.Master.White, def.White);
        EXPECT_EQ(g.Master.Midtone, def.Midtone);
        EXPECT_FALSE(g.Auto);
        EXPECT_EQ(g.BalanceMode, bmStar);
    }
    TDisplayState m;
    RestoreViewState("balm=9", m);
    // A mode outside the range is pulled to 2, so no invalid enum value reaches the state.
    EXPECT_EQ(m.BalanceMode, 2);

    // The enhancement value travels only when there is one.
    EXPECT_EQ(text.find("enh="), std::string::npos);
    EXPECT_TRUE(r.Enh.empty());
    s.Enh = "30;0;5;12;1;0.5;-1.5;0;2";
    const std::string withEnh = ViewStateText(s);
    EXPECT_NE(withEnh.find("enh=30;0;5;12;1;0.5;-1.5;0;2"), std::string::npos) << withEnh;
    RestoreViewState(withEnh, r);
    EXPECT_EQ(r.Enh, s.Enh);
    // r still carries the enhancement of the previous restore, so a text without "enh=" has to
    // clear it.
    RestoreViewState(text, r);
    EXPECT_TRUE(r.Enh.empty());
}

TEST(DisplayState, LabelsAndEditedChannel)
{
    TDisplayState s;
    s.Master = {0.1, 0.9, 0.3, 0};
    s.Levels[1] = {0.2, 0.8, 0.4, 0.5};
    EXPECT_EQ(StretchLabelText(s), "B 0.1000  M 0.3000  W 0.900");
    // The channel number is one-based: 2 picks Levels[1], while the untouched value above showed
    // Master.
    s.EditedChannel = 2;
    EXPECT_EQ(StretchLabelText(s), "B 0.2000  M 0.4000  W 0.800");
    SetEditedStretch(s, {0, 1, 0.5, 0.25});
    EXPECT_EQ(s.Levels[1].Offset, 0.25);
    EXPECT_EQ(s.Master.Black, 0.1);
    THistogram h;
    h.MaxADU = 4095;
    s.Levels[0].Offset = -0.01;
    // Offsets are fractions of MaxADU, rounded for display: -0.01 x 4095 = -40.95 gives -41, and
    // 0.25 x 4095 = 1023.75 gives 1024.
    EXPECT_EQ(ShiftLabelText(s, h), "Shift R -41  G 1024  B 0 ADU");
}

TEST(DisplayState, AutoStretchUsesGreenWhenColourLevelsApply)
{
    const TQVFrame f = NoiseFrame(64, 48, 3, TSensorType::stColor, 4095, 3000);
    THistogram h;
    ComputeHistogram(f, h);
    ASSERT_EQ(h.Channels, 3);
    TDisplayState s;
    // With untouched levels the automatic stretch equals the one taken over the whole histogram.
    const TStretchParams whole = ComputeAutoStretch(s, h);
    const TStretchParams all = AutoStretch(h, 0.25, -2.8);
    EXPECT_EQ(whole.Black, all.Black);
    // One non-zero offset is enough to make the colour levels count, which switches the
    // measurement to green.
    s.Levels[1].Offset = 0.01;
    const TStretchParams green = ComputeAutoStretch(s, h);
    const TStretchParams g = AutoStretchChannel(h, 1, 0.25, -2.8);
    // The result is green's own stretch moved by green's offset, so black and white both end 0.01
    // higher.
    EXPECT_DOUBLE_EQ(green.Black, g.Black + 0.01);
    EXPECT_DOUBLE_EQ(green.White, g.White + 0.01);
    s.BalanceMode = bmOff;
    const TColorLevels off = ComputeColorLevels(s, &f, h);
    EXPECT_EQ(off[0].Offset, 0);
}

TEST(DisplayRender, FramesOfEveryKindStayInsideTheBitmap)
{
    // The 1x1 and 1x9 Bayer frames are smaller than one 2x2 colour cell, so both debayers must
    // cope with missing neighbours.
    struct TCase
    {
        int32_t w, h, planes;
        TSensorType type;
        int32_t maxValue, top;
        TRenderOptions options;
    } cases[] = {
        {64, 48, 1, TSensorType::stMono, 4095, 4095, {}},
        {64, 48, 3, TSensorType::stColor, 65535, 65535, {false, false, true}},
        {64, 48, 1, TSensorType::stRGGB, 4095, 4095, {true, false, false}},
        {64, 48, 1, TSensorType::stRGGB, 4095, 4095, {true, true, false}},
        {1, 1, 1, TSensorType::stRGGB, 4095, 4095, {true, true, false}},
        {1, 9, 1, TSensorType::stRGGB, 4095, 4095, {true, false, false}},
        {9, 1, 1, TSensorType::stMono, 0, 65535, {}},     // maximum 0, samples above it
        {16, 16, 1, TSensorType::stMono, 100, 65535, {}}, // samples above the maximum
        {16, 16, 1, TSensorType::stMono, 4095, 0, {}},    // all zero
    };
    for (const TCase& c : cases)
    {
        const TQVFrame f = NoiseFrame(c.w, c.h, c.planes, c.type, c.maxValue, c.top);
        THistogram h;
        ComputeHistogram(f, h);
        TDisplayState s;
        // The stretch comes from the frame's own histogram, so the all-zero and maximum 0 cases
        // also run through the automatic stretch before rendering.
        s.Master = ComputeAutoStretch(s, h);
        TQVFrame work;
        TRgbLUT luts;
        TBitmap32 bmp;
        ASSERT_TRUE(RenderPreviewBitmap(f, s, h, c.options, work, luts, bmp)) << c.w << "x" << c.h;
        EXPECT_EQ(bmp.Width, c.w);
        EXPECT_EQ(bmp.Height, c.h);
        EXPECT_EQ(bmp.Pixels.size(), size_t(c.w) * size_t(c.h));
        if (c.options.NightRed)
        {
            // Night red must leave no green in the picture. The shift is read from the bitmap, so
            // the test does not depend on the channel order.
            for (uint32_t p : bmp.Pixels)
                EXPECT_EQ((p >> bmp.GreenShift) & 0xFF, 0u);
        }
    }
    TQVFrame empty;
    TDisplayState s;
    THistogram h;
    TQVFrame work;
    TRgbLUT luts;
    TBitmap32 bmp;
    // An empty frame is reported by the return value; the caller must not expect a bitmap then.
    EXPECT_FALSE(RenderPreviewBitmap(empty, s, h, {}, work, luts, bmp));
}

TEST(DisplayRender, MonoPixelsFollowTheLookupTable)
{
    const TQVFrame f = NoiseFrame(32, 8, 1, TSensorType::stMono, 1023, 1023);
    THistogram h;
    ComputeHistogram(f, h);
    TDisplayState s;
    s.Master = {0.1, 0.8, 0.3, 0};
    TQVFrame work;
    TRgbLUT luts;
    TBitmap32 bmp;
    ASSERT_TRUE(RenderPreviewBitmap(f, s, h, {}, work, luts, bmp));
    for (size_t i = 0; i < bmp.Pixels.size(); ++i)
    {
        const uint32_t v = f.Pixels[i];
        // Black 0.1 and white 0.8 leave a span of 0.7. Sample 102 is 0.0997 of the maximum and
        // clamps to 0, sample 819 is 0.8006 and clamps to 1.
        const double x = std::clamp((v / 1023.0 - 0.1) / 0.7, 0.0, 1.0);
        const double expected = 255 * StretchMtf(0.3, x);
        // The tolerance allows one grey level of rounding between the table and the exact curve.
        EXPECT_NEAR(double((bmp.Pixels[i] >> bmp.RedShift) & 0xFF), expected, 1.01) << v;
    }
}

} // namespace
} // namespace capture
