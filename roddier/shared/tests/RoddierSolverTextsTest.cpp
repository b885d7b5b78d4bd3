// The solver texts, the reliability notes and the measures behind them.

#include "roddier/shared/RoddierSolverTexts.h"

#include "roddier/shared/RoddierCore.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

// Stands for a measure that is not available; the functions under test must not take it for a
// small or a large number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Puts the solver settings back after each test. They are shared by the whole process, so a value
// changed in one test would otherwise reach the next one, even when an assertion ended the first
// early.
class RoddierSolverTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_ = {CurrentSolverSettings().SorFixedOmega, CurrentSolverSettings().SorOmegaMax};
        // The order of the entries matters: TearDown restores them by index, so a flag added or
        // moved here needs the same change there.
        flags_ = {CurrentSolverSettings().SorAutoOmega, CurrentSolverSettings().SorEdgeFold,
                  CurrentSolverSettings().SorEdgeRobust, CurrentSolverSettings().SorEdgeInner};
    }
    void TearDown() override
    {
        SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, saved_[0]);
        SetSolverSetting(&TRoddierSolverSettings::SorOmegaMax, saved_[1]);
        SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, flags_[0]);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, flags_[1]);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, flags_[2]);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, flags_[3]);
    }

private:
    std::array<double, 2> saved_{};
    std::array<bool, 4> flags_{};
};

TEST_F(RoddierSolverTexts, SettingsTexts)
{
    struct TOmega
    {
        double Fixed;
        bool Auto;
        const char* Text;
    };
    // A fixed factor above zero wins over the automatic choice, as 1.7 with Auto on shows. At 0
    // the Auto flag decides between the automatic and the legacy text. Four decimals are shown,
    // rounded, so 1.23456 reads 1.2346.
    for (const TOmega& c : {TOmega{0, true, "auto (optimal for the mask, max 1.95)"}, TOmega{1.7, true, "fixed 1.7000"},
                            TOmega{1.23456, false, "fixed 1.2346"}, TOmega{0, false, "fixed (legacy)"}})
    {
        SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, c.Fixed);
        SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, c.Auto);
        EXPECT_EQ(SorOmegaText(), c.Text);
    }
    struct TEdge
    {
        bool Fold, Robust, Inner;
        const char* Text;
    };
    // Robust and Inner count only while Fold is on: with Fold off, the last row gives the plain
    // legacy text although Robust is set and Inner is not. The note about the inner edge is added
    // to the advanced and the robust text alike.
    for (const TEdge& c :
         {TEdge{true, true, true, "robust (edge-signal folding, irregular edge sectors replaced)"},
          TEdge{true, true, false, "robust (edge-signal folding, irregular edge sectors replaced), inner edge off"},
          TEdge{true, false, true, "advanced (edge-signal folding)"},
          TEdge{true, false, false, "advanced (edge-signal folding), inner edge off"},
          TEdge{false, true, false, "legacy (former edge)"}})
    {
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, c.Fold);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, c.Robust);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, c.Inner);
        EXPECT_EQ(SorEdgeModeText(), c.Text);
    }
    // The limit itself still counts as converged: 0.001 passes and 0.0010000001 does not. NaN
    // needs a branch of its own, because every ordering comparison with it is false and it would
    // otherwise land in one of the two other texts.
    const std::pair<double, const char*> convergence[] = {
        {kNaN, "(residual not available)"},
        {0.001, "(converged)"},
        {0, "(converged)"},
        {0.0010000001, "(NOT converged: residual > 1.0E-03 - increase the SOR iterations)"},
        {0.5, "(NOT converged: residual > 1.0E-03 - increase the SOR iterations)"}};
    for (auto [r, text] : convergence)
        EXPECT_EQ(SorConvergenceText(r), text) << r;
}

TEST_F(RoddierSolverTexts, ReliabilityNotes)
{
    // The texts are written out in full instead of being taken from the code under test, so a
    // change of wording has to be made here as well.
    const std::string single = "Single pair: no uncertainty and no noise correction - random errors (seeing, noise) "
                               "raise the RMS quadratically; measure several pairs (>= 5) and combine them in "
                               "MultiFrame.";
    const std::string three = "3 pairs: the uncertainty (Student t, 2 degrees of freedom) is wide; >= 5 pairs "
                              "recommended.";
    // Shown with two decimals, so the 0.3 passed in the table appears as 0.30 px.
    const std::string ellipse = "Astigmatism = edge ellipticity 0.30 px, at the measurability limit (edge systematics "
                                "~0.1 px): confirm it with a series with the camera rotated by 90 deg (astigmatism of "
                                "the optics does not rotate), a longer focal length (Barlow) or a smaller pixel (edge "
                                "shift ~ F / pixel), or an artificial star without turbulence.";
    const std::string disc = "Disc 120 px: a larger defocus (disc >= 150 px) samples the pupil with more pixels (the "
                             "edge shift by astigmatism does not grow with the defocus).";
    struct TCase
    {
        int32_t Pairs;
        double Ellipticity, Disc;
        std::string Text;
    };
    // Fewer than two pairs give the first note, three pairs the second, and five or more neither.
    // The ellipticity limit is inclusive: 0.3 brings the note, the next larger double,
    // 0.30000000000000004, does not. A disc of 120 px is reported, one of 150 px is large enough,
    // and 0 stands for an unknown disc and stays silent. Each note gets the prefix and ends in CR
    // LF.
    const TCase cases[] = {
        {5, kNaN, 0, ""},
        {1, kNaN, 0, "- " + single + "\r\n"},
        {0, 0.5, 150, "- " + single + "\r\n"},
        {3, kNaN, 0, "- " + three + "\r\n"},
        {7, 0.3, 120, "- " + ellipse + "\r\n- " + disc + "\r\n"},
        {7, 0.30000000000000004, 0, ""},
    };
    for (const TCase& c : cases)
    {
        // The call replaces the text despite its name: in the first row, where no note applies,
        // "old" must give way to an empty string.
        std::string text = "old";
        AddReliabilityNotes(text, c.Pairs, "- ", c.Ellipticity, c.Disc);
        EXPECT_EQ(text, c.Text) << c.Pairs << " " << c.Ellipticity << " " << c.Disc;
    }
}

