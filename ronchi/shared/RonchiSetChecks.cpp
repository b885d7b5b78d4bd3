// The checks of an image set before a fit (orientation of the lines against the reference, pupil
// radii and centres, sides of focus left at their default), the fit input built from the set and
// the set summary.

#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "ronchi/shared/RonchiImageSet.h"

#include <cmath>

namespace ronchi
{

using platform::Format;

// Line directions have no sense of travel, so angles repeat every 180 deg. Subtracting whole
// multiples of 180 brings the difference into -90 to below +90: 100 and 0 give floor(190 / 180) =
// 1, hence -80. A difference of exactly 90 comes out as -90, so callers that want the separation
// take the magnitude.
double AngleDiff180(double a, double b)
{
    const double d = a - b;
    return d - 180 * std::floor((d + 90) / 180);
}

double AbsAngleDiff180(double a, double b)
{
    return std::fabs(AngleDiff180(a, b));
}

// Insertion sort in place, then the middle value or the mean of the two middle ones. The caller's
// vector is reordered, so pass a scratch list whose order no longer matters. The second argument
// is the highest index, not the count; -1 stands for an empty list and gives 0.
double SortedMedian(std::vector<double>& values, int32_t last)
{
    const int32_t n = last + 1;
    if (n <= 0)
        return 0;
    for (int32_t i = 1; i < n; ++i)
    {
        const double v = values[size_t(i)];
        int32_t j = i - 1;
        while (j >= 0 && values[size_t(j)] > v)
        {
            values[size_t(j + 1)] = values[size_t(j)];
            --j;
        }
        values[size_t(j + 1)] = v;
    }
    if (n % 2 == 1)
        return values[size_t(n / 2)];
    return 0.5 * (values[size_t(n / 2 - 1)] + values[size_t(n / 2)]);
}

// The suffix tells the reader how far the side can be relied on: a choice made by the fit takes
// precedence over the default mark, and a side that was entered gets no suffix. An unknown side is
// just its name.
std::string FocusSideText(const TRonchiImageEntry& entry)
{
    std::string text = SideOfFocusName(entry.Side);
    if (entry.Side != TRonchiFocusSide::rsUnknown)
    {
        if (entry.SideFromFit)
            text += " (chosen by the fit)";
        else if (!entry.SideEntered)
            text += " (default, not entered)";
    }
    return text;
}

// An image counts in the checks when it is both switched on and analysed. The index is not
// range-checked.
bool TRonchiImageSet::Evaluated(int32_t index) const
{
    const TRonchiImageEntry& e = Images[size_t(index)];
    return e.Enabled && e.Analyzed;
}

// Rebuilds the orientation results of all images from their line normals and entered turns.
// CheckPupilConsistency, SummaryText and the resampling in BuildFitInput read what is stored here,
// so it has to run again after a change to the turns, the modes, the reference or an analysis.
// ReferenceIndex must be valid once the set is not empty.
void TRonchiImageSet::AnalyzeOrientation()
{
    if (Images.empty())
        return;
    // Everything is reset first, so images skipped below (switched off or not analysed) keep no
    // result of an earlier run.
    for (TRonchiImageEntry& e : Images)
    {
        e.PairOrientation = TRonchiPairOrientation{};
        e.MeasuredTurn = 0;
        e.TurnMismatch = 0;
        e.OrientationWarning.clear();
    }
    const TRonchiImageEntry& r = Images[size_t(ReferenceIndex)];
    Images[size_t(ReferenceIndex)].PairOrientation.Text = "Reference image.";
    // Without the reference's line normal there is nothing to compare with; the other images then
    // stay at their reset state.
    if (!r.Analyzed)
        return;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (i == ReferenceIndex || !Evaluated(i))
            continue;
        TRonchiImageEntry& e = Images[size_t(i)];
        const double d = AngleDiff180(e.Frame.LineNormal, r.Frame.LineNormal);
        const double t = e.GratingTurnDeg;
        TRonchiPairOrientation pair;
        pair.AngleApart = std::fabs(d);
        if (std::fabs(t) < 1e-9)
            pair.Text =
                Format("Same grating orientation as the reference (line directions %.1f deg apart).", {std::fabs(d)});
        else
        {
            // Two hypotheses are scored against the measured turn d: l is the misfit if the
            // grating alone turned, m the misfit if the camera followed by CameraTurnDeg. With
            // grating and camera turns of 90 and parallel lines (d = 0), l = 90 and m = 0, so the
            // camera turned; with d = 90, l = 0 and m = 90, so it did not.
            const double l = AbsAngleDiff180(d, t);
            const double m = AbsAngleDiff180(d, t - e.CameraTurnDeg);
            // An orientation chosen by the user overrides the comparison and can't become
            // ambiguous.
            if (e.Orientation == TRonchiOrientationMode::romGratingRotated)
                pair.CameraTurned = false;
            else if (e.Orientation == TRonchiOrientationMode::romCameraRotated)
                pair.CameraTurned = true;
            else
            {
                // Misfits closer than 30 deg don't separate the two cases: d = 45 with both turns
                // 90 gives l = m = 45. The image is then treated as not rotated and a warning asks
                // for a manual choice.
                pair.Ambiguous = std::fabs(l - m) < 30;
                pair.CameraTurned = !pair.Ambiguous && m < l;
            }
            if (pair.CameraTurned)
                pair.ImageRotation = e.CameraTurnDeg;
            if (pair.Ambiguous)
                pair.Text = Format("Line directions %.0f deg apart: it cannot be told whether the camera turned with "
                                   "the grating (turned by %g deg); choose the orientation manually.",
                                   {std::fabs(d), t});
            else if (pair.CameraTurned)
                pair.Text = Format(
                    "Camera turned with the grating (lines %.0f deg apart in the images): image rotated by %.0f deg "
                    "into the frame of the reference (the direction of the turn cannot be seen from the lines; a "
                    "wrong direction makes the image inconsistent with the others - validation \"single images\" / "
                    "\"residual\" fails - then try the other direction).",
                    {std::fabs(d), e.CameraTurnDeg});
            else
                pair.Text =
                    Format("Only the grating was turned (lines %.0f deg apart), no image rotation.", {std::fabs(d)});
        }
        e.PairOrientation = pair;
        e.MeasuredTurn = d;
        // What remains between the lines after the image rotation and the entered grating turn.
        // For parallel lines with grating and camera both turned by 90 this is 0 + 90 against 90,
        // so 0. Above 15 deg the entries contradict the image and a warning is set, also where the
        // entered turn is 0.
        e.TurnMismatch = AbsAngleDiff180(d + pair.ImageRotation, t);
        if (pair.Ambiguous)
            e.OrientationWarning = pair.Text;
        else if (e.TurnMismatch > 15)
            e.OrientationWarning =
                Format("The lines are turned by %.0f deg relative to the reference (%.0f deg after the image "
                       "rotation), but the grating turn is entered as %g deg - check the grating turn and the camera "
                       "setting.",
                       {d, AngleDiff180(d + pair.ImageRotation, 0), t});
    }
}

