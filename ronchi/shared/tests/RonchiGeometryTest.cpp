#include "ronchi/shared/RonchiGeometry.h"

#include "platform/classlib/Format.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace ronchi
{
namespace
{

// A generated camera frame: a pupil disc (4 x 4 sub-samples per pixel at the rim) crossed by
// straight cosine bands of `Period` pixels along the normal `Normal` (degrees), on a background
// with an optional plane, column stripes, noise, an obstruction and a rim darkened on the left.
struct TScene
{
    const char* Name;
    int32_t W, H;
    double Cx, Cy, R;
    double Normal, Period;
    double Obstruction = 0;
    double Noise = 0.002;
    double Plane = 0;
    double Stripe = 0;
    bool Vignetted = false;
};

TDoubleImage SceneFrame(const TScene& s, uint64_t seed = 5)
{
    framework::TOrvoRandom random;
    framework::RandomSeed(random, seed);
    const double t = s.Normal * std::numbers::pi / 180;
    TDoubleImage frame(s.H, s.W, 0.0);
    for (int32_t y = 0; y < s.H; ++y)
        for (int32_t x = 0; x < s.W; ++x)
        {
            double inside = 0;
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t j = 0; j < 4; ++j)
                {
                    const double px = x - 0.375 + 0.25 * j - s.Cx, py = y - 0.375 + 0.25 * i - s.Cy;
                    const double d = std::hypot(px, py);
                    inside += d <= s.R && d >= s.Obstruction * s.R ? 1.0 / 16 : 0.0;
                }
            const double u = (x - s.Cx) * std::cos(t) + (y - s.Cy) * std::sin(t);
            double v = 0.1 + 0.8 * (0.5 + 0.5 * std::cos(2 * std::numbers::pi * u / s.Period));
            if (s.Vignetted)
                v *= std::clamp(0.7 + 1.6 * (x - s.Cx) / s.R, 0.08, 1.0);
            frame[y][x] = 0.05 + inside * v + s.Plane * (x - s.Cx) / s.R + (x % 5 == 0 ? s.Stripe : 0.0) +
                          s.Noise * framework::RandomGauss(random);
        }
    return frame;
}

double AngleApart(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180 - d);
}

TEST(RonchiGeometry, GeneratedFramesPupilAndLines)
{
    const TScene scenes[] = {
        {"small pupil", 96, 84, 47.3, 41.6, 32, 30, 16},
        {"centred, 12 lines", 240, 200, 119.5, 99.5, 80, 0, 160.0 / 12},
        {"3 lines", 240, 200, 121.2, 98.7, 80, 90, 160.0 / 3},
        {"45 degrees", 240, 200, 117.8, 101.4, 70, 135, 14},
        {"nearly filling", 200, 200, 99.5, 99.5, 92, 60, 20},
        {"touching the border", 240, 200, 70.0, 99.5, 72, 20, 16},
        {"obstruction", 240, 200, 119.5, 99.5, 80, 100, 18, 0.3},
        {"noise", 240, 200, 119.5, 99.5, 80, 10, 20, 0, 0.05},
        {"gradient and stripes", 240, 200, 119.5, 99.5, 80, 170, 20, 0, 0.002, 0.08, 0.02},
        {"vignetted rim", 240, 200, 119.5, 99.5, 80, 80, 20, 0, 0.002, 0, 0, true},
    };
    for (const TScene& s : scenes)
    {
        SCOPED_TRACE(s.Name);
        TRonchiFrame frame;
        std::string error;
        ASSERT_TRUE(AnalyzeRonchiFrame(SceneFrame(s), DefaultFrameOptions(), 2.0, frame, error)) << error;
        EXPECT_NEAR(frame.CenterX, s.Cx, 0.5);
        EXPECT_NEAR(frame.CenterY, s.Cy, 0.5);
        EXPECT_NEAR(frame.Radius, s.R, 0.5);
        EXPECT_LT(AngleApart(frame.LineNormal, s.Normal), 0.5) << frame.LineNormal;
        EXPECT_NEAR(frame.LinesAcross, 2 * s.R / s.Period, 0.03 * 2 * s.R / s.Period);
        const bool rimWarning = frame.Warnings.find("Pupil edge visible on only") != std::string::npos;
        EXPECT_EQ(rimWarning, s.Vignetted) << frame.RimFraction << " " << frame.Warnings;
        // Two radial passes that both adopt their circle leave a scatter of at least 0.3.
        EXPECT_GE(frame.EdgeScatter, 0.3);
    }
}

