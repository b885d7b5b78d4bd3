// The preview's mouse rules: ROI regions from drags (even on Bayer frames, with the sub-frame
// origin and binning), the too-small refusal, the click distance and the polar star pick.

#include "capture/app/core/uPreviewMouse.h"

#include <gtest/gtest.h>

namespace capture
{
namespace
{

TEST(PreviewMouse, RoiFromDrag)
{
    TQVFrame bayer;
    bayer.SetSize(200, 100, 1);
    bayer.SensorType = TSensorType::stRGGB;
    TQVFrame mono;
    mono.SetSize(200, 100, 1);
    mono.StartX = 11;
    mono.StartY = 4;
    mono.BinX = 2;
    struct TCase
    {
        const TQVFrame* frame;
        int32_t x0, y0, x1, y1;
        bool valid;
        int32_t x, y, w, h, bin;
    } cases[] = {
        {&bayer, 101, 51, 140, 80, true, 100, 50, 40, 30, 1}, {&bayer, 140, 80, 101, 51, true, 100, 50, 40, 30, 1},
        {&bayer, 10, 10, 24, 40, false, 0, 0, 0, 0, 1},       {&mono, 101, 51, 140, 80, true, 112, 55, 40, 30, 2},
        {&mono, 101, 51, 141, 81, true, 112, 55, 41, 31, 2},
    };
    for (const TCase& c : cases)
    {
        const TRoiRequest r = RoiFromDrag(*c.frame, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r.Valid, c.valid) << c.x0;
        if (!c.valid)
        {
            EXPECT_EQ(r.Message, "ROI is too small (min. 16 \u00D7 16 px).");
            continue;
        }
        EXPECT_EQ(r.X, c.x);
        EXPECT_EQ(r.Y, c.y);
        EXPECT_EQ(r.Width, c.w);
        EXPECT_EQ(r.Height, c.h);
        EXPECT_EQ(r.Bin, c.bin);
    }
    EXPECT_EQ(RoiFromDrag(bayer, 101, 51, 140, 80).Message, "ROI: 100, 50  40 \u00D7 30 px");
}

TEST(PreviewMouse, ClickAndPolarStar)
{
    EXPECT_TRUE(IsClick(10, 10, 12, 12));
    EXPECT_FALSE(IsClick(10, 10, 13, 12)); // moved 5
    TQVFrame f;
    f.SetSize(64, 48, 3);
    std::fill(f.Pixels.begin(), f.Pixels.end(), uint16_t(10));
    const size_t plane = 64 * 48;
    f.Pixels[2 * plane + 20 * 64 + 30] = 500; // blue plane only: the sum counts
    f.Pixels[20 * 64 + 50] = 900;             // 20 px away: outside the circle
    int32_t sx = -1, sy = -1;
    ASSERT_TRUE(PickPolarStar(f, 35, 28, sx, sy));
    EXPECT_EQ(sx, 30);
    EXPECT_EQ(sy, 20);
    TQVFrame flat;
    flat.SetSize(8, 8, 1);
    std::fill(flat.Pixels.begin(), flat.Pixels.end(), uint16_t(3));
    ASSERT_TRUE(PickPolarStar(flat, 7, 7, sx, sy));
    EXPECT_EQ(sx, 0); // the first in row order among equals
    EXPECT_EQ(sy, 0);
    EXPECT_FALSE(PickPolarStar(flat, 8, 0, sx, sy));
    EXPECT_FALSE(PickPolarStar(TQVFrame{}, 0, 0, sx, sy));
}

} // namespace
} // namespace capture
