// The data model of a Foucault test: validation in its order, zone geometry, axis classes, the
// conic geometry against the generator's ray trace, the Monte Carlo generator against its
// re-implementation in Python, the reference of a profile against numpy's least squares and the
// wavefront map's mask.

#include "FoucaultTruth.h"

#include <gtest/gtest.h>
#include <limits>

using namespace foucault;
using foucault_test::Truth;

namespace
{

// Checks the Foucault core against hand-worked values and against reference rows read through
// Truth(). The validation test applies one change at a time to a default mirror and a two-zone
// mask and compares the returned message. The geometry, generator and reference-profile tests
// compare with the stored rows, while the grid, interpolation and map tests use numbers that
// follow from simple formulas. The Monte Carlo generator keeps its state between calls, so its
// test sets the state before each sequence.
TCouderZones Zones(std::initializer_list<std::pair<double, double>> z)
{
    TCouderZones zones;
    for (const auto& [a, b] : z)
        zones.push_back({a, b});
    return zones;
}

} // namespace

TEST(FoucaultModel, DefaultsAreTheDocumentedOnes)
{
    // The validation cases lean on these values: a diameter of 200 puts the mirror edge at 100 mm,
    // the obstruction limit at 180 and the smallest accepted radius of curvature at 200.
    const TFoucaultMirror m = DefaultFoucaultMirror();
    EXPECT_EQ(m.DiameterMm, 200);
    EXPECT_EQ(m.RocMm, 2000);
    EXPECT_EQ(m.ConicTarget, -1);
    EXPECT_EQ(m.ObstructionMm, 0);
    EXPECT_EQ(m.WavelengthNm, 550);
    EXPECT_EQ(m.Source, TFoucaultSource::fsMoving);
    EXPECT_EQ(m.ZoneCenter, TZoneCenterMode::zcMean);
    EXPECT_TRUE(m.ReadingsIncreaseAway);
    EXPECT_EQ(m.Reference, TReferenceMode::rmMinRMS);
    EXPECT_EQ(m.ReadingErrorMm, 0.02);
}

