/*
 * Measures the mirror rim and the shadow of the central obstruction again as the circles across
 * which the brightness steps most. For a candidate centre, the steps along many rays are averaged
 * into a profile over the radius, and a search over centres and radii keeps the highest entry. The
 * search runs from coarse to fine, first on a half-size image when there is one, and ends with an
 * interpolation between lattice points. RefineEdgesOn converts the pupil to the pixels of the
 * binned image and back, and handles the rim first, because the shadow's search window and its
 * resulting ratios are scaled by the rim radius.
 */
#include "interferogram/engine/IFPupilEdges.h"

#include "framework/image/shared/OrvoImageTools.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupilDisc.h"
#include "interferogram/engine/IFPupilRays.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace interferogram
{

using framework::BinFactor;
using framework::BinImage;
using namespace pupilrays;

namespace
{

constexpr double kPi = std::numbers::pi;
// Edge searches from this many ray samples on measure their candidates on several threads.
constexpr int64_t kParallelProfileSamples = 200000;
// Candidate centres whose profiles are kept at once.
constexpr size_t kProfileBlock = 1024;

} // namespace

// Sorts the first count values in place and averages them without the lowest and highest fifth.
// For 36 values 7 go at each end and 22 are averaged; below 5 values nothing is dropped.
double TrimmedMean20(TDoubleVector& values, int32_t count)
{
    count = std::min<int32_t>(count, int32_t(values.size()));
    if (count <= 0)
        return 0;
    // Insertion sort: the counts are a few dozen sectors.
    for (int32_t i = 1; i < count; ++i)
    {
        const double v = values[i];
        int32_t j = i - 1;
        while (j >= 0 && values[j] > v)
        {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
    const int32_t k = count / 5;
    double sum = 0;
    for (int32_t i = k; i < count - k; ++i)
        sum += values[i];
    return sum / double(std::max(1, count - 2 * k));
}

namespace
{

// The circle is divided into sectors of 10 degrees that are averaged separately, so a local
// disturbance stays within a few of them and can be trimmed away.
constexpr int32_t kSectors = 36;

// The directions of the rays of an edge profile, computed once for all the candidate centres of
// a search.
struct TProfileRays
{
    explicit TProfileRays(int32_t rays) : PerSector(rays / kSectors)
    {
        // The ray count is rounded down to a multiple of the sectors: 720 rays give 20 per sector.
        // Fewer than 36 give none, and the profile routine then reports failure.
        const int32_t total = kSectors * std::max(PerSector, 0);
        Cos.resize(size_t(total));
        Sin.resize(size_t(total));
        for (int32_t j = 0; j < total; ++j)
        {
            const double angle = 2 * kPi * j / total;
            Cos[size_t(j)] = std::cos(angle);
            Sin[size_t(j)] = std::sin(angle);
        }
    }
    int32_t PerSector;
    std::vector<double> Cos, Sin;
};

// Samples lie half a pixel apart, and entry l is the difference of samples l and l + 4, a step
// over 2 pixels centred on rInner + 0.5 (l + 2). From rInner = 50, entry 0 compares the radii 50
// and 52 and stands for 51. Polarity +1 makes a fall in brightness going outwards positive, -1 a
// rise. False means that too little of the circle lies in the image.
bool RadialEdgeProfileOn(const TDoubleImage& img, int32_t samples, int32_t polarity, const TProfileRays& rays,
                         TDoubleVector& profile, double cx, double cy, double rInner)
{
    const int32_t perSector = rays.PerSector;
    // Seven samples leave three entries, the fewest that give a middle one with a neighbour on
    // both sides for the parabola in EdgeSearch.
    if (samples < 7 || perSector < 1)
        return false;
    const int32_t len = samples - 4;
    std::vector<double> sums(size_t(kSectors) * len, 0.0);
    std::vector<int32_t> counts(kSectors, 0);
    std::vector<double> v(static_cast<size_t>(samples));
    const int32_t total = kSectors * perSector;
    const double outer = rInner + (samples - 1) / 2.0;
    const TSampler sample(img);
    const TDouble2 sign = {double(polarity), double(polarity)};
    for (int32_t j = 0; j < total; ++j)
    {
        const double c = rays.Cos[size_t(j)], s = rays.Sin[size_t(j)];
        // A ray that leaves the image is dropped whole, so all the entries of a sector average the
        // same rays and no artificial step appears where rays end.
        if (!Inside(img, cx + rInner * c, cy + rInner * s) || !Inside(img, cx + outer * c, cy + outer * s))
            continue;
        // The positions along a ray move monotonically with the distance, rounding included: when
        // both ends are Interior, every sample between is.
        const double tLast = rInner + 0.5 * (samples - 1);
        if (sample.Interior(cx + rInner * c, cy + rInner * s) && sample.Interior(cx + tLast * c, cy + tLast * s))
            sample.InteriorRay(cx, cy, c, s, rInner, samples, v.data());
        else
            for (int32_t k = 0; k < samples; ++k)
                v[k] = sample.Ray(cx, cy, c, s, rInner + 0.5 * k);
        const int32_t sector = j / perSector;
        counts[sector]++;
        double* acc = &sums[size_t(sector) * len];
        int32_t l = 0;
        for (; l + 2 <= len; l += 2)
            Store2(acc + l, Load2(acc + l) + sign * (Load2(&v[size_t(l)]) - Load2(&v[size_t(l) + 4])));
        // Takes the last entry when the length is odd.
        for (; l < len; ++l)
            acc[l] += polarity * (v[l] - v[l + 4]);
    }
    std::vector<int32_t> valid;
    // A sector needs half of its rays, 10 of 20. The test for more than zero matters with one ray
    // per sector, where the half rounds to 0 and the division below would be by zero.
    for (int32_t s = 0; s < kSectors; ++s)
        if (counts[s] > 0 && counts[s] >= perSector / 2)
            valid.push_back(s);
    // At least half of the 36 sectors have to be seen, otherwise an arc too short to fix a centre
    // could win the search.
    if (valid.size() < 18)
        return false;
    profile.assign(size_t(len), 0.0);
    TDoubleVector values(valid.size());
    for (int32_t l = 0; l < len; ++l)
    {
        for (size_t i = 0; i < valid.size(); ++i)
            values[i] = sums[size_t(valid[i]) * len + l] / counts[valid[i]];
        profile[l] = TrimmedMean20(values, int32_t(values.size()));
    }
    return true;
}

} // namespace

bool RadialEdgeProfile(const TDoubleImage& img, int32_t samples, int32_t polarity, int32_t rays, TDoubleVector& profile,
                       double cx, double cy, double rInner)
{
    return RadialEdgeProfileOn(img, samples, polarity, TProfileRays(rays), profile, cx, cy, rInner);
}

TPupilEdgeFit EdgeSearch(const TDoubleImage& img, int32_t polarity, int32_t rays, double x0, double y0, double rMin,
                         double rMax, double range, double step)
{
    TPupilEdgeFit fit;
    if (!(rMax > rMin))
        return fit;
    // Starting 1.5 pixels inside rMin puts entry 1, the first one scanned, exactly on rMin. For 50
    // to 60 the rays start at 48.5 and take 27 samples, and the last entry scanned stands for 60.
    const double g = std::max(0.5, rMin - 1.5);
    const double samplesD = std::ceil(2 * (rMax + 1.5 - g)) + 1;
    if (!(samplesD < 1e6)) // a radius beyond any image
        return fit;
    const int32_t samples = int32_t(samplesD);
    // The number of steps to either side of the start: a range of 4 with step 1 gives m = 4, a
    // lattice of 9 x 9 = 81 centres. A range of 0 leaves the start alone.
    const double mD = std::max(0.0, std::nearbyint(range / std::max(step, 1e-6)));
    const int32_t m = int32_t(std::min(mD, 1000.0));
    // The profiles of the candidate centres are independent: they are measured on the engine's
    // threads in blocks of candidates, then scanned in the search order, so the choice is the
    // same as one by one.
    const int32_t side = 2 * m + 1;
    const size_t candidates = size_t(side) * size_t(side);
    const size_t block = std::min<size_t>(candidates, kProfileBlock);
    std::vector<TDoubleVector> profiles(block);
    // Bytes rather than vector<bool>, whose packed bits could not be written by several threads at
    // once.
    std::vector<uint8_t> measured(block, 0);
    const int32_t threads = int64_t(block) * rays * samples >= kParallelProfileSamples ? EngineThreads() : 1;
    TDoubleVector absolute;
    const TProfileRays directions(rays);
    for (size_t first = 0; first < candidates; first += block)
    {
        const size_t count = std::min(block, candidates - first);
        ParallelRanges(count, threads, 1,
                       [&](size_t c0, size_t c1)
                       {
                           for (size_t c = c0; c < c1; ++c)
                           {
                               // The candidate number is read as row and column of the lattice;
                               // with side 9 and m = 4, number 40 is the start itself. The scan
                               // below has to decode it in the same way.
                               const auto i = int32_t((first + c) / size_t(side)) - m;
                               const auto j = int32_t((first + c) % size_t(side)) - m;
                               measured[c] = RadialEdgeProfileOn(img, samples, polarity, directions, profiles[c],
                                                                 x0 + j * step, y0 + i * step, g);
                           }
                       });
        for (size_t c = 0; c < count; ++c)
        {
            const auto i = int32_t((first + c) / size_t(side)) - m;
            const auto j = int32_t((first + c) % size_t(side)) - m;
            const double cx = x0 + j * step, cy = y0 + i * step;
            if (!measured[c])
                continue;
            const TDoubleVector& profile = profiles[c];
            const int32_t n = int32_t(profile.size());
            bool improved = false;
            for (int32_t k = 1; k <= n - 2; ++k)
            {
                const double v = g + 0.5 * (k + 2);
                // The strict comparison keeps the earlier candidate on a tie and passes over a NaN
                // entry.
                if (v < rMin || v > rMax || !(profile[k] > fit.Score))
                    continue;
                fit.Score = profile[k];
                fit.X = cx;
                fit.Y = cy;
                // A parabola through the entry and its neighbours places the peak between them.
                // Entries 2, 5, 4 give den = -4 and e = 0.25; as entries are half a pixel apart,
                // the radius moves out by 0.125.
                const double den = profile[k - 1] - 2 * profile[k] + profile[k + 1];
                const double e = den < 0 ? std::clamp(0.5 * (profile[k - 1] - profile[k + 1]) / den, -0.5, 0.5) : 0.0;
                fit.R = v + 0.5 * e;
                fit.Found = true;
                improved = true;
            }
            if (improved)
            {
                absolute.resize(profile.size());
                for (size_t k = 0; k < profile.size(); ++k)
                    absolute[k] = std::fabs(profile[k]);
                // How far the peak stands above the ordinary steps in the profile of its own
                // centre. The floor avoids a division by zero on a flat profile.
                fit.Prominence = fit.Score / std::max(SelectMedian(absolute), 1e-12);
            }
        }
    }
    return fit;
}

namespace
{

// The score of the one centre (x, y) over the radii rMin .. rMax.
TPupilEdgeFit ScoreAt(const TDoubleImage& img, int32_t polarity, double x, double y, double rMin, double rMax)
{
    return EdgeSearch(img, polarity, 720, x, y, rMin, rMax, 0, 1);
}

// The parabola vertex of three equally spaced scores, in steps from the middle one; 0 unless
// the middle one is a maximum.
double ParabolaOffset(double minus, double middle, double plus)
{
    const double d = minus - 2 * middle + plus;
    if (!(d < 0))
        return 0;
    return std::clamp(0.5 * (minus - plus) / d, -0.5, 0.5);
}

// The finest search leaves the centre on a lattice of `step` pixels: one full-resolution pixel
// when the image is refined at half size. The scores of the lattice neighbours on each axis
// place the centre between the lattice points (a parabola through three scores), and the radius
// is measured again around that centre. Nothing changes unless every score is found.
void SubGridCentre(const TDoubleImage& img, int32_t polarity, double rMin, double rMax, double step, TPupilEdgeFit& fit)
{
    // The narrow window holds the neighbours to the same edge; with the full range a displaced
    // centre could score on a different one.
    const double lo = std::max(rMin, fit.R - 2), hi = std::min(rMax, fit.R + 2);
    // The middle is scored again so that all five scores come from the same rays and radii and can
    // be compared.
    const TPupilEdgeFit mid = ScoreAt(img, polarity, fit.X, fit.Y, lo, hi);
    const TPupilEdgeFit left = ScoreAt(img, polarity, fit.X - step, fit.Y, lo, hi);
    const TPupilEdgeFit right = ScoreAt(img, polarity, fit.X + step, fit.Y, lo, hi);
    const TPupilEdgeFit up = ScoreAt(img, polarity, fit.X, fit.Y - step, lo, hi);
    const TPupilEdgeFit down = ScoreAt(img, polarity, fit.X, fit.Y + step, lo, hi);
    if (!mid.Found || !left.Found || !right.Found || !up.Found || !down.Found)
        return;
    const double x = fit.X + step * ParabolaOffset(left.Score, mid.Score, right.Score);
    const double y = fit.Y + step * ParabolaOffset(up.Score, mid.Score, down.Score);
    const TPupilEdgeFit at = ScoreAt(img, polarity, x, y, lo, hi);
    if (!at.Found)
        return;
    fit.X = x;
    fit.Y = y;
    fit.R = at.R;
    fit.Score = at.Score;
}

} // namespace

TPupilEdgeFit EdgeSearchMultiScale(const TDoubleImage& img, const TDoubleImage& half, int32_t polarity, double x0,
                                   double y0, double rMin, double rMax, double range)
{
    TPupilEdgeFit fit;
    double g;
    if (!half.Empty())
    {
        // The range is halved on the half-size image but the step is not: a range of 40 gives g =
        // 5 and 4 steps to each side.
        g = std::clamp(range / 8, 1.0, 8.0);
        fit = EdgeSearch(half, polarity, 360, (x0 - 0.5) / 2, (y0 - 0.5) / 2, rMin / 2, rMax / 2, range / 2, g);
        if (!fit.Found)
            return fit;
        // Pixel 0 of the half-size image covers pixels 0 and 1, whose middle is 0.5. This undoes
        // the shift made for the call above.
        fit.X = 2 * fit.X + 0.5;
        fit.Y = 2 * fit.Y + 0.5;
        fit.R = 2 * fit.R;
        g = 2 * g;
    }
    else
    {
        g = std::clamp(range / 5, 1.0, 8.0);
        fit = EdgeSearch(img, polarity, 720, x0, y0, rMin, rMax, range, g);
        if (!fit.Found)
            return fit;
    }
    // Each round searches one old step around the last centre with about a third of that step, so
    // g = 10 goes on to 3.3, 1.1 and 0.5. The radius window shrinks too, but not below 2 pixels to
    // each side.
    while (g > 0.5)
    {
        const double h = fit.R, l = std::max(2.0, 1.5 * g), next = std::max(0.5, g / 3);
        const TPupilEdgeFit finer =
            EdgeSearch(img, polarity, 720, fit.X, fit.Y, std::max(rMin, h - l), std::min(rMax, h + l), g, next);
        if (!finer.Found)
            return fit;
        // Prominence is not taken over: it stays that of the first search, whose wide radius range
        // shows the edge against its surroundings. In the narrow window the edge itself would make
        // up much of the median.
        fit.X = finer.X;
        fit.Y = finer.Y;
        fit.R = finer.R;
        fit.Score = finer.Score;
        g = next;
    }
    SubGridCentre(img, polarity, rMin, rMax, g, fit);
    return fit;
}

namespace
{

// The step has to stand out from its profile and also matter against the brightness of the mirror:
// at an interior level of 1000 it needs at least 40.
bool EdgeAccepted(const TPupilEdgeFit& fit, double interior)
{
    return fit.Found && fit.Prominence >= 2.5 && fit.Score >= 0.04 * interior;
}

} // namespace

TEdgeImages MakeEdgeImages(const TDoubleImage& img)
{
    TEdgeImages e;
    e.F = BinFactor(img.Width(), img.Height(), 1600);
    // The binned image is a named local because `work` refers to it; an image that needs no
    // binning is used directly, without a copy.
    TDoubleImage binned = e.F < 2 ? TDoubleImage() : BinImage(img, e.F);
    const TDoubleImage& work = e.F < 2 ? img : binned;
    TDoubleImage once;
    BoxBlur(work, 1, once);
    BoxBlur(once, 1, e.S);
    // For smaller images Half stays empty, which makes EdgeSearchMultiScale start on the full
    // image.
    if (e.S.Width() >= 400 && e.S.Height() >= 400)
        e.Half = BinImage(e.S, 2);
    return e;
}

TIFPupil RefineEdges(const TDoubleImage& img, const TIFPupil& pupil, double obstructionHint)
{
    // Checked here as well as in RefineEdgesOn, so no images are built for a pupil that would come
    // back unchanged.
    if (!pupil.Valid || img.Empty() || !PlausibleCircle(pupil.CX, pupil.CY, pupil.R))
        return pupil;
    return RefineEdgesOn(MakeEdgeImages(img), pupil, obstructionHint);
}

TIFPupil RefineEdgesOn(const TEdgeImages& images, const TIFPupil& pupil, double obstructionHint)
{
    TIFPupil result = pupil;
    if (!pupil.Valid || images.S.Empty() || !PlausibleCircle(pupil.CX, pupil.CY, pupil.R))
        return result;
    const int32_t f = images.F;
    const TDoubleImage& s = images.S;
    const TDoubleImage& half = images.Half;

    // The offset between the pixel centres of the two scales. With f = 4, binned pixel 0 covers
    // pixels 0 to 3 and its centre is at 1.5.
    const double u = (f - 1) / 2.0;
    double cx = (pupil.CX - u) / f, cy = (pupil.CY - u) / f, t = pupil.R / f;
    if (!(t >= 20))
        return result;
    // The reference brightness is the median on a circle at three quarters of the radius, inside
    // the rim and outside all but a very large obstruction.
    TDoubleVector interior;
    for (int32_t k = 0; k < 360; ++k)
    {
        const double a = k * kPi / 180, x = cx + 0.75 * t * std::cos(a), y = cy + 0.75 * t * std::sin(a);
        if (Inside(s, x, y))
            interior.push_back(BilinearSample(s, x, y));
    }
    if (interior.size() < 60)
        return result;
    const double level = std::max(MedianInPlace(interior, int32_t(interior.size())), 1e-12);

    // With t = 200 the rim is sought at radii from 170 to 210, its centre up to 10 pixels away
    // along each axis. If it is not accepted, the given circle stays and the shadow is still
    // searched around it.
    const TPupilEdgeFit rim = EdgeSearchMultiScale(s, half, +1, cx, cy, 0.85 * t, 1.05 * t, 0.05 * t);
    if (EdgeAccepted(rim, level))
    {
        cx = rim.X;
        cy = rim.Y;
        t = rim.R;
    }
    // A ratio already measured goes before the hint; with neither, the shadow is not searched.
    double e = pupil.Obstruction;
    if (e <= 0 && obstructionHint >= 0.05)
        e = obstructionHint;
    if (e > 0)
    {
        // For e = 0.3 and t = 200 the window runs from 48 to 73 pixels. The polarity is reversed,
        // as the shadow is dark inside and bright outside.
        const TPupilEdgeFit shadow = EdgeSearchMultiScale(s, half, -1, cx, cy, std::max(0.04, 0.8 * e) * t,
                                                          std::min(0.85, 1.15 * e + 0.02) * t, 0.08 * t);
        if (EdgeAccepted(shadow, level))
        {
            // Written only for an accepted shadow, so a hint alone never ends up in the result.
            // Ratio and offsets are fractions of the rim radius and need no scaling back to full
            // pixels.
            result.Obstruction = shadow.R / t;
            result.ObsDX = (shadow.X - cx) / t;
            result.ObsDY = (shadow.Y - cy) / t;
        }
    }
    result.CX = cx * f + u;
    result.CY = cy * f + u;
    result.R = t * f;
    return result;
}

} // namespace interferogram
