// Reliability grade and capability texts of a Ronchigram set.

#include "ronchi/shared/RonchiReliability.h"

#include "framework/image/OrvoZernike.h"
#include "interferogram/model/IFModel.h"
#include "ronchi/shared/RonchiUserText.h"

#include <algorithm>
#include <cstdlib>

namespace ronchi
{

namespace
{

// Turns the layout of an image set, the fit result and the validation result into a grade and into
// the sentences that explain it. SetLayoutGrade rates the geometry alone, SetAllowedGrade lowers
// that rating for defects of the fit, and ResultReliability applies the validation outcome on top;
// the text functions call these again instead of storing a grade, so wording and grade come from
// the same inputs. WriteCapabilities gathers the longer explanations into the caller's list of
// lines. No state is kept between calls. The flag vectors of the fit run parallel to its modes and
// are read by mode index.
bool IsAstigmatism(const TRonchiMode& m)
{
    return m.N == 2 && std::abs(m.M) == 2;
}

// An index past the end counts as "not set", so a fit that left a flag vector empty or short can
// still be described. Callers that negate the result, as in !Flag(r.Fitted, i), therefore treat a
// missing entry as not fitted.
bool Flag(const std::vector<bool>& flags, size_t i)
{
    return i < flags.size() && flags[i];
}

} // namespace

// Converts by rank, not by name: the numeric value is cast straight to the interferogram
// enumeration. Reordering or inserting a grade in either enumeration would silently change the
// printed names.
std::string RonchiReliabilityName(TRonchiReliability grade)
{
    return interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(grade)));
}

// Grades the geometry only, first match wins. One image gives low; three images with one line
// direction give limited; two images with two directions give normal even when the sides are
// consistent, because high needs more than two images; four images with two directions and
// consistent sides give high.
TRonchiReliability SetLayoutGrade(const TRonchiSetLayout& layout)
{
    if (layout.ImageCount < 2)
        return TRonchiReliability::rlLow;
    if (layout.GroupCount <= 1)
        return TRonchiReliability::rlLimited;
    // Both conditions are needed for the top grade; a set that misses either one falls through to
    // normal.
    if (layout.SidesConsistent && layout.ImageCount > 2)
        return TRonchiReliability::rlHigh;
    return TRonchiReliability::rlNormal;
}

// True when an astigmatism mode was neither fitted nor flagged unmeasurable, so the images should
// have given it but the fit did not. Modes the set cannot measure are left out here. The loop
// stops at the shorter of Fitted and Modes, so an empty Fitted vector yields false.
bool AstigmatismUndetermined(const TRonchiFitResult& r)
{
    for (size_t i = 0; i < r.Fitted.size() && i < r.Modes.size(); ++i)
        if (IsAstigmatism(r.Modes[i]) && !r.Fitted[i] && !Flag(r.Unmeasurable, i))
            return true;
    return false;
}

// The best grade this set could reach with a passed validation. The reductions only ever lower the
// grade: undetermined astigmatism takes high to normal, and a pupil radius mismatch then caps
// whatever is left at limited. A low grade stays low.
TRonchiReliability SetAllowedGrade(const TRonchiFitResult& r)
{
    TRonchiReliability g = SetLayoutGrade(r.Layout);
    if (g == TRonchiReliability::rlHigh && AstigmatismUndetermined(r))
        g = TRonchiReliability::rlNormal;
    // The comparison relies on the numeric order of the enumeration, as does std::min in
    // ResultReliability.
    if (r.PupilRadiusMismatch && g > TRonchiReliability::rlLimited)
        g = TRonchiReliability::rlLimited;
    return g;
}

// Combines the allowed grade with the validation. With an allowed grade of high, a passed
// validation gives high, a failed one low, and a warning or a missing validation limited. When
// validated is false the contents of v do not influence the result.
TRonchiReliability ResultReliability(const TRonchiFitResult& r, bool validated, const TRonchiValidationResult& v)
{
    const TRonchiReliability allowed = SetAllowedGrade(r);
    if (validated && !v.Warning)
        return v.Ok ? allowed : TRonchiReliability::rlLow;
    // Taking the minimum keeps a single image at low; assigning limited directly would raise it.
    return std::min(allowed, TRonchiReliability::rlLimited);
}

