// The disc elongation check on generated planes (astigmatism, drift, border, one side), and the
// small routines of the checks.

#include "roddier/multiplane/DiffractionChecks.h"

#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using testing::Plane;
using testing::TMpCase;

// Four planes at -3.5, -2.5, +2.5, +3.5 mm of 128 x 128 px (times a scale), physical mode with
// photon noise.
struct TDiscSetup
{
    TMpCase Case;
    TMeasurementPlaneArray Planes;
    // Indices into Planes. Prepared and Case.Planes run parallel to this list, not to Planes:
    // entry k of both belongs to Planes[InUse[k]].
    TMpIntArray InUse{0, 1, 2, 3};
    TPreparedPlaneArray Prepared;
    TPupilModel Pupil;

    // Generates one case with the Python tool, reads its count images back and prepares each plane
    // as the solver would get it. The scale multiplies both defocus and image size, so the disc
    // fills about the same part of the frame.
    TDiscSetup(double astigmatismNm, double driftPx, double scale = 1)
    {
        const int32_t n = int32_t(128 * scale);
        // Pixel centres have whole coordinates, so the middle of 128 px is 63.5.
        const double mid = (n - 1) / 2.0;
        Case.Planes = {Plane(-3.5 * scale, n, n, mid, mid), Plane(-2.5 * scale, n, n, mid, mid),
                       Plane(2.5 * scale, n, n, mid, mid), Plane(3.5 * scale, n, n, mid, mid)};
        Case.Mode = "physical";
        Case.Terms = {{2, 2, astigmatismNm}};
        nlohmann::json c = Case.Json();
        c["flux"] = 1e8;
        c["gain"] = 1.0;
        c["read"] = 3.0;
        // The key is left out for a zero drift.
        if (driftPx != 0)
            c["drift"] = {driftPx, 0.0};
        const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py",
                                                            {nlohmann::json{{"cases", {c}}}.dump()});
        Pupil = Case.Pupil();
        for (size_t j = 0; j < Case.Planes.size(); ++j)
        {
            TMeasurementPlane p;
            p.Name = "plane " + std::to_string(j + 1);
            p.Enabled = p.HasPosition = true;
            p.ZMm = Case.Planes[j].ZMm;
            p.Image = testing::ReadCaseImage(dir, 0, j, Case.Planes[j], "_counts");
            p.PitchXUm = p.PitchYUm = 3.76;
            p.CentreX = p.CentreY = mid;
            p.Weight = 1;
            TPreparedPlane q;
            // Runs before p is moved into Planes, because it reads the image of p.
            PreparePlane(q, p, Case.Planes[j], TObjectiveSettings(), TDoubleImage(), 60);
            Prepared.push_back(std::move(q));
            Planes.push_back(std::move(p));
        }
    }
    // The coefficients belong to the modes (2,-2), (2,0) and (2,2), so the default states a fitted
    // astigmatism of 60 nm in the last one. It should match the value the planes were generated
    // with.
    TDiffractionDiagnostics Check(const TDoubleVector& coefficients = {0, 0, 60}) const
    {
        TDiffractionDiagnostics d;
        CheckDiscElongation(Planes, InUse, Prepared, Case.Planes, Pupil, NAN, {2, 2, 2}, {-2, 0, 2}, coefficients, {},
                            d);
        return d;
    }
};

TEST(DiscElongation, AstigmatismChangesSignAndFallsWithTheDefocus)
{
    // The scale of 2 gives 256 px images at -7, -5, +5 and +7 mm.
    const TDiscSetup s(60, 0, 2);
    const TDiffractionDiagnostics d = s.Check();
    ASSERT_FALSE(std::isnan(d.DiscAstigmatismNm)) << d.DiscShapeText;
    // Discs of about 90 px radius: the Fresnel blur of the edge is small against the disc (on
    // discs of 35 to 45 px the bright region covers only about 70 % of the disc and the value
    // comes out about 30 % high).
    EXPECT_NEAR(d.DiscAstigmatismNm, 60, 6) << d.DiscShapeText;
    // The same limit that the drift test expects to be exceeded; below it no warning is written.
    EXPECT_LT(d.DiscElongation, 0.0075) << d.DiscShapeText;
    // Opposite signs before and after focus, sizes as 1 / |z|.
    EXPECT_LT(d.Planes[0].ElongationC * d.Planes[3].ElongationC, 0);
    // The scale cancels in the ratio: 7 / 5 = 3.5 / 2.5 = 1.4 for the plane nearer to the focus
    // against the farther one.
    EXPECT_NEAR(d.Planes[1].ElongationC / d.Planes[0].ElongationC, 3.5 / 2.5, 0.3) << d.DiscShapeText;
    EXPECT_EQ(d.DiscShapeText.rfind("plane 1: elongation ", 0), 0u) << d.DiscShapeText;
    EXPECT_NE(d.DiscShapeText.find("; common elongation of all discs "), std::string::npos);
    EXPECT_NE(d.DiscShapeText.find("fitted 60.0 nm"), std::string::npos);
    EXPECT_EQ(d.Warnings, "");
}

