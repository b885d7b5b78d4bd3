// The instrument check, the calibration of a pair, its description and the two warnings.

#include "roddier/shared/InstrumentCalibration.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// Checks that an instrument, a disc radius, a mask size and an obstruction become a calibration,
// and that the description and the two warnings follow from it. The first test walks a table of
// good and bad inputs, the second compares derived figures with hand-worked ones, and the third
// compares whole warning texts. They build on one 200 mm f/5 set-up and change one aspect of it at
// a time, so a failing row points at the rule it covers. Texts are compared character by
// character, so a changed word, unit or decimal place fails here.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 200 mm f/5, 3.76 um pixels, 550 nm, the defocus derived from the disc.
TRoddierInstrument Newton()
{
    // The trailing 0 is the defocus: zero is valid and means that it is worked out from the disc
    // radius instead of being specified.
    return {200, 1000, 3.76, 1, 550, 0};
}

TEST(InstrumentCalibration, ValidationAndCalibrationTable)
{
    struct TCase
    {
        const char* Name;
        TRoddierInstrument I;
        double Radius, Mask, Obstruction;
        const char* Error; // "" when both succeed
    };
    const TRoddierInstrument n = Newton();
    // Works on a copy of the good set-up, so a change made for one row can't leak into the next.
    auto with = [&](auto change)
    {
        TRoddierInstrument i = n;
        change(i);
        return i;
    };
    // NaN fails every ordered comparison, so its rows fail if a check is written as "reject when
    // <= 0" instead of "accept when > 0". The first row breaks two rules at once and fixes the
    // order: the aperture is reported before the focal length. The limits are exclusive: radius
    // 2.0 is refused and 2.0001 accepted, and obstruction 0.95 is refused while 0 is allowed.
    const TCase cases[] = {
        {"aperture and focal length 0", with([](auto& i) { i.ApertureMm = i.FocalLengthMm = 0; }), 50, 100, 0,
         "Aperture must be > 0."},
        {"aperture NaN", with([](auto& i) { i.ApertureMm = kNaN; }), 50, 100, 0, "Aperture must be > 0."},
        {"focal length negative", with([](auto& i) { i.FocalLengthMm = -1; }), 50, 100, 0, "Focal length must be > 0."},
        {"focal length infinite", with([](auto& i) { i.FocalLengthMm = kInf; }), 50, 100, 0,
         "Focal length must be > 0."},
        {"pixel 0", with([](auto& i) { i.PixelSizeUm = 0; }), 50, 100, 0, "Pixel size must be > 0."},
        {"binning 0", with([](auto& i) { i.Binning = 0; }), 50, 100, 0, "Binning must be > 0."},
        {"wavelength NaN", with([](auto& i) { i.WavelengthNm = kNaN; }), 50, 100, 0, "Wavelength must be > 0."},
        {"defocus -0.1", with([](auto& i) { i.DefocusMm = -0.1; }), 50, 100, 0, "Defocus must not be negative."},
        {"defocus NaN", with([](auto& i) { i.DefocusMm = kNaN; }), 50, 100, 0, "Defocus must not be negative."},
        {"disc radius 2", n, 2.0, 100, 0, "Disc radius must be > 2 px."},
        {"disc radius NaN", n, kNaN, 100, 0, "Disc radius must be > 2 px."},
        {"disc radius 2.0001", n, 2.0001, 100, 0, ""},
        {"mask 10", n, 50, 10, 0, "The pupil mask is too small."},
        {"obstruction 0.95", n, 50, 100, 0.95, "Obstruction must be from 0 to less than 0.95."},
        {"obstruction negative", n, 50, 100, -0.01, "Obstruction must be from 0 to less than 0.95."},
        {"obstruction NaN", n, 50, 100, kNaN, "Obstruction must be from 0 to less than 0.95."},
        {"obstruction 0", n, 50, 100, 0, ""},
    };
    for (const TCase& c : cases)
    {
        // Both outputs start with stale values, so the checks below prove that the call overwrites
        // the text and clears the calibration even when it fails.
        std::string error = "old";
        TRoddierCalibration cal;
        cal.FRatio = 99;
        const bool ok = BuildRoddierCalibration(c.I, 1, cal, error, c.Radius, c.Mask, c.Obstruction);
        EXPECT_EQ(ok, *c.Error == 0) << c.Name;
        EXPECT_EQ(error, c.Error) << c.Name;
        if (!ok)
        {
            EXPECT_EQ(cal.FRatio, 0) << c.Name << ": the calibration stays all-zero";
        }
        // Where only the instrument differs from the good set-up, its own check gives the same text.
        if (c.Radius == 50 && c.Mask == 100 && c.Obstruction == 0)
        {
            std::string own = "old";
            EXPECT_EQ(ValidateRoddierInstrument(c.I, own), ok) << c.Name;
            EXPECT_EQ(own, c.Error) << c.Name;
        }
    }
}

