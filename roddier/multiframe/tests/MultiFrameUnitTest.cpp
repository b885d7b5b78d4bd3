// The multi-frame vocabulary: the name routines, the frame-array routines, the disc measurement
// of frames, and the manual pairing, the defocus sign checks and the unpaired text.

#include "roddier/multiframe/MultiFrameUnit.h"

#include "roddier/multiframe/MultiFramePairing.h"
#include "roddier/multiframe/MultiFrameReconstruction.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using K = TRoddierFrameKind;

// The directory in front of the name lets the label tests see that it is stripped. The signed
// defocus is stored as given, for the sign checks, and DefocusMm gets its magnitude.
TRoddierFrame Frame(K kind, const std::string& name, double signedDefocus = 0, int32_t pairId = 0, bool use = true)
{
    TRoddierFrame f;
    f.Kind = kind;
    f.FileName = "/data/" + name;
    f.SignedDefocusMm = signedDefocus;
    f.DefocusMm = std::fabs(signedDefocus);
    f.PairId = pairId;
    f.Use = use;
    return f;
}

TEST(MultiFrameUnit, NamesIncludingOtherOrdinals)
{
    // Each name routine is also called with an ordinal beyond its enumerators and must answer with
    // a fallback text. The fallback is "Unknown" for kinds, statuses and models but "unknown" for
    // sources and pairing names. These texts are used elsewhere too: FrameLabel shows the kind,
    // the unpaired reasons show the mode, and the pairing oracle compares the pair kind word for
    // word.
    const struct
    {
        std::string Got, Expected;
    } rows[] = {
        {FrameKindName(K::rfkIntra), "INTRA"},
        {FrameKindName(K::rfkExtra), "EXTRA"},
        {FrameKindName(K(2)), "Unknown"},
        {FrameStatusName(TRoddierFrameStatus::rfsLoaded), "Loaded"},
        {FrameStatusName(TRoddierFrameStatus::rfsSolved), "Analyzed"},
        {FrameStatusName(TRoddierFrameStatus::rfsRejected), "Rejected"},
        {FrameStatusName(TRoddierFrameStatus::rfsError), "Error"},
        {FrameStatusName(TRoddierFrameStatus(7)), "Unknown"},
        {MultiFrameModelName(TMultiFrameModel::mfmSOR), "SOR Neumann"},
        {MultiFrameModelName(TMultiFrameModel::mfmDiffraction), "DM (diffraction model)"},
        {MultiFrameModelName(TMultiFrameModel(2)), "Unknown"},
        {DefocusSourceName(TDefocusSource::dsUnknown), "unknown"},
        {DefocusSourceName(TDefocusSource::dsFrame), "frame"},
        {DefocusSourceName(TDefocusSource::dsInstrument), "instrument"},
        {DefocusSourceName(TDefocusSource::dsDiscDerived), "derived from disc"},
        {DefocusSourceName(TDefocusSource(9)), "unknown"},
        {DiameterSourceName(TDiameterSource::dmsUnknown), "unknown"},
        {DiameterSourceName(TDiameterSource::dmsFrame), "entered"},
        {DiameterSourceName(TDiameterSource::dmsDiscFit), "robust disc fit"},
        {DiameterSourceName(TDiameterSource::dmsThresholdEstimate), "threshold estimate"},
        {DiameterSourceName(TDiameterSource::dmsLegacyDiscFit), "disc fit (fallback)"},
        {DiameterSourceName(TDiameterSource(5)), "unknown"},
        {PairingModeName(TPairingMode::pmSymmetric), "symmetric"},
        {PairingModeName(TPairingMode::pmAllowAsymmetric), "asymmetric allowed"},
        {PairingModeName(TPairingMode::pmManual), "manual"},
        {PairingModeName(TPairingMode(3)), "unknown"},
        {PairKindName(TPairKind::pkSymmetric), "symmetric"},
        {PairKindName(TPairKind::pkAsymmetric), "asymmetric"},
        {PairKindName(TPairKind::pkManual), "manual"},
        {PairKindName(TPairKind(5)), "unknown"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.Got, r.Expected);
}

TEST(MultiFrameUnit, FrameArrayRoutines)
{
    TRoddierFrameArray frames;
    // The frame gets values that differ from the initial ones, such as pair number 3, an error
    // status and an image, so that the reset further down has something to clear.
    TRoddierFrame f = Frame(K::rfkExtra, "e1.fits", 1.5, 3);
    f.Image = TDoubleImage(20, 20, 1.0);
    f.Status = TRoddierFrameStatus::rfsError;
    f.StatusText = "x";
    AppendRoddierFrame(frames, f);
    AppendRoddierFrame(frames, Frame(K::rfkIntra, "i1.fits"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Image.Width(), 20);
    frames[0].Image[0][0] = 7; // a copy: the original keeps its image
    EXPECT_EQ(f.Image[0][0], 1);
    // Labels count from 1 while the array counts from 0, and they show the file name without its
    // directory.
    EXPECT_EQ(FrameLabel(frames, 0), "#1 EXTRA e1.fits");
    EXPECT_EQ(FrameLabel(frames, 1), "#2 INTRA i1.fits");

    // Kind is the one setting that survives, so callers may choose it before the reset; anything
    // else must be set afterwards.
    InitRoddierFrame(f);
    EXPECT_EQ(f.Kind, K::rfkExtra); // kept
    EXPECT_TRUE(f.FileName.empty());
    EXPECT_EQ(f.PairId, 0);
    EXPECT_EQ(f.SignedDefocusMm, 0);
    EXPECT_TRUE(f.Use);
    EXPECT_EQ(f.Status, TRoddierFrameStatus::rfsLoaded);
    EXPECT_TRUE(f.StatusText.empty());
    EXPECT_TRUE(f.Image.Empty());

    // With two frames the valid indices are 0 and 1. The nearest ones outside are ignored without
    // an error and without touching the array.
    for (const int32_t outside : {-1, 2})
    {
        DeleteRoddierFrame(frames, outside);
        EXPECT_EQ(frames.size(), 2u) << outside;
    }
    DeleteRoddierFrame(frames, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].FileName, "/data/e1.fits");
}

TEST(MultiFrameUnit, MeasureFrameDiscs)
{
    TRoddierFrameArray frames;
    TRoddierFrame disc = Frame(K::rfkIntra, "disc.fits");
    // The centre lies between samples so that the centroid check needs sub-pixel accuracy. The
    // edge reaches half height at d = 30, which gives the expected diameter of 60 px.
    disc.Image = TDoubleImage(100, 100, 0.0);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x)
            disc.Image[y][x] = 1000 * std::clamp(30.5 - std::hypot(x - 50.2, y - 49.7), 0.0, 1.0);
    AppendRoddierFrame(frames, disc);
    TRoddierFrame none = Frame(K::rfkExtra, "none.fits");
    none.MeasuredDiscPx = 9; // cleared although there is no image
    none.DiscCentroidX = 9;
    // The frame is moved into the array here, whereas AppendRoddierFrame above stores a copy and
    // leaves its source intact.
    frames.push_back(std::move(none));
    // An image of constant value has no disc to find. The measurement must then leave zeros, as
    // for a frame without an image, and must not throw.
    TRoddierFrame flat = Frame(K::rfkExtra, "flat.fits");
    flat.Image = TDoubleImage(40, 40, 5.0);
    frames.push_back(std::move(flat));
    MeasureFrameDiscs(frames, 0);
    EXPECT_NEAR(frames[0].MeasuredDiscPx, 60, 0.4);
    EXPECT_GT(frames[0].MeasuredDiscSigmaPx, 0);
    EXPECT_NEAR(frames[0].DiscCentroidX, 50.2, 0.05);
    EXPECT_NEAR(frames[0].DiscCentroidY, 49.7, 0.05);
    // Zero stands for "not measured" in all four results, and the defocus resolution relies on it
    // when it looks for a positive diameter.
    for (size_t i : {size_t(1), size_t(2)})
    {
        EXPECT_EQ(frames[i].MeasuredDiscPx, 0) << i;
        EXPECT_EQ(frames[i].MeasuredDiscSigmaPx, 0) << i;
        EXPECT_EQ(frames[i].DiscCentroidX, 0) << i;
        EXPECT_EQ(frames[i].DiscCentroidY, 0) << i;
    }
}

