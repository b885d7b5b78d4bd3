// The sampling plan: spectral expansion, the even 2-3-5 test, the detector-to-pupil axes and
// spans, and the plan itself: its failure messages in the order of their tests, the clamps,
// the automatic grid, the limit after the grid is chosen, the text, and extreme geometry.

#include "roddier/multiplane/DiffractionPropagation.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace
{

using namespace roddier;

// Square detector plane with its axis in the middle. Pixel centres have whole-number coordinates,
// so 100 pixels run from -0.5 to 99.5 and the centre is 49.5. The wavelength, rotation and flips
// stay at their defaults; tests that need others set them afterwards.
TPlaneGeometry Geometry(double z, int32_t size = 100)
{
    TPlaneGeometry g;
    g.Width = g.Height = size;
    g.PitchXUm = g.PitchYUm = 3.76;
    g.CentreX = g.CentreY = (size - 1) / 2.0;
    g.ZMm = z;
    return g;
}

// Reference for IsEvenSmooth235 that follows the definition instead of dividing factors out: an
// even n passes if no prime from 7 upwards divides it. 600 = 2^3 * 3 * 5^2 passes, 14 fails at p =
// 7. Zero, negative and odd numbers fail at once.
bool BruteEvenSmooth(int64_t n)
{
    if (n < 2 || n % 2)
        return false;
    for (int64_t p = 7; p <= n; ++p)
    {
        // Only primes may reject n. A composite such as 8 divides 16 without bringing in a
        // forbidden factor, so p is first checked by trial division up to its square root.
        bool prime = true;
        for (int64_t d = 2; d * d <= p && prime; ++d)
            prime = p % d != 0;
        if (prime && n % p == 0)
            return false;
    }
    return true;
}

TEST(DiffractionPropagation, EvenSmoothAndSpectralExpansion)
{
    // Starts below zero to cover the refused range. Above 3000 the step of 7 keeps the slow
    // reference affordable and still meets odd and even numbers in turn.
    for (int64_t n = -2; n <= 10000; n += (n < 3000 ? 1 : 7))
        ASSERT_EQ(IsEvenSmooth235(n), BruteEvenSmooth(n)) << n;
    EXPECT_TRUE(IsEvenSmooth235(600));
    EXPECT_FALSE(IsEvenSmooth235(602));
    EXPECT_FALSE(IsEvenSmooth235(375));

    TPlaneGeometryArray planes = {Geometry(-2), Geometry(2)};
    planes[1].WavelengthNm = 600;
    // The band of 30 nm in three samples has a spacing of 10 nm, used in the order centre, +10,
    // -10. All planes of one sample come together, so entry i belongs to plane i % 2. A plane with
    // wavelength 0 keeps 0 in the centre sample and counts as 550 in the shifted ones: 560 and
    // 540.
    const TPlaneGeometryArray e = ExpandSpectralPlanes(planes, 3, 550, 30);
    ASSERT_EQ(e.size(), 6u);
    const double want[6] = {0, 600, 560, 610, 540, 590};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_DOUBLE_EQ(e[i].WavelengthNm, want[i]) << i;
        EXPECT_EQ(e[i].ZMm, planes[i % 2].ZMm);
    }
}

