/*
 * Finds, for each Couder zone, the knife reading at which its left and right windows are equally
 * bright, from a series of images taken at different knife positions. The public entry point moves
 * the images into one input object, and the steps then run in a fixed order on a shared work
 * structure: preparation, image size, pupil, sorting, windows and backgrounds, contrasts, sign,
 * lateral position, null fits, corrections, notes. The early steps stop the run with an error
 * text; later on a zone or image that gives no value keeps NaN and is passed over. Most steps read
 * what an earlier one stored, so their order matters. Images are handled in parallel, with each
 * worker writing only the slots of its own image.
 */
#include "foucault/engine/FoucaultSeries.h"

#include "interferogram/engine/IFPupil.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Parallel.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>

namespace foucault
{

namespace
{

// Marks a value that was not measured. Contrasts, sigmas, nulls, ring levels and lateral estimates
// start with it, and the later steps filter with isfinite or isnan instead of carrying separate
// flags.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double MedianOf(const TDoubleVector& values)
{
    return framework::MedianOfDoubles(values);
}

int32_t RoundInt(double v)
{
    return int32_t(platform::Round(v));
}

// The threads of the passes over the images.
size_t ImageThreads()
{
    // The lower bound of 1 keeps the passes running when the thread budget comes out as zero.
    return size_t(std::max(1, platform::ThreadBudget(platform::ProcessorCount())));
}

// The passes over the images, on ImageThreads kept threads.
bool ForEachInTurn(size_t count, const std::function<void(size_t)>& report,
                   const std::function<bool(size_t, size_t)>& step, const std::function<bool(size_t)>& check)
{
    return platform::ForEachInTurn(count, ImageThreads(), report, step, check);
}

// Maps pixels to the mirror: centre and radius of the pupil in pixels, mirror radius in mm, and
// the direction and half angle of the windows in radians.
struct TGeometry
{
    double Xc = 0, Yc = 0, Rpx = 0, R = 0;
    double Alpha = 0, Beta = 0;

    // Scales the pixel distance to mm on the mirror: with Rpx = 400 and R = 100, a pixel 200 px
    // from the centre lies at 50 mm.
    double Rho(int32_t x, int32_t y) const { return std::hypot(x - Xc, y - Yc) / Rpx * R; }
    // Image rows grow downwards, so y is negated to make the angles grow counter-clockwise as seen
    // in the image.
    double Theta(int32_t x, int32_t y) const { return std::atan2(-(y - Yc), x - Xc); }
};

TGeometry GeometryOf(const TPupil& pupil, const TFoucaultMirror& mirror, const TImageSeriesOptions& options)
{
    TGeometry g;
    g.Xc = pupil.X;
    g.Yc = pupil.Y;
    g.Rpx = pupil.R;
    g.R = mirror.DiameterMm / 2;
    g.Alpha = options.AxisDeg * std::numbers::pi / 180;
    // The limits keep both windows open and apart: even at 85 degrees a gap of 10 degrees remains
    // between the right and the left window on either side.
    g.Beta = std::clamp(options.HalfAngleDeg, 3.0, 85.0) * std::numbers::pi / 180;
    return g;
}

// Which window a pixel of direction theta belongs to: 1 right, -1 left, 0 none.
int32_t WindowSide(const TGeometry& g, double theta)
{
    // The half angle stays below 90 degrees, so the two windows cannot overlap and the order of
    // the two tests does not matter.
    if (AngleDistance(theta, g.Alpha) <= g.Beta)
        return 1;
    if (AngleDistance(theta, g.Alpha + std::numbers::pi) <= g.Beta)
        return -1;
    return 0;
}

struct TBox
{
    int32_t X0, X1, Y0, Y1;
};

// Bounds are inclusive and have a pixel of margin, then are cut to the image. A pupil wholly
// outside the image gives a lower bound above the upper one, so the scanning loops do not run.
TBox ScanBox(const TGeometry& g, int32_t w, int32_t h)
{
    return {std::max(0, int32_t(std::floor(g.Xc - g.Rpx - 1))), std::min(w - 1, int32_t(std::ceil(g.Xc + g.Rpx + 1))),
            std::max(0, int32_t(std::floor(g.Yc - g.Rpx - 1))), std::min(h - 1, int32_t(std::ceil(g.Yc + g.Rpx + 1)))};
}

// A NaN comes out as lo, because both comparisons with it are false. Callers therefore have to
// sort out missing values before they clamp.
double Clamp(double v, double lo, double hi)
{
    return std::min(hi, std::max(lo, v));
}

// Mean of (image - background) over the listed pixels.
double WindowMean(const TDoubleImage& img, const TImageBackground& bg, const std::vector<int32_t>& pixels,
                  int32_t count, int32_t w)
{
    // Only the first count entries of the list are read, so the count kept beside the list decides
    // and not the size of the vector. An empty window gives NaN, not 0, which would look like a
    // dark one.
    double sum = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Reverses the index x + y * width made by BuildWindowLists; w must be the width the lists
        // were built with.
        const int32_t x = pixels[size_t(i)] % w, y = pixels[size_t(i)] / w;
        sum += img[y][x] - BackgroundAt(bg, x, y);
    }
    return count > 0 ? sum / count : kNaN;
}

void AddSeriesNote(std::string& notes, const std::string& line)
{
    if (!notes.empty())
        notes += "\r\n";
    notes += line;
}

} // namespace

void ZoneWindowLimits(const TFoucaultMirror& mirror, const TCouderZones& zones, const TImageSeriesOptions& options,
                      double pupilRadiusPx, TDoubleVector& a, TDoubleVector& b)
{
    // By default a window spans its whole zone. A positive BandRel narrows it to a band around the
    // zone centre, cut at the zone's own edges so that neighbouring windows do not overlap.
    const double R = mirror.DiameterMm / 2;
    a.assign(zones.size(), 0.0);
    b.assign(zones.size(), 0.0);
    for (size_t k = 0; k < zones.size(); ++k)
    {
        a[k] = zones[k].InnerMm;
        b[k] = zones[k].OuterMm;
        if (options.BandRel > 0)
        {
            const double c = ZoneCentre(mirror, zones[k]);
            // The half width is at least one pixel in mm, so a thin band still catches pixels.
            // With R = 100, BandRel = 0.02 and a pupil radius of 400 px it is max(2, 0.25) = 2 mm;
            // a zone from 40 to 60 centred at 50 is then read from 48 to 52.
            const double w = std::max(options.BandRel * R, R / pupilRadiusPx);
            a[k] = std::max(zones[k].InnerMm, c - w);
            b[k] = std::min(zones[k].OuterMm, c + w);
        }
    }
}

