// Wavefront from phase: a known unwrapped phase (crop pixels on the cell centres, so that no
// interpolation error hides a fault) becomes the map in nm with its sign, artificial null, Bath
// correction and test factor, and the fit gives back the injected terms.

#include "interferogram/engine/IFWavefront.h"

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "interferogram/engine/IFFFT.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace interferogram
{
namespace
{

constexpr int32_t kN = 256;                    // the map grid: twice the pupil radius
constexpr double kRadius = kN / 2.0;           // crop pixels
constexpr double kCentre = kN / 2.0 - 0.5 + 3; // cell centres fall on whole crop pixels
constexpr int32_t kCrop = kN + 6;
constexpr double kWl = 632.8;

using TPhaseFn = std::function<double(double x, double y)>; // nm of OPD at pupil (x, y)

// A phase result whose unwrapped phase holds `nm` (as phase) everywhere on the crop; its mask
// reaches a little beyond the pupil, so that every map cell samples measured phase.
TIFPhaseResult PhaseOf(const TPhaseFn& nm)
{
    TIFPhaseResult p;
    p.Ok = true;
    p.CenterX = p.CenterY = kCentre;
    p.Radius = kRadius;
    p.Unwrapped.Assign(kCrop, kCrop, 0.0);
    p.Mask.Assign(kCrop, kCrop, 0);
    for (int32_t r = 0; r < kCrop; ++r)
        for (int32_t c = 0; c < kCrop; ++c)
        {
            const double x = (c - kCentre) / kRadius, y = (kCentre - r) / kRadius;
            p.Unwrapped[r][c] = nm(x, y) * 2 * std::numbers::pi / kWl;
            p.Mask[r][c] = std::hypot(x, y) <= 1.05 ? 1 : 0;
        }
    return p;
}

TPhaseFn Terms(const framework::TDoubleVector& coefs)
{
    return [coefs](double x, double y) { return framework::ZernikeSum(coefs, 0, x, y); };
}

framework::TDoubleVector Injected()
{
    framework::TDoubleVector c(15, 0.0);
    c[3] = 35;  // astigmatism 45
    c[4] = -80; // defocus
    c[7] = 22;  // coma
    c[12] = 41; // spherical
    c[14] = -9; // (4, 4)
    return c;
}

double Rms(const framework::TDoubleVector& c)
{
    double s = 0;
    for (size_t k = 1; k < c.size(); ++k)
        s += c[k] * c[k];
    return std::sqrt(s);
}

void ExpectCoefs(const framework::TDoubleVector& got, const framework::TDoubleVector& want, double scale)
{
    ASSERT_GE(got.size(), want.size());
    const double tol = 1e-6 * Rms(want) * std::fabs(scale);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], k < want.size() ? scale * want[k] : 0.0, tol) << "term " << k;
}

TIFOptions Options()
{
    TIFOptions o;
    o.EdgeMaskPct = 0;
    o.ZernikeOrder = 6;
    return o;
}

TIFOptics Optics(TIFTestType test)
{
    TIFOptics o;
    o.TestType = test;
    return o;
}

TEST(IFWavefront, SignScaleAndFitOfAKnownPhase)
{
    struct TCase
    {
        const char* Name;
        TIFTestType Test;
        bool Invert;
        double Scale;
    };
    for (const TCase& c : {TCase{"single pass", TIFTestType::ttSinglePass, false, 1.0},
                           TCase{"autocollimation halves", TIFTestType::ttAutocollimation, false, 0.5},
                           TCase{"manual sign", TIFTestType::ttSinglePass, true, -1.0},
                           TCase{"centre of curvature, sphere", TIFTestType::ttCenterOfCurvature, false, 1.0}})
    {
        SCOPED_TRACE(c.Name);
        TIFImageItem item = InitIFImageItem("a.fits");
        item.Invert = c.Invert;
        TIFOptics optics = Optics(c.Test);
        optics.ConicTarget = 0; // a sphere: no artificial null, so no automatic sign either
        TIFPhaseResult phase = PhaseOf(Terms(Injected()));
        TIFWavefront w;
        ASSERT_TRUE(WavefrontFromPhase(item, optics, Options(), phase, w)) << phase.Error;
        EXPECT_TRUE(w.Ok);
        EXPECT_EQ(w.GridSize, kN);
        EXPECT_EQ(w.TermCount, 28);
        EXPECT_EQ(w.Inverted, c.Invert);
        EXPECT_FALSE(w.AutoInverted);
        EXPECT_TRUE(w.Removed.Empty());
        EXPECT_EQ(w.Notes, c.Invert ? "Wavefront inverted (manual setting).\r\n" : "");
        ExpectCoefs(w.Coefs, Injected(), c.Scale);
        // The map in nm at a cell: phase x wavelength / 2 pi, with the scale.
        double x = 0, y = 0;
        framework::PupilCoordinates(kN, 200, 70, x, y);
        EXPECT_NEAR(w.Map[70][200], c.Scale * Terms(Injected())(x, y), 1e-6);
    }
}