TEST(FoucaultModel, ValidationGivesTheFirstProblemInOrder)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = NAN;
    // The zones touch at 50 and the last ends exactly on the mirror edge, so a small change to
    // either radius crosses a limit. The uncovered centre, 0 to 10, is allowed.
    const TCouderZones two = Zones({{10, 50}, {50, 100}});
    struct Case
    {
        const char* what;
        // The change edits the case's own copies of the mirror and the zones; an empty message
        // means that the result must be accepted.
        std::function<void(TFoucaultMirror&, TCouderZones&)> change;
        const char* message;
    };
    TCouderZones twenty, twentyOne;
    MakeEqualAreaZones(twenty, 20, 200, 0);
    MakeEqualAreaZones(twentyOne, 21, 200, 0);
    // Rows sit on both sides of each limit. The radius of curvature may equal the diameter, but an
    // obstruction of exactly 0.9 D is refused. Zone borders have a small tolerance: an outer
    // radius 5e-7 mm past the edge passes and 1e-5 mm fails. NaN compares false with everything,
    // so a check written as "reject if too small" would let it through; the NaN rows guard against
    // that.
    const Case cases[] = {
        {"defaults", [](TFoucaultMirror&, TCouderZones&) {}, ""},
        {"D 0", [](TFoucaultMirror& m, TCouderZones&) { m.DiameterMm = 0; },
         "The mirror diameter must be greater than zero."},
        {"D NaN", [&](TFoucaultMirror& m, TCouderZones&) { m.DiameterMm = nan; },
         "The mirror diameter must be greater than zero."},
        {"D inf", [&](TFoucaultMirror& m, TCouderZones&) { m.DiameterMm = inf; },
         "The mirror diameter must be greater than zero."},
        {"R = D passes", [](TFoucaultMirror& m, TCouderZones&) { m.RocMm = 200; }, ""},
        {"R below D", [](TFoucaultMirror& m, TCouderZones&) { m.RocMm = 199.999; },
         "The radius of curvature must be greater than the diameter."},
        {"R inf", [&](TFoucaultMirror& m, TCouderZones&) { m.RocMm = inf; },
         "The radius of curvature must be greater than the diameter."},
        {"R NaN", [&](TFoucaultMirror& m, TCouderZones&) { m.RocMm = nan; },
         "The radius of curvature must be greater than the diameter."},
        {"lambda 200", [](TFoucaultMirror& m, TCouderZones&) { m.WavelengthNm = 200; }, ""},
        {"lambda 2000", [](TFoucaultMirror& m, TCouderZones&) { m.WavelengthNm = 2000; }, ""},
        {"lambda 199.99", [](TFoucaultMirror& m, TCouderZones&) { m.WavelengthNm = 199.99; },
         "The wavelength must be 200 - 2000 nm."},
        {"lambda 2000.01", [](TFoucaultMirror& m, TCouderZones&) { m.WavelengthNm = 2000.01; },
         "The wavelength must be 200 - 2000 nm."},
        {"lambda NaN", [&](TFoucaultMirror& m, TCouderZones&) { m.WavelengthNm = nan; },
         "The wavelength must be 200 - 2000 nm."},
        {"K -50", [](TFoucaultMirror& m, TCouderZones&) { m.ConicTarget = -50; }, ""},
        {"K 50.001", [](TFoucaultMirror& m, TCouderZones&) { m.ConicTarget = 50.001; },
         "The target conic constant must be -50 .. 50."},
        {"K -inf", [&](TFoucaultMirror& m, TCouderZones&) { m.ConicTarget = -inf; },
         "The target conic constant must be -50 .. 50."},
        {"obstruction negative", [](TFoucaultMirror& m, TCouderZones&) { m.ObstructionMm = -0.1; },
         "The obstruction must be 0 .. 90 % of the diameter."},
        {"obstruction 0.9 D", [](TFoucaultMirror& m, TCouderZones&) { m.ObstructionMm = 180; },
         "The obstruction must be 0 .. 90 % of the diameter."},
        {"obstruction below 0.9 D", [](TFoucaultMirror& m, TCouderZones&) { m.ObstructionMm = 179.99; }, ""},
        {"no zones", [](TFoucaultMirror&, TCouderZones& z) { z.clear(); },
         "At least 2 zones of the Couder mask are needed."},
        {"one zone", [](TFoucaultMirror&, TCouderZones& z) { z.resize(1); },
         "At least 2 zones of the Couder mask are needed."},
        {"20 zones", [&](TFoucaultMirror&, TCouderZones& z) { z = twenty; }, ""},
        {"21 zones", [&](TFoucaultMirror&, TCouderZones& z) { z = twentyOne; }, "At most 20 zones are supported."},
        {"inner negative", [](TFoucaultMirror&, TCouderZones& z) { z[0].InnerMm = -1; },
         "Zone 1: the inner radius must be smaller than the outer radius."},
        {"inner = outer", [](TFoucaultMirror&, TCouderZones& z) { z[1].InnerMm = 100; },
         "Zone 2: the inner radius must be smaller than the outer radius."},
        {"outer NaN", [&](TFoucaultMirror&, TCouderZones& z) { z[1].OuterMm = nan; },
         "Zone 2: the inner radius must be smaller than the outer radius."},
        {"outer just within", [](TFoucaultMirror&, TCouderZones& z) { z[1].OuterMm = 100.0000005; }, ""},
        {"outer beyond", [](TFoucaultMirror&, TCouderZones& z) { z[1].OuterMm = 100.00001; },
         "Zone 2: the outer radius exceeds the mirror radius."},
        {"outer inf", [&](TFoucaultMirror&, TCouderZones& z) { z[1].OuterMm = inf; },
         "Zone 2: the outer radius exceeds the mirror radius."},
        {"gap passes", [](TFoucaultMirror&, TCouderZones& z) { z[1].InnerMm = 60; }, ""},
        {"overlap", [](TFoucaultMirror&, TCouderZones& z) { z[1].InnerMm = 49.99; }, "Zone 2 overlaps zone 1."},
        {"overlap within 1e-6", [](TFoucaultMirror&, TCouderZones& z) { z[1].InnerMm = 50 - 5e-7; }, ""},
        {"zone 3 overlaps 2",
         [](TFoucaultMirror&, TCouderZones& z) {
             // Zone 3 starts at 55, inside zone 2, which ends at 60. The first pair is sound, so
             // the check has to go on past it, and the message names the later zone first.
             z = Zones({{0, 30}, {30, 60}, {55, 90}});
         },
         "Zone 3 overlaps zone 2."},
        {"out of order",
         [](TFoucaultMirror&, TCouderZones& z) {
             // Each zone is valid alone, but each is compared with the one before it: 10 lies
             // below the previous outer radius of 100. Zones must therefore be listed from the
             // centre outwards.
             z = Zones({{50, 100}, {10, 50}});
         },
         "Zone 2 overlaps zone 1."},
        {"diameter first",
         [](TFoucaultMirror& m, TCouderZones& z)
         {
             // Two faults at once: the diameter must be reported, not the missing zones.
             m.DiameterMm = -1;
             z.clear();
         },
         "The mirror diameter must be greater than zero."},
    };
    for (const Case& c : cases)
    {
        // Fresh copies for each case, so that one change cannot leak into the next.
        TFoucaultMirror m = DefaultFoucaultMirror();
        TCouderZones z = two;
        c.change(m, z);
        EXPECT_EQ(ValidateFoucault(m, z), c.message) << c.what;
    }
}