namespace
{

// The window pixels of every zone and, when `rings` is not empty, of every profile ring (ring k
// of nb covers 0.2 R + k 0.78 R / nb), in one pass over the pupil's bounding box.
void BuildWindowLists(int32_t width, int32_t height, const TGeometry& g, const TDoubleVector& a, const TDoubleVector& b,
                      std::vector<TZonePixels>& windows, std::vector<TZonePixels>& rings)
{
    // An empty rings vector switches the ring part off; otherwise its size sets how finely the
    // rings divide the radius.
    const int32_t nb = int32_t(rings.size());
    const TBox box = ScanBox(g, width, height);
    for (int32_t y = box.Y0; y <= box.Y1; ++y)
        for (int32_t x = box.X0; x <= box.X1; ++x)
        {
            const double rho = g.Rho(x, y);
            if (rho > g.R)
                continue;
            const int32_t side = WindowSide(g, g.Theta(x, y));
            if (side == 0)
                continue;
            const int32_t index = x + y * width;
            auto add = [&](TZonePixels& list)
            {
                side > 0 ? AppendPixelIndex(list.Right, list.RightCount, index)
                         : AppendPixelIndex(list.Left, list.LeftCount, index);
            };
            // Rings and zone windows are filled independently, so a pixel can belong to one of
            // each.
            if (nb > 0)
            {
                // floor is needed because a plain cast rounds towards zero and would put pixels
                // just inside 0.2 R into ring 0. With 10 rings, rho / R = 0.6 gives 0.4 / 0.78 *
                // 10 = 5.13, so ring 5.
                const int32_t ring = int32_t(std::floor((rho / g.R - 0.2) / 0.78 * nb));
                if (ring >= 0 && ring < nb)
                    add(rings[size_t(ring)]);
            }
            // The interval is half open, so a pixel exactly on the edge shared by two zones counts
            // for the outer one only; the break ends the search at the first match.
            for (size_t k = 0; k < windows.size(); ++k)
                if (a[k] <= rho && rho < b[k])
                {
                    add(windows[k]);
                    break;
                }
        }
}

} // namespace

// Gives a caller the same window pixels that the evaluation uses, through the same limits and the
// same scan, but without profile rings. The result has one entry for each zone even when the pupil
// or the size is unusable; the entries are then empty. The pupil must be in the pixels of the
// given width and height.
std::vector<TZonePixels> ZoneWindowPixels(int32_t width, int32_t height, const TPupil& pupil,
                                          const TFoucaultMirror& mirror, const TCouderZones& zones,
                                          const TImageSeriesOptions& options)
{
    std::vector<TZonePixels> out(zones.size()), noRings;
    if (!(pupil.R > 0) || width <= 0 || height <= 0)
        return out;
    TDoubleVector a, b;
    ZoneWindowLimits(mirror, zones, options, pupil.R, a, b);
    BuildWindowLists(width, height, GeometryOf(pupil, mirror, options), a, b, out, noRings);
    return out;
}

// Pearson correlation over the common length of both vectors. When there is no data or one of them
// is constant, the coefficient does not exist: defined is false and the returned 0 must not be
// taken for "uncorrelated".
double Correlation(const TDoubleVector& xs, const TDoubleVector& ys, bool& defined)
{
    defined = false;
    const size_t n = std::min(xs.size(), ys.size());
    if (n == 0)
        return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i)
    {
        mx += xs[i];
        my += ys[i];
    }
    mx /= double(n);
    my /= double(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        sxx += (xs[i] - mx) * (xs[i] - mx);
        syy += (ys[i] - my) * (ys[i] - my);
        sxy += (xs[i] - mx) * (ys[i] - my);
    }
    // Written as a negation so that NaN sums end here as well.
    if (!(sxx > 0 && syy > 0))
        return 0;
    defined = true;
    return sxy / std::sqrt(sxx * syy);
}

namespace
{

// What the steps of one series evaluation share: the inputs, the result and the working data.
struct TSeriesWork
{
    // The references point into the caller's input and result, so this structure must not outlive
    // them.
    TImageSeriesResult& Result;
    TFoucaultImageItems& Items;
    const TFoucaultMirror& Mirror;
    const TCouderZones& Zones;
    const TImageSeriesOptions& Options;
    const TOrvoCalibMasters& Masters;
    const platform::TProgressReport& Report;

    // Holds indices into Items. From the sorting on, an image number j means a position in this
    // list, not an index into Items.
    std::vector<int32_t> Used{}; // enabled prepared items, knife order after step 9
    TDoubleImage M{};            // the maximum image of the series
    int32_t W = 0, H = 0;
    TPupil Pupil{}; // working pupil, binned pixels
    TGeometry G{};
    size_t Z = 0, N = 0;
    int32_t Nb = 0;
    std::vector<TZonePixels> Windows{}, Rings{};
    std::vector<TImageBackground> Bgs{};
    // Median over the images of the noise variance added for each unit of signal. It can be
    // missing, so its users test it with isfinite and then count only the fixed noise.
    double Gain = 0;
    // Zones whose windows have too few pixels; the null fit skips them and their status text
    // stays.
    std::vector<bool> Stopped{};
    // Measured lateral position of each image in units of the shadow width, NaN where none was
    // found. Result.Lateral differs from it, because gaps are filled there or the whole vector
    // stays zero.
    TDoubleVector Estimates{};
    // One estimate of the shadow width in mm for each zone whose fit gave a usable slope; the
    // median is taken at the end.
    TDoubleVector WidthSamples{};

