// Sky photometry against an independent numpy evaluation of the same formulas
// (data/photometry_oracle.tsv, written by photometry_oracle.py), and the published edge values.

#include "capture/sky/core/OrvoSkyPhot.h"

#include "capture/sky/core/tests/OracleTable.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace capture;
using capture::test::OracleRows;

// Evaluates the sky photometry functions and compares them with rows of an oracle table, then with
// fixed numbers for limits, flats, band names and the Sun and Moon. Cond and Phot turn consecutive
// table columns into the records the functions take, so the column order in the table and the
// offsets used here must agree. ExpectClose does the comparison for the oracle rows, and the other
// tests state their tolerance where they need one. The tests share no state and can run in any
// order.
constexpr double kRel = 1e-12;

void ExpectClose(double actual, double expected, const std::string& what)
{
    // The tolerance is absolute below 1 and relative above it: an expected 6397.1 may be off by
    // about 6.4e-9, an expected 0.01 by 1e-12.
    EXPECT_NEAR(actual, expected, kRel * std::max(1.0, std::fabs(expected))) << what;
}

TOrvoSkyCond Cond(const std::vector<double>& v, size_t at)
{
    // Reads seven consecutive columns starting at the given index, 0 in the "sky" rows and 5 in
    // the "skyrate" rows, where the instrument comes first. Transparency is not among them and
    // keeps the value of a new record.
    TOrvoSkyCond c;
    c.Sqm = v[at];
    c.Extinction = v[at + 1];
    c.TargetAlt = v[at + 2];
    c.SunAlt = v[at + 3];
    c.MoonAlt = v[at + 4];
    c.MoonDistance = v[at + 5];
    c.MoonPhase = v[at + 6];
    return c;
}

TOrvoSkyPhot Phot(const std::vector<double>& v)
{
    // Takes columns 0 to 4, so the "star" and "skyrate" rows must begin with the instrument; the
    // band is stored as the number of its enumerator.
    TOrvoSkyPhot p;
    p.ApertureMm = v[0];
    p.ObstructionPct = v[1];
    p.Transmission = v[2];
    p.Qe = v[3];
    p.Band = static_cast<TOrvoBand>(static_cast<int>(v[4]));
    return p;
}

TEST(SkyPhot, MatchesTheNumpyOracle)
{
    for (const auto& r : OracleRows("photometry_oracle.tsv", "airmass"))
    {
        ExpectClose(Airmass(r.v[0]), r.v[1], "airmass " + std::to_string(r.v[0]));
        ExpectClose(ScatterAirmass(r.v[0]), r.v[2], "scatter airmass " + std::to_string(r.v[0]));
    }
    for (const auto& r : OracleRows("photometry_oracle.tsv", "sky"))
        ExpectClose(SkyBrightness(Cond(r.v, 0), static_cast<TOrvoBand>(int(r.v[7]))), r.v[8],
                    "sky, sun " + std::to_string(r.v[3]) + " moon " + std::to_string(r.v[4]));
    for (const auto& r : OracleRows("photometry_oracle.tsv", "star"))
    {
        // A star row carries three conditions, in columns 5 to 7; the other fields of the record
        // stay as constructed.
        TOrvoSkyCond c;
        c.Extinction = r.v[5];
        c.TargetAlt = r.v[6];
        c.Transparency = r.v[7];
        ExpectClose(StarElectronRate(Phot(r.v), c, r.v[8], r.v[9]), r.v[10], "star mag " + std::to_string(r.v[8]));
    }
    for (const auto& r : OracleRows("photometry_oracle.tsv", "skyrate"))
    {
        const TOrvoSkyPhot p = Phot(r.v);
        // Columns 0 to 4 hold the instrument, 5 to 11 the conditions, 12 the scale and 13 the
        // expected rate.
        const double rate = SkyElectronRate(p, Cond(r.v, 5), r.v[12]);
        ExpectClose(rate, r.v[13], "sky rate scale " + std::to_string(r.v[12]));
        // The inverse recovers the sky brightness in the band.
        EXPECT_NEAR(SkyMagFromRate(p, rate, r.v[12]), SkyBrightness(Cond(r.v, 5), p.Band), 1e-9);
    }
    for (const auto& r : OracleRows("photometry_oracle.tsv", "seeing"))
        ExpectClose(SeeingAtAirmass(r.v[0], r.v[1], r.v[2]), r.v[3], "seeing");
    for (const auto& r : OracleRows("photometry_oracle.tsv", "tiptilt"))
        ExpectClose(TipTiltRms(r.v[0], r.v[1], r.v[2]), r.v[3], "tip-tilt");
    for (const auto& r : OracleRows("photometry_oracle.tsv", "moffat"))
        ExpectClose(MoffatAlpha(r.v[0], r.v[1]), r.v[2], "moffat");
    for (const auto& r : OracleRows("photometry_oracle.tsv", "flat"))
    {
        TOrvoSkyFlat f;
        f.Vignetting = r.v[0];
        f.DustCount = static_cast<int32_t>(r.v[1]);
        f.DustSize = r.v[2];
        f.DustDepth = r.v[3];
        f.DustSeed = static_cast<int32_t>(r.v[4]);
        // The frame size is passed as whole numbers, the position in the frame as floating point.
        ExpectClose(FlatFactor(f, int32_t(r.v[5]), int32_t(r.v[6]), r.v[7], r.v[8]), r.v[9],
                    "flat at " + std::to_string(r.v[7]) + "," + std::to_string(r.v[8]));
    }
}