TEST(DiffractionPropagation, AxesAndSpans)
{
    TPlaneGeometry g = Geometry(1, 10);
    g.Width = 20;
    g.PitchXUm = 2;
    g.PitchYUm = 3;
    g.CentreX = 4.5;
    g.CentreY = 2.5;
    double u, v;
    // The inputs are offsets from the axis: with neither flip nor rotation they come back
    // unchanged, whatever the pitch and centre of g.
    DetectorToPupilAxes(g, 1, 2, u, v);
    EXPECT_EQ(u, 1.0);
    EXPECT_EQ(v, 2.0);
    g.FlipX = true;
    DetectorToPupilAxes(g, 1, 2, u, v);
    EXPECT_EQ(u, -1.0);
    g.FlipX = false;
    g.FlipY = true;
    g.Rotation = std::numbers::pi / 2;
    // The mirror acts before the rotation: (1, 2) becomes (1, -2), and a quarter turn makes that
    // (2, 1). In the other order the result would be (-2, -1).
    DetectorToPupilAxes(g, 1, 2, u, v);
    EXPECT_NEAR(u, 2, 1e-12);
    EXPECT_NEAR(v, 1, 1e-12);
    g.FlipY = false;
    g.Rotation = 0;
    // Corners x: 2 * (-0.5 - 4.5) = -10 .. 2 * (19.5 - 4.5) = 30; y: 3 * (-3) = -9 .. 3 * 7 = 21.
    EXPECT_DOUBLE_EQ(PlaneSpanUm(g, 0), 40);
    // The second argument is a radius around the axis. The disc reaches from -25 to 25 on both
    // axes, x extends to 30 by itself, and the larger of the two united ranges counts: 55 for x
    // against 50 for y.
    EXPECT_DOUBLE_EQ(PlaneSpanUm(g, 25), 55); // -25 .. 30
    g.Rotation = std::numbers::pi / 2;        // x and y exchange roles: v spans -10 .. 30, u -21 .. 9
    EXPECT_NEAR(PlaneSpanUm(g, 0), 40, 1e-12);
    g.Rotation = std::numbers::pi / 4;
    // Rotated corners: u = (x - y) / sqrt 2, v = (x + y) / sqrt 2 over the four corners.
    const double s = std::sqrt(0.5);
    // Each extreme belongs to a different corner, for example uMax to x = 30, y = -9. Both spans
    // come to 70 * sqrt(0.5) = 49.5 um, more than the 40 um of the unrotated plane.
    const double uMax = (30 + 9) * s, uMin = (-10 - 21) * s, vMax = (30 + 21) * s, vMin = (-10 - 9) * s;
    EXPECT_NEAR(PlaneSpanUm(g, 0), std::max(uMax - uMin, vMax - vMin), 1e-12);
}

// One way to spoil a valid input. Change edits the planes, the settings or the aperture d, focal
// length f and wavelength l in place, and Error is the exact message expected. A case that breaks
// two inputs at once fixes which test comes first.
struct TPlanCase
{
    const char* What;
    std::function<void(TPlaneGeometryArray&, TPropagationSettings&, double& d, double& f, double& l)> Change;
    std::string Error;
};