    const TDoubleImage& Image(size_t j) const { return Items[size_t(Used[j])].Data; }
};

// Reports the stage at `fraction` of the whole run; a stop raises EStopped.
void ReportSeries(const TSeriesWork& w, const char* stage, double fraction)
{
    platform::CheckProgress(w.Report, stage, fraction);
}

// Returns false so that a step can store its error and stop the chain in one expression, as in
// "condition || Fail(...)".
bool Fail(TSeriesWork& w, const std::string& error)
{
    w.Result.Error = error;
    return false;
}

// 1. Every enabled item that is not prepared is prepared; the first error stops. The items are
// prepared side by side; those after the first error are put back as they were, as if their turn
// had never come. Only as many as the machine's memory holds are prepared at once.
bool PrepareSeriesImages(TSeriesWork& w)
{
    const double count = double(std::max<size_t>(1, w.Items.size()));
    const size_t n = w.Items.size();
    // Which items this run prepares, and how they were: a step may start before its report.
    std::vector<std::optional<TFoucaultImageItem>> before(n);
    // One error text per item lets the workers write without a lock. The flags in prepared are set
    // before the workers start and only read afterwards, which matters because vector<bool> packs
    // several flags into one byte.
    std::vector<std::string> errors(n);
    std::vector<bool> prepared(n, false);
    for (size_t i = 0; i < n; ++i)
    {
        prepared[i] = w.Items[i].Enabled && !w.Items[i].Prepared;
        // The copy is taken before any step runs, since preparing changes the item in place and a
        // later item may be done before an earlier one reports its error.
        if (prepared[i])
            before[i].emplace(w.Items[i]);
    }
    auto report = [&](size_t i) { ReportSeries(w, "Preparing the Foucaultgrams", 0.3 * double(i) / count); };
    auto prepare = [&](size_t i, size_t)
    {
        if (prepared[i])
            PrepareFoucaultImage(errors[i], w.Items[i], w.Options.Channel, w.Masters);
        return errors[i].empty();
    };
    auto check = [&](size_t i)
    {
        if (errors[i].empty())
            return true;
        // Starts behind the failed item: that one stays as the preparation left it, and the items
        // before it keep their prepared images.
        for (size_t k = i + 1; k < n; ++k)
            if (prepared[k])
                w.Items[k] = std::move(*before[k]);
        return Fail(w, errors[i]);
    };
    // The number of workers also depends on the physical memory, because each preparation holds
    // image data while it runs.
    const size_t threads = PreparationsSideBySide(w.Items, ImageThreads(), platform::PhysicalMemoryBytes());
    return platform::ForEachInTurn(n, threads, report, prepare, check);
}

// 2. One channel for the whole series: the most frequent of the automatic choices.
bool AgreeOnOneChannel(TSeriesWork& w)
{
    if (w.Options.Channel != TOrvoChannel::ocAuto)
        return true;
    // The order decides ties, since a later channel must have strictly more votes: counts of 4, 4,
    // 0, 0 choose Luminance.
    const TOrvoChannel order[] = {TOrvoChannel::ocLuminance, TOrvoChannel::ocRed, TOrvoChannel::ocGreen,
                                  TOrvoChannel::ocBlue};
    int32_t counts[4] = {0, 0, 0, 0};
    for (const TFoucaultImageItem& item : w.Items)
        if (item.Enabled && item.Prepared)
            for (int c = 0; c < 4; ++c)
                counts[c] += item.ChannelUsed == order[c] ? 1 : 0;
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (counts[c] > counts[best])
            best = c;
    if (best == 0)
        return true;
    for (TFoucaultImageItem& item : w.Items)
        if (item.Enabled && item.Prepared && item.ChannelUsed != order[best])
        {
            // This pass prepares images one after another and has no share of the progress range
            // of its own, so it keeps reporting 0.3; the call still lets the user stop between
            // images.
            ReportSeries(w, "Preparing the Foucaultgrams", 0.3);
            std::string error;
            PrepareFoucaultImage(error, item, order[best], w.Masters);
            if (!error.empty())
                return Fail(w, error);
        }
    return true;
}

// 3. At least 3 enabled prepared images.
bool EnoughImages(TSeriesWork& w)
{
    // Collected only after the channel step, so the indices refer to the final prepared images.
    // The list is in item order here and gets its knife order later.
    for (size_t i = 0; i < w.Items.size(); ++i)
        if (w.Items[i].Enabled && w.Items[i].Prepared)
            w.Used.push_back(int32_t(i));
    return w.Used.size() >= 3 || Fail(w, "At least 3 images (knife positions) are needed.");
}

// 4. The maximum image fixes the size every image must have.
bool OneImageSize(TSeriesWork& w)
{
    // The maximum over the series shows the pupil lit from edge to edge even though the knife
    // shades a part of each single image; the pupil search and the signal level both rely on it.
    MaxImageOfSeries(w.M, w.Items);
    w.W = w.M.Width();
    w.H = w.M.Height();
    for (int32_t i : w.Used)
        if (w.Items[size_t(i)].Data.Width() != w.W || w.Items[size_t(i)].Data.Height() != w.H)
            return Fail(w, "All images of the series must have the same size (" +
                               platform::ExtractFileName(w.Items[size_t(i)].FileName) + ").");
    return true;
}

// 5. The pupil: the entered one, or the bright disc of the maximum image.
bool FindSeriesPupil(TSeriesWork& w)
{
    TImageSeriesResult& result = w.Result;
    result.Bin = SeriesBinFactor(w.Items);
    // An entered pupil is in pixels of the unbinned image and has to be converted, while the disc
    // found in the maximum image is in binned pixels already. All later steps work in binned
    // pixels.
    if (w.Options.Pupil.Valid)
        w.Pupil = PupilToBinned(w.Options.Pupil, result.Bin);
    else
    {
        w.Pupil = BrightDiscPupil(w.M);
        result.PupilAuto = true;
    }
    if (!PupilUsable(w.Pupil))
        return Fail(w, "The pupil was not found - enter it by hand.");
    // Reported in unbinned pixels, the same units as an entered pupil.
    result.Pupil = PupilFromBinned(w.Pupil, result.Bin);
    w.G = GeometryOf(w.Pupil, w.Mirror, w.Options);
    w.Z = w.Zones.size();
    return true;
}

// 6 - 8. Window pixels and profile rings in one pass.
void BuildZoneWindows(TSeriesWork& w)
{
    TDoubleVector za, zb;
    ZoneWindowLimits(w.Mirror, w.Zones, w.Options, w.Pupil.R, za, zb);
    // Makes rings about two pixels wide, but no fewer than 4 and no more than 40. A pupil radius
    // of 80 px gives 0.78 * 80 * 0.5 = 31.2, so 31 rings; a radius of 400 px would give 156 and is
    // held at 40.
    w.Nb = std::clamp(RoundInt(0.78 * w.Pupil.R * 0.5), 4, 40);
    w.Windows.assign(w.Z, TZonePixels{});
    w.Rings.assign(static_cast<size_t>(w.Nb), TZonePixels{});
    BuildWindowLists(w.W, w.H, w.G, za, zb, w.Windows, w.Rings);
}

// 9. Images in knife order (a stable insertion sort); the per-zone arrays sized for them.
void SortByKnifeReading(TSeriesWork& w)
{
    std::vector<int32_t>& used = w.Used;
    for (size_t i = 1; i < used.size(); ++i)
    {
        const int32_t v = used[i];
        size_t j = i;
        // The strict comparison keeps images with equal readings in item order. The null search
        // depends on readings that do not decrease.
        while (j > 0 && w.Items[size_t(used[j - 1])].KnifeMm > w.Items[size_t(v)].KnifeMm)
        {
            used[j] = used[j - 1];
            --j;
        }
        used[j] = v;
    }
    // N is valid only from here on; the backgrounds, contrasts and fits size their arrays by it.
    w.N = used.size();
    for (int32_t i : used)
    {
        w.Result.KnifeMm.push_back(w.Items[size_t(i)].KnifeMm);
        w.Result.ImageIndex.push_back(i);
    }
    w.Result.Zones.resize(w.Z);
    for (TZoneImageData& z : w.Result.Zones)
    {
        // Everything starts as NaN, so a zone or image that a later step leaves out stays marked
        // as not measured.
        z.Contrast.assign(w.N, kNaN);
        z.ContrastSigma.assign(w.N, kNaN);
        z.Null = z.NullSigma = kNaN;
    }
}

// The pupil signal: the median of the maximum image inside 0.7 r, less the background. Every
// sample inside 0.7 r is taken: a cap estimated from the disc area could drop the last samples in
// scan order and bias the median.
double PupilSignal(const TSeriesWork& w)
{
    const TGeometry& g = w.G;
    TDoubleVector samples;
    const double r7 = 0.7 * w.Pupil.R;
    const int32_t y0 = std::max(0, int32_t(std::floor(g.Yc - r7))),
                  y1 = std::min(w.H - 1, int32_t(std::ceil(g.Yc + r7)));
    const int32_t x0 = std::max(0, int32_t(std::floor(g.Xc - r7))),
                  x1 = std::min(w.W - 1, int32_t(std::ceil(g.Xc + r7)));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const double dx = x - g.Xc, dy = y - g.Yc;
            // Pixels that are not finite are left out, because NaN would break the ordering a
            // median needs.
            if (dx * dx + dy * dy < r7 * r7 && std::isfinite(w.M[y][x]))
                samples.push_back(w.M[y][x]);
        }
    // Result.Background must be set before this call, otherwise the stray light would count as
    // signal.
    return MedianOf(std::move(samples)) - w.Result.Background;
}

