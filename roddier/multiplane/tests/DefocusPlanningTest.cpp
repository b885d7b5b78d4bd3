// Defocus planning: the worked cases as one table (values and message texts exact, both sides of
// every strict bound), the validation messages in their order, the DM grid through the pair
// solver's chooser (with its fast-profile note), the multi-plane grid through the sampling plan
// with three and five planes, and a grid that does not fit.

#include "roddier/multiplane/DefocusPlanning.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/multiplane/DiffractionPropagation.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace roddier;

// The reference instrument of the tests: F/5 with 3.76 um pixels and 20 waves, which gives 2.2 mm
// of defocus and a disc of 117 px. Cases change single fields of it, so altering a value here
// shifts nearly all expected numbers and texts below.
TDefocusInput Base(TDefocusMethod method = TDefocusMethod::dfmSOR)
{
    TDefocusInput in;
    in.Method = method;
    in.ApertureMm = 200;
    in.FocalLengthMm = 1000;
    in.PixelSizeUm = 3.76;
    in.Binning = 1;
    in.WavelengthNm = 550;
    in.DefocusWaves = 20;
    in.MaxOrder = 8;
    return in;
}

// f 1000, D 200, pixel 2 um, 625 nm: the disc is 12.5 px per wave, so 8, 12 and 32 waves give
// discs of exactly 100, 150 and 400 px.
TDefocusInput Disc(double waves)
{
    TDefocusInput in = Base();
    in.PixelSizeUm = 2;
    in.WavelengthNm = 625;
    in.DefocusWaves = waves;
    return in;
}

// For inputs that must pass validation. The checks are EXPECT, so a failure is reported with the
// planner's error text and the caller still gets the plan.
TDefocusPlan Planned(const TDefocusInput& in)
{
    TDefocusPlan plan;
    std::string error;
    EXPECT_TRUE(PlanDefocus(in, plan, error)) << error;
    EXPECT_EQ(error, "");
    return plan;
}

// Shared by the cases that keep the disc of Base(), which lies between the 100 px and 150 px
// bounds and so gives a note and not a warning.
const char* kDiscNote117 = "Note: disc 117 px: the model recommends >= 150 px, better 200 - 300 px";

TEST(DefocusPlanning, WorkedCase)
{
    const TDefocusPlan p = Planned(Base());
    EXPECT_DOUBLE_EQ(p.FocalRatio, 5);
    EXPECT_DOUBLE_EQ(p.EffectivePixelUm, 3.76);
    EXPECT_DOUBLE_EQ(p.LambdaNUm, 2.75);
    EXPECT_DOUBLE_EQ(p.PixelPerLambdaN, 3.76 / 2.75);
    // The defocus is 8 N^2 lambda W: 8 x 25 x 0.00055 mm x 20 = 2.2 mm. The travel below is twice
    // that, from one side of focus to the other.
    EXPECT_DOUBLE_EQ(p.DefocusMm, 2.2);
    EXPECT_DOUBLE_EQ(p.TravelMm, 4.4);
    // Defocus over focal ratio and pixel: 2.2 / (5 x 0.00376) = 117.02 px.
    EXPECT_NEAR(p.DiscPx, 117.0213, 1e-4);
    // This equals sqrt(1 / (2 W)), here sqrt(1 / 40). It is a fraction of the disc radius, which
    // is why the next line multiplies by half the disc diameter and gets about 9.25 px.
    EXPECT_NEAR(p.EdgeBlurFraction, 0.158114, 1e-6);
    EXPECT_NEAR(p.EdgeBlurPx, 0.158114 * 117.0213 / 2, 1e-4);
    // The expected factors in this file follow F = n^2 / (32 W): 64 / 640 = 0.1 for order 8 at 20
    // waves.
    EXPECT_DOUBLE_EQ(p.OrderFactor, 0.1);
    EXPECT_EQ(p.OrderGain, 1);
    // F_8 <= 0.2 alone would need only 64 / 6.4 = 10 waves; the result is raised to the 15 waves
    // below which the edge blur warning appears.
    EXPECT_EQ(p.OrderDefocusWaves, 15);
    // The defocus that makes the disc 200 px: 20 x 200 / 117.0213 = 34.18 waves.
    EXPECT_NEAR(p.SuggestedDefocusWaves, 34.1818, 1e-4);
    // The pair methods have no near-focus planes, so both near-focus values stay 0.
    EXPECT_EQ(p.NearDefocusMm, 0);
    EXPECT_EQ(p.NearDiscPx, 0);
    EXPECT_EQ(p.ImageSizePx, 173);
    EXPECT_EQ(p.FftGrid, 0);
    EXPECT_EQ(p.GridText, "SOR: no FFT grid (Poisson equation on the disc pixels)");
    EXPECT_EQ(p.Messages, std::vector<std::string>{kDiscNote117});
    EXPECT_EQ(p.Level, TDefocusLevel::dflNote);
}

