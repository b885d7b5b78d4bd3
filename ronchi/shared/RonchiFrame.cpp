// Ronchigram frame analysis: the pupil with the background rounds, the zone levels, the line
// field, the warnings, and the resampling of the pupil onto the fit's grid.

#include "platform/classlib/Format.h"
#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiGeometry.h"
#include "ronchi/shared/RonchiPreprocess.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ronchi
{

namespace
{

// The percentile of a list of values, as RonchiPercentile takes it of a one-row image.
double ListPercentile(const std::vector<double>& values, double percent)
{
    // The callers here pass non-empty lists only, each having its own fallback for too few values.
    TDoubleImage row(1, int32_t(values.size()), 0.0);
    std::copy(values.begin(), values.end(), row.Data());
    return RonchiPercentile(row, percent);
}

// Copies the circle and its edge scores only, so the image, full scale and flattening flag already
// in the target survive a new detection.
void TakePupil(const TRonchiFrame& from, TRonchiFrame& to)
{
    to.CenterX = from.CenterX;
    to.CenterY = from.CenterY;
    to.Radius = from.Radius;
    to.EdgeScatter = from.EdgeScatter;
    to.RimFraction = from.RimFraction;
}

} // namespace

double NormalizeAngle180(double angle)
{
    // The floor brings negative angles into range as well: -30 becomes 150, and 180 becomes 0,
    // since a line direction repeats after half a turn.
    return angle - 180 * std::floor(angle / 180);
}

void AppendWarning(std::string& text, const std::string& sentence)
{
    if (!sentence.empty())
        AppendSentence(text, sentence);
}

// Inverts the line count of RonchiSetupValidity: 10 lines with aperture 200, focal length 1000 and
// 5 lines per mm give 10 mm. The count carries no sign, so the side of focus is not recovered.
double GratingDistanceFromLines(double linesAcross, double aperture, double focalLength, double linesPerMm)
{
    if (!(aperture > 0) || !(linesPerMm > 0))
        return 0.0;
    return linesAcross * focalLength / (aperture * linesPerMm);
}

// Finds the line direction from the summed gradient products and then the period from a frequency
// scan of the profile along that direction. The three outputs are written together at the end, so
// they are all 0 whenever the result is false.
bool MeasureLineField(const TDoubleImage& image, double cx, double cy, double radius, double fraction,
                      double innerRadius, double& lineNormal, double& linePeriod, double& coherence)
{
    lineNormal = linePeriod = coherence = 0;
    const int32_t w = image.Width(), h = image.Height();
    if (w < 8 || h < 8 || radius < 8)
        return false;
    const TDoubleImage b = GaussBlur(image, 1.5);
    const double big = fraction * radius;
    // The central hole is widened by 5 pixels for the gradients, because its blurred edge would
    // otherwise add directions that have nothing to do with the lines.
    const double inner2 = (innerRadius + 5) * (innerRadius + 5);
    double jxx = 0, jyy = 0, jxy = 0;
    for (int32_t y = 1; y <= h - 2; ++y)
        for (int32_t x = 1; x <= w - 2; ++x)
        {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 > big * big || (innerRadius > 0 && d2 < inner2))
                continue;
            const double gx = (b[y][x + 1] - b[y][x - 1]) / 2;
            const double gy = (b[y + 1][x] - b[y - 1][x]) / 2;
            jxx += gx * gx;
            jyy += gy * gy;
            jxy += gx * gy;
        }
    // A flat image has no gradient and ends here, which also protects the division in the
    // coherence.
    if (!(jxx + jyy > 0))
        return false;
    // Products of gradients make the two opposite flanks of a line add up instead of cancelling,
    // and the half angle undoes the doubling. Vertical lines have jxx only and give t = 0; equal
    // jxx and jyy with a positive jxy give 45 degrees.
    const double t = 0.5 * std::atan2(2 * jxy, jxx - jyy);
    // Runs from 0, with no preferred direction, to 1, where all gradients are parallel.
    const double coh = std::sqrt((jxx - jyy) * (jxx - jyy) + 4 * jxy * jxy) / (jxx + jyy);
    const double normal = NormalizeAngle180(t * 180 / std::numbers::pi);

    // The profile across the lines, in bins of one pixel along the normal.
    const int32_t half = int32_t(std::ceil(big));
    // Bin number half holds the centre of the pupil; a radius of 80 pixels gives 161 bins.
    const int32_t nBins = 2 * half + 1;
    std::vector<double> sum(size_t(nBins), 0.0);
    std::vector<int32_t> count(size_t(nBins), 0);
    const double ct = std::cos(t), st = std::sin(t);
    const double e2 = innerRadius * innerRadius;
    for (int32_t y = std::max(0, int32_t(std::floor(cy - big))); y <= std::min(h - 1, int32_t(std::ceil(cy + big)));
         ++y)
        for (int32_t x = std::max(0, int32_t(std::floor(cx - big))); x <= std::min(w - 1, int32_t(std::ceil(cx + big)));
             ++x)
        {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 > big * big || (innerRadius > 0 && d2 < e2))
                continue;
            const double pos = ct * (x - cx) + st * (y - cy) + half;
            const int32_t k = int32_t(std::nearbyint(pos));
            if (k < 0 || k >= nBins)
                continue;
            // Sums the unblurred image, so fine lines keep their full contrast in the profile; the
            // blurred copy serves the direction only.
            sum[size_t(k)] += image[y][x];
            ++count[size_t(k)];
        }
    double mean = 0;
    int32_t filled = 0;
    for (int32_t k = 0; k < nBins; ++k)
        if (count[size_t(k)] > 0)
        {
            sum[size_t(k)] /= count[size_t(k)];
            mean += sum[size_t(k)];
            ++filled;
        }
    // Besides rejecting too short a profile, this ensures that nBins - 1 is not 0 in the window
    // below.
    if (filled < 8)
        return false;
    // The mean of the bin means, not of the pixels, so the short chords at the ends count as much
    // as the long ones in the middle.
    mean /= filled;
    std::vector<int32_t> used;
    std::vector<double> v;
    for (int32_t k = 0; k < nBins; ++k)
    {
        if (count[size_t(k)] == 0)
            continue;
        // The mean is removed so that the constant level does not win the scan at low frequency,
        // and the raised cosine fades both ends to 0 to limit leakage from the cut-off profile.
        const double value = (sum[size_t(k)] - mean) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / (nBins - 1)));
        if (value != 0)
        {
            used.push_back(k);
            v.push_back(value);
        }
    }
    // A logarithmic frequency scan from 1.6 analysis radii per period up to a period of 3 pixels.
    const double fmin = 1 / (1.6 * big);
    // The single-precision quotient is slightly above one third; a double division would shift
    // every frequency of the scan a little.
    const double fmax = double(1.0f / 3.0f);
    constexpr int32_t kSteps = 1500;
    std::vector<double> power(kSteps + 1, 0.0);
    int32_t best = 0;
    for (int32_t s = 0; s <= kSteps; ++s)
    {
        // Equal ratios give the same relative resolution for coarse and fine lines. With a radius
        // of 80 pixels the scan runs from 1/128 to 1/3, about 0.25 % per step.
        const double f = fmin * std::pow(fmax / fmin, double(s) / kSteps);
        double re = 0, im = 0;
        for (size_t i = 0; i < used.size(); ++i)
        {
            re += v[i] * std::cos(2 * std::numbers::pi * f * used[i]);
            im += v[i] * std::sin(2 * std::numbers::pi * f * used[i]);
        }
        power[size_t(s)] = re * re + im * im;
        // The strict comparison keeps the lowest frequency among equal powers.
        if (power[size_t(s)] > power[size_t(best)])
            best = s;
    }
    double peak = best;
    // Refines the peak with a parabola through three neighbouring powers, which the ends of the
    // scan do not have. Powers 8, 10, 9 give c = -3 and a shift of +0.17 step towards the larger
    // neighbour.
    if (best > 0 && best < kSteps)
    {
        const double c = power[size_t(best - 1)] - 2 * power[size_t(best)] + power[size_t(best + 1)];
        if (c < 0)
            peak = best + 0.5 * (power[size_t(best - 1)] - power[size_t(best + 1)]) / c;
    }
    lineNormal = normal;
    coherence = coh;
    linePeriod = 1 / (fmin * std::pow(fmax / fmin, peak / kSteps));
    return true;
}