// 10. Backgrounds and image statistics.
void FitBackgrounds(TSeriesWork& w)
{
    TImageSeriesResult& result = w.Result;
    w.Bgs.assign(w.N, TImageBackground{});
    TDoubleVector gains, levels, noises, grads;
    // One set of sample lists per worker, reused by the fits that come after on that worker.
    std::vector<TBackgroundWork> work(std::min(w.N, ImageThreads()));
    ForEachInTurn(
        w.N, [&](size_t j) { ReportSeries(w, "Fitting the backgrounds", 0.3 + 0.2 * double(j) / double(w.N)); },
        [&](size_t j, size_t slot)
        {
            FitImageBackground(w.Image(j), w.Pupil, w.Bgs[j], work[slot]);
            return true;
        },
        [](size_t) { return true; });
    // Collected after the parallel pass and in image order, so no lock is needed and the result
    // does not depend on which worker finished first.
    for (size_t j = 0; j < w.N; ++j)
    {
        result.StripeImages += w.Bgs[j].StripesRemoved ? 1 : 0;
        if (std::isfinite(w.Bgs[j].Gain))
            gains.push_back(w.Bgs[j].Gain);
        levels.push_back(w.Bgs[j].Level);
        if (std::isfinite(w.Bgs[j].Noise))
            noises.push_back(w.Bgs[j].Noise);
    }
    w.Gain = MedianOf(gains);
    result.Background = MedianOf(levels);
    result.Signal = PupilSignal(w);
    if (result.Signal > 0)
    {
        // The slope of the background plane is per pixel, so the pupil diameter turns it into the
        // change across the pupil. A slope of 0.01 with a radius of 400 px gives 8, and with a
        // signal of 200 a Gradient of 0.04.
        for (const TImageBackground& bg : w.Bgs)
            grads.push_back(2 * w.Pupil.R * std::hypot(bg.GradX, bg.GradY));
        result.Gradient = MedianOf(grads) / result.Signal;
        const double m = MedianOf(noises);
        // Adds the fixed noise and the part that grows with the signal as variances. A noise of 3,
        // a gain of 0.5 and a signal of 200 give sqrt(9 + 100) / 200 = 0.052.
        result.Noise = noises.empty()
                           ? kNaN
                           : std::sqrt(m * m + (std::isfinite(w.Gain) ? w.Gain * result.Signal : 0.0)) / result.Signal;
    }
    else
        result.Gradient = result.Noise = kNaN;
}

// 6 - 8 and 10 side by side: the window lists need only the pupil, so they are built on a kept
// thread of their own while the backgrounds are fitted on the others (both write only their own
// parts of the work).
void WindowsBesideBackgrounds(TSeriesWork& w)
{
    // With a single thread the same two steps run one after the other; neither needs a result of
    // the other, so the order is free.
    const auto threads = int32_t(ImageThreads());
    if (threads < 2)
    {
        BuildZoneWindows(w);
        FitBackgrounds(w);
        return;
    }
    platform::RunSideBySide(
        [&]
        {
            // Leaves one thread of the budget to the window lists, so that both tasks together
            // stay within it.
            const platform::TThreadBudget others(threads - 1);
            FitBackgrounds(w);
        },
        [&] { BuildZoneWindows(w); }, 2);
}

// 11. Contrasts of the zone windows in every image: the contrast of zone k in image j.
void MeasureZoneContrast(TSeriesWork& w, size_t k, size_t j)
{
    // Variance of one pixel at mean level m: the fixed noise plus the part proportional to the
    // signal. A mean that the background subtraction made negative counts as 0, so it cannot lower
    // the variance.
    auto windowVariance = [&](double m)
    {
        const double noise = w.Bgs[j].Noise;
        if (std::isnan(noise))
            return kNaN;
        return noise * noise + (std::isfinite(w.Gain) ? w.Gain * std::max(0.0, m) : 0.0);
    };
    const TZonePixels& zw = w.Windows[k];
    TZoneImageData& zone = w.Result.Zones[k];
    const double il = WindowMean(w.Image(j), w.Bgs[j], zw.Left, zw.LeftCount, w.W);
    const double ir = WindowMean(w.Image(j), w.Bgs[j], zw.Right, zw.RightCount, w.W);
    const double s = il + ir;
    // Dividing by the pixel count gives the variance of the window mean. The counts are at least 3
    // here, because MeasureContrasts skips smaller windows.
    const double varL = windowVariance(il) / zw.LeftCount, varR = windowVariance(ir) / zw.RightCount;
    if (std::isnan(varL) || std::isnan(varR))
    {
        // Without a known noise only the contrast is stored; its sigma stays NaN and
        // CollectZoneSamples puts in a fixed one.
        if (s > 1e-6)
            zone.Contrast[j] = Clamp((ir - il) / s, -1, 1);
    }
    else if (s > std::max(1e-6, 3 * std::sqrt(varL + varR)))
    {
        // Reached only when the light in both windows exceeds three sigmas of its own noise;
        // darker images keep NaN. Background subtraction can make one mean slightly negative and
        // push the ratio past 1, hence the clamp. Means of 40 left and 60 right give 0.2.
        zone.Contrast[j] = Clamp((ir - il) / s, -1, 1);
        // Error propagation through (ir - il) / s, whose derivatives are 2 il / s² and -2 ir / s².
        // For means of 40 and 60 with variances of 0.01 each this is 0.0002 * sqrt(16 + 36) =
        // 0.0014.
        zone.ContrastSigma[j] = 2 / (s * s) * std::sqrt(il * il * varR + ir * ir * varL);
    }
}

// The images of a zone are independent of each other: they go to the kept threads.
void MeasureContrasts(TSeriesWork& w)
{
    w.Stopped.assign(w.Z, false);
    const int32_t threads = std::max(1, platform::ThreadBudget(platform::ProcessorCount()));
    for (size_t k = 0; k < w.Z; ++k)
    {
        ReportSeries(w, "Measuring the contrasts", 0.5 + 0.2 * double(k) / double(w.Z));
        const TZonePixels& zw = w.Windows[k];
        if (zw.LeftCount < 3 || zw.RightCount < 3)
        {
            w.Result.Zones[k].Status = "too few pixels in the zone windows";
            w.Stopped[k] = true;
            continue;
        }
        // The workers share the zone but each writes only element j of its arrays, which already
        // have their full size. Both ends of the range are inclusive.
        platform::ParallelChunks(0, int64_t(w.N) - 1, 1, threads,
                                 [&](int64_t lo, int64_t hi)
                                 {
                                     for (int64_t j = lo; j <= hi; ++j)
                                         MeasureZoneContrast(w, k, size_t(j));
                                 });
    }
}