TEST(DiffractionPropagation, FailuresInTheOrderOfTheirTests)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Planes are numbered from 1 in the messages. The empty list wins over a NaN aperture, the
    // band over a negative aperture, a bad pitch over a position behind the pupil, and that
    // position over a bad wavelength. A band as wide as the 550 nm wavelength is already refused.
    const std::vector<TPlanCase> cases = {
        {"empty", [&](auto& p, auto&, double& d, double&, double&) { p.clear(), d = nan; }, "no planes"},
        {"band even", [](auto&, auto& s, double& d, double&, double&) { s.BandSamples = 2, s.BandNm = 10, d = -1; },
         "spectral band: odd number of samples and a width below the wavelength needed"},
        {"band wide", [](auto&, auto& s, double&, double&, double&) { s.BandSamples = 3, s.BandNm = 550; },
         "spectral band: odd number of samples and a width below the wavelength needed"},
        {"optics", [&](auto&, auto&, double&, double& f, double&) { f = nan; },
         "aperture, focal length and wavelength must be positive"},
        {"geometry", [](auto& p, auto&, double&, double&, double&) { p[1].PitchYUm = 0, p[1].ZMm = -2000; },
         "plane 2: invalid detector geometry or position"},
        {"no rows", [](auto& p, auto&, double&, double&, double&) { p[0].Height = 0; },
         "plane 1: invalid detector geometry or position"},
        {"nan z", [&](auto& p, auto&, double&, double&, double&) { p[0].ZMm = nan; },
         "plane 1: invalid detector geometry or position"},
        {"behind",
         [](auto& p, auto& s, double&, double&, double&)
         { s.Propagation = TDiffractionPropagation::dpmFresnel, p[0].ZMm = -1000, p[0].WavelengthNm = -1; },
         "plane 1: position -1000 mm is behind the exit pupil"},
        {"wavelength", [](auto& p, auto&, double&, double&, double&) { p[1].WavelengthNm = -1; },
         "plane 2: invalid wavelength"},
        {"wavelength inf",
         [](auto& p, auto&, double&, double&, double&) { p[0].WavelengthNm = std::numeric_limits<double>::infinity(); },
         "plane 1: invalid wavelength"},
        {"coarse pupil", [](auto&, auto& s, double&, double&, double&) { s.PupilSamples = 101; },
         "pupil grid 101 samples too coarse: the FFT field must cover the ROI and the defocused disc of every plane, "
         "at least 162 samples needed (or crop the images / use planes closer to focus)"},
        {"odd grid", [](auto&, auto& s, double&, double&, double&) { s.GridSize = 375; },
         "FFT grid 375 is not an even product of the factors 2, 3 and 5"},
        {"grid 602", [](auto&, auto& s, double&, double&, double&) { s.GridSize = 602; },
         "FFT grid 602 is not an even product of the factors 2, 3 and 5"},
        {"small grid", [](auto&, auto& s, double&, double&, double&) { s.GridSize = 600, s.MinPad = 1; },
         "FFT grid 600 too small: at least 648 needed (padding 2 x pupil 324, 2 FFT samples per pixel)"},
        {"limit", [](auto&, auto& s, double&, double&, double&) { s.GridLimit = 512; },
         "FFT grid 1024 exceeds the limit 512 (pupil 162 samples x padding 4); crop the images to the star, use "
         "binning or planes closer to focus"},
    };
    for (const TPlanCase& c : cases)
    {
        // Each case starts again from inputs that give a valid plan, so the failure can only come
        // from its own change.
        TPlaneGeometryArray planes = {Geometry(-2), Geometry(2)};
        TPropagationSettings s = DefaultPropagationSettings();
        double d = 200, f = 1000, l = 550;
        c.Change(planes, s, d, f, l);
        // The raised pupil makes the padding the binding rule: MinPad 1 counts as 2, and 2 x 324 =
        // 648 exceeds the grid of 600. With the automatic 162 samples the padding would need only
        // 324.
        if (std::string(c.What) == "small grid")
            s.PupilSamples = 324;
        TPropagationPlan plan;
        // Old contents in the plan and the error text show that a failing call replaces both, so a
        // caller never sees the plan of an earlier call.
        plan.Text = "stale";
        std::string error = "stale";
        EXPECT_FALSE(BuildPropagationPlan(planes, s, plan, error, d, f, l)) << c.What;
        EXPECT_EQ(error, c.Error) << c.What;
        EXPECT_TRUE(plan.Text.empty() && plan.FftStepUm.empty() && plan.GridSize == 0) << c.What;
    }
}