TEST(DiscElongation, ADriftShowsAsTheCommonElongation)
{
    // No astigmatism, only a drift of 8 px along x. It stretches the discs alike on both sides of
    // the focus, while astigmatism would change sign there.
    const TDiscSetup s(0, 8);
    const TDiffractionDiagnostics d = s.Check({0, 0, 0});
    EXPECT_GT(d.DiscElongation, 0.0075) << d.DiscShapeText;
    EXPECT_EQ(d.Warnings.rfind("all discs are elongated in the same direction by ", 0), 0u) << d.Warnings;
    EXPECT_NE(d.Warnings.find(" deg (drift / wind / atmospheric dispersion during the exposure, not astigmatism)"),
              std::string::npos)
        << d.Warnings;
}

// 17 significant digits bring a double back unchanged when it is parsed. With fewer, the threshold
// in the script could differ from the one in the C++ code and move pixels across it.
std::string Exact(double v)
{
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

// The second moments of the bright region against numpy on the same prepared plane: the 97th
// percentile's half-height threshold, the shape of all pixels above it and the noise from the two
// checkerboard halves.
TEST(DiscElongation, BrightRegionShapeEqualsNumpy)
{
    const TDiscSetup setup(60, 0);
    const TPreparedPlane& plane = setup.Prepared[0];
    double e1 = 0, e2 = 0, radius = 0, noise = 0;
    // Set to true so that the check below shows that the routine clears it.
    bool border = true;
    ASSERT_TRUE(BrightRegionShape(plane, e1, e2, radius, noise, border));
    EXPECT_FALSE(border);

    const orvo::testing::TTempDir dir;
    const std::string data = dir.Path() + "data.f64", valid = dir.Path() + "valid.u8";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it. The same holds for the mask, one byte per pixel.
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(plane.Data.Data()), std::streamsize(plane.Data.Size() * sizeof(double)));
    std::ofstream(valid, std::ios::binary)
        .write(reinterpret_cast<const char*>(plane.Valid.Data()), std::streamsize(plane.Valid.Size()));
    // The radius is that of the circle with the area of the region. The noise divides by 2 *
    // sqrt(2): each half has half the pixels, so the difference of the two halves has twice the
    // error of the full sample in each component, and hypot over the two components adds the
    // factor sqrt(2).
    const std::string script = R"(
import sys, numpy as np
w, h, bg = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
d = np.fromfile(sys.argv[1], dtype='<f8').reshape(h, w)
v = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(h, w) != 0
vals = np.sort(d[v])
at = min(len(vals) - 1, int(np.round(0.97 * (len(vals) - 1))))
t = bg + 0.5 * (vals[at] - bg)
y, x = np.nonzero(v & (d > t))
def shape(x, y):
    dx, dy = x - x.mean(), y - y.mean()
    sxx, syy, sxy = (dx * dx).sum(), (dy * dy).sum(), (dx * dy).sum()
    return (sxx - syy) / (sxx + syy), 2 * sxy / (sxx + syy)
a = shape(x, y)
ev = (x + y) % 2 == 0
b, c = shape(x[ev], y[ev]), shape(x[~ev], y[~ev])
print('%.17g %.17g %.17g %.17g' % (a[0], a[1], np.sqrt(len(x) / np.pi), np.hypot(b[0] - c[0], b[1] - c[1]) / (2 * np.sqrt(2))))
)";
    // Width before height, in the order in which the script reads argv[3] and argv[4]; it then
    // reshapes to (h, w), rows first.
    const auto run =
        orvo::testing::RunTool({orvo::testing::Python(), "-c", script, data, valid, std::to_string(plane.Data.Width()),
                                std::to_string(plane.Data.Height()), Exact(plane.BackgroundADU)});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    double ne1 = 0, ne2 = 0, nradius = 0, nnoise = 0;
    // Fails on a missing or unreadable number and shows the script's output instead of comparing
    // zeros.
    ASSERT_TRUE(in >> ne1 >> ne2 >> nradius >> nnoise) << run.Output;
    EXPECT_NEAR(e1, ne1, 1e-12);
    EXPECT_NEAR(e2, ne2, 1e-12);
    EXPECT_NEAR(radius, nradius, 1e-9);
    EXPECT_NEAR(noise, nnoise, 1e-12);
    EXPECT_GT(std::abs(e1) + std::abs(e2), 1e-3); // the astigmatism makes the disc elliptic
}

