// The per-pair reconstruction on generated pairs with a known wavefront (roddier_pair_gen.py):
// the SOR path against the truth, the DM path through the pair kernel against SOR, the rules of
// the reconstruction as one table, and the error guard.

#include "roddier/multiframe/MultiFrameReconstruction.h"
#include "roddier/tests/RoddierGeneratedPair.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using testing::GeneratePair;
using testing::TGeneratedPair;

// Generates pairs of defocused star images from a chosen wavefront and checks what the
// reconstruction reports about them. Pair runs the generator and Frame wraps a copy of each image.
// PreparePairRecord then makes a record from the frame indices and the options, and
// ReconstructPair fills it. Expected failures are read from Failed and RejectionReason in that
// record, not caught as exceptions. The intra frame must be appended first, because the records
// name frames 0 and 1 in that order.
const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 0};

// 40 nm astigmatism and 30 nm spherical: 50 nm RMS once tilt, defocus and coma are removed.
TGeneratedPair Pair(double defocusMm, const std::vector<std::string>& extra = {})
{
    // The two terms add as squares: the root of 40 x 40 + 30 x 30 is 50 nm, the truth the first
    // test compares with.
    std::vector<std::string> args = {"--terms",
                                     "2,2,40;4,0,30",
                                     "--defocus-mm",
                                     std::to_string(defocusMm),
                                     "--size",
                                     "160",
                                     "--turn-extra",
                                     "--level",
                                     "2000",
                                     "--background",
                                     "20"};
    // The caller's arguments come last, so a test may repeat an option: the first test adds --size
    // 150 after the 160 given here.
    args.insert(args.end(), extra.begin(), extra.end());
    return GeneratePair(args);
}

// DefocusMm is the magnitude, while SignedDefocusMm is negative for intra and positive for extra.
// A test that changes only the first leaves the signs as they are here.
TRoddierFrame Frame(TRoddierFrameKind kind, const TDoubleImage& image, double defocusMm)
{
    TRoddierFrame f;
    f.Kind = kind;
    InitRoddierFrame(f);
    f.FileName = kind == TRoddierFrameKind::rfkIntra ? "/data/intra.fits" : "/data/extra.fits";
    // The clone gives the frame pixels of its own, so the NaN that one case writes cannot reach
    // the generated pair the other cases use.
    f.Image = image.Clone();
    f.DefocusMm = defocusMm;
    f.SignedDefocusMm = kind == TRoddierFrameKind::rfkIntra ? -defocusMm : defocusMm;
    return f;
}

// Starts with a new analysis state, so successive calls do not influence each other through it.
// The warnings belong to the caller and are carried from call to call.
TRoddierPairResult Reconstruct(const TRoddierFrameArray& frames, const TMultiFrameOptions& o, std::string& warnings,
                               TPairKind kind = TPairKind::pkSymmetric)
{
    TRoddierPairResult pair = PreparePairRecord({0, 1, kind}, o);
    TPairAnalysisState state;
    ReconstructPair(frames, kInstrument, 1, o, 0, "", pair, 0, state, warnings);
    return pair;
}

TEST(MultiFramePair, SorRecoversTheTruthAndDmAgrees)
{
    const TGeneratedPair g = Pair(2.2, {"--mode", "diffraction", "--size", "150"});
    TRoddierFrameArray frames;
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 2.2));
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 2.2));
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    // Order 4 is needed for the spherical term 4,0; a lower order could not show the full 50 nm.
    o.ZernikeOrder = 4;
    std::string warnings;
    const TRoddierPairResult sor = Reconstruct(frames, o, warnings);
    ASSERT_FALSE(sor.Failed) << sor.RejectionReason;
    EXPECT_TRUE(sor.Accepted);
    EXPECT_NEAR(sor.RmsNm, 50, 5) << sor.Warnings;
    o.Model = TMultiFrameModel::mfmDiffraction;
    // Fixes the grid and the largest number of passes for the diffraction run, which works on the
    // same frames as the SOR run before it.
    o.DM.ManualGrid = 512;
    o.DM.MaxPasses = 2;
    const TRoddierPairResult dm = Reconstruct(frames, o, warnings);
    ASSERT_FALSE(dm.Failed) << dm.RejectionReason;
    // The allowed gap is a tenth of the SOR result, about 5 nm at 50 nm, so the two models are
    // compared with each other and not only with the truth.
    EXPECT_NEAR(dm.RmsNm, sor.RmsNm, 0.1 * sor.RmsNm);
    EXPECT_EQ(dm.Model, TMultiFrameModel::mfmDiffraction);
    EXPECT_FALSE(dm.Backend.empty());
    EXPECT_EQ(dm.SorResidual, dm.Diagnostics.SorResidual);
}