TEST(RonchiGeometry, BlurAndMorphologyEqualNumpyAndScipy)
{
    const std::string dir = testing::RonchiGenDir("geometry");
    const nlohmann::json j = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "geometry.json"));
    const TDoubleImage image = testing::ReadPlane(dir + "image.f64");
    auto maxDiff = [](const TDoubleImage& a, const TDoubleImage& b)
    {
        EXPECT_EQ(a.Width(), b.Width());
        EXPECT_EQ(a.Height(), b.Height());
        double m = 0;
        for (int32_t y = 0; y < std::min(a.Height(), b.Height()); ++y)
            for (int32_t x = 0; x < std::min(a.Width(), b.Width()); ++x)
                m = std::max(m, std::abs(a[y][x] - b[y][x]));
        return m;
    };
    for (const auto& b : j["blur"])
        EXPECT_LT(maxDiff(GaussBlur(image, b["sigma"]), testing::ReadPlane(dir + std::string(b["file"]))), 1e-12)
            << b["sigma"];
    for (const auto& m : j["morph"])
    {
        const int32_t r = m["radius"];
        SCOPED_TRACE(r);
        EXPECT_EQ(maxDiff(DiscMaxMinFilter(image, r, true), testing::ReadPlane(dir + std::string(m["dilation"]))), 0);
        EXPECT_EQ(maxDiff(DiscMaxMinFilter(image, r, false), testing::ReadPlane(dir + std::string(m["erosion"]))), 0);
        EXPECT_EQ(maxDiff(DiscClosing(image, r), testing::ReadPlane(dir + std::string(m["closing"]))), 0);
    }
}

TEST(RonchiGeometry, SmallRoutines)
{
    // A circle through 8 points is fitted exactly; 7 are too few.
    std::vector<double> xs, ys;
    for (int k = 0; k < 8; ++k)
    {
        xs.push_back(10.25 + 7.5 * std::cos(0.7 * k + 0.1));
        ys.push_back(-3.5 + 7.5 * std::sin(0.7 * k + 0.1));
    }
    TRonchiCircle c;
    ASSERT_TRUE(FitCircleAlgebraic(xs, ys, std::vector<uint8_t>(8, 1), c));
    EXPECT_NEAR(c.CenterX, 10.25, 1e-9);
    EXPECT_NEAR(c.CenterY, -3.5, 1e-9);
    EXPECT_NEAR(c.Radius, 7.5, 1e-9);
    std::vector<uint8_t> seven(8, 1);
    seven[3] = 0;
    EXPECT_FALSE(FitCircleAlgebraic(xs, ys, seven, c));

    TDoubleImage img(3, 4, 0.0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            img[y][x] = 10 * y + x;
    double v = -1;
    EXPECT_TRUE(BilinearSample(img, 2.5, 1.25, v));
    EXPECT_DOUBLE_EQ(v, 15.0);
    EXPECT_TRUE(BilinearSample(img, 0, 0, v));
    EXPECT_FALSE(BilinearSample(img, 3, 1, v)); // the right column has no pixel beyond it
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(BilinearSample(img, -0.01, 1, v));
    EXPECT_FALSE(BilinearSample(img, 1, 2, v));

    const std::vector<double> values = {5, 1, 4, 2, 3, 9};
    EXPECT_EQ(MedianOfRange(values, 0, 5), 3);
    EXPECT_EQ(MedianOfRange(values, 1, 4), 3);  // 1 2 3 4: round(1.5) = 2
    EXPECT_EQ(MedianOfRange(values, 4, 16), 3); // clipped to 3 9: round(0.5) = 0
    EXPECT_EQ(MedianOfRange(values, 6, 3), 0);

    // The running maximum and minimum equal a plain window search, at every radius.
    const TLine row = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7};
    for (int32_t r = 0; r <= 16; ++r)
        for (bool takeMax : {true, false})
        {
            const TLine out = SlidingMaxMin(row, r, takeMax);
            for (int32_t i = 0; i < int32_t(row.size()); ++i)
            {
                double e = row[size_t(i)];
                for (int32_t j = i - r; j <= i + r; ++j)
                {
                    const double s = row[size_t(std::clamp(j, 0, int32_t(row.size()) - 1))];
                    e = takeMax ? std::max(e, s) : std::min(e, s);
                }
                EXPECT_EQ(out[size_t(i)], e) << r << " " << i;
            }
        }

    EXPECT_EQ(NormalizeAngle180(-30), 150);
    EXPECT_EQ(NormalizeAngle180(180), 0);
    EXPECT_EQ(NormalizeAngle180(365), 5);
    std::string text;
    AppendWarning(text, "");
    EXPECT_EQ(text, "");
    AppendWarning(text, "One.");
    AppendWarning(text, "");
    AppendWarning(text, "Two.");
    EXPECT_EQ(text, "One. Two.");
    EXPECT_DOUBLE_EQ(GratingDistanceFromLines(8, 200, 1000, 10), 4.0);
    EXPECT_EQ(GratingDistanceFromLines(8, 0, 1000, 10), 0);
    EXPECT_EQ(GratingDistanceFromLines(8, 200, 1000, 0), 0);
}

