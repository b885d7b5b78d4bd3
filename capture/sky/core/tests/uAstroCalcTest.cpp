// Positional astronomy against ERFA and astropy (data/astro_oracle.tsv, written by
// astro_oracle.py), then the text forms and parsers as tables.

#include "capture/sky/core/uAstroCalc.h"

#include "capture/sky/core/tests/OracleTable.h"
#include "testing/CommaLocale.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace capture;
using capture::test::OracleRows;

// One arcsecond in degrees, the unit Apart returns, so limits read as a number of arcseconds times
// kArcsec.
constexpr double kArcsec = 1.0 / 3600.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Angle between two directions given in hours and degrees, in degrees (robust at the poles).
double Apart(double ra1, double dec1, double ra2, double dec2)
{
    // Hours times 15 are degrees. Both directions become points on the unit sphere, and x, y and z
    // below are the components of the chord between them.
    const double a1 = ra1 * 15 * kDegToRad, d1 = dec1 * kDegToRad, a2 = ra2 * 15 * kDegToRad, d2 = dec2 * kDegToRad;
    const double x = std::cos(d1) * std::cos(a1) - std::cos(d2) * std::cos(a2);
    const double y = std::cos(d1) * std::sin(a1) - std::cos(d2) * std::sin(a2);
    const double z = std::sin(d1) - std::sin(d2);
    // A chord of length c spans 2 asin(c / 2). The arc cosine of a dot product could not serve
    // here: 0.001 arcsec is about 5e-9 rad, whose cosine differs from 1 by about 1e-17, less than
    // a double can hold. The min keeps rounding on opposite directions from pushing the argument
    // above 1, which would give NaN.
    return 2 * std::asin(std::min(1.0, std::sqrt(x * x + y * y + z * z) / 2)) * kRadToDeg;
}

TEST(AstroCalc, SiderealTimeMatchesErfaGmst82)
{
    // UTC taken as UT1, 1950-2100, five longitudes.
    for (const auto& r : OracleRows("astro_oracle.tsv", "lst"))
    {
        double d = LocalSiderealTime(r.v[0], r.v[1]) - r.v[2];
        // Brings the difference to the nearest turn, so 23.99999999 h against 0.00000001 h counts
        // as -2e-8 h and not as almost a day.
        d -= 24 * std::round(d / 24);
        EXPECT_NEAR(d, 0.0, 1e-7) << "t=" << r.v[0] << " lon=" << r.v[1];
    }
    // At J2000 the terms in days and centuries vanish and only the constant remains: 280.46061837
    // / 15 = 18.697374558 h.
    EXPECT_NEAR(LocalSiderealTime(36526.5, 0.0), 18.697374558, 1e-9); // 2000-01-01 12:00 UTC
    // A tolerance of 0 is right here, because 36526.5 + 2415018.5 = 2451545.0 has no rounding in a
    // double.
    EXPECT_NEAR(JulianDateFromDateTime(36526.5), kJ2000, 0);
    EXPECT_EQ(HourAngle(23.0, 1.0), 2.0);
    // Exactly half a turn comes out as -12 and not +12: the range of HourAngle is [-12, 12).
    EXPECT_EQ(HourAngle(1.0, 13.0), -12.0);
    EXPECT_EQ(NormHours(-1.0), 23.0);
    EXPECT_EQ(NormDegrees(-30.0), 330.0);
    EXPECT_EQ(NormDegrees(720.0), 0.0);
    EXPECT_EQ(NormDegrees(-1e-17), 0.0); // not 360: the range is [0, 360)
    EXPECT_EQ(NormHours(-1e-17), 0.0);
    // The clock is UTC whatever the time zone.
    const double unixNow = double(std::time(nullptr));
    // std::time drops the fraction of the second and NowUtc reads the clock a little later, so the
    // two may differ by more than a second without an error.
    EXPECT_NEAR(NowUtc(), platform::UnixToDateTime(unixNow), 2.0 / 86400);
}