// Groups the evaluated images by line direction as measured, before any image rotation. Yields an
// empty text when the set is empty or the reference is not analysed. A switched-off reference
// still supplies the zero direction but is not listed.
std::string TRonchiImageSet::LineDirectionGroupsText() const
{
    if (Images.empty() || !Images[size_t(ReferenceIndex)].Analyzed)
        return {};
    const double ref = Images[size_t(ReferenceIndex)].Frame.LineNormal;
    std::vector<double> angles;
    std::vector<std::string> members;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (!Evaluated(i))
            continue;
        const double b = AngleDiff180(Images[size_t(i)].Frame.LineNormal, ref);
        size_t g = 0;
        // An image joins the first group within 20 deg of that group's first member; the group
        // angle is not averaged afterwards, so the result depends on image order. Directions 0, 15
        // and 30 give two groups: 15 joins 0, while 30 is too far from 0 and opens its own. The
        // modulo-180 difference puts 85 and -85 together.
        while (g < angles.size() && AbsAngleDiff180(b, angles[g]) > 20)
            ++g;
        if (g == angles.size())
        {
            angles.push_back(b);
            members.emplace_back();
        }
        if (!members[g].empty())
            members[g] += ", ";
        members[g] += std::to_string(i + 1);
    }
    std::string text;
    for (size_t g = 0; g < angles.size(); ++g)
    {
        if (!text.empty())
            text += "; ";
        text += Format("lines ~%.0f deg: image(s) %s", {angles[g], members[g]});
    }
    if (!text.empty())
        text = Format("Measured line directions relative to the reference (raw images, %d group(s)): ",
                      {int32_t(angles.size())}) +
               text;
    return text;
}

