// The window's GoTo targets: coordinates in their written forms, bodies by name, and texts that
// name nothing.

#include "skysim/SkySimTarget.h"

#include "skysim/uObjectCatalog.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace skysim;

// Every lookup here uses this one fixed date, so the results do not depend on the day the test
// runs.
constexpr double Jd = 2461000.5; // 2025-09-12

TEST(SkySimTarget, CoordinatesInTheirForms)
{
    // The minus stands before the whole sum, so minutes and seconds count southwards too: -(5 +
    // 0.38333 + 0.00778) = -5.39111 degrees. The right ascension is 5.58806 h, which is 83.8208
    // degrees.
    const double orionRa = 5 + 35.0 / 60 + 17.0 / 3600, orionDec = -(5 + 23.0 / 60 + 28.0 / 3600);
    struct TCase
    {
        const char* Text;
        double Ra, Dec;
    };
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
    // The decimal text is rounded, so the two forms differ by about 0.0008 degrees in RA and
    // 0.0011 in Dec; the tolerance of 0.01 covers this.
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
    EXPECT_TRUE(jupiter.RaHours >= 0 && jupiter.RaHours < 24);
    EXPECT_TRUE(ResolveTarget("moon", Jd, 50, 15).Found);
    // Each text breaks one rule: "24 10" is read as hours and 24 is past the range, "5 91" passes
    // the pole, "5" lacks a declination, and 1e999 overflows a double. The message cuts the text
    // to 40 characters because one of them has 10000.
    for (const std::string& text :
         {std::string(), std::string("garbage"), std::string(10000, '7'), std::string("nan nan"), std::string("24 10"),
          std::string("5 91"), std::string("5"), std::string("1e999 5"), std::string("-5 10")})
        EXPECT_FALSE(ResolveTarget(text, Jd, 50, 15).Found) << text.substr(0, 40);
    // A planet's place depends on the date, so a date that is not a number must give no target.
    EXPECT_FALSE(ResolveTarget("Jupiter", std::nan(""), 50, 15).Found);
}

} // namespace
