/*
 * Grades a result by collecting warnings: the grade starts at the best level and each warning can
 * only pull it down, so the order of the checks affects the order of the texts but not the grade.
 * BuildReliabilityVerdict first runs the checks that belong to the kind of result, then those
 * shared by several kinds, and feeds them all to one TVerdict. ReliabilityShortText runs the same
 * function and joins the collected texts, so the grade and its reasons come from the same pass.
 */
#include "roddier/core/RoddierReliability.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <cmath>
#include <limits>

namespace roddier
{
namespace
{

// Keeps the minimum of the levels added. Adding rrNormal, then rrLimited, then rrNormal again
// leaves rrLimited.
class TVerdict
{
public:
    explicit TVerdict(std::vector<std::string>* lines) : lines_(lines) {}
    void Add(TRoddierReliability level, const std::string& text)
    {
        // The comparison relies on the enumerators being declared from worst to best; reordering
        // them would break the grading.
        if (level < grade_)
            grade_ = level;
        // The level counts even when no list was given or the text is empty; only the line is left
        // out.
        if (lines_ != nullptr && !text.empty())
            lines_->push_back(text);
    }
    TRoddierReliability Grade() const { return grade_; }

private:
    // Not owned, and may be null. New lines go after whatever the caller's list already holds.
    std::vector<std::string>* lines_;
    TRoddierReliability grade_ = TRoddierReliability::rrHigh;
};

// Unknown values count as too wide, so a missing spread cannot earn the best grade. The limit
// itself still passes: with a mean of 40 nm a spread of 10 nm is accepted and 10.1 nm is not. The
// factor 0.25 has to agree with the 25 % printed in the messages.
bool SpreadTooWide(const TRoddierReliabilityInput& in)
{
    return std::isnan(in.RmsSpreadNm) || std::isnan(in.MeanRmsNm) || in.MeanRmsNm <= 0 ||
           in.RmsSpreadNm > 0.25 * in.MeanRmsNm;
}

// The search is case-sensitive, so the word must be given in capitals to match the upper-cased
// text.
bool Contains(const std::string& upperText, const char* word)
{
    return upperText.find(word) != std::string::npos;
}

} // namespace

// NaN stands for "not known" here: a SorResidual left at NaN skips the convergence check, while a
// spread left at NaN counts as too wide once five or more results are present.
void InitReliability(TRoddierReliabilityInput& in, TRoddierResultKind kind)
{
    in = TRoddierReliabilityInput{};
    in.Kind = kind;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    in.MeanRmsNm = nan;
    in.RmsSpreadNm = nan;
    in.SorResidual = nan;
    in.SorTolerance = 0.001;
}

TRoddierReliability BuildReliabilityVerdict(const TRoddierReliabilityInput& in, std::vector<std::string>* lines)
{
    using R = TRoddierReliability;
    TVerdict v(lines);
    const std::string analysis = platform::UpperCase(in.AnalysisText);
    const bool unreliable = Contains(analysis, "RESULT UNRELIABLE"), caution = Contains(analysis, "RELIABILITY:");
    switch (in.Kind)
    {
    case TRoddierResultKind::rkNone:
        v.Add(R::rrLow, "no result");
        break;
    // Added unconditionally, so a single pair never grades better than rrNormal.
    case TRoddierResultKind::rkPair:
        v.Add(R::rrNormal, "single pair: no uncertainty and no repeatability check - measure >= 5 pairs and "
                           "combine them in MultiFrame");
        break;
    case TRoddierResultKind::rkMultiFrame:
        // At most one line comes from this chain, and the spread is judged only from five pairs
        // on.
        if (in.Count <= 0)
            v.Add(R::rrLow, "no accepted pair");
        else if (in.Count == 1)
            v.Add(R::rrNormal, "one accepted pair: no repeatability check");
        else if (in.Count < 5)
            v.Add(R::rrNormal,
                  platform::Format("%d accepted pairs: wide uncertainty, >= %d pairs recommended", {in.Count, 5}));
        else if (SpreadTooWide(in))
            v.Add(R::rrNormal, platform::Format("pairs differ: 95 %% interval of the RMS %.1f nm (more than %.0f %% "
                                                "of %.1f nm)",
                                                {in.RmsSpreadNm, 25.0, in.MeanRmsNm}));
        // Checked apart from the chain, so it can add a second line. With 9 pairs analysed and 4
        // accepted, 5 > 4 limits the grade; with 8 and 4 the halves are equal and nothing is
        // added. A Total of 0 skips the check.
        if (in.Total > 0 && in.Total - in.Count > in.Count)
            v.Add(R::rrLimited,
                  platform::Format("more pairs rejected (%d) than accepted (%d)", {in.Total - in.Count, in.Count}));
        break;
    case TRoddierResultKind::rkFullFrame:
        if (in.Count <= 0)
            v.Add(R::rrLow, "no solved star");
        else if (in.Count < 5)
            v.Add(R::rrNormal, platform::Format("%d solved star(s): >= %d recommended", {in.Count, 5}));
        else if (SpreadTooWide(in))
            v.Add(R::rrNormal, platform::Format("stars differ: standard deviation of the RMS %.1f nm (more than "
                                                "%.0f %% of %.1f nm)",
                                                {in.RmsSpreadNm, 25.0, in.MeanRmsNm}));
        if (in.Total > 0 && in.Total - in.Count > in.Count)
            v.Add(R::rrLimited, platform::Format("more selected stars failed (%d) than solved (%d)",
                                                 {in.Total - in.Count, in.Count}));
        break;
    case TRoddierResultKind::rkMultiPlane:
        // Both numbers must reach 3: four planes at only two positions still draw the
        // recommendation.
        if (in.Count < 1)
            v.Add(R::rrLow, "no plane fitted");
        else if (in.Count < 3 || in.Positions < 3)
            v.Add(R::rrNormal, platform::Format("%d planes at %d positions: >= %d planes at different positions "
                                                "recommended",
                                                {in.Count, in.Positions, 3}));
        // The stronger marker wins when the text holds both.
        if (unreliable)
            v.Add(R::rrLow, "plane-weight check of the solver: result unreliable");
        else if (caution)
            v.Add(R::rrLimited, "plane-weight check of the solver: caution");
        break;
    }

    if (!std::isnan(in.SorResidual) && in.SorResidual > in.SorTolerance)
        v.Add(R::rrLimited,
              "SOR not converged (relative residual " + platform::FormatFloat("0.00e+00", in.SorResidual) + ")");
    if (!in.Warning.empty())
        v.Add(R::rrLimited, in.Warning);
    if (!in.SecondWarning.empty())
        v.Add(R::rrLimited, in.SecondWarning);
    if (!in.InputNote.empty())
        v.Add(R::rrLimited, "input: " + in.InputNote);
    // A text with one of the two markers is not repeated here, since for a multi-plane fit the
    // switch has already turned the marker into a line.
    if ((in.Kind == TRoddierResultKind::rkMultiFrame || in.Kind == TRoddierResultKind::rkMultiPlane) &&
        !in.AnalysisText.empty() && !unreliable && !caution)
        v.Add(R::rrNormal, "warnings of the analysis: " + in.AnalysisText);
    return v.Grade();
}

std::string ReliabilityGradeText(TRoddierReliability grade)
{
    switch (grade)
    {
    case TRoddierReliability::rrHigh:
        return "HIGH";
    case TRoddierReliability::rrNormal:
        return "NORMAL";
    case TRoddierReliability::rrLimited:
        return "LIMITED";
    default:
        return "LOW";
    }
}

std::string ReliabilityShortText(const TRoddierReliabilityInput& in)
{
    std::vector<std::string> lines;
    const TRoddierReliability grade = BuildReliabilityVerdict(in, &lines);
    // Each warning of BuildReliabilityVerdict carries a text, so an empty list also means that the
    // grade is still HIGH.
    if (lines.empty())
        return ReliabilityGradeText(grade) + " - repeatable measurement without warnings";
    std::string text = ReliabilityGradeText(grade) + " - ";
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "; " : "") + lines[i];
    return text;
}

} // namespace roddier