TEST(AstroCalc, PrecessionMatchesIau1976WithinAMilliArcsecond)
{
    for (const auto& r : OracleRows("astro_oracle.tsv", "precess"))
    {
        // Precess overwrites its first two arguments, so it works on copies and the row stays
        // intact for the failure message.
        double ra = r.v[0], dec = r.v[1];
        Precess(ra, dec, r.v[2], r.v[3]);
        EXPECT_LT(Apart(ra, dec, r.v[4], r.v[5]), 0.001 * kArcsec) << r.v[0] << " " << r.v[1] << " " << r.v[3];
    }
}

TEST(AstroCalc, PrecessionRoundTripAndTinySteps)
{
    // 25 Julian years of 365.25 days, as Precess takes Julian dates and not years.
    const double later = kJ2000 + 25 * 365.25;
    for (const double dec : {-89.9, -30.0, 0.0, 45.0, 89.99})
        for (const double ra0 : {0.0, 5.5881, 13.2, 23.999})
        {
            double ra = ra0, d = dec;
            Precess(ra, d, kJ2000, later);
            // Without this check a Precess that did nothing would pass the round trip. 25 years at
            // about 50 arcsec are some 0.35 deg, but directions near the celestial pole move only
            // about 0.14 deg, hence the low limit.
            EXPECT_GT(Apart(ra, d, ra0, dec), 0.1) << "moved";
            Precess(ra, d, later, kJ2000);
            EXPECT_LT(Apart(ra, d, ra0, dec), 0.001 * kArcsec) << ra0 << " " << dec;
        }
    double ra = 5.5, dec = 20.0;
    // 0.005 day is below the 0.01 day threshold, so Precess returns before any arithmetic and the
    // values must be bit for bit the same.
    Precess(ra, dec, kJ2000, kJ2000 + 0.005);
    EXPECT_EQ(ra, 5.5);
    EXPECT_EQ(dec, 20.0);
    // The wrappers move by about 50" a year from J2000 to now and back.
    double ra2 = 5.5, dec2 = 20.0;
    PrecessJ2000ToNow(ra2, dec2);
    // 0.2 deg are 720 arcsec, a little over 14 years of precession, so this holds only with a
    // system clock set well past J2000.
    EXPECT_GT(Apart(ra2, dec2, 5.5, 20.0), 0.2);
    PrecessNowToJ2000(ra2, dec2);
    // Each wrapper reads the clock itself, so the two dates differ slightly. At 50 arcsec a year a
    // second between them shifts the result by less than 0.00001 arcsec.
    EXPECT_LT(Apart(ra2, dec2, 5.5, 20.0), 0.01 * kArcsec);
}

TEST(AstroCalc, HorizontalCoordinatesMatchErfa)
{
    // A row holds RA, Dec, sidereal time and latitude, then the expected altitude and azimuth.
    // Azimuths are divided by 15 for Apart, which takes its first angle in hours.
    for (const auto& r : OracleRows("astro_oracle.tsv", "e2h"))
    {
        double alt = 0, az = 0;
        const double ret = EquatorialToHorizontal(alt, az, r.v[0], r.v[1], r.v[2], r.v[3]);
        EXPECT_EQ(ret, az);
        EXPECT_GE(az, 0.0);
        EXPECT_LT(az, 360.0);
        // (alt, az) compared as directions: at the zenith the azimuth means nothing.
        EXPECT_LT(Apart(az / 15, alt, r.v[5] / 15, r.v[4]), 0.01 * kArcsec)
            << "ra=" << r.v[0] << " dec=" << r.v[1] << " lat=" << r.v[3];
    }
    // The inverse direction: altitude, azimuth, sidereal time and latitude, then the expected RA
    // and Dec.
    for (const auto& r : OracleRows("astro_oracle.tsv", "h2e"))
    {
        double ra = 0, dec = 0;
        const double ret = HorizontalToEquatorial(ra, dec, r.v[0], r.v[1], r.v[2], r.v[3]);
        EXPECT_EQ(ret, ra);
        EXPECT_LT(Apart(ra, dec, r.v[4], r.v[5]), 0.01 * kArcsec)
            << "alt=" << r.v[0] << " az=" << r.v[1] << " lat=" << r.v[3];
    }
}