TEST(DiffractionPropagation, PlanValuesClampsAndText)
{
    TPlaneGeometryArray planes = {Geometry(-2), Geometry(2)};
    planes[1].WavelengthNm = 600;
    TPropagationSettings s = DefaultPropagationSettings();
    s.FieldMargin = 0.5;   // counts as 1.1
    s.MinPad = 1;          // counts as 2
    s.PixelSubsamples = 0; // counts as 1
    TPropagationPlan plan;
    std::string error;
    ASSERT_TRUE(BuildPropagationPlan(planes, s, plan, error, 200, 1000, 550)) << error;
    // Plane 2 (600 nm) needs 1.1 * 0.4 * 200 / 0.6 = 146.7 samples, plane 1 160.0000001: 161, raised to 162.
    EXPECT_EQ(plan.PupilSamples, 162);
    EXPECT_EQ(plan.PixelSubsamples, 1);
    // The pitch follows from the sample count after it was made even, so 162 samples span the 200
    // mm aperture exactly.
    EXPECT_DOUBLE_EQ(plan.PupilPitchMm, 200.0 / 162);
    // N_need = max(2 * 162, ceil(2 * 0.6 * 1000 * 1000 / (dp * 3.76))) = 259, automatic: 512.
    EXPECT_EQ(plan.GridSize, 512);
    const double dp = 200.0 / 162;
    // The step is lambda f / (N dp). With 550e-6 mm, 1000 mm, 512 samples and 1.2346 mm this is
    // 0.00087 mm, and the last factor turns it into 0.8701 um. The field on the next line is the
    // same without N.
    EXPECT_NEAR(plan.FftStepUm[0], 550e-6 * 1000 / (512 * dp) * 1000, 1e-12);
    EXPECT_NEAR(plan.FieldUm[1], 600e-6 * 1000 / dp * 1000, 1e-9);
    // The defocused disc is 200 mm * 2 / 1000 = 0.4 mm wide. The detector covers only 100 * 3.76 =
    // 376 um, so the disc also sets the span.
    EXPECT_DOUBLE_EQ(plan.DiscUm[0], 400);
    EXPECT_DOUBLE_EQ(plan.SpanUm[0], 400);
    EXPECT_NEAR(plan.SamplesPerPixel[0], 3.76 / plan.FftStepUm[0], 1e-12);
    // Phase change in waves between neighbouring pupil samples at the rim, 100 mm from the axis: 2
    // * 100 * 1.2346 / 550 = 0.449.
    EXPECT_NEAR(plan.EdgePhaseStep[0], 2 * 100 * dp / (1000 * 1000 * 550e-6), 1e-12);
    // The text is compared in full, with its CR LF line ends. Only plane 2 names a wavelength,
    // because only it has one of its own.
    const std::string want =
        "propagation focal scale (L = f, as DM); pupil 162 samples (1.2346 mm), FFT 512 (padding 3.16), pixel "
        "integration 1 x 1\r\n"
        "  plane 1: z -2.0000 mm, FFT step 0.8701 um (4.32 per pixel), field 445.5 um for span 400.0 um (disc 400.0 "
        "um), edge phase step 0.449 waves\r\n"
        "  plane 2: z +2.0000 mm, FFT step 0.9492 um (3.96 per pixel), field 486.0 um for span 400.0 um (disc 400.0 "
        "um), edge phase step 0.412 waves, wavelength 600 nm";
    EXPECT_EQ(plan.Text, want);

    // A band of three wavelengths: one entry per plane and wavelength, and the band line.
    s.BandSamples = 3;
    s.BandNm = 30;
    // The plan filled above is used again, so its per-plane lists must be replaced and not
    // extended: two planes times three wavelengths give 6 entries.
    ASSERT_TRUE(BuildPropagationPlan(planes, s, plan, error, 200, 1000, 550)) << error;
    EXPECT_EQ(plan.FftStepUm.size(), 6u);
    EXPECT_EQ(plan.WavelengthsPerPlane, 3);
    EXPECT_EQ(plan.BandNm, 30);
    EXPECT_NE(plan.Text.find("\r\n  plane 6: z +2.0000 mm"), std::string::npos);
    EXPECT_EQ(plan.Text.substr(plan.Text.rfind("\r\n")), "\r\n  spectral band 30 nm, 3 wavelengths per plane");

    // A plane at z = -f is behind the exit pupil only in Fresnel mode.
    planes = {Geometry(-1000, 16), Geometry(2)};
    s = DefaultPropagationSettings();
    s.GridLimit = 1 << 30;
    // The result is ignored, since only the absence of one message counts. The disc of this plane
    // is 200 mm wide, which at a margin of 1.1 takes about 80000 pupil samples; hence the raised
    // limit.
    BuildPropagationPlan(planes, s, plan, error, 200, 1000, 550);
    EXPECT_EQ(error.find("behind the exit pupil"), std::string::npos) << error;
    s.Propagation = TDiffractionPropagation::dpmFresnel;
    EXPECT_FALSE(BuildPropagationPlan(planes, s, plan, error, 200, 1000, 550));
    EXPECT_EQ(error, "plane 1: position -1000 mm is behind the exit pupil");
}