TEST(RonchiGeometry, LineField)
{
    // Straight cosine lines over the whole frame.
    auto lines = [](double normal, double period)
    {
        TDoubleImage img(161, 161, 0.0);
        const double t = normal * std::numbers::pi / 180;
        for (int32_t y = 0; y < 161; ++y)
            for (int32_t x = 0; x < 161; ++x)
                img[y][x] = 0.5 + 0.4 * std::cos(2 * std::numbers::pi *
                                                 ((x - 80) * std::cos(t) + (y - 80) * std::sin(t)) / period);
        return img;
    };
    struct TCase
    {
        double Normal, Period, Expected;
    };
    // Vertical lines (running along y) have their normal at 0, horizontal ones at 90, lines at
    // 45 degrees from +x towards +y their normal at 135.
    for (const TCase& c : {TCase{0, 12, 0}, TCase{90, 15, 90}, TCase{135, 10, 135}, TCase{20, 25, 20}})
    {
        double normal = 0, period = 0, coherence = 0;
        ASSERT_TRUE(MeasureLineField(lines(c.Normal, c.Period), 80, 80, 70, 0.8, 0, normal, period, coherence));
        EXPECT_LT(std::abs(normal - c.Expected), 0.5) << c.Normal;
        EXPECT_NEAR(period, c.Period, 0.01 * c.Period) << c.Normal;
        EXPECT_GT(coherence, 0.9);
    }
    // Periods outside the scan end at its limits, unrefined: the single-precision third at the
    // short end, 1.6 analysis radii at the long end (so never fewer than 1.5625 lines across).
    double normal = 0, period = 0, coherence = 0;
    ASSERT_TRUE(MeasureLineField(lines(0, 2.9), 80, 80, 70, 0.8, 0, normal, period, coherence));
    EXPECT_EQ(period, 1 / double(1.0f / 3.0f));
    ASSERT_TRUE(MeasureLineField(lines(0, 900), 80, 80, 70, 0.8, 0, normal, period, coherence));
    EXPECT_DOUBLE_EQ(2 * 70 / period, 1.5625);
    // An inner radius leaves the centre out: a blob there does not change the lines.
    TDoubleImage blob = lines(90, 15);
    for (int32_t y = 70; y <= 90; ++y)
        for (int32_t x = 70; x <= 90; ++x)
            blob[y][x] = (x * 7 + y * 3) % 5;
    double n2 = 0, p2 = 0, c2 = 0;
    ASSERT_TRUE(MeasureLineField(blob, 80, 80, 70, 0.8, 20, n2, p2, c2));
    EXPECT_LT(std::abs(n2 - 90), 0.5);
    EXPECT_NEAR(p2, 15, 0.15);
    EXPECT_FALSE(MeasureLineField(TDoubleImage(7, 100, 1.0), 50, 3, 10, 0.8, 0, normal, period, coherence));
    EXPECT_FALSE(MeasureLineField(TDoubleImage(50, 50, 1.0), 25, 25, 20, 0.8, 0, normal, period, coherence));
    EXPECT_EQ(period, 0);
}

