// The knife-edge routines against scipy and numpy (knife_oracle.py), the background model on
// seeded frames with a known level, gradient, stripes and noise, and the fully lit level model on
// seeded pupils.

#include "foucault/engine/FoucaultImages.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>

using namespace foucault;

namespace
{

const nlohmann::json& Oracle()
{
    static const nlohmann::json o = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("foucault/engine/tests/knife_oracle.py") + "/knife.json"));
    return o;
}

// A frame with a known truth: background level + gradient + column offsets + Gaussian noise
// outside the pupil, a lit pupil with signal-dependent noise inside.
struct TFrameParams
{
    int32_t W = 400, H = 300;
    double Xc = 200, Yc = 150, R = 60;
    double Level = 100, GradX = 0, GradY = 0;
    double Noise = 2;
    double Lit = 1000;
    double Gain = 0; // variance per unit of signal inside the pupil
    double Stripes = 0;
    uint32_t Seed = 1;
};

TDoubleImage MakeFrame(const TFrameParams& f, TDoubleVector* stripes = nullptr)
{
    std::mt19937 rng(f.Seed);
    std::normal_distribution<double> gauss(0, 1);
    TDoubleVector column(size_t(f.W), 0.0);
    for (double& c : column)
        c = f.Stripes * gauss(rng);
    if (stripes)
        *stripes = column;
    TDoubleImage img(f.H, f.W, 0.0);
    for (int32_t y = 0; y < f.H; ++y)
        for (int32_t x = 0; x < f.W; ++x)
        {
            const double dx = x - f.Xc, dy = y - f.Yc;
            double v = f.Level + f.GradX * dx + f.GradY * dy + column[size_t(x)] + f.Noise * gauss(rng);
            if (dx * dx + dy * dy <= f.R * f.R)
                v += f.Lit + std::sqrt(f.Gain * f.Lit) * gauss(rng);
            img[y][x] = v;
        }
    return img;
}

TPupil PupilOf(const TFrameParams& f)
{
    return {f.Xc, f.Yc, f.R, true};
}

} // namespace

TEST(FoucaultKnife, ErfAgainstScipy)
{
    const auto& o = Oracle();
    const TDoubleVector xs = o["erf_x"], ys = o["erf_y"];
    double worst = 0;
    for (size_t i = 0; i < xs.size(); ++i)
        worst = std::max(worst, std::abs(Erf(xs[i]) - ys[i]));
    EXPECT_LT(worst, 1.5e-7);
    EXPECT_EQ(Erf(0), 0);                  // the sign of 0 is 0
    EXPECT_NEAR(Erf(1e-300), 1e-9, 1e-10); // the approximation's own step at 0
}

TEST(FoucaultKnife, InverseErfRoundTripsAndClamps)
{
    for (int i = -99; i <= 99; ++i)
    {
        const double x = i / 100.0;
        if (i == 0)
            continue; // below 1e-9 the approximation has no inverse (it steps over 0)
        EXPECT_NEAR(Erf(InverseErf(x)), x, 1e-9) << x;
        EXPECT_NEAR(Erf(InverseErfFixed(x)), x, 1e-12) << x;
    }
    // Near the clamp the start lies far beyond the root: the result is still the root.
    for (const double x : {0.9999, 0.99999, 0.999999, -0.999999})
    {
        EXPECT_NEAR(Erf(InverseErfFixed(x)), x, 1e-12) << x;
        EXPECT_NEAR(Erf(InverseErf(x)), x, 1e-8) << x; // at most 16 steps from far off
    }
    EXPECT_NEAR(InverseErfFixed(0.999999), 3.4589, 1e-3);
    EXPECT_NEAR(InverseErfFixed(0), 0, 1e-9);
    EXPECT_EQ(InverseErf(0.999999), InverseErf(1));
    EXPECT_EQ(InverseErf(-0.999999), InverseErf(-3));
    EXPECT_EQ(InverseErfFixed(0.999999), InverseErfFixed(2));
    EXPECT_TRUE(std::isnan(InverseErf(NAN)));
}