// Builds "grade - reason". The branches follow the rules of ResultReliability, so a change there
// needs a matching change here or the reason will contradict the grade printed in front of it.
std::string ReliabilityText(const TRonchiFitResult& r, bool validated, const TRonchiValidationResult& v)
{
    const TRonchiReliability grade = ResultReliability(r, validated, v);
    std::string reason;
    // Joins the advice with a space only when there is some, which avoids a trailing blank after
    // the summary.
    auto withAdvice = [&](const std::string& text)
    {
        const std::string advice = ValidationAdvice(validated, v);
        return advice.empty() ? text : text + " " + advice;
    };
    if (r.Layout.ImageCount > 1)
    {
        // Warning is tested before failure because ResultReliability does the same: a result with
        // a warning is limited, not low, even if Ok is false.
        if (validated && v.Warning)
            reason = withAdvice("validation warning: " + v.Summary);
        else if (validated && !v.Ok)
            reason = withAdvice("the validation failed: " + v.Summary);
        else if (validated && r.PupilRadiusMismatch && grade == TRonchiReliability::rlLimited)
            reason = "input check: " + r.PupilWarning;
        else if (validated)
        {
            // From here on the validation has passed, so the reason comes from the set and the fit
            // alone.
            if (r.Layout.GroupCount <= 1)
                reason = "one line direction - the astigmatism is not fully measurable";
            else if (SetLayoutGrade(r.Layout) == TRonchiReliability::rlHigh && AstigmatismUndetermined(r))
            {
                // The layout alone would give high, but SetAllowedGrade has lowered it to normal;
                // the text names the cause of that difference.
                reason = "the set allows HIGH, but the astigmatism is not fully determined";
                if (r.PositionFree)
                    reason += " (grating distance z from the line count - enter z)";
            }
            else if (grade == TRonchiReliability::rlHigh)
                reason = "two line directions, balanced sides of focus, validation incl. leave-one-out passed";
            else if (r.Layout.SidesConsistent)
                reason = "two line directions, validation passed";
            else
                reason = "unbalanced sides of focus - sensitive to the pupil scale and grating density";
        }
        else
            reason = "not validated";
    }
    else
        reason = "one Ronchigram measures one component of the wavefront slope only; no second image to check the "
                 "result against";
    // The hint below appears only if validating could raise the grade. An unvalidated set that
    // allows high is graded limited and gets the hint; a set that allows only limited, or a single
    // image, does not.
    const TRonchiReliability allowed = SetAllowedGrade(r);
    if (grade == TRonchiReliability::rlLimited && !validated && allowed > TRonchiReliability::rlLimited)
        reason += UserFormat(" (the set allows %s after a passed validation)", {RonchiReliabilityName(allowed)});
    return RonchiReliabilityName(grade) + " - " + reason;
}

// Counts the observations rather than the layout, so a single image gets its own fixed sentence
// before any grade is computed. Normal and high return an empty string, which the protocol takes
// as "no warning line".
std::string RonchiReliabilityLine(const TRonchiObservations& observations, const TRonchiFitResult& r, bool validated,
                                  const TRonchiValidationResult& v)
{
    if (observations.size() == 1)
        return "SINGLE RONCHIGRAM - astigmatism not measured, sign not verified, RMS / PV / Strehl may be "
               "underestimated";
    const TRonchiReliability grade = ResultReliability(r, validated, v);
    if (grade <= TRonchiReliability::rlLimited)
        return "Reliability " + RonchiReliabilityName(grade) + " - see CONFIGURATION AND LIMITATIONS";
    return "";
}

// From two directions on, OneSideOnly is tested before SidesConsistent, so a one-sided set is
// never described as balanced.
std::string ConfigurationText(const TRonchiSetLayout& l)
{
    if (l.ImageCount <= 1)
        return "single Ronchigram";
    if (l.GroupCount <= 1)
        return l.BothSidesInGroup ? "one line direction, images before and behind focus"
                                  : "one line direction, all images on one side of focus";
    std::string text = UserFormat("%d line directions", {l.GroupCount});
    if (l.OneSideOnly)
        text += ", all images on one side of focus";
    else if (l.SidesConsistent)
        text += ", every direction before and behind focus (balanced)";
    else
        text += ", sides of focus unbalanced";
    return text;
}

// Leaves out a side without images: 2 and 1 give "2 before, 1 behind focus", 0 and 3 give "3
// behind focus".
std::string SidesText(int32_t before, int32_t behind)
{
    std::string text;
    if (before > 0)
        text += UserFormat("%d before", {before});
    if (before > 0 && behind > 0)
        text += ", ";
    if (behind > 0)
        text += UserFormat("%d behind", {behind});
    return text + " focus";
}

// A check that was not evaluated does not count as failed, and neither does a name that is not in
// the list. Names are compared exactly, so the literals used in ValidationAdvice must match those
// the validation writes.
bool CheckFailed(const TRonchiValidationResult& v, const std::string& name)
{
    for (const TRonchiCheck& c : v.Checks)
        if (c.Name == name && c.Evaluated && !c.Passed)
            return true;
    return false;
}