// Measures levels, lines and warnings for a circle it takes as given. RimFraction, BackgroundInfo
// and PupilAfterFlattening are read from the frame for the warnings, so the caller must set them
// first.
bool MeasureRonchiFrame(const TDoubleImage& analysed, const TDoubleImage& input, const TRonchiFrameOptions& options,
                        TRonchiFrame& frame, double fullScale, double cx, double cy, double r, std::string& error)
{
    const int32_t w = analysed.Width(), h = analysed.Height();
    // The negated comparison also rejects a NaN radius.
    if (w < 16 || h < 16 || !(r >= 8))
    {
        error = "The image or the pupil is too small.";
        return false;
    }
    frame.Image = analysed.Clone();
    frame.FullScale = fullScale;
    frame.CenterX = cx;
    frame.CenterY = cy;
    frame.Radius = r;
    frame.Warnings.clear();
    frame.SaturatedFraction = 0;
    frame.Noise = PixelNoise(analysed);
    const double p5 = RonchiPercentile(analysed, 5);
    const double p995 = RonchiPercentile(analysed, 99.5);

    // Obstruction 0.3 gives 0.35, so the dark level is taken between 0.35 and 0.9 of the radius
    // and the obstruction's shadow does not pass for a dark band. Without an obstruction the
    // annulus is the whole inner zone.
    const double k = options.Obstruction > 0 ? options.Obstruction + 0.05 : 0.0;
    // Pixels between 0.9 and 1.15 radii belong to no zone, which keeps the blurred or slightly
    // misplaced rim out of the levels.
    const double in2 = (0.9 * r) * (0.9 * r), out2 = (1.15 * r) * (1.15 * r), ann2 = (k * r) * (k * r);
    const bool sameSize = input.Width() == w && input.Height() == h;
    std::vector<double> inside, outside, annulus;
    int64_t saturated = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const double v = analysed[y][x];
            if (d2 <= in2)
            {
                inside.push_back(v);
                if (d2 >= ann2)
                    annulus.push_back(v);
                // Clipping is judged on the input image, since background removal changes the
                // values; it needs a known full scale and matching pixel positions.
                if (fullScale > 0 && sameSize && input[y][x] >= options.SaturationFraction * fullScale)
                    ++saturated;
            }
            else if (d2 >= out2)
                outside.push_back(v);
        }
    // With fewer than 101 pixels outside the pupil the median is not used, and a low percentile of
    // the whole image stands in.
    frame.Background = outside.size() >= 101 ? ListPercentile(outside, 50) : p5;
    frame.Bright = inside.empty() ? p995 : ListPercentile(inside, 95);
    frame.DarkBand = annulus.empty() ? frame.Background : ListPercentile(annulus, 5);
    frame.SaturatedFraction = inside.empty() ? 0.0 : double(saturated) / double(inside.size());

    if (MeasureLineField(analysed, cx, cy, r, 0.8, k * r, frame.LineNormal, frame.LinePeriod, frame.Coherence))
        frame.LinesAcross = 2 * r / frame.LinePeriod;
    else
        AppendWarning(frame.Warnings, "Grating lines not found.");

    std::string& warn = frame.Warnings;
    if (frame.RimFraction < 0.6)
        AppendWarning(warn, platform::Format("Pupil edge visible on only %.0f %% of the rim (vignetting / dark rim) - "
                                             "check the pupil circle.",
                                             {100 * frame.RimFraction}));
    if (frame.SaturatedFraction > 0.01)
        AppendWarning(warn, platform::Format("%.1f %% of the pupil is saturated.", {100 * frame.SaturatedFraction}));
    // The small floor keeps the limit positive when the full scale is 0, so an image without any
    // signal still gets the warning.
    if (frame.Bright - frame.Background < 0.05 * std::max(fullScale, 1e-12))
        AppendWarning(warn, "Low signal (bright lines below 5 % of full scale).");
    if (frame.Noise > 0 && frame.Bright - frame.DarkBand < 8 * frame.Noise)
        AppendWarning(warn, platform::Format("Noisy image (band contrast %.1f x the pixel noise).",
                                             {(frame.Bright - frame.DarkBand) / frame.Noise}));
    // Background 10, bright 110 and dark 40 give a span of 100 and a dark level at 30 %, above the
    // 25 % limit. The span test also guards the division in the message.
    const double span = frame.Bright - frame.Background;
    if (span > 0 && frame.DarkBand - frame.Background > 0.25 * span)
        AppendWarning(warn, platform::Format("Low band contrast: dark bands at %.0f %% of the bright lines (veil / "
                                             "scattered light / diffraction).",
                                             {100 * (frame.DarkBand - frame.Background) / span}));
    const TRonchiBackgroundInfo& bg = frame.BackgroundInfo;
    if (bg.StripesRemoved || bg.GradientRemoved || frame.PupilAfterFlattening)
    {
        std::string text = "Background corrected (" + bg.Text;
        if (frame.PupilAfterFlattening)
            text += std::string(bg.Text.empty() ? "" : "; ") + "pupil found only after flattening the background";
        AppendWarning(warn, text + ").");
    }
    // A period of 0 means no lines were found, which has its own warning already.
    if (frame.LinePeriod > 0 && frame.Coherence < 0.3)
        AppendWarning(warn, platform::Format("Line direction uncertain (coherence %.2f).", {frame.Coherence}));
    if (frame.LinesAcross > 0 && frame.LinesAcross < 2)
        AppendWarning(warn, platform::Format("Only %.1f lines across the pupil.", {frame.LinesAcross}));
    const double rr = std::nearbyint(r);
    if (cx - rr < 0 || cy - rr < 0 || cx + rr >= w || cy + rr >= h)
        AppendWarning(warn, "The pupil touches the image border.");
    return true;
}