TEST(FoucaultModel, ZoneCentresEqualAreaZonesAndAxisClasses)
{
    TFoucaultMirror m;
    EXPECT_EQ(ZoneCentre(m, {30, 40}), 35);
    // The root mean square of the two radii: sqrt((900 + 1600) / 2) = 35.36, slightly outside the
    // plain mean of 35.
    m.ZoneCenter = TZoneCenterMode::zcRMS;
    EXPECT_NEAR(ZoneCentre(m, {30, 40}), std::sqrt(1250.0), 1e-12);

    // Starts with one zone in the list to show that the call replaces the contents instead of
    // appending.
    TCouderZones zones{{1, 2}};
    MakeEqualAreaZones(zones, 6, 200, 10);
    ASSERT_EQ(zones.size(), 6u);
    EXPECT_NEAR(zones.front().InnerMm, 10, 1e-12);
    EXPECT_NEAR(zones.back().OuterMm, 100, 1e-12);
    // Equal areas mean equal differences of squared radii; pi cancels. Here each zone gets (10000
    // - 100) / 6 = 1650, so the first one ends at sqrt(1750) = 41.83.
    const double area = (100.0 * 100 - 10.0 * 10) / 6;
    for (size_t i = 0; i < zones.size(); ++i)
    {
        EXPECT_NEAR(zones[i].OuterMm * zones[i].OuterMm - zones[i].InnerMm * zones[i].InnerMm, area, 1e-12 * area) << i;
        if (i > 0)
        {
            // Exact equality: neighbours must share the very same border, with neither a gap nor
            // an overlap from rounding.
            EXPECT_EQ(zones[i].InnerMm, zones[i - 1].OuterMm);
        }
    }
    MakeEqualAreaZones(zones, 4, 200, -5); // clamped to 0
    EXPECT_EQ(zones.front().InnerMm, 0);
    MakeEqualAreaZones(zones, 4, 200, 95); // clamped to 0.9 of the radius
    EXPECT_NEAR(zones.front().InnerMm, 90, 1e-12);
    // A count of zero must also clear the four zones left by the previous call.
    MakeEqualAreaZones(zones, 0, 200, 0);
    EXPECT_TRUE(zones.empty());
    MakeEqualAreaZones(zones, 5, 0, 0);
    EXPECT_TRUE(zones.empty());

    // Axes repeat every 180 degrees. Folded into 0 to 179, the angles 45 to 134 are class 1 and
    // the rest class 0. So 3690 folds to 90, class 1, while -45 folds to 135, class 0, although
    // +45 is class 1. The negative rows matter because % keeps the sign in C++.
    const std::pair<int32_t, int32_t> axes[] = {{0, 0},    {90, 1},   {-90, 1},  {180, 0},  {135, 0},
                                                {45, 1},   {134, 1},  {44, 0},   {-45, 0},  {270, 1},
                                                {-270, 1}, {-179, 0}, {3690, 1}, {-3600, 0}};
    for (const auto& [axis, cls] : axes)
    {
        TReadingRun run;
        run.Axis = axis;
        EXPECT_EQ(RunAxisClass(run), cls) << axis;
    }
}