TEST(SkyPhot, PublishedEdgeValues)
{
    EXPECT_NEAR(Airmass(90), 0.99971, 5e-6);
    EXPECT_NEAR(Airmass(30), 1.99429, 5e-6);
    // At the horizon and below it the airmass stays at exactly 40, so later formulas get a finite
    // number.
    EXPECT_EQ(Airmass(0), 40.0);
    EXPECT_EQ(Airmass(-10), 40.0);
    const TOrvoSkyCond dark = DefaultSkyCond();
    EXPECT_NEAR(SkyBrightness(dark, TOrvoBand::obL), 20.5, 5e-4);
    EXPECT_NEAR(SkyBrightness(dark, TOrvoBand::obR), 20.1, 5e-4);
    EXPECT_NEAR(SkyBrightness(dark, TOrvoBand::obB), 21.1, 5e-4);
    TOrvoSkyCond twilight = dark;
    twilight.SunAlt = -12;
    EXPECT_NEAR(SkyBrightness(twilight, TOrvoBand::obL), 16.958, 5e-4);
    // Below the end of twilight the Sun must add exactly nothing, hence the comparison without a
    // tolerance.
    twilight.SunAlt = -18.5;
    EXPECT_EQ(SkyBrightness(twilight, TOrvoBand::obL), SkyBrightness(dark, TOrvoBand::obL));
    TOrvoSkyCond moon = dark;
    // Phase 0 is the full Moon and 180 the new one; the Moon lifts the dark 20.5 to 18.242.
    moon.MoonPhase = 0;
    moon.MoonAlt = 45;
    moon.MoonDistance = 60;
    moon.TargetAlt = 60;
    EXPECT_NEAR(SkyBrightness(moon, TOrvoBand::obL), 18.242, 5e-4);
    const TOrvoSkyPhot phot = DefaultSkyPhot();
    EXPECT_NEAR(SkyElectronRate(phot, dark, 1.040292), 0.52514, 5e-6);
    EXPECT_NEAR(StarElectronRate(phot, dark, 10, 0.65), 6397.1, 0.05);
    EXPECT_NEAR(MoffatAlpha(3, 4.765), 3.79075, 5e-6);
    // Exponents just above 1 and below share a lower limit, so 0.2 gives the same width as 1.01.
    EXPECT_EQ(MoffatAlpha(3, 0.2), MoffatAlpha(3, 1.01));
    EXPECT_NEAR(TipTiltRms(2.5, 80, 550), 0.9868, 5e-5);
    // Equals 2.5 * 2^0.6 * (550 / 500)^-0.2.
    EXPECT_NEAR(SeeingAtAirmass(2.5, 2, 550), 3.7177, 5e-5);
    EXPECT_EQ(TipTiltRms(0, 80, 550), 0.0);
    EXPECT_EQ(TipTiltRms(2.5, -1, 550), 0.0);
    // Colour: a NaN colour counts as the solar 0.65.
    double r = 0, g = 0, b = 0;
    ColourFactorsRGB(std::nan(""), r, g, b);
    EXPECT_EQ(r, 1.0);
    EXPECT_EQ(b, 1.0);
    // A colour 1.0 redder than the solar one: red grows to 10^0.22, about 1.66, blue falls to
    // 10^-0.3, about 0.50, and green is the fixed reference.
    ColourFactorsRGB(1.65, r, g, b);
    EXPECT_NEAR(r, std::pow(10, -0.4 * -0.55), 1e-12);
    EXPECT_NEAR(b, std::pow(10, -0.4 * 0.75), 1e-12);
    EXPECT_EQ(g, 1.0);
}