TEST(RonchiGeometry, FailuresAndBadInput)
{
    struct TCase
    {
        const char* Name;
        TDoubleImage Image;
        const char* Error;
    };
    TDoubleImage nan(64, 64, std::nan(""));
    TDoubleImage noise(64, 64, 0.0);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            noise[y][x] = ((x * 7919 + y * 104729) % 101) / 100.0;
    TCase cases[] = {
        {"flat", TDoubleImage(64, 64, 0.3), "The image has no contrast."},
        {"all NaN", std::move(nan), "The image has no contrast."},
        {"15 wide", TDoubleImage(40, 15, 1.0), "The image is too small."},
        {"1 x N", TDoubleImage(1, 300, 1.0), "The image is too small."},
        {"pupil larger than the frame", SceneFrame({"big", 64, 64, 31.5, 31.5, 200, 0, 20}), nullptr},
        {"16 x 16", SceneFrame({"tiny", 16, 16, 7.5, 7.5, 5, 0, 4}), nullptr},
    };
    for (TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TRonchiFrame frame;
        std::string error;
        const bool ok = AnalyzeRonchiFrame(c.Image, DefaultFrameOptions(), 1.0, frame, error);
        if (c.Error)
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.Error);
        }
        else if (!ok)
        {
            EXPECT_TRUE(error == "The image or the pupil is too small." || error == "The image has no contrast." ||
                        error.rfind("Pupil not found: ", 0) == 0)
                << error;
        }
        else // a circle the measurement could stand by (the frame itself, for a pupil beyond it)
        {
            EXPECT_TRUE(std::isfinite(frame.CenterX) && std::isfinite(frame.CenterY) && frame.Radius >= 8);
        }
    }
}

// A frame whose pupil is set by hand: the rim is not measured, so its warning always shows 0 %.
TEST(RonchiGeometry, PupilByHandAndBorder)
{
    const TScene s{"hand", 240, 200, 119.5, 99.5, 80, 0, 20};
    const TDoubleImage image = SceneFrame(s);
    TRonchiFrame frame;
    std::string error;
    ASSERT_TRUE(AnalyzeRonchiFrameWithPupil(image, DefaultFrameOptions(), 2.0, 119.5, 99.5, 80, frame, error));
    EXPECT_EQ(frame.EdgeScatter, 0);
    EXPECT_EQ(frame.Warnings.rfind("Pupil edge visible on only 0 % of the rim (vignetting / dark rim) - check the "
                                   "pupil circle.",
                                   0),
              0u)
        << frame.Warnings;
    EXPECT_NEAR(frame.LinesAcross, 8, 0.24);
    TRonchiFrame small;
    EXPECT_FALSE(AnalyzeRonchiFrameWithPupil(image, DefaultFrameOptions(), 2.0, 119.5, 99.5, 7.9, small, error));
    EXPECT_EQ(error, "The image or the pupil is too small.");
    TRonchiFrame eight;
    EXPECT_TRUE(AnalyzeRonchiFrameWithPupil(image, DefaultFrameOptions(), 2.0, 119.5, 99.5, 8, eight, error));
    // 32 x 32 with r 15.5: fewer than 101 pixels beyond 1.15 r, so the background is P5 of the
    // image (the dark bands at 0.1), not the outside level 0.3.
    TDoubleImage tight(32, 32, 0.3);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            if (std::hypot(x - 15.5, y - 15.5) <= 15.5)
                tight[y][x] = (x / 4) % 2 ? 0.9 : 0.1;
    TRonchiFrame t;
    ASSERT_TRUE(MeasureRonchiFrame(tight, tight, DefaultFrameOptions(), t, 1.0, 15.5, 15.5, 15.5, error));
    EXPECT_EQ(t.Background, 0.1);
    // R = round(100.4) = 100: x = 100.2 keeps clear of the left border, 99.9 touches it.
    for (const auto& [x, touches] : {std::pair{100.2, false}, {99.9, true}})
    {
        TRonchiFrame f;
        ASSERT_TRUE(MeasureRonchiFrame(TDoubleImage(240, 240, 0.5), TDoubleImage(240, 240, 0.5), DefaultFrameOptions(),
                                       f, 1.0, x, 120, 100.4, error));
        EXPECT_EQ(f.Warnings.find("The pupil touches the image border.") != std::string::npos, touches) << x;
    }
}

