/*
 * Turns the window's data into texts, pictures, sizes and command states with free functions that
 * touch no widget. They keep no state of their own: what must last between calls, such as the
 * progress display, is passed in by the caller. Number fields are read through TryEditFloat, on
 * which the stricter and the more lenient readers build. EntryPreviewInfo chooses the image, grey
 * range and overlay that RenderGrayPicture can then draw. AllUsedImagesAnalysed decides whether a
 * set is ready for the fit, and UnanalysedImagesText words the reason when it is not.
 */
#include "ronchi/app/RonchiFormRules.h"

#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/shared/RonchiPreprocess.h"
#include "ronchi/shared/RonchiUserText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ronchi
{

namespace
{

std::string BaseName(const std::string& file)
{
    return platform::ExtractFileName(file);
}

} // namespace

// ---- number texts ---------------------------------------------------------------------------

bool TryEditFloat(const std::string& text, double& value)
{
    // A comma counts as the decimal point: "0,5" gives 0.5. The whole trimmed text must be a
    // number, so "12mm" fails, and so does "1,234.5", where a second point is left over. value is
    // written only on success, so a caller's preset survives a failure.
    std::string t = platform::Trim(text);
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty())
        return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // std::from_chars does not accept a leading plus sign, so it is skipped here.
    if (*first == '+')
        ++first;
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // Letters, "nan", "inf" and numbers beyond the double range are not numbers here.
    if (ec != std::errc() || end != last || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// std::to_chars gives the shortest text that reads back as the same double, with a dot whatever
// the locale: 0.1 becomes "0.1" and not a long row of digits.
std::string FloatToStrDot(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return {};
    return std::string(buffer, end);
}

// The strict reader: a text that is no number or lies outside the limits throws, with the field's
// name in the message. Both limits are themselves allowed.
double ReadNumberText(const std::string& text, const std::string& name, double minimum, double maximum)
{
    double v = 0;
    if (!TryEditFloat(text, v))
        throw platform::Exception(platform::Format("%s: \"%s\" is not a number.", {name, text}));
    if (v < minimum || v > maximum)
        throw platform::Exception(platform::Format("%s must be between %g and %g.", {name, minimum, maximum}));
    return v;
}

// The lenient reader: percent becomes a fraction, so "25" gives 0.25. Text that is no number, or a
// value outside 0 to 90, counts as no obstruction and raises no error.
double ObstructionFromText(const std::string& text)
{
    double v = 0;
    if (!TryEditFloat(text, v) || v < 0 || v > 90)
        return 0;
    return v / 100;
}

// ---- the image grid ----------------------------------------------------------------------------

std::vector<std::string> ImageRowTexts(const TRonchiImageSet& set, int32_t index)
{
    // The index is not checked here, so the caller must pass a valid one.
    const TRonchiImageEntry& e = set.Images[size_t(index)];
    const bool reference = index == set.ReferenceIndex;
    std::vector<std::string> row(7);
    // Rows count from 1 and the star marks the reference: index 0 as reference reads "1 *".
    row[0] = std::to_string(index + 1) + (reference ? " *" : "");
    row[1] = BaseName(e.FileName);
    row[2] = e.Analyzed ? platform::FormatFloat("0.0", e.Frame.LineNormal) : "-";
    if (reference)
        row[3] = "reference";
    else
        row[3] = platform::FormatFloat("0.#", e.GratingTurnDeg) + (e.PairOrientation.CameraTurned ? " + camera" : "");
    row[4] = SideOfFocusName(e.Side);
    // A known side also shows where it came from. "(fit)" takes precedence, a side that was
    // entered has no mark, and one that is neither is marked "(default)".
    if (e.Side != TRonchiFocusSide::rsUnknown)
    {
        if (e.SideFromFit)
            row[4] += " (fit)";
        else if (!e.SideEntered)
            row[4] += " (default)";
    }
    row[5] = e.DistanceMm > 0 ? platform::FormatFloat("0.###", e.DistanceMm) : "lines";
    // The first reason that applies is shown, from the most basic on: a switched-off image reads
    // "not used" even if it also failed to load.
    if (!e.Enabled)
        row[6] = "not used";
    else if (!e.Loaded)
        row[6] = "not loaded";
    else if (!e.Analyzed)
        row[6] = "NO PUPIL";
    else if (!e.OrientationWarning.empty())
        row[6] = "CHECK ORIENT.";
    else
        row[6] = "ok";
    return row;
}

// Each part begins with a blank because callers append the text right after a colon. It is meant
// for a set that AllUsedImagesAnalysed has refused.
std::string UnanalysedImagesText(const TRonchiImageSet& set)
{
    std::string text;
    for (const TRonchiImageEntry& e : set.Images)
        if (e.Enabled && !e.Analyzed)
            text += " " + BaseName(e.FileName) + ": " + e.Info + ";";
    const int32_t ref = set.ReferenceIndex;
    // The index is checked against the set before it is used, so a set without a valid reference
    // does not read outside the list.
    if (ref >= 0 && ref < set.Count() && !set.Images[size_t(ref)].Enabled)
        text += " the reference image is switched off;";
    if (text.empty())
        text = " no image in use";
    return text;
}

// An empty or fully switched-off set is not ready. The reference must exist and be in use; as the
// loop has then passed it too, it is also analysed.
bool AllUsedImagesAnalysed(const TRonchiImageSet& set)
{
    int32_t used = 0;
    for (const TRonchiImageEntry& e : set.Images)
        if (e.Enabled)
        {
            if (!e.Analyzed)
                return false;
            ++used;
        }
    const int32_t ref = set.ReferenceIndex;
    return used > 0 && ref >= 0 && ref < set.Count() && set.Images[size_t(ref)].Enabled;
}

std::string ThumbCaption(const TRonchiImageSet& set, int32_t index, int32_t selected)
{
    // An index outside the set gives an empty caption. Otherwise the marks add up: the reference
    // at index 1, switched off and selected, reads "[2* side -]" with its side's name in the
    // middle.
    if (index < 0 || index >= set.Count())
        return {};
    const TRonchiImageEntry& e = set.Images[size_t(index)];
    std::string caption = std::to_string(index + 1) + (index == set.ReferenceIndex ? "*" : "") + " " +
                          SideOfFocusName(e.Side) + (e.Enabled ? "" : " -");
    if (index == selected)
        caption = "[" + caption + "]";
    return caption;
}

// ---- the grey-level renderer ------------------------------------------------------------------

roddier::TRgbImage RenderGrayPicture(const TDoubleImage& image, const TByteMask* mask, int32_t width, int32_t height,
                                     const TGrayOverlayInfo& info)
{
    // A widget without a size yet still gets a picture of at least one pixel, and the divisions
    // below have a positive scale.
    width = std::max(1, width);
    height = std::max(1, height);
    roddier::TRgbImage picture = roddier::NewRgbImage(width, height);
    const int32_t cols = image.Width(), rows = image.Height();
    if (cols <= 0 || rows <= 0)
        return picture;
    // The mask is read at image coordinates, so one of another size is ignored rather than read
    // out of range.
    const bool useMask = mask && mask->Width() == cols && mask->Height() == rows;
    // The smaller ratio keeps the proportions and fits the whole image in. An image of 2000 x 1000
    // in a picture of 500 x 500 gets scale 0.25, is drawn 500 x 250 and starts at ox 0, oy 125.
    const double scale = std::min(double(width) / cols, double(height) / rows);
    const int32_t ox = (width - int32_t(platform::Round(cols * scale))) / 2;
    const int32_t oy = (height - int32_t(platform::Round(rows * scale))) / 2;
    // The lower bound keeps the grey formula from dividing by zero when High and Low are equal.
    const double span = std::max(info.High - info.Low, 1e-12);
    // When shrinking, each picture pixel averages a square of image pixels, 4 x 4 at scale 0.25,
    // so that fine lines do not turn into false patterns. At full size or enlarged, a single image
    // pixel is taken.
    const int32_t block = scale < 0.999 ? std::max(1, int32_t(platform::Round(1 / scale))) : 1;
    for (int32_t y = 0; y < height; ++y)
    {
        // floor is needed rather than a plain cast: just above the image the quotient is a small
        // negative number, which a cast would turn into row 0 and so draw the first row into the
        // margin.
        const int32_t r = int32_t(std::floor((y - oy) / scale));
        if (r < 0 || r >= rows)
            continue;
        uint8_t* line = roddier::RgbImageLine(picture, y);
        const int32_t r1 = std::min(rows, r + block);
        for (int32_t x = 0; x < width; ++x)
        {
            const int32_t c = int32_t(std::floor((x - ox) / scale));
            if (c < 0 || c >= cols)
                continue;
            // The first pixel of the block decides whether this picture pixel is drawn. A masked
            // one leaves the background as it was.
            if (useMask && (*mask)[r][c] == 0)
                continue;
            double value = image[r][c];
            if (block > 1)
            {
                // The block mean, over the mask's pixels only when there is a mask.
                double sum = 0;
                int32_t n = 0;
                const int32_t c1 = std::min(cols, c + block);
                for (int32_t rr = r; rr < r1; ++rr)
                {
                    const double* row = image[rr];
                    if (!useMask)
                    {
                        // Four partial sums: the additions do not wait for each other.
                        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                        int32_t cc = c;
                        for (; cc + 4 <= c1; cc += 4)
                        {
                            s0 += row[cc];
                            s1 += row[cc + 1];
                            s2 += row[cc + 2];
                            s3 += row[cc + 3];
                        }
                        // The columns left over when the block's width is not a multiple of four.
                        for (; cc < c1; ++cc)
                            s0 += row[cc];
                        sum += (s0 + s1) + (s2 + s3);
                        n += c1 - c;
                        continue;
                    }
                    const uint8_t* m = (*mask)[rr];
                    for (int32_t cc = c; cc < c1; ++cc)
                        if (m[cc] != 0)
                        {
                            sum += row[cc];
                            ++n;
                        }
                }
                if (n > 0)
                    value = sum / n;
            }
            // Low becomes black and High white, with values outside clamped. With Low 100 and High
            // 300, a value of 150 gives level 0.25 and grey 64.
            const double level = std::clamp((value - info.Low) / span, 0.0, 1.0);
            roddier::SetGreyPixel(line, x, uint8_t(platform::Round(255 * level)));
        }
    }
    if (!info.Overlay || info.Radius <= 0)
        return picture;
    // Takes image coordinates, applies the same scale and offset as the pixels above, and drops
    // points outside the picture, so the circles may reach over the edge.
    const auto plot = [&](double ix, double iy, roddier::TRgbColor colour)
    {
        const int32_t px = int32_t(platform::Round(ox + ix * scale));
        const int32_t py = int32_t(platform::Round(oy + iy * scale));
        if (px >= 0 && py >= 0 && px < width && py < height)
            roddier::SetColorPixel(roddier::RgbImageLine(picture, py), px, colour);
    };
    const auto circle = [&](double radius, roddier::TRgbColor colour)
    {
        // Steps of a quarter degree: up to a drawn radius of about 229 pixels, neighbouring points
        // lie no more than one pixel apart and the circle looks closed.
        for (int32_t k = 0; k < 1440; ++k)
        {
            const double a = 2 * M_PI * k / 1440;
            plot(info.CenterX + radius * std::cos(a), info.CenterY + radius * std::sin(a), colour);
        }
    };
    // Later marks are drawn over earlier ones, so the line normal stays visible where it crosses
    // the circles.
    circle(info.Radius, RonchiPupilColour);
    if (info.AnalysedRadius > 0)
        circle(info.AnalysedRadius, RonchiAnalysedColour);
    if (info.ObstructionRadius > 0)
        circle(info.ObstructionRadius, RonchiPupilColour);
    // The angle is in degrees, from the direction of rising columns towards rising rows. The line
    // runs through the centre over the full diameter, one image pixel per step.
    const double a = info.LineNormal * M_PI / 180;
    const int32_t reach = int32_t(platform::Round(info.Radius));
    for (int32_t t = -reach; t <= reach; ++t)
        plot(info.CenterX + t * std::cos(a), info.CenterY + t * std::sin(a), RonchiLineNormalColour);
    return picture;
}

// Chooses what to show and its grey range. On success image points into entry, so the entry must
// stay alive and its pictures unchanged while the pointer is in use. An entry without a plane
// gives false and a null pointer.
bool EntryPreviewInfo(const TRonchiImageEntry& entry, double obstruction, const TDoubleImage*& image,
                      TGrayOverlayInfo& info)
{
    info = TGrayOverlayInfo();
    image = nullptr;
    if (entry.Plane.Width() <= 0 || entry.Plane.Height() <= 0)
        return false;
    const TRonchiFrame& f = entry.Frame;
    const auto overlay = [&]
    {
        info.Overlay = true;
        info.CenterX = f.CenterX;
        info.CenterY = f.CenterY;
        info.Radius = f.Radius;
        info.LineNormal = f.LineNormal;
        // The circles follow the pupil radius: with 200 pixels and an obstruction of 0.25, the
        // analysed circle has radius 190 and the obstruction 50. The obstruction must therefore
        // come as a fraction, not in percent.
        info.AnalysedRadius = 0.95 * f.Radius;
        info.ObstructionRadius = obstruction * f.Radius;
    };
    if (entry.Analyzed && f.Image.Width() > 0 && f.Image.Height() > 0)
    {
        double low = f.Background, high = f.Bright;
        // The dark band becomes the black level only if it lies more than a quarter of the range
        // above the background. With 100 and 500 the threshold is 200: a band at 250 is used, one
        // at 150 is not.
        if (low < high && f.DarkBand > low + 0.25 * (high - low))
            low = f.DarkBand;
        overlay();
        info.Low = low;
        // At least one unit above Low, so the grey range is not empty or reversed.
        info.High = std::max(high, low + 1);
        image = &f.Image;
        return true;
    }
    // Without the frame's own picture the loaded plane is shown. If the entry is analysed, the
    // frame still gives the overlay and the grey levels.
    image = &entry.Plane;
    if (entry.Analyzed)
    {
        overlay();
        info.Low = f.Background;
        info.High = std::max(f.Bright, f.Background + 1);
        return true;
    }
    // No frame levels exist yet, so the range comes from percentiles; a few very dark or bright
    // pixels then do not take the contrast from the rest.
    info.Low = RonchiPercentile(entry.Plane, 1);
    info.High = RonchiPercentile(entry.Plane, 99.5);
    return true;
}

// ---- the analysis run -------------------------------------------------------------------------

std::string FormatDuration(double days)
{
    // Times are in days, hence 86400 seconds, and a negative span counts as zero. 86 seconds read
    // "1:26"; from an hour on the hours are added, so 3725 seconds read "1:02:05".
    const int64_t s = int64_t(platform::Round(std::max(0.0, days) * 86400));
    if (s < 3600)
        return platform::Format("%d:%.2d", {int32_t(s / 60), int32_t(s % 60)});
    return platform::Format("%d:%.2d:%.2d", {int32_t(s / 3600), int32_t(s / 60 % 60), int32_t(s % 60)});
}

std::string ProgressTick(TProgressDisplay& display, const std::string& stage, int32_t done, int32_t total,
                         int32_t jobsDone, int32_t jobsTotal, bool stopRequested, double now)
{
    if (stage.empty())
        return {};
    // A new stage text restarts the clock and the fraction, so the remaining time is judged by the
    // pace of the current stage. RunStart is left alone and serves the total.
    if (stage != display.StageText)
    {
        display.StageText = stage;
        display.StageStart = now;
        display.ShownFraction = 0;
    }
    // A stage without a known total shows 0 % instead of dividing by zero.
    const double fraction = total < 1 ? 0.0 : std::clamp(double(done) / total, 0.0, 1.0);
    // Within a stage the shown fraction does not go back, even if a later call reports less done.
    display.ShownFraction = std::max(display.ShownFraction, fraction);
    const double f = display.ShownFraction;
    std::string text = stage;
    if (jobsTotal > 0)
        text += platform::Format(" (%d / %d done)", {jobsDone, jobsTotal});
    text += platform::Format(" - %.0f %%", {100 * f});
    const double elapsed = now - display.StageStart;
    // The estimate assumes an even pace: 30 seconds for a fraction of 0.25 leave 30 * 0.75 / 0.25
    // = 90 seconds. It waits for 3 % and two seconds, since an earlier guess would jump about; the
    // first condition also keeps the division away from zero.
    if (f >= 0.03 && elapsed * 86400 >= 2 && f < 1)
        text += ", about " + FormatDuration(elapsed * (1 - f) / f) + " remaining";
    text += " (total " + FormatDuration(now - display.RunStart) + ")";
    if (stopRequested)
        text = "Stopping ... " + text;
    return text;
}

std::string FittingStatusText(int32_t unknownSides, const std::string& warning, const std::string& note,
                              const std::string& pupilWarning)
{
    std::string text = "Fitting ...";
    // Each unknown side doubles the combinations: 4 images give 16. The shift is capped at 30, as
    // a larger one would overflow the 32-bit number.
    if (unknownSides >= 3)
        text = platform::Format("Fitting ... the side of focus of %d images is decided automatically (%d combinations) "
                                "- this may take minutes; entering the sides is faster.",
                                {unknownSides, int32_t(1) << std::min(unknownSides, 30)});
    // The warning displaces the note, while a pupil warning is added in either case.
    if (!warning.empty())
        text += " " + warning;
    else if (!note.empty())
        text += " " + note;
    if (!pupilWarning.empty())
        text += " PUPIL CHECK: " + pupilWarning;
    return text;
}

// ---- the result tabs -------------------------------------------------------------------------

platform::TColor ReliabilityBannerColour(TRonchiReliability grade)
{
    switch (grade)
    {
    case TRonchiReliability::rlHigh:
        return platform::RGBToColor(184, 235, 184);
    case TRonchiReliability::rlNormal:
        return platform::RGBToColor(216, 242, 216);
    case TRonchiReliability::rlLimited:
        return platform::RGBToColor(255, 220, 168);
    // Grades without a case of their own get the red shade, so a newly added grade looks doubtful
    // until it is given a colour.
    default:
        return platform::RGBToColor(255, 180, 180);
    }
}

std::vector<std::string> ModeRowTexts(const TRonchiFitResult& result, bool validated,
                                      const TRonchiValidationResult& validation, int32_t index)
{
    const size_t i = size_t(index);
    const TRonchiMode& mode = result.Modes[i];
    // Both helpers accept a vector shorter than the mode list: a missing flag reads as false and a
    // missing number as 0.
    const auto flag = [&](const std::vector<bool>& v) { return i < v.size() && v[i]; };
    const auto value = [&](const TDoubleVector& v) { return i < v.size() ? v[i] : 0.0; };
    std::vector<std::string> row(4);
    row[0] = framework::ZernikeTermName(mode.N, mode.M);
    if (flag(result.Fitted))
    {
        row[1] = platform::FormatFloat("0.0", mode.Value);
        // After a validation the uncertainty is its total for this mode; without one, or if its
        // list is too short, the fit's own sigma is shown.
        row[2] = platform::FormatFloat("0.0", validated && i < validation.TotalNm.size() ? validation.TotalNm[i]
                                                                                         : value(result.Sigma));
        row[3] = "measured";
    }
    else if (flag(result.PoorlyDetermined))
    {
        // The brackets mark an estimate that is displayed but not used in the result. It has its
        // own value and sigma lists, apart from those of the fitted modes.
        row[1] = "(" + platform::FormatFloat("0", value(result.Estimate)) + ")";
        row[2] = platform::FormatFloat("0", value(result.EstimateSigma));
        row[3] = "poor - not used";
    }
    else
    {
        row[1] = row[2] = "-";
        // A mode with neither value nor estimate shows dashes and the reason. The last but one
        // case is astigmatism (N 2, M 2 or -2), which stays undetermined when the positions are
        // left free in the fit.
        if (flag(result.Unmeasurable))
            row[3] = "not measurable (set)";
        else if (result.PositionFree && mode.N == 2 && std::abs(mode.M) == 2)
            row[3] = "not determined (z from lines)";
        else
            row[3] = "not determined";
    }
    return row;
}

std::vector<std::string> ResultSummaryLines(const TRonchiObservations& observations, const TRonchiFitResult& result,
                                            bool validated, const TRonchiValidationResult& validation,
                                            double wavelengthNm)
{
    std::vector<std::string> lines;
    const double rms = result.Wavefront.FilteredRms, pv = result.Wavefront.FilteredPv;
    const bool reliable = validated && validation.Ok;
    std::string tail;
    // The RMS line stands without a remark only if a validation ran and was Ok. A validation
    // warning is tested before the general case, so the more exact remark wins.
    if (reliable)
        tail = "";
    else if (validated && validation.Warning)
        tail = "  (underestimated - validation warning)";
    else if (validated)
        tail = "  (orientation only - not reliable)";
    else
        tail = "  (not validated)";
    // Without a wavelength the figure in waves becomes NaN rather than an infinite or misleading
    // number. At 550 nm, an RMS of 55 nm reads 0.100 lambda.
    const double lambda = wavelengthNm > 0 ? wavelengthNm : std::nan("");
    lines.push_back(UserFormat("RMS %.1f nm (%.3f lambda), PV %.1f nm, Strehl %.3f%s",
                               {rms, rms / lambda, pv, roddier::StrehlFromRms(rms, wavelengthNm), tail}));
    lines.push_back("Reliability: " + ReliabilityText(result, validated, validation));
    lines.push_back("Wavefront: single pass, from the measured modes only (piston, tilt and defocus are not measured "
                    "by Ronchi).");
    lines.push_back(UserFormat(
        "Common grating offset %.4f mm, common rotation %.2f deg; fit %d starts, %d iterations, RMS residual %.3f.",
        {result.CommonOffset, result.CommonRotation, result.Starts, result.Iterations, result.RmsResidual}));
    for (const TRonchiImageFit& f : result.Images)
        lines.push_back(UserFormat("%s: z %.3f mm, line normal %.2f deg, blur %.2f, duty %.2f, correlation %.3f",
                                   {f.Name, f.Distance, f.NormalAngle, f.LineBlur, f.Duty, f.Correlation}));
    if (validated)
    {
        lines.push_back("");
        lines.push_back("Validation: " + validation.Summary);
        for (const TRonchiCheck& c : validation.Checks)
            lines.push_back(UserFormat("  [%s] %s: %.3g (limit %.3g) - %s",
                                       {CheckStatusText(c), c.Name, c.Value, c.Limit, c.Text}));
        lines.push_back("The +- column contains the statistical and systematic uncertainty.");
    }
    if (!result.Warnings.empty())
    {
        lines.push_back("");
        lines.push_back("Warnings: " + result.Warnings);
    }
    lines.push_back("");
    lines.push_back("Configuration and limitations:");
    // Appends to the same list, so it has to follow the heading pushed just above.
    WriteCapabilities(observations, result, validated, validation, lines);
    return lines;
}

void FitOverviewSize(int32_t n, int32_t& width, int32_t& height)
{
    // One image takes one column and more take two, with the rows rounded up. Three images give 2
    // columns and 2 rows, so 946 x 370; none gives an empty size.
    if (n <= 0)
    {
        width = height = 0;
        return;
    }
    const int32_t columns = n == 1 ? 1 : 2;
    const int32_t rows = (n + columns - 1) / columns;
    width = 468 * columns + 10;
    height = 180 * rows + 10;
}

// ---- layout ----------------------------------------------------------------------------------

int32_t ScaledPxFor(int32_t n, double pixelsPerInch, double designPixelsPerInch, double fitScale)
{
    // Rounding comes once, after both factors, so errors do not add up: 100 at 144 against a
    // design of 96 pixels per inch, with fit scale 1, gives 150.
    return int32_t(platform::Round(n * pixelsPerInch / designPixelsPerInch * fitScale));
}

int32_t ReliabilityBarHeight(int32_t textHeight, int32_t tabClientHeight)
{
    // The bar takes the text plus 10, at least 30, but no more than a third of the tab, where that
    // limit itself is not less than 30. A text of 60 asks for 70; in a tab of 150 it gets 50.
    return std::min(std::max(30, tabClientHeight / 3), textHeight > 19 ? textHeight + 10 : 30);
}

int32_t PsfSide(int32_t bodyHeight, int32_t bodyWidth, int32_t s186, int32_t s466, int32_t s40)
{
    double p = 0;
    // Up to the height s466 the side grows in proportion and reaches s186 there; beyond it, half
    // of the extra height is added. With 186 and 466, a height of 666 gives 286. Both formulas
    // meet at s466, so the picture does not jump while the window is resized.
    if (bodyHeight <= s466)
        p = double(s186) * bodyHeight / std::max(1, s466);
    else
        p = s186 + (bodyHeight - s466) / 2.0;
    int32_t side = int32_t(platform::Round(p));
    side = std::min(side, bodyWidth / 2);
    // The minimum is applied last, so it wins over the half-width limit in a very narrow window.
    return std::max(side, s40);
}

// ---- command states --------------------------------------------------------------------------

TCommandStates ComputeCommandStates(const TCommandInput& in)
{
    TCommandStates s;
    // The selection may be outside the list, for instance -1 or left over in an empty set; the
    // commands for a single image are then off.
    const bool sel = in.Selected >= 0 && in.Selected < in.Count;
    const bool free = sel && !in.Busy;
    s.AddImages = !in.Busy && in.Count < MaxRonchiImages;
    s.RemoveImage = free;
    s.OpenSet = !in.Busy;
    s.SaveSet = !in.Busy && in.Count > 0;
    s.Analyze = !in.Busy && in.AllUsedAnalysed;
    s.Results = !in.Busy && in.HasResult;
    // The counterpart of the other commands: available only during a run, and off again once a
    // stop has been requested, so it is not sent twice.
    s.Stop = in.Busy && in.ProgressExists && !in.StopRequested;
    s.ImageUp = free && in.Selected > 0;
    s.ImageDown = free && in.Selected < in.Count - 1;
    // The present reference cannot be chosen again, and a new one must be analysed, as
    // AllUsedImagesAnalysed needs for a reference in use.
    s.Reference = free && in.Selected != in.Reference && in.SelectedAnalysed;
    s.AutoOrient = !in.Busy && in.AnalysedCount > 1;
    s.Details = free;
    s.Settings = !in.Busy;
    // This and the turn depend on the selection alone and not on Busy, so they stay available
    // during a run.
    s.Pupil = sel && in.SelectedLoaded;
    s.Turn = sel && in.Selected != in.Reference;
    s.Exit = !in.Busy;
    return s;
}

} // namespace ronchi