TEST(DiscElongation, BorderSmallDiscsAndOneSide)
{
    TDiscSetup s(0, 0);
    // Only the planes behind the focus.
    TDiscSetup one = s;
    // Planes keeps all four entries, because the new indices 2 and 3 still point into it; only the
    // two parallel arrays lose their first two entries.
    one.InUse = {2, 3};
    one.Prepared.erase(one.Prepared.begin(), one.Prepared.begin() + 2);
    one.Case.Planes.erase(one.Case.Planes.begin(), one.Case.Planes.begin() + 2);
    TDiffractionDiagnostics d = one.Check({0, 0, 0});
    EXPECT_NE(d.DiscShapeText.find("; astigmatism from the disc edges needs planes on both sides of the focus"),
              std::string::npos)
        << d.DiscShapeText;
    EXPECT_TRUE(std::isnan(d.DiscAstigmatismNm));
    // A disc that reaches the outer rows: moved to the border.
    TPreparedPlane& p = s.Prepared[0];
    // The block is 100 of 16384 pixels, about 0.6 %. That is less than the 3 % above the 97th
    // percentile, so the threshold stays with the disc while the block lies above it and touches
    // the border.
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x)
            p.Data[y][x] = 1e6;
    d = s.Check({0, 0, 0});
    EXPECT_EQ(d.DiscShapeText.rfind("plane 1: disc cut by the image border, not used; plane 2: elongation ", 0), 0u)
        << d.DiscShapeText;
    EXPECT_TRUE(std::isnan(d.Planes[0].ElongationC));
    // Discs of radius 9 px only.
    TPreparedPlane small;
    // The disc has 253 pixels, about 7 % of the image, so the 97th percentile lies inside it. Its
    // equal-area radius is sqrt(253 / pi) = 8.97 px, under the limit of 10.
    small.Data = TDoubleImage(60, 60, 0.0);
    small.Valid = framework::TByteMask(60, 60, 1);
    small.ValidCount = 3600;
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x)
            small.Data[y][x] = std::hypot(x - 30, y - 30) <= 9 ? 100 : 0;
    double e1, e2, radius, noise;
    bool border = true;
    EXPECT_FALSE(BrightRegionShape(small, e1, e2, radius, noise, border));
    // The routine refuses for the size here, not for the border, so false together with a cleared
    // flag means a disc that is too small.
    EXPECT_FALSE(border);
    TDiscSetup tiny = s;
    // All four planes must get the small disc: one larger disc would be listed in the text instead
    // of the general message.
    for (TPreparedPlane& q : tiny.Prepared)
        q = TPreparedPlane(small);
    d = tiny.Check({0, 0, 0});
    EXPECT_EQ(d.DiscShapeText, "no defocused disc with a radius >= 10 px");
}

