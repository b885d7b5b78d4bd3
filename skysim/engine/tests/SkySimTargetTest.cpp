// The window's GoTo targets: coordinates in their written forms, bodies by name, and texts that
// name nothing.

#include "skysim/engine/SkySimTarget.h"

#include "skysim/engine/uObjectCatalog.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace skysim;

constexpr double Jd = 2461000.5; // 2025-09-12

TEST(SkySimTarget, CoordinatesInTheirForms)
{
    // The minus stands outside the whole sum, so minutes and seconds also push the declination
    // south: -(5 + 0.3833 + 0.0078) is about -5.3911.
    const double orionRa = 5 + 35.0 / 60 + 17.0 / 3600, orionDec = -(5 + 23.0 / 60 + 28.0 / 3600);
    struct TCase
    {
        const char* Text;
        double Ra, Dec;
    };
    // A fraction in the first number makes it degrees even when it is small: "5.5 10" is 5.5 / 15
    // = 0.3667 hours, while "5 10" is 5 hours.
    const TCase cases[] = {
        {"05 35 17 -05 23 28", orionRa, orionDec},
        {"  05 35 17, -05 23 28 ", orionRa, orionDec},
        {"83.82 -5.39", 83.82 / 15, -5.39},
        {"05:35:17 -05:23:28", orionRa, orionDec},
        {"05h35m17s -05 23 28", orionRa, orionDec},
        {"5.5 10", 5.5 / 15, 10},     // a point: degrees
        {"5 10", 5, 10},              // a plain number up to 24: hours
        {"200 -30", 200.0 / 15, -30}, // above 24: degrees
    };
    for (const TCase& c : cases)
    {
        const TResolvedTarget t = ResolveTarget(c.Text, Jd, 50, 15);
        ASSERT_TRUE(t.Found) << c.Text;
        EXPECT_NEAR(t.RaHours, c.Ra, 1e-4) << c.Text;
        EXPECT_NEAR(t.DecDeg, c.Dec, 1e-4) << c.Text;
        EXPECT_FALSE(t.Label.empty());
    }
    // Two decimals round the point, 83.82 against 83.8208 and -5.39 against -5.3911, so the two
    // forms agree within 0.01 degree but not within the 1e-4 used above.
    const TResolvedTarget a = ResolveTarget("83.82 -5.39", Jd, 50, 15);
    const TResolvedTarget b = ResolveTarget("05 35 17 -05 23 28", Jd, 50, 15);
    EXPECT_NEAR(a.RaHours * 15, b.RaHours * 15, 0.01);
    EXPECT_NEAR(a.DecDeg, b.DecDeg, 0.01);
}

TEST(SkySimTarget, NamesAndTextsThatNameNothing)
{
    ResetObjectCatalogs();
    const TResolvedTarget jupiter = ResolveTarget("Jupiter", Jd, 50, 15);
    ASSERT_TRUE(jupiter.Found);
    EXPECT_EQ(jupiter.Label, "Jupiter");
    // The range is half open: a full turn has to come back as 0, not 24.
    EXPECT_TRUE(jupiter.RaHours >= 0 && jupiter.RaHours < 24);
    EXPECT_TRUE(ResolveTarget("moon", Jd, 50, 15).Found);
    // The texts sit on the limits: "24 10" counts as hours and 24 is already out of range, "5 91"
    // lies beyond the pole, "5" has no declination, and 1e999 overflows a double.
    for (const std::string& text :
         {std::string(), std::string("garbage"), std::string(10000, '7'), std::string("nan nan"), std::string("24 10"),
          std::string("5 91"), std::string("5"), std::string("1e999 5"), std::string("-5 10")})
        EXPECT_FALSE(ResolveTarget(text, Jd, 50, 15).Found) << text.substr(0, 40);
    // The same name resolves above with a real date, so only the NaN date can make this fail.
    EXPECT_FALSE(ResolveTarget("Jupiter", std::nan(""), 50, 15).Found);
}

// Names of the deep-sky list (an OpenNGC table) by name or second name, and of the object
// catalogue (a solver's deep_sky.csv) when the settings name one.
TEST(SkySimTarget, NamesOfTheCatalogues)
{
    namespace ot = orvo::testing;
    ot::TTempDir temp;
    ot::TScopedEnv config{"ORVO_CONFIG_DIR", (temp / "config").c_str()};
    ResetObjectCatalogs();
    const std::string ngc = temp / "NGC.csv";
    // The expected 0.712319 hours is 42 / 60 + 44.35 / 3600. The M column 031 gives the second
    // name M31; NGC7000 leaves it empty and is labelled by its name alone.
    ot::WriteTextFile(ngc, "Name;Type;RA;Dec;MajAx;MinAx;PosAng;B-Mag;V-Mag;M\n"
                           "NGC0224;G;00:42:44.35;+41:16:08.6;177.83;69.66;35;4.29;3.44;031\n"
                           "NGC7000;HII;20:59:17.1;+44:31:44;120;100;0;;4.0;\n");
    const std::string deepSky = temp / "deep_sky.csv";
    // Two lines precede the data. The expected values fix the units: 432000 / 36000 = 12 hours, so
    // tenths of a second of time, and -1800 / 3600 = -0.5 degree, so arcseconds.
    ot::WriteTextFile(deepSky, "header\nsecond\n432000,-1800,NGC6205,200\n");
    struct TCase
    {
        const char* Path;
        const char* Text;
        const char* Label;
        double Ra, Dec;
    };
    const TCase cases[] = {
        {ngc.c_str(), "NGC 224", "NGC0224 / M31", 0.712319, 41.26906},
        {ngc.c_str(), "m 31", "NGC0224 / M31", 0.712319, 41.26906},
        {ngc.c_str(), "ngc7000", "NGC7000", 20.98808, 44.52889},
        {deepSky.c_str(), "NGC 6205", "NGC6205", 12, -0.5},
    };
    for (const TCase& c : cases)
    {
        SetObjectCatalogPath(c.Path);
        const TResolvedTarget t = ResolveTarget(c.Text, Jd, 50, 15);
        ASSERT_TRUE(t.Found) << c.Text;
        EXPECT_NE(t.Label.find(c.Label), std::string::npos) << c.Text << ": " << t.Label;
        EXPECT_NEAR(t.RaHours, c.Ra, 1e-4) << c.Text;
        EXPECT_NEAR(t.DecDeg, c.Dec, 1e-4) << c.Text;
    }
    // The last row left the other table selected.
    SetObjectCatalogPath(ngc);
    EXPECT_FALSE(ResolveTarget("NGC 9999", Jd, 50, 15).Found);
    ResetObjectCatalogs();
}

} // namespace