// Proposes a grating turn for each evaluated image that carries an orientation warning, one line
// per image; images without a warning are left alone. With apply set, the proposals overwrite the
// entered turn and orientation mode, otherwise the entries stay as they are.
void TRonchiImageSet::SuggestGratingTurns(std::string& text, bool apply)
{
    // Refreshes MeasuredTurn and OrientationWarning, which select the images and supply the angles
    // below.
    AnalyzeOrientation();
    text.clear();
    for (int32_t i = 0; i < Count(); ++i)
    {
        TRonchiImageEntry& e = Images[size_t(i)];
        if (i == ReferenceIndex || !Evaluated(i) || e.OrientationWarning.empty())
            continue;
        const double c = e.MeasuredTurn;
        double suggestion;
        std::string line;
        // Measured turns near 0 or 90 deg are rounded to those common settings, anything between
        // to the nearest whole degree with its sign. Thus 12 becomes 0, -85 becomes 90 (the same
        // line direction as -90), and -43.6 becomes -44.
        if (std::fabs(c) <= 20)
        {
            line = Format("image %d: lines parallel to the reference (%.0f deg) - grating not turned (if the camera "
                          "turned together with the grating, enter the grating turn 90 deg and \"camera turned\" "
                          "instead)",
                          {i + 1, c});
            suggestion = 0;
        }
        else if (std::fabs(c) >= 70)
        {
            line = Format("image %d: lines perpendicular to the reference (%.0f deg) - grating turned by 90 deg, "
                          "camera not turned",
                          {i + 1, c});
            suggestion = 90;
        }
        else
        {
            suggestion = std::nearbyint(c); // halves to even in the default rounding mode
            line = Format("image %d: lines %.0f deg from the reference - grating turned by %.0f deg, camera not turned",
                          {i + 1, c, suggestion});
        }
        if (!text.empty())
            text += "\n";
        text += line;
        if (apply)
        {
            e.GratingTurnDeg = suggestion;
            // The mode is fixed as well, since the proposal takes the camera as not turned; left
            // on automatic, the next analysis could still decide for a camera turn.
            e.Orientation = TRonchiOrientationMode::romGratingRotated;
        }
    }
    // The stored rotations, texts and warnings still belong to the old turns; this brings them in
    // line with the values just written.
    if (apply)
        AnalyzeOrientation();
}