// 12. Sign of the contrast against the knife reading.
void ChooseContrastSign(TSeriesWork& w)
{
    // Whether the right window gains or loses light with a growing reading depends on the setup,
    // so the data decide. Each zone votes with its correlation, and clear trends therefore
    // outweigh noisy ones. Contrasts of 0.5, 0.1, -0.4 at rising readings vote for -1.
    TImageSeriesResult& result = w.Result;
    double sum = 0;
    for (size_t k = 0; k < w.Z; ++k)
    {
        TDoubleVector xs, ys;
        for (size_t j = 0; j < w.N; ++j)
            if (std::isfinite(result.Zones[k].Contrast[j]))
            {
                xs.push_back(result.KnifeMm[j]);
                ys.push_back(result.Zones[k].Contrast[j]);
            }
        // Two points with different values correlate perfectly whatever the noise, so they carry
        // no vote.
        if (xs.size() < 3)
            continue;
        bool defined = false;
        const double r = Correlation(xs, ys, defined);
        if (defined)
            sum += r;
    }
    result.Sign = sum < 0 ? -1 : 1;
}

// The ring means of every image and the fully lit levels of each ring (step 13).
struct TRingLevels
{
    // Indexed by ring, then by image. Rings that are not Usable have empty vectors here, so Usable
    // must be tested before indexing.
    std::vector<TDoubleVector> ML, MR;
    TDoubleVector LevelL, LevelR;
    std::vector<bool> Usable;
};

void MeasureRingLevels(const TSeriesWork& w, TRingLevels& lv)
{
    const size_t nb = static_cast<size_t>(w.Nb);
    lv.ML.assign(nb, TDoubleVector{});
    lv.MR.assign(nb, TDoubleVector{});
    lv.LevelL.assign(nb, kNaN);
    lv.LevelR.assign(nb, kNaN);
    lv.Usable.assign(nb, false);
    for (size_t q = 0; q < nb; ++q)
    {
        const TZonePixels& r = w.Rings[q];
        if (r.LeftCount < 3 || r.RightCount < 3)
            continue;
        lv.Usable[q] = true;
        double maxL = 0, maxR = 0, dmin = 0, dmax = 0;
        for (size_t j = 0; j < w.N; ++j)
        {
            const double l = WindowMean(w.Image(j), w.Bgs[j], r.Left, r.LeftCount, w.W);
            const double rr = WindowMean(w.Image(j), w.Bgs[j], r.Right, r.RightCount, w.W);
            lv.ML[q].push_back(l);
            lv.MR[q].push_back(rr);
            maxL = std::max(maxL, l);
            maxR = std::max(maxR, rr);
            if (l + rr > 1e-9)
            {
                const double d = (rr - l) / (l + rr);
                dmin = std::min(dmin, d);
                dmax = std::max(dmax, d);
            }
        }
        // The brightest left mean counts as fully lit only if in some image the right side was
        // almost dark while the left was bright. Means of 95 left and 2 right give -93 / 97 =
        // -0.96 and pass. Otherwise the knife may have shaded the left side in every image, and
        // the maximum would be too low.
        if (dmin <= -0.95 && maxL > 0)
            lv.LevelL[q] = maxL;
        if (dmax >= 0.95 && maxR > 0)
            lv.LevelR[q] = maxR;
    }
    // A ring with one level gets the other through the median ratio of the rings with both.
    TDoubleVector ratios;
    for (size_t q = 0; q < nb; ++q)
        if (std::isfinite(lv.LevelL[q]) && std::isfinite(lv.LevelR[q]))
            ratios.push_back(lv.LevelR[q] / lv.LevelL[q]);
    // Without a ring that has both levels there is no ratio; rings with one level keep the other
    // as NaN and give no estimate.
    if (ratios.empty())
        return;
    const double ratio = MedianOf(ratios);
    for (size_t q = 0; q < nb; ++q)
    {
        // With a ratio of 1.1, a right level of 110 gives a left level of 100.
        if (std::isfinite(lv.LevelR[q]) && !std::isfinite(lv.LevelL[q]))
            lv.LevelL[q] = lv.LevelR[q] / ratio;
        else if (std::isfinite(lv.LevelL[q]) && !std::isfinite(lv.LevelR[q]))
            lv.LevelR[q] = lv.LevelL[q] * ratio;
    }
}

// 13. Lateral knife position of each image from the profile rings.
void EstimateLateralPositions(TSeriesWork& w)
{
    TImageSeriesResult& result = w.Result;
    ReportSeries(w, "Estimating the lateral knife position", 0.7);
    TRingLevels lv;
    MeasureRingLevels(w, lv);
    w.Estimates.assign(w.N, kNaN);
    for (size_t j = 0; j < w.N; ++j)
    {
        TDoubleVector values;
        for (size_t q = 0; q < static_cast<size_t>(w.Nb); ++q)
        {
            if (!lv.Usable[q] || !std::isfinite(lv.LevelL[q]) || !std::isfinite(lv.LevelR[q]))
                continue;
            // The lit fraction of each side, relative to that side's own full level, which removes
            // uneven illumination between left and right.
            const double fl = lv.ML[q][j] / lv.LevelL[q], fr = lv.MR[q][j] / lv.LevelR[q];
            // Near 0 and 1 the inverse error function is so steep that small noise would dominate.
            // The negated form also rejects NaN.
            if (!(fl >= 0.08 && fl <= 0.92 && fr >= 0.08 && fr <= 0.92))
                continue;
            // Each side gives its offset from the shadow edge. A balanced shadow moves the two
            // sides in opposite directions and cancels in the mean, so fractions of 0.3 and 0.7
            // give 0; what remains is the shift common to both sides.
            values.push_back(0.5 * (InverseErfFixed(2 * fr - 1) + InverseErfFixed(2 * fl - 1)));
        }
        // At least two rings must agree on a value, and the limit of 2 shadow widths holds back
        // wild estimates.
        if (values.size() >= 2)
            w.Estimates[j] = Clamp(MedianOf(std::move(values)), -2, 2);
    }
    TDoubleVector finite;
    for (double e : w.Estimates)
        if (std::isfinite(e))
            finite.push_back(e);
    result.LateralCount = int32_t(finite.size());
    result.Lateral.assign(w.N, 0.0);
    // An image without an estimate of its own gets the median of the others. With fewer than two
    // estimates, or with the correction turned off, all positions stay 0 while LateralCount still
    // tells how many were found.
    if (result.LateralCount >= 2 && !w.Options.NoLateralCorrection)
    {
        const double fill = MedianOf(finite);
        for (size_t j = 0; j < w.N; ++j)
            result.Lateral[j] = std::isfinite(w.Estimates[j]) ? w.Estimates[j] : fill;
    }
    // Known only after the null fits, so EstimateShadowWidth fills them in.
    result.ShadowWidth = result.LateralScatter = kNaN;
}

// The finite contrasts of one zone with their sigmas, scores, knife readings and lateral
// positions (step 14).
struct TZoneSamples
{
    std::vector<size_t> List; // image index j of each sample
    // Parallel vectors with one entry for each entry of List. Sc already contains the series sign,
    // so it goes from negative to positive through the null whichever way the contrast runs.
    TDoubleVector D, Sig, Sc, Kn, Lat;
};

