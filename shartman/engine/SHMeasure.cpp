/*
 * Turns one image into displacements of its spots from a reference, lenslet by lenslet.
 * EvaluateImage is the guarded entry: it turns away an invalid reference or a wrong image size,
 * calls MeasureSpots and judges the outcome by the number of accepted lenslets. MeasureSpots keeps
 * its output parallel to the reference spots, so index k means the same lenslet in both. Inside it
 * the data runs from spot field through free detection, median shift and growth over lattice
 * neighbours to the removal of doubles, and the final counts are taken only after that removal.
 */
#include "shartman/engine/SHMeasure.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace shartman
{

namespace
{

// The four lattice neighbours in their order: (c + 1, r), (c - 1, r), (c, r + 1), (c, r - 1).
template <class F> void ForLatticeNeighbours(const TLatticeCells& table, const TSHSpot& s, F&& f)
{
    // Find takes 64-bit indices, so the steps by one are done in that width as well.
    const int64_t c = s.Col, r = s.Row;
    const int64_t cells[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
    for (const auto& cell : cells)
    {
        const int32_t k = table.Find(cell[0], cell[1]);
        if (k >= 0)
            f(k);
    }
}

} // namespace

void MeasureSpots(TSHMeasSpots& spots, const TDoubleImage& image, const TSHSpots& refSpots, const TSpotOptions& options,
                  TSHMeasureInfo& info, double saturationLevel, double pitch)
{
    info = TSHMeasureInfo{};
    spots.clear();
    if (refSpots.empty() || image.Empty())
        return;
    const size_t n = refSpots.size();
    // Sized before the checks on pitch and detection, so a return further down still leaves one
    // default entry, neither Valid nor Found, per reference lenslet.
    spots.assign(n, TSHMeasSpot{});
    const double p = pitch;
    // The negated comparison also catches NaN; infinity passes p >= 4 and needs the second test.
    if (!(p >= 4) || !std::isfinite(p))
        return;

    TSpotField field;
    BuildSpotField(field, image, p, saturationLevel);
    info.Background = field.Background;
    info.Noise = field.Noise;
    TSHSpots detected;
    DetectSpots(detected, field, options);
    info.DetectedCount = int32_t(detected.size());
    if (detected.empty())
        return;
    info.MedianFlux = MedianSpotFlux(detected);
    const TLatticeCells table(refSpots);

    // Global shift from the detected spots matched to their nearest reference spot.
    std::vector<double> dxs, dys;
    // Squared match limit: at p = 20 a detected spot must lie less than 12 px from a reference
    // spot, so d2 < 144. Starting the search at this limit leaves bi at -1 when nothing is near
    // enough.
    const double match2 = (0.6 * p) * (0.6 * p);
    for (const TSHSpot& d : detected)
    {
        double best = match2;
        int32_t bi = -1;
        for (size_t k = 0; k < n; ++k)
        {
            const double dx = d.X - refSpots[k].X, dy = d.Y - refSpots[k].Y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best)
            {
                best = d2;
                bi = int32_t(k);
            }
        }
        if (bi >= 0)
        {
            dxs.push_back(d.X - refSpots[size_t(bi)].X);
            dys.push_back(d.Y - refSpots[size_t(bi)].Y);
        }
    }
    // Without a match both medians stay 0 and the growth starts from the unshifted reference
    // positions.
    if (!dxs.empty())
    {
        info.MedianDX = MedianOfNumbers(dxs);
        info.MedianDY = MedianOfNumbers(dys);
    }

    // Seed: the detected spot nearest the mean detected position, and the reference lenslet
    // whose shifted position lies nearest to it.
    double mx = 0, my = 0;
    for (const TSHSpot& d : detected)
    {
        mx += d.X;
        my += d.Y;
    }
    mx /= double(detected.size());
    my /= double(detected.size());
    const TSHSpot* seedSpot = &detected[0];
    // The mean can fall where there is no spot, for example in a central obstruction, so the
    // nearest real spot stands in for it.
    double best = std::numeric_limits<double>::infinity();
    for (const TSHSpot& d : detected)
    {
        const double d2 = (d.X - mx) * (d.X - mx) + (d.Y - my) * (d.Y - my);
        if (d2 < best)
        {
            best = d2;
            seedSpot = &d;
        }
    }
    int32_t seed = 0;
    best = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < n; ++k)
    {
        const double dx = refSpots[k].X + info.MedianDX - seedSpot->X;
        const double dy = refSpots[k].Y + info.MedianDY - seedSpot->Y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < best)
        {
            best = d2;
            seed = int32_t(k);
        }
    }

    // Growth over the lattice.
    const double r = 0.45 * p;
    // The flux floor is relative to this image's own median, so it follows the exposure.
    const double minFlux = options.MinFluxFraction * info.MedianFlux;
    // A lenslet is marked when it enters the queue, not when it is measured. It is therefore tried
    // at most once and the loop ends after at most n steps.
    std::vector<bool> queued(n, false);
    std::deque<int32_t> queue{seed};
    queued[size_t(seed)] = true;
    // Growth passes only through accepted lenslets: a rejected one queues no neighbours, and if
    // the seed is rejected nothing further is measured.
    while (!queue.empty())
    {
        const int32_t k = queue.front();
        queue.pop_front();
        const TSHSpot& ref = refSpots[size_t(k)];
        double pdx = 0, pdy = 0;
        int32_t pn = 0;
        // Averages the displacements of the neighbours accepted so far: DX of 1.0 and 1.4 predict
        // 1.2. The seed has none yet and falls back to the global median.
        ForLatticeNeighbours(table, ref,
                             [&](int32_t j)
                             {
                                 if (spots[size_t(j)].Valid)
                                 {
                                     pdx += spots[size_t(j)].DX;
                                     pdy += spots[size_t(j)].DY;
                                     ++pn;
                                 }
                             });
        if (pn > 0)
        {
            pdx /= pn;
            pdy /= pn;
        }
        else
        {
            pdx = info.MedianDX;
            pdy = info.MedianDY;
        }
        const double px = ref.X + pdx, py = ref.Y + pdy;
        double x, y, flux, peak;
        bool sat;
        if (!CentroidSpot(field, 3, x, y, flux, peak, sat, px, py, r))
            continue;
        // The position and flux of a centroided spot are kept even if the test below rejects it;
        // AutoPupil sums the flux of Found spots, not just of Valid ones.
        TSHMeasSpot& m = spots[size_t(k)];
        m.Found = true;
        m.X = x;
        m.Y = y;
        m.Flux = flux;
        // At p = 20 the centroid may lie at most 7 px from its prediction, which keeps the search
        // from jumping to the next lenslet's spot.
        if (flux >= minFlux && std::hypot(x - px, y - py) <= 0.35 * p)
        {
            m.Valid = true;
            m.DX = x - ref.X;
            m.DY = y - ref.Y;
            m.Peak = peak;
            m.Saturated = sat;
            ForLatticeNeighbours(table, ref,
                                 [&](int32_t j)
                                 {
                                     if (!queued[size_t(j)])
                                     {
                                         queued[size_t(j)] = true;
                                         queue.push_back(j);
                                     }
                                 });
        }
    }

    // Doubles: neighbours closer than 0.4 pitch both lose their acceptance. The pairs are taken
    // from the acceptance before this step, so a lenslet can lose it through several neighbours.
    const std::vector<bool> accepted = [&]
    {
        std::vector<bool> a(n);
        for (size_t k = 0; k < n; ++k)
            a[k] = spots[k].Valid;
        return a;
    }();
    const double dbl = 0.4 * p;
    for (size_t k = 0; k < n; ++k)
    {
        if (!accepted[k])
            continue;
        ForLatticeNeighbours(table, refSpots[k],
                             [&](int32_t j)
                             {
                                 // The test j > k takes a neighbouring pair once. At p = 20 two
                                 // spots less than 8 px apart count as one spot claimed twice.
                                 if (size_t(j) > k && accepted[size_t(j)] &&
                                     std::hypot(spots[k].X - spots[size_t(j)].X, spots[k].Y - spots[size_t(j)].Y) < dbl)
                                 {
                                     // Only the flag is cleared; DX, DY and Flux keep their
                                     // values, so readers must test Valid first.
                                     spots[k].Valid = false;
                                     spots[size_t(j)].Valid = false;
                                 }
                             });
    }

    std::vector<double> adx, ady;
    for (const TSHMeasSpot& m : spots)
        if (m.Valid)
        {
            ++info.ValidCount;
            info.SaturatedCount += m.Saturated ? 1 : 0;
            adx.push_back(m.DX);
            ady.push_back(m.DY);
        }
    if (info.ValidCount > 0)
    {
        // The medians are taken anew from the accepted lenslets, since info.MedianDX comes from
        // free detection. A displacement 3 px off the median at p = 20 gives a deviation of 0.15.
        const double mdx = MedianOfNumbers(adx), mdy = MedianOfNumbers(ady);
        for (const TSHMeasSpot& m : spots)
            if (m.Valid)
                info.MaxDeviation = std::max(info.MaxDeviation, std::hypot(m.DX - mdx, m.DY - mdy) / p);
    }
}