bool AnalyzeRonchiFrame(const TDoubleImage& image, const TRonchiFrameOptions& options, double fullScale,
                        TRonchiFrame& frame, std::string& error)
{
    frame = TRonchiFrame{};
    error.clear();
    if (image.Width() < 16 || image.Height() < 16)
    {
        error = "The image is too small.";
        return false;
    }
    frame.Image = image.Clone();
    frame.FullScale = fullScale;
    if (!DetectRonchiPupil(image, options, frame, error))
    {
        // Second attempt on a flattened copy. Its message goes to a separate string, so when both
        // attempts fail the caller sees the error of the first.
        TDoubleImage flat;
        double pv = 0;
        FlattenBackground(image, flat, pv);
        std::string second;
        if (!(pv > 0) || !DetectRonchiPupil(flat, options, frame, second))
            return false;
        error.clear();
        frame.PupilAfterFlattening = true;
    }
    // Two rounds of background removal about the current circle, each followed by a new
    // detection on the corrected image.
    TDoubleImage corrected = image.Clone();
    TRonchiBackgroundInfo info;
    for (int32_t round = 0; round < 2; ++round)
    {
        TDoubleImage next;
        // Each round starts from the original image, so corrections do not pile up. If the removal
        // fails, even in the second round, the analysis goes on with the uncorrected image and the
        // latest circle.
        if (!RemoveRonchiBackground(image, frame.CenterX, frame.CenterY, frame.Radius, options.Obstruction, next, info))
        {
            corrected = image.Clone();
            break;
        }
        corrected = std::move(next);
        TRonchiFrame found;
        std::string ignored;
        // Detection writes to a separate frame, so a failure here keeps the last good circle
        // together with the image just corrected about it.
        if (!DetectRonchiPupil(corrected, options, found, ignored))
            break;
        TakePupil(found, frame);
        // The second detection may have moved the circle once more, so the background is removed a
        // last time to make image and circle agree. After the first round the next pass does that.
        if (round == 1)
            RemoveRonchiBackground(image, frame.CenterX, frame.CenterY, frame.Radius, options.Obstruction, corrected,
                                   info);
    }
    // Must be stored before the measurement, which builds the background warning from it.
    frame.BackgroundInfo = info;
    error.clear();
    return MeasureRonchiFrame(corrected, image, options, frame, fullScale, frame.CenterX, frame.CenterY, frame.Radius,
                              error);
}