// The warnings of the frame measurement, one constructed frame each, and one with several to
// show their order. The frame: 200 x 200, pupil r 60 at (99.5, 99.5), background 0.1, inside
// square bands of `period` columns at 0.9 and `dark`; full scale 1.
TEST(RonchiGeometry, FrameWarnings)
{
    struct TCase
    {
        const char* Name;
        double Period = 20, Dark = 0.25, FullScale = 1, Rim = 1, Cx = 99.5, Checker = 0;
        int32_t Saturated = 0;
        bool Uniform = false, Checkerboard = false, Corrected = false;
        std::vector<std::string> Expected = {};
    };
    const std::string rim =
        "Pupil edge visible on only 45 % of the rim (vignetting / dark rim) - check the pupil circle.";
    const std::string veil =
        "Low band contrast: dark bands at 75 % of the bright lines (veil / scattered light / diffraction).";
    const std::string corrected = "Background corrected (background gradient 5 % of the bands removed (degree 2); "
                                  "pupil found only after flattening the background).";
    const std::string border = "The pupil touches the image border.";
    std::vector<TCase> cases = {
        {.Name = "clean"},
        {.Name = "rim", .Rim = 0.45, .Expected = {rim}},
        {.Name = "saturated", .Saturated = 400, .Expected = {"saturated"}},
        {.Name = "low signal", .FullScale = 100, .Expected = {"Low signal (bright lines below 5 % of full scale)."}},
        {.Name = "noisy", .Checker = 0.05, .Expected = {"noisy"}},
        {.Name = "veil", .Dark = 0.7, .Expected = {veil}},
        {.Name = "corrected", .Corrected = true, .Expected = {corrected}},
        {.Name = "no lines",
         .Uniform = true,
         .Expected = {"Grating lines not found.", "Low band contrast: dark bands at 100 % of the bright lines (veil / "
                                                  "scattered light / diffraction)."}},
        {.Name = "checkerboard", .Checkerboard = true, .Expected = {"coherence"}},
        {.Name = "few lines", .Period = 130, .Expected = {"Only 1.6 lines across the pupil."}},
        {.Name = "border", .Cx = 50, .Expected = {border}},
        {.Name = "in order",
         .Period = 130,
         .Dark = 0.7,
         .Rim = 0.45,
         .Cx = 50,
         .Corrected = true,
         .Expected = {rim, veil, corrected, "Only 1.6 lines across the pupil.", border}},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const double r = 60, cy = 99.5;
        TDoubleImage image(200, 200, 0.1);
        int32_t inside = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 200; ++x)
            {
                const double d2 = (x - c.Cx) * (x - c.Cx) + (y - cy) * (y - cy);
                inside += d2 <= 0.81 * r * r;
                if (d2 <= r * r)
                {
                    const bool bright = c.Checkerboard ? ((x / 10) + (y / 10)) % 2 == 0
                                                       : int32_t(std::floor(x / (c.Period / 2))) % 2 == 0;
                    image[y][x] = c.Uniform || bright ? 0.9 : c.Dark;
                }
                image[y][x] += (x + y) % 2 ? c.Checker : -c.Checker;
            }
        TDoubleImage input = image.Clone();
        int32_t saturated = 0;
        for (int32_t y = 0; y < 200 && saturated < c.Saturated; ++y)
            for (int32_t x = 0; x < 200 && saturated < c.Saturated; ++x)
                if ((x - c.Cx) * (x - c.Cx) + (y - cy) * (y - cy) <= 0.81 * r * r)
                {
                    input[y][x] = 1.0;
                    ++saturated;
                }
        TRonchiFrame frame;
        frame.RimFraction = c.Rim;
        if (c.Corrected)
        {
            frame.BackgroundInfo.GradientRemoved = true;
            frame.BackgroundInfo.Text = "background gradient 5 % of the bands removed (degree 2)";
            frame.PupilAfterFlattening = true;
        }
        std::string error;
        ASSERT_TRUE(MeasureRonchiFrame(image, input, DefaultFrameOptions(), frame, c.FullScale, c.Cx, cy, r, error));
        std::string expected;
        for (const std::string& e : c.Expected)
            if (e == "saturated")
                AppendWarning(expected,
                              platform::Format("%.1f %% of the pupil is saturated.", {100.0 * c.Saturated / inside}));
            else if (e == "noisy")
                AppendWarning(expected, platform::Format("Noisy image (band contrast %.1f x the pixel noise).",
                                                         {(frame.Bright - frame.DarkBand) / frame.Noise}));
            else if (e == "coherence")
                AppendWarning(expected,
                              platform::Format("Line direction uncertain (coherence %.2f).", {frame.Coherence}));
            else
                AppendWarning(expected, e);
        EXPECT_EQ(frame.Warnings, expected);
    }
}