TEST(DiffractionPropagation, ExtremeGeometryIsRefusedByTheLimit)
{
    struct TCase
    {
        double Pitch, Z;
        int32_t Size, Pupil;
    };
    // Each row drives the needed grid out of range by another way: a huge or tiny pitch, a huge
    // defocus, a pupil count whose padding exceeds 32 bits, and corner distances that overflow a
    // double. All must end in the limit message instead of a wrapped or undefined number. Pupil 0
    // selects the automatic count.
    const TCase cases[] = {{1e12, 2, 100, 0},
                           {1e-12, 2, 100, 0},
                           {3.76, 1e15, 100, 0},
                           {3.76, 2, 100, 2147483646},
                           {1e300, 1e300, 1 << 30, 0}};
    for (const TCase& c : cases)
    {
        TPlaneGeometryArray planes = {Geometry(-c.Z, c.Size), Geometry(c.Z, c.Size)};
        planes[0].PitchXUm = planes[0].PitchYUm = c.Pitch;
        TPropagationSettings s = DefaultPropagationSettings();
        s.PupilSamples = c.Pupil;
        TPropagationPlan plan;
        std::string error;
        EXPECT_FALSE(BuildPropagationPlan(planes, s, plan, error, 200, 1000, 550));
        EXPECT_NE(error.find("exceeds the limit 4096"), std::string::npos) << error;
    }
    // The automatic grid of 8192 with the default limit.
    TPlaneGeometryArray planes = {Geometry(-2, 1000), Geometry(2, 1000)};
    TPropagationPlan plan;
    std::string error;
    EXPECT_FALSE(BuildPropagationPlan(planes, DefaultPropagationSettings(), plan, error, 200, 1000, 550));
    // rfind from position 0 compares the start of the message only.
    EXPECT_EQ(error.rfind("FFT grid 8192 exceeds the limit 4096", 0), 0u) << error;
}

} // namespace

namespace
{

using namespace roddier;

// Compares the map with the one a Python script writes for the same pupil and terms. The three
// lists run in parallel: radial order, azimuthal order and coefficient of each term.
TEST(DiffractionPropagation, ZernikeOpdMapAgainstNumpy)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/pupil_oracle.py");
    TPupilModel pupil;
    BuildPupil(pupil, 64, 4, {0.05, 0.02, 0, 0.03}, 100, 0.25, 1000, 550, 0.05, -0.03);
    framework::TDoubleImage map;
    ZernikeOpdMap(map, pupil, {2, 2, 3, 4, 3, 6}, {0, -2, 1, 0, -3, 2}, {120, 35, -20, 15, 0, 4});
    std::ifstream in(dir + "/opd.bin", std::ios::binary);
    std::vector<double> want(64 * 64);
    // The file holds plain doubles in the order of map.Data(). A short or absent file fails here,
    // before zeros could be compared.
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(want.data()), want.size() * sizeof(double)));
    double err = 0;
    for (size_t k = 0; k < want.size(); ++k)
        err = std::max(err, std::abs(map.Data()[k] - want[k]));
    EXPECT_LE(err, 1e-9);
    EXPECT_EQ(ZernikeTermValue(3, -1, 0.5, 0.3), AmplitudeZernikeTerm(3, -1, 0.5, 0.3));
    // A pupil without a grid gives an empty map.
    ZernikeOpdMap(map, TPupilModel(), {2}, {0}, {1});
    EXPECT_EQ(map.Width(), 0);
}

} // namespace