TEST(SkyPhot, FlatCornersCentreAndSeed)
{
    TOrvoSkyFlat f = DefaultSkyFlat();
    f.Vignetting = 0.2;
    // The centre of 101 x 61 pixels is (50, 30); both tested corners lie equally far from it and
    // lose the full 20 percent.
    EXPECT_NEAR(FlatFactor(f, 101, 61, 0, 0), 0.8, 1e-12);
    EXPECT_NEAR(FlatFactor(f, 101, 61, 100, 60), 0.8, 1e-12);
    EXPECT_NEAR(FlatFactor(f, 101, 61, 50, 30), 1.0, 1e-12);
    TOrvoSkyFlat other = f;
    other.DustSeed = 12345;
    // Without dust the seed must have no influence, down to the last bit.
    for (int x = 0; x < 101; x += 7)
        EXPECT_EQ(FlatFactor(f, 101, 61, x, 13), FlatFactor(other, 101, 61, x, 13));
    // With dust the seed decides where the shadows fall, and none brightens a pixel.
    f.DustCount = 20;
    f.DustSize = 8;
    other.DustCount = 20;
    other.DustSize = 8;
    // Counts the pixels that differ between the two seeds; more than 100 of the 6171 are required,
    // so a seed that is ignored fails.
    int differ = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 101; ++x)
        {
            const double a = FlatFactor(f, 101, 61, x, y);
            EXPECT_LE(a, 1.0);
            differ += a != FlatFactor(other, 101, 61, x, y);
        }
    EXPECT_GT(differ, 100);
}

TEST(SkyPhot, BandsByName)
{
    // Case and outer blanks do not matter, and a filter width may follow the name, as in "Ha 7nm".
    // A first letter alone is not enough: "Rot" is not red and, like the empty name, falls back to
    // luminance.
    struct Case
    {
        const char* name;
        TOrvoBand band;
    } const cases[] = {{"  h-alpha ", TOrvoBand::obHa}, {"Luminance", TOrvoBand::obL}, {"red", TOrvoBand::obR},
                       {"OIII", TOrvoBand::obL},        {"", TOrvoBand::obL},          {"G", TOrvoBand::obG},
                       {"green", TOrvoBand::obG},       {"Blue", TOrvoBand::obB},      {"b", TOrvoBand::obB},
                       {"HA", TOrvoBand::obHa},         {"Ha 7nm", TOrvoBand::obHa},   {"v", TOrvoBand::obV},
                       {"R ", TOrvoBand::obR},          {"Rot", TOrvoBand::obL}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseBand(c.name), c.band) << "'" << c.name << "'";
    EXPECT_EQ(BandZeroPoint(TOrvoBand::obHa), 49000.0);
    EXPECT_EQ(std::string(BandNames[static_cast<size_t>(TOrvoBand::obHa)]), "Ha");
}

TEST(SkyPhot, SunMoonAndConditions)
{
    // 2024-04-08 18:18 UTC, the total solar eclipse: Moon and Sun less than 0.6 deg apart
    // (geocentric, low-precision Moon).
    const double jd = SkyJulianDate(45390.7625);
    double sra = 0, sdec = 0, mra = 0, mdec = 0;
    SunEquatorial(sra, sdec, jd);
    MoonEquatorial(mra, mdec, jd);
    // The positions are in radians, so the distance is converted before it is compared with
    // degrees.
    EXPECT_LT(ArcBetweenRad(sra, sdec, mra, mdec) * 180 / M_PI, 0.6);
    EXPECT_GE(sra, 0.0);
    EXPECT_LT(sra, 2 * M_PI);
    TOrvoSkyCond c;
    // Set to a wrong value first, to show that ComputeSkyCond resets it to 1.
    c.Transparency = 0.5;
    // The target is the Sun's own position, so the target and Sun altitudes must agree.
    ComputeSkyCond(c, jd, 25.0, -104.0, sra, sdec, 21.0, 0.15);
    EXPECT_EQ(c.Sqm, 21.0);
    EXPECT_EQ(c.Extinction, 0.15);
    EXPECT_EQ(c.Transparency, 1.0);
    EXPECT_NEAR(c.TargetAlt, c.SunAlt, 1e-9);
    EXPECT_GT(c.SunAlt, 60.0);     // near the zenith over northern Mexico
    EXPECT_GT(c.MoonPhase, 179.0); // new Moon
    EXPECT_LT(c.MoonDistance, 0.6);
    EXPECT_EQ(SkyNorm360(-30), 330.0);
    // Day 0 is midnight of 30 December 1899, so the eclipse above is Julian date 2460409.2625.
    EXPECT_EQ(SkyJulianDate(0), 2415018.5);
}

} // namespace