TEST(FoucaultModel, ConicGeometryMatchesTheRayTrace)
{
    for (const auto& row : Truth()["geometry"])
    {
        const double R = row["R"], K = row["K"], r = row["r"];
        const std::string where = "R " + std::to_string(R) + " K " + std::to_string(K) + " r " + std::to_string(r);
        EXPECT_NEAR(ConicSag(r, R, K), row["sag"].get<double>(), 1e-12) << where;
        EXPECT_NEAR(ConicSlope(r, R, K), row["slope"].get<double>(), 1e-12) << where;
        EXPECT_NEAR(NormalIntercept(r, R, K), row["normal"].get<double>(), 1e-12) << where;
        // The reflected ray's crossing loses a few units in the last place of R to cancellation.
        const double fixedTol = 1e-12 + 1e-15 * R;
        EXPECT_NEAR(FixedSourceCrossing(r, R, K), row["fixed"].get<double>(), fixedTol) << where;
        TFoucaultMirror m;
        m.RocMm = R;
        // A reading is the crossing point on the axis less R. The mirror's initial source setting
        // is expected to follow the normal; the fixed source is selected below.
        EXPECT_NEAR(IdealReading(m, r, K), row["normal"].get<double>() - R, 1e-12) << where;
        m.Source = TFoucaultSource::fsFixed;
        EXPECT_NEAR(IdealReading(m, r, K), row["fixed"].get<double>() - R, fixedTol) << where;
    }
    TFoucaultMirror m;
    // At the centre the slope is zero, so a plain division by it would not give a number. Both
    // source types must return exactly 0.
    EXPECT_EQ(TargetReading(m, 0), 0);
    m.Source = TFoucaultSource::fsFixed;
    EXPECT_EQ(TargetReading(m, 0), 0);
    // Beyond the conic's reach the sag stays finite; a ray parallel to the axis falls back to R.
    EXPECT_TRUE(std::isfinite(ConicSag(3000, 2000, 0)));
    // For a sphere of R 2000 at r 3000 the term under the root is 1 - 2.25 = -1.25, so an
    // unguarded square root would give NaN.
    EXPECT_TRUE(std::isfinite(FixedSourceCrossing(3000, 2000, 0)));
    // The square of 1e-300 underflows to zero, which leaves the reflected ray without a usable
    // inclination.
    EXPECT_EQ(FixedSourceCrossing(1e-300, 2000, -1), 2000);
}

TEST(FoucaultModel, MonteCarloGeneratorFollowsItsConstants)
{
    McSetState(12345);
    for (const auto& u : Truth()["mc_uniform"])
        EXPECT_DOUBLE_EQ(McUniform(), u.get<double>());
    // Set again because the uniform draws above advanced the shared state; the normal sequence is
    // recorded from the same start.
    McSetState(12345);
    for (const auto& g : Truth()["mc_gauss"])
        EXPECT_NEAR(McGauss(), g.get<double>(), 1e-14);
    // The top of the range: never 0, at most 1.
    McSetState(0);
    const double u = McUniform();
    EXPECT_GT(u, 0);
    EXPECT_LE(u, 1);
}

TEST(FoucaultModel, ReferenceProfileRemovesTheBestSphereAsNumpyDoes)
{
    TFoucaultMirror m; // D 200 as the generator's profiles
    for (const auto& p : Truth()["reference_profiles"])
    {
        const TDoubleVector profile = p["profile"].get<TDoubleVector>();
        double pv = 0, rms = 0;
        ReferenceProfile(profile, m, pv, rms);
        // The tolerance is relative for values above 1 and absolute below: 5e-5 for a value of 50,
        // but 1e-6 for 0.2, so that a near-zero profile does not demand an impossible match.
        EXPECT_NEAR(pv, p["pv"].get<double>(), 1e-6 * std::max(1.0, p["pv"].get<double>()));
        EXPECT_NEAR(rms, p["rms"].get<double>(), 1e-6 * std::max(1.0, p["rms"].get<double>()));
    }
    double pv, rms;
    try
    {
        // One value too few, since index 1000 is the mirror edge. A wrong length must raise an
        // error before any fitting, not give a result from a partial profile.
        ReferenceProfile(TDoubleVector(1000, 0.0), m, pv, rms);
        FAIL() << "no error for a short profile";
    }
    catch (const EFoucaultError& e)
    {
        EXPECT_STREQ(e.what(), "ReferenceProfile: the profile must have FoucaultProfilePoints values.");
    }
    const TDoubleVector r = ProfileRadii(m);
    // ASSERT rather than EXPECT, because the lines below index into the vector.
    ASSERT_EQ(r.size(), size_t(FoucaultProfilePoints));
    // The radii are evenly spaced from the centre to the edge, 0.1 mm apart for this mirror.
    EXPECT_EQ(r[1000], 100);
    EXPECT_EQ(r[500], 50);
}