TEST(InstrumentCalibration, DerivedAndSpecifiedDefocusWithBothSigns)
{
    std::string error;
    TRoddierCalibration c, reversed;
    // Disc 2 * 50 px * 3.76 um = 376 um; times f/5 that is 1880 um, the 1.88 mm expected below.
    ASSERT_TRUE(BuildRoddierCalibration(Newton(), 1, c, error, 50, 120, 0.25));
    ASSERT_TRUE(BuildRoddierCalibration(Newton(), -1, reversed, error, 50, 120, 0.25));
    EXPECT_DOUBLE_EQ(c.FRatio, 5);
    EXPECT_DOUBLE_EQ(c.PixelUm, 3.76);
    EXPECT_DOUBLE_EQ(c.DiscDiameterPx, 100);
    EXPECT_FALSE(c.DefocusSpecified);
    EXPECT_NEAR(c.DefocusMm, 1.88, 1e-12);
    EXPECT_NEAR(c.DefocusNm, 1880000, 1e-6);
    EXPECT_NEAR(c.DefocusWaves, 1880000.0 / 550, 1e-9);
    // The scale is pixel² / (2 * defocus): 3760² / (2 * 1880000) = 3.76 nm. The sign argument
    // turns only its sign, 1 giving a negative scale and -1 a positive one.
    EXPECT_NEAR(c.MapScaleNm, -3.76, 1e-12);
    EXPECT_NEAR(reversed.MapScaleNm, 3.76, 1e-12);
    // Defocus in waves divided by 8 * F² = 8 * 25 = 200, so 3418.18 / 200 = 17.09, above the
    // warning limit of 15.
    EXPECT_NEAR(DefocusWarningRatio(c), 1880000.0 / 550 / 200, 1e-9); // 17.09 waves
    EXPECT_EQ(SmallDefocusWarningText(c), "");
    EXPECT_EQ(RoddierCalibrationText(c), "f/5.000; pixel 3.760 um; disc 100.00 px; obstruction 25.0%; mask 120 px; "
                                         "defocus +/-1.88000 mm (derived from disc, 3418.18 lambda); scale -3.76 nm");

    TRoddierInstrument specified = Newton();
    specified.DefocusMm = 1.0;
    // Binning multiplies the pixel: 2 * 3.76 = 7.52 um. The disc radius still counts binned
    // pixels, so the diameter stays 100 px.
    specified.Binning = 2;
    // A sign argument of 0 gives the same negative scale as 1.
    ASSERT_TRUE(BuildRoddierCalibration(specified, 0, c, error, 50, 120, 0));
    EXPECT_TRUE(c.DefocusSpecified);
    EXPECT_DOUBLE_EQ(c.DefocusMm, 1.0);
    EXPECT_NEAR(c.MapScaleNm, -(7520.0 * 7520.0) / 2e6, 1e-12);
    EXPECT_EQ(RoddierCalibrationText(c), "f/5.000; pixel 7.520 um; disc 100.00 px; obstruction 0.0%; mask 120 px; "
                                         "defocus +/-1.00000 mm (specified, 1818.18 lambda); scale -28.2752 nm");
    // A default calibration has no usable ratio; the result is NaN, and the warning must stay
    // silent rather than print it.
    EXPECT_TRUE(std::isnan(DefocusWarningRatio(TRoddierCalibration{})));
    EXPECT_EQ(SmallDefocusWarningText(TRoddierCalibration{}), "");
}

TEST(InstrumentCalibration, Warnings)
{
    std::string error;
    TRoddierCalibration c;
    // Radius 40 gives 80 * 3.76 * 5 = 1504 um of defocus, 2734.5 waves, and 2734.5 / 200 = 13.67,
    // just under the limit. The 7.6 px in the text is 19 % of this 40 px radius.
    ASSERT_TRUE(BuildRoddierCalibration(Newton(), 1, c, error, 40, 100, 0));
    EXPECT_NEAR(DefocusWarningRatio(c), 13.6727, 1e-4);
    EXPECT_EQ(SmallDefocusWarningText(c),
              "small defocus W020 = 13.7 waves (< 15): diffraction blurs the disc by about 19 % of the pupil radius "
              "(7.6 px) - SOR and DM started from SOR attenuate the aberrations (zones, turned edge and, with a "
              "central obstruction, spherical aberration); use a larger defocus or the multi-plane kernel");

    // Starts with the bracket that each row's text leaves open.
    const std::string tail =
        "): local curvature of the wavefront (narrow zones, corrector ripples, rough surface) exceeds the defocus "
        "and focuses the light - SOR and DM attenuate or distort the result (spherical aberration, astigmatism, "
        "trefoil), the multi-plane kernel may attribute the structure to low-order modes; use a larger defocus";
    struct TCase
    {
        double Intra, Extra;
        std::string Text;
    };
    // A NaN ratio is printed as FormatFloat("0.00") prints NaN.
    const TCase cases[] = {
        {2.19, kNaN, ""},
        {kNaN, kNaN, ""},
        {1.5, 2.2, "caustics in the disc (peak / median of the intensity INTRA 1.50 / EXTRA 2.20, >= 2.2" + tail},
        {kNaN, 3.456, "caustics in the disc (peak / median of the intensity INTRA Nan / EXTRA 3.46, >= 2.2" + tail},
        {2.5, kNaN, "caustics in the disc (peak / median of the intensity INTRA 2.50 / EXTRA Nan, >= 2.2" + tail},
    };
    for (const TCase& k : cases)
        EXPECT_EQ(CausticsWarningText(k.Intra, k.Extra), k.Text) << k.Intra << " " << k.Extra;
}

} // namespace
} // namespace roddier
