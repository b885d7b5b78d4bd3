// The Sun, Moon and planets: positions, apparent radii, phase angles, Saturn's ring tilt and
// magnitudes against PyEphem from 1900 to 2050, geocentric and topocentric; body names; rendered
// discs carrying their magnitude's electrons; satellite trails.

#include "capture/sky/core/OrvoSkyBodies.h"

#include "testing/OrvoTesting.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>
#include <sstream>

namespace
{

using namespace capture;
namespace ot = orvo::testing;
constexpr double Rad = std::numbers::pi / 180.0;

struct TOracleRow
{
    double jd;
    int32_t body, site;
    double ra, dec, radius, phase, mag, tilt, distance;
};

std::vector<TOracleRow> Oracle()
{
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/bodies_oracle.py");
    std::istringstream in(ot::ReadTextFile(dir + "/bodies.tsv"));
    std::vector<TOracleRow> rows;
    TOracleRow r;
    while (in >> r.jd >> r.body >> r.site >> r.ra >> r.dec >> r.radius >> r.phase >> r.mag >> r.tilt >> r.distance)
        rows.push_back(r);
    return rows;
}

// Position limits in arcminutes: the element table's stated accuracy over 1800-2050 (tens of
// arcseconds, several arcminutes for Jupiter and Saturn) and a few arcminutes for the truncated
// lunar series.
constexpr std::array<double, BodyCount> PositionLimitArcmin = {1.5, 2.0, 2.0, 10.0, 15.0, 2.5, 1.5, 5.0};

// Magnitude differences allowed between the two brightness models (ours: the almanac's
// polynomials in the phase angle; the oracle's: older ones, Saturn's with the rings).
constexpr std::array<double, BodyCount> MagnitudeLimit = {2.5, 1.0, 0.3, 0.3, 1.5, 0.3, 0.3, 3.0};

TEST(OrvoSkyBodies, AgreeWithPyEphem1900To2050)
{
    const auto rows = Oracle();
    ASSERT_GT(rows.size(), 900u);
    std::array<double, BodyCount> worst{}, worstMag{};
    double worstTilt = 0;
    for (const auto& r : rows)
    {
        const TOrvoBodyPos p = r.site ? BodyPosition(TOrvoBody(r.body), r.jd, 50.0, 14.4)
                                      : BodyPosition(TOrvoBody(r.body), r.jd, NAN, NAN);
        const double sep = AngularDistanceRad(p.RaRad, p.DecRad, r.ra * Rad, r.dec * Rad) / Rad * 60;
        worst[size_t(r.body)] = std::max(worst[size_t(r.body)], sep);
        EXPECT_LT(sep, PositionLimitArcmin[size_t(r.body)]) << BodyName(p.Body) << " jd " << r.jd << " site " << r.site;
        // The radius from the oracle's distance and our radius; the oracle's own radii differ a
        // little (Venus to the cloud tops). Our radius stays the geocentric one at a site, while
        // the oracle's Moon grows by up to 1.7 % towards the zenith: compared without a site.
        const double km = BodyRadiusKm[size_t(r.body)];
        if (r.site == 0)
        {
            EXPECT_NEAR(p.SemiDiameter / (std::atan(km / (r.distance * 149597870.7)) / Rad * 3600), 1.0, 0.01)
                << BodyName(p.Body) << " jd " << r.jd;
            EXPECT_NEAR(p.SemiDiameter / r.radius, 1.0, 0.02) << BodyName(p.Body) << " jd " << r.jd;
        }
        EXPECT_NEAR(p.PhaseAngle, r.phase, r.body == 7 ? 1.0 : 0.3) << BodyName(p.Body) << " jd " << r.jd;
        if (r.body == 4)
        {
            EXPECT_NEAR(p.RingTilt, r.tilt, 0.3) << "jd " << r.jd;
            worstTilt = std::max(worstTilt, std::abs(p.RingTilt - r.tilt));
        }
        // The two brightness models differ (see the closing comparison below); Saturn's rings
        // are in the oracle's magnitude and not in ours.
        const double dm = std::abs(p.Magnitude - r.mag);
        worstMag[size_t(r.body)] = std::max(worstMag[size_t(r.body)], dm);
        EXPECT_LT(dm, MagnitudeLimit[size_t(r.body)]) << BodyName(p.Body) << " jd " << r.jd << " phase " << r.phase;
    }
    for (int32_t b = 0; b < BodyCount; ++b)
        std::cout << BodyName(TOrvoBody(b)) << ": worst position " << worst[size_t(b)] << "', magnitude difference "
                  << worstMag[size_t(b)] << "\n";
    std::cout << "Saturn ring tilt: worst " << worstTilt << " deg\n";
}

TEST(OrvoSkyBodies, NamesInFourLanguages)
{
    struct TCase
    {
        const char* text;
        bool ok;
        TOrvoBody body;
    };
    const TCase cases[] = {
        {"měsíc", true, TOrvoBody::obyMoon},      {" Mě síc ", true, TOrvoBody::obyMoon},
        {"LUNA", true, TOrvoBody::obyMoon},       {"Moon", true, TOrvoBody::obyMoon},
        {"Venuše", true, TOrvoBody::obyVenus},    {"merkur", true, TOrvoBody::obyMercury},
        {"Uran", true, TOrvoBody::obyUranus},     {"neptun", true, TOrvoBody::obyNeptune},
        {"Jupiter", true, TOrvoBody::obyJupiter}, {"Pluto", false, TOrvoBody::obyMercury},
        {"", false, TOrvoBody::obyMercury},       {"Mars x", false, TOrvoBody::obyMercury},
    };
    for (const auto& c : cases)
    {
        TOrvoBody b = TOrvoBody::obyMercury;
        EXPECT_EQ(ParseBodyName(c.text, b), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(b, c.body) << c.text;
        }
    }
    EXPECT_EQ(BodyName(TOrvoBody::obySaturn), "Saturn");
}

// A view centred on the body, wide enough for its whole disc.
TOrvoSkyView ViewOn(const TOrvoBodyPos& p, double focal)
{
    TOrvoSkyView v = DefaultSkyOptics();
    v.RaRad = p.RaRad;
    v.DecRad = p.DecRad;
    v.FocalMm = focal;
    v.Width = 400;
    v.Height = 300;
    v.RotationDeg = 33;
    return v;
}

TEST(OrvoSkyBodies, DiscsCarryTheirMagnitudesElectrons)
{
    const double jd = 2460685.5; // 2025 January 10, a gibbous Moon
    TOrvoSkyRender r;
    for (TOrvoBody body : {TOrvoBody::obyJupiter, TOrvoBody::obyMars, TOrvoBody::obyMoon, TOrvoBody::obySaturn})
    {
        TOrvoBodyPos p = BodyPosition(body, jd, NAN, NAN);
        if (body == TOrvoBody::obySaturn)
            p.RingTilt = 0.1; // edge-on: a plain disc
        const double focal = body == TOrvoBody::obyMoon ? 50 : 2000;
        const TOrvoSkyView v = ViewOn(p, focal);
        TSingleArray image(size_t(v.Width) * v.Height, 0.0f);
        ASSERT_EQ(RenderBodies(v, r, {p}, image), 1) << BodyName(body);
        const double sum = std::accumulate(image.begin(), image.end(), 0.0);
        const double expected = r.ZeroPointRate * std::pow(10.0, -0.4 * p.Magnitude) * r.ExposureS;
        EXPECT_NEAR(sum / expected, 1.0, 0.02)
            << BodyName(body) << " radius " << p.SemiDiameter / PlateScaleArcsec(v) << " px";
    }
    // With open rings Saturn gains the rings' light; a new Moon is not drawn but keeps its magnitude.
    TOrvoBodyPos saturn = BodyPosition(TOrvoBody::obySaturn, 2458000.5, NAN, NAN); // 2017, rings wide open
    ASSERT_GT(std::abs(saturn.RingTilt), 20.0);
    const TOrvoSkyView v = ViewOn(saturn, 2000);
    TSingleArray ringed(size_t(v.Width) * v.Height, 0.0f), plain = ringed;
    RenderBodies(v, r, {saturn}, ringed);
    TOrvoBodyPos edgeOn = saturn;
    edgeOn.RingTilt = 0.1;
    RenderBodies(v, r, {edgeOn}, plain);
    EXPECT_GT(std::accumulate(ringed.begin(), ringed.end(), 0.0),
              1.1 * std::accumulate(plain.begin(), plain.end(), 0.0));

    TOrvoBodyPos moon = BodyPosition(TOrvoBody::obyMoon, jd, NAN, NAN);
    moon.PhaseAngle = 180;
    TSingleArray dark(size_t(400) * 300, 0.0f);
    EXPECT_EQ(RenderBodies(ViewOn(moon, 50), r, {moon}, dark), 0);
    EXPECT_TRUE(std::isfinite(moon.Magnitude));

    // Just outside the frame, the limb still reaches in; far outside, nothing is drawn.
    TOrvoSkyView off = ViewOn(moon, 50);
    const double radiusPx = moon.SemiDiameter / PlateScaleArcsec(off);
    off.RotationDeg = 0;
    off.RaRad = moon.RaRad - (200 + radiusPx * 0.9) * PlateScaleArcsec(off) / 3600 * Rad / std::cos(moon.DecRad);
    TOrvoBodyPos full = moon;
    full.PhaseAngle = 0;
    TSingleArray edge(size_t(400) * 300, 0.0f);
    EXPECT_EQ(RenderBodies(off, r, {full}, edge), 1);
    EXPECT_GT(std::accumulate(edge.begin(), edge.end(), 0.0), 0.0);
}

TEST(OrvoSkyBodies, SatelliteTrails)
{
    TOrvoSkyView v = DefaultSkyOptics();
    v.FocalMm = 50;
    TOrvoSkyRender r;
    r.ExposureS = 120;
    TOrvoSkyTrails a, b;
    MakeSatelliteTrails(a, v, r, 7, 2.0);
    MakeSatelliteTrails(b, v, r, 7, 2.0);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].X0, b[i].X0);
        EXPECT_EQ(a[i].Flux, b[i].Flux);
        EXPECT_NEAR(std::hypot(a[i].X1 - a[i].X0, a[i].Y1 - a[i].Y0), 2.0 * (v.Width + v.Height), 1e-6);
    }
    MakeSatelliteTrails(b, v, r, 8, 2.0);
    EXPECT_NE(a.front().X0, b.front().X0);
    MakeSatelliteTrails(b, v, r, 7, 1e6);
    EXPECT_EQ(b.size(), size_t(MaxSatelliteTrails));
    MakeSatelliteTrails(b, v, r, 7, 0.0);
    EXPECT_TRUE(b.empty());
    r.ExposureS = 0;
    MakeSatelliteTrails(b, v, r, 7, 2.0);
    EXPECT_TRUE(b.empty());

    TSingleArray image(size_t(v.Width) * v.Height, 0.0f);
    for (const auto& t : a)
        DrawTrail(image, v.Width, v.Height, t);
    EXPECT_GT(*std::max_element(image.begin(), image.end()), 0.0f);
}

} // namespace