TEST(AstroCalc, SeparationAndSunMatchAstropy)
{
    for (const auto& r : OracleRows("astro_oracle.tsv", "sep"))
        EXPECT_NEAR(AngularSeparationDeg(r.v[0], r.v[1], r.v[2], r.v[3]), r.v[4], 1e-6) << r.v[0] << " " << r.v[2];
    // The low-precision formula is good to about 0.01 deg; astropy's Sun is taken in the mean
    // equator and equinox of the date.
    for (const auto& r : OracleRows("astro_oracle.tsv", "sun"))
    {
        double ra = 0, dec = 0;
        // EXPECT_EQ takes its arguments by reference, so dec is compared with the value it has
        // after the call has filled it.
        EXPECT_EQ(SunPosition(ra, dec, r.v[0]), dec);
        EXPECT_LT(Apart(ra, dec, r.v[1], r.v[2]), 0.01) << "t=" << r.v[0];
    }
    // The Sun at local noon of the June solstice at 48 deg north stands 90 - 48 + 23.44 high.
    const double solstice = 45097.5 - 9.0 / 24 / 15; // 2023-06-21 12:00 UTC, longitude 9 deg east
    // 9 deg east are 0.6 h, so local mean noon falls at 11:24 UTC. The altitude is near its
    // maximum then, and the few minutes between mean and true noon hardly change it.
    EXPECT_NEAR(SunAltitude(solstice, 48.0, 9.0), 65.44, 0.05);
}

TEST(AstroCalc, FieldRotationRate)
{
    // 0.25068445 x cos 50 / cos 45 = 0.22788 degrees per minute.
    EXPECT_NEAR(FieldRotationRate(45, 0, 50), 0.22788, 5e-6);
    EXPECT_TRUE(std::isnan(FieldRotationRate(89.6, 0, 50)));
    EXPECT_TRUE(std::isnan(FieldRotationRate(-89.6, 0, 50)));
    // The limit itself still gives a number; only altitudes beyond it, up or down, give NaN.
    EXPECT_FALSE(std::isnan(FieldRotationRate(89.5, 0, 50)));
    for (const double bad : {kNaN, kInf, -kInf})
    {
        EXPECT_TRUE(std::isnan(FieldRotationRate(bad, 0, 50)));
        EXPECT_TRUE(std::isnan(FieldRotationRate(45, bad, 50)));
        EXPECT_TRUE(std::isnan(FieldRotationRate(45, 0, bad)));
    }
}

// One value feeds all five texts: it is read as hours for the two RA forms and as degrees for the
// others. That is why -1.0 expects 23h beside −01°.
struct TTextCase
{
    double value;
    const char* ra;
    const char* raPlain;
    const char* dec;
    const char* decPlain;
    const char* degMin;
};