TEST(FoucaultKnife, ContrastAndItsInverse)
{
    for (double u = -3; u <= 3; u += 0.25)
    {
        EXPECT_NEAR(KnifeContrast(u, 0), Erf(u), 1e-15) << u;
        const double d = KnifeContrast(u, 0);
        EXPECT_EQ(InverseKnifeContrast(d, 0), InverseErfFixed(d));
        for (double s : {-0.7, 0.3, 1.1})
        {
            const double c = KnifeContrast(u, s);
            const double back = InverseKnifeContrast(c, s);
            // Where the contrast still changes with u, the bisection's interval of 12 / 2^60 holds.
            // The bisection's interval is 12 / 2^60; in double precision the contrast is flat over
            // one unit in its last place, which spans that unit divided by the slope in u.
            const double slope = std::abs(KnifeContrast(u + 1e-6, s) - KnifeContrast(u - 1e-6, s)) / 2e-6;
            if (slope > 1e-6)
            {
                EXPECT_NEAR(back, u, 12.0 / std::pow(2.0, 60) + 1e-15 + 4e-16 / slope) << u << " " << s;
            }
            EXPECT_NEAR(KnifeContrast(back, s), c, 1e-12) << u << " " << s;
        }
    }
    // Saturated windows: the contrast is flat and the inverse stays inside -6..6.
    const double flat = InverseKnifeContrast(1, 0.5);
    EXPECT_GE(flat, -6);
    EXPECT_LE(flat, 6);
}

TEST(FoucaultKnife, AnglesPixelListsAndGaussJordan)
{
    const double deg = std::numbers::pi / 180;
    struct Case
    {
        double a, b, expected;
    };
    const Case angles[] = {{350, 10, 20}, {10, 350, 20}, {0, 180, 180}, {720, 0, 0}, {-170, 170, 20}, {45, -45, 90}};
    for (const Case& c : angles)
        EXPECT_NEAR(AngleDistance(c.a * deg, c.b * deg), c.expected * deg, 1e-12) << c.a << " " << c.b;
    EXPECT_NEAR(AngleDistance(1e9, 0), std::abs(std::remainder(1e9, 2 * std::numbers::pi)), 1e-6);
    EXPECT_TRUE(std::isnan(AngleDistance(INFINITY, 0)));

    std::vector<int32_t> list;
    int32_t count = 0;
    AppendPixelIndex(list, count, 7);
    EXPECT_EQ(list.size(), 256u);
    for (int32_t i = 1; i < 256; ++i)
        AppendPixelIndex(list, count, i);
    EXPECT_EQ(list.size(), 256u);
    AppendPixelIndex(list, count, 99);
    EXPECT_EQ(list.size(), 768u);
    EXPECT_EQ(count, 257);
    EXPECT_EQ(list[0], 7);
    EXPECT_EQ(list[256], 99);

    const auto& g = Oracle()["gauss_jordan"];
    std::vector<double> a = g["a"], b = g["b"], x;
    const std::vector<double> inverse = g["inverse"], solution = g["x"];
    ASSERT_TRUE(SolveGaussJordan(a, b, 4, x));
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], inverse[i], 1e-12) << i;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(x[i], solution[i], 1e-12) << i;
    std::vector<double> singular{1, 2, 3, 2, 4, 6, 1, 0, 1};
    EXPECT_FALSE(SolveGaussJordan(singular, {1, 2, 3}, 3, x));
}

TEST(FoucaultBackground, FlatNoisyFrameAndRamp)
{
    struct Case
    {
        const char* what;
        double gx, gy;
    };
    for (const Case& c : {Case{"flat", 0, 0}, Case{"ramp", 0.3, -0.2}})
    {
        TFrameParams f;
        f.GradX = c.gx;
        f.GradY = c.gy;
        const TDoubleImage img = MakeFrame(f);
        TImageBackground bg;
        ASSERT_TRUE(FitImageBackground(img, PupilOf(f), bg)) << c.what;
        EXPECT_NEAR(bg.Level, f.Level, 0.1) << c.what;
        EXPECT_NEAR(bg.GradX, f.GradX, 2e-3) << c.what;
        EXPECT_NEAR(bg.GradY, f.GradY, 2e-3) << c.what;
        EXPECT_FALSE(bg.StripesRemoved) << c.what;
        EXPECT_TRUE(bg.ColumnProfile.empty() && bg.RowProfile.empty());
        EXPECT_NEAR(bg.Noise, f.Noise, 0.05 * f.Noise) << c.what;
        EXPECT_GE(bg.RingSamples, 300);
        EXPECT_NEAR(BackgroundAt(bg, 10, 20), f.Level + f.GradX * (10 - f.Xc) + f.GradY * (20 - f.Yc), 0.5);
    }
}