std::string SizeAgainstReference(int64_t width, int64_t height, const TSHReference& ref)
{
    // An ImageWidth below 1 means that the reference carries no image size, and then any picture
    // passes.
    if (ref.ImageWidth < 1 || (width == ref.ImageWidth && height == ref.ImageHeight))
        return {};
    return "image " + std::to_string(width) + "x" + std::to_string(height) + " differs from the reference " +
           std::to_string(ref.ImageWidth) + "x" + std::to_string(ref.ImageHeight);
}

void EvaluateImage(TSHImageEval& eval, const TDoubleImage& image, const TSHReference& ref, const TSHOptions& options,
                   double saturationLevel)
{
    eval = TSHImageEval{};
    if (!ref.Valid)
    {
        eval.Message = "no reference";
        return;
    }
    // The text doubles as the verdict: empty means the sizes agree and the measurement goes on.
    eval.Message = SizeAgainstReference(framework::MatrixWidth(image), framework::MatrixHeight(image), ref);
    if (!eval.Message.empty())
        return;
    MeasureSpots(eval.Spots, image, ref.Spots, SpotOptionsFromOptions(options), eval.Info, saturationLevel,
                 ref.Grid.Pitch);
    // With 11 accepted lenslets the image is refused, but Spots and Info stay filled for display.
    eval.Ok = eval.Info.ValidCount >= 12;
    if (!eval.Ok)
        eval.Message = "only " + std::to_string(eval.Info.ValidCount) + " valid spots";
}

} // namespace shartman