TEST(FoucaultModel, ProfileGridWeightsAndInterpolation)
{
    TFoucaultMirror m;
    m.ObstructionMm = 50;
    // The weights follow the ring area, so they grow with r. The obstruction of 50 is a diameter:
    // points inside r 25 weigh 0, and the point at 25 has its full weight of 25. The last point
    // has half of its radius, 50 instead of 100, as in the trapezoidal rule.
    const TProfileGrid g = BuildProfileGrid(m);
    EXPECT_EQ(g.W[0], 0);
    EXPECT_EQ(g.W[249], 0); // r 24.9 inside the obstruction radius 25
    EXPECT_EQ(g.W[250], 25);
    EXPECT_EQ(g.W[1000], 50);

    const TDoubleVector xs{10, 20, 40}, ys{1, 3, 2};
    struct Case
    {
        int32_t n;
        double x, y;
    };
    // n limits how many points count, whatever the vectors hold. With none the result is 0. Below
    // the first point the line runs to zero at the centre: x 5 gives 1 * 5 / 10 = 0.5. Beyond the
    // last point the final segment is extended: x 60 gives 2 - 20 / 20 = 1. With a single point
    // the line through the centre is used everywhere, so x 30 gives 3.
    const Case cases[] = {{0, 15, 0}, {3, 0, 0},    {3, 5, 0.5}, {3, 10, 1}, {3, 15, 2},
                          {3, 20, 3}, {3, 30, 2.5}, {3, 40, 2},  {3, 60, 1}, {1, 30, 3}};
    for (const Case& c : cases)
        EXPECT_NEAR(InterpolateZones(xs, ys, c.n, c.x), c.y, 1e-12) << c.n << " " << c.x;
    EXPECT_EQ(InterpolateZones({10, 10}, {1, 4}, 2, 12), 4); // a segment of no length: its right value

    // An empty list has no median and gives NaN, so callers must test for it. The inputs below are
    // unsorted on purpose; an even count averages the middle two, here 2 and 3.
    EXPECT_TRUE(std::isnan(SortedMedian({})));
    EXPECT_EQ(SortedMedian({3, 1, 2}), 2);
    EXPECT_EQ(SortedMedian({4, 1, 3, 2}), 2.5);
}

TEST(FoucaultModel, WavefrontMapMaskOnTheMirrorAnnulus)
{
    TFoucaultMirror m;
    TFoucaultResult r;
    r.ProfileR = ProfileRadii(m);
    r.ProfileNm.assign(r.ProfileR.size(), 0);
    for (size_t i = 0; i < r.ProfileR.size(); ++i)
        r.ProfileNm[i] = r.ProfileR[i] * r.ProfileR[i] / 100; // 100 nm at the edge
    for (const double obstruction : {0.0, 60.0})
    {
        m.ObstructionMm = obstruction;
        TDoubleMatrix map;
        TByteMask mask;
        BuildFoucaultWavefrontMap(r, m, 256, map, mask);
        ASSERT_EQ(map.Width(), 256);
        ASSERT_EQ(mask.Height(), 256);
        // Pixel centres run from 0 to 255, so the middle lies between pixels at 127.5 and the edge
        // radius is 127.5 pixels too. An obstruction of 60 on the 200 mm mirror gives an inner
        // radius of 38.25 pixels.
        const double c = 127.5, e = 127.5, inner = obstruction / 200 * e;
        for (int32_t i = 0; i < 256; ++i)
            for (int32_t j = 0; j < 256; ++j)
            {
                // Columns are x and rows are y. Both limits of the annulus are inclusive.
                const double rho = std::hypot(j - c, i - c);
                const bool inside = rho >= inner && rho <= e;
                ASSERT_EQ(mask[i][j] != 0, inside) << i << "," << j << " obstruction " << obstruction;
                // The wavefront is twice the surface profile, as light is reflected. rho / e * 100
                // turns pixels into millimetres on the mirror; the profile's 100 nm at the edge
                // becomes 200 nm.
                if (inside)
                    ASSERT_NEAR(map[i][j], 2 * ProfileValueAt(r, rho / e * 100), 1e-9);
                else
                    ASSERT_EQ(map[i][j], 0);
            }
    }
    // Astigmatism adds amplitude x (x^2 - y^2) / e^2: + along the columns, - along the rows.
    m.ObstructionMm = 0;
    // A flat profile leaves the astigmatism as the only contribution to the map.
    r.ProfileNm.assign(r.ProfileR.size(), 0);
    r.AstigValid = true;
    r.AstigAmplitudeNm = 10;
    TDoubleMatrix map;
    TByteMask mask;
    // An odd size puts a pixel exactly on the centre, at 64, with the edge 64 pixels away. At row
    // 64, column 128 the term is 10 * 64^2 / 64^2 = 10; at row 0, column 64 it is -10. The
    // amplitude is thus not doubled as the profile is.
    BuildFoucaultWavefrontMap(r, m, 129, map, mask);
    EXPECT_NEAR(map[64][128], 10, 1e-12);
    EXPECT_NEAR(map[0][64], -10, 1e-12);
    EXPECT_NEAR(map[64][64], 0, 1e-12);
}