// ResolveFrameDefocus: the frame's defocus, else the instrument's, else the one derived from the
// entered diameter, else from the measured one, else unknown.
TEST(MultiFrameUnit, ResolveFrameDefocus)
{
    const TRoddierInstrument noDefocus{200, 1000, 5, 2, 550, 0};
    TRoddierInstrument withDefocus = noDefocus;
    withDefocus.DefocusMm = -1.5;
    // Frames 3 and 4 stay as constructed, with neither a defocus nor a diameter, and stand for the
    // unknown case.
    TRoddierFrameArray frames(5);
    frames[0].DefocusMm = -1.2;
    frames[1].DiscDiameterPx = 50;
    frames[1].MeasuredDiscPx = 80;
    frames[2].MeasuredDiscPx = 80;
    // Frame 1 has both diameters, and the entered one wins: 50 px * 5 um * 2 / 1000 = 0.5 mm of
    // disc, times the focal ratio 1000 / 200 = 5, gives 2.5 mm. The measured 80 px would give 4
    // mm, which is what frame 2 gets.
    ResolveFrameDefocus(frames, noDefocus);
    EXPECT_EQ(frames[0].EffectiveDefocusMm, 1.2);
    EXPECT_EQ(frames[0].DefocusSource, TDefocusSource::dsFrame);
    EXPECT_NEAR(frames[1].EffectiveDefocusMm, 50 * 5 * 2 / 1000.0 * 5, 1e-12);
    EXPECT_EQ(frames[1].DefocusSource, TDefocusSource::dsDiscDerived);
    EXPECT_NEAR(frames[2].EffectiveDefocusMm, 80 * 5 * 2 / 1000.0 * 5, 1e-12);
    EXPECT_EQ(frames[3].EffectiveDefocusMm, 0);
    EXPECT_EQ(frames[3].DefocusSource, TDefocusSource::dsUnknown);
    // Resolving again replaces the earlier results. The instrument's defocus ranks above both
    // diameters, so frame 1 changes from 2.5 mm to 1.5 mm, the magnitude of -1.5.
    ResolveFrameDefocus(frames, withDefocus);
    EXPECT_EQ(frames[1].EffectiveDefocusMm, 1.5);
    EXPECT_EQ(frames[1].DefocusSource, TDefocusSource::dsInstrument);
    // A negative diameter or a zero factor in the instrument gives 0, which the resolution treats
    // as no defocus.
    EXPECT_EQ(DiscDerivedDefocus(noDefocus, -1), 0);
    EXPECT_EQ(DiscDerivedDefocus(TRoddierInstrument{200, 1000, 5, 0, 550, 0}, 50), 0);
}