TEST(RonchiGeometry, ResamplePupilEqualsNumpy)
{
    const std::string dir = testing::RonchiGenDir("geometry");
    const nlohmann::json j = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "geometry.json"));
    for (const auto& c : j["resample"])
    {
        SCOPED_TRACE(c["file"]);
        TRonchiFrame frame;
        frame.Image = testing::ReadPlane(dir + "image.f64");
        frame.CenterX = c["cx"];
        frame.CenterY = c["cy"];
        frame.Radius = c["radius"];
        frame.Background = c["background"];
        frame.Bright = c["bright"];
        TDoubleImage grid;
        TByteMask mask;
        TRonchiPupilGeometry geometry;
        ASSERT_TRUE(ResamplePupil(frame, c["n"], c["angle"], c["margin"], c["obstruction"], grid, mask, geometry));
        EXPECT_EQ(geometry.CenterX, (int32_t(c["n"]) - 1) / 2.0);
        EXPECT_EQ(geometry.Radius, geometry.CenterX);
        const TDoubleImage want = testing::ReadPlane(dir + std::string(c["file"]));
        const TDoubleImage wantMask = testing::ReadPlane(dir + std::string(c["mask"]));
        for (int32_t y = 0; y < grid.Height(); ++y)
            for (int32_t x = 0; x < grid.Width(); ++x)
            {
                EXPECT_NEAR(grid[y][x], want[y][x], 1e-12) << y << " " << x;
                EXPECT_EQ(mask[y][x], uint8_t(wantMask[y][x])) << y << " " << x;
            }
    }
    TRonchiFrame empty;
    TDoubleImage grid;
    TByteMask mask;
    TRonchiPupilGeometry geometry;
    EXPECT_FALSE(ResamplePupil(empty, 121, 0, 0.05, 0, grid, mask, geometry));
    empty.Radius = 5;
    EXPECT_FALSE(ResamplePupil(empty, 7, 0, 0.05, 0, grid, mask, geometry));
}

// Each refinement stage keeps the circle it was given when its conditions fail.
TEST(RonchiGeometry, RefinementStagesKeepTheirCircle)
{
    const TScene s{"stages", 240, 200, 119.5, 99.5, 80, 0, 20};
    const TDoubleImage image = SceneFrame(s);
    const TRonchiCircle exact{119.5, 99.5, 80};
    auto same = [](const TRonchiCircle& a, const TRonchiCircle& b)
    { return a.CenterX == b.CenterX && a.CenterY == b.CenterY && a.Radius == b.Radius; };
    // A radius below 20: the fine and the inward stages do nothing.
    TRonchiCircle small{119.5, 99.5, 19.5};
    EXPECT_EQ(RefinePupilEdgeFine(image, small, 0.05, 0.95), 0);
    TRonchiCircle result;
    double scatter = 1, fraction = 1;
    EXPECT_FALSE(FindPupilEdgeInward(image, small, 0.05, 0.95, 0, result, scatter, fraction));
    EXPECT_TRUE(same(result, small));
    EXPECT_EQ(scatter, 0);
    // Too few rays with an edge (a flat image): the radial stage keeps the circle, scatter 0.
    TRonchiCircle flat = exact;
    RefinePupilRadial(TDoubleImage(200, 240, 0.5), flat, 0.05, 0.95, scatter, fraction);
    EXPECT_TRUE(same(flat, exact));
    EXPECT_EQ(scatter, 0);
    EXPECT_EQ(fraction, 0);
    // A start 8 % too large: the fine stage finds the rim but refuses a move beyond 5 %.
    TRonchiCircle large{119.5, 99.5, 86.4};
    EXPECT_EQ(RefinePupilEdgeFine(image, large, 0.05, 0.95), 0);
    EXPECT_EQ(large.Radius, 86.4);
    // Within 5 % it moves onto the rim.
    TRonchiCircle near{120.5, 99.0, 81.5};
    EXPECT_GT(RefinePupilEdgeFine(image, near, 0.05, 0.95), 48);
    EXPECT_NEAR(near.Radius, 80, 0.3);
    // The blur stage: a start within its tolerance stays as it is; one 2 px off is replaced.
    TRonchiCircle close{119.6, 99.5, 80.1};
    RefinePupilAtBlur(image, close, 0.05, 0.95, 1);
    EXPECT_TRUE(same(close, TRonchiCircle{119.6, 99.5, 80.1}));
    TRonchiCircle off{121.5, 99.5, 81};
    RefinePupilAtBlur(image, off, 0.05, 0.95, 1);
    EXPECT_NEAR(off.CenterX, 119.5, 0.5);
    EXPECT_NEAR(off.Radius, 80, 0.5);
    // Its result is rejected when it moved more than 15 % (a start far off the rim).
    TRonchiCircle far{119.5, 99.5, 60};
    RefinePupilAtBlur(image, far, 0.05, 0.95, 1);
    EXPECT_EQ(far.Radius, 60);
}

