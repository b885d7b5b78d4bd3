// Deep-sky objects: the OpenNGC and deep_sky.csv loaders over small hand-written tables, the name
// rules as tables, the catalogue choice, the cone filter, and the rendering into the simulated sky
// (flux per profile, what is not drawn, textures, the coarse grid and the integral cache).

#include "capture/sky/core/OrvoSkyDso.h"

#include "capture/sky/core/OrvoSkyBodies.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>

namespace
{

using namespace capture;
namespace ot = orvo::testing;
// Factor from degrees to radians: expected values in degrees are multiplied by it, and results in
// radians are divided by it before they are compared in degrees.
constexpr double Deg = std::numbers::pi / 180.0;
using K = TOrvoDsoKind;

// Columns shuffled and in mixed case; one quoted field holds the separator.
const char* NgcTable = "m;TYPE;Dec;name;RA;MajAx;MinAx;PosAng;B-Mag;V-Mag;SurfBr;Hubble;Extra\n"
                       "031;G;+41:16:08.6;NGC0224;00:42:44.35;177.83;69.66;35;4.29;3.44;23.63;Sb;x\n"
                       ";G;-00:30:00;NGC0001;00:07:15.84;1.57;1.07;112;13.69;;23.13;E3;\n"
                       ";PN;+22:43:00;NGC6853;19:59:36.3;8.0;;;10.0;;;;\n"
                       ";Dup;+10:00:00;NGC0002;00:01:00;1;1;;;;;;\n"
                       ";NonEx;+10:00:00;NGC0003;00:01:00;1;1;;;;;;\n"
                       ";Weird;+10:00:00;\"NGC 4;x\";01:00:00;2;0;;;;;S0a;\n"
                       ";GCl;bad;NGC0005;01:00:00;1;1;;;;;;\n"
                       ";OCl;+05:00:00;NGC0006\n";

TEST(OrvoSkyDsoCatalogue, OpenNgcColumnsInAnyOrder)
{
    ot::TTempDir temp;
    const std::string dir = temp.Folder().string() + "/OpenNGC/";
    std::filesystem::create_directories(dir);
    ot::WriteTextFile(dir + "NGC.csv", NgcTable);
    // Only NGC.csv is passed to the loader, which picks up the addendum from the same folder, so
    // both files must exist before the load. The addendum has its own header and its own column
    // order.
    ot::WriteTextFile(dir + "addendum.csv", "Name;Type;RA;Dec\nIC0001;HII;02:00:00;-10:00:00\n");
    TOrvoDsos dsos;
    std::string error;
    ASSERT_TRUE(LoadDsoCatalog(dir + "NGC.csv", dsos, error)) << error;
    ASSERT_EQ(dsos.size(), 5u); // Dup, NonEx, a bad Dec and a row without RA skipped; addendum appended
    // The checks below index by file order: 0 to 3 are the kept rows of NGC.csv, 4 is the
    // addendum's single row.
    const auto& m31 = dsos[0];
    EXPECT_EQ(m31.Name, "NGC0224");
    // The Messier column holds "031"; its leading zero has to go, or a lookup of M31 would miss
    // it.
    EXPECT_EQ(m31.Messier, "M31");
    // 00:42:44.35 is 42.739 minutes of time, or 0.71232 hours; times 15 that gives 10.6848
    // degrees, stored in radians.
    EXPECT_NEAR(m31.Ra, (42 + 44.35 / 60) / 60 * 15 * Deg, 1e-12);
    EXPECT_NEAR(m31.Dec, (41 + 16 / 60.0 + 8.6 / 3600) * Deg, 1e-12);
    // The row has both B 4.29 and V 3.44; V is taken as it stands when present.
    EXPECT_DOUBLE_EQ(m31.Mag, 3.44);
    EXPECT_DOUBLE_EQ(m31.SurfBr, 23.63);
    EXPECT_FALSE(m31.EarlyType);
    EXPECT_NEAR(dsos[1].Dec, -0.5 * Deg, 1e-15); // the sign is taken before splitting
    // Without a V magnitude it is estimated from B, by an offset that depends on the kind: 0.8 for
    // this galaxy (13.69 becomes 12.89), 0.3 for the planetary nebula below (10.0 becomes 9.7).
    EXPECT_NEAR(dsos[1].Mag, 13.69 - 0.8, 1e-12);
    EXPECT_TRUE(dsos[1].EarlyType);
    EXPECT_EQ(dsos[2].Kind, K::odkPlanetary);
    EXPECT_NEAR(dsos[2].Mag, 9.7, 1e-12);
    EXPECT_EQ(dsos[2].Minor, 8.0); // minor missing: the major axis
    EXPECT_EQ(dsos[2].Pa, 0.0);
    EXPECT_EQ(dsos[3].Name, "NGC 4;x");
    // The type "Weird" is unknown, yet the row is kept as an other object; only listed types such
    // as Dup and NonEx drop a row.
    EXPECT_EQ(dsos[3].Kind, K::odkOther);
    // The file gives a minor axis of 0, which is treated like a missing one and replaced by the
    // major axis of 2.
    EXPECT_EQ(dsos[3].Minor, 2.0);
    EXPECT_TRUE(dsos[3].EarlyType);
    EXPECT_TRUE(std::isnan(dsos[3].Mag));
    EXPECT_EQ(dsos[4].Name, "IC0001");
    EXPECT_EQ(dsos[4].Kind, K::odkNebula);

    // An empty addendum does not make the load fail; the errors name what failed.
    ot::WriteTextFile(dir + "addendum.csv", "");
    EXPECT_TRUE(LoadDsoCatalog(dir + "NGC.csv", dsos, error));
    // The vector still held five objects from the first load; four now shows that a load replaces
    // the contents and does not add to them.
    EXPECT_EQ(dsos.size(), 4u);
    struct Case
    {
        const char* text;
        std::string error;
    };
    // Three ways to end up without objects, each with its own message: a required column is
    // absent, there are no rows after the header, or every row has a skipped type.
    const Case cases[] = {{"Name;Type;RA\nx;G;00:00:00\n", "not an OpenNGC file (columns Name, Type, RA, Dec)"},
                          {"Name;Type;RA;Dec\n", "empty catalogue"},
                          {"Name;Type;RA;Dec\nA;Dup;1:0:0;1:0:0\n", "no object in " + dir + "bad.csv"}};
    for (const auto& c : cases)
    {
        ot::WriteTextFile(dir + "bad.csv", c.text);
        EXPECT_FALSE(LoadOpenNgc(dir + "bad.csv", dsos, error, false)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(LoadOpenNgc(dir + "none.csv", dsos, error, false));
    EXPECT_EQ(error, "not found: " + dir + "none.csv");
    // A 10 MB line and rows with missing columns are read without harm.
    ot::WriteTextFile(dir + "bad.csv", "Name;Type;RA;Dec\n" + std::string(10'000'000, 'x') + ";G;1:0:0" + "\nA;G;1:0:0;2:0:0\n");
    EXPECT_TRUE(LoadOpenNgc(dir + "bad.csv", dsos, error, false));
    // The long row has only three of the four fields and is dropped for its missing Dec; the row A
    // after it must still be read.
    EXPECT_EQ(dsos.size(), 1u);
}

TEST(OrvoSkyDsoCatalogue, SexagesimalAndTypes)
{
    // Hours are scaled by 15: 12:30:00 gives 12.5 * 15 = 187.5 degrees. An unreadable middle part
    // counts as zero, so " -1:x:36 " is -(1 + 36/3600) = -1.01, while fewer than three parts give
    // NaN.
    const struct
    {
        const char* text;
        bool hours;
        double deg;
    } cases[] = {{"12:30:00", true, 187.5},   {"-00:30:00", false, -0.5}, {"+10:06:36", false, 10.11},
                 {" -1:x:36 ", false, -1.01}, {"10:30", false, NAN},      {"", true, NAN}};
    for (const auto& c : cases)
    {
        const double v = ParseHmsDms(c.text, c.hours);
        // NaN is not near any number, itself included, so the rows that expect it need their own
        // check.
        if (std::isnan(c.deg))
            EXPECT_TRUE(std::isnan(v)) << c.text;
        else
            EXPECT_NEAR(v / Deg, c.deg, 1e-12) << c.text;
    }
    // Types match by exact case: "g" is unknown and becomes an other object, unlike "G". The
    // literal type "Other" is among the skipped ones, although unknown types are kept.
    const struct
    {
        const char* type;
        bool used;
        K kind;
    } types[] = {{"G", true, K::odkGalaxy},         {"GGroup", true, K::odkGalaxy}, {"GCl", true, K::odkGlobular},
                 {"*Ass", true, K::odkOpenCluster}, {"PN", true, K::odkPlanetary},  {"SNR", true, K::odkNebula},
                 {"Cl+N", true, K::odkNebula},      {"EmObj", true, K::odkOther},   {"g", true, K::odkOther},
                 {"**", false, K::odkOther},        {"Nova", false, K::odkOther},   {"Other", false, K::odkOther}};
    for (const auto& t : types)
    {
        K kind = K::odkGalaxy;
        EXPECT_EQ(OpenNgcTypeToKind(t.type, kind), t.used) << t.type;
        // The kind matters only for a used type; the value in the table's unused rows is filler
        // and is not compared.
        if (t.used)
        {
            EXPECT_EQ(kind, t.kind) << t.type;
        }
    }
    EXPECT_EQ(DsoKindName(K::odkPlanetary), "planetary nebula");
    EXPECT_EQ(DsoKindName(K::odkGlobular), "globular cluster");
}

TEST(OrvoSkyDsoCatalogue, AstapNamesAndDesignations)
{
    // Names are separated by slashes, and a later one can decide, as B33 does after UGC1. Galaxy
    // is the fallback: NGC6205A has a letter after its digits and so no longer matches the
    // globular NGC6205, M0 is no Messier number, and "Berk 1" with a space is not recognised where
    // "Berk_1" is.
    const struct
    {
        const char* names;
        K kind;
    } cases[] = {
        {"M31/NGC224/UGC454", K::odkGalaxy},
        {"M13/NGC6205", K::odkGlobular},
        {"NGC6205", K::odkGlobular},
        {"NGC6205A", K::odkGalaxy},
        {"ngc_6205.1", K::odkGlobular},
        {"IC4499", K::odkGlobular},
        {"PAL5", K::odkGlobular},
        {"Terzan-5", K::odkGlobular},
        {"M42/NGC1976", K::odkNebula},
        {"M57", K::odkPlanetary},
        {"M45", K::odkOpenCluster},
        {"M40", K::odkOther},
        {"M110", K::odkGalaxy},
        {"SH2-101", K::odkNebula},
        {"X/Crescent nebula", K::odkNebula},
        {"PK064+05.1", K::odkPlanetary},
        {"PNG1", K::odkPlanetary},
        {"MEL20", K::odkOpenCluster},
        {"Berk 1", K::odkGalaxy},
        {"Berk_1", K::odkOpenCluster},
        {"double cluster", K::odkOpenCluster},
        {"B33", K::odkOther},
        {"LDN1622", K::odkOther},
        {"UGC1/B33", K::odkOther},
        {"M0", K::odkGalaxy},
        {"NGC7000/LBN373", K::odkNebula},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyAstapNames(c.names), c.kind) << c.names;
    // The result is -1 when no plain number follows the prefix. One hyphen or underscore may stand
    // between them, a fraction is cut off, and a trailing letter spoils the number. MEL22 is not
    // an M object, since "EL22" follows the M. A number too large for 32 bits ends at 2147483647.
    const struct
    {
        const char* name;
        const char* prefix;
        int32_t number;
    } numbers[] = {{"NGC224", "NGC", 224},
                   {"NGC-224", "NGC", 224},
                   {"NGC_0224.5", "NGC", 224},
                   {"NGC224A", "NGC", -1},
                   {"NGC", "NGC", -1},
                   {"NGC-", "NGC", -1},
                   {"ngc224", "NGC", -1},
                   {"M31", "M", 31},
                   {"MEL22", "M", -1},
                   {"NGC--2", "NGC", -1},
                   {"IC99999999999", "IC", 2147483647}};
    for (const auto& n : numbers)
        EXPECT_EQ(DesignationNumber(n.name, n.prefix), n.number) << n.name;
    // Spaces and underscores go, letters become upper case and leading zeros are removed, but
    // "000" keeps one zero so that the number does not vanish. A hyphen stays.
    const struct
    {
        const char* name;
        const char* norm;
    } norms[] = {
        {"NGC 0224", "NGC224"}, {"ngc_224", "NGC224"}, {" m 031 ", "M31"}, {"NGC 000", "NGC0"}, {"Sh2-101", "SH2-101"}};
    for (const auto& n : norms)
        EXPECT_EQ(NormalizeDsoName(n.name), n.norm) << n.name;
}

TEST(OrvoSkyDsoCatalogue, DeepSkyCsvChoiceAndCone)
{
    ot::TTempDir temp;
    const std::string a = temp.Folder().string() + "/a", b = temp.Folder().string() + "/b";
    std::filesystem::create_directories(a + "/OpenNGC");
    std::filesystem::create_directories(b);
    ot::WriteTextFile(b + "/deep_sky.csv", "header\nsecond\n"
                                           "6411,148800,M31/NGC224/UGC454,1780,700,35\n"
                                           "432000,-1800,NGC6205,200\n"
                                           "x,0,NGC1,50,0\n"
                                           "100,0,IC1,0,30\n"
                                           "100,0\n");
    TOrvoDsos dsos;
    std::string error;
    ASSERT_TRUE(LoadDsoCatalog(b + "/deep_sky.csv", dsos, error));
    // The last row ends before its name and is dropped as well, so two of the five rows remain.
    ASSERT_EQ(dsos.size(), 2u); // no RA and a zero major axis dropped
    EXPECT_EQ(dsos[0].Name, "M31");
    EXPECT_EQ(dsos[0].Messier, "M31");
    // Right ascension is counted in 864000 parts of a full turn, that is tenths of a second of
    // time; the second row's 432000 is half a turn, or 12 hours.
    EXPECT_NEAR(dsos[0].Ra, 6411 / 864000.0 * 2 * std::numbers::pi, 1e-15);
    // Declination is in arcseconds: 148800 / 3600 = 41.3333 degrees.
    EXPECT_NEAR(dsos[0].Dec, 41.3333333333333 * Deg, 1e-12);
    // Sizes are in tenths of an arcminute, so 1780 becomes 178.0. The position angle is taken
    // unscaled.
    EXPECT_EQ(dsos[0].Major, 178.0);
    EXPECT_EQ(dsos[0].Minor, 70.0);
    EXPECT_EQ(dsos[0].Pa, 35.0);
    EXPECT_TRUE(std::isnan(dsos[0].Mag));
    EXPECT_EQ(dsos[1].Kind, K::odkGlobular);
    // The row ends after the major axis of 200, so the minor axis takes the same 20.0 arcminutes.
    EXPECT_EQ(dsos[1].Minor, 20.0);
    // The row lists NGC224 as its second name, but the object is stored under the first one, so a
    // search by the other designation finds nothing.
    EXPECT_EQ(FindDso(dsos, "ngc 0224"), -1);
    EXPECT_EQ(FindDso(dsos, "m 31"), 0);
    EXPECT_EQ(FindDso(dsos, "NGC_6205"), 1);

    // OpenNGC anywhere wins over the ASTAP list; the list is found when nothing else is.
    EXPECT_EQ(FindDsoCatalogFile({"", a, b}), b + "/deep_sky.csv");
    // These tables must be written after the check above, which needs folders holding nothing but
    // the ASTAP list. From here on both folders have an OpenNGC table and the order of the folders
    // decides.
    ot::WriteTextFile(a + "/OpenNGC/NGC.csv", NgcTable);
    ot::WriteTextFile(b + "/NGC.csv", NgcTable);
    EXPECT_EQ(FindDsoCatalogFile({b, a}), b + "/NGC.csv");
    EXPECT_EQ(FindDsoCatalogFile({a, b}), a + "/OpenNGC/NGC.csv");
    EXPECT_EQ(FindDsoCatalogFile({temp.Folder().string() + "/none"}), "");
    // A path that is a folder is taken for a Cartes du Ciel catalogue, hence the different error
    // text.
    EXPECT_FALSE(LoadDsoCatalog(temp.Folder().string(), dsos, error));
    EXPECT_EQ(error, "no nebula catalogue of Cartes du Ciel in " + temp.Folder().string());

    // The cone counts an object whose major axis reaches into the circle.
    TOrvoDsos objects(3);
    objects[0].Major = 0;
    // This object and the next lie at the same place, 0.2 degrees outside the circle. Only the
    // next one has an extent: even half of its axis, 0.25 degrees, brings it to 1.2 - 0.25 = 0.95
    // degrees, inside the radius of 1.
    objects[1].Ra = 1.2 * Deg;
    objects[1].Major = 0;
    objects[2].Ra = 1.2 * Deg;
    objects[2].Major = 30; // half a degree
    TOrvoDsos inCone;
    DsosInCone(inCone, objects, 0, 0, 1 * Deg);
    ASSERT_EQ(inCone.size(), 2u);
    EXPECT_EQ(inCone[1].Major, 30);
    EXPECT_NEAR(DsoSeparation(0, 0, 0, 90 * Deg), 90 * Deg, 1e-6);
}

// ---- rendering

TOrvoDso Object(K kind, double major, double minor, double pa, const char* name = "Obj", bool early = false)
{
    TOrvoDso d;
    d.Name = name;
    d.Kind = kind;
    // The drawing tests centre their view on this same position; if one is changed, the other must
    // follow or the object leaves the middle of the frame.
    d.Ra = 0.001;
    d.Dec = 0.0005;
    d.Major = major;
    d.Minor = minor;
    d.Pa = pa;
    // The flux test computes its expected electrons from this 9.0, so the two must stay equal.
    d.Mag = 9.0;
    d.SurfBr = NAN;
    d.EarlyType = early;
    return d;
}

// A view and render settings that a test may change between draws. Each draw starts from a black
// image of the view's size, so a sum over it holds the light of that one call only.
struct TScene
{
    TOrvoSkyView View = DefaultSkyOptics();
    TOrvoSkyRender Render;
    TScene()
    {
        View.RotationDeg = 20;
        // The expected fluxes below multiply the electron rate by this 10.
        Render.ExposureS = 10;
    }
    TSingleArray Draw(const TOrvoDsos& dsos, int32_t* drawn = nullptr)
    {
        TSingleArray image(size_t(View.Width) * size_t(View.Height), 0.0f);
        const int32_t n = RenderDsos(View, Render, dsos, image);
        if (drawn)
            *drawn = n;
        return image;
    }
};

double Sum(const TSingleArray& a)
{
    // The start value 0.0 makes the addition run in double; a float total would lose the faint
    // pixels of a large image.
    return std::accumulate(a.begin(), a.end(), 0.0);
}

TEST(OrvoSkyDsoRender, EachProfileCarriesItsFlux)
{
    TScene scene;
    scene.View.RaRad = 0.001;
    scene.View.DecRad = 0.0005;
    const TOrvoDso objects[] = {Object(K::odkGalaxy, 4, 2, 30, "Disk"), Object(K::odkGalaxy, 3, 2, 70, "Ell", true),
                                Object(K::odkGlobular, 5, 5, 0, "Glob"), Object(K::odkPlanetary, 1, 0.8, 10, "Ring"),
                                Object(K::odkNebula, 6, 4, 120, "Neb")};
    for (const auto& o : objects)
    {
        int32_t drawn = 0;
        const double sum = Sum(scene.Draw({o}, &drawn));
        // A globular cluster is drawn with only 60 % of the light its magnitude stands for; the
        // other profiles carry all of it.
        const double gain = o.Kind == K::odkGlobular ? 0.6 : 1.0;
        const double expected = BodyElectronRate(scene.Render, 9.0, 0.8) * 10 * gain;
        EXPECT_EQ(drawn, 1) << o.Name;
        EXPECT_NEAR(sum / expected, 1.0, 0.01) << o.Name;
    }
    // With photometry the same rule holds through the photometric rate.
    scene.Render.UsePhotometry = true;
    const double sum = Sum(scene.Draw({objects[0]}));
    EXPECT_NEAR(sum / (StarElectronRate(scene.Render.Phot, scene.Render.Cond, 9.0, 0.8) * 10), 1.0, 0.01);
}

TEST(OrvoSkyDsoRender, WhatIsNotDrawn)
{
    TScene scene;
    scene.View.RaRad = 0.001;
    scene.View.DecRad = 0.0005;
    TOrvoDso far = Object(K::odkGalaxy, 2, 1, 0);
    far.Ra = 1.0; // outside the frame
    // One object for each reason to skip: two kinds that are not rendered, a galaxy without a
    // size, and one outside the frame.
    const TOrvoDsos dsos = {Object(K::odkOpenCluster, 5, 5, 0), Object(K::odkOther, 5, 5, 0),
                            Object(K::odkGalaxy, 0, 0, 0), far};
    int32_t drawn = -1;
    EXPECT_EQ(Sum(scene.Draw(dsos, &drawn)), 0.0);
    EXPECT_EQ(drawn, 0);
    TSingleArray small(10, 0.0f); // an image of the wrong size is left alone
    EXPECT_EQ(RenderDsos(scene.View, scene.Render, {Object(K::odkGalaxy, 2, 1, 0)}, small), 0);

    // Magnitudes from the surface brightness when the catalogue has none.
    TOrvoDso g = Object(K::odkGalaxy, 1, 1, 0);
    g.Mag = NAN;
    // With neither magnitude nor surface brightness, 22.5 per square arcsecond is assumed. A disc
    // 1 arcminute wide covers 2827 square arcseconds, which gives about 22.5 - 8.63 = 13.87.
    EXPECT_NEAR(DsoMagnitude(g), 22.5 - 2.5 * std::log10(std::numbers::pi / 4 * 3600), 1e-12);
    g.SurfBr = 20;
    g.Major = 0;
    g.Minor = 0;
    // Axes of zero are raised to 0.05 arcminutes, which keeps the logarithm finite: the area is
    // 7.07 square arcseconds and the magnitude about 20 - 2.12 = 17.88.
    EXPECT_NEAR(DsoMagnitude(g), 20 - 2.5 * std::log10(std::numbers::pi / 4 * 0.05 * 0.05 * 3600), 1e-12);
}

TEST(OrvoSkyDsoRender, NebulaTexturesFollowTheirNames)
{
    // The two objects differ in nothing but the last digit of the name, so any difference in
    // texture comes from the name.
    const TOrvoDso a = Object(K::odkNebula, 5, 5, 0, "NGC7000"), b = Object(K::odkNebula, 5, 5, 0, "NGC7001");
    double differ = 0, mean = 0;
    // Samples are counted because the steps of 0.1 gather rounding errors, which leaves it open
    // whether the end point 1 is visited.
    int32_t n = 0;
    for (double u = -1; u <= 1; u += 0.1)
        for (double v = -1; v <= 1; v += 0.1, ++n)
        {
            const double ta = NebulaTexture(a, u, v);
            // A second call with the same arguments must give exactly the same value, so the
            // texture may not depend on earlier calls.
            EXPECT_EQ(ta, NebulaTexture(a, u, v));
            EXPECT_GE(ta, 0.3);
            EXPECT_LE(ta, 3.1);
            differ += std::abs(ta - NebulaTexture(b, u, v));
            mean += ta;
        }
    EXPECT_GT(differ / n, 0.05);
    EXPECT_GT(mean / n, 0.35); // the noise is not stuck at its floor
    TScene scene;
    scene.View.RaRad = 0.001;
    scene.View.DecRad = 0.0005;
    const auto first = scene.Draw({a}), second = scene.Draw({a});
    EXPECT_EQ(first, second);
    EXPECT_NE(first, scene.Draw({b}));
}

TEST(OrvoSkyDsoRender, CoarseGridFollowsTheFineOne)
{
    TScene scene;
    scene.View.RaRad = 0.001;
    scene.View.DecRad = 0.0005;
    for (const auto& o : {Object(K::odkGalaxy, 10, 6, 40, "Big"), Object(K::odkNebula, 9, 7, 10, "BigNeb")})
    {
        scene.Render.FastDeepSky = false;
        const auto fine = scene.Draw({o});
        scene.Render.FastDeepSky = true;
        const auto coarse = scene.Draw({o});
        // Guards the test itself: if the objects were too small for the coarse grid, both images
        // would be equal and the comparisons below would prove nothing.
        EXPECT_NE(fine, coarse) << o.Name;
        EXPECT_NEAR(Sum(coarse) / Sum(fine), 1.0, 0.02) << o.Name;
        double diff = 0;
        for (size_t i = 0; i < fine.size(); ++i)
            diff += std::abs(double(fine[i]) - coarse[i]);
        // Total flux alone would hide light moved from one place to another; the summed pixel
        // differences, as a share of the flux, show it.
        EXPECT_LT(diff / Sum(fine), 0.03) << o.Name;
    }
}

TEST(OrvoSkyDsoRender, IntegralCacheStartsOverAtItsCap)
{
    const TOrvoDso o = Object(K::odkGalaxy, 1, 1, 0, "Cache probe");
    // The name is part of the key, so objects of equal size and kind but different names do not
    // share an integral.
    EXPECT_EQ(DsoCacheKey(o), "Cache probe|0|0|1|1|0");
    StoreDsoIntegral("first", 1.5);
    double v = 0;
    ASSERT_TRUE(CachedDsoIntegral("first", v));
    EXPECT_EQ(v, 1.5);
    StoreDsoIntegral("first", 2.5); // present: kept
    CachedDsoIntegral("first", v);
    EXPECT_EQ(v, 1.5);
    // The loop starts at the current count because the cache is shared by the whole process and
    // earlier drawing tests may have left entries in it. Each new key adds one, so it ends exactly
    // at the cap.
    for (int32_t i = DsoCacheCount(); i < MaxDsoCacheKeys; ++i)
        StoreDsoIntegral("k" + std::to_string(i), i);
    EXPECT_EQ(DsoCacheCount(), MaxDsoCacheKeys);
    // A full cache still serves its old entries; nothing is dropped until a further key arrives.
    EXPECT_TRUE(CachedDsoIntegral("first", v));
    StoreDsoIntegral("one more", 7);
    // The key beyond the cap clears the whole cache and is then stored, so it is the only entry
    // left and "first" is gone.
    EXPECT_EQ(DsoCacheCount(), 1);
    EXPECT_FALSE(CachedDsoIntegral("first", v));
    ASSERT_TRUE(CachedDsoIntegral("one more", v));
    EXPECT_EQ(v, 7);
}

} // namespace