// Returns one piece of advice at most, the most specific first: a warning, then a named deviating
// image, then a general disagreement between images, then a systematic residual. A result with Ok
// set gets none, and a failure outside these checks also gives an empty string.
std::string ValidationAdvice(bool validated, const TRonchiValidationResult& v)
{
    if (!validated || v.Ok)
        return "";
    if (v.Warning)
        return "NOTE: the residual has a structure above the image noise - typical of zones, a turned edge or an "
               "unfitted trefoil (structure above the fitted modes); if the optics should be smooth, check the pupil "
               "circle, the grating distance z and the grating density.";
    if (!v.DeviatingImage.empty() && CheckFailed(v, "leave-one-out"))
        return UserFormat("CHECK: image %s deviates from the others - check its side of focus, grating distance "
                          "z and grating turn.",
                          {v.DeviatingImage});
    // Reached for a failed leave-one-out only when no deviating image was named; the suspect image
    // is then added as a weaker hint.
    if (CheckFailed(v, "single images") || CheckFailed(v, "leave-one-out"))
    {
        std::string text = "CHECK: the images are not explained by one common wavefront - check the side of focus of "
                           "every image (or set it to \"auto\"), the grating distance z and the grating turn";
        if (!v.SuspectImage.empty())
            text += UserFormat(" (clearly the largest disagreement: image %s)", {v.SuspectImage});
        return text + ".";
    }
    if (CheckFailed(v, "residual"))
        return "CHECK: the model leaves a systematic residual - check the pupil circle, the side of focus and z of the "
               "images, and the grating density.";
    return "";
}

// Applies only when z was left free. The note names the astigmatism modes that were dropped
// without being unmeasurable; if there are none, the astigmatism was still fitted and only its
// larger uncertainty is mentioned.
std::string LineCountZNote(const TRonchiFitResult& r)
{
    if (!r.PositionFree)
        return "";
    std::string names;
    for (size_t i = 0; i < r.Modes.size(); ++i)
        if (IsAstigmatism(r.Modes[i]) && !Flag(r.Fitted, i) && !Flag(r.Unmeasurable, i))
            names += (names.empty() ? "" : ", ") + framework::ZernikeTermName(r.Modes[i].N, r.Modes[i].M);
    std::string note = "Grating distance z from the line count (free z for every image): z cannot be separated from "
                       "the astigmatism along the grating lines";
    note +=
        names.empty() ? " - the astigmatism has a larger uncertainty" : " - " + names + " not determined (set to 0)";
    return note + ". Recommended: enter the measured grating distance z of every image.";
}

// The order decides when several flags are set: fitted wins over poorly determined, which wins
// over unmeasurable. A negative index becomes a huge size_t, matches no flag and ends at the last
// text.
std::string ModeMeasurabilityText(const TRonchiFitResult& r, int32_t index)
{
    const size_t i = size_t(index);
    if (Flag(r.Fitted, i))
        return "measured";
    if (Flag(r.PoorlyDetermined, i))
        return "poorly determined - not used";
    if (Flag(r.Unmeasurable, i))
        return "not measurable with this image set - set to 0";
    if (r.PositionFree && i < r.Modes.size() && IsAstigmatism(r.Modes[i]))
        return "not determined (z from the line count) - set to 0";
    return "not determined - set to 0";
}

std::string ModeStatusText(const TRonchiFitResult& r, int32_t index)
{
    return ModeMeasurabilityText(r, index);
}

