/*
 * Checks the forward Ronchi model bottom-up: Zernike terms and their slopes, ray position at the
 * grating, transmission, set-up checks, map gradients, and finally whole pictures. Expected values
 * come from a second formula written here, from the framework's Zernike routines, from numbers
 * worked out by hand, or from files written by the generator. The later tests reuse what the
 * earlier ones establish: a picture pixel is compared with GratingCoordinate fed into
 * GratingTransmission, and NaN is followed from MapGradient into SynthesizeFromMap. Image rows
 * grow downwards throughout, so y is positive down in these tests.
 */
#include "ronchi/shared/RonchiForward.h"

#include "framework/image/OrvoZernike.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace ronchi
{
namespace
{

using framework::TByteMask;
using framework::TDoubleImage;
using testing::GratingFromJson;
using testing::OpticsFromJson;

// Ordered comparisons with NaN are false, so a limit written as "reject if x <= 0" would let it
// through. The set-up and radius tests feed it in to hold the checks to the form that rejects it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Works in double because 13! no longer fits a 32-bit int; the orders used here stop at 12, where
// the products are still exact. For n of 0 or 1 the loop does not run and the result is 1.
double Factorial(int n)
{
    double f = 1;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}

// The term written out in polar form, angle atan2(y, x) with y down, as an independent oracle.
void PolarZernike(int n, int m, double x, double y, double& z, double& zx, double& zy)
{
    const int mu = std::abs(m);
    const double rho = std::hypot(x, y);
    // q gathers r / rho term by term with the power p - 1, so the gradient needs no division by
    // rho and stays finite at the centre. A term with p = 0 arises only for m = 0, where the
    // angular derivative is 0 and q drops out.
    double r = 0, dr = 0, q = 0;
    for (int k = 0; k <= (n - mu) / 2; ++k)
    {
        // Needs n - |m| even and not negative, or the factorial arguments are wrong. For n = 4, m
        // = 0 the three coefficients are 24 / (1 * 2 * 2) = 6, -6 / (1 * 1 * 1) = -6 and 2 / (2 *
        // 1 * 1) = 1, giving 6 rho^4 - 6 rho^2 + 1.
        const double c = (k % 2 ? -1 : 1) * Factorial(n - k) /
                         (Factorial(k) * Factorial((n + mu) / 2 - k) * Factorial((n - mu) / 2 - k));
        const int p = n - 2 * k;
        r += c * std::pow(rho, p);
        if (p > 0)
        {
            dr += c * p * std::pow(rho, p - 1);
            q += c * std::pow(rho, p - 1);
        }
    }
    // The centre has no direction of its own, so +x is taken. That still gives the right slopes:
    // for n = 1, m = 1 it yields zx = 2 and zy = 0, the values the range test below expects at (0,
    // 0).
    const double ct = rho > 0 ? x / rho : 1, st = rho > 0 ? y / rho : 0;
    const double t = std::atan2(st, ct);
    // Unit-RMS scaling over the disc: the terms with an angle carry an extra factor sqrt(2). A
    // tilt (n = 1) therefore gets sqrt(4) = 2, so its value at y = 0.5 is 1.
    const double f = m == 0 ? std::sqrt(n + 1.0) : std::sqrt(2 * (n + 1.0));
    const double a = m > 0 ? std::cos(mu * t) : (m < 0 ? std::sin(mu * t) : 1.0);
    const double da = m > 0 ? -mu * std::sin(mu * t) : (m < 0 ? mu * std::cos(mu * t) : 0.0);
    z = f * r * a;
    // Chain rule from polar to Cartesian: the radial slope is projected on x and y, and the
    // angular slope enters divided by rho, which q already contains.
    zx = f * (dr * ct * a - q * st * da);
    zy = f * (dr * st * a + q * ct * da);
}

// Covers the centre, where polar formulas are singular, points in different quadrants, one close
// to the centre, and (1, 0) exactly on the rim, where high orders have their steepest slopes.
const double kPoints[][2] = {{0, 0}, {0.3, -0.2}, {-0.71, 0.45}, {0.05, 0.93}, {-0.6, -0.6}, {1, 0}, {0.2, 0.01}};

TEST(RonchiForward, ZernikeWithGradientMatchesLandedTermsAndPolarForm)
{
    // Stepping m by 2 from -n keeps n - |m| even, so just the existing terms are visited: n + 1
    // per order, 91 in total.
    for (int n = 0; n <= 12; ++n)
        for (int m = -n; m <= n; m += 2)
            for (const auto& p : kPoints)
            {
                double z, zx, zy;
                ZernikeWithGradient(n, m, p[0], p[1], z, zx, zy);
                // The suite's routines take y upwards: the same term at the mirrored point.
                const int32_t j = framework::AnsiZernikeIndex(n, m);
                double lx, ly;
                framework::ZernikeGradient(j, p[0], -p[1], lx, ly);
                // The slopes grow with the order, and rounding grows with them, so the tolerance
                // is relative for large slopes. The floor of 1 keeps it absolute near zero, where
                // a relative limit would be impossible to meet.
                const double scale = std::max({1.0, std::abs(zx), std::abs(zy)});
                EXPECT_NEAR(z, framework::ZernikeValue(j, p[0], -p[1]), 1e-12) << n << "," << m;
                EXPECT_NEAR(zx, lx, 1e-12 * scale) << n << "," << m;
                // Mirroring y flips the sign of the y derivative but not of the value or the x
                // derivative, hence the minus sign here alone.
                EXPECT_NEAR(zy, -ly, 1e-12 * scale) << n << "," << m;
                // The radial sums of order 12 cancel terms of 1e5: the two forms differ by rounding
                // of a few 1e-12.
                double pz, px, py;
                PolarZernike(n, m, p[0], p[1], pz, px, py);
                EXPECT_NEAR(z, pz, 1e-10 * scale) << n << "," << m << " at " << p[0] << "," << p[1];
                EXPECT_NEAR(zx, px, 1e-10 * scale) << n << "," << m << " at " << p[0] << "," << p[1];
                EXPECT_NEAR(zy, py, 1e-10 * scale) << n << "," << m << " at " << p[0] << "," << p[1];
            }
}

TEST(RonchiForward, ZernikeGradientAgreesWithCentralDifferences)
{
    // A compromise between the truncation error, which falls with h squared, and the rounding
    // error, which grows as 1 / h. It is why this test allows 1e-6 while the comparison with the
    // closed form allows 1e-10.
    const double h = 1e-6;
    for (int n = 1; n <= 12; ++n)
        for (int m = -n; m <= n; m += 2)
            for (const auto& p : kPoints)
            {
                double z, zx, zy, a, b, unused;
                ZernikeWithGradient(n, m, p[0], p[1], z, zx, zy);
                // At the point (1, 0) this step lands just outside the unit circle, so the
                // polynomial has to continue smoothly there. Cutting it to zero beyond the rim
                // would break the difference quotient.
                ZernikeWithGradient(n, m, p[0] + h, p[1], a, unused, unused);
                ZernikeWithGradient(n, m, p[0] - h, p[1], b, unused, unused);
                const double scale = std::max(1.0, std::abs(zx));
                EXPECT_NEAR(zx, (a - b) / (2 * h), 1e-6 * scale) << n << "," << m;
                ZernikeWithGradient(n, m, p[0], p[1] + h, a, unused, unused);
                ZernikeWithGradient(n, m, p[0], p[1] - h, b, unused, unused);
                EXPECT_NEAR(zy, (a - b) / (2 * h), 1e-6 * std::max(1.0, std::abs(zy))) << n << "," << m;
            }
}

TEST(RonchiForward, ZernikeOutsideItsRangeIsZero)
{
    // Beyond order 12, n - |m| odd, |m| > n, n < 0.
    const int cases[][2] = {{13, 1}, {14, 0}, {3, 0}, {2, 1}, {2, 4}, {-1, 1}, {-2, 0}};
    for (const auto& c : cases)
    {
        // Starting from 9 shows that the outputs are really written for a missing term, not left
        // as the caller had them.
        double z = 9, zx = 9, zy = 9;
        ZernikeWithGradient(c[0], c[1], 0.3, 0.4, z, zx, zy);
        EXPECT_EQ(z, 0) << c[0] << "," << c[1];
        EXPECT_EQ(zx, 0) << c[0] << "," << c[1];
        EXPECT_EQ(zy, 0) << c[0] << "," << c[1];
    }
    double z, zx, zy;
    ZernikeWithGradient(1, 1, 0, 0, z, zx, zy);
    EXPECT_DOUBLE_EQ(zx, 2);
    EXPECT_EQ(zy, 0);
    // Tilt Y grows with the image row.
    ZernikeWithGradient(1, -1, 0, 0.5, z, zx, zy);
    EXPECT_DOUBLE_EQ(z, 1);
    EXPECT_DOUBLE_EQ(zy, 2);
}

TEST(RonchiForward, EvaluateModesSumsTheTermsAndSkipsZeros)
{
    // A zero value is skipped even for a term that does not exist.
    const TRonchiModes modes = {MakeRonchiMode(2, 2, 40), MakeRonchiMode(3, -1, -12.5), MakeRonchiMode(4, 0, 7),
                                MakeRonchiMode(99, 3, 0)};
    double w, wx, wy;
    EvaluateModes(modes, 0.4, -0.3, w, wx, wy);
    double ew = 0, ex = 0, ey = 0;
    // The expected sum does not skip anything: ZernikeWithGradient gives 0 for order 99, and the
    // value is 0 as well, so that mode adds nothing either way.
    for (const TRonchiMode& m : modes)
    {
        double z, zx, zy;
        ZernikeWithGradient(m.N, m.M, 0.4, -0.3, z, zx, zy);
        ew += m.Value * z;
        ex += m.Value * zx;
        ey += m.Value * zy;
    }
    EXPECT_DOUBLE_EQ(w, ew);
    EXPECT_DOUBLE_EQ(wx, ex);
    EXPECT_DOUBLE_EQ(wy, ey);
    // w, wx and wy still hold the sums from above, so the zeros below prove that an empty list
    // resets the outputs.
    EvaluateModes({}, 0.4, -0.3, w, wx, wy);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(wx, 0);
    EXPECT_EQ(wy, 0);
}

// The undisturbed ray meets the grating at -X * z / F: with F = 1000, z = -2.5 and X = 10 this is
// 0.025, and z = +2.5 flips the sign. Slopes and offset are added to that in the later steps, one
// at a time, so a failure points to a single term.
TEST(RonchiForward, RayCoordinateAndPassFactor)
{
    TRonchiOptics o;
    TRonchiGrating g;
    EXPECT_EQ(PassFactor(o), 1);
    o.PassMode = TRonchiPassMode::rpmDoublePass;
    EXPECT_EQ(PassFactor(o), 2);
    o.PassMode = TRonchiPassMode::rpmSinglePass;
    // Before focus the pupil image is upright: u grows with X.
    EXPECT_DOUBLE_EQ(GratingCoordinate(o, g, 10, 0, 0, 0), 0.025);
    g.Distance = 2.5;
    EXPECT_DOUBLE_EQ(GratingCoordinate(o, g, 10, 0, 0, 0), -0.025);
    // The transverse aberration over F + z, doubled in double pass, and the offset.
    g.Distance = -2.5;
    g.Offset = 0.01;
    // With X = Y = 0 just the aberration and the offset remain: F + z = 1000 - 2.5 = 997.5, times
    // the slope 1e-5, gives -0.009975, and the offset takes off another 0.01. In double pass the
    // aberration part doubles but the offset does not.
    EXPECT_NEAR(GratingCoordinate(o, g, 0, 0, 1e-5, 0), -997.5e-5 - 0.01, 1e-15);
    o.PassMode = TRonchiPassMode::rpmDoublePass;
    EXPECT_NEAR(GratingCoordinate(o, g, 0, 0, 1e-5, 0), -2 * 997.5e-5 - 0.01, 1e-15);
    // A normal of 90 degrees reads the y terms.
    g.NormalAngle = 90;
    g.Offset = 0;
    // Y = 4 gives 4 * 2.5 / 1000 = 0.01. X = 10 should drop out, but the cosine of 90 degrees is
    // not exactly 0 in floating point, hence the small tolerance.
    EXPECT_NEAR(GratingCoordinate(o, g, 10, 4, 0, 0), 0.01, 1e-15);
}

TEST(RonchiForward, GratingTransmissionCases)
{
    struct Case
    {
        TRonchiProfile profile;
        double phase;
        double blur;
        double expected;
    };
    // The edges of the open band are half-open: phase 0.75, a quarter before 1, still transmits,
    // while 0.25 is already dark and 0.2499 is not. Negative phases wrap the same way: -0.8 lies
    // 0.2 from -1 and is open. The sine rows give the same values with a blur of 0.08 as the plain
    // cosine, so that profile ignores the blur.
    const Case cases[] = {
        // Sharp square (blur up to 0.002): the open band centred on integer phases.
        {TRonchiProfile::rpSquare, 0, 0.002, 1},
        {TRonchiProfile::rpSquare, 0.75, 0.002, 1},
        {TRonchiProfile::rpSquare, 0.25, 0.002, 0},
        {TRonchiProfile::rpSquare, 0.5, 0.002, 0},
        {TRonchiProfile::rpSquare, 0.2499, 0, 1},
        {TRonchiProfile::rpSquare, -0.3, 0, 0},
        {TRonchiProfile::rpSquare, -0.8, -1, 1},
        // Blurred square: every cosine term vanishes at a quarter period.
        {TRonchiProfile::rpSquare, 0.25, 0.08, 0.5},
        {TRonchiProfile::rpSquare, 1.75, 0.3, 0.5},
        // Sine.
        {TRonchiProfile::rpSine, 0, 0, 1},
        {TRonchiProfile::rpSine, 0.5, 0.08, 0},
        {TRonchiProfile::rpSine, 0.25, 0.08, 0.5},
        // Only the value 1 is the sine profile.
        {TRonchiProfile(7), 0.5, 0, 0},
        {TRonchiProfile(-1), 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GratingTransmission(c.profile, c.phase, c.blur), c.expected, 1e-15)
            << int(c.profile) << " " << c.phase << " " << c.blur;
    // A long blur leaves the mean; the result never leaves [0, 1].
    EXPECT_NEAR(GratingTransmission(TRonchiProfile::rpSquare, 0, 5), 0.5, 1e-12);
    // The blur 0.0025 lies just above the sharp limit of 0.002, where the cosine terms are damped
    // least. A cut-off cosine sum overshoots beside a steep edge, so this is where a value outside
    // [0, 1] would show up.
    for (double p = -1; p <= 1; p += 0.01)
    {
        const double t = GratingTransmission(TRonchiProfile::rpSquare, p, 0.0025);
        EXPECT_GE(t, 0);
        EXPECT_LE(t, 1);
    }
}

TEST(RonchiForward, BlurredSquareIsTheGaussianConvolutionOfTheSquareWave)
{
    const nlohmann::json table =
        nlohmann::json::parse(orvo::testing::ReadTextFile(testing::RonchiGenDir("transmission") + "transmission.json"));
    // Without this an empty table would run no comparison at all and the test would still pass.
    ASSERT_FALSE(table.empty());
    for (const auto& row : table)
    {
        const double sigma = row.at("sigma");
        for (size_t i = 0; i < row.at("phases").size(); ++i)
        {
            const double p = row["phases"][i];
            EXPECT_NEAR(GratingTransmission(TRonchiProfile::rpSquare, p, sigma), row["values"][i].get<double>(), 1e-6)
                << "sigma " << sigma << " phase " << p;
        }
    }
}

// The checks run in the order aperture, focal length, obstruction, density, distance, and the
// first failure supplies the text. An empty string means the set-up is usable.
TEST(RonchiForward, CheckRonchiSetupMessagesInOrder)
{
    struct Case
    {
        TRonchiOptics optics;
        TRonchiGrating grating;
        const char* message;
    };
    const TRonchiOptics o;
    const TRonchiGrating g;
    // Returns a changed copy of the default optics, so a row states just the field it is about and
    // cannot influence another row.
    auto optics = [&](auto change)
    {
        TRonchiOptics c = o;
        change(c);
        return c;
    };
    auto grating = [&](auto change)
    {
        TRonchiGrating c = g;
        change(c);
        return c;
    };
    const char* aperture = "Aperture must be greater than zero.";
    const char* focal = "Focal length must be greater than zero.";
    const char* obstruction = "Obstruction must be between 0 and 0.95.";
    const char* density = "Grating density must be greater than zero.";
    const char* distance = "Grating distance from focus must be smaller than the focal length.";
    // The limits differ at their ends: an obstruction of exactly 0.95 passes, but a distance equal
    // to the focal length fails on either side of focus. An infinite aperture passes because it is
    // greater than zero, while an infinite distance is not smaller than F.
    const Case cases[] = {
        {o, g, ""},
        {optics([](auto& c) { c.Aperture = 0; }), g, aperture},
        {optics([](auto& c) { c.Aperture = kNaN; }), g, aperture},
        // The first failure wins.
        {optics([](auto& c) { c.Aperture = -1, c.FocalLength = 0; }), grating([](auto& c) { c.LinesPerMm = 0; }),
         aperture},
        {optics([](auto& c) { c.FocalLength = 0; }), g, focal},
        {optics([](auto& c) { c.FocalLength = kNaN; }), g, focal},
        {optics([](auto& c) { c.FocalLength = -kInf; }), g, focal},
        {optics([](auto& c) { c.Obstruction = -0.01; }), g, obstruction},
        {optics([](auto& c) { c.Obstruction = 0.95; }), g, ""},
        {optics([](auto& c) { c.Obstruction = 0.951; }), g, obstruction},
        {optics([](auto& c) { c.Obstruction = kNaN; }), g, obstruction},
        {optics([](auto& c) { c.Obstruction = 0.99; }), grating([](auto& c) { c.LinesPerMm = 0; }), obstruction},
        {o, grating([](auto& c) { c.LinesPerMm = 0; }), density},
        {o, grating([](auto& c) { c.LinesPerMm = kNaN; }), density},
        {o, grating([](auto& c) { c.Distance = 1000; }), distance},
        {o, grating([](auto& c) { c.Distance = -1000; }), distance},
        {o, grating([](auto& c) { c.Distance = 999.9; }), ""},
        {o, grating([](auto& c) { c.Distance = kNaN; }), distance},
        {o, grating([](auto& c) { c.Distance = kInf; }), distance},
        {optics([](auto& c) { c.Aperture = kInf; }), g, ""},
        // Fields the check does not read.
        {optics([](auto& c) { c.Wavelength = kNaN; }), grating([](auto& c) { c.LineBlur = kNaN; }), ""},
    };
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(CheckRonchiSetup(c.optics, c.grating), c.message) << "row " << row++;
}

TEST(RonchiForward, SetupValidityFiguresAndWarnings)
{
    struct Case
    {
        double aperture, focal, lines, distance;
        double linesAcross, shear;
        const char* warning;
    };
    // Lines across are aperture * |z| / F * lines per mm: 200 * 2.5 / 1000 * 10 = 5. The shear
    // follows the line density but not the distance, so 40 lines give four times 0.02775 = 0.111.
    // Exactly 2 lines do not warn, 1.5 do. When the set-up itself is invalid, both figures stay 0
    // and the warning carries the set-up message.
    const Case cases[] = {
        {200, 1000, 10, -2.5, 5, 0.02775, ""},
        {200, 1000, 40, -2.5, 20, 0.111,
         "Diffraction orders of the grating are sheared by 11 % of the pupil (limit 10 %): the geometric Ronchi "
         "model is inaccurate, use a coarser grating."},
        // The shear warning comes first, also with few lines.
        {200, 1000, 40, -0.01, 0.08, 0.111,
         "Diffraction orders of the grating are sheared by 11 % of the pupil (limit 10 %): the geometric Ronchi "
         "model is inaccurate, use a coarser grating."},
        {200, 1000, 10, 0.75, 1.5, 0.02775,
         "Only 1.5 grating lines across the pupil (minimum 2): low sensitivity, move the grating further from "
         "focus."},
        {200, 1000, 10, 1, 2, 0.02775, ""},
        {0, 1000, 10, -2.5, 0, 0, "Aperture must be greater than zero."},
        {200, 1000, 10, kNaN, 0, 0, "Grating distance from focus must be smaller than the focal length."},
    };
    for (const Case& c : cases)
    {
        TRonchiOptics o;
        o.Aperture = c.aperture;
        o.FocalLength = c.focal;
        TRonchiGrating g;
        g.LinesPerMm = c.lines;
        g.Distance = c.distance;
        const TRonchiValidity v = RonchiSetupValidity(o, g);
        EXPECT_NEAR(v.LinesAcross, c.linesAcross, 1e-12) << c.lines << " " << c.distance;
        EXPECT_NEAR(v.OrderShear, c.shear, 1e-12) << c.lines << " " << c.distance;
        EXPECT_EQ(v.Warning, c.warning) << c.lines << " " << c.distance;
    }
    const TRonchiValidity fresh;
    EXPECT_EQ(fresh.LinesAcross, 0);
    EXPECT_EQ(fresh.OrderShear, 0);
    EXPECT_TRUE(fresh.Warning.empty());
}

// A small array from its rows.
template <class T> framework::TArray2D<T> ArrayOf(std::initializer_list<std::initializer_list<double>> rows)
{
    // Height comes first, then width. The first row fixes the width, so there must be at least one
    // row and no later row may be longer, or the copy below writes past the end of its line.
    framework::TArray2D<T> a(int32_t(rows.size()), int32_t(rows.begin()->size()));
    int32_t r = 0;
    for (const auto& row : rows)
    {
        int32_t c = 0;
        for (double v : row)
            a[r][c++] = T(v);
        ++r;
    }
    return a;
}
// Naming the two instantiations lets the tests pass nested braces without spelling out the element
// type.
const auto MapOf = ArrayOf<double>;
const auto MaskOf = ArrayOf<uint8_t>;

// Differences use just neighbours inside the mask: central where both exist, such as (4 - 1) / 2 =
// 1.5, one-sided with the full step where one does, such as 4 - 2 = 2, and 0 where there is none.
// The map has values outside the mask too, so a wrongly read neighbour changes the numbers.
TEST(RonchiForward, MapGradientCentralOneSidedAndIsolated)
{
    const TDoubleImage map = MapOf({{1, 2, 4, 8}, {3, 5, 9, 17}, {10, 20, 40, 80}});
    const TByteMask mask = MaskOf({{1, 1, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 1}});
    TDoubleImage gx, gy;
    MapGradient(map, mask, gx, gy);
    ASSERT_EQ(gx.Width(), 4);
    ASSERT_EQ(gx.Height(), 3);
    // Row 0: right-sided, central, left-sided; column 3 is outside.
    EXPECT_EQ(gx[0][0], 1);
    EXPECT_EQ(gx[0][1], 1.5);
    EXPECT_EQ(gx[0][2], 2);
    EXPECT_EQ(gx[0][3], 0);
    EXPECT_EQ(gy[0][0], 2);
    EXPECT_EQ(gy[0][1], 3);
    EXPECT_EQ(gy[0][2], 0); // no neighbour below inside the mask
    EXPECT_EQ(gx[1][0], 2);
    EXPECT_EQ(gx[1][1], 2);
    EXPECT_EQ(gy[1][0], 2);
    EXPECT_EQ(gy[1][1], 3);
    // An isolated pixel has zero slope; outside pixels stay 0.
    EXPECT_EQ(gx[2][3], 0);
    EXPECT_EQ(gy[2][3], 0);
    EXPECT_EQ(gx[2][0], 0);

    // A mask narrower than the map: the missing columns count as outside.
    const TByteMask narrow = MaskOf({{1, 1}, {1, 1}, {1, 1}});
    // gx and gy still hold the first run, in which gx[0][2] was 2. The 0 expected there now shows
    // that the outputs are cleared as well as refilled.
    MapGradient(map, narrow, gx, gy);
    EXPECT_EQ(gx[0][1], 1); // one-sided, column 2 is beyond the mask
    EXPECT_EQ(gx[0][2], 0); // not a mask pixel
    EXPECT_EQ(gy[1][1], 9); // central
}

TEST(RonchiForward, MapGradientCarriesNaNWithoutSpreadingIt)
{
    TDoubleImage map(5, 5, 1.0);
    map[2][2] = kNaN;
    const TByteMask mask(5, 5, 1);
    TDoubleImage gx, gy;
    MapGradient(map, mask, gx, gy);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
        {
            // The central difference at the NaN pixel itself does not read it.
            const bool touchesX = r == 2 && std::abs(c - 2) == 1;
            const bool touchesY = c == 2 && std::abs(r - 2) == 1;
            EXPECT_EQ(std::isnan(gx[r][c]), touchesX) << r << "," << c;
            EXPECT_EQ(std::isnan(gy[r][c]), touchesY) << r << "," << c;
        }
}

TEST(RonchiForward, MaskCircleCases)
{
    double cx, cy, r;
    EXPECT_FALSE(MaskCircle(TByteMask(4, 4, 0), cx, cy, r));
    EXPECT_FALSE(MaskCircle(TByteMask(), cx, cy, r));
    TByteMask one(5, 7, 0);
    one[3][5] = 1;
    ASSERT_TRUE(MaskCircle(one, cx, cy, r));
    EXPECT_EQ(cx, 5);
    EXPECT_EQ(cy, 3);
    // The radius is half the pixel count of the larger span, not half the distance between the
    // outermost centres, so a single pixel has radius 0.5 and not 0.
    EXPECT_EQ(r, 0.5);
    // Spans of 4 columns and 2 rows: the larger span decides.
    const TByteMask box = MaskOf({{0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 2, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 255, 0, 0, 1}});
    ASSERT_TRUE(MaskCircle(box, cx, cy, r));
    // Any non-zero mask value counts, including 2 and 255. The columns run from 1 to 5, so the
    // centre is 3 and the radius (5 - 1 + 1) / 2 = 2.5; the rows from 1 to 3 give the centre 2.
    EXPECT_EQ(cx, 3);
    EXPECT_EQ(cy, 2);
    EXPECT_EQ(r, 2.5);
}

// The forward model against the generator's own rendering of the same maps.
TEST(RonchiForward, SynthesisEqualsTheGeneratorsRendering)
{
    const std::string dir = testing::RonchiGenDir("forward");
    const nlohmann::json truth = testing::ReadTruth(dir);
    // Guards against a truncated truth file, with which the loop would pass after checking little
    // or nothing.
    ASSERT_GE(truth.at("cases").size(), 10u);
    for (const auto& c : truth["cases"])
    {
        const std::string name = c.at("name");
        const TDoubleImage map = testing::ReadPlane(dir + c.at("map").get<std::string>());
        const TByteMask mask = testing::ReadMask(dir + c.at("mask").get<std::string>());
        const TDoubleImage expected = testing::ReadPlane(dir + c.at("image").get<std::string>());
        const TRonchiOptics optics = OpticsFromJson(c.at("optics"));
        const TRonchiGrating grating = GratingFromJson(c.at("grating"));
        const auto& geo = c.at("geometry");
        TDoubleImage image;
        std::string error;
        ASSERT_TRUE(SynthesizeFromMap(optics, grating, map, mask, geo.at("CenterX"), geo.at("CenterY"),
                                      geo.at("Radius"), c.at("offset"), c.at("contrast"), image, error))
            << name << ": " << error;
        EXPECT_TRUE(error.empty()) << name;
        ASSERT_EQ(image.Width(), expected.Width()) << name;
        ASSERT_EQ(image.Height(), expected.Height()) << name;
        double worst = 0;
        for (size_t i = 0; i < image.Size(); ++i)
            worst = std::max(worst, std::abs(image.Data()[i] - expected.Data()[i]));
        EXPECT_LE(worst, 1e-9) << name;
        if (c.at("draw").get<bool>())
        {
            TDoubleImage drawn;
            // This call receives no circle, offset or contrast. For the cases marked "draw" its
            // own choices have to reproduce the picture above bit for bit, so the comparison has
            // no tolerance.
            ASSERT_TRUE(DrawRonchigramFromMap(optics, grating, map, mask, drawn, error)) << name << ": " << error;
            EXPECT_TRUE(drawn == image) << name;
        }
    }
}

// The column (sub-pixel) of the transmission maximum nearest to `from` on one image row.
double BandColumn(const TDoubleImage& image, int32_t row, double from)
{
    int32_t best = int32_t(std::lround(from));
    for (int32_t c = best - 6; c <= best + 6; ++c)
        if (image[row][c] > image[row][best])
            best = c;
    // A parabola through the peak and its two neighbours gives the sub-pixel position. For 0.8, 1,
    // 0.9 the shift is 0.5 * -0.1 / -0.3 = 0.17 towards the brighter neighbour. The peak must
    // stand above its neighbours and off the image border: three equal values would divide 0 by 0.
    const double a = image[row][best - 1], b = image[row][best], d = image[row][best + 1];
    return best + 0.5 * (a - d) / (a - 2 * b + d);
}

// Before focus the picture is upright, behind focus inverted: with coma the band through the
// pupil centre bends to the side the generator works out from its analytic slopes, and to the
// other side behind focus.
TEST(RonchiForward, ComaBandsBendToTheGeneratorsSide)
{
    const std::string dir = testing::RonchiGenDir("forward");
    const nlohmann::json truth = testing::ReadTruth(dir);
    // Index 0 is the grating before focus, index 1 behind it. The starting 0 is not a valid bend,
    // so it also reveals a side that was never filled.
    int bends[2] = {0, 0};
    int found = 0;
    for (const auto& c : truth.at("cases"))
    {
        if (!c.contains("band"))
            continue;
        const TRonchiGrating grating = GratingFromJson(c.at("grating"));
        const TDoubleImage map = testing::ReadPlane(dir + c.at("map").get<std::string>());
        const TByteMask mask = testing::ReadMask(dir + c.at("mask").get<std::string>());
        const auto& geo = c.at("geometry");
        const double cx = geo.at("CenterX"), cy = geo.at("CenterY"), radius = geo.at("Radius");
        TDoubleImage image;
        std::string error;
        ASSERT_TRUE(
            SynthesizeFromMap(OpticsFromJson(c.at("optics")), grating, map, mask, cx, cy, radius, 0, 1, image, error));
        const auto& band = c.at("band");
        // The generator gives positions in units of the pupil radius from the centre; they become
        // columns and rows by scaling with radius and adding cx or cy.
        const double xCentre = band.at("x_centre"), xRow = band.at("x_row"), rowY = band.at("row_y");
        const double centre = BandColumn(image, int32_t(cy), cx + xCentre * radius);
        const double other = BandColumn(image, int32_t(std::lround(cy + rowY * radius)), cx + xRow * radius);
        // Within a pixel of the generator's crossings (the picture samples whole rows).
        EXPECT_NEAR(centre, cx + xCentre * radius, 0.5) << c.at("name");
        EXPECT_NEAR(other, cx + xRow * radius, 1.0) << c.at("name");
        const int bend = other > centre ? 1 : -1;
        EXPECT_EQ(bend, band.at("bend").get<int>()) << c.at("name");
        bends[grating.Distance > 0 ? 1 : 0] = bend;
        ++found;
    }
    ASSERT_EQ(found, 2);
    // Also fails if both cases lay on the same side of focus, because the other entry would still
    // be 0 and could not be the negative of 1 or -1.
    EXPECT_EQ(bends[0], -bends[1]);
    // The default grating stands before focus.
    EXPECT_LT(DefaultRonchiGrating().Distance, 0);
}

TEST(RonchiForward, SynthesisOfAnIsolatedPixelShowsTheUndisturbedRay)
{
    TDoubleImage map(5, 5, 0.0);
    map[1][3] = 500; // a steep map, but the pixel has no neighbour inside the mask
    TByteMask mask(5, 5, 0);
    mask[1][3] = 1;
    TRonchiOptics o;
    TRonchiGrating g;
    g.Profile = TRonchiProfile::rpSine;
    TDoubleImage image;
    std::string error;
    ASSERT_TRUE(SynthesizeFromMap(o, g, map, mask, 2, 2, 2, 0.25, 0.5, image, error));
    // Pixels per unit of pupil coordinate: a radius of 2 pixels covers half the aperture, 100. The
    // pixel in column 3, row 1 thus lies at X = 1 / 0.02 = 50 and Y = -50.
    const double gpx = 2 / 100.0;
    const double u = GratingCoordinate(o, g, (3 - 2) / gpx, (1 - 2) / gpx, 0, 0);
    // Passing zero slopes is the point of the test: if the 500 at this pixel were differenced
    // against a neighbour outside the mask, the phase would move and the value would differ.
    EXPECT_DOUBLE_EQ(image[1][3], 0.25 + 0.5 * GratingTransmission(g.Profile, u * g.LinesPerMm, g.LineBlur));
    EXPECT_EQ(image[0][0], 0.25);
    EXPECT_EQ(image[4][4], 0.25);
}

TEST(RonchiForward, SynthesisRejectsBadInput)
{
    const TRonchiOptics o;
    const TRonchiGrating g;
    const TDoubleImage map(9, 9, 0.0);
    const TByteMask mask(9, 9, 1);
    const char* invalid = "Invalid wavefront map for the Ronchigram.";
    struct Case
    {
        const char* what;
        TRonchiOptics optics;
        // Pointers, so the table shares the maps and masks declared below instead of holding its
        // own; those must outlive it.
        const TDoubleImage* map;
        const TByteMask* mask;
        double radius;
        const char* error;
    };
    TRonchiOptics noAperture = o;
    noAperture.Aperture = kNaN;
    const TDoubleImage empty;
    const TByteMask shortMask(8, 9, 1);
    const TByteMask noMask;
    // The first row is wrong in several ways at once, with an empty map and radius 0 besides the
    // NaN aperture, to show that the set-up message takes precedence over the map message.
    const Case cases[] = {
        {"set-up first", noAperture, &empty, &mask, 0, "Aperture must be greater than zero."},
        {"empty map", o, &empty, &noMask, 4, invalid},
        {"mask rows", o, &map, &shortMask, 4, invalid},
        {"radius 0", o, &map, &mask, 0, invalid},
        {"radius below 0", o, &map, &mask, -3, invalid},
        {"radius NaN", o, &map, &mask, kNaN, invalid},
    };
    for (const Case& c : cases)
    {
        // The stale picture and the text "old" show that a failure both empties the image and
        // replaces the message, so a caller cannot mistake an earlier result for a new one.
        TDoubleImage image(3, 3, 1.0);
        std::string error = "old";
        EXPECT_FALSE(SynthesizeFromMap(c.optics, g, *c.map, *c.mask, 4, 4, c.radius, 0, 1, image, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(image.Empty()) << c.what;
    }
    // A mask narrower than the map is valid; its missing columns keep the offset.
    TDoubleImage image;
    std::string error;
    // Compare shortMask above: a missing row is an error, missing columns are not.
    const TByteMask narrow(9, 4, 1);
    ASSERT_TRUE(SynthesizeFromMap(o, g, map, narrow, 4, 4, 4, 0.3, 1, image, error));
    TDoubleImage full;
    ASSERT_TRUE(SynthesizeFromMap(o, g, map, mask, 4, 4, 4, 0.3, 1, full, error));
    EXPECT_EQ(image[4][6], 0.3);
    // Column 1 has its neighbours 0 and 2 inside the narrow mask too, so the cut at column 4 must
    // not affect it.
    EXPECT_EQ(image[4][1], full[4][1]);
    // An empty mask is no error here: every pixel keeps the offset.
    ASSERT_TRUE(SynthesizeFromMap(o, g, map, TByteMask(9, 9, 0), 4, 4, 4, 0.3, 1, image, error));
    EXPECT_TRUE(image == TDoubleImage(9, 9, 0.3));
}

TEST(RonchiForward, SynthesisOfAMapWithNaN)
{
    TDoubleImage map(9, 9, 0.0);
    map[4][4] = kNaN;
    const TByteMask mask(9, 9, 1);
    TRonchiGrating g;
    // The sine profile carries a NaN phase through its cosine into the pixel, which makes the
    // spread countable.
    g.Profile = TRonchiProfile::rpSine;
    TDoubleImage image;
    std::string error;
    ASSERT_TRUE(SynthesizeFromMap(TRonchiOptics{}, g, map, mask, 4, 4, 4, 0, 1, image, error));
    // The NaN reaches only the pixels whose slopes read it.
    int nan = 0;
    for (double v : image.Values())
        nan += std::isnan(v) ? 1 : 0;
    // The four direct neighbours. The NaN pixel itself is finite, since its central differences
    // read the pixels beside it and not its own value, and the diagonal ones read along rows and
    // columns that miss it.
    EXPECT_EQ(nan, 4);
    EXPECT_TRUE(std::isnan(image[4][5]));
    // Here just the y slope is NaN, and with the default normal its weight is 0. Zero times NaN is
    // still NaN, so the pixel is lost all the same.
    EXPECT_TRUE(std::isnan(image[3][4]));
    EXPECT_FALSE(std::isnan(image[4][4]));
    EXPECT_FALSE(std::isnan(image[3][3]));
}

// Unlike SynthesizeFromMap, which accepts an empty mask and returns a picture of the plain offset,
// drawing fails here. A mask with too few rows is reported with the same text.
TEST(RonchiForward, DrawRonchigramNeedsAPupil)
{
    const TDoubleImage map(9, 9, 0.0);
    TDoubleImage image(2, 2, 1.0);
    std::string error;
    EXPECT_FALSE(DrawRonchigramFromMap(TRonchiOptics{}, TRonchiGrating{}, map, TByteMask(9, 9, 0), image, error));
    EXPECT_EQ(error, "The pupil mask is empty.");
    EXPECT_TRUE(image.Empty());
    EXPECT_FALSE(DrawRonchigramFromMap(TRonchiOptics{}, TRonchiGrating{}, map, TByteMask(8, 9, 1), image, error));
    EXPECT_EQ(error, "The pupil mask is empty.");
    // The set-up check comes after the mask.
    TRonchiGrating far;
    // Beyond the default focal length of 1000, with a valid mask, so the set-up is the one thing
    // left to reject.
    far.Distance = 2000;
    EXPECT_FALSE(DrawRonchigramFromMap(TRonchiOptics{}, far, map, TByteMask(9, 9, 1), image, error));
    EXPECT_EQ(error, "Grating distance from focus must be smaller than the focal length.");
    ASSERT_TRUE(DrawRonchigramFromMap(TRonchiOptics{}, TRonchiGrating{}, map, TByteMask(9, 9, 1), image, error));
    // error still held the distance message from the failed call, so success has to clear it.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(image.Width(), 9);
}

} // namespace
} // namespace ronchi