// Seconds rounded half to even into the next minute, hour and day; U+2212, U+00B0, U+2032, U+2033.
const TTextCase kTexts[] = {
    {23.99999, "00h 00m 00.0s", "00 00 00.0", "+24° 00′ 00″", "+24 00 00", "24° 00′"},
    {-1.0, "23h 00m 00.0s", "23 00 00.0", "−01° 00′ 00″", "-01 00 00", "1° 00′"},
    {-0.5, "23h 30m 00.0s", "23 30 00.0", "−00° 30′ 00″", "-00 30 00", "0° 30′"},
    {89.99999, "18h 00m 00.0s", "18 00 00.0", "+90° 00′ 00″", "+90 00 00", "90° 00′"},
    {0.0, "00h 00m 00.0s", "00 00 00.0", "+00° 00′ 00″", "+00 00 00", "0° 00′"},
    {10.9999, "10h 59m 59.6s", "10 59 59.6", "+11° 00′ 00″", "+11 00 00", "11° 00′"},
    {10.99, "10h 59m 24.0s", "10 59 24.0", "+10° 59′ 24″", "+10 59 24", "10° 59′"},
    {10.0 + 59.0 / 60 + 45.0 / 3600, "10h 59m 45.0s", "10 59 45.0", "+10° 59′ 45″", "+10 59 45", "10° 59′"},
    {5.588138888888889, "05h 35m 17.3s", "05 35 17.3", "+05° 35′ 17″", "+05 35 17", "5° 35′"},
    // 0.25 s and 0.75 s of arc: ties go to the even neighbour.
    {0.5 / 3600, "00h 00m 00.5s", "00 00 00.5", "+00° 00′ 00″", "+00 00 00", "0° 00′"},
    {1.5 / 3600, "00h 00m 01.5s", "00 00 01.5", "+00° 00′ 02″", "+00 00 02", "0° 00′"},
    {2.5 / 3600, "00h 00m 02.5s", "00 00 02.5", "+00° 00′ 02″", "+00 00 02", "0° 00′"},
    {-41.26916666666667, "06h 43m 51.0s", "06 43 51.0", "−41° 16′ 09″", "-41 16 09", "41° 16′"},
    {25.5, "01h 30m 00.0s", "01 30 00.0", "+25° 30′ 00″", "+25 30 00", "25° 30′"},
};

// Kept apart from the tests so that the same table runs under the default locale and again under a
// comma locale.
void ExpectTexts()
{
    for (const auto& c : kTexts)
    {
        EXPECT_EQ(FormatRA(c.value), c.ra) << c.value;
        EXPECT_EQ(FormatRAPlain(c.value), c.raPlain) << c.value;
        EXPECT_EQ(FormatDec(c.value), c.dec) << c.value;
        EXPECT_EQ(FormatDecPlain(c.value), c.decPlain) << c.value;
        EXPECT_EQ(FormatDegMin(c.value), c.degMin) << c.value;
    }
    for (const double bad : {kNaN, kInf, -kInf})
    {
        EXPECT_EQ(FormatRA(bad), "–");
        EXPECT_EQ(FormatDec(bad), "–");
        EXPECT_EQ(FormatDegMin(bad), "–");
        // The plain forms answer with an empty text, not the dash of the display forms.
        EXPECT_EQ(FormatRAPlain(bad), "");
        EXPECT_EQ(FormatDecPlain(bad), "");
    }
    // Far beyond a turn the texts are nonsense but bounded.
    EXPECT_FALSE(FormatDec(1e300).empty());
    // 1e300 x 3600 is still finite, so this reaches the saturating branch of SplitSexagesimal and
    // not the one for NaN.
    EXPECT_FALSE(FormatDegMin(-1e300).empty());
}

// The value is compared only when ok is true; for a refused text the output must be 0, whatever
// stands here.
struct TParseCase
{
    const char* text;
    bool ok;
    double value;
};

// The position of a number, not the mark after it, decides its unit. The first may be of any size,
// as in 400, while minutes and seconds must stay below 60. A comma counts as decimal point: 41 +
// 16.5 / 60 = 41.275.
const TParseCase kParses[] = {
    {"5h35m17.3s", true, 5.588138888888889},
    {"05 35 17.3", true, 5.588138888888889},
    {"5:35:17.3", true, 5.588138888888889},
    {" \t5.588\r\n", true, 5.588},
    {"+41° 16′ 09″", true, 41.26916666666667},
    {"-41d16m9s", true, -41.26916666666667},
    {"41 16,5", true, 41.275},
    {"−5:23", true, -5.383333333333333},
    {"12'30\"", true, 12.5},
    {"400", true, 400.0},
    {"23 59 59.9", true, 23.999972222222222},
    {"12:60", false, 0},
    {"12:59:60", false, 0},
    {"1 2 3 4", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"−", false, 0},
    {"12..5", false, 0},
    {"12-30", false, 0},
    {"12+30", false, 0},
    {"1e308", false, 0},
    {"12x", false, 0},
    {"--5", false, 0},
    {"12;30", false, 0},
};