// The messages of the cases, exact and in order; the F and disc bounds from both sides.
TEST(DefocusPlanning, MessagesOfTheCases)
{
    struct Case
    {
        const char* name;
        TDefocusInput input;
        std::vector<std::string> messages;
        TDefocusLevel level;
    };
    // Takes the input by value, so each case edits its own copy and none can affect another.
    auto with = [](TDefocusInput in, auto change)
    {
        change(in);
        return in;
    };
    // The blur is sqrt(1 / 20) = 0.2236 at 10 waves, printed as 22 %. The 9.99 waves case prints
    // the same text because its values round to the same digits.
    const std::string blur10 =
        "Warning: W020 10.0 < 15 waves: the Fresnel blur of the disc edge (22 % of the radius) attenuates zones, a "
        "turned edge and spherical aberration; use a larger defocus or the Multi-plane method";
    // F = n^2 / (32 W) selects the order message: none up to 0.2, a note up to 0.55, a warning
    // above. The attenuation in the notes fits 0.85 - 0.8 F, so F = 0.225 gives 67 % and F = 0.55
    // gives 41 %. The suggested waves are n^2 / 6.4 but at least 15, which is why order 8 reads
    // 15.0 and order 12 reads 22.5. Messages are compared as whole lists, so their order counts
    // too.
    const std::vector<Case> cases = {
        {"10 waves: the blur warning first, F of exactly 0.2 gives no order message",
         with(Base(), [](TDefocusInput& i) { i.DefocusWaves = 10; }),
         {blur10,
          "Warning: disc 59 px: few pixels across the pupil, high orders are lost; the model recommends >= 150 px, "
          "better 200 - 300 px (more defocus, a smaller pixel or no binning)"},
         TDefocusLevel::dflWarning},
        {"F just above 0.2 is attenuated (W 9.99)",
         with(Base(), [](TDefocusInput& i) { i.DefocusWaves = 9.99; }),
         {"Warning: W020 10.0 < 15 waves: the Fresnel blur of the disc edge (22 % of the radius) attenuates zones, a "
          "turned edge and spherical aberration; use a larger defocus or the Multi-plane method",
          "Note: F_8 = 0.20: order 8 is attenuated to about 69 %; W020 >= 15.0 waves gives F_8 <= 0.2",
          "Warning: disc 58 px: few pixels across the pupil, high orders are lost; the model recommends >= 150 px, "
          "better 200 - 300 px (more defocus, a smaller pixel or no binning)"},
         TDefocusLevel::dflWarning},
        {"order 20: F = 0.625 is strongly attenuated (a tie of %.2f)",
         with(Base(), [](TDefocusInput& i) { i.MaxOrder = 20; }),
         {"Warning: F_20 = 0.63: order 20 is strongly attenuated; W020 >= 62.5 waves needed for F_20 <= 0.2",
          kDiscNote117},
         TDefocusLevel::dflWarning},
        {"order 12: attenuated to 67 %",
         with(Base(), [](TDefocusInput& i) { i.MaxOrder = 12; }),
         {"Note: F_12 = 0.23: order 12 is attenuated to about 67 %; W020 >= 22.5 waves gives F_12 <= 0.2",
          kDiscNote117},
         TDefocusLevel::dflNote},
        {"F of exactly 0.55 stays a note (order 11, 6.875 waves: a tie of %.1f)",
         with(Base(),
              [](TDefocusInput& i)
              {
                  // 121 / (32 x 6.875) is 0.55, exactly on the bound, which still belongs to the
                  // note.
                  i.MaxOrder = 11;
                  i.DefocusWaves = 6.875;
                  // With 3.76 um pixels the disc would be about 40 px and add its own warning; at
                  // 1 um it is 151 px, so only the blur and order messages remain.
                  i.PixelSizeUm = 1;
              }),
         {"Warning: W020 6.9 < 15 waves: the Fresnel blur of the disc edge (27 % of the radius) attenuates zones, a "
          "turned edge and spherical aberration; use a larger defocus or the Multi-plane method",
          "Note: F_11 = 0.55: order 11 is attenuated to about 41 %; W020 >= 18.9 waves gives F_11 <= 0.2"},
         TDefocusLevel::dflWarning},
        {"F just above 0.55 is a warning (6.87 waves)",
         with(Base(),
              [](TDefocusInput& i)
              {
                  i.MaxOrder = 11;
                  // 121 / (32 x 6.87) = 0.5504 also prints as 0.55, so only the Warning prefix and
                  // the wording show that the bound was passed.
                  i.DefocusWaves = 6.87;
                  i.PixelSizeUm = 1;
              }),
         {"Warning: W020 6.9 < 15 waves: the Fresnel blur of the disc edge (27 % of the radius) attenuates zones, a "
          "turned edge and spherical aberration; use a larger defocus or the Multi-plane method",
          "Warning: F_11 = 0.55: order 11 is strongly attenuated; W020 >= 18.9 waves needed for F_11 <= 0.2"},
         TDefocusLevel::dflWarning},
        {"nothing to note: the closing recommendation at level OK",
         with(Base(), [](TDefocusInput& i) { i.DefocusWaves = 30; }),
         {"Recommended: W020 30 waves and the disc 176 px are within the range of the physical model (disc 200 - 300 "
          "px, F_8 <= 0.2)."},
         TDefocusLevel::dflOK},
        {"multi-plane: near focus equal to 0 plans three planes",
         with(Base(TDefocusMethod::dfmMultiPlane), [](TDefocusInput& i) { i.DefocusWaves = 30; }),
         {"Note: without near-focus planes the method uses the pair and the focus only; planes with W020 1 - 3 waves "
          "carry the strongest phase diversity",
          "judge the result by the reliability (sensitivity to the plane weights) and compare it with SOR / DM on the "
          "outer pair"},
         TDefocusLevel::dflNote},
        {"multi-plane: near focus outside 1 - 3 waves, a fast beam, a small defocus",
         with(Base(TDefocusMethod::dfmMultiPlane),
              [](TDefocusInput& i)
              {
                  // At F/2.5 half of lambda N is 0.6875 um, and 3.76 / 0.6875 = 5.5 triggers the
                  // sampling note. Base() at F/5 has a ratio of 2.7 and gets none.
                  i.FocalLengthMm = 500;
                  // The disc is only about 35 px here, yet no disc message is expected: the
                  // multi-plane method has its own warning for a small outer defocus.
                  i.DefocusWaves = 12;
                  i.NearDefocusWaves = 0.5;
              }),
         {"Warning: W020 12.0 < 15 waves: no plane defines the pupil edge well and the SOR start is attenuated; use at "
          "least 15 waves for the outer planes",
          "Note: near-focus planes 0.5 waves: the strongest phase diversity is at W020 1 - 3 waves",
          "Note: pixel 3.76 um = 5.5 x lambda N/2 (Nyquist 0.69 um): the planes near focus are undersampled and carry "
          "less information; a slower beam, a smaller pixel or no binning helps",
          "judge the result by the reliability (sensitivity to the plane weights) and compare it with SOR / DM on the "
          "outer pair"},
         TDefocusLevel::dflWarning},
        {"multi-plane: nothing to note",
         with(Base(TDefocusMethod::dfmMultiPlane),
              [](TDefocusInput& i)
              {
                  i.DefocusWaves = 30;
                  // The advice to judge the result does not raise the level, so the plan stays at
                  // OK and the recommendation still follows it. The three-plane case above has a
                  // note and therefore ends without a recommendation.
                  i.NearDefocusWaves = 2;
              }),
         {"judge the result by the reliability (sensitivity to the plane weights) and compare it with SOR / DM on the "
          "outer pair",
          "Recommended: the planes are within the range of the physical model."},
         TDefocusLevel::dflOK},
    };
    for (const Case& c : cases)
    {
        const TDefocusPlan p = Planned(c.input);
        // The level is checked apart from the texts, since it has to equal the most severe message
        // and not the last one.
        EXPECT_EQ(p.Messages, c.messages) << c.name;
        EXPECT_EQ(p.Level, c.level) << c.name;
    }
}