// A steep background tilt: the disc measurement finds no disc above the background on the raw
// frame, the flattened frame gives the pupil, and the two background rounds remove the tilt.
TEST(RonchiGeometry, PupilAfterFlatteningAndBackgroundRounds)
{
    TScene s{"tilted", 240, 200, 119.5, 99.5, 50, 0, 20};
    s.Plane = 0.3;
    const TDoubleImage image = SceneFrame(s);
    TRonchiFrame direct;
    std::string error;
    EXPECT_FALSE(DetectRonchiPupil(image, DefaultFrameOptions(), direct, error));
    EXPECT_EQ(error, "Pupil not found: no disc above background");
    TRonchiFrame frame;
    ASSERT_TRUE(AnalyzeRonchiFrame(image, DefaultFrameOptions(), 4, frame, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(frame.PupilAfterFlattening);
    EXPECT_NEAR(frame.CenterX, s.Cx, 0.5);
    EXPECT_NEAR(frame.CenterY, s.Cy, 0.5);
    EXPECT_NEAR(frame.Radius, s.R, 0.5);
    EXPECT_TRUE(frame.BackgroundInfo.GradientRemoved);
    EXPECT_EQ(frame.Warnings, "Background corrected (" + frame.BackgroundInfo.Text +
                                  "; pupil found only after flattening the background).");
    // The analysed image is the corrected one: its outside region is flat again.
    EXPECT_NEAR(frame.Image[10][10], frame.Image[10][229], 0.02);
}

TEST(RonchiGeometry, DetectionTexts)
{
    TRonchiFrame frame;
    std::string error;
    EXPECT_FALSE(DetectRonchiPupil(TDoubleImage(64, 64, 2.0), DefaultFrameOptions(), frame, error));
    EXPECT_EQ(error, "The image has no contrast.");
    // One bright pixel row: contrast, but no disc for the measurement.
    TDoubleImage line(64, 64, 0.0);
    for (int32_t x = 0; x < 64; ++x)
        line[10][x] = (x % 2) ? 1.0 : 0.0;
    const bool ok = DetectRonchiPupil(line, DefaultFrameOptions(), frame, error);
    if (!ok)
    {
        EXPECT_EQ(error.rfind("Pupil not found: ", 0), 0u) << error;
    }
    // Noise well above 2 % of the contrast is blurred before the fine stages: the pupil is
    // still found (sigma clamped to 4 at most).
    TScene noisy{"noisy", 240, 200, 119.5, 99.5, 80, 0, 20};
    noisy.Noise = 0.15;
    ASSERT_TRUE(DetectRonchiPupil(SceneFrame(noisy), DefaultFrameOptions(), frame, error)) << error;
    EXPECT_NEAR(frame.Radius, 80, 1.0);
}

} // namespace
} // namespace ronchi
