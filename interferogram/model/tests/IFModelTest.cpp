/*
 * Pins the defaults, names and factors of the data model and the way a progress report stops the
 * engine. The first tests build default records and compare them field by field, so a changed
 * default fails here before it silently changes evaluations. The last two call the platform's
 * progress check with and without a report and expect the stop to arrive as the engine's own
 * exception type. The tests share no state and can run in any order.
 */
#include "interferogram/model/IFModel.h"

#include "interferogram/model/IFProgress.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using namespace interferogram;

TEST(IFModel, DefaultOpticsAndOptions)
{
    const TIFOptics o = DefaultIFOptics();
    EXPECT_EQ(o.Title, "");
    EXPECT_EQ(o.DiameterMm, 200);
    EXPECT_EQ(o.FocalMm, 1000);
    EXPECT_EQ(o.RocMm, 2000);
    EXPECT_EQ(o.ConicTarget, -1);
    EXPECT_EQ(o.ObstructionRatio, 0);
    // Exact comparison of floating-point values works here because the defaults are expected to be
    // these very literals, not computed results.
    EXPECT_EQ(o.WavelengthNm, 632.8);
    EXPECT_EQ(o.TestType, TIFTestType::ttAutocollimation);
    EXPECT_TRUE(o.ArtificialNull);
    EXPECT_FALSE(o.BathCorrection);
    EXPECT_EQ(o.BeamSepMm, 0);
    EXPECT_EQ(o.BeamAngleDeg, 0);

    const TIFOptions p = DefaultIFOptions();
    EXPECT_EQ(p.Method, TIFMethod::imFFT);
    EXPECT_EQ(p.ZernikeOrder, 8);
    EXPECT_EQ(p.MaxPupilPx, 800);
    EXPECT_EQ(p.DCRadius, 3.0);
    EXPECT_EQ(p.FilterRel, 0.6);
    EXPECT_EQ(p.ExtrapolateIter, 12);
    EXPECT_TRUE(p.Refine);
    EXPECT_EQ(p.EdgeMaskPct, 1.0);
    EXPECT_TRUE(p.AutoInvert);
    EXPECT_EQ(p.SmoothPx, 0);
    EXPECT_EQ(p.Channel, framework::TOrvoChannel::ocAuto);
    EXPECT_FALSE(p.ShowFringe);
    EXPECT_EQ(p.MinContrastRel, 0.35);
    // The statistics remove nothing by default; every automatic correction is on.
    for (bool removed : {p.RemoveComa, p.RemoveAstig, p.RemoveSpherical})
        EXPECT_FALSE(removed);
    for (bool on : {p.AnnularZernike, p.RemoveStandAstig, p.RejectOutliers, p.AutoSignAgreement, p.RemoveStripes,
                    p.AdaptiveFilter})
        EXPECT_TRUE(on);
}

TEST(IFModel, NewItemAndEmptyRecords)
{
    const TIFImageItem item = InitIFImageItem("/data/a.png");
    EXPECT_EQ(item.File, "/data/a.png");
    EXPECT_TRUE(item.Enabled);
    // NaN is the mark for a phase step that was not entered. It is unequal even to itself, so it
    // has to be tested with isnan.
    EXPECT_TRUE(std::isnan(item.PsiStepDeg));
    EXPECT_EQ(item.Group, 1);
    EXPECT_FALSE(item.Pupil.Valid);
    EXPECT_FALSE(item.Pupil.Manual);
    EXPECT_EQ(item.Pupil.R, 0);
    EXPECT_FALSE(item.Loaded);
    EXPECT_TRUE(item.Image.Empty());
    EXPECT_EQ(item.RotationDeg, 0);

    const TIFPhaseResult phase;
    EXPECT_FALSE(phase.Ok);
    EXPECT_EQ(phase.FFTSize, 0);
    EXPECT_TRUE(phase.Mask.Empty());

    // A record copy holds the same arrays; changing the copy leaves the original alone.
    TIFPhaseResult a;
    // Two rows of three columns, so the width checked at the end is 3 and not 2.
    a.Phase.Assign(2, 3, 1.5);
    TIFPhaseResult b = a;
    b.Phase[0][0] = 7;
    EXPECT_EQ(a.Phase[0][0], 1.5);
    EXPECT_EQ(b.Phase.Width(), 3);
}

TEST(IFModel, NamesAndFactors)
{
    EXPECT_EQ(IFTestTypeName(TIFTestType::ttAutocollimation), "Autocollimation (double pass)");
    EXPECT_EQ(IFTestTypeName(TIFTestType::ttCenterOfCurvature), "Centre of curvature");
    EXPECT_EQ(IFTestTypeName(TIFTestType::ttSinglePass), "Single pass");
    // Value 17 lies outside the named test types; the name lookup must still return a text, and it
    // falls back to the single pass.
    EXPECT_EQ(IFTestTypeName(TIFTestType(17)), "Single pass");

    EXPECT_EQ(IFReliabilityName(TIFReliability::irLow), "LOW");
    EXPECT_EQ(IFReliabilityName(TIFReliability::irLimited), "LIMITED");
    EXPECT_EQ(IFReliabilityName(TIFReliability::irNormal), "NORMAL");
    EXPECT_EQ(IFReliabilityName(TIFReliability::irHigh), "HIGH");
    // An unknown grade reads as LOW, so a damaged value cannot make a result look better than it
    // is.
    EXPECT_EQ(IFReliabilityName(TIFReliability(-3)), "LOW");

    // In double pass the light meets the optic twice, so the measured error is halved; the other
    // two types are taken as measured.
    EXPECT_EQ(TestTypeFactor(TIFTestType::ttAutocollimation), 0.5);
    EXPECT_EQ(TestTypeFactor(TIFTestType::ttCenterOfCurvature), 1.0);
    EXPECT_EQ(TestTypeFactor(TIFTestType::ttSinglePass), 1.0);
}

// The engine's stop is the platform's: a report that asks to stop raises what the engine's
// callers catch as EIFStopped.
TEST(IFCoreTest, NoReportReturnsAtOnce)
{
    // Without a report there is nobody to ask, so no fraction may raise, not even the out-of-range
    // -1.
    for (double f : {0.0, 0.5, 1.0, -1.0})
        EXPECT_NO_THROW(platform::CheckProgress(nullptr, "any", f));
}

TEST(IFCoreTest, ReportSeesEveryStepAndStops)
{
    std::vector<std::pair<std::string, double>> seen;
    bool stop = false;
    // The lambda captures by reference: setting stop to true further down changes the answer of
    // the same report object.
    const platform::TProgressReport report = [&](const std::string& phase, double fraction)
    {
        seen.emplace_back(phase, fraction);
        return stop;
    };
    platform::CheckProgress(report, "Pupil", 0.1);
    platform::CheckProgress(report, "Demodulation", 0.4);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, "Demodulation");
    EXPECT_EQ(seen[1].second, 0.4);

    stop = true;
    try
    {
        // The report is asked first and the exception follows, so this step is recorded too and
        // the list ends with three entries.
        platform::CheckProgress(report, "Unwrap", 0.6);
        // Reached just when nothing was thrown. FAIL records the failure and returns from the
        // test; it does not throw, so the catch below cannot swallow it.
        FAIL() << "no stop";
    }
    catch (const EIFStopped& e)
    {
        EXPECT_STREQ(e.what(), "stopped");
    }
    EXPECT_EQ(seen.size(), 3u);
}