TEST(IFWavefront, ArtificialNullAndAutomaticSign)
{
    TIFOptics optics = Optics(TIFTestType::ttCenterOfCurvature);
    optics.ConicTarget = -1;
    optics.RocMm = 2000;
    optics.DiameterMm = 200;
    auto null = [&](double x, double y)
    { return ArtificialNullOPD(optics.ConicTarget, optics.RocMm, std::hypot(x, y) * optics.DiameterMm / 2); };
    const framework::TDoubleVector astig = {0, 0, 0, 0, 0, 25};

    struct TCase
    {
        const char* Name;
        double NullSign; // the sign with which the null appears in the measured phase
        bool AutoInvert, Invert;
        double ResultSign;
        bool Auto;
    };
    for (const TCase& c : {TCase{"null with its sign", 1, true, false, 1, false},
                           TCase{"reversed: inverted automatically", -1, true, false, -1, true},
                           TCase{"reversed, automatic sign off", -1, false, false, 1, false},
                           TCase{"reversed, the user's sign wins", -1, true, true, 1, false}})
    {
        SCOPED_TRACE(c.Name);
        TIFImageItem item = InitIFImageItem("a.fits");
        item.Invert = c.Invert;
        TIFOptions options = Options();
        options.AutoInvert = c.AutoInvert;
        // The phase as measured: with the user's inversion, the sign the user will undo.
        const double pre = c.Invert ? -1 : 1;
        TIFPhaseResult phase =
            PhaseOf([&](double x, double y) { return pre * (c.NullSign * null(x, y) + Terms(astig)(x, y)); });
        TIFWavefront w;
        ASSERT_TRUE(WavefrontFromPhase(item, optics, options, phase, w)) << phase.Error;
        EXPECT_EQ(w.AutoInverted, c.Auto);
        EXPECT_EQ(w.Inverted, c.Auto || c.Invert);
        ASSERT_FALSE(w.Removed.Empty());
        // With the null in its own sign, only the astigmatism remains.
        if (c.NullSign * c.ResultSign > 0)
            ExpectCoefs(w.Coefs, astig, c.ResultSign);
        EXPECT_NE(w.Notes.find("Artificial null of the conic -1.000 subtracted (spherical term "), std::string::npos)
            << w.Notes;
        EXPECT_EQ(w.Notes.find("inverted automatically") != std::string::npos, c.Auto) << w.Notes;
        const double g = FitSphericalTerm(w.Removed, w.Mask);
        EXPECT_GT(std::fabs(g), 20);
        EXPECT_NEAR(w.RemovedCoefs[12], g, 1e-6 * std::fabs(g));
    }
}

TEST(IFWavefront, BathAstigmatismThenTestFactor)
{
    TIFOptics optics = Optics(TIFTestType::ttAutocollimation);
    optics.BathCorrection = true;
    optics.BeamSepMm = 10;
    optics.BeamAngleDeg = 30;
    optics.FocalMm = 1000;
    optics.DiameterMm = 200;
    const double a = 200.0 * 200 * 10 * 10 / (16.0 * 1e9) * 1e6; // 250 nm
    framework::TDoubleVector bath(6, 0.0), rotated;
    bath[5] = a / std::sqrt(6.0);
    framework::RotateZernikeCoefficients(rotated, bath, 30);
    framework::TDoubleVector measured = Injected();
    for (size_t k = 0; k < rotated.size(); ++k)
        measured[k] += rotated[k];
    TIFPhaseResult phase = PhaseOf(Terms(measured));
    TIFWavefront w;
    ASSERT_TRUE(WavefrontFromPhase(InitIFImageItem("a"), optics, Options(), phase, w)) << phase.Error;
    ExpectCoefs(w.Coefs, Injected(), 0.5);
    ExpectCoefs(w.RemovedCoefs, rotated, 0.5);
    EXPECT_EQ(w.Notes, "Bath astigmatism 500.0 nm PV OPD subtracted (beam separation 10.0 mm).\r\n");
}

TEST(IFWavefront, GridSizeAndFailures)
{
    for (const auto& [radius, n] :
         {std::pair{20.0, 64}, std::pair{300.0, 512}, std::pair{100.5, 200}, std::pair{40.6, 82}, std::pair{33.0, 66}})
    {
        TIFPhaseResult p = PhaseOf([](double, double) { return 0.0; });
        p.Radius = radius;
        TIFWavefront w;
        MakeWavefrontMap(w, p, 0, kWl, 0, 1, 0, 0);
        EXPECT_EQ(w.GridSize, n) << radius;
    }
    TIFWavefront w;
    TIFPhaseResult odd = PhaseOf([](double, double) { return 0.0; });
    MakeWavefrontMap(w, odd, 99, kWl, 0, 1, 0, 0);
    EXPECT_EQ(w.GridSize, 100);

    struct TCase
    {
        const char* Name;
        std::function<void(TIFPhaseResult&)> Spoil;
        const char* Error;
    };
    for (const TCase& c :
         {TCase{"failed phase", [](TIFPhaseResult& p) { p.Ok = false; }, "no wavefront map"},
          TCase{"no unwrapped phase", [](TIFPhaseResult& p) { p.Unwrapped.Clear(); }, "no wavefront map"},
          TCase{"mask of another size", [](TIFPhaseResult& p) { p.Mask.Assign(10, 10, 1); }, "no wavefront map"},
          TCase{"phase full of NaN", [](TIFPhaseResult& p) { p.Unwrapped.Fill(std::nan("")); }, "Zernike fit failed"}})
    {
        SCOPED_TRACE(c.Name);
        TIFPhaseResult p = PhaseOf(Terms(Injected()));
        c.Spoil(p);
        TIFWavefront wf;
        EXPECT_FALSE(WavefrontFromPhase(InitIFImageItem("a"), Optics(TIFTestType::ttSinglePass), Options(), p, wf));
        EXPECT_FALSE(wf.Ok);
        EXPECT_EQ(p.Error, c.Error);
    }
}

