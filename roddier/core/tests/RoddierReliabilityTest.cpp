// The reliability verdict over every rule of each kind and the common rules, its short form, and
// the same grade with and without a line list.

#include "roddier/core/RoddierReliability.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

using K = TRoddierResultKind;
using R = TRoddierReliability;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pair verdict opens with this line in each pair case below, whatever the residual, so the
// expected lists and the short texts share one constant.
const std::string kPair = "single pair: no uncertainty and no repeatability check - measure >= 5 pairs and combine "
                          "them in MultiFrame";

// Fills a record by running InitReliability first and then setting the fields a case cares about.
// The order matters, because InitReliability resets Count and would wipe a value set earlier.
// Leaving mean and spread at NaN stands for a measurement without statistics.
TRoddierReliabilityInput Input(K kind, int32_t count, int32_t total = 0, double mean = kNaN, double spread = kNaN)
{
    TRoddierReliabilityInput in;
    InitReliability(in, kind);
    in.Count = count;
    in.Total = total;
    in.MeanRmsNm = mean;
    in.RmsSpreadNm = spread;
    return in;
}

TEST(RoddierReliability, InitSetsTheDefaults)
{
    // The record is dirtied before the call, so the checks on Count and Warning pass only if
    // InitReliability really resets old content and does not rely on a freshly built object.
    TRoddierReliabilityInput in;
    in.Count = 4;
    in.Warning = "x";
    InitReliability(in, K::rkMultiPlane);
    EXPECT_EQ(in.Kind, K::rkMultiPlane);
    EXPECT_EQ(in.Count, 0);
    EXPECT_EQ(in.Warning, "");
    EXPECT_TRUE(std::isnan(in.MeanRmsNm));
    EXPECT_TRUE(std::isnan(in.RmsSpreadNm));
    EXPECT_TRUE(std::isnan(in.SorResidual));
    // The pair cases sit on both sides of this tolerance: a residual of 0.0005 counts as
    // converged, 0.002 does not.
    EXPECT_EQ(in.SorTolerance, 0.001);
}