// The disc messages from both sides of 100, 150 and 400 px (12.5 px per wave).
TEST(DefocusPlanning, DiscBoundsAreStrict)
{
    struct Case
    {
        // 7.99, 11.99 and 32.01 waves give 99.875, 149.875 and 400.125 px, which print as the
        // rounded bound. The message kind, not the number, tells which side of the bound was
        // taken.
        double waves;
        const char* message; // the disc message, or "" for none
    };
    const Case cases[] = {
        {7.99, "Warning: disc 100 px: few pixels across the pupil"},
        {8, "Note: disc 100 px: the model recommends >= 150 px"},
        {11.99, "Note: disc 150 px: the model recommends >= 150 px"},
        {12, ""},
        {32, ""},
        {32.01, "Note: disc 400 px: the signal per nanometre falls"},
    };
    for (const Case& c : cases)
    {
        const TDefocusPlan p = Planned(Disc(c.waves));
        std::string found;
        // Other messages can be present, such as the blur warning at 7.99 waves. The colon in the
        // search text skips the closing recommendation, which mentions "the disc" in the middle of
        // its sentence.
        for (const std::string& m : p.Messages)
            if (m.find(": disc ") != std::string::npos)
                found = m;
        if (*c.message)
            EXPECT_TRUE(found.starts_with(c.message)) << c.waves << ": " << found;
        else
            EXPECT_EQ(found, "") << c.waves;
    }
    // Exact comparison on purpose: the table above tests strict bounds only if these three inputs
    // land on 100, 150 and 400 without a rounding error.
    EXPECT_EQ(Planned(Disc(8)).DiscPx, 100);
    EXPECT_EQ(Planned(Disc(12)).DiscPx, 150);
    EXPECT_EQ(Planned(Disc(32)).DiscPx, 400);
}