TEST(MultiFrameUnit, DefaultOptionsAndChecks)
{
    const TMultiFrameOptions o = DefaultMultiFrameOptions();
    EXPECT_EQ(o.Model, TMultiFrameModel::mfmSOR);
    // DM is the DM fit's own default record.
    const TAdvancedOptions dm = DefaultAdvancedOptions();
    // These five values are compared with DefaultAdvancedOptions, so a new default there carries
    // over without a change here. The grid profile, optimizer and pair kernel below are tied to
    // fixed choices instead.
    EXPECT_EQ(o.DM.SorIterations, dm.SorIterations);
    EXPECT_EQ(o.DM.SorOmega, dm.SorOmega);
    EXPECT_EQ(o.DM.ZernikeOrder, dm.ZernikeOrder);
    EXPECT_EQ(o.DM.MaxPasses, dm.MaxPasses);
    EXPECT_EQ(o.DM.ManualGrid, dm.ManualGrid);
    EXPECT_EQ(o.DM.GridProfile, TAdvancedGridProfile::agpPrecise);
    EXPECT_EQ(o.DM.Optimizer, TAdvancedOptimizer::aoFixedStep);
    EXPECT_EQ(o.DM.PairKernel, TAdvancedPairKernel::apkDM);
    // Integers are widened to double so that one table can hold all the numbers; the values are
    // small enough to stay exact. A deliberate change of a default has to be made in this table as
    // well.
    const struct
    {
        const char* Name;
        double Got, Expected;
    } numbers[] = {
        {"MaxShiftPx", double(o.MaxShiftPx), 40},
        {"Iterations", double(o.Iterations), 2500},
        {"ZernikeOrder", double(o.ZernikeOrder), 8},
        {"SubPixelStep", o.SubPixelStep, 0.05},
        {"RobustSigmaLimit", o.RobustSigmaLimit, 3.5},
        {"MinCorrelation", o.MinCorrelation, -1.0},
        {"SubPixelRadius", double(o.SubPixelRadius), 1},
        {"SORRelaxation", o.SORRelaxation, 1.65},
        {"ArtificialStarDistanceM", o.ArtificialStarDistanceM, 0},
        {"PairingToleranceMm", o.PairingToleranceMm, 0.05},
        {"MaxAsymmetry", o.MaxAsymmetry, 0.5},
        {"DiameterRatioTolerance", o.DiameterRatioTolerance, 0.1},
        {"GeometryTolerance", o.GeometryTolerance, 0.05},
        {"AsymmetryThreshold", o.AsymmetryThreshold, 0.3},
        {"GroupDriftToleranceNm", o.GroupDriftToleranceNm, 0},
        {"RobustMinRelativeDeviation", o.RobustMinRelativeDeviation, 0.25},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(n.Got, n.Expected) << n.Name;
    // The switches have a table of their own so that a failure prints a name and a bool instead of
    // a number.
    const struct
    {
        const char* Name;
        bool Got, Expected;
    } switches[] = {
        {"RotateExtra180", o.RotateExtra180, true},
        {"UseRegistration", o.UseRegistration, true},
        {"AutoCollimation", o.AutoCollimation, false},
        {"RemoveTilt", o.RemoveTilt, true},
        {"RemoveDefocus", o.RemoveDefocus, true},
        {"RemoveComa", o.RemoveComa, true},
        {"RemoveAstigmatism", o.RemoveAstigmatism, false},
        {"RemoveSpherical", o.RemoveSpherical, false},
        {"UseMedian", o.UseMedian, true},
        {"ScaleToCommonPupil", o.ScaleToCommonPupil, true},
        {"RejectInconsistentPairs", o.RejectInconsistentPairs, false},
        {"AutoModelByAsymmetry", o.AutoModelByAsymmetry, false},
    };
    for (const auto& b : switches)
        EXPECT_EQ(b.Got, b.Expected) << b.Name;
    EXPECT_EQ(o.PairingMode, TPairingMode::pmSymmetric);
    EXPECT_EQ(o.RegistrationMethod, TRegistrationMethod::rmDiscCentroid);
    EXPECT_EQ(o.CombineWeighting, TCombineWeighting::cwResidual);
    EXPECT_EQ(o.GroupCombination, TGroupCombination::gcConsistentGroupsOnly);

    // The checks in their order: the first that applies.
    auto with = [&](double relaxation, double tolerance)
    {
        // The copy starts from the defaults, so nothing but the two changed values can cause a
        // message.
        TMultiFrameOptions c = o;
        c.SORRelaxation = relaxation;
        c.PairingToleranceMm = tolerance;
        return c;
    };
    // The first three rows are wrong in more than one way or sit on a limit, which fixes the
    // order: disc diameter, then relaxation, then tolerance. The relaxation limits 0 and 2 are
    // themselves refused while 1.999 passes. A tolerance of 0 and a default disc of 0 are both
    // accepted.
    const struct
    {
        double DefaultDisc;
        TMultiFrameOptions Options;
        std::string Message;
    } checks[] = {
        {-1, with(0, -1), "The default disc diameter must not be negative."},
        {0, with(0, -1), "SOR relaxation must be in the open interval (0, 2)."},
        {0, with(2, 0), "SOR relaxation must be in the open interval (0, 2)."},
        {0, with(1.999, -0.01), "Pairing tolerance must not be negative."},
        {0, with(1.999, 0), ""},
        {120, o, ""},
    };
    for (const auto& c : checks)
        EXPECT_EQ(CheckMultiFrameOptions(c.DefaultDisc, c.Options), c.Message)
            << c.DefaultDisc << " " << c.Options.SORRelaxation << " " << c.Options.PairingToleranceMm;
}

TEST(MultiFramePairing, CandidateDifference)
{
    using S = TDefocusSource;
    // Frame and order are 0 in each key because the difference depends on defocus, source and
    // options; the order distance matters later, when pairs are chosen.
    auto key = [](double defocus, S source) { return TPairingKey{0, 0, defocus, source, false}; };
    TMultiFrameOptions symmetric = DefaultMultiFrameOptions(), asym = symmetric;
    asym.PairingMode = TPairingMode::pmAllowAsymmetric;
    // A difference of -1 means that the two keys are no candidates, while 0 is a valid difference,
    // as for two unknown keys. A disc-derived value on either side replaces the tolerance in mm by
    // 15 %: 1.0 and 1.12 mm pass although 0.12 exceeds 0.05, and they do not count as asymmetric.
    // Beyond 15 % the asymmetric mode does not help, so 1.0 and 1.2 mm are refused, although 1.0
    // and 1.4 mm are accepted between entered values.
    const struct
    {
        const char* Name;
        TPairingKey A, B;
        const TMultiFrameOptions* Options;
        double Difference;
        bool Asymmetric;
    } cases[] = {
        {"one unknown", key(0, S::dsUnknown), key(1, S::dsFrame), &symmetric, -1, false},
        {"the other unknown", key(1, S::dsInstrument), key(0, S::dsUnknown), &symmetric, -1, false},
        {"both unknown", key(0, S::dsUnknown), key(0, S::dsUnknown), &symmetric, 0, false},
        {"frame, within tolerance", key(1.00, S::dsFrame), key(1.03, S::dsFrame), &symmetric, 0.03, false},
        {"instrument and frame, beyond", key(1.0, S::dsInstrument), key(1.4, S::dsFrame), &symmetric, -1, false},
        {"asymmetric allowed", key(1.0, S::dsFrame), key(1.4, S::dsFrame), &asym, 0.4, true},
        {"asymmetry beyond the limit", key(1.0, S::dsFrame), key(2.0, S::dsFrame), &asym, -1, false},
        {"disc-derived within 15 %", key(1.0, S::dsDiscDerived), key(1.12, S::dsFrame), &asym, 0.12, false},
        {"disc-derived beyond 15 %", key(1.0, S::dsFrame), key(1.2, S::dsDiscDerived), &asym, -1, false},
    };
    for (const auto& c : cases)
    {
        // The flag starts with the opposite of the expected value, so the routine must set it in
        // each case, also when it returns -1.
        bool asymmetric = !c.Asymmetric;
        // The small tolerance absorbs rounding, since 1.03 - 1.00 is not exactly 0.03 in binary.
        EXPECT_NEAR(CandidateDifference(c.A, c.B, *c.Options, asymmetric), c.Difference, 1e-12) << c.Name;
        EXPECT_EQ(asymmetric, c.Asymmetric) << c.Name;
    }
    // A tolerance of 0 pairs identical defocus values only.
    TMultiFrameOptions exact = symmetric;
    // The limit itself still counts as within tolerance; otherwise a tolerance of 0 would refuse
    // equal values too.
    exact.PairingToleranceMm = 0;
    bool asymmetric = false;
    EXPECT_EQ(CandidateDifference(key(1.5, S::dsFrame), key(1.5, S::dsFrame), exact, asymmetric), 0);
    EXPECT_EQ(CandidateDifference(key(1.5, S::dsFrame), key(1.501, S::dsFrame), exact, asymmetric), -1);
}

TEST(MultiFramePairing, ManualPairs)
{
    // The pair numbers cover each outcome: number 1 is complete, number 3 has one INTRA too many,
    // 0 and -2 count as unassigned, and number 5 loses its INTRA because that frame is not in use.
    TRoddierFrameArray frames;
    frames.push_back(Frame(K::rfkIntra, "i1", 0, 3));
    frames.push_back(Frame(K::rfkExtra, "e1", 0, 1));
    frames.push_back(Frame(K::rfkIntra, "i2", 0, 1));
    frames.push_back(Frame(K::rfkIntra, "i3", 0, 3));
    frames.push_back(Frame(K::rfkExtra, "e3", 0, 3));
    frames.push_back(Frame(K::rfkIntra, "i4", 0, 0));
    frames.push_back(Frame(K::rfkExtra, "e4", 0, -2));
    frames.push_back(Frame(K::rfkIntra, "i5", 0, 5, false)); // not used: neither paired nor reported
    frames.push_back(Frame(K::rfkExtra, "e5", 0, 5));
    TFramePairIndexArray pairs;
    TUnpairedFrameArray unpaired;
    PairFramesManually(frames, pairs, unpaired);
    ASSERT_EQ(pairs.size(), 1u);
    // The EXTRA of pair 1 was loaded before its INTRA. The members of a pair follow the frame
    // kind, not the load order.
    EXPECT_EQ(pairs[0].IntraFrame, 2);
    EXPECT_EQ(pairs[0].ExtraFrame, 1);
    EXPECT_EQ(pairs[0].Kind, TPairKind::pkManual);
    // All frames of a faulty number are reported with the same text. No INTRA is picked from the
    // two, so the EXTRA stays unpaired as well.
    const std::string three = "manual pair 3 has 2 INTRA and 1 EXTRA frame(s), exactly one of each is required";
    // The list is in frame order and not grouped by reason. Index 7, the frame not in use, is
    // absent, yet its absence shows in the count "0 INTRA" for index 8.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {0, three},
        {3, three},
        {4, three},
        {5, "manual pairing: no pair number assigned"},
        {6, "manual pairing: no pair number assigned"},
        {8, "manual pair 5 has 0 INTRA and 1 EXTRA frame(s), exactly one of each is required"}};
    ASSERT_EQ(unpaired.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(unpaired[i].FrameIndex, expected[i].first) << i;
        EXPECT_EQ(unpaired[i].Reason, expected[i].second) << i;
    }
    // The text keeps the order of the given list, not that of the frames. Index 42 lies beyond the
    // nine frames and is skipped, and index 5 becomes label #6.
    EXPECT_EQ(UnpairedFramesText(frames, {{5, "a"}, {42, "outside"}, {0, "b"}}), "#6 INTRA i4: a; #1 INTRA i1: b");
}

