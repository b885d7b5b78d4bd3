// The preview overlays on a frame solved through the sky rig, with deep-sky and star catalogues
// generated around the solution: label radii from the scale, the size and Messier rule, the
// largest 60 and 40 Greek-lettered stars, the cache, the target outline and when a new solution
// is needed.

#include "capture/sky/solve/uSolutionOverlays.h"

#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/tests/SkyRig.h"

#include <gtest/gtest.h>
#include <random>

namespace
{

using namespace capture;
using capture::test::RunRig;
using capture::test::TFakeAstap;
using capture::test::TSkyRig;

class OverlayTest : public ::testing::Test
{
protected:
    OverlayTest() : rig_(clock_, 50, 15), panel_(&rig_, clock_), overlays_(panel_)
    {
        clock_.Utc = platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0);
        panel_.Settings.Astap = astap_.Program();
        rig_.SetTracking(true);
        rig_.PlaceAt(NormHours(LocalSiderealTime(clock_.Utc, 15) + 2), 40);
        overlays_.DeepSky = [this] { return dsos_; };
        overlays_.Stars = [this] { return &stars_; };
    }

    void Solve(int32_t width, int32_t height, double scale)
    {
        panel_.StartLiveSolve();
        RunRig(
            panel_, clock_, rig_, [] { return false; }, scale, width, height);
        ASSERT_TRUE(panel_.HasSolution()) << panel_.Readout().Status;
        ASSERT_EQ(panel_.Solution().Width, width);
    }

    // A deep-sky object whose centre is at image pixel (x, y) of the current solution.
    TOrvoDso Dso(const std::string& name, double x, double y, double major, double minor, double pa = 0,
                 const std::string& messier = "")
    {
        double ra = 0, dec = 0;
        SolutionPixelToSky(panel_.Solution(), x, y, ra, dec);
        TOrvoDso d;
        d.Name = name;
        d.Messier = messier;
        d.Ra = ra * 15 * kDegToRad;
        d.Dec = dec * kDegToRad;
        d.Major = major;
        d.Minor = minor;
        d.Pa = pa;
        return d;
    }
    TSkyObject Star(const std::string& name, double x, double y)
    {
        TSkyObject o;
        o.Name = name;
        SolutionPixelToSky(panel_.Solution(), x, y, o.RaHours, o.DecDeg);
        return o;
    }

    TFakeAstap astap_;
    TManualSimClock clock_;
    TSkyRig rig_;
    TSolvePanelCore panel_;
    TSolutionOverlays overlays_;
    TOrvoDsos dsos_;
    TObjectCatalog stars_;
};

TEST_F(OverlayTest, LabelSizesAndWhichObjectsStay)
{
    struct TCase
    {
        const char* name;
        double scale;
        double x, y, major, minor;
        const char* messier;
        bool kept;
        double rMajor, rMinor; // pixels, when kept
    };
    const TCase cases[] = {
        {"2' x 1' galaxy at 2\"/px", 2, 100, 75, 2, 1, "", true, 30, 15},
        {"0.1' without Messier at 5\"/px", 5, 100, 75, 0.1, 0.1, "", false, 0, 0},
        {"0.1' Messier at 5\"/px", 5, 100, 75, 0.1, 0.1, "M 40", true, 1.8, 1.8},
        {"centre 50 px left, RMajor 80", 5, -50, 75, 80.0 / 6, 4, "", true, 80, 24},
        {"centre outside, larger than the diagonal", 5, -50, 75, 300.0 / 6, 40, "", false, 0, 0},
        {"circle does not reach the image", 5, -50, 75, 2, 2, "", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Solve(200, 150, c.scale);
        dsos_ = {Dso("NGC1", c.x, c.y, c.major, c.minor, 30, c.messier)};
        TPreviewLabels labels;
        ASSERT_TRUE(overlays_.GetPreviewLabels(200, 150, labels));
        ASSERT_EQ(labels.size(), c.kept ? 1u : 0u);
        if (!c.kept)
            continue;
        EXPECT_NEAR(labels[0].X, c.x, 1e-6);
        EXPECT_NEAR(labels[0].Y, c.y, 1e-6);
        EXPECT_NEAR(labels[0].RMajor, c.rMajor, 0.05);
        EXPECT_NEAR(labels[0].RMinor, c.rMinor, 0.05);
        EXPECT_EQ(labels[0].Name, *c.messier ? "M 40" : "NGC 1");
        EXPECT_FALSE(labels[0].IsStar);
        // The major axis at position angle 30 (north through east) in the image of the rig's
        // solution (rotation 30): it ends where the sky point 1' along it projects.
        double ra = 0, dec = 0, x1 = 0, y1 = 0;
        SolutionPixelToSky(panel_.Solution(), c.x, c.y, ra, dec);
        const double step = 1.0 / 60;
        ASSERT_TRUE(SolutionSkyToPixel(panel_.Solution(),
                                       ra + step * std::sin(30 * kDegToRad) / std::cos(dec * kDegToRad) / 15,
                                       dec + step * std::cos(30 * kDegToRad), x1, y1));
        EXPECT_NEAR(labels[0].Angle, std::atan2(y1 - c.y, x1 - c.x), 1e-3);
    }
}

TEST_F(OverlayTest, LargestSixtyThenFortyGreekStars)
{
    Solve(200, 150, 5);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> px(10, 140);
    for (int i = 0; i < 70; ++i)
        dsos_.push_back(Dso("NGC" + std::to_string(100 + i), px(gen), px(gen), 1 + i * 0.1, 1));
    stars_.Items.push_back(Star("Vega", 50, 50));        // no Greek letter
    stars_.Items.push_back(Star("\u03b1 Out", 250, 50)); // outside the image
    for (int i = 0; i < 45; ++i)
        stars_.Items.push_back(Star("\u03b2 Star" + std::to_string(i) + " / Other", px(gen), px(gen)));
    TSkyObject sized = Star("\u03b3 Cluster", 60, 60);
    sized.SizeMajor = 3; // a sized object is no star
    stars_.Items.insert(stars_.Items.begin(), sized);

    TPreviewLabels labels;
    ASSERT_TRUE(overlays_.GetPreviewLabels(200, 150, labels));
    ASSERT_EQ(labels.size(), 100u);
    for (int i = 0; i < 60; ++i)
    {
        EXPECT_FALSE(labels[i].IsStar);
        EXPECT_EQ(labels[i].Name, "NGC " + std::to_string(169 - i)); // largest first
    }
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_TRUE(labels[60 + i].IsStar);
        EXPECT_EQ(labels[60 + i].Name, "\u03b2 Star" + std::to_string(i)); // catalogue order, first name
        EXPECT_EQ(labels[60 + i].RMajor, 0);
    }

    // The cache: built once per solution and size.
    EXPECT_EQ(overlays_.LabelBuilds(), 1);
    ASSERT_TRUE(overlays_.GetPreviewLabels(200, 150, labels));
    EXPECT_EQ(overlays_.LabelBuilds(), 1);
    EXPECT_FALSE(overlays_.GetPreviewLabels(201, 150, labels));
    EXPECT_TRUE(labels.empty());
    Solve(200, 150, 5);
    ASSERT_TRUE(overlays_.GetPreviewLabels(200, 150, labels));
    ASSERT_TRUE(overlays_.GetPreviewLabels(200, 150, labels));
    EXPECT_EQ(overlays_.LabelBuilds(), 2);
}