// Compares pupil radii and centres between the evaluated images with a positive radius; fewer than
// two leave the warning empty. It reads the stored image rotations, so AnalyzeOrientation must
// have run before. The flag reports radii alone: a centre that is off adds text but leaves the
// flag false.
void TRonchiImageSet::CheckPupilConsistency(std::string& warning, bool& radiusMismatch) const
{
    warning.clear();
    radiusMismatch = false;
    struct TItem
    {
        int32_t Index;
        double Rotation;
    };
    std::vector<TItem> items;
    for (int32_t i = 0; i < Count(); ++i)
        if (Evaluated(i) && Images[size_t(i)].Frame.Radius > 0)
            items.push_back({i, i == ReferenceIndex ? 0.0 : Images[size_t(i)].PairOrientation.ImageRotation});
    const size_t m = items.size();
    if (m < 2)
        return;
    auto frame = [&](const TItem& item) -> const TRonchiFrame& { return Images[size_t(item.Index)].Frame; };
    std::string radiusList, centreList;
    double c = 0, d = 0, mean = 0;
    for (size_t f = 0; f < m; ++f)
    {
        std::vector<double> others;
        // With two images each is compared with the other one, as a median including itself would
        // halve the difference. From three on the median is taken over the whole set, the image
        // itself included.
        for (size_t o = 0; o < m; ++o)
            if (m > 2 || o != f)
                others.push_back(frame(items[o]).Radius);
        const double v = SortedMedian(others, int32_t(others.size()) - 1);
        const double r = frame(items[f]).Radius;
        const double w = std::fabs(r - v);
        // Both limits must be exceeded: 2 % of the median and 1.5 px. The pixel limit keeps small
        // pupils from being flagged for tiny errors: at a radius of 50 px, 2 % is just 1 px. Radii
        // 100, 101 and 110 have the median 101; the last differs by 9 px and is listed with 8.9 %.
        if (w > 0.02 * v && w > 1.5)
        {
            if (!radiusList.empty())
                radiusList += ", ";
            radiusList += Format("%d (%.1f px)", {items[f].Index + 1, r});
            // Keeps the largest relative deviation and the median it refers to. For two images the
            // base differs: 100 and 104 give 4 / 104 and 4 / 100, and the larger, 4.0 %, is
            // reported.
            if (w / v > c)
            {
                c = w / v;
                d = v;
            }
        }
        mean += r;
    }
    mean /= double(m);
    for (size_t g = 0; g < m; ++g)
    {
        const TRonchiImageEntry& eg = Images[size_t(items[g].Index)];
        std::vector<double> xs, ys;
        for (size_t o = 0; o < m; ++o)
        {
            if (o == g)
                continue;
            const TRonchiImageEntry& eo = Images[size_t(items[o].Index)];
            // Centres are comparable just between images of equal pixel size whose rotations agree
            // within 1 deg; otherwise the camera setting or the pixel coordinates differ. An image
            // with no such partner is not checked.
            if (eo.Plane.Width() == eg.Plane.Width() && eo.Plane.Height() == eg.Plane.Height() &&
                std::fabs(items[o].Rotation - items[g].Rotation) <= 1)
            {
                xs.push_back(eo.Frame.CenterX);
                ys.push_back(eo.Frame.CenterY);
            }
        }
        if (xs.empty())
            continue;
        // The medians are taken separately in x and y and leave out the image under test, so its
        // own error can't pull the reference point towards it.
        const double bx = SortedMedian(xs, int32_t(xs.size()) - 1);
        const double by = SortedMedian(ys, int32_t(ys.size()) - 1);
        const double dist = std::hypot(eg.Frame.CenterX - bx, eg.Frame.CenterY - by);
        // The limit scales with the mean radius but is at least 2 px: for a mean of 100 px a
        // centre must be more than 3 px away, for 50 px more than 2 px.
        if (dist > 0.03 * mean && dist > 2)
        {
            if (!centreList.empty())
                centreList += ", ";
            centreList += Format("%d (%.1f px)", {items[g].Index + 1, dist});
        }
    }
    if (!radiusList.empty())
    {
        radiusMismatch = true;
        if (m == 2)
            warning = Format(
                "The pupil radii of images %d (%.1f px) and %d (%.1f px) differ by %.1f %%",
                {items[0].Index + 1, frame(items[0]).Radius, items[1].Index + 1, frame(items[1]).Radius, 100 * c});
        else
            warning = Format("The pupil radius of image(s) %s differs from the median of the set (%.1f px) by up to "
                             "%.1f %%",
                             {radiusList, d, 100 * c});
        warning += ": the same instrument and camera give the same pupil - check the pupil circle (Geometry tab) or "
                   "whether the images were scaled differently. A wrong pupil scale biases the aberrations.";
    }
    if (!centreList.empty())
    {
        if (!warning.empty())
            warning += " ";
        warning += Format("The pupil centre of image(s) %s is away from the other images of the same size: with a "
                          "fixed camera the centre is the same - check the pupil circle (ignore when the camera moved "
                          "between the images).",
                          {centreList});
    }
}