// The growth runs in bands of rows: on several threads it gives the single thread's values and
// mask, also across the bands' borders, and each pass reads only the pass before.
TEST(IFWavefront, GrowthInBandsEqualsOneThread)
{
    constexpr int32_t kRows = 300, kCols = 211;
    TDoubleImage source(kRows, kCols, 0.0);
    TByteMask mask(kRows, kCols, 0);
    for (int32_t r = 0; r < kRows; ++r)
        for (int32_t c = 0; c < kCols; ++c)
        {
            source[r][c] = std::sin(0.05 * r) * std::cos(0.07 * c) + 0.001 * r;
            // A disc with a ragged rim and holes, so that every band has cells to fill.
            const double dr = r - 150.5, dc = c - 100.5;
            mask[r][c] = dr * dr + dc * dc < 90.0 * 90.0 && (r * 7 + c * 3) % 23 != 0;
        }
    const auto grow = [&](int32_t threads)
    {
        const TEngineThreadBudget budget(threads);
        TDoubleImage image(source);
        GrowPhaseMap(image, mask, 3);
        return image;
    };
    const TDoubleImage one = grow(1);
    const TDoubleImage eight = grow(8);
    EXPECT_TRUE(one == eight);
    // The rim of row 150 is at column 11: three passes reach three cells beyond it, not four.
    ASSERT_EQ(mask[150][11], 1);
    ASSERT_EQ(mask[150][10], 0);
    EXPECT_NE(one[150][8], source[150][8]);
    EXPECT_EQ(one[150][7], source[150][7]);
}

TEST(IFWavefront, NullFormulaGrowthAndResampling)
{
    // A paraboloid at its centre of curvature: about 2 h^4 / (8 R^3) of OPD, for every height.
    for (double h : {20.0, 60.0, 100.0})
        EXPECT_NEAR(ArtificialNullOPD(-1, 2000, h), 2 * std::pow(h, 4) / (8 * std::pow(2000.0, 3)) * 1e6,
                    0.01 * 2 * std::pow(h, 4) / (8 * std::pow(2000.0, 3)) * 1e6);
    EXPECT_NEAR(ArtificialNullOPD(0, 2000, 100), 0, 1e-6);
    EXPECT_EQ(ArtificialNullOPD(3, 100, 50), 0); // (K + 1) h^2 >= R^2
    TDoubleImage nullMap;
    ArtificialNullMap(nullMap, 16, TByteMask(16, 16, 1), -1, 0, 200);
    EXPECT_TRUE(nullMap == TDoubleImage(16, 16, 0.0));

    TDoubleImage image(3, 3, 0.0);
    TByteMask mask(3, 3, 0);
    image[0][0] = 4;
    image[0][1] = 8;
    mask[0][0] = mask[0][1] = 1;
    GrowPhaseMap(image, mask, 1);
    EXPECT_EQ(image[1][0], 6);
    EXPECT_EQ(image[1][2], 8);
    EXPECT_EQ(image[2][2], 0); // two pixels away: not yet
    GrowPhaseMap(image, mask, 2);
    EXPECT_NE(image[2][2], 0);

    TIFPhaseResult phase = PhaseOf(Terms(Injected()));
    TIFWavefront w;
    ASSERT_TRUE(WavefrontFromPhase(InitIFImageItem("a"), Optics(TIFTestType::ttSinglePass), Options(), phase, w));
    for (int32_t size : {kN, 7, 0})
    {
        TIFWavefront same;
        ResampleWavefront(same, w, size);
        EXPECT_TRUE(same.Map == w.Map && same.Coefs == w.Coefs) << size;
    }
    TIFWavefront half;
    ResampleWavefront(half, w, 128);
    EXPECT_EQ(half.GridSize, 128);
    EXPECT_TRUE(half.Ok);
    for (size_t k = 0; k < Injected().size(); ++k)
        EXPECT_NEAR(half.Coefs[k], Injected()[k], 0.02 * Rms(Injected())) << k;
}

} // namespace
} // namespace interferogram
