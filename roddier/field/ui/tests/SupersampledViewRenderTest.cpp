// The two supersampled views drawn into image controls of several sizes offscreen.

#include "roddier/field/ui/SupersampledViewRender.h"

#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Parallel.h"
#include "roddier/field/SupersampledViews.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

// A 64 x 64 result with a disc pupil and a little coma and astigmatism, zero outside.
TWavefrontResult Sample()
{
    TWavefrontResult w;
    constexpr int32_t n = 64;
    // The grid centre is 31.5, between two pixels, and the radius of 28 leaves 3.5 pixels of empty
    // margin on each side.
    const double c = (n - 1) / 2.0, r = 28;
    MakeAnnularMask(w.Mask, n, n, c, c, r, 0);
    w.Wavefront.Assign(n, n, 0.0);
    w.FilteredMap.Assign(n, n, 0.0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            if (w.Mask[y][x] != 0)
            {
                // u and v run from -1 to 1 across the pupil. At u = 1, v = 0 the wavefront is 40 +
                // 25 = 65, and at u = 0, v = 1 it is -25.
                const double u = (x - c) / r, v = (y - c) / r;
                w.Wavefront[y][x] = 40 * (3 * (u * u + v * v) - 2) * u + 25 * (u * u - v * v);
                // Astigmatism alone, so the filtered map differs from the wavefront by the coma
                // term.
                w.FilteredMap[y][x] = 25 * (u * u - v * v);
            }
    return w;
}

TEST(SupersampledViewRender, BothViewsAtSeveralSizes)
{
    const TWavefrontResult w = Sample();
    TInterferogramOptions io;
    InterferogramDefaults(io);
    io.WavelengthNm = 550;
    // Larger than the 64 pixel grid in both directions, then narrower and lower than it; the last
    // pair is odd in both directions and upright.
    for (auto [cw, ch] : {std::pair{100, 80}, {300, 200}, {37, 53}})
    {
        platform::TImage map, fringes;
        map.resize(cw, ch);
        fringes.resize(cw, ch);
        // Switched on beforehand so that the check after rendering proves the renderer turns it
        // off.
        map.SetStretch(true);
        RenderWavefrontView(w, &map, false, 0.3);
        RenderInterferogramView(w, &fringes, io, true, 0);
        EXPECT_FALSE(map.Stretch());
        // Fatal checks, because the pixel loop below reads up to cw and ch and would leave a
        // smaller picture.
        ASSERT_EQ(map.Picture().Width(), cw);
        ASSERT_EQ(map.Picture().Height(), ch);
        ASSERT_EQ(fringes.Picture().Width(), cw);
        ASSERT_EQ(fringes.Picture().Height(), ch);
        // Fringes: both dark and bright grey levels inside the picture.
        int32_t lo = 255, hi = 0;
        const QImage& g = fringes.Picture().Graphic();
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x)
            {
                lo = std::min(lo, qGray(g.pixel(x, y)));
                hi = std::max(hi, qGray(g.pixel(x, y)));
            }
        EXPECT_LT(lo, 40);
        EXPECT_GT(hi, 180);
        const std::string size = std::to_string(cw) + "x" + std::to_string(ch);
        platform::testing::KeepShot(map.Picture().Graphic(), "field_view_map_" + size);
        platform::testing::KeepShot(fringes.Picture().Graphic(), "field_view_fringes_" + size);
    }
}

// The pupil resampling, the fringes, the map, the copies into and out of Qt's images and the
// reduction all run in bands of rows: the pictures are the same on one thread and on eight.
TEST(SupersampledViewRender, SamePixelsOnOneAndOnEightThreads)
{
    const TWavefrontResult w = Sample();
    TInterferogramOptions io;
    InterferogramDefaults(io);
    io.WavelengthNm = 550;
    QImage shots[2][2];
    const int32_t counts[2] = {1, 8};
    for (int i = 0; i < 2; ++i)
    {
        platform::SetProcessorCount(counts[i]);
        platform::TImage map, fringes;
        map.resize(310, 190);
        fringes.resize(310, 190);
        RenderWavefrontView(w, &map, false, 0.3);
        RenderInterferogramView(w, &fringes, io, true, 0);
        shots[i][0] = map.Picture().Graphic();
        shots[i][1] = fringes.Picture().Graphic();
    }
    // Placed ahead of the assertions: a failed ASSERT returns from the test at once and would skip
    // this call.
    platform::SetProcessorCount(0);
    for (int view = 0; view < 2; ++view)
    {
        // Two null images compare equal, so without this check a renderer that drew nothing would
        // pass.
        ASSERT_FALSE(shots[0][view].isNull());
        EXPECT_TRUE(shots[0][view] == shots[1][view]) << "view " << view;
    }
}

TEST(SupersampledViewRender, UnusableWavefrontClearsAndZeroSizeDrawsOnePixel)
{
    platform::TImage img;
    img.resize(50, 40);
    // A picture must be there first, otherwise the empty control after the call without a mask
    // would prove nothing.
    RenderWavefrontView(Sample(), &img, false, 0);
    ASSERT_FALSE(img.Picture().Empty());
    TWavefrontResult noMask = Sample();
    noMask.Mask = TByteMask();
    RenderWavefrontView(noMask, &img, false, 0);
    EXPECT_TRUE(img.Picture().Empty());
    // Fills the control again so that the next clearing can be seen as well.
    RenderWavefrontView(Sample(), &img, false, 0);
    TWavefrontResult narrow;
    // The mask is set throughout, so it is the extent of one pixel in one direction that makes
    // this wavefront unusable.
    narrow.Wavefront.Assign(5, 1, 1.0);
    narrow.Mask.Assign(5, 1, uint8_t(1));
    TInterferogramOptions io;
    InterferogramDefaults(io);
    RenderInterferogramView(narrow, &img, io, false, 0);
    EXPECT_TRUE(img.Picture().Empty());
    RenderWavefrontView(Sample(), nullptr, false, 0); // nothing happens
    platform::TImage zero;
    zero.resize(0, 0);
    RenderWavefrontView(Sample(), &zero, false, 0);
    EXPECT_EQ(zero.Picture().Width(), 1);
    EXPECT_EQ(zero.Picture().Height(), 1);
}

} // namespace
} // namespace roddier