// Finds an empty part in any text, so a caller has to make sure that the searched text is not
// empty.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The rules of the reconstruction, each on the generated pair at 2.2 mm (discs of about 117 px).
TEST(MultiFramePair, ReconstructionRules)
{
    // Generated once for the whole table. The cases change frames built from it, never the pair
    // itself.
    const TGeneratedPair g = Pair(2.2);
    struct TCase
    {
        const char* Name;
        // Set changes the standard frames and options before the run, and Check reads the record
        // and the analysis warnings after it.
        std::function<void(TRoddierFrameArray&, TMultiFrameOptions&)> Set;
        std::function<void(const TRoddierPairResult&, const std::string&)> Check;
        TPairKind Kind = TPairKind::pkSymmetric;
    };
    const TCase cases[] = {
        {"entered diameter at the 4 px bound",
         [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[0].DiscDiameterPx = 4.0; },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // The bound itself is refused: 4.0 fails while 4.01 in the next case gets past this
             // check.
             EXPECT_TRUE(p.Failed);
             EXPECT_FALSE(p.Accepted);
             EXPECT_EQ(p.RejectionReason, "Entered disc diameter must be greater than 4 px.");
         }},
        {"entered diameter above the bound",
         [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[0].DiscDiameterPx = 4.01; },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // A disc this small may still fail for another reason, so only this one message is
             // ruled out.
             EXPECT_NE(p.RejectionReason, "Entered disc diameter must be greater than 4 px.");
             EXPECT_EQ(p.IntraDiscPx, 4.01);
         }},
        {"negative entered diameter", [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[1].DiscDiameterPx = -3; },
         [](const TRoddierPairResult& p, const std::string&)
         { EXPECT_EQ(p.RejectionReason, "Disc diameter must not be negative."); }},
        {"disc-derived defocus is averaged",
         [](TRoddierFrameArray& f, TMultiFrameOptions&)
         {
             // Only the extra frame lacks a defocus; its 0 means that it has to be derived from
             // the disc.
             f[0].DefocusMm = 2.0;
             f[1].DefocusMm = f[1].SignedDefocusMm = 0;
         },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_FALSE(p.Failed) << p.RejectionReason;
             EXPECT_FALSE(p.MechanicalDefocus);
             EXPECT_EQ(p.ExtraDefocusSource, TDefocusSource::dsDiscDerived);
             EXPECT_EQ(p.IntraDefocusMm, p.ExtraDefocusMm);
             // The derived defocus is diameter x pixel x f-ratio: about 117 px x 3.76 / 1000 x 5
             // gives 2.2 mm. Averaged with the entered 2.0 this is about 2.1 mm, and both frames
             // receive it. The pair is then symmetric by construction, so both deviations are NaN
             // and not 0.
             EXPECT_NEAR(p.IntraDefocusMm, (2.0 + p.ExtraDiscPx * 3.76 / 1000 * 5) / 2, 1e-9);
             EXPECT_EQ(p.Asymmetry, 0);
             EXPECT_EQ(p.ScaleSource, "none (symmetric)");
             EXPECT_TRUE(std::isnan(p.DiameterRatioDeviation));
             EXPECT_TRUE(std::isnan(p.GeometryDeviation));
             EXPECT_TRUE(Contains(p.Warnings, "defocus derived from disc diameter (pair assumed symmetric)"));
         }},
        {"asymmetric pair: scales and the automatic model",
         [](TRoddierFrameArray& f, TMultiFrameOptions& o)
         {
             f[0].DefocusMm = 2.0;
             f[1].DefocusMm = 3.0;
             o.AutoModelByAsymmetry = true;
             o.DM.ManualGrid = 3; // the DM fit refuses the grid at once: the choice is what counts here
         },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_EQ(p.Kind, TPairKind::pkAsymmetric);
             // With 2 and 3 mm the mean is 2.5 and the effective value 2 x 2 x 3 / 5 = 2.4. The
             // scales are the mean over each defocus, 2.5 / 2 = 1.25 and 2.5 / 3 = 0.8333, and the
             // asymmetry is 1 / 2.5 = 0.4.
             EXPECT_DOUBLE_EQ(p.MeanDefocusMm, 2.5);
             EXPECT_DOUBLE_EQ(p.EffectiveDefocusMm, 2.4);
             EXPECT_DOUBLE_EQ(p.IntraScale, 1.25);
             EXPECT_NEAR(p.ExtraScale, 0.833333, 1e-6);
             EXPECT_DOUBLE_EQ(p.Asymmetry, 0.4);
             EXPECT_EQ(p.ScaleSource, "mechanical defocus");
             EXPECT_EQ(p.Model, TMultiFrameModel::mfmDiffraction);
             EXPECT_EQ(p.ModelReason, "auto: asymmetry 40.0 % > 30.0 % -> DM with separate planes and scales");
             // Both discs were generated at 2.2 mm and are about equal in size, which does not fit
             // a defocus ratio of 2 to 3.
             EXPECT_FALSE(p.Consistent);
             EXPECT_TRUE(p.Failed);
         }},
        {"asymmetry not resampled",
         [](TRoddierFrameArray& f, TMultiFrameOptions& o)
         {
             // 2.2 against 2.3 mm is an asymmetry of 0.1 / 2.25, the 4.4 % in the warning.
             f[1].DefocusMm = 2.3;
             o.ScaleToCommonPupil = false;
             o.DiameterRatioTolerance = 1;
         },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_EQ(p.ScaleSource, "none (disabled)");
             EXPECT_EQ(p.Kind, TPairKind::pkAsymmetric);
             EXPECT_TRUE(Contains(p.Warnings, "asymmetric pair (4.4 %) not resampled to a common pupil"));
             EXPECT_EQ(p.ModelReason, "selected: SOR Neumann");
         }},
        {"diameter ratio against the defocus ratio",
         [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[1].DefocusMm = 2.75; },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // The entered ratio is 2.2 / 2.75 = 0.8 while the discs are nearly equal, so the
             // deviation is near 1 / 0.8 - 1 = 0.25. Without RejectInconsistentPairs this gives
             // only a warning and the pair is still reconstructed; the next case sets the option
             // and gets a failure.
             EXPECT_DOUBLE_EQ(p.DiameterRatioDeviation, (p.IntraDiscPx / p.ExtraDiscPx) / 0.8 - 1);
             EXPECT_GT(p.DiameterRatioDeviation, 0.1);
             EXPECT_FALSE(p.Consistent);
             EXPECT_TRUE(Contains(p.Warnings, "does not match l_I/l_E = 0.8000"));
             EXPECT_FALSE(p.Failed) << p.RejectionReason;
             EXPECT_GT(p.RmsNm, 0);
         },
         TPairKind::pkManual},
        {"inconsistent pairs rejected",
         [](TRoddierFrameArray& f, TMultiFrameOptions& o)
         {
             f[1].DefocusMm = 2.75;
             o.RejectInconsistentPairs = true;
         },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_TRUE(p.Failed);
             EXPECT_EQ(
                 p.RejectionReason.rfind("Pair rejected by the diameter/defocus consistency check: D_I/D_E = ", 0), 0u);
         }},
        {"geometry against the f-ratio",
         [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[0].DefocusMm = f[1].DefocusMm = 2.6; },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // The discs belong to 2.2 mm but 2.6 is entered, so the deviation is about -0.15. The
             // expected diameter is 2600 / (5 x 3.76) = 138.30 px.
             EXPECT_NEAR(p.GeometryDeviation, 2.2 / 2.6 - 1, 0.03);
             EXPECT_TRUE(Contains(p.Warnings, "from l/(F*pixel) = 138.30 px (check defocus, F, pixel, binning)"));
         }},
        {"correlation gate", [](TRoddierFrameArray&, TMultiFrameOptions& o) { o.MinCorrelation = 0.999999; },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_TRUE(p.Registered);
             EXPECT_FALSE(p.Accepted);
             // Not accepted is different from failed: the pair below the threshold is still
             // reconstructed and keeps its RMS.
             EXPECT_FALSE(p.Failed);
             EXPECT_EQ(p.RejectionReason, "Correlation below threshold.");
             EXPECT_GT(p.RmsNm, 0);
         }},
        {"registration off",
         [](TRoddierFrameArray&, TMultiFrameOptions& o)
         {
             o.UseRegistration = false;
             o.MinCorrelation = 0.999999;
         },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_FALSE(p.Registered);
             EXPECT_TRUE(p.Accepted) << p.RejectionReason;
             // The correlation stays 0, far below the threshold, yet the pair is accepted: the
             // gate applies only when registration has run.
             EXPECT_EQ(p.Correlation, 0);
         }},
        {"same sign on both frames", [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[0].SignedDefocusMm = 2.2; },
         [](const TRoddierPairResult& p, const std::string&)
         { EXPECT_TRUE(Contains(p.Warnings, "INTRA and EXTRA have the same defocus sign")); }},
        {"no defocus at all", [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[0].DefocusMm = f[1].DefocusMm = 0; },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // The instrument gives aperture, focal length and pixel: the defocus comes from the discs.
             EXPECT_EQ(p.IntraDefocusSource, TDefocusSource::dsDiscDerived);
             EXPECT_NEAR(p.EffectiveDefocusMm, 2.2, 0.05);
         }},
        {"frame without image", [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[1].Image = TDoubleImage(); },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // An image without pixels is no special case: it fails when the disc diameter is
             // looked for, and the message asks for an entered one.
             EXPECT_TRUE(p.Failed);
             EXPECT_EQ(p.RejectionReason, "Automatic disc-diameter detection failed (disc fit and threshold estimate). "
                                          "Enter a diameter greater than 4 px.");
         }},
        {"images of unequal size without registration",
         [&g](TRoddierFrameArray& f, TMultiFrameOptions& o)
         {
             // Takes 5 rows off the top and bottom and 2 columns off each side of the 160 x 160
             // image. The highest indices read are 154 and 157, inside the source, and the disc
             // stays in the middle.
             TDoubleImage cut(150, 156);
             for (int32_t y = 0; y < 150; ++y)
                 for (int32_t x = 0; x < 156; ++x)
                     cut[y][x] = g.Extra[y + 5][x + 2];
             f[1].Image = std::move(cut);
             o.UseRegistration = false;
         },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_TRUE(p.Failed);
             EXPECT_FALSE(p.RejectionReason.empty());
         }},
        {"NaN pixels", [](TRoddierFrameArray& f, TMultiFrameOptions&) { f[0].Image[80][80] = std::nan(""); },
         [](const TRoddierPairResult& p, const std::string&)
         {
             // Two outcomes are allowed: a failure with a reason or a usable number. An accepted
             // pair whose RMS is NaN is not.
             EXPECT_FALSE(p.Accepted && std::isnan(p.RmsNm));
             EXPECT_TRUE(!p.Failed || !p.RejectionReason.empty());
         }},
        {"frame index outside the list", [](TRoddierFrameArray& f, TMultiFrameOptions&) { f.pop_back(); },
         [](const TRoddierPairResult& p, const std::string&)
         {
             EXPECT_TRUE(p.Failed);
             // The message counts from 1, so the indices 0 and 1 appear as 1 + 2.
             EXPECT_EQ(p.RejectionReason, "Pair frame 1 + 2 lies outside the frame list (1 frames).");
         }},
    };
    for (const TCase& c : cases)
    {
        // Adds the name of the case to each failure reported from its Check.
        SCOPED_TRACE(c.Name);
        TRoddierFrameArray frames;
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 2.2));
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 2.2));
        TMultiFrameOptions o = DefaultMultiFrameOptions();
        o.ZernikeOrder = 4;
        o.Iterations = 800;
        // Runs before PreparePairRecord because the record is made from the options; a later
        // change would not be in it.
        c.Set(frames, o);
        TRoddierPairResult pair = PreparePairRecord({0, 1, c.Kind}, o);
        TPairAnalysisState state;
        std::string warnings;
        ReconstructPair(frames, kInstrument, 1, o, 0, std::string(c.Name) == "same sign on both frames" ? "x" : "",
                        pair, 0, state, warnings);
        c.Check(pair, warnings);
    }
}