void CollectZoneSamples(const TSeriesWork& w, const TZoneImageData& zd, TZoneSamples& s)
{
    for (size_t j = 0; j < w.N; ++j)
        if (std::isfinite(zd.Contrast[j]))
            s.List.push_back(j);
    const size_t n = s.List.size();
    s.D.assign(n, 0.0);
    s.Sig.assign(n, 0.0);
    s.Sc.assign(n, 0.0);
    s.Kn.assign(n, 0.0);
    s.Lat.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i)
    {
        s.D[i] = zd.Contrast[s.List[i]];
        const double cs = zd.ContrastSigma[s.List[i]];
        // An unknown sigma counts as 0.01, and the floor of 1e-4 keeps a single nearly noiseless
        // image from taking over the fit.
        s.Sig[i] = std::isnan(cs) ? 0.01 : std::max(cs, 1e-4);
        s.Sc[i] = w.Result.Sign * s.D[i] / s.Sig[i];
        s.Kn[i] = w.Result.KnifeMm[s.List[i]];
        s.Lat[i] = w.Result.Lateral[s.List[i]];
    }
}

// The split of the samples (last index before the null) with the best score; -1 when none.
int64_t BestNullSplit(const TZoneSamples& s)
{
    // Tries each gap between neighbouring images and rewards negative scores before it and
    // positive ones after it. Scores of -6, -3, 2, 8 give 7, 13 and 9 for the three gaps, so the
    // null lies between the second and the third image.
    const size_t n = s.List.size();
    int64_t G = -1;
    double best = -INFINITY;
    for (size_t split = 0; split + 1 < n; ++split)
    {
        // Two images at the same reading have no interval between them in which a null could lie.
        if (!(s.Kn[split + 1] > s.Kn[split]))
            continue;
        double score = 0;
        // The limit of 4 sigmas lets many moderate images outvote one extreme one.
        for (size_t i = 0; i < n; ++i)
            score += (i > split ? 1 : -1) * Clamp(s.Sc[i], -4, 4);
        if (score > best)
        {
            best = score;
            G = int64_t(split);
        }
    }
    return G;
}

// The knife-edge model fitted to the samples I..J around the split g0: the null z0, its sigma
// and the slope b of the offset against the knife reading; false when the fit has no slope.
struct TNullFit
{
    double Z0 = 0, Sigma = 0, B = 0;
};

// Turns each contrast into an offset that is linear in the knife reading, fits a weighted line and
// takes its zero crossing. The caller must ensure I <= g0 and g0 + 1 <= J, since the fallback
// reads the offsets on both sides of the split.
bool FitNullLine(const TZoneSamples& s, int32_t sign, size_t g0, size_t I, size_t J, TNullFit& fit)
{
    const size_t n = s.List.size();
    const TDoubleVector &d = s.D, &sig = s.Sig, &kn = s.Kn, &lat = s.Lat;
    TDoubleVector u(n, kNaN), wt(n, 0.0);
    double sw = 0, swz = 0, swu = 0;
    for (size_t i = I; i <= J; ++i)
    {
        // Near a contrast of 1 the inverse runs away, so the input is held within 0.98.
        u[i] = InverseKnifeContrast(Clamp(d[i], -0.98, 0.98), lat[i]);
        // Local slope of the contrast curve by central difference. It converts the sigma of the
        // contrast into one of the offset: 0.01 at a slope of 0.5 is 0.02, which gives a weight of
        // 2500. The floor below keeps flat parts of the curve from dividing by zero.
        const double slope = (KnifeContrast(u[i] + 1e-4, lat[i]) - KnifeContrast(u[i] - 1e-4, lat[i])) / 2e-4;
        const double e = sig[i] / std::max(0.001, slope);
        wt[i] = 1 / (e * e);
        sw += wt[i];
        swz += wt[i] * kn[i];
        swu += wt[i] * u[i];
    }
    const double zbar = swz / sw, ubar = swu / sw;
    double szz = 0, szu = 0;
    for (size_t i = I; i <= J; ++i)
    {
        szz += wt[i] * (kn[i] - zbar) * (kn[i] - zbar);
        szu += wt[i] * (kn[i] - zbar) * (u[i] - ubar);
    }
    // Equal readings leave the slope undefined, and a covariance of practically zero would make
    // the crossing -a / b run to infinity.
    if (!(szz > 0) || !(std::abs(szu) >= 1e-300))
        return false;
    const double b = szu / szz, a = ubar - b * zbar;
    double z0 = -a / b;
    double chi2 = 0;
    for (size_t i = I; i <= J; ++i)
        chi2 += wt[i] * (u[i] - a - b * kn[i]) * (u[i] - a - b * kn[i]);
    // Outside the fitted readings, or of the wrong sign: the crossing between the split's images.
    if (!(b * sign > 0 && kn[I] <= z0 && z0 <= kn[J]))
    {
        // Straight interpolation between the two images at the split. Readings of 10.0 and 10.2
        // with offsets of -0.3 and 0.1 give 10.15; if the result is not finite or leaves the
        // interval, its middle is taken.
        z0 = kn[g0] + (kn[g0 + 1] - kn[g0]) * u[g0] / (u[g0] - u[g0 + 1]);
        if (!std::isfinite(z0) || z0 < kn[g0] || z0 > kn[g0 + 1])
            z0 = (kn[g0] + kn[g0 + 1]) / 2;
    }
    const int32_t nfit = int32_t(J - I + 1);
    fit.Z0 = z0;
    // The first term is the uncertainty of the mean offset, the second grows with the distance of
    // the null from the centre of the readings. Dividing by the slope turns offsets into mm.
    fit.Sigma = std::sqrt(1 / sw + (z0 - zbar) * (z0 - zbar) / szz) / std::abs(b);
    // Points that scatter more than their sigmas explain widen the result: a chi2 of 8 with 4
    // points gives sqrt(8 / 2) = 2, twice the sigma. The lower bound of 1 stops a lucky fit from
    // shrinking it, and two points leave nothing to judge by.
    if (nfit >= 3)
        fit.Sigma *= std::sqrt(std::max(1.0, chi2 / (nfit - 2)));
    fit.B = b;
    return true;
}