TEST(DiscChecks, SmallRoutines)
{
    const nlohmann::json o = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("roddier/multiplane/tests/objective_oracle.py") + "/oracle.json"))["solve"];
    std::vector<double> a = o["a"].get<std::vector<double>>(), b = o["b"].get<std::vector<double>>();
    // The solution replaces the right-hand side, so b is compared with x below.
    ASSERT_TRUE(SolveGaussJordan(a, b));
    const std::vector<double> x = o["x"].get<std::vector<double>>();
    for (size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(b[k], x[k], 1e-12 * std::max(1.0, std::abs(x[k])));
    // The second row is twice the first, so elimination leaves a zero pivot. The system is refused
    // although this right-hand side is consistent.
    std::vector<double> singular = {1, 2, 2, 4}, rhs = {1, 2};
    EXPECT_FALSE(SolveGaussJordan(singular, rhs));
    // The pivot limit: 1e-9 by default, 1e-12 where the caller asks (the pupil-edge fit).
    for (const double pivot : {5e-10, 5e-13})
    {
        std::vector<double> m = {1, 0, 0, pivot}, r = {2, 3 * pivot};
        EXPECT_FALSE(SolveGaussJordan(m, r)) << pivot;
        // Filled again because the solver works in place and the refused call may have changed
        // both.
        m = {1, 0, 0, pivot}, r = {2, 3 * pivot};
        ASSERT_EQ(SolveGaussJordan(m, r, 1e-12), pivot > 1e-12) << pivot;
        if (pivot > 1e-12)
        {
            EXPECT_NEAR(r[1], 3, 1e-9);
        }
    }

    TDoubleImage im(3, 3, 0.0);
    // The top left 2 x 2 pixels hold 0, 1, 2, 3. The NaN in the last corner marks a pixel that
    // must not enter a sample.
    im[0][0] = 0, im[0][1] = 1, im[1][0] = 2, im[1][1] = 3, im[2][2] = NAN;
    double v = 0;
    struct Row
    {
        double C, R;
        bool Ok;
        double Value;
    };
    // (0.5, 0.5) is the mean of the four pixels, 1.5, and (0.25, 0) a quarter of the way from 0 to
    // 1. The others are refused: -0.1 is outside, (1.5, 1.5) would use the NaN, and column 2 is
    // the last one, with no neighbour to its right.
    for (const Row& r : {Row{0.5, 0.5, true, 1.5}, Row{0, 0, true, 0}, Row{0.25, 0, true, 0.25}, Row{-0.1, 0, false, 0},
                         Row{1.5, 1.5, false, 0}, Row{2, 0, false, 0}})
    {
        EXPECT_EQ(SampleBilinear(im, r.C, r.R, v), r.Ok) << r.C << "," << r.R;
        if (r.Ok)
        {
            EXPECT_DOUBLE_EQ(v, r.Value);
        }
    }
    std::vector<double> values = {3, 1, 2, 9, 0};
    // Only the first four values are sorted. The last 0 stays in place; sorting all five would
    // bring it to the front.
    SortAscending(values, 4);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 9, 0}));

    // Before focus the pupil appears upright, behind it turned by 180 degrees.
    TPupilModel pupil;
    // The pupil edge lies 50 mm off the axis, so at 2 mm defocus and 1000 mm focal length it is
    // imaged 50 * 2 / 1000 = 0.1 mm from the centre, which is 100 / 3.76 = 26.6 px.
    pupil.DiameterMm = 100;
    pupil.FocalLengthMm = 1000;
    TPlaneGeometry g = Plane(-2.0, 100, 100, 50, 40);
    double c = 0, r = 0;
    PupilToPixel(g, pupil, 1, 0, c, r);
    EXPECT_NEAR(c, 50 + 100.0 / 3.76, 1e-9);
    EXPECT_NEAR(r, 40, 1e-9);
    g.ZMm = 2;
    // Behind the focus the half turn puts the point at the left of the centre, and the quarter
    // turn then moves it to the larger row.
    g.Rotation = M_PI / 2;
    PupilToPixel(g, pupil, 1, 0, c, r);
    EXPECT_NEAR(c, 50, 1e-9);
    EXPECT_NEAR(r, 40 + 100.0 / 3.76, 1e-9);
}

// A solver over planes at -2.5 and +2.5 mm whose data are the model of the coefficients itself,
// times a pupil illumination of the given log-amplitude, plus white noise.
struct TSymmetrySetup
{
    TMpCase Case;
    TSolver Solver;
    // One value for each mode of BuildModeList(3), in its order. The length must change together
    // with that order.
    TDoubleVector Coefficients = {0, 0, 30, 0, 0, 0, 0};

