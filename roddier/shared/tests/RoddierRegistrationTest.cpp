// The simple disc measurement of the registration and the image helpers it uses.

#include "roddier/shared/RoddierRegistration.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"
#include "roddier/shared/RoddierCore.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// A lit disc with a soft edge (1 px) on a background of 3.
TDoubleImage Disc(int32_t w, int32_t h, double cx, double cy, double r)
{
    TDoubleImage img(h, w, 3.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img[y][x] += 100 * std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
    return img;
}

TEST(RoddierRegistration, MeasuresADefocusedDisk)
{
    const TDoubleImage img = Disc(120, 100, 57.3, 48.6, 30);
    TDefocusedDiskMeasurement d;
    ASSERT_TRUE(MeasureDefocusedDisk(img, d));
    EXPECT_NEAR(d.CenterX, 57.3, 0.05);
    EXPECT_NEAR(d.CenterY, 48.6, 0.05);
    EXPECT_NEAR(d.Radius, 30.3, 0.3); // the 18 % crossing of the soft edge
    EXPECT_EQ(d.Diameter, 2 * d.Radius);
    EXPECT_EQ(d.EdgePoints, 96);
    EXPECT_GT(d.DiameterSigma, 0);
    double cx = 0, cy = 0, r = 0;
    EXPECT_TRUE(DefocusedDiskCenter(img, cx, cy, r));
    EXPECT_EQ(cx, d.CenterX);
    EXPECT_EQ(r, d.Radius);
}

TEST(RoddierRegistration, Failures)
{
    TDefocusedDiskMeasurement d;
    EXPECT_FALSE(MeasureDefocusedDisk(TDoubleImage(15, 40, 1.0), d));
    EXPECT_FALSE(MeasureDefocusedDisk(TDoubleImage(40, 40, 5.0), d)); // no peak above the background
    TDoubleImage nan = Disc(60, 60, 30, 30, 15);
    nan[3][4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(MeasureDefocusedDisk(nan, d));
    EXPECT_FALSE(IsValidImage(nan));
    EXPECT_FALSE(IsValidImage(TDoubleImage()));
    // A disc touching the border fails the final check, but hands out what it found.
    const TDoubleImage touching = Disc(80, 80, 25, 40, 24);
    double cx = 0, cy = 0, r = 0;
    EXPECT_FALSE(DefocusedDiskCenter(touching, cx, cy, r));
    EXPECT_GT(r, 0);
    EXPECT_FALSE(MeasureDefocusedDisk(touching, d));
    EXPECT_EQ(d.Diameter, 0); // set only on success
}

TEST(RoddierRegistration, BilinearSample)
{
    TDoubleImage img(3, 3, 0.0);
    img[1][1] = 4;
    EXPECT_EQ(BilinearSample(img, 0.5, 0.5, -1), 1);
    EXPECT_EQ(BilinearSample(img, 1, 1, -1), 4);
    EXPECT_EQ(BilinearSample(img, 2, 1, -1), -1); // ix + 1 = width
    EXPECT_EQ(BilinearSample(img, -0.5, 1, 7), 7);
}

std::string RegisterError(const TDoubleImage& a, const TDoubleImage& b, int32_t maxShift, double step)
{
    TRegistrationResult r;
    try
    {
        RegisterPair(r, a, b, maxShift, 1, -1, step);
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST(RoddierRegistration, RegisterPairShiftsAndTexts)
{
    // A disc with an off-centre bright patch, so that the gradients pin the shift.
    auto scene = [](double dx, double dy)
    {
        TDoubleImage img = Disc(64, 64, 31 + dx, 30 + dy, 14);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                img[y][x] += 40 * std::exp(-((x - 26 - dx) * (x - 26 - dx) + (y - 33 - dy) * (y - 33 - dy)) / 8.0);
        return img;
    };
    const TDoubleImage intra = scene(0, 0);
    TRegistrationResult r;
    RegisterPair(r, intra, intra, 5, 1, -1, 0.25);
    EXPECT_EQ(r.ShiftX, 0);
    EXPECT_EQ(r.ShiftY, 0);
    EXPECT_NEAR(r.Correlation, 1, 1e-12);
    EXPECT_NEAR(r.CenterDiscrepancy, 0, 1e-12);
    EXPECT_EQ(r.Intra.Width() % 2, 1);
    EXPECT_TRUE(r.Intra == r.Extra);

    // EXTRA's content 3 px to the right and 2 px up: INTRA position minus EXTRA position.
    const TDoubleImage moved = scene(3, -2);
    RegisterPair(r, intra, moved, 5, 1, -1, 0.25);
    EXPECT_NEAR(r.ShiftX, -3, 0.25);
    EXPECT_NEAR(r.ShiftY, 2, 0.25);
    EXPECT_NEAR(r.CenterDiscrepancy, 0, 0.3);
    const TDoubleImage before = moved.Clone();
    RegisterPair(r, intra, moved, 0, 1, -1, 0.25); // the integer search sees only (0, 0)
    EXPECT_LE(std::abs(r.ShiftX), 1.0);
    EXPECT_TRUE(moved == before); // inputs untouched

    const TDoubleImage flat(64, 64, 2.0);
    TDoubleImage nan = intra.Clone();
    nan[0][0] = std::numeric_limits<double>::infinity();
    struct TCase
    {
        const char* Name;
        const TDoubleImage* A;
        const TDoubleImage* B;
        int32_t MaxShift;
        double Step;
        std::string Error;
    };
    const TDoubleImage small(15, 64, 1.0);
    const TDoubleImage nearBorder = Disc(64, 64, 8, 32, 5.5); // centre 8 px from the border: P = 6, S = 13
    const TCase cases[] = {
        {"infinite sample", &nan, &intra, 5, 0.25, "Images must be rectangular and must not contain NaN/Inf."},
        {"negative shift", &intra, &intra, -1, 0.25, "MaxShiftPx must be non-negative."},
        {"step 0", &intra, &intra, 5, 0, "SubPixelStep must be positive."},
        {"too small", &small, &intra, 5, 0.25, "The images are too small for registration."},
        {"flat EXTRA", &intra, &flat, 5, 0.25, "Cannot determine the EXTRA disk center."},
        {"disc near the border", &nearBorder, &nearBorder, 2, 0.25,
         "No sufficiently large common centered crop remains."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RegisterError(*c.A, *c.B, c.MaxShift, c.Step), c.Error) << c.Name;
}

TEST(RoddierRegistration, CommonSquareAndCorrelation)
{
    TDoubleImage a(60, 100), b(90, 80);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 100; ++x)
            a[y][x] = 1000 * y + x;
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 80; ++x)
            b[y][x] = 1000 * y + x;
    TDoubleImage a2, b2;
    CropCommonSquare(a, b, a2, b2);
    EXPECT_EQ(a2.Width(), 60);
    EXPECT_EQ(a2[0][0], 20);         // at (20, 0)
    EXPECT_EQ(b2[0][0], 15000 + 10); // at (10, 15)
    EXPECT_EQ(ShiftedGradientCorrelation(a2, TDoubleImage(60, 60, 1.0), 2, 0, 0), -1);
    EXPECT_NEAR(ShiftedGradientCorrelation(a2, a2, 2, 0, 0), 1, 1e-12);
}

// The searches against the plain loops of their definition over ShiftedGradientCorrelation: the
// same shift and the same best value, however the shifts are spread over threads, with ties kept
// in row-then-column order.
TEST(RoddierRegistration, SearchesEqualTheirDefinitionAndKeepTies)
{
    auto integerSearch = [](const TDoubleImage& ga, const TDoubleImage& gb, int32_t maxShift, int32_t& dx, int32_t& dy)
    {
        double best = -std::numeric_limits<double>::infinity();
        dx = dy = 0;
        const int32_t m = std::min(maxShift, std::min(ga.Width(), ga.Height()) / 4);
        for (int32_t sy = -m; sy <= m; ++sy)
            for (int32_t sx = -m; sx <= m; ++sx)
                if (const double c = ShiftedGradientCorrelation(ga, gb, m + 3, sx, sy); c > best)
                {
                    best = c;
                    dx = sx;
                    dy = sy;
                }
        return best;
    };
    TDoubleImage a = Disc(70, 70, 33.2, 35.9, 18), b = Disc(70, 70, 30.7, 37.1, 18);
    for (int32_t y = 0; y < 70; ++y)
        for (int32_t x = 0; x < 70; ++x)
        {
            a[y][x] += 30 * std::exp(-((x - 28.0) * (x - 28.0) + (y - 39.0) * (y - 39.0)) / 10.0);
            b[y][x] += 30 * std::exp(-((x - 25.5) * (x - 25.5) + (y - 40.2) * (y - 40.2)) / 10.0);
        }
    TDoubleImage ga, gb;
    GradientMagnitude(ga, a);
    GradientMagnitude(gb, b);
    // Period 4 along x: the shifts -4, 0 and +4 of a row tie exactly; the first one wins.
    TDoubleImage periodic(40, 40);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            periodic[y][x] = (x % 4 == 0 ? 5.0 : 1.0) + 0.01 * y * y;
    const TDoubleImage flat(40, 40, 2.0);
    const struct
    {
        const char* Name;
        const TDoubleImage *A, *B;
        int32_t MaxShift, Dx, Dy;
    } cases[] = {{"moved disc", &ga, &gb, 9, 3, -1},
                 {"period 4", &periodic, &periodic, 5, -4, 0},
                 {"flat", &periodic, &flat, 5, -5, -5}};
    for (const int32_t threads : {1, 4})
    {
        const platform::TThreadBudget budget(threads);
        for (const auto& c : cases)
        {
            int32_t dx = 0, dy = 0, ex = 0, ey = 0;
            double best = 0;
            SearchIntegerShift(*c.A, *c.B, c.MaxShift, dx, dy, best);
            EXPECT_EQ(best, integerSearch(*c.A, *c.B, c.MaxShift, ex, ey)) << c.Name;
            EXPECT_EQ(dx, ex) << c.Name;
            EXPECT_EQ(dy, ey) << c.Name;
            EXPECT_EQ(dx, c.Dx) << c.Name;
            EXPECT_EQ(dy, c.Dy) << c.Name;
        }
        // Sub-pixel: the same against the grid of sub-pixel steps about the start, and a flat image keeps the
        // first candidate (-radius, -radius) of the grid.
        double sx = 0, sy = 0, best = 0;
        SearchSubPixelShift(ga, gb, 1, sx, sy, best, 3, -1, 0.1);
        double bestRef = -std::numeric_limits<double>::infinity(), rx = 0, ry = 0;
        for (int32_t i = -10; i <= 10; ++i)
            for (int32_t j = -10; j <= 10; ++j)
                if (const double c = ShiftedGradientCorrelation(ga, gb, 7, 3 + j * 0.1, -1 + i * 0.1); c > bestRef)
                {
                    bestRef = c;
                    rx = 3 + j * 0.1;
                    ry = -1 + i * 0.1;
                }
        EXPECT_EQ(best, bestRef);
        EXPECT_EQ(sx, rx);
        EXPECT_EQ(sy, ry);
        EXPECT_NEAR(sx, 2.5, 0.1);
        EXPECT_NEAR(sy, -1.2, 0.1);
        SearchSubPixelShift(periodic, flat, 0.5, sx, sy, best, 1, 2, 0.25);
        EXPECT_EQ(best, -1);
        EXPECT_EQ(sx, 0.5);
        EXPECT_EQ(sy, 1.5);
    }
}

} // namespace
} // namespace roddier