TEST(FoucaultBackground, ColumnStripesKeptWhenSignificant)
{
    TFrameParams f;
    f.Stripes = 3 * f.Noise;
    TDoubleVector truth;
    const TDoubleImage img = MakeFrame(f, &truth);
    TImageBackground bg;
    ASSERT_TRUE(FitImageBackground(img, PupilOf(f), bg));
    EXPECT_TRUE(bg.StripesRemoved);
    ASSERT_EQ(bg.ColumnProfile.size(), size_t(f.W));
    // The profile is the offsets less their straight line (the plane took that part).
    double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t x = 0; x < truth.size(); ++x)
    {
        const double d = truth[x] - bg.ColumnProfile[x];
        s += 1;
        sx += double(x);
        sy += d;
        sxx += double(x) * double(x);
        sxy += double(x) * d;
    }
    const double slope = (s * sxy - sx * sy) / (s * sxx - sx * sx), intercept = (sy - slope * sx) / s;
    double worst = 0, sumSq = 0;
    for (size_t x = 0; x < truth.size(); ++x)
    {
        const double e = truth[x] - bg.ColumnProfile[x] - (intercept + slope * double(x));
        worst = std::max(worst, std::abs(e));
        sumSq += e * e;
    }
    // About 200 samples a column: the median of each has a noise near 0.18; the largest offsets
    // (three times 6) reach the clip limit of the ring and their medians lean inwards.
    EXPECT_LT(std::sqrt(sumSq / s), 0.3);
    EXPECT_LT(worst, 2.0);
    EXPECT_NEAR(bg.Noise, f.Noise, 0.1 * f.Noise);

    f.Stripes = 0.01 * f.Noise;
    TImageBackground faint;
    ASSERT_TRUE(FitImageBackground(MakeFrame(f), PupilOf(f), faint));
    EXPECT_FALSE(faint.StripesRemoved);
    EXPECT_TRUE(faint.ColumnProfile.empty());

    // Fewer than 32 columns cannot keep a column profile.
    TFrameParams narrow;
    narrow.W = 30;
    narrow.H = 400;
    narrow.Xc = 15;
    narrow.Yc = 200;
    narrow.R = 5;
    narrow.Stripes = 10;
    TImageBackground nb;
    FitImageBackground(MakeFrame(narrow), PupilOf(narrow), nb);
    EXPECT_TRUE(nb.ColumnProfile.empty());
}

TEST(FoucaultBackground, StarsFullPupilsAndBadPlanes)
{
    TFrameParams f;
    TDoubleImage img = MakeFrame(f);
    // A bright star in the ring is clipped.
    for (int32_t y = 60; y < 66; ++y)
        for (int32_t x = 280; x < 286; ++x)
            img[y][x] += 5000;
    TImageBackground bg;
    ASSERT_TRUE(FitImageBackground(img, PupilOf(f), bg));
    EXPECT_NEAR(bg.Level, f.Level, 0.1);

    // A pupil filling the frame: the level only.
    TFrameParams full;
    full.R = 300;
    const TDoubleImage filled = MakeFrame(full);
    TImageBackground fb;
    EXPECT_FALSE(FitImageBackground(filled, PupilOf(full), fb));
    EXPECT_EQ(fb.Level, framework::ImagePercentile(filled, 2));
    EXPECT_TRUE(std::isnan(fb.Noise));
    EXPECT_TRUE(std::isnan(fb.Gain));

    // A plane of NaN and a 1 x 1 image: no crash, the level-only model.
    TDoubleImage nan(300, 400, NAN);
    TImageBackground nb;
    EXPECT_FALSE(FitImageBackground(nan, PupilOf(f), nb));
    TDoubleImage tiny(1, 1, 5.0);
    EXPECT_FALSE(FitImageBackground(tiny, {0, 0, 0, true}, nb));
    TDoubleImage empty;
    EXPECT_FALSE(FitImageBackground(empty, PupilOf(f), nb));
}

TEST(FoucaultBackground, GainFromTheSignalDependentNoise)
{
    TFrameParams f;
    f.W = 800;
    f.H = 600;
    f.Xc = 400;
    f.Yc = 300;
    f.R = 150;
    f.Gain = 0.5;
    f.Lit = 2000;
    TImageBackground bg;
    ASSERT_TRUE(FitImageBackground(MakeFrame(f), PupilOf(f), bg));
    ASSERT_FALSE(std::isnan(bg.Gain));
    EXPECT_NEAR(bg.Gain, f.Gain, 0.1 * f.Gain);
    f.Gain = 0;
    TImageBackground none;
    ASSERT_TRUE(FitImageBackground(MakeFrame(f), PupilOf(f), none));
    EXPECT_LT(none.Gain, 0.01);
}