TEST_F(RoddierSolverTexts, AstigmatismMeasures)
{
    // Only the two terms of order 2 with m = -2 and m = 2 count, added as a root of squares:
    // sqrt(30² + 40²) = 50. The defocus term with its 99 lies between them to show that it is left
    // out.
    TZernikeCoefficientArray coefs = {{2, -2, "", 30, true}, {2, 0, "", 99, true}, {2, 2, "", 40, true}};
    EXPECT_DOUBLE_EQ(AstigmatismMagnitude(coefs), 50);
    // Without either astigmatism term the result is NaN, not 0, so that "not measured" cannot be
    // mistaken for "no astigmatism".
    EXPECT_TRUE(std::isnan(AstigmatismMagnitude({{3, 1, "", 5, true}})));
    EXPECT_NEAR(AstigmatismEllipticityPx(100, 8, 4), 1.96, 0.005);
    // The size of the astigmatism counts, not its sign, so both calls must agree exactly.
    EXPECT_EQ(AstigmatismEllipticityPx(-100, 8, 4), AstigmatismEllipticityPx(100, 8, 4));
    // One argument is spoilt at a time: a NaN first argument or a zero in one of the two others
    // gives NaN instead of a 0 or an infinity that would look like a result.
    for (auto [a, f, p] : {std::tuple{kNaN, 8.0, 4.0}, {100.0, 0.0, 4.0}, {100.0, 8.0, 0.0}})
        EXPECT_TRUE(std::isnan(AstigmatismEllipticityPx(a, f, p)));
}

TEST_F(RoddierSolverTexts, CausticRatio)
{
    TByteMask disc;
    MakeDiscMask(disc, 121, 121, 60, 60, 40);
    // Background 5 everywhere, raised to 105 inside the disc. A disc of even brightness has no
    // bright caustic, so its ratio has to be close to 1.
    TDoubleImage uniform(121, 121, 5.0);
    for (size_t i = 0; i < disc.Size(); ++i)
        uniform.Data()[i] += disc.Data()[i] ? 100 : 0;
    EXPECT_NEAR(DiscCausticRatio(uniform, 60, 60, 40, 0), 1, 0.01);
    EXPECT_NEAR(DiscCausticRatio(uniform, 60, 60, 40, 0.3), 1, 0.01);
    // A disc that is too small gives NaN: radius 14 is refused on the same image that works with
    // radius 40. The next call has a disc far larger than its 7 x 7 image.
    EXPECT_TRUE(std::isnan(DiscCausticRatio(uniform, 60, 60, 14, 0)));
    EXPECT_TRUE(std::isnan(DiscCausticRatio(TDoubleImage(7, 7, 1.0), 3, 3, 20, 0)));
    EXPECT_TRUE(std::isnan(DiscCausticRatio(TDoubleImage(121, 121, 0.0), 60, 60, 40, 0))); // median 0

    // A small defocus with strong spherical aberration forms caustics (generator, geometric: W020 of
    // 7 waves against 800 nm RMS of spherical aberration).
    const std::string dir = orvo::testing::GeneratedDir("roddier/tests/roddier_pair_gen.py",
                                                        {"--terms", "4,0,800", "--defocus-mm", "0.8", "--size", "70"});
    // The centre and the radius are taken from the generator's own record, so the measure is
    // tested without depending on any disc detection.
    const auto truth = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"));
    // The file holds raw doubles without a header, so the size has to match the --size argument
    // passed to the generator; nothing in the data would reveal a mismatch.
    TDoubleImage extra(70, 70);
    std::ifstream(dir + "/extra.bin", std::ios::binary)
        .read(reinterpret_cast<char*>(extra.Data()), std::streamsize(extra.Size() * sizeof(double)));
    // One number serves for both x and y, because the first of the two centre coordinates is used
    // for the square image.
    const double c = truth["extra_centre"][0];
    const double caustics = DiscCausticRatio(extra, c, c, truth["radius_px"], 0);
    EXPECT_GT(caustics, 2.2); // the caustics warning level

    // NaN pixels (dead or masked) do not switch the measure off: they are left out.
    for (const int32_t step : {7, 3})
    {
        // A fresh copy for each step, so the holes of the first round do not add to those of the
        // second. Every 77th and then every 33rd pixel is lost: 64 and 149 of the 4900.
        TDoubleImage holes = extra.Clone();
        for (size_t i = 0; i < holes.Size(); i += size_t(step) * 11)
            holes.Data()[i] = std::nan("");
        const double ratio = DiscCausticRatio(holes, c, c, truth["radius_px"], 0);
        // Losing pixels changes the statistics a little, so 10 percent is allowed. What must not
        // happen is NaN, for which EXPECT_NEAR fails.
        EXPECT_NEAR(ratio, caustics, 0.1 * caustics) << step;
    }
    TDoubleImage dead = uniform.Clone();
    // The centre of the disc, a second point about 14 px away from it and a corner in the
    // background, so NaN occurs both in the disc and outside it.
    dead[60][60] = dead[50][70] = dead[0][0] = std::nan("");
    EXPECT_NEAR(DiscCausticRatio(dead, 60, 60, 40, 0), 1, 0.01);
}

} // namespace
} // namespace roddier