// Median radius of the evaluated images, with manually set pupils included. The result 0 means
// there is no common radius, either because the radii disagree or because fewer than two are
// usable; BuildFitInput then keeps each image's own radius.
double TRonchiImageSet::CommonPupilRadius() const
{
    std::string warning;
    bool mismatch = false;
    CheckPupilConsistency(warning, mismatch);
    if (mismatch)
        return 0;
    std::vector<double> radii;
    for (int32_t i = 0; i < Count(); ++i)
        if (Evaluated(i) && Images[size_t(i)].Frame.Radius > 0)
            radii.push_back(Images[size_t(i)].Frame.Radius);
    if (radii.size() < 2)
        return 0;
    return SortedMedian(radii, int32_t(radii.size()) - 1);
}

// Fills at most one of the two texts. It looks at the enabled images, analysed or not, and
// separates sides that were entered, chosen by the fit or left at their default.
void TRonchiImageSet::SideOfFocusNotes(std::string& warning, std::string& note) const
{
    warning.clear();
    note.clear();
    bool before = false, behind = false, unknown = false, anyEntered = false;
    int32_t n = 0, first = -1;
    std::string defaults;
    for (int32_t i = 0; i < Count(); ++i)
    {
        const TRonchiImageEntry& e = Images[size_t(i)];
        if (!e.Enabled)
            continue;
        ++n;
        if (first < 0)
            first = i;
        before = before || e.Side == TRonchiFocusSide::rsBefore;
        behind = behind || e.Side == TRonchiFocusSide::rsBehind;
        unknown = unknown || e.Side == TRonchiFocusSide::rsUnknown;
        if (e.Side != TRonchiFocusSide::rsUnknown)
        {
            anyEntered = anyEntered || e.SideEntered;
            if (!e.SideEntered && !e.SideFromFit)
            {
                if (!defaults.empty())
                    defaults += ", ";
                defaults += std::to_string(i + 1);
            }
        }
    }
    if (n == 0)
        return;
    // No warning is needed if no side was merely defaulted, if a side is left to the fit, or if
    // both sides occur in the set. What can still be open is the overall sign, and the note covers
    // this when two or more images have no entered side among them.
    if (defaults.empty() || unknown || (before && behind))
    {
        if (!anyEntered && n >= 2)
            note = Format("No side of focus entered: the fit decides the relative sides only - the sign of all "
                          "aberrations assumes that image %d is %s focus. Enter the side of at least one image to fix "
                          "the sign.",
                          {first + 1, Images[size_t(first)].Side == TRonchiFocusSide::rsBehind ? "behind" : "before"});
        return;
    }
    // From here the images all lie on one side and at least one of them is there by default, so a
    // single flag is enough to name the side.
    const char* word = behind ? "behind" : "before";
    if (n == 1)
        warning = Format("The side of focus of the single image was not entered (default \"%s focus\"): the sign of "
                         "all aberrations follows it and cannot be verified. Enter the side of focus of the image.",
                         {word});
    else
        warning = Format("All %d images are evaluated %s focus, but the side of image(s) %s was not entered "
                         "(default). If some images are on the other side of focus the result is wrong (the "
                         "validation \"single images\" fails). Enter the sides or set them to \"auto\".",
                         {n, word, defaults});
}