    // Simulates the data with a pupil that may have an illumination and a notch, but gives the
    // solver the plain pupil. Whatever was added therefore stays in the residuals, since the
    // solver's coefficients are already the true ones.
    TSymmetrySetup(const std::vector<testing::TTerm>& logAmplitude, double noise, std::vector<double> z = {-2.5, 2.5},
                   double notchDegrees = NAN)
    {
        for (double zz : z)
            Case.Planes.push_back(Plane(zz, 96, 96, 47.5, 47.5));
        Case.Obstruction = 0;
        // Lives to the end of the constructor, so both propagators are created while the variable
        // is set.
        const orvo::testing::TScopedEnv cpu("RODDIER_MP_GPU", "0");
        Solver.Pupil = Case.Pupil();
        const TPropagationPlan plan = Case.Plan();
        TMpIntArray n, m;
        BuildModeList(3, n, m);
        TDoubleImage opd;
        ZernikeOpdMap(opd, Solver.Pupil, n, m, Coefficients);
        auto prepared = std::make_shared<TPreparedPlaneArray>();
        {
            // A notch: the pupil edge (rho 0.88 .. 1) dark within 10 degrees of the given direction.
            TPupilModel notched(Solver.Pupil);
            if (!std::isnan(notchDegrees))
            {
                const double c = (Case.M - 1) / 2.0, h = Case.M / 2.0;
                for (int32_t r = 0; r < Case.M; ++r)
                    for (int32_t col = 0; col < Case.M; ++col)
                    {
                        const double x = (col - c) / h, y = (r - c) / h;
                        // The remainder wraps the difference to -180 .. 180 degrees, so the
                        // directions -175 and 175 are 10 degrees apart and not 350.
                        const double off = std::remainder(std::atan2(y, x) * 180 / M_PI - notchDegrees, 360.0);
                        if (std::hypot(x, y) > 0.88 && std::abs(off) < 10)
                            notched.Amplitude[r][col] = 0;
                    }
            }
            TMultiPlanePropagator truth(notched, Case.Planes, plan);
            if (!logAmplitude.empty())
            {
                TDoubleImage amp;
                TMpCase::MakeMap(amp, Solver.Pupil, logAmplitude);
                truth.SetLogAmplitude(amp);
            }
            // One generator runs through all planes, so their noise is independent but the same in
            // each run.
            std::mt19937 rng(17);
            std::normal_distribution<double> nd(0, noise);
            for (int32_t i = 0; i < truth.PlaneCount(); ++i)
            {
                TDoubleImage sim;
                truth.Forward(i, sim, opd, false);
                TPreparedPlane p;
                p.Data = TDoubleImage(sim.Height(), sim.Width(), 0.0);
                // Model times 1e7 plus a background of 100, so the check also has to deal with a
                // scale and an offset in the data.
                for (size_t e = 0; e < sim.Size(); ++e)
                    p.Data.Data()[e] = 1e7 * sim.Data()[e] + 100 + nd(rng);
                p.Valid = framework::TByteMask(sim.Height(), sim.Width(), 1);
                p.Variance = TDoubleImage(sim.Height(), sim.Width(), 1.0);
                p.ValidCount = int32_t(sim.Size());
                p.Weight = 1;
                prepared->push_back(std::move(p));
            }
        }
        Solver.Propagator = std::make_unique<TMultiPlanePropagator>(Solver.Pupil, Case.Planes, plan);
        Prepared = prepared;
        // Shares the array with Prepared, so a test that edits Prepared changes what the solver
        // sees.
        Solver.Planes = prepared;
        // Comes last, when pupil, propagator and planes are set, and uses the same order 3 as the
        // mode list above.
        Solver.RebuildObjective(3);
    }
    std::shared_ptr<TPreparedPlaneArray> Prepared; // the solver's planes, for tests that change them
    // The order limits the modes of the even amplitude fit: (order + 1) * (order + 2) / 2 of them,
    // 6 for order 2 and 45 for order 8.
    TDiffractionDiagnostics Check(int32_t order = 2)
    {
        TDiffractionDiagnostics d;
        CheckResidualSymmetry(Solver, Coefficients, Solver.Pupil, order, d);
        return d;
    }
};

TEST(ResidualSymmetry, WhiteNoiseIsHalfEven)
{
    // Noise that is independent on the two sides has equal power in its even and odd parts, hence
    // 0.5 in the interior and at the edge.
    TSymmetrySetup s({}, 20);
    const TDiffractionDiagnostics d = s.Check();
    EXPECT_NEAR(d.EvenFraction, 0.5, 0.05) << d.SymmetryText;
    EXPECT_NEAR(d.EvenFractionInterior, 0.5, 0.05);
    EXPECT_NEAR(d.EvenFractionEdge, 0.5, 0.05);
    EXPECT_EQ(d.SymmetryText.rfind("even (common to both sides: pupil, scale, blur, spectrum, detector) ", 0), 0u);
    EXPECT_NE(d.SymmetryText.find("; white noise 0.5)"), std::string::npos);
}

TEST(ResidualSymmetry, AnIlluminationIsEvenAndItsAmplitudeIsFitted)
{
    // The fit keeps the unit amplitude, so the illumination stays in the residuals.
    TSymmetrySetup s({{2, 0, 0.08}, {1, 1, 0.05}}, 2);
    const TDiffractionDiagnostics d = s.Check(2);
    EXPECT_GT(d.EvenFractionInterior, 0.8) << d.SymmetryText;
    ASSERT_EQ(d.EvenAmplitudeCoefficients.size(), 6u) << d.SymmetryText;
    // Modes (0,0), (1,-1), (1,1), (2,-2), (2,0), (2,2).
    EXPECT_NEAR(d.EvenAmplitudeCoefficients[4], 0.08, 0.016);
    EXPECT_NEAR(d.EvenAmplitudeCoefficients[2], 0.05, 0.01);
}