// Appends to lines and never clears them, so the caller can write its own heading first. The order
// of the blocks is the order in the protocol.
void WriteCapabilities(const TRonchiObservations& observations, const TRonchiFitResult& r, bool validated,
                       const TRonchiValidationResult& v, std::vector<std::string>& lines)
{
    // An ImageCount of 0 means the fit carries no layout, so it is worked out from the
    // observations; otherwise the layout stored with the fit is used.
    const TRonchiSetLayout l = r.Layout.ImageCount == 0 ? AnalyzeSetLayout(observations) : r.Layout;
    std::string set = UserFormat("Image set: %d image(s), %d line direction(s):", {l.ImageCount, l.GroupCount});
    for (int32_t g = 0; g < l.GroupCount; ++g)
    {
        if (g > 0)
            set += ";";
        // The per-group vectors are read with a bounds check, and a missing entry prints as 0
        // instead of reading past the end.
        const double normal = size_t(g) < l.GroupNormal.size() ? l.GroupNormal[size_t(g)] : 0.0;
        const int32_t before = size_t(g) < l.GroupBefore.size() ? l.GroupBefore[size_t(g)] : 0;
        const int32_t behind = size_t(g) < l.GroupBehind.size() ? l.GroupBehind[size_t(g)] : 0;
        set += UserFormat(" line normal %.1f deg - %s", {normal, SidesText(before, behind)});
    }
    lines.push_back(set);
    lines.push_back("Configuration: " + ConfigurationText(l));
    const bool oneDirection = l.GroupCount == 1;
    // The reason depends on the layout: with images on both sides only the astigmatism along the
    // lines is lost to z, while with one side the grating rotation interferes as well.
    for (size_t i = 0; i < r.Modes.size(); ++i)
        if (Flag(r.Unmeasurable, i))
            lines.push_back(framework::ZernikeTermName(r.Modes[i].N, r.Modes[i].M) +
                            ": not measurable with this set - " +
                            (oneDirection && l.BothSidesInGroup
                                 ? "astigmatism along the grating lines cannot be separated from the grating distance z"
                                 : "with one line direction on one side of focus the astigmatism cannot be separated "
                                   "from the grating distance z and the grating rotation") +
                            " (set to 0).");
    // AstigLeakage is a fraction: 0.12 prints as 12 %, and values up to 0.05 are not reported.
    if (oneDirection && l.BothSidesInGroup && l.AstigLeakage > 0.05)
        lines.push_back(UserFormat("The lines are %.1f deg from the image axis: the measured astigmatism contains "
                                   "up to %.0f %% of the unmeasurable one.",
                                   {l.LineAxisAngle, 100 * l.AstigLeakage}));
    if (oneDirection)
        lines.push_back("With one line direction coma and trefoil are not fully separable (one slope component only): "
                        "a trefoil of the optics shifts the coma - see the validation \"mode count\".");
    const std::string zNote = LineCountZNote(r);
    if (!zNote.empty())
        lines.push_back(zNote);
    if (!r.PupilWarning.empty())
        lines.push_back((r.PupilRadiusMismatch ? "PUPIL CHECK (reliability LIMITED at most): " : "PUPIL CHECK: ") +
                        r.PupilWarning);
    // A single image is enough to trigger the underestimation note; otherwise one unmeasurable
    // mode or one unfitted astigmatism mode does so.
    bool missing = l.ImageCount < 2;
    for (size_t i = 0; i < r.Modes.size(); ++i)
        missing = missing || Flag(r.Unmeasurable, i) || (IsAstigmatism(r.Modes[i]) && !Flag(r.Fitted, i));
    if (missing)
        lines.push_back(
            "RMS, PV and Strehl contain the measured modes only - without the astigmatism they may be UNDERESTIMATED.");
    lines.push_back(l.OneSideOnly ? "Sign of the aberrations: follows the entered side of focus (all images on one "
                                    "side) - not verified by the images."
                                  : "Sign of the aberrations: images before and behind focus - the relative sides are "
                                    "verified by the fit.");
    if (l.ImageCount < 2)
        lines.push_back("Consistency check: not possible (one image).");
    else if (!validated)
        lines.push_back(std::string("Consistency check: NOT PERFORMED - the validation is switched off (it would "
                                    "compare ") +
                        (l.ImageCount == 2 ? "the joint fit with the fits of the single images"
                                           : "single images and leave-one-out") +
                        ").");
    else if (l.ImageCount == 2)
        lines.push_back("Consistency check: joint fit against the fits of the single images.");
    else
        lines.push_back("Consistency check: single images and leave-one-out (every image left out once).");
    // Lists, per line direction, the side that has no image. A direction with images only before
    // focus asks for one behind, and the reverse; directions with both sides are skipped.
    if (l.GroupCount >= 2 && !l.SidesConsistent)
    {
        std::string list;
        for (int32_t g = 0; g < l.GroupCount; ++g)
        {
            const int32_t before = size_t(g) < l.GroupBefore.size() ? l.GroupBefore[size_t(g)] : 0;
            const int32_t behind = size_t(g) < l.GroupBehind.size() ? l.GroupBehind[size_t(g)] : 0;
            if (before > 0 && behind > 0)
                continue;
            const double normal = size_t(g) < l.GroupNormal.size() ? l.GroupNormal[size_t(g)] : 0.0;
            list += (list.empty() ? "" : ", ") +
                    UserFormat(before > 0 ? "line normal %.0f deg behind focus" : "line normal %.0f deg before focus",
                               {normal});
        }
        lines.push_back("Unbalanced sides of focus: an error of the pupil radius or of the grating density shifts the "
                        "images before and behind focus in opposite senses and biases the astigmatism (see \"geometry "
                        "sensitivity\"). Recommended: add " +
                        list + ".");
    }
    if (oneDirection)
        lines.push_back("Recommended: add an image with the grating turned by 90 deg to measure the astigmatism.");
    if (l.ImageCount >= 1 && l.OneSideOnly)
        lines.push_back("Recommended: an image on the other side of focus verifies the sign of the aberrations.");
    const std::string advice = ValidationAdvice(validated, v);
    if (!advice.empty())
        lines.push_back(advice);
}

} // namespace ronchi