// Validates the set, then builds one observation per enabled image. The three vectors run in
// parallel, and imageIndex leads from an observation back to its image. On failure it returns
// false with the reason in error and the vectors empty. It also refreshes the stored orientation
// results of the set.
bool TRonchiImageSet::BuildFitInput(TRonchiObservations& observations, std::vector<bool>& sideUnknown,
                                    std::vector<int32_t>& imageIndex, TRonchiFitOptions& options, std::string& error)
{
    error.clear();
    observations.clear();
    sideUnknown.clear();
    imageIndex.clear();
    int32_t used = 0;
    bool anyUnknown = false;
    for (int32_t i = 0; i < Count(); ++i)
    {
        const TRonchiImageEntry& e = Images[size_t(i)];
        if (!e.Enabled)
            continue;
        // One enabled image without analysis stops the whole fit instead of being dropped
        // silently. Past this loop enabled implies analysed, so the checks based on Evaluated
        // cover the same images as the fit.
        if (!e.Analyzed)
        {
            error = Format("Image %d (%s) is not analysed: %s", {i + 1, platform::ExtractFileName(e.FileName), e.Info});
            return false;
        }
        ++used;
        anyUnknown = anyUnknown || e.Side == TRonchiFocusSide::rsUnknown;
    }
    if (used == 0)
    {
        error = "No image in the set.";
        return false;
    }
    if (used > MaxRonchiImages)
    {
        error = Format("At most %d images can be evaluated together.", {MaxRonchiImages});
        return false;
    }
    // The grating angles below are all built on the line normal of the reference. Being enabled
    // here, it has also passed the analysis check above.
    if (!Images[size_t(ReferenceIndex)].Enabled)
    {
        error = "The reference image is switched off.";
        return false;
    }
    if (used == 1 && anyUnknown)
    {
        error = "A single Ronchigram cannot decide its side of focus - enter \"before\" or \"behind\" focus for it.";
        return false;
    }
    const TRonchiOptics& optics = Settings.Optics;
    if (optics.Aperture <= 0 || optics.FocalLength <= 0 || Settings.LinesPerMm <= 0)
    {
        error = "Aperture, focal length and grating density must be positive.";
        return false;
    }
    // Must come before the pupil checks and the resampling, which both use the image rotations it
    // stores.
    AnalyzeOrientation();
    const double common = CommonPupilRadius();
    options = DefaultFitOptions();
    const TRonchiImageEntry& r = Images[size_t(ReferenceIndex)];
    bool positionFree = false;
    for (int32_t k = 0; k < Count(); ++k)
    {
        const TRonchiImageEntry& e = Images[size_t(k)];
        if (!e.Enabled)
            continue;
        TRonchiObservation o;
        // The letter counts the observations, not the images of the set: with images 1 and 3
        // enabled they become A and B.
        o.Name = std::string(1, char('A' + observations.size())) + " " + platform::ExtractFileName(e.FileName);
        TRonchiFrame frame = e.Frame;
        // The frame is a copy, so the common radius goes into the fit without altering the image
        // entry. A pupil set by hand keeps its own radius.
        if (common > 0 && !e.ManualPupil)
            frame.Radius = common;
        const double rotation = k == ReferenceIndex ? 0.0 : e.PairOrientation.ImageRotation;
        if (!ResamplePupil(frame, 121, rotation, 0.05, optics.Obstruction, o.Image, o.Mask, o.Pupil))
        {
            error = Format("Image %d: the pupil cannot be mapped.", {k + 1});
            // The observations built so far are dropped, so the caller doesn't receive a partial
            // set.
            observations.clear();
            sideUnknown.clear();
            imageIndex.clear();
            return false;
        }
        // Set when the dark band lies more than a quarter of the way from background to bright.
        // With background 10 and bright 210 the limit is 50 above background, so a dark band at 70
        // (60 above) sets it. The first condition excludes frames without a positive brightness
        // range.
        o.VeilGradient = frame.Bright > frame.Background &&
                         frame.DarkBand - frame.Background > 0.25 * (frame.Bright - frame.Background);
        o.Grating = DefaultRonchiGrating();
        o.Grating.LinesPerMm = Settings.LinesPerMm;
        // The angle comes from the reference's lines plus the entered turn, not from the image's
        // own lines. This matches the resampled image, which has been rotated into the reference
        // frame.
        o.Grating.NormalAngle = r.Frame.LineNormal + (k == ReferenceIndex ? 0.0 : e.GratingTurnDeg);
        double z = e.DistanceMm;
        // Zero or less means no distance was entered. It is then estimated from the number of
        // lines across the pupil, and one such image is enough to set PositionFree for the fit.
        if (z <= 0)
        {
            z = GratingDistanceFromLines(e.Frame.LinesAcross, optics.Aperture, optics.FocalLength, Settings.LinesPerMm);
            positionFree = true;
        }
        // The sign carries the side of focus: positive behind, negative before. An unknown side
        // starts as before focus, which agrees with the wording of SideOfFocusNotes, and is marked
        // in sideUnknown.
        o.Grating.Distance = e.Side == TRonchiFocusSide::rsBehind ? z : -z;
        observations.push_back(std::move(o));
        sideUnknown.push_back(e.Side == TRonchiFocusSide::rsUnknown);
        imageIndex.push_back(k);
    }
    options.Optics = optics;
    // ModeN and ModeM are parallel lists, so each pair of pushes adds one mode: (3, 3) and (3,
    // -3), the two orientations of trefoil.
    if (Settings.Trefoil)
    {
        options.ModeN.push_back(3);
        options.ModeM.push_back(3);
        options.ModeN.push_back(3);
        options.ModeM.push_back(-3);
    }
    options.PositionFree = positionFree;
    options.PositionTol = Settings.PositionTolMm;
    options.SamePositionTol = Settings.SamePositionTolMm;
    options.AngleTol = Settings.AngleTolDeg;
    options.ExcludeComa = Settings.ExcludeComa;
    options.ExcludeAstigmatism = Settings.ExcludeAstigmatism;
    options.ExcludeSpherical = Settings.ExcludeSpherical;
    // Called again because CommonPupilRadius discards the text. A mismatch doesn't stop the fit;
    // it travels with the options as a warning.
    CheckPupilConsistency(options.PupilWarning, options.PupilRadiusMismatch);
    return true;
}