TEST_F(OverlayTest, TargetOutline)
{
    std::vector<double> xs, ys;
    std::string label;
    TSkyObject target;
    target.Name = "M 31 / NGC 224";
    target.SizeMajor = 10;
    target.SizeMinor = 4;
    target.Pa = 35;
    EXPECT_FALSE(overlays_.GetTargetOutline(200, 150, xs, ys, label)); // no solution, no target
    Solve(200, 150, 5);
    EXPECT_FALSE(overlays_.GetTargetOutline(200, 150, xs, ys, label)); // no target
    SolutionPixelToSky(panel_.Solution(), 120, 70, target.RaHours, target.DecDeg);
    overlays_.SetTarget(target);
    ASSERT_TRUE(overlays_.GetTargetOutline(200, 150, xs, ys, label));
    EXPECT_EQ(label, "M31");
    ASSERT_EQ(xs.size(), 48u);
    ASSERT_EQ(ys.size(), 48u);
    // Half the major axis (5' = 60 px at 5"/px) is the largest distance from the centre.
    double far = 0, near = 1e9;
    for (size_t i = 0; i < xs.size(); ++i)
    {
        far = std::max(far, std::hypot(xs[i] - 120, ys[i] - 70));
        near = std::min(near, std::hypot(xs[i] - 120, ys[i] - 70));
    }
    EXPECT_NEAR(far, 60, 0.5);
    EXPECT_NEAR(near, 24, 0.5);
    EXPECT_FALSE(overlays_.GetTargetOutline(100, 150, xs, ys, label));
    EXPECT_TRUE(xs.empty());
    panel_.Settings.Outline = false;
    EXPECT_FALSE(overlays_.GetTargetOutline(200, 150, xs, ys, label));
}

TEST_F(OverlayTest, NeedsNewSolutionWhenTheMountMovedAFifthOfTheField)
{
    struct TCase
    {
        double scale;
        double movedArcmin;
        bool slewing;
        bool needed;
    };
    // 2000 x 1500 at 2"/px: a fifth of the short side is 10'; at 0.05"/px the floor of 1' holds.
    const TCase cases[] = {
        {2, 9, false, false},     {2, 11, false, true}, {0.05, 0.9, false, false},
        {0.05, 1.1, false, true}, {2, 30, true, false},
    };
    EXPECT_TRUE(overlays_.NeedsNewSolution(2000, 1500)); // no solution yet
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.movedArcmin);
        Solve(2000, 1500, c.scale);
        EXPECT_FALSE(overlays_.NeedsNewSolution(2000, 1500));
        EXPECT_TRUE(overlays_.NeedsNewSolution(1000, 1500)); // another frame size
        TMountStatus s;
        ASSERT_TRUE(rig_.GetMountStatus(s));
        if (c.slewing)
            rig_.SlewTo(s.RightAscension, s.Declination + c.movedArcmin / 60);
        else
            rig_.PlaceAt(s.RightAscension, s.Declination + c.movedArcmin / 60);
        EXPECT_EQ(overlays_.NeedsNewSolution(2000, 1500), c.needed);
        clock_.Advance(10000); // any slew ends
    }
    rig_.ReportsPosition = false;
    Solve(2000, 1500, 2);
    EXPECT_FALSE(overlays_.NeedsNewSolution(2000, 1500)); // no position at the frame
}

} // namespace