TEST(FoucaultBackground, DetrendStripeProfileRules)
{
    auto ramp = [](int32_t n, double amplitude)
    {
        TDoubleVector p(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            p[size_t(i)] = 0.5 + 0.01 * i + amplitude * ((i % 2) ? 1 : -1);
        return p;
    };
    const std::vector<int32_t> counts(100, 100);
    struct Case
    {
        const char* what;
        TDoubleVector profile;
        int32_t lo, hi;
        double noise;
        bool kept;
    };
    TDoubleVector sparse = ramp(100, 1);
    for (size_t i = 31; i < 100; ++i)
        sparse[i] = NAN; // 31 finite entries
    TDoubleVector holes = ramp(100, 1);
    for (size_t i = 40; i < 50; ++i)
        holes[i] = NAN; // 10 of the span 40..60 missing
    const Case cases[] = {
        {"significant", ramp(100, 1), 20, 80, 1, true},
        {"below the median noise", ramp(100, 0.1), 20, 80, 1, false},
        {"too few entries", sparse, 0, 30, 1, false},
        {"span with holes", holes, 40, 60, 0.01, false},
        {"span holes outside", holes, 60, 90, 0.01, true},
        {"empty span", ramp(100, 1), 120, 150, 1, false},
        {"a straight line only", ramp(100, 0), 0, 99, 0.01, false},
    };
    for (const Case& c : cases)
    {
        TDoubleVector p = c.profile;
        EXPECT_EQ(DetrendStripeProfile(p, counts, c.lo, c.hi, c.noise), c.kept) << c.what;
        if (c.kept)
        {
            for (size_t i = 0; i < p.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(p[i])) << c.what;
                if (std::isfinite(c.profile[i]))
                    EXPECT_NEAR(std::abs(p[i]), 1, 0.05) << c.what << " " << i;
                else
                    EXPECT_EQ(p[i], 0);
            }
        }
        else
            EXPECT_EQ(p.size(), c.profile.size());
    }
}

TEST(FoucaultLitModel, UniformHalfCoveredAndDarkPupils)
{
    TFrameParams f;
    f.Level = 50;
    f.Lit = 800;
    const TDoubleImage img = MakeFrame(f);
    TImageBackground bg;
    ASSERT_TRUE(FitImageBackground(img, PupilOf(f), bg));
    const TLitModel m = FitLitModel({&img}, 0, {bg}, PupilOf(f), bg.Gain);
    ASSERT_TRUE(m.Valid);
    EXPECT_EQ(m.Terms, 6);
    EXPECT_EQ(m.Coverage, 1);
    EXPECT_NEAR(m.Coef[0], f.Lit, 0.01 * f.Lit);
    EXPECT_GT(m.LitFraction, 0.9);
    EXPECT_NEAR(LitModelAt(m, 0.3, -0.2), f.Lit, 0.01 * f.Lit);

    // The knife covers the left half: a smooth lit level still comes out.
    TDoubleImage half = img.Clone();
    for (int32_t y = 0; y < f.H; ++y)
        for (int32_t x = 0; x < int32_t(f.Xc); ++x)
        {
            const double dx = x - f.Xc, dy = y - f.Yc;
            if (dx * dx + dy * dy <= f.R * f.R)
                half[y][x] = f.Level + 0.15 * f.Lit + (half[y][x] - f.Level - f.Lit);
        }
    const TLitModel hm = FitLitModel({&half}, 0, {bg}, PupilOf(f), bg.Gain);
    ASSERT_TRUE(hm.Valid);
    EXPECT_NEAR(hm.Coverage, 0.5, 0.07);
    EXPECT_EQ(hm.Terms, hm.Coverage >= 0.45 ? 6 : hm.Coverage >= 0.2 ? 3 : 1);
    EXPECT_NEAR(LitModelAt(hm, 0.5, 0), f.Lit, 0.02 * f.Lit);

    // Two frames, the second with the knife on the other side: full coverage again.
    TDoubleImage other = img.Clone();
    for (int32_t y = 0; y < f.H; ++y)
        for (int32_t x = int32_t(f.Xc); x < f.W; ++x)
        {
            const double dx = x - f.Xc, dy = y - f.Yc;
            if (dx * dx + dy * dy <= f.R * f.R)
                other[y][x] = f.Level + 0.15 * f.Lit + (other[y][x] - f.Level - f.Lit);
        }
    const TLitModel both = FitLitModel({&half, &other}, 1, {bg, bg}, PupilOf(f), bg.Gain);
    ASSERT_TRUE(both.Valid);
    EXPECT_EQ(both.Terms, 6);
    EXPECT_NEAR(both.Coef[0], f.Lit, 0.01 * f.Lit);

    // A dark pupil, no frame, a pupil of no size.
    TFrameParams dark = f;
    dark.Lit = 0;
    dark.Level = 0;
    const TDoubleImage d = MakeFrame(dark);
    TImageBackground db;
    FitImageBackground(d, PupilOf(dark), db);
    db.Level = 10; // everything below the background
    EXPECT_FALSE(FitLitModel({&d}, 0, {db}, PupilOf(dark), NAN).Valid);
    EXPECT_FALSE(FitLitModel({}, -1, {}, PupilOf(f), NAN).Valid);
    EXPECT_FALSE(FitLitModel({&img}, 0, {bg}, {200, 150, 0, true}, NAN).Valid);
}