TEST(ResidualSymmetry, NeedsBothSides)
{
    // Both planes lie behind the focus. Their discs, about 20 and 33 px in radius, are above the
    // limit of 10 px, so only the missing side can cause the message.
    TSymmetrySetup s({}, 20, {1.5, 2.5});
    EXPECT_EQ(s.Check().SymmetryText, "not available (needs defocused discs >= 10 px on both sides of the focus)");
    EXPECT_TRUE(std::isnan(s.Check().EvenFraction));
}

TEST(ResidualSymmetry, ALocalNotchOfTheEdgeIsFoundInItsDirection)
{
    TSymmetrySetup s({}, 2, {-2.5, 2.5}, 60);
    const TDiffractionDiagnostics d = s.Check();
    ASSERT_FALSE(d.DefectX.empty()) << d.EdgeDefectText << " | " << d.SymmetryText;
    // Adding the points as vectors gives a mean direction without the jump of the angle at 180
    // degrees.
    double sx = 0, sy = 0;
    for (size_t k = 0; k < d.DefectX.size(); ++k)
    {
        sx += d.DefectX[k];
        sy += d.DefectY[k];
    }
    EXPECT_NEAR(std::atan2(sy, sx) * 180 / M_PI, 60, 10) << d.EdgeDefectText;
    EXPECT_NE(d.EdgeDefectText.find(" % of the edge band (0.8 .. 1.1) differs on both sides of the focus (limit "),
              std::string::npos)
        << d.EdgeDefectText;
    // Two planes with a column and a row each make four numbers per defect point. The first four
    // belong to point 0, which is the one followed below.
    ASSERT_EQ(d.DefectCentres.size(), 4 * d.DefectX.size());
    // On every plane the defect points fall where that pupil point is imaged: near the dark notch of the data.
    for (int32_t p = 0; p < 2; ++p)
    {
        const double column = d.DefectCentres[size_t(2 * p)], row = d.DefectCentres[size_t(2 * p + 1)];
        double c = 0, r = 0;
        PupilToPixel(s.Solver.Propagator->PlaneGeometry(p), s.Solver.Pupil, d.DefectX[0], d.DefectY[0], c, r);
        EXPECT_NEAR(column, c, 1e-9);
        EXPECT_NEAR(row, r, 1e-9);
        const TPreparedPlane& plane = (*s.Solver.Planes)[size_t(p)];
        // Compares with the pixel mirrored through the disc centre at 47.5: row 20 is set against
        // row 75. The notch spans only 20 degrees, so the opposite edge keeps its light.
        EXPECT_LT(plane.Data[int32_t(std::lround(row))][int32_t(std::lround(column))],
                  plane.Data[int32_t(std::lround(2 * 47.5 - row))][int32_t(std::lround(2 * 47.5 - column))])
            << p;
    }
}

TEST(ResidualSymmetry, PointRules)
{
    // Discs of 16 px: about 550 interior points, enough for order 2 (6 modes) but not order 8.
    TSymmetrySetup small({}, 20, {-1.2, 1.2});
    EXPECT_EQ(small.Check(2).EvenAmplitudeCoefficients.size(), 6u);
    const TDiffractionDiagnostics d8 = small.Check(8);
    // 45 modes are too many for these points, so the fit is left out, but the even fraction is
    // still reported.
    EXPECT_TRUE(d8.EvenAmplitudeCoefficients.empty()) << d8.SymmetryText;
    EXPECT_FALSE(std::isnan(d8.EvenFraction));
    // Valid pixels only in a small patch of each disc: too few common points.
    TSymmetrySetup patch({}, 20);
    // Works through the shared array, so the solver's planes change without a new setup.
    for (TPreparedPlane& p : *patch.Prepared)
    {
        p.Valid.Fill(0);
        // Leaves 7 x 7 = 49 valid pixels near the centre of each disc.
        for (int32_t y = 44; y < 51; ++y)
            for (int32_t x = 44; x < 51; ++x)
                p.Valid[y][x] = 1;
    }
    EXPECT_EQ(patch.Check().SymmetryText, "not available (too few common valid pupil points)");
}

} // namespace
} // namespace roddier