TEST(DefocusPlanning, ValidationInOrder)
{
    // NaN compares false with everything, so a rule written as "reject if value <= 0" would let it
    // through; the cases using it make sure it is rejected.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        std::function<void(TDefocusInput&)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {[](TDefocusInput& i) { i.ApertureMm = 0; }, "Aperture must be greater than zero."},
        {[&](TDefocusInput& i)
         {
             i.ApertureMm = nan;
             // Two faults at once: the aperture is checked before the focal length, so only its
             // message may appear.
             i.FocalLengthMm = 0;
         },
         "Aperture must be greater than zero."},
        {[](TDefocusInput& i)
         {
             i.FocalLengthMm = -1;
             // The second fault shows that the focal length is checked before the pixel size.
             i.PixelSizeUm = 0;
         },
         "Focal length must be greater than zero."},
        {[&](TDefocusInput& i) { i.PixelSizeUm = nan; }, "Pixel size must be greater than zero."},
        {[](TDefocusInput& i) { i.Binning = 0; }, "Binning must be greater than zero."},
        {[](TDefocusInput& i) { i.WavelengthNm = -550; }, "Wavelength must be greater than zero."},
        {[](TDefocusInput& i) { i.DefocusWaves = 0; }, "The number of defocus waves must be greater than zero."},
        {[](TDefocusInput& i) { i.MaxOrder = 1; }, "The Zernike order must be from 2 to 20."},
        {[](TDefocusInput& i) { i.MaxOrder = 21; }, "The Zernike order must be from 2 to 20."},
        {[](TDefocusInput& i) { i.ImageSizePx = -1; }, "The image size must not be negative."},
        {[](TDefocusInput& i)
         {
             i.Method = TDefocusMethod::dfmMultiPlane;
             // Equal to the outer 20 waves, so the upper bound is exclusive. The negative image
             // size set with it shows that the near-focus rule is checked before the size rule.
             i.NearDefocusWaves = 20;
             i.ImageSizePx = -1;
         },
         "The near-focus defocus must be from 0 to less than the outer defocus."},
        {[](TDefocusInput& i)
         {
             i.Method = TDefocusMethod::dfmMultiPlane;
             i.NearDefocusWaves = -0.5;
         },
         "The near-focus defocus must be from 0 to less than the outer defocus."},
        {[&](TDefocusInput& i)
         {
             i.Method = TDefocusMethod::dfmMultiPlane;
             // NaN is neither below 0 nor at or above 20, so the range test has to ask whether the
             // value is inside the range, not whether it is outside.
             i.NearDefocusWaves = nan;
         },
         "The near-focus defocus must be from 0 to less than the outer defocus."},
    };
    for (const Case& c : cases)
    {
        TDefocusInput in = Base();
        c.change(in);
        TDefocusPlan plan;
        // Old content in the plan and the error text shows that a rejected input clears the plan
        // and replaces the error, so a caller that reuses a plan never sees results of an earlier
        // input.
        plan.DiscPx = 5;
        plan.Messages = {"old"};
        std::string error = "old";
        EXPECT_FALSE(PlanDefocus(in, plan, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(plan.DiscPx, 0);
        EXPECT_TRUE(plan.Messages.empty());
        EXPECT_TRUE(plan.GridText.empty());
    }
    // Near focus is no rule of the pair methods.
    TDefocusInput pair = Base(TDefocusMethod::dfmDM);
    // 50 waves is more than the outer 20 and would be rejected for the multi-plane method; DM
    // accepts the input and leaves the near-focus result at 0.
    pair.NearDefocusWaves = 50;
    EXPECT_EQ(Planned(pair).NearDefocusMm, 0);
}

TEST(DefocusPlanning, SmallRoutines)
{
    // Zero, negative and NaN discs all get the smallest size, 25. A huge disc is held at the
    // largest int32_t, because converting an out-of-range double to an integer is undefined in
    // C++.
    for (const auto& [d, size] :
         std::initializer_list<std::pair<double, int32_t>>{{0, 25},
                                                           {-10, 25},
                                                           {std::numeric_limits<double>::quiet_NaN(), 25},
                                                           {1, 27},
                                                           {117.0213, 173},
                                                           {1e300, 2147483647}})
        EXPECT_EQ(RecommendedImageSizePx(d), size) << d;
    // The second argument is the focal ratio and the third the waves, so this is the 2.2 mm of the
    // worked case.
    EXPECT_DOUBLE_EQ(DefocusMmForWaves(Base(), 5, 20), 2.2);
    TDefocusPlan plan;
    AddPlanMessage(plan, TDefocusLevel::dflNote, "a");
    // An OK message is added without a prefix and must not lower the level that the note has
    // already set.
    AddPlanMessage(plan, TDefocusLevel::dflOK, "b");
    EXPECT_EQ(plan.Level, TDefocusLevel::dflNote);
    AddPlanMessage(plan, TDefocusLevel::dflWarning, "c");
    // A note after a warning is appended in call order but leaves the level at Warning: the level
    // only rises.
    AddPlanMessage(plan, TDefocusLevel::dflNote, "d");
    EXPECT_EQ(plan.Messages, (std::vector<std::string>{"Note: a", "b", "Warning: c", "Note: d"}));
    EXPECT_EQ(plan.Level, TDefocusLevel::dflWarning);
    // A given image size is kept.
    TDefocusInput in = Base();
    // The recommendation for this disc would be 173, so 256 shows that the given size wins.
    in.ImageSizePx = 256;
    EXPECT_EQ(Planned(in).ImageSizePx, 256);
}

// Values that pass the validation but leave every sane range give a plan, never an exception.
TEST(DefocusPlanning, ExtremeInputsGiveAPlan)
{
    // Infinity is greater than zero and so passes the validation, but it then runs through all the
    // later arithmetic and integer conversions.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::function<void(TDefocusInput&)>> changes = {
        [&](TDefocusInput& i) { i.ApertureMm = inf; },     [&](TDefocusInput& i) { i.FocalLengthMm = inf; },
        [](TDefocusInput& i) { i.PixelSizeUm = 1e-300; },  [](TDefocusInput& i) { i.DefocusWaves = 1e300; },
        [](TDefocusInput& i) { i.WavelengthNm = 1e-300; }, [](TDefocusInput& i) { i.ImageSizePx = 2147483647; },
    };
    // Each change is tried with all three methods, because each method takes its own way to a
    // grid, and 18 combinations result.
    for (const TDefocusMethod method : {TDefocusMethod::dfmSOR, TDefocusMethod::dfmDM, TDefocusMethod::dfmMultiPlane})
        for (size_t k = 0; k < changes.size(); ++k)
        {
            TDefocusInput in = Base(method);
            changes[k](in);
            TDefocusPlan plan;
            std::string error;
            EXPECT_NO_THROW(PlanDefocus(in, plan, error)) << int(method) << " " << k;
            // A rejected input leaves the message list empty, so a message here also shows that
            // the value got past the validation.
            EXPECT_FALSE(plan.Messages.empty()) << int(method) << " " << k << " " << error;
        }
}