// Describes the set from stored results and does not refresh the orientation, so the rotations and
// warnings shown are those of the last AnalyzeOrientation. Switched-off images are listed too.
// Lines are joined with LF, with none after the last.
std::string TRonchiImageSet::SummaryText() const
{
    std::string text;
    auto add = [&](const std::string& line)
    {
        if (!text.empty())
            text += "\n";
        text += line;
    };
    add(Format("Image set: %d image(s), %d evaluated; reference image %d",
               {Count(), EnabledCount(), ReferenceIndex + 1}));
    const std::string groups = LineDirectionGroupsText();
    if (!groups.empty())
        add(groups);
    for (int32_t i = 0; i < Count(); ++i)
    {
        const TRonchiImageEntry& e = Images[size_t(i)];
        std::string label = std::to_string(i + 1);
        if (i == ReferenceIndex)
            label += " (reference)";
        if (!e.Enabled)
            label += " (switched off)";
        add(Format("Image %s: %s", {label, e.FileName}));
        if (e.Loaded)
            add(Format("  %s; channel %s", {e.Raw.Info, ChannelName(e.UsedChannel)}));
        const TRonchiFrame& f = e.Frame;
        if (e.Analyzed)
        {
            add(Format("  pupil centre %.2f / %.2f px, radius %.2f px (%s), analysed radius %.0f %%",
                       {f.CenterX, f.CenterY, f.Radius, e.ManualPupil ? "set manually" : "automatic", 95.0}));
            add(Format("  %.2f lines across the pupil, line normal %.2f deg, line coherence %.3f, saturated %.2f %%",
                       {f.LinesAcross, f.LineNormal, f.Coherence, 100 * f.SaturatedFraction}));
        }
        // Uses the same rule as BuildFitInput: a distance that is not positive is taken from the
        // line count.
        const std::string distance = e.DistanceMm > 0 ? Format("%g mm", {e.DistanceMm}) : "from the line count";
        add(Format("  entered: side of focus %s, grating distance from focus %s, grating turned by %g deg",
                   {FocusSideText(e), distance, e.GratingTurnDeg}));
        if (i != ReferenceIndex && !e.PairOrientation.Text.empty())
            add("  orientation: " + e.PairOrientation.Text +
                Format(" (rotated by %.1f deg)", {e.PairOrientation.ImageRotation}));
        if (!e.OrientationWarning.empty())
            add("  ORIENTATION WARNING: " + e.OrientationWarning);
        if (e.Analyzed && !f.Warnings.empty())
            add("  image warnings: " + f.Warnings);
        if (e.Enabled && !e.Analyzed)
            add("  not analysed: " + e.Info);
    }
    const double common = CommonPupilRadius();
    if (common > 0)
        add(Format(
            "Pupil radius of the fit: %.2f px common to the automatic pupils (median of the images - their radii "
            "match; a relative scale error of the images would bias the astigmatism)",
            {common}));
    std::string warning, note;
    SideOfFocusNotes(warning, note);
    if (!warning.empty())
        add("SIDE OF FOCUS WARNING: " + warning);
    if (!note.empty())
        add("SIDE OF FOCUS NOTE: " + note);
    return text;
}

} // namespace ronchi