// The small-defocus warning (about 2.7 waves at 0.3 mm) goes to the analysis warnings for the
// first pair only.
TEST(MultiFramePair, FirstPairRuleOfTheAnalysisWarnings)
{
    // At 0.3 mm the disc is about 300 / (5 x 3.76) = 16 px wide, so an image of 48 px holds it.
    const TGeneratedPair g =
        GeneratePair({"--terms", "2,2,20", "--defocus-mm", "0.3", "--size", "48", "--turn-extra", "--level", "2000"});
    TRoddierFrameArray frames;
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 0.3));
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 0.3));
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.ZernikeOrder = 2;
    o.Iterations = 300;
    // State and warnings live outside the loop while the record is new each time, so the second
    // run sees what the first one left behind.
    TPairAnalysisState state;
    std::string warnings;
    for (int32_t i = 0; i < 2; ++i)
    {
        TRoddierPairResult pair = PreparePairRecord({0, 1, TPairKind::pkSymmetric}, o);
        ReconstructPair(frames, kInstrument, 1, o, 0, "", pair, i, state, warnings);
        const std::string text = SmallDefocusWarningText(pair.Calibration);
        // An empty text would make the next check pass without testing anything.
        ASSERT_FALSE(text.empty()) << pair.RejectionReason;
        EXPECT_TRUE(Contains(pair.Warnings, text));
        // Holds after both runs: the second pair has the warning in its own record but adds
        // nothing here, so the text still appears once, under pair 1.
        EXPECT_EQ(warnings, "pair 1: " + text);
    }
}

} // namespace
} // namespace roddier