// The null of one zone by the knife-edge model fitted around the split; false (status set) when
// the zone has none.
bool FitZoneNull(TSeriesWork& w, size_t k)
{
    TImageSeriesResult& result = w.Result;
    TZoneImageData& zd = result.Zones[k];
    TZoneSamples s;
    CollectZoneSamples(w, zd, s);
    const size_t n = s.List.size();
    if (n < 2)
    {
        zd.Status = "too few images with light in the windows";
        return false;
    }
    const int64_t G = BestNullSplit(s);
    if (G < 0)
    {
        zd.Status = "no null in the knife range";
        return false;
    }
    const size_t g0 = size_t(G);
    // The strongest evidence on each side of the split: the lowest score before it and the highest
    // after it.
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = 0; i <= g0; ++i)
        lo = std::min(lo, s.Sc[i]);
    for (size_t i = g0 + 1; i < n; ++i)
        hi = std::max(hi, s.Sc[i]);
    // Both sides must show the contrast at 2 sigmas or more, or the change of sign may be mere
    // noise.
    if (!(lo <= -2 && hi >= 2))
    {
        // If even the lowest score before the split is positive, or the highest after it negative,
        // the readings do not span the null; otherwise they do, but too weakly.
        zd.Status = lo > 0 || hi < 0 ? "no null in the knife range" : "null not significant (noise)";
        return false;
    }
    // The fitted samples: up to 3 before and 4 after the split, while the contrast is not saturated.
    size_t I = g0, J = g0 + 1;
    // The two images at the split belong to the fit even when saturated, so it has at least two
    // points. G is compared as a signed number because G - 3 can be negative. With G = 5 and 12
    // samples the fit can reach from 2 to 9.
    while (I > 0 && int64_t(I) > G - 3 && std::abs(s.D[I - 1]) < 0.95)
        --I;
    while (J < n - 1 && int64_t(J) < G + 4 && std::abs(s.D[J + 1]) < 0.95)
        ++J;
    TNullFit fit;
    if (!FitNullLine(s, result.Sign, g0, I, J, fit))
        return false;
    zd.Null = fit.Z0;
    zd.NullSigma = fit.Sigma;
    if (std::abs(fit.B) > 1e-9)
    {
        // Converts the slope, in offset per mm of knife travel, into a shadow width; a source that
        // moves with the knife doubles the effect. A zone centre of 80 mm, a radius of curvature
        // of 2000 mm and a slope of 4 give 2 * 80 / 8000 = 0.02 mm, or 0.01 mm for a fixed source.
        const double f = w.Mirror.Source == TFoucaultSource::fsFixed ? 1 : 2;
        w.WidthSamples.push_back(f * ZoneCentre(w.Mirror, w.Zones[k]) / (w.Mirror.RocMm * std::abs(fit.B)));
    }
    double sumSigma = 0;
    int32_t finiteSigma = 0;
    for (size_t i = I; i <= J; ++i)
        if (std::isfinite(zd.ContrastSigma[s.List[i]]))
        {
            sumSigma += zd.ContrastSigma[s.List[i]];
            ++finiteSigma;
        }
    const int32_t nfit = int32_t(J - I + 1);
    zd.Status = finiteSigma > 0 ? platform::Format("%d points, sigma d %.3f", {nfit, sumSigma / finiteSigma})
                                : platform::Format("%d points", {nfit});
    return true;
}

// 14. Nulls.
void FitNulls(TSeriesWork& w)
{
    for (size_t k = 0; k < w.Z; ++k)
    {
        ReportSeries(w, "Fitting the nulls", 0.75 + 0.15 * double(k) / double(w.Z));
        if (!w.Stopped[k] && FitZoneNull(w, k))
            ++w.Result.NullCount;
    }
}

// The mean of the fitted curve over the windows of zone k less its value at the zone centre,
// weighted by the pixels' distance across the measuring axis; false when no pixel has a weight.
bool WindowWidthCorrection(const TSeriesWork& w, size_t k, const double X[3], double t, double& correction)
{
    const TGeometry& g = w.G;
    // The null as a function of the squared relative radius, the variable in which
    // CorrectForWindowWidth makes its fit.
    auto curve = [&](double tt) { return X[0] + X[1] * tt + X[2] * tt * tt; };
    const double v = curve(t);
    double sg = 0, sgq = 0;
    for (const std::vector<int32_t>* list : {&w.Windows[k].Left, &w.Windows[k].Right})
    {
        const int32_t count = list == &w.Windows[k].Left ? w.Windows[k].LeftCount : w.Windows[k].RightCount;
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t x = (*list)[size_t(i)] % w.W, y = (*list)[size_t(i)] / w.W;
            const double rho = g.Rho(x, y);
            // The weight is the pixel's offset projected on the direction Alpha: the full rho on
            // that line, half of it at 60 degrees. Outer pixels thus count more than inner ones.
            const double gamma = rho * std::abs(std::cos(g.Theta(x, y) - g.Alpha));
            sg += gamma;
            sgq += gamma * (curve((rho / g.R) * (rho / g.R)) - v);
        }
    }
    // The correction is left untouched in this case.
    if (!(sg > 0))
        return false;
    correction = sgq / sg;
    return true;
}