TEST(RoddierReliability, VerdictTable)
{
    // Lines holds what the verdict must append, in order; an empty list means that the grade comes
    // without any remark.
    struct TCase
    {
        const char* Name;
        TRoddierReliabilityInput In;
        R Grade;
        std::vector<std::string> Lines;
    };
    // A NaN residual stands for a pair that has no SOR residual to judge, as after the DM fit. It
    // must not be read as a failed convergence, so such a pair stays NORMAL.
    auto pair = [](double residual)
    {
        TRoddierReliabilityInput in = Input(K::rkPair, 1);
        in.SorResidual = residual;
        return in;
    };
    // Takes the record by value and returns the changed copy, which lets a table row adjust fields
    // that Input has no parameter for.
    auto withText = [](TRoddierReliabilityInput in, auto change)
    {
        change(in);
        return in;
    };
    // Positions is separate from the plane count because several planes can share one position: 4
    // planes at 2 positions still draw the recommendation of 3 different ones.
    auto plane = [](int32_t count, int32_t positions, const char* text)
    {
        TRoddierReliabilityInput in = Input(K::rkMultiPlane, count);
        in.Positions = positions;
        in.AnalysisText = text;
        return in;
    };
    // The numbers sit around the limits. With a mean of 40 nm the 25 % limit is 10 nm, so a spread
    // of 8 is repeatable and 12 is not; for stars with a mean of 20 the limit is 5, so 6 is too
    // much. Rejections are Total minus Count: 3 of 8 leaves 5 against 3 and costs a grade, 6 of 8
    // leaves 2 and does not. A NaN spread beside a known mean counts as differing, and a mean of 0
    // makes the limit 0.
    const TCase cases[] = {
        {"none", Input(K::rkNone, 0), R::rrLow, {"no result"}},
        {"pair converged", pair(0.0005), R::rrNormal, {kPair}},
        {"pair by the DM fit", pair(kNaN), R::rrNormal, {kPair}},
        {"pair not converged", pair(0.002), R::rrLimited, {kPair, "SOR not converged (relative residual 2.00e-03)"}},
        {"pair with warnings and a note",
         withText(pair(kNaN),
                  [](auto& in)
                  {
                      // All three texts are set at once to pin their order after the pair line:
                      // the first warning, the second, then the note, which alone gets the "input:
                      // " prefix.
                      in.Warning = "small defocus";
                      in.SecondWarning = "caustics";
                      in.InputNote = "cropped";
                  }),
         R::rrLimited,
         {kPair, "small defocus", "caustics", "input: cropped"}},
        {"multi-frame none", Input(K::rkMultiFrame, 0), R::rrLow, {"no accepted pair"}},
        {"multi-frame one", Input(K::rkMultiFrame, 1, 1), R::rrNormal, {"one accepted pair: no repeatability check"}},
        {"multi-frame 3 of 8",
         Input(K::rkMultiFrame, 3, 8, 40, 8),
         R::rrLimited,
         {"3 accepted pairs: wide uncertainty, >= 5 pairs recommended", "more pairs rejected (5) than accepted (3)"}},
        {"multi-frame 6 of 8 repeatable", Input(K::rkMultiFrame, 6, 8, 40, 8), R::rrHigh, {}},
        {"multi-frame wide interval",
         Input(K::rkMultiFrame, 6, 8, 40, 12),
         R::rrNormal,
         {"pairs differ: 95 % interval of the RMS 12.0 nm (more than 25 % of 40.0 nm)"}},
        {"multi-frame interval NaN",
         Input(K::rkMultiFrame, 6, 8, 40, kNaN),
         R::rrNormal,
         {"pairs differ: 95 % interval of the RMS Nan nm (more than 25 % of 40.0 nm)"}},
        {"multi-frame mean 0",
         Input(K::rkMultiFrame, 6, 0, 0, 1),
         R::rrNormal,
         {"pairs differ: 95 % interval of the RMS 1.0 nm (more than 25 % of 0.0 nm)"}},
        {"multi-frame unreliable in any case",
         withText(Input(K::rkMultiFrame, 6, 6, 40, 8), [](auto& in) { in.AnalysisText = "Result Unreliable"; }),
         R::rrHigh,
         {}},
        {"multi-frame analysis warnings",
         withText(Input(K::rkMultiFrame, 6, 6, 40, 8), [](auto& in) { in.AnalysisText = "two outliers"; }),
         R::rrNormal,
         {"warnings of the analysis: two outliers"}},
        {"stars none", Input(K::rkFullFrame, 0), R::rrLow, {"no solved star"}},
        {"stars few", Input(K::rkFullFrame, 3), R::rrNormal, {"3 solved star(s): >= 5 recommended"}},
        {"stars differ",
         Input(K::rkFullFrame, 5, 0, 20, 6),
         R::rrNormal,
         {"stars differ: standard deviation of the RMS 6.0 nm (more than 25 % of 20.0 nm)"}},
        {"stars failing",
         Input(K::rkFullFrame, 5, 11, 20, 2),
         R::rrLimited,
         {"more selected stars failed (6) than solved (5)"}},
        {"stars fine with a text",
         withText(Input(K::rkFullFrame, 5, 6, 20, 2), [](auto& in) { in.AnalysisText = "x"; }),
         R::rrHigh,
         {}},
        {"planes none", plane(0, 0, ""), R::rrLow, {"no plane fitted"}},
        {"planes at 2 positions",
         plane(4, 2, ""),
         R::rrNormal,
         {"4 planes at 2 positions: >= 3 planes at different positions recommended"}},
        {"planes unreliable",
         plane(4, 4, "... RESULT UNRELIABLE ..."),
         R::rrLow,
         {"plane-weight check of the solver: result unreliable"}},
        {"planes caution",
         plane(4, 4, "reliability: check weights"),
         R::rrLimited,
         {"plane-weight check of the solver: caution"}},
        {"planes warnings", plane(4, 4, "weak plane"), R::rrNormal, {"warnings of the analysis: weak plane"}},
        {"planes fine", plane(4, 4, ""), R::rrHigh, {}},
    };
    for (const TCase& c : cases)
    {
        // The list starts with a foreign entry to show that the verdict appends to the caller's
        // lines and does not clear them.
        std::vector<std::string> lines = {"kept"};
        EXPECT_EQ(BuildReliabilityVerdict(c.In, &lines), c.Grade) << c.Name;
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_EQ(lines, want) << c.Name;
        // The list is optional, and the grade must not depend on whether the remarks are
        // collected.
        EXPECT_EQ(BuildReliabilityVerdict(c.In, nullptr), c.Grade) << c.Name << " without a list";
    }
}

TEST(RoddierReliability, Texts)
{
    EXPECT_EQ(ReliabilityGradeText(R::rrHigh), "HIGH");
    EXPECT_EQ(ReliabilityGradeText(R::rrNormal), "NORMAL");
    EXPECT_EQ(ReliabilityGradeText(R::rrLimited), "LIMITED");
    EXPECT_EQ(ReliabilityGradeText(R::rrLow), "LOW");
    // A value outside the enumeration falls back to the most cautious grade instead of yielding an
    // empty text.
    EXPECT_EQ(ReliabilityGradeText(R(9)), "LOW");

    // The short form is the grade, a dash and the verdict's lines joined by "; ". The same record
    // is reused with a worse residual, so the second text gains one remark and drops to LIMITED.
    TRoddierReliabilityInput pair = Input(K::rkPair, 1);
    pair.SorResidual = 0.0005;
    EXPECT_EQ(ReliabilityShortText(pair), "NORMAL - " + kPair);
    pair.SorResidual = 0.002;
    EXPECT_EQ(ReliabilityShortText(pair), "LIMITED - " + kPair + "; SOR not converged (relative residual 2.00e-03)");
    // HIGH comes here with no lines at all, so a fixed phrase takes their place after the dash.
    EXPECT_EQ(ReliabilityShortText(Input(K::rkMultiFrame, 6, 8, 40, 8)),
              "HIGH - repeatable measurement without warnings");
    EXPECT_EQ(ReliabilityShortText(Input(K::rkNone, 0)), "LOW - no result");
}

} // namespace
} // namespace roddier