namespace
{

// Every figure of a fitted background, exactly (hexadecimal floats; the profiles as their sums in
// order and their sizes).
std::string BackgroundRecord(const TImageBackground& bg)
{
    auto sum = [](const TDoubleVector& v)
    {
        double s = 0;
        for (const double x : v)
            s += x;
        return s;
    };
    char line[512];
    std::snprintf(line, sizeof line, "%a %a %a %a %a %d %d %zu %a %zu %a", bg.Level, bg.GradX, bg.GradY, bg.Noise,
                  bg.Gain, bg.RingSamples, bg.StripesRemoved ? 1 : 0, bg.ColumnProfile.size(), sum(bg.ColumnProfile),
                  bg.RowProfile.size(), sum(bg.RowProfile));
    return line;
}

} // namespace

// The background fit gives, to the last bit, the figures it gave before its medians moved to the
// shared selection and its steps into functions of their own: a frame with a gradient, stripes
// and signal-dependent noise, one with pixels that are no number, a plain one, and one with a pupil
// that leaves the ring little room.
TEST(FoucaultBackground, FiguresStayAsRecorded)
{
    struct Case
    {
        const char* what;
        TFrameParams spec;
        bool holes;
        const char* record;
    };
    TFrameParams striped;
    striped.GradX = 0.05;
    striped.GradY = -0.03;
    striped.Stripes = 6;
    striped.Gain = 0.8;
    striped.Seed = 7;
    TFrameParams plain;
    plain.W = 320;
    plain.H = 240;
    plain.Xc = 160.5;
    plain.Yc = 120;
    plain.R = 50;
    plain.Seed = 11;
    TFrameParams large;
    large.R = 140;
    large.Seed = 3;
    const Case cases[] = {
        {"stripes, gradient and gain", striped, false,
         "0x1.90bd0993eeb8fp+6 0x1.6c98201969edap-5 -0x1.ee57d88cfeaa8p-6 0x1.f5439375e2b87p+0 0x1.95731f735700bp-1 "
         "20672 1 400 0x1.bp-47 0 0x0p+0"},
        {"pixels that are no number", striped, true,
         "0x1.90c086a87ef42p+6 0x1.6c2d3a94789fap-5 -0x1.eebdcb2aebfe6p-6 0x1.f614a561a711ep+0 0x1.97658edf61ce2p-1 "
         "20445 1 400 0x1.31p-45 0 0x0p+0"},
        {"plain", plain, false,
         "0x1.9005679a0e04p+6 -0x1.57c33710c680dp-16 0x1.5f2455486340dp-13 0x1.02237f04a582dp+1 0x0p+0 15272 0 0 "
         "0x0p+0 0 0x0p+0"},
        {"a large pupil", large, false,
         "0x1.8ffe78c34b814p+6 -0x1.2833a5a27decdp-14 -0x1.fb595e0b890f6p-13 0x1.feb307ce0e481p+0 0x0p+0 39611 0 0 "
         "0x0p+0 0 0x0p+0"},
    };
    for (const Case& c : cases)
    {
        TDoubleImage img = MakeFrame(c.spec);
        if (c.holes)
            for (int32_t y = 0; y < img.Height(); y += 7)
                for (int32_t x = y % 5; x < img.Width(); x += 13)
                    img[y][x] = NAN;
        TImageBackground bg;
        FitImageBackground(img, PupilOf(c.spec), bg);
        EXPECT_EQ(BackgroundRecord(bg), c.record) << c.what;
    }
}