// 15. Window-width correction.
void CorrectForWindowWidth(TSeriesWork& w)
{
    TImageSeriesResult& result = w.Result;
    if (w.Options.NoWidthCorrection || result.NullCount < 2)
        return;
    ReportSeries(w, "Correcting for the window width", 0.9);
    const size_t Z = w.Z;
    TDoubleVector n0(Z), corr(Z, 0.0), t(Z);
    int32_t finite = 0;
    for (size_t k = 0; k < Z; ++k)
    {
        n0[k] = result.Zones[k].Null;
        const double c = ZoneCentre(w.Mirror, w.Zones[k]) / w.G.R;
        // The fit runs over the squared relative radius: a centre at half the mirror radius gives
        // 0.25.
        t[k] = c * c;
        finite += std::isfinite(n0[k]) ? 1 : 0;
    }
    // Three coefficients need at least four nulls to leave some averaging; with two or three a
    // straight line is fitted.
    const bool parabola = finite >= 4;
    // The first pass fits the raw nulls, the second the nulls less the first correction. The
    // second correction replaces the first and is not added to it.
    for (int pass = 0; pass < 2; ++pass)
    {
        double A[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, B[3] = {0, 0, 0}, X[3];
        for (size_t k = 0; k < Z; ++k)
            if (std::isfinite(n0[k]))
            {
                const double f[3] = {1, t[k], t[k] * t[k]};
                for (int p = 0; p < 3; ++p)
                {
                    for (int q = 0; q < 3; ++q)
                        A[p * 3 + q] += f[p] * f[q];
                    B[p] += f[p] * (n0[k] - corr[k]);
                }
            }
        if (!parabola)
        {
            // Uncouples the quadratic term and gives it the equation 1 * X[2] = 0, so the same 3x3
            // solver returns a straight line.
            A[2] = A[5] = A[6] = A[7] = 0;
            A[8] = 1;
            B[2] = 0;
        }
        // The nulls are written only after both passes, so leaving here keeps all of them
        // uncorrected instead of partly changed.
        if (!interferogram::Solve3x3(A, B, X))
            return;
        for (size_t k = 0; k < Z; ++k)
        {
            if (!std::isfinite(n0[k]))
                continue;
            WindowWidthCorrection(w, k, X, t[k], corr[k]);
        }
    }
    for (size_t k = 0; k < Z; ++k)
        if (std::isfinite(n0[k]))
        {
            // Starts from the measured null n0, so the correction is applied exactly once.
            result.Zones[k].Null = n0[k] - corr[k];
            result.MaxWidthCorrection = std::max(result.MaxWidthCorrection, std::abs(corr[k]));
        }
}

// 16. Shadow width and the scatter of the lateral position.
void EstimateShadowWidth(TSeriesWork& w)
{
    TImageSeriesResult& result = w.Result;
    if (!w.WidthSamples.empty())
        result.ShadowWidth = MedianOf(w.WidthSamples);
    // The scatter is measured in shadow widths and has no length without a width; both values then
    // stay NaN and the note about them is left out.
    if (result.LateralCount < 2 || !std::isfinite(result.ShadowWidth))
        return;
    double mean = 0;
    int32_t ne = 0;
    // Uses the raw estimates, since Result.Lateral may hold filled-in medians or zeros that would
    // falsify the scatter. At least two are finite here, so the mean does not divide by zero.
    for (double e : w.Estimates)
        if (std::isfinite(e))
        {
            mean += e;
            ++ne;
        }
    mean /= ne;
    double ss = 0;
    for (double e : w.Estimates)
        if (std::isfinite(e))
            ss += (e - mean) * (e - mean);
    // From shadow widths to micrometres: a deviation of 0.1 at a width of 0.02 mm is 2 um.
    result.LateralScatter = std::sqrt(ss / std::max(1, ne - 1)) * result.ShadowWidth * 1000;
}

// 17. Notes.
void WriteSeriesNotes(TSeriesWork& w)
{
    TImageSeriesResult& result = w.Result;
    const int32_t images = int32_t(w.N), zoneCount = int32_t(w.Z);
    // Shifts up to half a micrometre are applied without a note.
    if (result.MaxWidthCorrection > 0.0005)
        AddSeriesNote(result.Notes,
                      platform::Format("Nulls corrected for the radial width of the windows (up to %.4f mm).",
                                       {result.MaxWidthCorrection}));
    // A finite scatter implies a finite shadow width, so both numbers can be printed.
    if (std::isfinite(result.LateralScatter))
        AddSeriesNote(
            result.Notes,
            platform::Format("Lateral knife position: scatter %.1f um RMS (shadow width %.0f um, estimated in "
                             "%d of %d images) - %s.",
                             {result.LateralScatter, result.ShadowWidth * 1000, result.LateralCount, images,
                              w.Options.NoLateralCorrection ? "not corrected" : "corrected"}));
    if (result.Bin > 1)
        AddSeriesNote(result.Notes,
                      platform::Format("Images binned %dx%d (larger side above %d px) - less noise, faster.",
                                       {result.Bin, result.Bin, 1600}));
    if (std::isfinite(result.Noise) && result.Noise > 0)
    {
        // Noise is a fraction of the signal, so its inverse is the signal-to-noise ratio: 0.04
        // prints as 4.0 % and SNR 25.
        std::string line = platform::Format("Pixel noise %.1f %% of the pupil signal (SNR %.0f per pixel)",
                                            {100 * result.Noise, 1 / result.Noise});
        if (result.Noise > 0.2)
            line += " - very noisy images: average more frames or bin";
        else if (result.Noise > 0.05)
            line += " - noisy images";
        AddSeriesNote(result.Notes, line + ".");
    }
    // The signal test comes first because it guards the division in the text. A background of 70
    // against a signal of 200 is 0.35 and is reported as 35 %.
    if (result.Signal > 0 && result.Background > 0.3 * result.Signal)
        AddSeriesNote(result.Notes,
                      platform::Format("Low contrast: background (stray light) %.0f %% of the pupil signal - "
                                       "subtracted from the ring around the pupil.",
                                       {100 * result.Background / result.Signal}));
    if (std::isfinite(result.Gradient) && result.Gradient > 0.02)
        AddSeriesNote(result.Notes,
                      platform::Format("Background gradient %.0f %% of the signal over the pupil - removed "
                                       "(plane).",
                                       {100 * result.Gradient}));
    if (result.StripeImages > 0)
        AddSeriesNote(result.Notes, platform::Format("Column / row stripes of the camera removed in %d of %d images (a "
                                                     "dark frame removes them better).",
                                                     {result.StripeImages, images}));
    if (result.NullCount < zoneCount)
        AddSeriesNote(result.Notes, platform::Format("%d of %d zones without a null - extend the knife range or check "
                                                     "the noise.",
                                                     {zoneCount - result.NullCount, zoneCount}));
}

// 18. Verdict.
void GiveSeriesVerdict(TSeriesWork& w)
{
    // Contrasts, nulls and notes stay in the result even when it is not valid, so the status of
    // each zone can still be shown.
    w.Result.Valid = w.Result.NullCount >= 2;
    if (!w.Result.Valid)
        w.Result.Error = "The null was found in fewer than 2 zones.";
}

} // namespace

// Prepares the items inside input in place, so they keep their prepared images afterwards. A step
// that fails leaves its text in result.Error with Valid not set by this run; a stop by the user
// leaves as an exception instead.
void EvaluateFoucaultSeries(TImageSeriesResult& result, TImageEvaluation& input)
{
    result = TImageSeriesResult{};
    TSeriesWork w{result, input.Items, input.Mirror, input.Zones, input.Options, input.Masters, input.Report};
    // The short circuit matters: each of these steps relies on the one before it, and the first
    // failure has already stored its error.
    if (!PrepareSeriesImages(w) || !AgreeOnOneChannel(w) || !EnoughImages(w) || !OneImageSize(w) ||
        !FindSeriesPupil(w))
        return;
    // Must come before the backgrounds, which are stored by position in knife order.
    SortByKnifeReading(w);
    WindowsBesideBackgrounds(w);
    MeasureContrasts(w);
    ChooseContrastSign(w);
    EstimateLateralPositions(w);
    FitNulls(w);
    CorrectForWindowWidth(w);
    EstimateShadowWidth(w);
    WriteSeriesNotes(w);
    GiveSeriesVerdict(w);
    ReportSeries(w, "Foucaultgrams evaluated", 1);
}

void EvaluateFoucaultSeries(TImageSeriesResult& result, TFoucaultImageItems& items, const TFoucaultMirror& mirror,
                            const TCouderZones& zones, const TImageSeriesOptions& options,
                            const TOrvoCalibMasters& masters)
{
    // The item list is left empty here because EvaluateOnItems moves the caller's images into it.
    EvaluateOnItems(items, {{}, mirror, zones, options, masters, -1, nullptr},
                    [&result](TImageEvaluation& input) { EvaluateFoucaultSeries(result, input); });
}

// Lends the caller's items to an evaluation by moving them, so no image data are copied. Until it
// returns, items is in a moved-from state and must not be read by anyone else, including the
// evaluate function.
void EvaluateOnItems(TFoucaultImageItems& items, TImageEvaluation input,
                     const std::function<void(TImageEvaluation& input)>& evaluate)
{
    input.Items = std::move(items);
    try
    {
        evaluate(input);
    }
    catch (...)
    {
        // Also on an exception, such as a stop by the user, the caller gets the items back,
        // including the preparation done so far; the exception then goes on unchanged.
        items = std::move(input.Items);
        throw;
    }
    items = std::move(input.Items);
}

void EvaluateFoucaultSeries(TImageSeriesResult& result, TFoucaultImageItems& items, const TFoucaultMirror& mirror,
                            const TCouderZones& zones, const TImageSeriesOptions& options)
{
    EvaluateFoucaultSeries(result, items, mirror, zones, options, TOrvoCalibMasters{});
}

} // namespace foucault