void ExpectParses()
{
    for (const auto& c : kParses)
    {
        // Starts at a value that no refused text may leave behind, so the check for 0 proves that
        // the parser wrote it.
        double v = -1;
        EXPECT_EQ(ParseSexagesimal(c.text, v), c.ok) << c.text;
        if (c.ok)
            EXPECT_NEAR(v, c.value, 1e-12) << c.text;
        else
            EXPECT_EQ(v, 0.0) << c.text;
    }
    // Ten thousand nines exceed the range of a double and must be refused, while the same digits
    // after "0." are a valid number that rounds to 1.
    const std::string huge(10000, '9');
    double v = 0;
    EXPECT_FALSE(ParseSexagesimal(huge, v));
    EXPECT_TRUE(ParseSexagesimal("0." + huge, v));
    EXPECT_NEAR(v, 1.0, 1e-12);
}

TEST(AstroCalc, TextFormsAndParsers)
{
    ExpectTexts();
    ExpectParses();
    // RA is half open, so 24 is refused, while Dec includes both 90 and -90. "-0:30" is -0.5 and
    // therefore no RA, although its first number is zero.
    struct Range
    {
        const char* text;
        bool ra;
        bool dec;
    } const ranges[] = {{"24", false, true}, {"23 59 59.9", true, true}, {"-90", false, true}, {"90.1", false, false},
                        {"0", true, true},   {"-0:30", false, true},     {"90", false, true},  {"abc", false, false}};
    for (const auto& r : ranges)
    {
        double v = 0;
        EXPECT_EQ(ParseRA(r.text, v), r.ra) << r.text;
        EXPECT_EQ(ParseDec(r.text, v), r.dec) << r.text;
    }
}

TEST(AstroCalc, TextsIgnoreACommaLocale)
{
    orvo::testing::TCommaLocale locale;
    // ASSERT ends the test here, since without the comma locale the tables would only repeat the
    // previous test.
    ASSERT_TRUE(locale.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    ExpectTexts();
    ExpectParses();
}

TEST(AstroCalc, SplitSexagesimal)
{
    int32_t w = -1, m = -1;
    double s = -1;
    // The sign is dropped: 12.5125 is 12 whole, 0.5125 x 60 = 30.75 minutes, and 0.75 x 60 = 45
    // seconds.
    SplitSexagesimal(1, w, m, s, -12.5125);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(m, 30);
    EXPECT_NEAR(s, 45.0, 1e-9);
    // The outputs still hold 12 and 30 from the call above, so this also shows that they are
    // reset.
    SplitSexagesimal(0, w, m, s, kNaN);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(m, 0);
    EXPECT_TRUE(std::isnan(s));
}

TEST(AstroCalc, NonFiniteInputsGiveNaNNotCrashes)
{
    for (const double bad : {kNaN, kInf})
    {
        double alt = 0, az = 0, ra = 1, dec = 2;
        EquatorialToHorizontal(alt, az, bad, 10, 5, 48);
        // Either output being NaN is enough to tell the caller that the result is unusable.
        EXPECT_TRUE(std::isnan(alt) || std::isnan(az));
        HorizontalToEquatorial(ra, dec, bad, 10, 5, 48);
        EXPECT_TRUE(std::isnan(dec));
        EXPECT_TRUE(std::isnan(AngularSeparationDeg(bad, 0, 1, 0)));
        EXPECT_TRUE(std::isnan(LocalSiderealTime(bad, 0)));
        // The call to HorizontalToEquatorial has overwritten ra, so it gets a finite value again
        // and only dec is bad.
        ra = 1;
        dec = bad;
        // 3650 days are far above the threshold for doing nothing, so the full rotation runs on
        // the bad value.
        Precess(ra, dec, kJ2000, kJ2000 + 3650);
        EXPECT_TRUE(std::isnan(dec));
        EXPECT_TRUE(std::isnan(NormHours(bad)));
    }
}

} // namespace