// Uses the caller's circle with one background removal and no detection. The frame is not reset,
// so EdgeScatter and RimFraction keep the values the caller's frame holds.
bool AnalyzeRonchiFrameWithPupil(const TDoubleImage& image, const TRonchiFrameOptions& options, double fullScale,
                                 double cx, double cy, double radius, TRonchiFrame& frame, std::string& error)
{
    error.clear();
    frame.PupilAfterFlattening = false;
    TDoubleImage corrected;
    RemoveRonchiBackground(image, cx, cy, radius, options.Obstruction, corrected, frame.BackgroundInfo);
    return MeasureRonchiFrame(corrected, image, options, frame, fullScale, cx, cy, radius, error);
}

bool ResamplePupil(const TRonchiFrame& frame, int32_t n, double angle, double margin, double obstruction,
                   TDoubleImage& grid, TByteMask& mask, TRonchiPupilGeometry& geometry)
{
    grid = TDoubleImage();
    mask = TByteMask();
    // Returns before the geometry is written; the limit on n also keeps the divisor c above 0.
    if (n < 8 || !(frame.Radius > 0))
        return false;
    geometry = DefaultPupilGeometry(n);
    const double c = (n - 1) / 2.0;
    // The unit circle passes through the centres of the outermost pixels: for n = 9, c is 4 and
    // columns 0 and 8 map to -1 and +1.
    geometry.CenterX = geometry.CenterY = geometry.Radius = c;
    // The hole grows by the margin but by 0.03 at most: obstruction 0.3 becomes 0.32 with margin
    // 0.02 and 0.33 with margin 0.1.
    const double inner = obstruction > 0 ? obstruction + std::min(margin, 0.03) : 0.0;
    const double contrast = frame.Bright - frame.Background > 0 ? frame.Bright - frame.Background : 1.0;
    grid = TDoubleImage(n, n, 0.0);
    mask = TByteMask(n, n, 0);
    const double a = angle * std::numbers::pi / 180;
    const double ca = std::cos(a), sa = std::sin(a);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            const double u = (j - c) / c, v = (i - c) / c;
            const double q = u * u + v * v;
            if (q > (1 - margin) * (1 - margin) || q < inner * inner)
                continue;
            // Goes from the grid back to the frame, so each grid pixel gets exactly one lookup and
            // no gaps appear. At 90 degrees the grid point (1, 0) reads the frame at (0, -1), the
            // top of the pupil.
            const double xs = ca * u + sa * v, ys = -sa * u + ca * v;
            double s = 0;
            if (BilinearSample(frame.Image, frame.CenterX + xs * frame.Radius, frame.CenterY + ys * frame.Radius, s))
            {
                // Puts the background at 0 and the bright level at 1 without clamping, so noise
                // can go beyond both. A point that cannot be sampled stays 0 and outside the mask.
                grid[i][j] = (s - frame.Background) / contrast;
                mask[i][j] = 1;
            }
        }
    return true;
}

} // namespace ronchi