TEST(MultiFramePairing, DefocusSigns)
{
    // INTRA frames are added first, so in the expected texts the EXTRA numbers continue after
    // them: with two INTRA the first EXTRA is #3. A defocus of 0 carries no sign.
    auto series = [](std::vector<double> intra, std::vector<double> extra)
    {
        TRoddierFrameArray frames;
        for (double d : intra)
            frames.push_back(Frame(K::rfkIntra, "i.fits", d));
        for (double d : extra)
            frames.push_back(Frame(K::rfkExtra, "e.fits", d));
        return frames;
    };
    const std::string mixed = "defocus signs are mixed within INTRA or EXTRA frames although both groups have the "
                              "same majority sign; check the labels";
    // Each group's sign is its majority. Equal signs in both groups are accepted as long as
    // neither is mixed; a mixed group then gives one general message instead of naming frames.
    // With opposite majorities the deviating frames are named, such as the +1 among -1, -1, +1. A
    // tied group takes the opposite of the other group's sign: EXTRA at +1.25 makes INTRA
    // negative, so its +1 is reported. If both are tied, each signed frame is reported.
    const struct
    {
        const char* Name;
        TRoddierFrameArray Frames;
        std::string Text;
    } cases[] = {
        {"no signed defocus", series({0, 0}, {0}), ""},
        {"all positive", series({1, 1}, {1, 1}), ""},
        {"same majority, mixed", series({1, 1, -1}, {1}), mixed},
        {"one contradicting INTRA", series({-1, -1, 1}, {1, 1}),
         "#3 INTRA i.fits: defocus sign +1.0000 mm contradicts the INTRA label (swapped planes?)"},
        {"both majorities zero", series({1, -1}, {1, -1}),
         "#1 INTRA i.fits: defocus sign +1.0000 mm contradicts the INTRA label (swapped planes?); #2 INTRA i.fits: "
         "defocus sign -1.0000 mm contradicts the INTRA label (swapped planes?); #3 EXTRA e.fits: defocus sign "
         "+1.0000 mm contradicts the EXTRA label (swapped planes?); #4 EXTRA e.fits: defocus sign -1.0000 mm "
         "contradicts the EXTRA label (swapped planes?)"},
        {"INTRA tie takes the opposite of EXTRA", series({1, -1}, {1.25}),
         "#1 INTRA i.fits: defocus sign +1.0000 mm contradicts the INTRA label (swapped planes?)"},
        {"only INTRA frames", series({-1, -1}, {}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckDefocusSigns(c.Frames), c.Text) << c.Name;
    // Were the +1 frame counted, INTRA would be tied, would take the negative sign opposite to
    // EXTRA, and frame #2 would be reported. Without it INTRA is negative and EXTRA positive,
    // which is consistent.
    TRoddierFrameArray unused = series({-1, 1}, {1});
    unused[1].Use = false;
    EXPECT_EQ(CheckDefocusSigns(unused), "");

    // An empty message adds neither text nor separator, so callers can append results without
    // testing them first. The "; " goes in only between two non-empty parts.
    std::string text;
    AppendMessage(text, "");
    EXPECT_EQ(text, "");
    AppendMessage(text, "a");
    AppendMessage(text, "");
    AppendMessage(text, "b");
    EXPECT_EQ(text, "a; b");
}

} // namespace
} // namespace roddier