// The DM grid is the pair solver's choice for the plan's instrument and calibration.
TEST(DefocusPlanning, DmGridThroughThePairSolversChooser)
{
    TDefocusInput in = Base(TDefocusMethod::dfmDM);
    const TDefocusPlan p = Planned(in);
    // The values are positional and must repeat Base(), with the defocus of the plan in last
    // place; otherwise the chooser answers for another instrument.
    TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, p.DefocusMm};
    TRoddierCalibration calibration;
    calibration.FRatio = 5;
    calibration.PixelUm = 3.76;
    // The chooser gets the radius as well as the diameter, and both must describe the same disc of
    // 117 px.
    calibration.DiscRadiusPx = p.DiscPx / 2;
    calibration.DiscDiameterPx = p.DiscPx;
    calibration.DefocusMm = p.DefocusMm;
    std::string message, profile;
    int32_t grid = 0, precise = 0;
    double step = 0;
    bool fast = false;
    // 173 x 173 is the size the planner recommends when the input gives none, so both calls choose
    // a grid for the same image.
    ChooseFFTGrid(message, 173, 173, instrument, calibration, DefaultAdvancedOptions(), grid, precise, step, profile,
                  fast);
    // ASSERT and not EXPECT, since without a successful choice the grid and step compared below
    // would mean nothing.
    ASSERT_EQ(message, "");
    EXPECT_EQ(p.FftGrid, grid);
    EXPECT_EQ(p.GridText, platform::Format("DM FFT grid %d (precise), pupil step %s mm, image 173 x 173 px",
                                           {grid, platform::FormatFloat("0.0000", step)}));
    // The advice on high orders appears because the order is 8, below 12.
    EXPECT_EQ(p.Messages,
              (std::vector<std::string>{kDiscNote117,
                                        "Note: for high orders evaluate DM with the Zernike order >= 12 (the "
                                        "resolution is given by the pixels across the disc, not by the FFT grid)"}));
    in.MaxOrder = 12;
    EXPECT_EQ(Planned(in).Messages.size(), 2u); // the order note goes, F = 0.23 comes

    // A large crop: the precise grid passes 2048 and the fast profile takes over, with its note.
    in.ImageSizePx = 300;
    // Order 12 stays set from the step above, and only the crop grows, from 173 to 300 px. The
    // disc is unchanged, so the larger grid comes from the image alone.
    const TDefocusPlan large = Planned(in);
    ASSERT_GT(large.FftGrid, 0) << large.GridText;
    EXPECT_NE(large.GridText.find("(fast (precise grid "), std::string::npos) << large.GridText;
    bool note = false;
    // Matched by its beginning and searched in the whole list, because the disc and order notes
    // are present as well.
    for (const std::string& m : large.Messages)
        note = note || m.starts_with("Note: the precise DM grid 4096 exceeds 2048 - the fast profile is used; a "
                                     "smaller image crop keeps the precise grid");
    EXPECT_TRUE(note);

    // A crop beyond any grid: no grid, the "does not fit" text and the chooser's reason.
    in.ImageSizePx = 20000;
    const TDefocusPlan none = Planned(in);
    // No grid is not a planning error: Planned() still expects success, and the failure shows only
    // as grid 0, the text and the warning.
    EXPECT_EQ(none.FftGrid, 0);
    EXPECT_EQ(none.GridText, "DM FFT grid: does not fit (see the recommendation)");
    EXPECT_EQ(none.Level, TDefocusLevel::dflWarning);
    bool warning = false;
    for (const std::string& m : none.Messages)
        warning = warning || m.starts_with("Warning: the DM grid does not fit: FFT grid ");
    EXPECT_TRUE(warning);
}

