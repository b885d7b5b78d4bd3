// The reticle's rules: distance texts with and without optics, handles per mode, drags and the
// Shift + wheel size within 0.01 .. 3, the wheel zoom snapping to 100 % and the clamps of values
// read from the settings file.

#include "capture/app/core/uReticleRules.h"

#include <gtest/gtest.h>
#include <limits>

namespace capture
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Reticle, DistanceTexts)
{
    struct TCase
    {
        double px;
        TReticleOptics optics;
        const char* text;
    } cases[] = {
        {800, {0, 3.76, 1}, "800 px"},
        {800, {1000, 0, 1}, "800 px"},
        {800, {1000, 3.76, 1}, "800 px = 10.34\u2032"},
        {800, {1000, 3.76, 2}, "800 px = 20.68\u2032"},
        {100, {1000, 3.76, 0}, "100 px = 77.6\u2033"},
        {20000, {200, 5, 1}, "20000 px = 28.65\u00B0"},
        {kNaN, {1000, 3.76, 1}, "0 px = 0.0\u2033"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ReticleDistanceText(c.px, c.optics), c.text) << c.px;
}

TEST(Reticle, HitTestPerMode)
{
    const TViewRect rect{0, 0, 400, 400}; // R = 160 at radius 0.4, centre (200, 200)
    struct TCase
    {
        int32_t mode;
        double x, y;
        int32_t hit;
        int32_t circle;
    } cases[] = {
        {3, 208, 200, 1, 4},                 // 8 px: the centre
        {3, 220, 200, 0, 4},                 // 20 px on a grid line: no handle
        {1, 200 + 113.1, 200 + 113.1, 0, 4}, // on the outer radius, away from the arms
        {2, 200 + 113.1, 200 + 113.1, 2, 4}, // the same point grabs circle 4
        {1, 360, 203, 2, 4},                 // on the right arm at the outer circle
        {2, 280, 200, 2, 2},                 // circle 2 at r = 80
        {2, 200, 240, 2, 1},                 // circle 1 at r = 40
        {0, 200, 200, 0, 4},
    };
    for (const TCase& c : cases)
    {
        TReticleState s;
        s.Mode = c.mode;
        int32_t circle = 0;
        EXPECT_EQ(ReticleHitTest(s, rect, true, c.x, c.y, 10, 6, circle), c.hit) << c.mode << " " << c.x;
        EXPECT_EQ(circle, c.circle) << c.mode << " " << c.x;
    }
    TReticleState s;
    s.Mode = 2;
    int32_t circle = 0;
    EXPECT_EQ(ReticleHitTest(s, rect, false, 200, 200, 10, 6, circle), 0);
    EXPECT_EQ(ReticleHitTest(s, TViewRect{}, true, 0, 0, 10, 6, circle), 0);
}

TEST(Reticle, DragsWheelAndClamps)
{
    const TViewRect rect{10, 20, 400, 200};
    TReticleState s;
    s.Mode = 2;
    DragReticleCentre(s, rect, 110, 70);
    EXPECT_DOUBLE_EQ(s.CX, 0.25);
    EXPECT_DOUBLE_EQ(s.CY, 0.25);
    DragReticleCentre(s, rect, -500, 900);
    EXPECT_EQ(s.CX, 0);
    EXPECT_EQ(s.CY, 1);
    s.CX = 0.5;
    s.CY = 0.5; // centre (210, 120)
    DragReticleCircle(s, rect, 2, 260, 120);
    EXPECT_DOUBLE_EQ(s.Radius, 50.0 * 4 / 2 / 200);
    DragReticleCircle(s, rect, 1, 210, 120);
    EXPECT_EQ(s.Radius, kReticleMinRadius);

    s.Radius = 0.4;
    for (int i = 0; i < 40; ++i)
        WheelReticle(s, true);
    EXPECT_EQ(s.Radius, 3);
    for (int i = 0; i < 200; ++i)
        WheelReticle(s, false);
    EXPECT_EQ(s.Radius, 0.01);

    EXPECT_EQ(WheelZoom(0.8, true), 1);    // 0.96 snaps
    EXPECT_EQ(WheelZoom(1.248, false), 1); // 1.04 snaps
    EXPECT_DOUBLE_EQ(WheelZoom(1, true), 1.2);
    EXPECT_EQ(WheelZoom(30, true), 32);

    TReticleState bad{9, kNaN, -4, std::numeric_limits<double>::infinity()};
    TReticleState c = ClampReticle(bad);
    EXPECT_EQ(c.Mode, 3);
    EXPECT_EQ(c.CX, 0.5);
    EXPECT_EQ(c.CY, 0);
    EXPECT_EQ(c.Radius, 0.4);
}

} // namespace
} // namespace capture