// The multi-plane grid is the sampling plan of three (or five) planes, the focus plane at 33 x 33.
TEST(DefocusPlanning, MultiPlaneGridThroughTheSamplingPlan)
{
    // A near focus of 0 gives three planes and 2 waves gives five, so both layouts are compared
    // with a plan built here independently.
    for (const double near : {0.0, 2.0})
    {
        TDefocusInput in = Base(TDefocusMethod::dfmMultiPlane);
        in.DefocusWaves = 30;
        in.NearDefocusWaves = near;
        const TDefocusPlan p = Planned(in);
        std::vector<double> z = {-p.DefocusMm, 0, p.DefocusMm};
        if (near > 0)
        {
            // The same formula as for the outer planes: 8 x 25 x 0.00055 mm x 2 = 0.22 mm.
            EXPECT_DOUBLE_EQ(p.NearDefocusMm, 8 * 25 * 550e-6 * 2);
            // The disc grows in proportion to the waves, and 2 of 30 waves is one fifteenth: 175.5
            // / 15 = 11.7 px.
            EXPECT_NEAR(p.NearDiscPx, p.DiscPx / 15, 1e-9);
            // The positions are symmetric and sorted, so the focus plane is the middle element:
            // index 1 of 3 or index 2 of 5. The width check after the loop relies on this.
            z = {-p.DefocusMm, -p.NearDefocusMm, 0, p.NearDefocusMm, p.DefocusMm};
        }
        TPlaneGeometryArray planes;
        for (const double position : z)
        {
            TPlaneGeometry g;
            // The divisor is 0.0188 mm of defocus per disc pixel, so 3.3 mm gives a disc of 175.5
            // px. At focus the disc is 0 and the recommended 25 px is raised to the minimum of 33.
            g.Width = g.Height = std::max(33, RecommendedImageSizePx(std::abs(position) / (5 * 3.76 * 0.001)));
            g.PitchXUm = g.PitchYUm = 3.76;
            // Pixel centres count from 0, so the middle of 33 pixels is 16.
            g.CentreX = g.CentreY = (g.Width - 1) / 2.0;
            g.ZMm = position;
            planes.push_back(g);
        }
        EXPECT_EQ(planes[planes.size() / 2].Width, 33);
        TPropagationPlan plan;
        std::string error;
        // ASSERT because the comparisons below need a valid plan; aperture, focal length and
        // wavelength repeat Base().
        ASSERT_TRUE(BuildPropagationPlan(planes, DefaultPropagationSettings(), plan, error, 200, 1000, 550)) << error;
        EXPECT_EQ(p.FftGrid, plan.GridSize);
        EXPECT_EQ(p.GridText, platform::Format("Multi-plane FFT grid %d, pupil %d samples, %d planes",
                                               {plan.GridSize, plan.PupilSamples, static_cast<int32_t>(z.size())}));
    }

    // A defocus far beyond the grid limit: no grid, the text and the plan's reason as a warning.
    TDefocusInput in = Base(TDefocusMethod::dfmMultiPlane);
    // 3000 waves are 330 mm of defocus and a disc of about 17,500 px. The validation still passes,
    // so the limit is met only when the grid is planned.
    in.DefocusWaves = 3000;
    in.NearDefocusWaves = 2;
    const TDefocusPlan p = Planned(in);
    EXPECT_EQ(p.FftGrid, 0);
    EXPECT_EQ(p.GridText, "Multi-plane FFT grid: does not fit (see the recommendation)");
    bool warning = false;
    // Only the fixed beginning is compared, as the rest is the reason reported by the sampling
    // plan.
    for (const std::string& m : p.Messages)
        warning = warning || m.starts_with("Warning: the Multi-plane grid does not fit: ");
    EXPECT_TRUE(warning);
    EXPECT_EQ(p.Level, TDefocusLevel::dflWarning);
    // The advice stays last even after a grid warning, and no recommendation follows because the
    // level is no longer OK.
    EXPECT_EQ(p.Messages.back(), "judge the result by the reliability (sensitivity to the plane weights) and compare "
                                 "it with SOR / DM on the outer pair");
}

} // namespace
